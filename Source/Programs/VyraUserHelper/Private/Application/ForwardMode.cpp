// Forward: a helper started with "--singleton" while a Singleton runs hands its whole command line
// to that Singleton over the forwarding channel and ends once the Singleton has confirmed it.
//
// The channel is opened again while it cannot be (a Singleton that has just started may not serve it
// yet, one that is ending no longer does), and the line is sent again when no confirmation came
// within ResendSeconds: another Forward on the same channel may have read the confirmation meant for
// this one. The Singleton refuses a second registration on the same Transient channel, so a line
// handled twice registers once. All of it within MaxPolls polls of 2 s.
#include "Application/AppModes.h"

#include <windows.h>

#include "Application/Application.h"
#include "Application/CommandLineForwarding.h"
#include "Application/Log.h"

namespace
{
    class FForwardMode final : public FAppModeObject
    {
    public:
        static constexpr float PollSeconds = 2.0f;
        static constexpr float CheckSeconds = 0.05f;
        static constexpr float ResendSeconds = 2.0f;
        static constexpr float ReopenSeconds = 0.5f;

        FForwardMode(FApplication& InApp, int InMaxPolls)
            : App(InApp), Budget(static_cast<float>(InMaxPolls) * PollSeconds)
        {
        }

        ~FForwardMode() override
        {
            if (PollHandle != 0)
                App.GetTicker().RemoveTicker(PollHandle);
        }

        void Initialize() override
        {
            Log(L"Forward Command Mode: Initialize");
            // Fixed for this process and different from other Forwards': only its own confirmation counts.
            RequestId = static_cast<std::int32_t>(::GetCurrentProcessId() ^ (::GetTickCount() << 16));
            TryForward();
            PollHandle = App.GetTicker().AddTicker([this](float Delta) { return Poll(Delta); }, CheckSeconds);
        }

    private:
        void TryForward()
        {
            if (!Client || !Client->IsConnected())
            {
                // Opening again at most every ReopenSeconds keeps the log short while nobody serves.
                if (Client && SinceOpened < ReopenSeconds)
                    return;
                Client = std::make_unique<FIPCClient>(&App.GetTicker(), App.GetOsUserId(), RequestId);
                SinceOpened = 0;
            }
            if (Client->IsConnected())
            {
                Client->ForwardCommandLine(App.GetCommandLine());
                SinceSent = 0;
            }
        }

        bool Poll(float DeltaSeconds)
        {
            Waited += DeltaSeconds;
            SinceSent += DeltaSeconds;
            SinceOpened += DeltaSeconds;
            if (Client && Client->IsHandled())
            {
                Log(L"Forward Command Mode: Success");
                App.RequestExit(ExitCode::Success);
                PollHandle = 0;
                return false;
            }
            if (Waited > Budget)
            {
                Log(L"Forward Command Mode: Failure");
                App.RequestExit(ExitCode(ExitCodes::ForwardNotConfirmed));
                PollHandle = 0;
                return false;
            }
            const bool bClosed = Client && Client->GetLastError() == EIPCError::ServerClosed;
            if (!Client || !Client->IsConnected() || bClosed || SinceSent > ResendSeconds)
            {
                if (bClosed)
                    Client.reset();
                TryForward();
            }
            return true;
        }

        FApplication& App;
        std::unique_ptr<FIPCClient> Client;
        std::int32_t RequestId = 0;
        float Budget;
        float Waited = 0;
        float SinceSent = 0;
        float SinceOpened = 0;
        std::uint64_t PollHandle = 0;
    };
} // namespace

std::unique_ptr<FAppModeObject> CreateForwardMode(FApplication& App, int MaxPolls)
{
    return std::make_unique<FForwardMode>(App, MaxPolls);
}

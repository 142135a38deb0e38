// The long-running modes whose behaviour is not part of this build. Each says so in the log and ends
// the run with an error code of its own source; none of them pretends to work. The forced crash for
// testing crash reporting still happens, as it would after the mode's set-up.
#include "Application/AppModes.h"

#include "Application/Application.h"
#include "Application/Log.h"
#include "Application/StringHelper.h"

namespace
{
    class FUnavailableMode final : public FAppModeObject
    {
    public:
        FUnavailableMode(FApplication& InApp, const wchar_t* InName, std::uint32_t InSource, bool bInCanForceCrash)
            : App(InApp), Name(InName), Source(InSource), bCanForceCrash(bInCanForceCrash)
        {
        }

        void Initialize() override
        {
            Log(Name, L": Not available in this build.");
            if (bCanForceCrash && HasSwitch(App.GetCommandLine(), L"forceCrash", false))
            {
                Log(Name, L": Force crash");
                ForceCrash();
            }
            App.RequestExit(
                ExitCode::Error(ExitCode::KindError, Source, ExitCodes::ReasonModeNotAvailable, 0));
        }

    private:
        FApplication& App;
        const wchar_t* Name;
        std::uint32_t Source;
        bool bCanForceCrash;
    };
} // namespace

std::unique_ptr<FAppModeObject> CreateTransientMode(FApplication& App)
{
    return std::make_unique<FUnavailableMode>(App, L"Transient Mode", ExitCodes::SourceTransient, true);
}

std::unique_ptr<FAppModeObject> CreateForwardMode(FApplication& App, int)
{
    return std::make_unique<FUnavailableMode>(App, L"Forward Mode", ExitCodes::SourceForward, false);
}

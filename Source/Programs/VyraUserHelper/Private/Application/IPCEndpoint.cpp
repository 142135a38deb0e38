/*
 * Implements repeat-limited logging and the FIPCEndpoint channel lifecycle. FRepeatLimiter counts
 * how often the same text comes in a row, and LogRepeated, LogRepeatedPair and LogIPCLineLimitedAt
 * turn its verdicts into log lines; the last of these keeps one limiter per VyraIPC text in a
 * mutex-guarded table. FIPCEndpoint creates or opens its channel, adds a ticker retry when that
 * fails, and once connected adds a pump ticker. Each pump reads all messages and then writes the
 * outbox. Both tickers capture this, so the destructor removes them before the endpoint goes away.
 */
#include "Application/IPCEndpoint.h"

#include "Application/Ticker.h"

#include <chrono>
#include <map>
#include <mutex>

double MonotonicLogSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

FRepeatLimiter::EVerdict FRepeatLimiter::Next(const std::wstring& Text) { return Next(Text, MonotonicLogSeconds()); }

// Worked example with Limit 3 and Window 30: calls at t=0, 1 and 2 give Log, Log and LogLast, with
// LastLogged=2. Calls at t=3 through 31 give Skip, since t-2 < 30. At t=32 Skipped reaches 30,
// which includes this call, and 32-2 is not below 30, so the verdict is StillWaiting with
// SkippedReported=30; the window then restarts from 32.
FRepeatLimiter::EVerdict FRepeatLimiter::Next(const std::wstring& Text, double NowSeconds)
{
    // Only a change of text restarts the count; LastLogged is left alone because the next Log
    // verdict sets it anyway.
    if (Text != Last)
    {
        Last = Text;
        Count = 0;
        Skipped = 0;
    }
    ++Count;
    if (Count <= Limit)
    {
        LastLogged = NowSeconds;
        return Count < Limit ? EVerdict::Log : EVerdict::LogLast;
    }
    ++Skipped;
    if (NowSeconds - LastLogged < WindowSeconds)
        return EVerdict::Skip;
    LastLogged = NowSeconds;
    SkippedReported = Skipped;
    Skipped = 0;
    return EVerdict::StillWaiting;
}

std::wstring FRepeatLimiter::StillWaitingLine() const
{
    // The window is printed truncated to whole seconds.
    return L"Still waiting: " + Last + L" (" + std::to_wstring(SkippedReported) + L" more times in the last " +
           std::to_wstring(static_cast<int>(WindowSeconds)) + L" s)";
}

void LogRepeatedPair(FRepeatLimiter& Limiter, const std::wstring& First, const std::wstring& Second)
{
    // The pair is one repeat: judged by both texts together.
    const FRepeatLimiter::EVerdict Verdict = Limiter.Next(Second.empty() ? First : First + L" | " + Second);
    switch (Verdict)
    {
    case FRepeatLimiter::EVerdict::Log:
    case FRepeatLimiter::EVerdict::LogLast:
        LogLine(First);
        if (!Second.empty())
            LogLine(Second);
        if (Verdict == FRepeatLimiter::EVerdict::LogLast)
            Log(L"(the line above repeats; its repeats are left out until it changes, but for one line every ",
                static_cast<int>(FRepeatLimiter::DefaultWindowSeconds), L" s)");
        break;
    case FRepeatLimiter::EVerdict::StillWaiting:
        // For a pair, Last is the joined text, so the "still waiting" line shows both lines with "
        // | " between them.
        LogLine(Limiter.StillWaitingLine());
        break;
    case FRepeatLimiter::EVerdict::Skip:
        break;
    }
}

void LogRepeated(FRepeatLimiter& Limiter, const std::wstring& Line) { LogRepeatedPair(Limiter, Line, std::wstring()); }

namespace
{
    // One limiter per distinct VyraIPC text; a table that grows past its bound starts over, so new
    // texts are never lost and memory stays bounded.
    struct FIPCLineLimits
    {
        std::mutex Mutex;
        std::map<std::wstring, FRepeatLimiter> Seen;
    };

    FIPCLineLimits& IPCLineLimits()
    {
        // A function-local static is built on first use, and C++ makes that initialisation
        // thread-safe for concurrent first callers.
        static FIPCLineLimits Limits;
        return Limits;
    }
} // namespace

void LogIPCLineLimitedAt(const wchar_t* Line, double NowSeconds)
{
    constexpr std::size_t MaxTexts = 256;
    // A null line is counted and logged as the empty text.
    const std::wstring Text = Line ? Line : L"";
    FRepeatLimiter::EVerdict Verdict = FRepeatLimiter::EVerdict::Skip;
    std::wstring StillWaiting;
    {
        FIPCLineLimits& Limits = IPCLineLimits();
        std::lock_guard Lock(Limits.Mutex);
        // A text already in the table never clears it. Clearing forgets every limiter, so each
        // text starts its count again from Log.
        if (Limits.Seen.size() >= MaxTexts && Limits.Seen.find(Text) == Limits.Seen.end())
            Limits.Seen.clear();
        // operator[] makes a limiter with the default limit and window the first time a text is
        // seen.
        FRepeatLimiter& Limiter = Limits.Seen[Text];
        Verdict = Limiter.Next(Text, NowSeconds);
        if (Verdict == FRepeatLimiter::EVerdict::StillWaiting)
            StillWaiting = L"IPC: " + Limiter.StillWaitingLine();
    }
    switch (Verdict)
    {
    case FRepeatLimiter::EVerdict::Log:
        LogIPCLine(Text.c_str());
        break;
    case FRepeatLimiter::EVerdict::LogLast:
        LogIPCLine(Text.c_str());
        Log(L"(the IPC line above repeats; its repeats are left out, but for one line every ",
            static_cast<int>(FRepeatLimiter::DefaultWindowSeconds), L" s, until a channel opens)");
        break;
    case FRepeatLimiter::EVerdict::StillWaiting:
        LogLine(StillWaiting);
        break;
    case FRepeatLimiter::EVerdict::Skip:
        break;
    }
}

void LogIPCLineLimited(const wchar_t* Line) { LogIPCLineLimitedAt(Line, MonotonicLogSeconds()); }

void ResetIPCLineLimits()
{
    FIPCLineLimits& Limits = IPCLineLimits();
    std::lock_guard Lock(Limits.Mutex);
    Limits.Seen.clear();
}

bool IsTemporaryIPCError(EIPCError Error) { return Error == EIPCError::Unknown || Error == EIPCError::WriteMemoryFull; }

FIPCEndpoint::FIPCEndpoint(FTicker* InTicker, std::uint64_t InChannelSize)
    : Ticker(InTicker), Protocol(this), ChannelSize(InChannelSize)
{
}

FIPCEndpoint::~FIPCEndpoint()
{
    // A handle of 0 means no ticker is registered.
    if (OpenRetryHandle != 0)
        Ticker->RemoveTicker(OpenRetryHandle);
    if (PumpHandle != 0)
        Ticker->RemoveTicker(PumpHandle);
    if (!Outbox.empty())
        Log(L"FIPCEndpoint: ", Outbox.size(), L" unsent message(s) dropped with the endpoint");
}

bool FIPCEndpoint::CreateChannel(const std::string& Name)
{
    FIPCPermissions Permissions;
    Permissions.AddSystemUser();
    Permissions.AddCurrentProcessUser();
    Permissions.AddBuiltInUsersGroup();
    // The same ChannelSize is used for both rings.
    return Protocol.Create(Name.c_str(), ChannelSize, ChannelSize, &Permissions, LastError);
}

bool FIPCEndpoint::CreateServer(const std::string& Name, bool bRetryCreate, float RetrySeconds)
{
    Log(L"Creating IPC Server on channel ", Name);
    bLastResult = CreateChannel(Name);
    Log(L"Server Creation: ", bLastResult ? L"Successful" : L"Failed");
    bConnected = bLastResult;
    if (bLastResult)
    {
        StartPumping();
        return true;
    }
    Log(L"Server Creation Error: ", LexToString(LastError));
    // The handle check keeps at most one retry ticker per endpoint, even if CreateServer or
    // OpenClient is called again while one is already running.
    if (bRetryCreate && OpenRetryHandle == 0)
    {
        OpenRetryHandle = Ticker->AddTicker(
            [this, Name](float) {
                bLastResult = CreateChannel(Name);
                bConnected = bLastResult;
                if (!bLastResult)
                {
                    LogRepeated(OpenLimiter, L"Server Creation Retry Attempt on channel " + WidenUtf8(Name) +
                                                 L": Failed (" + WidenUtf8(LexToString(LastError)) + L")");
                    return true;
                }
                Log(L"Server Creation Retry Attempt on channel ", Name, L": Successful");
                OpenLimiter.Reset();
                ResetIPCLineLimits();
                // The handle is zeroed on success so that the destructor and later calls no longer
                // treat the retry as pending.
                OpenRetryHandle = 0;
                StartPumping();
                return false;
            },
            RetrySeconds);
    }
    return false;
}

bool FIPCEndpoint::OpenClient(const std::string& Name, bool bRetry)
{
    Log(L"Opening IPC Client on channel ", Name);
    bLastResult = Protocol.Open(Name.c_str(), LastError);
    Log(L"Client Creation: ", bLastResult ? L"Successful" : L"Failed");
    bConnected = bLastResult;
    if (bLastResult)
    {
        // OnConnected runs before pumping starts, so it sees the channel before any message is
        // routed to the handler.
        OnConnected();
        StartPumping();
        return true;
    }
    if (bRetry && OpenRetryHandle == 0)
    {
        OpenRetryHandle = Ticker->AddTicker(
            [this, Name](float) {
                bLastResult = Protocol.Open(Name.c_str(), LastError);
                bConnected = bLastResult;
                if (!bLastResult)
                {
                    // The retry's two lines are one repeat for the limiter.
                    LogRepeatedPair(OpenLimiter, L"Opening IPC Client on channel " + WidenUtf8(Name),
                                    L"Client Creation Retry Attempt: Failed (" + WidenUtf8(LexToString(LastError)) +
                                        L")");
                    return true;
                }
                Log(L"Opening IPC Client on channel ", Name);
                Log(L"Client Creation Retry Attempt: Successfull");
                OpenLimiter.Reset();
                ResetIPCLineLimits();
                OpenRetryHandle = 0;
                OnConnected();
                StartPumping();
                return false;
            },
            OpenRetrySeconds);
    }
    return false;
}

void FIPCEndpoint::StartPumping()
{
    if (PumpHandle == 0)
        PumpHandle = Ticker->AddTicker([this](float Delta) { return Pump(Delta); }, 0.0f);
}

bool FIPCEndpoint::Pump(float)
{
    bLastResult = Protocol.PumpAllMessages(LastError);
    // ReadMemoryEmpty only means there was nothing to read, so it counts as success and resets the
    // limiter. Any other error is logged through the limiter.
    if ((bLastResult && LastError == EIPCError::OK) || LastError == EIPCError::ReadMemoryEmpty)
        PumpLimiter.Reset();
    else
        LogRepeated(PumpLimiter, L"Read message did not succeed: " + WidenUtf8(LexToString(LastError)));
    // ServerClosed makes every queued write pointless, so the queue is dropped instead of being
    // retried each tick.
    if (LastError == EIPCError::ServerClosed)
        DropOutbox(L"the channel's creator has gone (ServerClosed)");
    else
        FlushOutbox();
    return true;
}

bool FIPCEndpoint::SendWith(FWrite Write, const wchar_t* What)
{
    if (!Outbox.empty())
    {
        // Earlier messages still wait: this one goes behind them, so the peer sees them in order.
        FlushOutbox();
        if (!Outbox.empty())
        {
            // The bound is checked only here. The other push happens only when the queue is empty,
            // so the queue never holds more than MaxOutbox messages; for example, with 256
            // waiting, the 257th is dropped.
            if (Outbox.size() >= MaxOutbox)
            {
                Log(L"FIPCEndpoint: ", What, L" dropped: ", MaxOutbox, L" messages wait already");
                return false;
            }
            Outbox.push_back({std::move(Write), What});
            return false;
        }
    }
    bLastResult = Write(Protocol, LastError);
    if (bLastResult)
        return true;
    // Only temporary failures are queued; any other error loses the message after a log line.
    if (IsTemporaryIPCError(LastError))
    {
        Log(L"FIPCEndpoint: ", What, L" not written (", LexToString(LastError), L"); kept for a retry");
        Outbox.push_back({std::move(Write), What});
    }
    else
    {
        Log(L"FIPCEndpoint: ", What, L" not sent: ", LexToString(LastError));
    }
    return false;
}

void FIPCEndpoint::FlushOutbox()
{
    while (!Outbox.empty())
    {
        FOutgoing& Next = Outbox.front();
        EIPCError Error = EIPCError::OK;
        // Writes are tried in order from the front, and each write gets its own error variable.
        if (Next.Write(Protocol, Error))
        {
            Log(L"FIPCEndpoint: ", Next.What, L" written on retry");
            bLastResult = true;
            // A write that succeeds on retry also updates the last result and error that the
            // getters report.
            LastError = EIPCError::OK;
            Outbox.pop_front();
            continue;
        }
        if (IsTemporaryIPCError(Error))
            return; // the next tick tries again
        if (Error == EIPCError::ServerClosed)
        {
            DropOutbox(L"the channel's creator has gone (ServerClosed)");
            return;
        }
        // Any other permanent error drops only this message; the loop then goes on to the next
        // one.
        Log(L"FIPCEndpoint: ", Next.What, L" dropped: ", LexToString(Error));
        Outbox.pop_front();
    }
}

void FIPCEndpoint::DropOutbox(const wchar_t* Why)
{
    for (const FOutgoing& Each : Outbox)
        Log(L"FIPCEndpoint: ", Each.What, L" dropped: ", Why);
    Outbox.clear();
}

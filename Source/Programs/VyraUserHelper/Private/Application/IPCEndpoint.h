#pragma once
// The base of every IPC endpoint of the user helper: creates or opens one FMessageProtocolV1 channel,
// retries opening (or creating) from the ticker, pumps it once per tick and routes what arrives to
// the IMessageHandler overloads of the concrete endpoint.
//
// Writes never wait: a write that meets the peer's lock or a full ring fails at once. Messages sent
// through Send are therefore kept in an outbox and written again on the following ticks while the
// failure is temporary; a channel whose creator has gone (ServerClosed) drops them with a log line.
// Failures that repeat on every tick are logged a few times and then only when they change.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "Application/Log.h"
#include "VyraIPC/IPCError.h"
#include "VyraIPC/IPCPermissions.h"
#include "VyraIPC/MessageHandler.h"
#include "VyraIPC/MessageProtocol.h"
#include "VyraIPC/Messages.h"

class FTicker;

// Tells whether a line about a repeated failure should be logged: the first Limit occurrences of the
// same text in a row are, later ones are not, except one "still waiting" line per Window seconds that
// says how often it came meanwhile; a different text (or Reset after a success) starts over. The
// times are the caller's monotonic seconds. Portable.
class FRepeatLimiter
{
public:
    static constexpr int DefaultLimit = 3;
    static constexpr double DefaultWindowSeconds = 30.0;
    explicit FRepeatLimiter(int InLimit = DefaultLimit, double InWindowSeconds = DefaultWindowSeconds)
        : Limit(InLimit), WindowSeconds(InWindowSeconds)
    {
    }

    enum class EVerdict
    {
        Log,
        LogLast,      // logged, and it is the last one for a while
        Skip,
        StillWaiting, // log the "still waiting" line (StillWaitingLine) instead of the text
    };
    EVerdict Next(const std::wstring& Text, double NowSeconds);
    // With the process's monotonic clock.
    EVerdict Next(const std::wstring& Text);
    void Reset() { Count = 0, Skipped = 0, Last.clear(); }
    // "Still waiting: <text> (<n> more times in the last <s> s)", for the StillWaiting verdict just given.
    std::wstring StillWaitingLine() const;

private:
    int Limit;
    double WindowSeconds;
    int Count = 0;
    int Skipped = 0;        // repeats left out since the last line
    int SkippedReported = 0; // what StillWaitingLine reports
    double LastLogged = 0.0;
    std::wstring Last;
};

// Seconds of the process's monotonic clock.
double MonotonicLogSeconds();

// Writes Line through Limiter: logged, logged with a note that further repeats are left out for a
// while, a "still waiting" line once per window, or nothing.
void LogRepeated(FRepeatLimiter& Limiter, const std::wstring& Line);
// The same for a pair of lines judged as one repeat (the two lines a retry logs).
void LogRepeatedPair(FRepeatLimiter& Limiter, const std::wstring& First, const std::wstring& Second);

// For FVyraIPCLogging::SetLoggingFunction in long-running modes: like LogIPCLine, but each distinct
// VyraIPC line (a failed open of one channel, a liveness test of a creator that has gone) goes through
// a limiter of its own, so retries every tick cannot fill the disk and a long wait still shows.
void LogIPCLineLimited(const wchar_t* Line);
// Lets every limited VyraIPC line be logged again: an endpoint calls it when a channel it waited for
// is open or created, so the next failure is seen in full.
void ResetIPCLineLimits();
// The same with a given clock, for tests.
void LogIPCLineLimitedAt(const wchar_t* Line, double NowSeconds);

// The two errors a write or create may meet only for a moment: the peer holding the ring's lock
// (reported as Unknown, a lock time-out carries no error of its own) and a full ring.
bool IsTemporaryIPCError(EIPCError Error);

class FIPCEndpoint : public IMessageHandler
{
public:
    static constexpr std::uint64_t DefaultChannelSize = 1024;
    static constexpr float OpenRetrySeconds = 0.05f;
    // At most this many messages wait for a retry; one more is dropped with a log line.
    static constexpr std::size_t MaxOutbox = 256;

    explicit FIPCEndpoint(FTicker* InTicker, std::uint64_t InChannelSize = DefaultChannelSize);
    virtual ~FIPCEndpoint();
    FIPCEndpoint(const FIPCEndpoint&) = delete;
    FIPCEndpoint& operator=(const FIPCEndpoint&) = delete;

    // Creator side. Logs, creates with ChannelSize for both rings, secured for the system user, the
    // current process user and the built-in Users group, and starts pumping. With bRetryCreate a
    // failed create is tried again every RetrySeconds until it works.
    bool CreateServer(const std::string& Name, bool bRetryCreate = false, float RetrySeconds = 0.5f);
    // Opener side. On success calls OnConnected and starts pumping; on failure with bRetry keeps
    // trying every 0.05 s from the ticker.
    bool OpenClient(const std::string& Name, bool bRetry);

    // Pumps every message waiting, then writes what waits in the outbox. Returns true.
    virtual bool Pump(float DeltaSeconds);
    virtual void OnConnected() {}

    bool IsConnected() const { return bConnected; }
    bool GetLastResult() const { return bLastResult; }
    EIPCError GetLastError() const { return LastError; }
    std::size_t GetOutboxSize() const { return Outbox.size(); }

protected:
    // Writes Message now, or keeps it for a retry when the failure is temporary (or earlier messages
    // still wait, so the order holds). What names it in log lines. Returns whether it was written now.
    template <class TMessage> bool Send(const TMessage& Message, const wchar_t* What)
    {
        return SendWith([Message](FMessageProtocolV1& Channel, EIPCError& Error) { return Channel.WriteMessage(Message, Error); },
                        What);
    }
    void StartPumping();

    FTicker* Ticker;
    std::uint64_t OpenRetryHandle = 0;
    FMessageProtocolV1 Protocol;
    std::uint64_t ChannelSize;
    bool bLastResult = false;
    EIPCError LastError = EIPCError::OK;
    bool bConnected = false;
    std::uint64_t PumpHandle = 0;

private:
    using FWrite = std::function<bool(FMessageProtocolV1&, EIPCError&)>;
    struct FOutgoing
    {
        FWrite Write;
        std::wstring What;
    };
    bool SendWith(FWrite Write, const wchar_t* What);
    bool CreateChannel(const std::string& Name);
    void FlushOutbox();
    void DropOutbox(const wchar_t* Why);

    std::deque<FOutgoing> Outbox;
    FRepeatLimiter PumpLimiter;
    FRepeatLimiter OpenLimiter;
};

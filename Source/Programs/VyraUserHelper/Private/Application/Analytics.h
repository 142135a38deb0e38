#pragma once
// The analytics event model: typed attributes in order, their compact JSON form and its reading, the
// publisher interface the modes record on, the recorder of the helper's named events, and the
// forwarding publisher that hands each event as JSON text to a sink (the relay, or the main service).
//
// Portable: nothing here touches Win32, so the JSON code is also built natively for fuzzing.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class EAnalyticsAttributeType : std::int32_t
{
    String = 0,
    Double = 1,
    Int64 = 2,
    UInt64 = 3,
    Bool = 4,
};

struct FAnalyticsAttribute;
using FAnalyticsEvent = std::vector<FAnalyticsAttribute>;

// One named, typed value. Only the field Type names is meaningful; the others stay zero or empty.
struct FAnalyticsAttribute
{
    std::string Name;        // UTF-8, the JSON member name
    std::string StringValue; // UTF-8
    double DoubleValue = 0.0;
    std::int64_t Int64Value = 0;
    std::uint64_t UInt64Value = 0;
    bool BoolValue = false;
    EAnalyticsAttributeType Type = EAnalyticsAttributeType::String;

    FAnalyticsAttribute() = default;
    FAnalyticsAttribute(std::string InName, std::string InValue);
    FAnalyticsAttribute(std::string InName, const char* InValue);
    FAnalyticsAttribute(std::string InName, double InValue);
    FAnalyticsAttribute(std::string InName, std::int32_t InValue);  // Int64, sign-extended
    FAnalyticsAttribute(std::string InName, std::uint32_t InValue); // UInt64, zero-extended
    FAnalyticsAttribute(std::string InName, bool InValue);
    // The full 64-bit forms, for values read back from JSON.
    static FAnalyticsAttribute MakeInt64(std::string InName, std::int64_t InValue);
    static FAnalyticsAttribute MakeUInt64(std::string InName, std::uint64_t InValue);

    friend bool operator==(const FAnalyticsAttribute& A, const FAnalyticsAttribute& B);

    // A compact JSON object, one member per attribute in order, then "DateOffset" when DateOffset is
    // not empty. An empty event gives an empty text. An event that cannot be written as valid JSON
    // (a Double that is NaN or infinite, a name or text that is not valid UTF-8) also gives an empty
    // text, with one log line: a sender skips it rather than sending a cut-off body.
    static std::string ToJson(const FAnalyticsEvent& Event, std::string_view DateOffset);

    // Reads one event written by ToJson. Empty text, text that is not a valid UTF-8 JSON object, and
    // an object without any usable member give an empty event (the first two with a log line naming
    // the parser's message and offset). Members: string → String; integer within int32 → Int64;
    // integer within uint32 → UInt64; other integers within int64 → Int64, within uint64 → UInt64;
    // true/false → Bool; finite double → Double; null, arrays and objects are skipped, as are
    // members named "AppMode" or "DateOffset", which the receiving publisher adds itself.
    static FAnalyticsEvent FromJson(std::string_view Json);
};

using FAnalyticsClock = std::chrono::steady_clock;

struct FQueuedAnalyticsEvent
{
    FAnalyticsEvent Event;
    FAnalyticsClock::time_point RecordedAt;
};

// "+HH:M:S.mmm": hours with at least two digits, minutes and seconds without leading zeros,
// milliseconds as exactly three digits. Negative durations count as zero.
std::string FormatDateOffset(FAnalyticsClock::duration Elapsed);

// Where events are recorded. Implementations keep attribute order.
class IAnalyticsPublisher
{
public:
    // Returns true; recording never waits for the network.
    virtual bool RecordEvent(const FAnalyticsEvent& Event) = 0;
    virtual ~IAnalyticsPublisher() = default;
};

// Receives one event as JSON text: the relay's sender and the main service's postman.
class IAnalyticsEventSink
{
public:
    virtual ~IAnalyticsEventSink() = default;
    virtual void Publish(const std::string& EventJson) = 0;
};

// Records the user helper's named events on one publisher (not owned). "EventName" comes first.
class FUserHelperAnalytics
{
public:
    explicit FUserHelperAnalytics(IAnalyticsPublisher* InPublisher) : Publisher(InPublisher) {}

    virtual void RecordTestEvent();
    // Platform: FSystemInfo::GetPlatformName ("Windows").
    virtual void RecordSessionStart(const std::wstring& Platform);
    virtual void RecordSessionEnd();
    virtual void RecordStartup();
    // ServiceState: the main service's state name.
    virtual void RecordMainServiceStartup(bool bSuccess, std::int32_t RetryCount, std::uint32_t ErrorCode,
                                          const std::wstring& ServiceState);
    virtual void RecordRetry(std::uint32_t ExitCode);
    virtual void RecordSingletonLaunchFailure(std::uint32_t ExitCode);
    virtual void RecordExit(std::uint32_t ExitCode);
    virtual ~FUserHelperAnalytics() = default;

    // "%08Xh" of Code: 00000000h.
    static std::string ExitCodeHexString(std::uint32_t Code);

private:
    void RecordExitCodeEvent(const char* EventName, std::uint32_t Code);

    IAnalyticsPublisher* Publisher;
};

// Turns each non-empty event into JSON without a date offset and hands it to the sink (not owned).
class FForwardingAnalyticsPublisher final : public IAnalyticsPublisher
{
public:
    explicit FForwardingAnalyticsPublisher(IAnalyticsEventSink* InSink) : Sink(InSink) {}
    bool RecordEvent(const FAnalyticsEvent& Event) override;

private:
    IAnalyticsEventSink* Sink;
};

// UTF-16 to UTF-8 for attribute values: pairs combined, a lone or broken surrogate becomes '?'.
std::string AnalyticsUtf8(std::wstring_view Text);

/*
 * Converts analytics events, which are vectors of typed name/value attributes, to and from JSON
 * objects with RapidJSON, and records the helper's own events. ToJson writes the attributes in
 * order, but it returns an empty string for the whole event if any name or text is not strict
 * UTF-8 or any double is not finite. FromJson parses iteratively and drops the stamped members,
 * nulls, arrays and objects; on a parse error or invalid text it returns an empty event.
 * FUserHelperAnalytics builds fixed events for Publisher, and FForwardingAnalyticsPublisher hands
 * their JSON text to Sink.
 */
#include "Application/Analytics.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Application/Log.h"

// RapidJSON 1.1's stacks compare a null pointer plus an offset before their first allocation; the
// undefined-behaviour sanitizer of the fuzz build stops there, so that one check is off for its code.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include "rapidjson/document.h"
#include "rapidjson/error/en.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#if defined(__clang__)
#pragma clang attribute pop
#endif

namespace
{
    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    bool IsValidUtf8(std::string_view Text)
    {
        std::size_t I = 0;
        const std::size_t N = Text.size();
        while (I < N)
        {
            const auto C = static_cast<unsigned char>(Text[I]);
            if (C < 0x80)
            {
                ++I;
                continue;
            }
            // The lead byte sets the number of continuation bytes and the smallest code point that
            // length may encode. Lead bytes 0x80-0xBF and 0xF8-0xFF fail.
            int Extra = 0;
            std::uint32_t CodePoint = 0;
            std::uint32_t Min = 0;
            if ((C & 0xE0) == 0xC0) Extra = 1, CodePoint = C & 0x1F, Min = 0x80;
            else if ((C & 0xF0) == 0xE0) Extra = 2, CodePoint = C & 0x0F, Min = 0x800;
            else if ((C & 0xF8) == 0xF0) Extra = 3, CodePoint = C & 0x07, Min = 0x10000;
            else return false;
            // This checks that at least Extra bytes follow the lead byte. Example: N=3, I=1,
            // Extra=2 leaves one byte, so the text fails.
            if (N - I <= static_cast<std::size_t>(Extra)) return false;
            for (int K = 1; K <= Extra; ++K)
            {
                const auto Next = static_cast<unsigned char>(Text[I + K]);
                if ((Next & 0xC0) != 0x80) return false;
                CodePoint = (CodePoint << 6) | (Next & 0x3F);
            }
            // Example: C0 80 decodes to 0, below Min 0x80 (overlong). ED A0 80 gives 0xD800, a
            // surrogate. F4 90 80 80 gives 0x110000, which is too large.
            if (CodePoint < Min || CodePoint > 0x10FFFF || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF)) return false;
            I += Extra + 1;
        }
        return true;
    }

    using FWriter = rapidjson::Writer<rapidjson::StringBuffer>;

    // Returns false on an invalid name or text, or on a non-finite double. The key may already be
    // in the buffer by then, but ToJson discards the buffer on any false.
    bool WriteAttribute(FWriter& Writer, const FAnalyticsAttribute& Attribute)
    {
        if (!IsValidUtf8(Attribute.Name) ||
            !Writer.Key(Attribute.Name.data(), static_cast<rapidjson::SizeType>(Attribute.Name.size())))
            return false;
        switch (Attribute.Type)
        {
        case EAnalyticsAttributeType::String:
            return IsValidUtf8(Attribute.StringValue) &&
                   Writer.String(Attribute.StringValue.data(), static_cast<rapidjson::SizeType>(Attribute.StringValue.size()));
        case EAnalyticsAttributeType::Double:
            return std::isfinite(Attribute.DoubleValue) && Writer.Double(Attribute.DoubleValue);
        case EAnalyticsAttributeType::Int64: return Writer.Int64(Attribute.Int64Value);
        case EAnalyticsAttributeType::UInt64: return Writer.Uint64(Attribute.UInt64Value);
        case EAnalyticsAttributeType::Bool: return Writer.Bool(Attribute.BoolValue);
        }
        // Reached only for a Type value outside the five cases, which makes the write fail.
        return false;
    }

    const char* ParseErrorText(rapidjson::ParseErrorCode Code)
    {
        // Codes outside the range GetParseError_En covers get a fixed text instead of being passed
        // to it.
        if (Code < rapidjson::kParseErrorNone || Code > rapidjson::kParseErrorUnspecificSyntaxError)
            return "Unknown error.";
        return rapidjson::GetParseError_En(Code);
    }
} // namespace

FAnalyticsAttribute::FAnalyticsAttribute(std::string InName, std::string InValue)
    : Name(std::move(InName)), StringValue(std::move(InValue)), Type(EAnalyticsAttributeType::String)
{
}
// A null pointer becomes an empty string value.
FAnalyticsAttribute::FAnalyticsAttribute(std::string InName, const char* InValue)
    : FAnalyticsAttribute(std::move(InName), std::string(InValue ? InValue : ""))
{
}
FAnalyticsAttribute::FAnalyticsAttribute(std::string InName, double InValue)
    : Name(std::move(InName)), DoubleValue(InValue), Type(EAnalyticsAttributeType::Double)
{
}
// A 32-bit signed value is stored with type Int64, and an unsigned one with type UInt64, in the
// same members the 64-bit factories use.
FAnalyticsAttribute::FAnalyticsAttribute(std::string InName, std::int32_t InValue)
    : Name(std::move(InName)), Int64Value(InValue), Type(EAnalyticsAttributeType::Int64)
{
}
FAnalyticsAttribute::FAnalyticsAttribute(std::string InName, std::uint32_t InValue)
    : Name(std::move(InName)), UInt64Value(InValue), Type(EAnalyticsAttributeType::UInt64)
{
}
FAnalyticsAttribute::FAnalyticsAttribute(std::string InName, bool InValue)
    : Name(std::move(InName)), BoolValue(InValue), Type(EAnalyticsAttributeType::Bool)
{
}

// A std::int64_t argument would convert equally well to double, int32, uint32 or bool, so a
// constructor call would be ambiguous. These factories set the member and Type directly instead.
FAnalyticsAttribute FAnalyticsAttribute::MakeInt64(std::string InName, std::int64_t InValue)
{
    FAnalyticsAttribute Attribute;
    Attribute.Name = std::move(InName);
    Attribute.Int64Value = InValue;
    Attribute.Type = EAnalyticsAttributeType::Int64;
    return Attribute;
}

FAnalyticsAttribute FAnalyticsAttribute::MakeUInt64(std::string InName, std::uint64_t InValue)
{
    FAnalyticsAttribute Attribute;
    Attribute.Name = std::move(InName);
    Attribute.UInt64Value = InValue;
    Attribute.Type = EAnalyticsAttributeType::UInt64;
    return Attribute;
}

// Only the member selected by Type is compared. Attributes of different types never compare equal,
// even with the same number.
bool operator==(const FAnalyticsAttribute& A, const FAnalyticsAttribute& B)
{
    if (A.Type != B.Type || A.Name != B.Name) return false;
    switch (A.Type)
    {
    case EAnalyticsAttributeType::String: return A.StringValue == B.StringValue;
    case EAnalyticsAttributeType::Double: return A.DoubleValue == B.DoubleValue;
    case EAnalyticsAttributeType::Int64: return A.Int64Value == B.Int64Value;
    case EAnalyticsAttributeType::UInt64: return A.UInt64Value == B.UInt64Value;
    case EAnalyticsAttributeType::Bool: return A.BoolValue == B.BoolValue;
    }
    return false;
}

std::string FAnalyticsAttribute::ToJson(const FAnalyticsEvent& Event, std::string_view DateOffset)
{
    // An empty event gives an empty string, the same result as a refused event.
    if (Event.empty()) return std::string();
    rapidjson::StringBuffer Buffer;
    FWriter Writer(Buffer);
    bool bOk = Writer.StartObject();
    for (const FAnalyticsAttribute& Attribute : Event)
    {
        // Writing stops at the first attribute that fails.
        if (!bOk) break;
        bOk = WriteAttribute(Writer, Attribute);
    }
    // DateOffset goes last and is not checked for UTF-8. An empty view writes no DateOffset
    // member.
    if (bOk && !DateOffset.empty())
        bOk = Writer.Key("DateOffset") &&
              Writer.String(DateOffset.data(), static_cast<rapidjson::SizeType>(DateOffset.size()));
    if (bOk) bOk = Writer.EndObject();
    if (!bOk)
    {
        Log(L"FAnalyticsAttribute::ToJson - Event skipped: an attribute is not valid UTF-8 or not a finite number");
        return std::string();
    }
    return std::string(Buffer.GetString(), Buffer.GetSize());
}

FAnalyticsEvent FAnalyticsAttribute::FromJson(std::string_view Json)
{
    FAnalyticsEvent Event;
    if (Json.empty()) return Event;

    // Iterative, so that deep nesting cannot exhaust the stack; the encoding is checked as read.
    rapidjson::Document Document;
    Document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(Json.data(), Json.size());
    if (Document.HasParseError())
    {
        Log(L"FAnalyticsAttribute::FromJson - Json parse error: ", ParseErrorText(Document.GetParseError()),
            L" error offset:", static_cast<std::uint64_t>(Document.GetErrorOffset()));
        return Event;
    }
    // A valid top-level value that is not an object, such as an array or a number, gives an empty
    // event without logging.
    if (!Document.IsObject()) return Event;

    for (auto Member = Document.MemberBegin(); Member != Document.MemberEnd(); ++Member)
    {
        // The length is passed explicitly, so a name containing an escaped NUL keeps its full
        // text.
        std::string Name(Member->name.GetString(), Member->name.GetStringLength());
        // The receiving publisher stamps these itself; a sender's copy would make a second member.
        if (Name == "AppMode" || Name == "DateOffset") continue;
        const rapidjson::Value& Value = Member->value;
        if (Value.IsString())
        {
            std::string Text(Value.GetString(), Value.GetStringLength());
            // \uDC00 escapes pass the parser as three bytes that are not UTF-8: refuse the event.
            if (!IsValidUtf8(Name) || !IsValidUtf8(Text))
            {
                Log(L"FAnalyticsAttribute::FromJson - Event skipped: a text is not valid UTF-8");
                return FAnalyticsEvent();
            }
            Event.emplace_back(std::move(Name), std::move(Text));
            continue;
        }
        if (!IsValidUtf8(Name))
        {
            Log(L"FAnalyticsAttribute::FromJson - Event skipped: a text is not valid UTF-8");
            return FAnalyticsEvent();
        }
        // The order picks the narrowest type. Example: 5 passes IsInt and gets type Int64;
        // 3000000000 fails IsInt but passes IsUint and gets UInt64; -3000000000 needs MakeInt64;
        // 1.5 is a Double. As a result, a UInt64 attribute below 2^31 that is written and read
        // back comes back with type Int64.
        if (Value.IsInt()) Event.emplace_back(std::move(Name), static_cast<std::int32_t>(Value.GetInt()));
        else if (Value.IsUint()) Event.emplace_back(std::move(Name), static_cast<std::uint32_t>(Value.GetUint()));
        else if (Value.IsInt64()) Event.push_back(MakeInt64(std::move(Name), Value.GetInt64()));
        else if (Value.IsUint64()) Event.push_back(MakeUInt64(std::move(Name), Value.GetUint64()));
        else if (Value.IsBool()) Event.emplace_back(std::move(Name), Value.GetBool());
        else if (Value.IsDouble() && std::isfinite(Value.GetDouble()))
            Event.emplace_back(std::move(Name), Value.GetDouble());
        // null, arrays and objects carry no attribute.
    }
    return Event;
}

std::string FormatDateOffset(FAnalyticsClock::duration Elapsed)
{
    long long Millis = std::chrono::duration_cast<std::chrono::milliseconds>(Elapsed).count();
    // Negative durations clamp to zero, giving "+00:0:0.000".
    if (Millis < 0) Millis = 0;
    char Text[64];
    // Example: 3,723,004 ms gives hours 1, minutes 62 % 60 = 2, seconds 3723 % 60 = 3 and 4 ms, so
    // "+01:2:3.004". Only the hours are zero-padded.
    std::snprintf(Text, sizeof(Text), "+%02lld:%lld:%lld.%03lld", Millis / 3600000, (Millis / 60000) % 60,
                  (Millis / 1000) % 60, Millis % 1000);
    return Text;
}

std::string AnalyticsUtf8(std::wstring_view Text)
{
    std::string Out;
    Out.reserve(Text.size());
    for (std::size_t I = 0; I < Text.size(); ++I)
    {
        std::uint32_t C = static_cast<std::uint16_t>(Text[I]);
        // A high surrogate followed by a low one is combined into one code point. Example: D83D
        // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is written as F0 9F 98 80.
        if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Text.size())
        {
            const std::uint32_t Low = static_cast<std::uint16_t>(Text[I + 1]);
            if (Low >= 0xDC00 && Low <= 0xDFFF)
            {
                C = 0x10000 + ((C - 0xD800) << 10) + (Low - 0xDC00);
                ++I;
            }
        }
        // A surrogate left unpaired becomes '?', so the output always passes IsValidUtf8 and
        // ToJson does not drop the event.
        if (C >= 0xD800 && C <= 0xDFFF) Out += '?';
        else if (C < 0x80) Out += static_cast<char>(C);
        else if (C < 0x800)
        {
            Out += static_cast<char>(0xC0 | (C >> 6));
            Out += static_cast<char>(0x80 | (C & 0x3F));
        }
        else if (C < 0x10000)
        {
            Out += static_cast<char>(0xE0 | (C >> 12));
            Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (C & 0x3F));
        }
        else
        {
            Out += static_cast<char>(0xF0 | (C >> 18));
            Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
            Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (C & 0x3F));
        }
    }
    return Out;
}

std::string FUserHelperAnalytics::ExitCodeHexString(std::uint32_t Code)
{
    char Text[16];
    // Eight uppercase hex digits and an "h" suffix. Example: 255 gives "000000FFh".
    std::snprintf(Text, sizeof(Text), "%08" PRIX32 "h", Code);
    return Text;
}

void FUserHelperAnalytics::RecordTestEvent()
{
    // Fixed sample values with no EventName member. The int32 casts make those values use the
    // Int64 constructor.
    Publisher->RecordEvent({
        {"Id", std::int32_t(5434)},
        {"DisplayCondition", "Window"},
        {"AppName", std::int32_t(574574)},
        {"BuildVersion", 545.5449829101562},
        {"PreviousVersion", 57458778867.6856},
        {"Duration", std::int32_t(0)},
        {"Result", false},
        {"Failed", true},
    });
}

void FUserHelperAnalytics::RecordSessionStart(const std::wstring& Platform)
{
    // The platform text goes through AnalyticsUtf8, so an unpaired surrogate turns into '?'
    // instead of making ToJson drop the event.
    Publisher->RecordEvent({{"EventName", "SessionStart"}, {"Platform", AnalyticsUtf8(Platform)}});
}

void FUserHelperAnalytics::RecordSessionEnd()
{
    Publisher->RecordEvent({{"EventName", "SessionEnd"}});
}

void FUserHelperAnalytics::RecordStartup()
{
    Publisher->RecordEvent({{"EventName", "UserHelper.Startup"}});
}

void FUserHelperAnalytics::RecordMainServiceStartup(bool bSuccess, std::int32_t RetryCount, std::uint32_t ErrorCode,
                                                    const std::wstring& ServiceState)
{
    // RetryCount is recorded with type Int64 and ErrorCode with type UInt64, following the
    // constructors they select.
    Publisher->RecordEvent({
        {"EventName", "UserHelper.MainServiceStartup"},
        {"Success", bSuccess},
        {"RetryCount", RetryCount},
        {"MainServiceStartupErrorCode", ErrorCode},
        {"VyraServiceState", AnalyticsUtf8(ServiceState)},
    });
}

void FUserHelperAnalytics::RecordExitCodeEvent(const char* EventName, std::uint32_t Code)
{
    // The same code is recorded both as a number and as its hex text.
    Publisher->RecordEvent({{"EventName", EventName}, {"ExitCode", Code}, {"ExitCodeHexString", ExitCodeHexString(Code)}});
}

void FUserHelperAnalytics::RecordRetry(std::uint32_t Code) { RecordExitCodeEvent("UserHelper.Retry", Code); }
void FUserHelperAnalytics::RecordSingletonLaunchFailure(std::uint32_t Code)
{
    RecordExitCodeEvent("UserHelper.SingletonLaunchFailure", Code);
}
void FUserHelperAnalytics::RecordExit(std::uint32_t Code) { RecordExitCodeEvent("UserHelper.Exit", Code); }

bool FForwardingAnalyticsPublisher::RecordEvent(const FAnalyticsEvent& Event)
{
    // Returns true in every case, including no sink, an empty event, or an event that ToJson
    // refused.
    if (Event.empty() || !Sink) return true;
    // An empty DateOffset, so this writer adds no DateOffset member.
    std::string Json = FAnalyticsAttribute::ToJson(Event, std::string_view());
    if (!Json.empty()) Sink->Publish(Json);
    return true;
}

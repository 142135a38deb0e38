#include "Application/Analytics.h"

FAnalyticsAttribute::FAnalyticsAttribute(std::string InName, std::string InValue)
    : Name(std::move(InName)), StringValue(std::move(InValue)), Type(EAnalyticsAttributeType::String) {}
FAnalyticsAttribute::FAnalyticsAttribute(std::string InName, const char* InValue)
    : FAnalyticsAttribute(std::move(InName), std::string(InValue)) {}
FAnalyticsAttribute::FAnalyticsAttribute(std::string InName, double InValue)
    : Name(std::move(InName)), DoubleValue(InValue), Type(EAnalyticsAttributeType::Double) {}
FAnalyticsAttribute::FAnalyticsAttribute(std::string InName, std::int32_t InValue)
    : Name(std::move(InName)), Int64Value(InValue), Type(EAnalyticsAttributeType::Int64) {}
FAnalyticsAttribute::FAnalyticsAttribute(std::string InName, std::uint32_t InValue)
    : Name(std::move(InName)), UInt64Value(InValue), Type(EAnalyticsAttributeType::UInt64) {}
FAnalyticsAttribute::FAnalyticsAttribute(std::string InName, bool InValue)
    : Name(std::move(InName)), BoolValue(InValue), Type(EAnalyticsAttributeType::Bool) {}
FAnalyticsAttribute FAnalyticsAttribute::MakeInt64(std::string InName, std::int64_t InValue)
{
    FAnalyticsAttribute A(std::move(InName), std::int32_t(0));
    A.Int64Value = InValue;
    return A;
}
FAnalyticsAttribute FAnalyticsAttribute::MakeUInt64(std::string InName, std::uint64_t InValue)
{
    FAnalyticsAttribute A(std::move(InName), std::uint32_t(0));
    A.UInt64Value = InValue;
    return A;
}
bool operator==(const FAnalyticsAttribute& A, const FAnalyticsAttribute& B)
{
    return A.Name == B.Name && A.StringValue == B.StringValue && A.DoubleValue == B.DoubleValue &&
           A.Int64Value == B.Int64Value && A.UInt64Value == B.UInt64Value && A.BoolValue == B.BoolValue && A.Type == B.Type;
}
std::string FAnalyticsAttribute::ToJson(const FAnalyticsEvent&, std::string_view) { return {}; }
FAnalyticsEvent FAnalyticsAttribute::FromJson(std::string_view) { return {}; }
std::string FormatDateOffset(FAnalyticsClock::duration) { return {}; }
void FUserHelperAnalytics::RecordTestEvent() {}
void FUserHelperAnalytics::RecordSessionStart(const std::wstring&) {}
void FUserHelperAnalytics::RecordSessionEnd() {}
void FUserHelperAnalytics::RecordStartup() {}
void FUserHelperAnalytics::RecordMainServiceStartup(bool, std::int32_t, std::uint32_t, const std::wstring&) {}
void FUserHelperAnalytics::RecordRetry(std::uint32_t) {}
void FUserHelperAnalytics::RecordSingletonLaunchFailure(std::uint32_t) {}
void FUserHelperAnalytics::RecordExit(std::uint32_t) {}
std::string FUserHelperAnalytics::ExitCodeHexString(std::uint32_t) { return {}; }
void FUserHelperAnalytics::RecordExitCodeEvent(const char*, std::uint32_t) {}
bool FForwardingAnalyticsPublisher::RecordEvent(const FAnalyticsEvent&) { return true; }
std::string AnalyticsUtf8(std::wstring_view) { return {}; }

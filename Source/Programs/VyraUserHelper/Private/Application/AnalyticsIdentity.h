#pragma once
// The identity and system values an analytics publisher reports, read once per process and cached
// (an empty value is read again next time). Virtual so tests can give fixed values.

#include <string>

class FAnalyticsIdentity
{
public:
    virtual ~FAnalyticsIdentity() = default;
    // HKCU\SOFTWARE\Tand\Korvath Engine\Identifiers "MachineId", UTF-8, ASCII lower-cased.
    virtual std::string GetMachineId();
    // Always empty.
    virtual std::string GetReservedId() { return std::string(); }
    // HKLM\SOFTWARE\Microsoft\Cryptography "MachineGuid" (64-bit view), UTF-8, case kept.
    virtual std::string GetMachineGuid();
    // "CurrentMajorVersionNumber" "." "CurrentMinorVersionNumber" of HKLM\...\Windows NT\CurrentVersion.
    virtual std::string GetOSVersion();

private:
    std::string MachineId;
    std::string MachineGuid;
    std::string OSVersion;
};

// Where the analytics endpoint is and which environment events belong to.
struct FAnalyticsConfig
{
    // host[:port]: the build's value, replaced by the environment variable VYRA_ANALYTICS_HOST when set.
    std::string Host;
    // "prod" unless the command line gives a "tandenv" value.
    std::string AppEnvironment = "prod";

    static FAnalyticsConfig FromCommandLine(const std::wstring& CommandLine);
};

// What every publisher of the helper says it is.
inline constexpr const char* AnalyticsAppVersion = "1.4.10";
inline constexpr const char* AnalyticsAppID = "Vyra.UserHelper";

// The build's endpoint host and the name of the variable that overrides it.
extern const char* const AnalyticsDefaultHost;
inline constexpr const wchar_t* AnalyticsHostVariable = L"VYRA_ANALYTICS_HOST";

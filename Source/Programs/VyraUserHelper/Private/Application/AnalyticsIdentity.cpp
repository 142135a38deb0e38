/*
 * Reads the registry values that identify the machine and its OS for analytics, caching each one
 * in the identity object. It also builds the endpoint configuration from the build's host, an
 * environment override checked character by character, and the command line's environment switch.
 * ReadString and ReadNumber turn every registry failure into an empty string, so a getter whose
 * value is missing reads the registry again on its next call instead of caching the failure.
 */
#include "Application/AnalyticsIdentity.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

#include "Application/Analytics.h"
#include "Application/Log.h"
#include "Application/StringHelper.h"

#ifndef VYRA_ANALYTICS_HOST
#define VYRA_ANALYTICS_HOST "analytics.tand.invalid"
#endif

const char* const AnalyticsDefaultHost = VYRA_ANALYTICS_HOST;

namespace
{
    std::wstring ReadString(HKEY Root, const wchar_t* SubKey, const wchar_t* Name, DWORD ExtraFlags)
    {
        // The first call only asks for the size in bytes, including the terminator; a missing
        // value or a zero size gives an empty string.
        DWORD Bytes = 0;
        if (RegGetValueW(Root, SubKey, Name, RRF_RT_REG_SZ | ExtraFlags, nullptr, nullptr, &Bytes) != ERROR_SUCCESS ||
            Bytes == 0)
            return std::wstring();
        // One element more than the reported size: Bytes 10 gives 6 wchar_t, and the second call
        // is told that full size.
        std::vector<wchar_t> Buffer(Bytes / sizeof(wchar_t) + 1);
        Bytes = static_cast<DWORD>(Buffer.size() * sizeof(wchar_t));
        if (RegGetValueW(Root, SubKey, Name, RRF_RT_REG_SZ | ExtraFlags, nullptr, Buffer.data(), &Bytes) != ERROR_SUCCESS)
            return std::wstring();
        // Built from the pointer, so the string stops at the first null and not at the end of the
        // buffer.
        return std::wstring(Buffer.data());
    }

    std::string ReadNumber(HKEY Root, const wchar_t* SubKey, const wchar_t* Name)
    {
        DWORD Value = 0;
        DWORD Bytes = sizeof(Value);
        // Reads a DWORD from the 64-bit registry view; a missing value gives an empty string
        // rather than "0".
        if (RegGetValueW(Root, SubKey, Name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &Value, &Bytes) !=
            ERROR_SUCCESS)
            return std::string();
        return std::to_string(Value);
    }

    // A host name or address with an optional port: letters, digits, '.', '-', ':' and IPv6 brackets.
    bool IsPlainHost(const std::string& Host)
    {
        // Allows at most 255 characters; '@', '/', '?', '#' and spaces all fail here, so the value
        // cannot add a user, path or query to the URL.
        if (Host.empty() || Host.size() > 255) return false;
        for (const char C : Host)
        {
            const bool bOk = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '.' ||
                             C == '-' || C == ':' || C == '[' || C == ']';
            if (!bOk) return false;
        }
        return true;
    }
} // namespace

std::string FAnalyticsIdentity::GetMachineId()
{
    if (MachineId.empty())
    {
        std::string Value =
            AnalyticsUtf8(ReadString(HKEY_CURRENT_USER, L"SOFTWARE\\Tand\\Korvath Engine\\Identifiers", L"MachineId", 0));
        // The lower-casing is ASCII only: bytes of multi-byte UTF-8 sequences fall outside
        // 'A'..'Z' and stay as they are.
        for (char& C : Value)
            if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
        MachineId = std::move(Value);
    }
    return MachineId;
}

std::string FAnalyticsIdentity::GetMachineGuid()
{
    if (MachineGuid.empty())
        MachineGuid = AnalyticsUtf8(
            ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", RRF_SUBKEY_WOW6464KEY));
    return MachineGuid;
}

std::string FAnalyticsIdentity::GetOSVersion()
{
    if (OSVersion.empty())
    {
        const wchar_t* Key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
        // Majors 10 and 0 give "10.0"; if both reads fail the result is ".", which is not empty
        // and so is cached and never read again.
        OSVersion = ReadNumber(HKEY_LOCAL_MACHINE, Key, L"CurrentMajorVersionNumber") + "." +
                    ReadNumber(HKEY_LOCAL_MACHINE, Key, L"CurrentMinorVersionNumber");
    }
    return OSVersion;
}

FAnalyticsConfig FAnalyticsConfig::FromCommandLine(const std::wstring& CommandLine)
{
    FAnalyticsConfig Config;
    Config.Host = AnalyticsDefaultHost;
    wchar_t Buffer[512];
    // With a 512-character buffer the call returns the length without the terminator, or the
    // needed size when the value is too long, so unset (0) and too long (512 or more) both keep
    // the build's host.
    const DWORD Length = GetEnvironmentVariableW(AnalyticsHostVariable, Buffer, 512);
    if (Length > 0 && Length < 512)
    {
        // The value becomes the URL's authority: nothing that could add a path, user or query.
        const std::string Host = AnalyticsUtf8(std::wstring(Buffer, Length));
        if (IsPlainHost(Host)) Config.Host = Host;
        else Log(L"FAnalyticsConfig: VYRA_ANALYTICS_HOST is not a host[:port]; using ", Config.Host);
    }
    std::wstring Environment;
    // Without a tandenv value, AppEnvironment keeps its default.
    if (GetSwitchValue(CommandLine, L"tandenv", Environment, false)) Config.AppEnvironment = AnalyticsUtf8(Environment);
    return Config;
}

#pragma once
// Registration of the platform's link scheme: the class key that makes Windows start the user helper
// for "com.tand.vyra" links, per machine or per user, the record of where the helper lives, and the
// removal of both for every user. Failures are logged (RegistryLog) and reported, never thrown.

#include "Application/WinRegistry.h"

#include <string>

class FURIHandlerRegistration
{
public:
    static constexpr const wchar_t* ClassKeyPath = L"SOFTWARE\\classes\\com.tand.vyra";
    static constexpr const wchar_t* LocationKeyPath = L"SOFTWARE\\Tand\\Vyra\\UserHelper";

    // ExecutablePath: full path of the running user helper. Registry must outlive this object.
    FURIHandlerRegistration(const FWinRegistry& Registry, std::wstring ExecutablePath);

    // The class key under HKEY_LOCAL_MACHINE (setup mode) or HKEY_CURRENT_USER (every other mode),
    // written to match exactly (stray values and keys go) and then verified strictly. True when the
    // verification passed; otherwise the failure is logged.
    bool RegisterBaseUriHandler() const;
    bool RegisterCurrentUserUriHandler() const;

    // HKEY_CURRENT_USER\SOFTWARE\Tand\Vyra\UserHelper holding only "Path" = the executable path.
    bool RegisterCurrentUserProcessLocation() const;

    // Deletes the machine's class key, then the class key and the location key of every loaded user
    // profile under HKEY_USERS, logging one line per attempt ("not found" counts as success).
    void UnregisterUriHandler() const;

private:
    bool RegisterUriHandler(HKEY Root, const wchar_t* FailureLine) const;

    const FWinRegistry& Registry;
    std::wstring ExecutablePath;
};

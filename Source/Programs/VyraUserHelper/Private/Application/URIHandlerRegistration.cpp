/*
 * Writes and removes the registry entries that make Windows start the user helper for the link
 * scheme. RegisterUriHandler builds the class key through FWinRegistryKey, writes it and verifies
 * it, under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER; the location key follows the same
 * write-then-verify path. Removal goes straight through the raw registry API instead.
 */
#include "Application/URIHandlerRegistration.h"

#include <vector>

FURIHandlerRegistration::FURIHandlerRegistration(const FWinRegistry& Registry, std::wstring ExecutablePath)
    : Registry(Registry), ExecutablePath(std::move(ExecutablePath))
{
}

bool FURIHandlerRegistration::RegisterBaseUriHandler() const
{
    return RegisterUriHandler(HKEY_LOCAL_MACHINE, L"Unable to register base URI handler.");
}

bool FURIHandlerRegistration::RegisterCurrentUserUriHandler() const
{
    return RegisterUriHandler(HKEY_CURRENT_USER, L"Unable to register current user URI handler.");
}

bool FURIHandlerRegistration::RegisterUriHandler(HKEY Root, const wchar_t* FailureLine) const
{
    // The path in quotes so blanks in it do not split the command; reused for the icon and the
    // command.
    const std::wstring Quoted = L"\"" + ExecutablePath + L"\"";
    FWinRegistryKeyRef Ref = Registry.OpenKey(Root, ClassKeyPath, 0);
    FWinRegistryKey& Class = *Ref.GetKey();
    Class.SetString(L"", L"Vyra Link");
    // An empty "URL Protocol" value is what marks a class key as a link scheme handler.
    Class.SetString(L"URL Protocol", L"");
    // ",1" picks the icon at index 1 in the executable.
    Class.GetOrAddKey(L"DefaultIcon").SetString(L"", Quoted + L",1");
    FWinRegistryKey& Shell = Class.GetOrAddKey(L"shell");
    Shell.SetString(L"", L"open");
    // The link in quotes: unquoted, a blank in it would start a second argument, which the helper
    // would read as a switch.
    Shell.GetOrAddKey(L"open").GetOrAddKey(L"command").SetString(L"", Quoted + L" \"%1\"");

    // A failed write shows in the verification, which also catches a concurrent change.
    (void)Ref.Write(true);
    if (!Ref.Verify(true))
    {
        RegistryLog(FailureLine);
        return false;
    }
    return true;
}

bool FURIHandlerRegistration::RegisterCurrentUserProcessLocation() const
{
    FWinRegistryKeyRef Ref = Registry.OpenKey(HKEY_CURRENT_USER, LocationKeyPath, 0);
    Ref.GetKey()->SetString(L"Path", ExecutablePath);
    (void)Ref.Write(true);
    if (!Ref.Verify(true))
    {
        RegistryLog(L"Unable to register current user process location.");
        return false;
    }
    return true;
}

void FURIHandlerRegistration::UnregisterUriHandler() const
{
    IWinRegistryApi& Api = Registry.GetApi();
    RegistryLog(L"Unregistering the VyraH URI Handler.");
    Api.RegDeleteTreeW(HKEY_LOCAL_MACHINE, ClassKeyPath);

    HKEY Users = nullptr;
    if (Api.RegOpenKeyExW(HKEY_USERS, L"", 0, KEY_READ, &Users) != ERROR_SUCCESS)
    {
        RegistryLog(L"Unregistering failed, unable to open HKEY_USERS.");
        return;
    }
    // One subkey per loaded user profile; the listing ends at its end or at its first error.
    std::vector<std::wstring> Profiles;
    wchar_t Name[256];
    for (DWORD Index = 0;; ++Index)
    {
        // Reset on each pass because RegEnumKeyExW overwrites it with the length of the name it
        // copied; a name longer than 255 characters fails and ends the listing.
        DWORD Length = 256;
        if (Api.RegEnumKeyExW(Users, Index, Name, &Length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        {
            break;
        }
        Profiles.emplace_back(Name, Length);
    }
    // Two deletions per profile, each logged: three profiles give six lines.
    for (const std::wstring& Profile : Profiles)
    {
        for (const wchar_t* KeyPath : {ClassKeyPath, LocationKeyPath})
        {
            const std::wstring SubPath = Profile + L"\\" + KeyPath;
            const LSTATUS Status = Api.RegDeleteTreeW(HKEY_USERS, SubPath.c_str());
            const bool bGone = Status == ERROR_SUCCESS || Status == ERROR_FILE_NOT_FOUND;
            RegistryLog(std::wstring(L"Remove Attempt ") + (bGone ? L"Successful: " : L"Failed: ") +
                        L"Path: HKEY_USERS\\" + SubPath + L" LSTATUS Result: " + std::to_wstring(Status));
        }
    }
    Api.RegCloseKey(Users);
}

/*
 * Answers the helper's questions about the machine and the process through Win32 and the shell: a
 * fresh GUID as 16 bytes, the ProgramData folder, the temp directory and whether the token is
 * elevated. Each call fails soft, giving zero bytes, an empty path or false instead of an error.
 */
#include "Application/SystemInfo.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

FGuidBytes GuidToBytes(const GUID& Guid)
{
    FGuidBytes Bytes{};
    // Data1 goes out most significant byte first: 0x11223344 gives 11 22 33 44.
    for (int Index = 0; Index < 4; ++Index)
        Bytes[Index] = static_cast<std::uint8_t>(Guid.Data1 >> (24 - 8 * Index));
    Bytes[4] = static_cast<std::uint8_t>(Guid.Data2 >> 8);
    Bytes[5] = static_cast<std::uint8_t>(Guid.Data2);
    Bytes[6] = static_cast<std::uint8_t>(Guid.Data3 >> 8);
    Bytes[7] = static_cast<std::uint8_t>(Guid.Data3);
    for (int Index = 0; Index < 8; ++Index)
        Bytes[8 + Index] = Guid.Data4[Index];
    return Bytes;
}

FGuidBytes FSystemInfo::NewGuid()
{
    GUID Guid{};
    if (FAILED(::CoCreateGuid(&Guid)))
        return FGuidBytes{};
    return GuidToBytes(Guid);
}

std::wstring FSystemInfo::GetProgramDataPath()
{
    PWSTR Folder = nullptr;
    std::wstring Path;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &Folder)) && Folder != nullptr)
        Path = Folder;
    ::CoTaskMemFree(Folder);
    return Path;
}

std::wstring FSystemInfo::GetTempDirectory()
{
    if (!bTempDirectoryRead)
    {
        bTempDirectoryRead = true;
        wchar_t Buffer[MAX_PATH + 1] = {};
        const DWORD Length = ::GetTempPathW(MAX_PATH + 1, Buffer);
        // A zero length is a failure, and one above MAX_PATH is the size the buffer would need;
        // either leaves the path empty, and since the flag is already set it is never asked again.
        if (Length > 0 && Length <= MAX_PATH)
            TempDirectory.assign(Buffer, Length);
    }
    return TempDirectory;
}

bool FSystemInfo::IsElevated()
{
    HANDLE Token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &Token))
        return false;
    TOKEN_ELEVATION Elevation{};
    DWORD Size = 0;
    const bool bRead = ::GetTokenInformation(Token, TokenElevation, &Elevation, sizeof(Elevation), &Size) != FALSE;
    ::CloseHandle(Token);
    return bRead && Elevation.TokenIsElevated != 0;
}

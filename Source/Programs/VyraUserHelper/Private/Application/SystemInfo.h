#pragma once
// Facts about the machine and the process that the helper asks for; virtual so tests can replace them.

#include <string>

#include "Application/StringHelper.h"

struct _GUID;

// The GUID's 16 bytes in the order its text shows them: Data1, Data2 and Data3 most significant byte
// first, then Data4 as is.
FGuidBytes GuidToBytes(const _GUID& Guid);

class FSystemInfo
{
public:
    virtual ~FSystemInfo() = default;

    // 16 bytes from CoCreateGuid, Data1..Data3 most significant byte first, Data4 as is; all zero
    // when no GUID could be made.
    virtual FGuidBytes NewGuid();
    // The ProgramData known folder; empty when it cannot be read.
    virtual std::wstring GetProgramDataPath();
    // GetTempPathW, read once and kept.
    virtual std::wstring GetTempDirectory();
    // Whether the process token is elevated; false when the token cannot be read.
    virtual bool IsElevated();
    virtual std::wstring GetPlatformName() { return L"Windows"; }

private:
    std::wstring TempDirectory;
    bool bTempDirectoryRead = false;
};

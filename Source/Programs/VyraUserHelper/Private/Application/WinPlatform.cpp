#include "Application/WinPlatform.h"

#include <windows.h>

#include "Application/Log.h"

std::wstring FWinPlatform::GetExecutablePath()
{
    wchar_t Buffer[ExecutablePathCapacity];
    const std::uint32_t Length = ReadModuleFileName(Buffer, ExecutablePathCapacity);
    // A full buffer means the path was cut (the call then reports ERROR_INSUFFICIENT_BUFFER).
    if (Length == 0 || Length >= ExecutablePathCapacity)
        return {};
    return std::wstring(Buffer, Length);
}

std::uint32_t FWinPlatform::ReadModuleFileName(wchar_t* Buffer, std::uint32_t Capacity)
{
    return ::GetModuleFileNameW(nullptr, Buffer, Capacity);
}

std::uint32_t FWinPlatform::GetProcessId() { return ::GetCurrentProcessId(); }

bool FWinPlatform::CreateConsole() { return CreateLogConsole(); }

#pragma once
// The helper's view of the operating system for the things the modes need. The main-service, launch,
// session and identity operations join it with the modes that use them.

#include <cstdint>
#include <string>

class FWinPlatform
{
public:
    virtual ~FWinPlatform() = default;

    // The helper's own path from GetModuleFileNameW, at most 512 characters. A path that does not fit
    // gives an empty text rather than a cut one.
    virtual std::wstring GetExecutablePath();
    // GetModuleFileNameW of the program into Buffer of Capacity characters: the number copied, or
    // Capacity when the path was cut. GetExecutablePath reads through it.
    virtual std::uint32_t ReadModuleFileName(wchar_t* Buffer, std::uint32_t Capacity);
    virtual std::uint32_t GetProcessId();
    // Opens a console window showing the log; false when none could be allocated.
    virtual bool CreateConsole();

    static constexpr std::uint32_t ExecutablePathCapacity = 512;
};

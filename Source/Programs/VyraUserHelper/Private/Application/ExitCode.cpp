/*
 * Builds and names exit codes. It packs error fields into the 32-bit layout, gives each app mode a
 * display name, and maps a Transient's relayed completion code onto an exit code.
 */
#include "Application/ExitCode.h"

#include "Application/AppMode.h"
#include "Application/Log.h"

ExitCode ExitCode::Error(std::int64_t Kind, std::int64_t Source, std::int64_t Reason, std::int64_t ErrorDetail)
{
    const auto Field = [](std::int64_t Value, std::uint32_t Mask) {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(Value)) & Mask;
    };
    if (static_cast<std::uint64_t>(ErrorDetail) >= 0xFFFF)
        Log(L"ExitCode::Error received an invalid ErrorDetail. Needs to be less than 0xFFFF.");
    // For example, Error(2, 1, 5, 7) packs to 0x21050007, and a Source of -1 masks to 0xF instead
    // of spilling into Kind.
    return ExitCode((Field(Kind, 0xF) << 28) | (Field(Source, 0xF) << 24) | (Field(Reason, 0xFF) << 16) |
                    Field(ErrorDetail, 0xFFFF));
}

const wchar_t* LexToString(EAppMode Mode)
{
    switch (Mode)
    {
    case EAppMode::Default: return L"Default";
    case EAppMode::Setup: return L"Setup";
    case EAppMode::Transient: return L"Transient";
    case EAppMode::Forward: return L"Forward";
    case EAppMode::Singleton: return L"Singleton";
    case EAppMode::Teardown: return L"Teardown";
    case EAppMode::Restart: return L"Restart";
    case EAppMode::AnalyticsProxy: return L"AnalyticsProxy";
    }
    // Reached only for a value outside the listed enumerators.
    return L"InvalidOrMax";
}

ExitCode TransientExitCodeForCompletion(std::int32_t Completion)
{
    const std::uint32_t Code = static_cast<std::uint32_t>(Completion);
    if (Code == ExitCode::Success.Get() || Code == ExitCode::Restart.Get())
        return ExitCode(Code);
    // A code with 2 in its top four bits, such as a Singleton's 0x2302FFFF, passes through whole.
    if ((Code >> 28) == ExitCode::KindError)
        return ExitCode(Code);
    // Other codes keep only their low 16 bits under the Transient completion prefix. For example,
    // 0x00012345 becomes 0x21002345 and is logged because bits were dropped, while -1 (0xFFFFFFFF,
    // top nibble F) becomes 0x2100FFFF.
    const ExitCode Cut(ExitCodes::TransientChannelEmpty + (Code & 0xFFFF));
    if ((Code & 0xFFFF) != Code)
        Log(L"Transient Mode: completion code ", FormatExitCode(Code), L" reported as ", FormatExitCode(Cut.Get()));
    return Cut;
}

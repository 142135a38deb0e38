#pragma once
// The host's two exit-code tables: the process exit code of VyraHost (controller and entry) and the
// service-specific exit code that the service reports when it stops. Their texts appear in log lines.

#include <cstdint>

namespace EHostExitCode
{
    inline constexpr uint32_t Success = 0;
    inline constexpr uint32_t TaskKill = 1;
    inline constexpr uint32_t Crash = 2;
    inline constexpr uint32_t ServiceDispatchFailed = 3;
    inline constexpr uint32_t UninstallServiceFailed = 4;
    inline constexpr uint32_t InstallServiceFailed = 5;
    inline constexpr uint32_t StartServiceFailed = 6;
    inline constexpr uint32_t StopServiceFailed = 7;
    inline constexpr uint32_t ElevationFailed = 8;
    inline constexpr uint32_t InvalidOperation = 9;
} // namespace EHostExitCode

namespace EServiceExitCode
{
    inline constexpr uint32_t Success = 0;
    inline constexpr uint32_t Crash = 1;
    inline constexpr uint32_t TargetApplicationError = 2;
    inline constexpr uint32_t TargetApplicationFailedToStart = 3;
    inline constexpr uint32_t TargetApplicationFailedToStop = 4;
} // namespace EServiceExitCode

// "Success" ... "InvalidOperation"; "Invalid" for a value outside the table.
const char* HostExitCodeText(uint32_t Code);
// "Success" ... "TargetApplicationFailedToStop"; "Invalid" for a value outside the table.
const char* ServiceExitCodeText(uint32_t Code);

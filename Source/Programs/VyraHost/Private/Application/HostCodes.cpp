/*
 * Maps host and service exit codes to names by indexing arrays ordered like the constants in
 * HostCodes.h (0 to 9 and 0 to 4). Any code at or beyond an array's length yields "Invalid".
 */
#include "HostCodes.h"

const char* HostExitCodeText(uint32_t Code)
{
    static const char* const Texts[] = {"Success",
                                        "TaskKill",
                                        "Crash",
                                        "ServiceDispatchFailed",
                                        "UninstallServiceFailed",
                                        "InstallServiceFailed",
                                        "StartServiceFailed",
                                        "StopServiceFailed",
                                        "ElevationFailed",
                                        "InvalidOperation"};
    // Code is unsigned, so one bound check covers everything: 9 gives "InvalidOperation", while 10
    // or 0xFFFFFFFF gives "Invalid".
    return Code < sizeof(Texts) / sizeof(Texts[0]) ? Texts[Code] : "Invalid";
}

const char* ServiceExitCodeText(uint32_t Code)
{
    static const char* const Texts[] = {"Success", "Crash", "TargetApplicationError",
                                        "TargetApplicationFailedToStart", "TargetApplicationFailedToStop"};
    return Code < sizeof(Texts) / sizeof(Texts[0]) ? Texts[Code] : "Invalid";
}

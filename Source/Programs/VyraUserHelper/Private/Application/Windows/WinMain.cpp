// The user helper's entry point (GUI subsystem: no console unless "--log" asks for one).
#include <windows.h>

#include "Application/Entry.h"
#include "Application/Log.h"

namespace
{
    // The log file is open before the entry runs and closed after everything else has logged.
    struct FLogFileLifetime
    {
        FLogFileLifetime() { OpenLogFile(); }
        ~FLogFileLifetime() { CloseLogFile(); }
        FLogFileLifetime(const FLogFileLifetime&) = delete;
        FLogFileLifetime& operator=(const FLogFileLifetime&) = delete;
    } LogFileLifetime;
} // namespace

int WINAPI wWinMain(HINSTANCE Instance, HINSTANCE, PWSTR CommandLine, int)
{
    return static_cast<int>(RunUserHelper(Instance, CommandLine != nullptr ? CommandLine : L""));
}

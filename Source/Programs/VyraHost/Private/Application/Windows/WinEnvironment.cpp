/*
 * Reads one environment variable as UTF-8, telling an unset variable (no value) from an empty one
 * (empty text) and rejecting values too long for the fixed buffer.
 */
#include "WinEnvironment.h"

#include <windows.h>

#include "VyraCommon/UTF.h"

std::optional<std::string> ReadEnvironmentValue(ILogger& Logger, const wchar_t* Name)
{
    wchar_t Buffer[EnvironmentValueRoom];
    // Clearing the last error lets a zero length be told apart: not-found means unset, anything
    // else is taken as set but empty.
    SetLastError(ERROR_SUCCESS);
    const DWORD Len = GetEnvironmentVariableW(Name, Buffer, EnvironmentValueRoom);
    if (Len == 0)
    {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return std::nullopt;
        return std::string(); // set, but empty
    }
    if (Len >= EnvironmentValueRoom)
    {
        // Len is then the room the value needs, NUL included.
        VYRA_LOG(Logger, ELogLevel::Error,
                 "the environment variable {} is {} characters long, more than the {} allowed; it is ignored", Name,
                 static_cast<uint32_t>(Len - 1), EnvironmentValueRoom - 1);
        return std::nullopt;
    }
    return Utf16ToUtf8(Buffer, Len);
}

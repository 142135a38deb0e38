#pragma once
#include <cstdint>

// The mode one run of the user helper is in, chosen at start from the command line and two mutexes.
enum class EAppMode : std::uint32_t
{
    Default = 0,
    Setup = 1,
    Transient = 2,
    Forward = 3,
    Singleton = 4,
    Teardown = 5,
    Restart = 6,
    AnalyticsProxy = 7,
};

// "Default", "Setup", ... "AnalyticsProxy"; "InvalidOrMax" for any other value.
const wchar_t* LexToString(EAppMode Mode);

#pragma once

// Fresh names for the kernel objects that tests create, so that no two tests, runs or parallel test
// programs ever share a channel.

#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <string>

namespace VyraIPCTest
{
    // A new GUID as 32 upper-case hex digits; empty if the system could not make one.
    inline std::string NewGuidText()
    {
        GUID Guid{};
        if (FAILED(::CoCreateGuid(&Guid)))
        {
            return {};
        }
        char Text[40] = {};
        std::snprintf(Text, sizeof Text, "%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
                      static_cast<unsigned long>(Guid.Data1), Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1],
                      Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
        return Text;
    }
} // namespace VyraIPCTest

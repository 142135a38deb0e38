#pragma once
// Shared by the analytics tests: the helper's log read from a mark on, and fixed identity and GUID
// sources for publishers.

#include <string>

#include "Application/AnalyticsIdentity.h"
#include "Application/HttpRequest.h"
#include "Application/Log.h"
#include "Application/SystemInfo.h"
#include "TestSupport.h"

namespace AnalyticsTest
{
    // The log written since construction (the test program opens its log file once).
    class FLogMark
    {
    public:
        FLogMark() : Start(Read().size()) {}
        std::string Since() const
        {
            const std::string All = Read();
            return All.size() >= Start ? All.substr(Start) : All;
        }
        static std::string Read() { return UserHelperTest::ReadBytes(GetLogFilePath()); }

    private:
        std::size_t Start;
    };

    inline int CountOf(const std::string& Text, const std::string& Part)
    {
        int Count = 0;
        for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++Count;
        return Count;
    }

    class FFixedIdentity : public FAnalyticsIdentity
    {
    public:
        std::string MachineId = "ab-cd";
        std::string MachineGuid = "1234";
        std::string GetMachineId() override { return MachineId; }
        std::string GetMachineGuid() override { return MachineGuid; }
        std::string GetOSVersion() override { return "10.0"; }
    };

    class FFixedSystemInfo : public FSystemInfo
    {
    public:
        FGuidBytes NewGuid() override
        {
            return {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
        }
    };
} // namespace AnalyticsTest

#pragma once
// The analytics test programs' log file (and libcurl) set up once before the first test. Kept apart from
// AnalyticsTestSupport.h, which the benchmark shares and which must not need GoogleTest.

#include <gtest/gtest.h>

#include "AnalyticsTestSupport.h"

namespace AnalyticsTest
{
    // Opens the test program's log in a scratch folder before the first test; with bInitCurl, libcurl is
    // also set up once, on the main thread, as the program does.
    class FLogFileEnvironment : public ::testing::Environment
    {
    public:
        explicit FLogFileEnvironment(bool bInInitCurl) : bInitCurl(bInInitCurl) {}
        void SetUp() override
        {
            OpenLogFileIn(Dir.Path.wstring());
            if (bInitCurl)
                FCurlHttpRequestFactory::GlobalInit();
        }

    private:
        UserHelperTest::FScratchDir Dir;
        bool bInitCurl;
    };
}

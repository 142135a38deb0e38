// A game's analytics end to end, with real processes: the game starts VyraUserHelper.exe without a
// mode word against the staged service "Vyra"; its Transient relays its events to the analytics proxy
// it started, which posts them to the local HTTPS endpoint, and the Singleton posts its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "AnalyticsEndpointSupport.h"
#include "StagedService.h"
#include "TestSupport.h"

using namespace AnalyticsTest;
using namespace UserHelperTest;

namespace
{
    constexpr const wchar_t* SingletonMutex = L"VyraUserHelperSingleton";

    struct FPosted
    {
        std::string Name;
        std::string AppMode;
        std::string ExitCodeHex; // "ExitCodeHexString", when the event has one
    };

    std::vector<FPosted> PostedEvents(const std::vector<FRecord>& Records)
    {
        std::vector<FPosted> Out;
        for (const FRecord& Record : Records)
        {
            rapidjson::Document Body;
            Body.Parse(Record.Body.c_str());
            if (!Body.IsObject() || !Body.HasMember("Events") || !Body["Events"].IsArray()) continue;
            for (const auto& Event : Body["Events"].GetArray())
            {
                FPosted Posted;
                if (Event.HasMember("EventName") && Event["EventName"].IsString()) Posted.Name = Event["EventName"].GetString();
                if (Event.HasMember("AppMode") && Event["AppMode"].IsString()) Posted.AppMode = Event["AppMode"].GetString();
                if (Event.HasMember("ExitCodeHexString") && Event["ExitCodeHexString"].IsString())
                    Posted.ExitCodeHex = Event["ExitCodeHexString"].GetString();
                Out.push_back(Posted);
            }
        }
        return Out;
    }

    std::string Describe(const std::vector<FPosted>& Events)
    {
        std::string Text;
        for (const FPosted& Event : Events) Text += Event.AppMode + ":" + Event.Name + " " + Event.ExitCodeHex + "\n";
        return Text;
    }

    int CountOf(const std::vector<FPosted>& Events, const std::string& Mode, const std::string& Name)
    {
        int Count = 0;
        for (const FPosted& Event : Events) Count += Event.AppMode == Mode && Event.Name == Name ? 1 : 0;
        return Count;
    }
} // namespace

TEST(GameAnalytics, TheTransientsEventsArriveOnceThroughItsProxyAndTheSingletonPostsItsOwn)
{
    FEndpoint Endpoint;
    if (!Endpoint.IsAvailable()) GTEST_SKIP() << "run through with-endpoint.sh (CTest does)";
    ASSERT_TRUE(Endpoint.TrustTestCA());
    FStagedService Service;
    ASSERT_TRUE(Service.IsInstalled());
    ASSERT_TRUE(WaitForMutexFree(SingletonMutex, 30000)) << "a Singleton of an earlier test still runs";
    Service.SetScenario("");

    ::SetEnvironmentVariableW(L"VYRA_SESSION_GUID", L"G-ANALYTICS");
    FHandle Game = StartProgram(L"VyraUserHelper.exe", L"--gameMarker");
    ::SetEnvironmentVariableW(L"VYRA_SESSION_GUID", nullptr);
    ASSERT_TRUE(Game);
    EXPECT_EQ(WaitForExit(Game, 90000), 0u) << Service.Log();

    // The Singleton posts what it still holds as it ends with the service.
    ASSERT_TRUE(Service.Stop());
    ASSERT_TRUE(WaitForMutexFree(SingletonMutex, 40000)) << "the Singleton ends once the service has stopped";

    // Wait until every mode's last event is in: the proxy and the Singleton post their ends on exit.
    std::vector<FPosted> Events;
    for (int Round = 0; Round < 300; ++Round, ::Sleep(100))
    {
        Events = PostedEvents(Endpoint.Records());
        if (CountOf(Events, "Transient", "SessionEnd") && CountOf(Events, "Singleton", "SessionEnd") &&
            CountOf(Events, "AnalyticsProxy", "SessionEnd"))
            break;
    }
    // One more look after a pause: a second copy of anything would have arrived by now.
    ::Sleep(1500);
    Events = PostedEvents(Endpoint.Records());
    const std::string All = Describe(Events);

    struct FExpected
    {
        const char* Mode;
        const char* Name;
    };
    const FExpected Once[] = {
        {"Transient", "SessionStart"},         {"Transient", "UserHelper.Startup"},
        {"Transient", "UserHelper.Exit"},      {"Transient", "SessionEnd"},
        {"Singleton", "SessionStart"},         {"Singleton", "UserHelper.Startup"},
        {"Singleton", "UserHelper.Exit"},      {"Singleton", "SessionEnd"},
        {"AnalyticsProxy", "SessionStart"},    {"AnalyticsProxy", "UserHelper.Exit"},
    };
    for (const FExpected& Expected : Once)
        EXPECT_EQ(CountOf(Events, Expected.Mode, Expected.Name), 1) << Expected.Mode << " " << Expected.Name << "\n" << All;
    EXPECT_GE(CountOf(Events, "Singleton", "UserHelper.MainServiceStartup"), 1) << All;
    EXPECT_EQ(CountOf(Events, "Transient", "UserHelper.Retry"), 0) << All;

    // Exit codes as the events carry them: the game's 0, the proxy's 0 (its Transient closed the
    // relay in order), the Singleton's 0 (the service stopped with nothing pending).
    for (const FPosted& Event : Events)
    {
        if (Event.Name == "UserHelper.Exit")
        {
            EXPECT_EQ(Event.ExitCodeHex, "00000000h") << Event.AppMode << "\n" << All;
        }
        EXPECT_TRUE(Event.AppMode == "Transient" || Event.AppMode == "Singleton" || Event.AppMode == "AnalyticsProxy")
            << Event.AppMode;
    }
}

// The scenario language of the reference main service: what each directive sets, and that every bad
// text is refused with the line and the reason.
#include "Scenario.h"

#include <gtest/gtest.h>

using namespace MainService;

namespace
{
    // Uses EXPECT rather than ASSERT, so a parse failure is reported with its Error and the test
    // goes on with whatever Scenario holds.
    FScenario Parsed(std::string_view Text)
    {
        FScenario Scenario;
        std::string Error;
        EXPECT_TRUE(ParseScenario(Text, Scenario, Error)) << Error;
        return Scenario;
    }

    TEST(Scenario, EmptyTextGivesTheDefaults)
    {
        // Blank lines and a '#' comment are skipped up to the line end, so the "exit 3" inside the
        // comment sets nothing; ExitCode and ChildMs test false, meaning unset.
        const FScenario Scenario = Parsed("  # nothing here; exit 3\n\n");
        EXPECT_TRUE(Scenario.bPublicChannel);
        EXPECT_EQ(Scenario.PublicAfterMs, 0u);
        EXPECT_TRUE(Scenario.bRegistrationResponse);
        EXPECT_EQ(Scenario.DefaultCode, 0);
        EXPECT_FALSE(Scenario.bIgnoreCtrlC);
        EXPECT_EQ(Scenario.CtrlCExitCode, 0);
        EXPECT_FALSE(Scenario.ExitCode);
        EXPECT_FALSE(Scenario.ChildMs);
    }

    TEST(Scenario, TokenRulesAndTheDefaultCode)
    {
        // A semicolon and a newline both end a directive. A quoted token may contain a space,
        // "none" gives a rule without a code, and negative codes are accepted.
        const FScenario Scenario = Parsed("token A 3 after 250; token B none\ntoken \"C D\" -7\ndefault-code none");
        ASSERT_EQ(Scenario.Tokens.size(), 3u);
        EXPECT_EQ(Scenario.RuleFor("A").Code, 3);
        EXPECT_EQ(Scenario.RuleFor("A").AfterMs, 250u);
        EXPECT_FALSE(Scenario.RuleFor("B").Code);
        EXPECT_EQ(Scenario.RuleFor("C D").Code, -7);
        EXPECT_FALSE(Scenario.RuleFor("unknown").Code);
        // A token without its own rule takes the default code: none above, 42 here.
        EXPECT_EQ(Parsed("default-code 42").RuleFor("unknown").Code, 42);
    }

    TEST(Scenario, LaunchWithQuotesEscapesLongTextsAndEnvironment)
    {
        const FScenario Scenario =
            Parsed(R"(launch T1 "C:\\Program Files\\x.exe" args "-v \"a;b\" \u{e9}" env K1 v1 env K2 "" after 30)"
                   "\nlaunch T2 p.exe args @long:12");
        ASSERT_EQ(Scenario.Launches.size(), 2u);
        const FLaunch& First = Scenario.Launches[0];
        EXPECT_EQ(First.TaskId, "T1");
        EXPECT_EQ(First.ExePath, "C:\\Program Files\\x.exe");
        EXPECT_EQ(First.ExeArgs, "-v \"a;b\" \xC3\xA9");
        const std::vector<std::pair<std::string, std::string>> Environment = {{"K1", "v1"}, {"K2", ""}};
        EXPECT_EQ(First.Environment, Environment);
        EXPECT_EQ(First.AfterMs, 30u);
        // @long:12 expands to twelve generated characters, here the digits counting up and
        // wrapping after 9.
        EXPECT_EQ(Scenario.Launches[1].ExeArgs, "012345678901");
    }

    TEST(Scenario, StartAndStopSwitches)
    {
        // Every start and stop directive sits in one text across three lines, to show that each
        // keeps its value alongside the others.
        const FScenario Scenario = Parsed("public-channel after 1500; registration-delay 20; registration-response off\n"
                                          "ctrl-c exit 9 after 100; exit 4 after 700; stdout-burst 1048577; child 250\n"
                                          "hold-lock dedicated-out 300 after 10; crash \"..\" \"\\u{1F600}\"");
        EXPECT_TRUE(Scenario.bPublicChannel);
        EXPECT_EQ(Scenario.PublicAfterMs, 1500u);
        EXPECT_EQ(Scenario.RegistrationDelayMs, 20u);
        EXPECT_FALSE(Scenario.bRegistrationResponse);
        EXPECT_EQ(Scenario.CtrlCExitCode, 9);
        EXPECT_EQ(Scenario.CtrlCDelayMs, 100u);
        EXPECT_EQ(Scenario.ExitCode, 4);
        EXPECT_EQ(Scenario.ExitAfterMs, 700u);
        EXPECT_EQ(Scenario.StdoutBurst, 1048577u);
        EXPECT_EQ(Scenario.ChildMs, 250u);
        ASSERT_EQ(Scenario.Locks.size(), 1u);
        EXPECT_EQ(Scenario.Locks[0].Ring, ERing::DedicatedOut);
        EXPECT_EQ(Scenario.Locks[0].HoldMs, 300u);
        ASSERT_EQ(Scenario.Crashes.size(), 1u);
        EXPECT_EQ(Scenario.Crashes[0].CrashFolder, "\xF0\x9F\x98\x80");
        EXPECT_FALSE(Parsed("public-channel never").bPublicChannel);
        EXPECT_TRUE(Parsed("ctrl-c ignore").bIgnoreCtrlC);
    }

    // One refused text and the exact error that ParseScenario must return for it.
    struct FBadCase
    {
        const char* Text;
        const char* Error;
    };

    class ScenarioErrors : public testing::TestWithParam<FBadCase>
    {
    };

    TEST_P(ScenarioErrors, AreRefusedWithLineAndReason)
    {
        FScenario Scenario;
        std::string Error;
        EXPECT_FALSE(ParseScenario(GetParam().Text, Scenario, Error));
        // The message is compared whole, so its wording is part of what the parser must keep.
        EXPECT_EQ(Error, GetParam().Error);
    }

    INSTANTIATE_TEST_SUITE_P(
        Cases, ScenarioErrors,
        testing::Values(
            FBadCase{"dance", "line 1: dance: unknown directive"},
            FBadCase{"exit 0\n\ntoken", "line 3: token: missing token"},
            FBadCase{"token A 99999999999", "line 1: token: expected a number for code (or none)"},
            FBadCase{"exit 1 later", "line 1: exit: unexpected word \"later\""},
            FBadCase{"exit 1 after -5", "line 1: exit: expected a number for after"},
            FBadCase{"crash \"open", "line 1: unclosed quote"},
            FBadCase{"crash \"a\nb\" c", "line 1: unclosed quote"},
            FBadCase{"crash \"\\q\" x", "line 1: unknown escape \\q"},
            FBadCase{"crash \"\\u{D800}\" x", "line 1: bad \\u{...} escape"},
            FBadCase{"crash \"\\u{110000}\" x", "line 1: bad \\u{...} escape"},
            FBadCase{"crash \"\\u{41\" x", "line 1: bad \\u{...} escape"},
            FBadCase{"crash @long:1000001 x", "line 1: bad @long length (at most 1000000)"},
            FBadCase{"crash @long:x x", "line 1: bad @long length (at most 1000000)"},
            FBadCase{"hold-lock sideways 10", "line 1: hold-lock: ring must be public-in, public-out, dedicated-in or dedicated-out"},
            FBadCase{"channel-size 100", "line 1: channel-size: size must be from 1024 to 67108864"},
            FBadCase{"public-channel soon", "line 1: public-channel: expected now, after <ms> or never"},
            FBadCase{"ctrl-c maybe", "line 1: ctrl-c: expected ignore or exit <code> [after <ms>]"},
            FBadCase{"launch T1 p.exe args", "line 1: launch: missing arguments"},
            FBadCase{"launch T1 p.exe env ONLYNAME", "line 1: launch: missing variable value"},
            FBadCase{"stdout-burst 300000000", "line 1: stdout-burst: at most 268435456 bytes"}));

    TEST(Scenario, RefusesTextsOverTheLimit)
    {
        FScenario Scenario;
        std::string Error;
        // One byte over MaxScenarioBytes and all '#', so the text would parse if allowed; the
        // refusal comes from its length alone, and the message gives the limit as 1048576.
        const std::string Huge(MaxScenarioBytes + 1, '#');
        EXPECT_FALSE(ParseScenario(Huge, Scenario, Error));
        EXPECT_EQ(Error, "scenario longer than 1048576 bytes");
    }
} // namespace

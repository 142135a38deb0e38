// Fuzz target for the reference main service's scenario parser. On every input:
// - an error reads "line N: reason" with N within the text's lines;
// - what parses stays within the documented bounds (channel size, stdout burst, @long texts);
// - ';' ends a directive as a newline does: for a text without quotes or comments (where ';' has no
//   other meaning), replacing each ';' by a newline gives the same outcome and the same scenario.
// fuzz-sources: ../Private/Scenario.cpp
// fuzz-includes: ../Private
// fuzz-args: -max_len=1024

#include "Scenario.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
    void Check(bool bCondition, const char* What)
    {
        if (!bCondition)
        {
            std::fprintf(stderr, "scenario: %s\n", What);
            std::abort();
        }
    }

    void Put(std::string& Out, const std::string& Text) { Out += std::to_string(Text.size()) + ':' + Text + ' '; }

    template <typename T>
    void Put(std::string& Out, const std::optional<T>& Value)
    {
        Out += Value ? std::to_string(*Value) + ' ' : std::string("none ");
    }

    template <typename T>
    void Put(std::string& Out, const T& Value)
    {
        Out += std::to_string(Value) + ' ';
    }

    // Every field, in a text that differs whenever two scenarios do.
    std::string Describe(const MainService::FScenario& S)
    {
        std::string Out;
        Put(Out, S.bPublicChannel), Put(Out, S.PublicAfterMs), Put(Out, S.ChannelSize), Put(Out, S.RegistrationDelayMs);
        Put(Out, S.bRegistrationResponse), Put(Out, S.DefaultCode), Put(Out, S.bIgnoreCtrlC), Put(Out, S.CtrlCExitCode);
        Put(Out, S.CtrlCDelayMs), Put(Out, S.ExitCode), Put(Out, S.ExitAfterMs), Put(Out, S.StdoutBurst), Put(Out, S.ChildMs);
        for (const auto& Rule : S.Tokens)
        {
            Out += "token ", Put(Out, Rule.Token), Put(Out, Rule.Code), Put(Out, Rule.AfterMs);
        }
        for (const auto& Launch : S.Launches)
        {
            Out += "launch ", Put(Out, Launch.TaskId), Put(Out, Launch.ExePath), Put(Out, Launch.ExeArgs), Put(Out, Launch.AfterMs);
            for (const auto& [Name, Value] : Launch.Environment)
            {
                Put(Out, Name), Put(Out, Value);
            }
        }
        for (const auto& Crash : S.Crashes)
        {
            Out += "crash ", Put(Out, Crash.AppName), Put(Out, Crash.CrashFolder), Put(Out, Crash.AfterMs);
        }
        for (const auto& Lock : S.Locks)
        {
            Out += "lock ", Put(Out, static_cast<int>(Lock.Ring)), Put(Out, Lock.HoldMs), Put(Out, Lock.AfterMs);
        }
        return Out;
    }

    bool Parse(const std::string& Text, MainService::FScenario& Out, std::string& Error)
    {
        const bool bParsed = MainService::ParseScenario(Text, Out, Error);
        if (!bParsed)
        {
            Check(Error.rfind("line ", 0) == 0, "an error without its line");
            const std::size_t Line = std::strtoul(Error.c_str() + 5, nullptr, 10);
            const auto Lines = static_cast<std::size_t>(std::count(Text.begin(), Text.end(), '\n')) + 1;
            Check(Line >= 1 && Line <= Lines, "an error on a line the text does not have");
            return false;
        }
        Check(Out.ChannelSize >= 1024 && Out.ChannelSize <= 64 * 1024 * 1024, "channel size out of bounds");
        Check(Out.StdoutBurst <= 268435456, "stdout burst out of bounds");
        for (const auto& Rule : Out.Tokens)
        {
            Check(Rule.Token.size() <= std::max<std::size_t>(Text.size(), MainService::MaxLongText), "a token longer than @long allows");
        }
        return true;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    MainService::FScenario Scenario;
    std::string Error;
    const bool bParsed = Parse(Text, Scenario, Error);

    if (Text.find_first_of("\"#") == std::string::npos && Text.find(';') != std::string::npos)
    {
        std::string Lines = Text;
        std::replace(Lines.begin(), Lines.end(), ';', '\n');
        MainService::FScenario Again;
        std::string AgainError;
        Check(Parse(Lines, Again, AgainError) == bParsed, "';' and a newline end directives differently");
        Check(!bParsed || Describe(Again) == Describe(Scenario), "';' and a newline give different scenarios");
        Check(bParsed || Error.substr(Error.find(':')) == AgainError.substr(AgainError.find(':')),
              "';' and a newline give different errors");
    }
    return 0;
}

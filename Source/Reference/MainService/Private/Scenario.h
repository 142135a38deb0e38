#pragma once

// What the reference main service does, read from a small text (see README of the reference
// components for the language). Portable: no Windows types.
//
// One directive per line; a ';' outside quotes also ends a line; '#' starts a comment. Words are
// separated by blanks. A word in double quotes may hold blanks and the escapes \" \\ \n \t \u{HEX};
// the word @long:N stands for a text of N characters ("0123456789" repeated).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace MainService
{
    // The four rings of a channel as seen from the service (the creator): it writes "out" and reads "in".
    enum class ERing
    {
        PublicIn,
        PublicOut,
        DedicatedIn,
        DedicatedOut,
    };

    struct FTokenRule
    {
        std::string Token;
        std::optional<std::int32_t> Code; // none: never answered
        std::uint32_t AfterMs = 0;
    };

    struct FLaunch
    {
        std::string TaskId;
        std::string ExePath; // UTF-8
        std::string ExeArgs; // UTF-8
        std::vector<std::pair<std::string, std::string>> Environment;
        std::uint32_t AfterMs = 0; // after the dedicated channel was created
    };

    struct FCrash
    {
        std::string AppName;
        std::string CrashFolder;
        std::uint32_t AfterMs = 0;
    };

    struct FHoldLock
    {
        ERing Ring = ERing::PublicIn;
        std::uint32_t HoldMs = 0;
        std::uint32_t AfterMs = 0; // after the channel of the ring was created
    };

    struct FScenario
    {
        // Public channel: created at start, after PublicAfterMs, or never.
        bool bPublicChannel = true;
        std::uint32_t PublicAfterMs = 0;
        std::uint64_t ChannelSize = 64 * 1024;
        std::uint32_t RegistrationDelayMs = 0;
        bool bRegistrationResponse = true;
        std::vector<FTokenRule> Tokens;
        std::optional<std::int32_t> DefaultCode = 0; // for tokens without a rule; none: no answer
        std::vector<FLaunch> Launches;
        std::vector<FCrash> Crashes;
        std::vector<FHoldLock> Locks;
        bool bIgnoreCtrlC = false;
        std::int32_t CtrlCExitCode = 0;
        std::uint32_t CtrlCDelayMs = 0;
        std::optional<std::int32_t> ExitCode; // exit on its own after ExitAfterMs
        std::uint32_t ExitAfterMs = 0;
        std::uint64_t StdoutBurst = 0;          // bytes written to standard output at start
        std::optional<std::uint32_t> ChildMs;   // start a child that lives this long

        // The rule for a token: its own, else the default; Code none means no answer.
        FTokenRule RuleFor(const std::string& Token) const;
    };

    // Longest scenario text and longest @long text.
    inline constexpr std::size_t MaxScenarioBytes = 1024 * 1024;
    inline constexpr std::uint32_t MaxLongText = 1000 * 1000;

    // Parses Text into Out (which starts from defaults). On error returns false with "line N: reason"
    // in OutError; Out is then unspecified.
    bool ParseScenario(std::string_view Text, FScenario& Out, std::string& OutError);
} // namespace MainService

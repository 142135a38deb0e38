#pragma once
#include <cstdint>

// The process exit code. Errors carry four fields: bits 28-31 Kind (2 for every error), 24-27 Source
// (0 application, 1 Transient, 2 Forward, 3 Singleton, 4 AnalyticsProxy), 16-23 Reason and 0-15
// ErrorDetail, where 0xFFFF means no detail.
class ExitCode
{
public:
    constexpr ExitCode() = default;
    constexpr explicit ExitCode(std::uint32_t InValue) : Value(InValue) {}

    static constexpr std::uint32_t KindError = 2;
    static constexpr std::uint32_t NoDetail = 0xFFFF;

    // Every field is reduced as an unsigned number of its width, so negative arguments never spill
    // into the fields above them. An ErrorDetail of 0xFFFF or more (as unsigned) is logged as invalid
    // and then cut to its low 16 bits all the same.
    static ExitCode Error(std::int64_t Kind, std::int64_t Source, std::int64_t Reason, std::int64_t ErrorDetail);

    static const ExitCode Success;
    static const ExitCode Restart;

    constexpr std::uint32_t Get() const { return Value; }
    friend constexpr bool operator==(ExitCode A, ExitCode B) { return A.Value == B.Value; }

private:
    std::uint32_t Value = 0;
};

inline constexpr ExitCode ExitCode::Success{0};
inline constexpr ExitCode ExitCode::Restart{3};

// The named error codes of the application itself.
namespace ExitCodes
{
    enum ESource : std::uint32_t
    {
        SourceApplication = 0,
        SourceTransient = 1,
        SourceForward = 2,
        SourceSingleton = 3,
        SourceAnalyticsProxy = 4,
    };
    // 0x2000FFFF: the application object could not be created.
    inline constexpr std::uint32_t ReasonCreateFailed = 0;
    // 0x2004FFFF: a structured exception reached the entry.
    inline constexpr std::uint32_t ReasonCrashed = 4;
    // 0x2003nnnn: nnnn self-test suites failed.
    inline constexpr std::uint32_t ReasonSelfTestsFailed = 3;
    // 0x2sFFFFFF: the mode's behaviour is not part of this build.
    inline constexpr std::uint32_t ReasonModeNotAvailable = 0xFF;

    // Transient: 0x2100nnnn completion code nnnn (also 0x21000000: its channel name is empty,
    // 0x21000001: no client app token); 0x2102FFFF the Singleton did not connect or was lost;
    // 0x2105nnnn starting the Singleton failed with Windows error nnnn.
    inline constexpr std::uint32_t ReasonTransientCompletion = 0;
    inline constexpr std::uint32_t ReasonTransientNoSingleton = 2;
    inline constexpr std::uint32_t ReasonTransientLaunchFailed = 5;
    inline constexpr std::uint32_t TransientChannelEmpty = 0x21000000;
    inline constexpr std::uint32_t TransientTokenEmpty = 0x21000001;
    inline constexpr std::uint32_t TransientNoSingleton = 0x2102FFFF;
    // Forward: the Singleton did not confirm.
    inline constexpr std::uint32_t ForwardNotConfirmed = 0x2202FFFF;
    // Singleton: the main service never ran / stopped with registrations pending and no answer.
    inline constexpr std::uint32_t SingletonServiceNeverRan = 0x23000000;
    inline constexpr std::uint32_t SingletonServiceStoppedUnanswered = 0x2302FFFF;

    // The reason field (bits 16-23).
    constexpr std::uint32_t ReasonOf(std::uint32_t Code) { return (Code >> 16) & 0xFF; }
} // namespace ExitCodes

// The Transient's exit code for the completion code the Singleton relayed: 0 and 3 as they are, an
// error code of kind 2 (a Singleton's own exit code) whole, any other code c as 0x21000000 + (c mod
// 65536). A cut code is logged whole first.
ExitCode TransientExitCodeForCompletion(std::int32_t Completion);

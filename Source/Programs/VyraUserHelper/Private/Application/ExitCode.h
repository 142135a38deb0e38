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
} // namespace ExitCodes

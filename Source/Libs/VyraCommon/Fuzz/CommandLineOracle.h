#pragma once
// The system's command-line split, written out plainly as a reference for the fuzz targets of the
// programs' quoting and command-line editing (character type: char for UTF-8, wchar_t for UTF-16).
// - The program name ends at the closing quote when it starts with one (no escapes inside), otherwise
//   at the first blank or tab; blanks and tabs separate the arguments after it.
// - 2n backslashes and a quote give n backslashes and the quote opens or closes quoting; 2n+1 give n
//   backslashes and a literal quote; backslashes before anything else stand as they are.
// - Inside quotes, two quotes in a row give one literal quote and quoting goes on.
// Each argument also keeps its raw text, so a target can tell "-Log" written plain from "-Log" quoted.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace CommandLineOracle
{
    template <typename TChar>
    struct TArgument
    {
        std::basic_string<TChar> Value;
        std::basic_string_view<TChar> Raw;
    };

    template <typename TChar>
    bool IsSeparator(TChar C)
    {
        return C == TChar(' ') || C == TChar('\t');
    }

    template <typename TChar>
    std::vector<TArgument<TChar>> SplitArguments(std::basic_string_view<TChar> Text)
    {
        std::vector<TArgument<TChar>> Out;
        std::size_t At = 0;
        for (;;)
        {
            while (At < Text.size() && IsSeparator(Text[At]))
            {
                ++At;
            }
            if (At == Text.size())
            {
                return Out;
            }
            const std::size_t Start = At;
            std::basic_string<TChar> Value;
            bool bQuoted = false;
            while (At < Text.size() && (bQuoted || !IsSeparator(Text[At])))
            {
                if (Text[At] == TChar('\\'))
                {
                    std::size_t Count = 0;
                    while (At < Text.size() && Text[At] == TChar('\\'))
                    {
                        ++Count;
                        ++At;
                    }
                    const bool bBeforeQuote = At < Text.size() && Text[At] == TChar('"');
                    Value.append(bBeforeQuote ? Count / 2 : Count, TChar('\\'));
                    if (bBeforeQuote && Count % 2 == 1)
                    {
                        Value += TChar('"');
                        ++At;
                    }
                    continue;
                }
                if (Text[At] == TChar('"'))
                {
                    if (bQuoted && At + 1 < Text.size() && Text[At + 1] == TChar('"'))
                    {
                        Value += TChar('"');
                        At += 2;
                        continue;
                    }
                    bQuoted = !bQuoted;
                    ++At;
                    continue;
                }
                Value += Text[At++];
            }
            Out.push_back({std::move(Value), Text.substr(Start, At - Start)});
        }
    }

    // Where the arguments start: after the program name and the blanks and tabs that follow it.
    template <typename TChar>
    std::size_t ArgumentsStart(std::basic_string_view<TChar> CommandLine)
    {
        std::size_t At = 0;
        if (!CommandLine.empty() && CommandLine[0] == TChar('"'))
        {
            const std::size_t Close = CommandLine.find(TChar('"'), 1);
            At = Close == std::basic_string_view<TChar>::npos ? CommandLine.size() : Close + 1;
        }
        else
        {
            while (At < CommandLine.size() && !IsSeparator(CommandLine[At]))
            {
                ++At;
            }
        }
        while (At < CommandLine.size() && IsSeparator(CommandLine[At]))
        {
            ++At;
        }
        return At;
    }

    template <typename TChar>
    std::vector<std::basic_string<TChar>> Values(const std::vector<TArgument<TChar>>& Arguments)
    {
        std::vector<std::basic_string<TChar>> Out;
        for (const auto& Argument : Arguments)
        {
            Out.push_back(Argument.Value);
        }
        return Out;
    }
} // namespace CommandLineOracle

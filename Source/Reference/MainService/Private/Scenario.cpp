/*
 * Turns scenario text into an FScenario. ParseScenario cuts the text into lines at newlines and at
 * ';' outside quotes. SplitWords turns each line into words, expanding quotes, escapes and
 * @long:N. ParseDirective then reads each word list through an FDirective cursor and writes
 * settings into the shared FScenario. Single-value directives overwrite earlier ones, while token,
 * launch, crash and hold-lock append entries. The first failing line stops the parse, and its
 * reason comes back prefixed with its line number. RuleFor later resolves a token against the
 * appended rules and the default code.
 */
#include "Scenario.h"

#include <charconv>
#include <limits>

namespace MainService
{
    namespace
    {
        // Encodes one code point as UTF-8 in 1 to 4 bytes, choosing the length by range; callers
        // pass at most 0x10FFFF with surrogates already refused. Example: 0xE9 is below 0x800, so
        // it becomes 0xC0|0x03 = 0xC3 followed by 0x80|0x29 = 0xA9.
        void AppendUtf8(std::string& Out, std::uint32_t CodePoint)
        {
            if (CodePoint < 0x80)
            {
                Out += static_cast<char>(CodePoint);
            }
            else if (CodePoint < 0x800)
            {
                Out += static_cast<char>(0xC0 | (CodePoint >> 6));
                Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
            }
            else if (CodePoint < 0x10000)
            {
                // Example: 0x65E5 gives 0xE0|0x6, 0x80|0x17 and 0x80|0x25, that is E6 97 A5.
                Out += static_cast<char>(0xE0 | (CodePoint >> 12));
                Out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
                Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
            }
            else
            {
                Out += static_cast<char>(0xF0 | (CodePoint >> 18));
                Out += static_cast<char>(0x80 | ((CodePoint >> 12) & 0x3F));
                Out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
                Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
            }
        }

        // Accepts only when the whole text is one decimal number that fits T. std::from_chars
        // refuses a leading '+', blanks and out-of-range values, and the end check refuses
        // trailing text such as "12ms". An unsigned T refuses a minus sign, and empty text always
        // fails.
        template <typename T>
        bool ParseNumber(std::string_view Text, T& Out)
        {
            const char* End = Text.data() + Text.size();
            const auto [Ptr, Error] = std::from_chars(Text.data(), End, Out);
            return Error == std::errc() && Ptr == End && !Text.empty();
        }

        // Splits a line into words, expanding quotes, escapes and @long:N. Stops at an unquoted '#'.
        bool SplitWords(std::string_view Line, std::vector<std::string>& Words, std::string& Error)
        {
            // Pos only moves forward: each pass either skips one blank, ends at a comment, or
            // consumes exactly one word.
            size_t Pos = 0;
            while (Pos < Line.size())
            {
                const char Char = Line[Pos];
                if (Char == ' ' || Char == '\t' || Char == '\r')
                {
                    ++Pos;
                    continue;
                }
                // '#' counts only where a word would start, so "a#b" stays one word while "a #b"
                // ends after "a".
                if (Char == '#')
                {
                    return true;
                }
                std::string Word;
                // A quoted word keeps blanks and '#'. The closing quote ends the word even with no
                // blank after it, so "ab"cd gives the two words ab and cd.
                if (Char == '"')
                {
                    ++Pos;
                    bool bClosed = false;
                    while (Pos < Line.size())
                    {
                        const char Next = Line[Pos++];
                        if (Next == '"')
                        {
                            bClosed = true;
                            break;
                        }
                        if (Next != '\\')
                        {
                            Word += Next;
                            continue;
                        }
                        // A backslash as the last character leaves bClosed false, so the line is
                        // reported as an unclosed quote.
                        if (Pos >= Line.size())
                        {
                            break;
                        }
                        const char Escape = Line[Pos++];
                        switch (Escape)
                        {
                        case '"': Word += '"'; break;
                        case '\\': Word += '\\'; break;
                        case 'n': Word += '\n'; break;
                        case 't': Word += '\t'; break;
                        case 'u':
                        {
                            const size_t Close = Line.find('}', Pos);
                            std::uint32_t CodePoint = 0;
                            if (Pos >= Line.size() || Line[Pos] != '{' || Close == std::string_view::npos ||
                                Close - Pos > 7)
                            {
                                Error = "bad \\u{...} escape";
                                return false;
                            }
                            const std::string_view Hex = Line.substr(Pos + 1, Close - Pos - 1);
                            const auto [Ptr, Code] = std::from_chars(Hex.data(), Hex.data() + Hex.size(), CodePoint, 16);
                            // The hex text must be non-empty, fully consumed, and a Unicode scalar
                            // value. Anything above 0x10FFFF or in D800–DFFF is refused, which
                            // keeps AppendUtf8 within its four forms.
                            if (Code != std::errc() || Ptr != Hex.data() + Hex.size() || Hex.empty() ||
                                CodePoint > 0x10FFFF || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF))
                            {
                                Error = "bad \\u{...} escape";
                                return false;
                            }
                            AppendUtf8(Word, CodePoint);
                            // Resumes after the closing brace, so the braces and digits never land
                            // in the word.
                            Pos = Close + 1;
                            break;
                        }
                        default:
                            Error = std::string("unknown escape \\") + Escape;
                            return false;
                        }
                    }
                    // Reaching the end of the line without a closing quote fails the whole line.
                    if (!bClosed)
                    {
                        Error = "unclosed quote";
                        return false;
                    }
                }
                else
                {
                    // An unquoted word ends only at a blank, so backslashes inside it stay
                    // literal; C:\windows needs no escaping.
                    while (Pos < Line.size() && Line[Pos] != ' ' && Line[Pos] != '\t' && Line[Pos] != '\r')
                    {
                        Word += Line[Pos++];
                    }
                    // Only unquoted words are expanded, so "@long:5" written in quotes stays as it
                    // is.
                    constexpr std::string_view LongPrefix = "@long:";
                    if (Word.starts_with(LongPrefix))
                    {
                        std::uint32_t Length = 0;
                        // The count must be a plain decimal of at most MaxLongText; "@long:" alone
                        // or "@long:-1" fails.
                        if (!ParseNumber(std::string_view(Word).substr(LongPrefix.size()), Length) || Length > MaxLongText)
                        {
                            Error = "bad @long length (at most " + std::to_string(MaxLongText) + ")";
                            return false;
                        }
                        Word.clear();
                        // Builds the digits 0 to 9 repeating: @long:12 gives "012345678901", and
                        // @long:20000 ends in "0123456789" because 20000 is a multiple of ten.
                        for (std::uint32_t Index = 0; Index < Length; ++Index)
                        {
                            Word += static_cast<char>('0' + Index % 10);
                        }
                    }
                }
                // An empty quoted text "" still yields an empty word, unlike a run of blanks,
                // which yields none.
                Words.push_back(std::move(Word));
            }
            return true;
        }

        // Reads the words of one directive.
        class FDirective
        {
        public:
            // Words[0] is the directive name and must exist; ParseScenario builds a directive only
            // from a non-empty word list.
            explicit FDirective(std::vector<std::string> InWords) : Words(std::move(InWords)) {}

            // Next is the cursor. Each reader below advances it only when it accepts the word, so
            // a failed Keyword leaves the word for the next reader.
            bool AtEnd() const { return Next >= Words.size(); }
            const std::string& Name() const { return Words[0]; }

            // Takes the next word whatever it holds, so a word such as "after" can also be taken
            // as text here.
            bool Text(std::string& Out, const char* What)
            {
                if (AtEnd())
                {
                    return Fail(std::string("missing ") + What);
                }
                Out = Words[Next++];
                return true;
            }

            template <typename T>
            bool Number(T& Out, const char* What)
            {
                // On a bad number the cursor stays put and Error names What, e.g. "exit: expected
                // a number for code".
                if (AtEnd() || !ParseNumber(Words[Next], Out))
                {
                    return Fail(std::string("expected a number for ") + What);
                }
                ++Next;
                return true;
            }

            // Code as a number, or "none".
            bool Code(std::optional<std::int32_t>& Out)
            {
                // "none" is checked first and clears Out; any other word must parse as an int32.
                if (!AtEnd() && Words[Next] == "none")
                {
                    ++Next;
                    Out.reset();
                    return true;
                }
                std::int32_t Value = 0;
                if (!Number(Value, "code (or none)"))
                {
                    return false;
                }
                Out = Value;
                return true;
            }

            // Compares only the next word and never sets Error, so callers can try several
            // keywords in turn.
            bool Keyword(const char* Expected)
            {
                if (!AtEnd() && Words[Next] == Expected)
                {
                    ++Next;
                    return true;
                }
                return false;
            }

            // An optional trailing "after <ms>".
            bool OptionalAfter(std::uint32_t& Out)
            {
                // Without "after", Out keeps its value (0 by default). With it, a number must
                // follow, so a trailing "after" alone fails.
                if (Keyword("after") && !Number(Out, "after"))
                {
                    return false;
                }
                return true;
            }

            // Succeeds only when every word was consumed; otherwise the first leftover word is
            // quoted in the error.
            bool End()
            {
                return AtEnd() ? true : Fail("unexpected word \"" + Words[Next] + "\"");
            }

            // Prefixes the directive name, giving e.g. "channel-size: size must be from 1024 to
            // 67108864". It always returns false, so callers can return its result directly.
            bool Fail(std::string Reason)
            {
                Error = Name() + ": " + std::move(Reason);
                return false;
            }

            // Read by ParseScenario after ParseDirective returns false.
            std::string Error;

        private:
            std::vector<std::string> Words;
            // Starts at 1 to skip the name.
            size_t Next = 1;
        };

        // Exact, case-sensitive match against the four ring names; Out is left untouched when
        // nothing matches.
        bool ParseRing(const std::string& Text, ERing& Out)
        {
            static const std::pair<const char*, ERing> Rings[] = {{"public-in", ERing::PublicIn},
                                                                  {"public-out", ERing::PublicOut},
                                                                  {"dedicated-in", ERing::DedicatedIn},
                                                                  {"dedicated-out", ERing::DedicatedOut}};
            for (const auto& [Name, Ring] : Rings)
            {
                if (Text == Name)
                {
                    Out = Ring;
                    return true;
                }
            }
            return false;
        }

        // Dispatches on the name. Each branch reads its words in a fixed order and finishes with
        // End(), so extra words fail the line. Returns false with D.Error set at the first
        // problem.
        bool ParseDirective(FDirective& D, FScenario& S)
        {
            const std::string& Name = D.Name();
            if (Name == "public-channel")
            {
                // "never" leaves PublicAfterMs as it was; only "now" and "after" set it.
                if (D.Keyword("never"))
                {
                    S.bPublicChannel = false;
                }
                else if (D.Keyword("now"))
                {
                    S.bPublicChannel = true;
                    S.PublicAfterMs = 0;
                }
                else if (D.Keyword("after"))
                {
                    S.bPublicChannel = true;
                    if (!D.Number(S.PublicAfterMs, "after"))
                    {
                        return false;
                    }
                }
                else
                {
                    return D.Fail("expected now, after <ms> or never");
                }
                return D.End();
            }
            if (Name == "channel-size")
            {
                if (!D.Number(S.ChannelSize, "bytes"))
                {
                    return false;
                }
                // The range is checked after parsing: "channel-size 512" fails here, while
                // "channel-size -1" already fails as not a number.
                if (S.ChannelSize < 1024 || S.ChannelSize > 64ull * 1024 * 1024)
                {
                    return D.Fail("size must be from 1024 to 67108864");
                }
                return D.End();
            }
            if (Name == "registration-delay")
            {
                return D.Number(S.RegistrationDelayMs, "ms") && D.End();
            }
            if (Name == "registration-response")
            {
                if (D.Keyword("on"))
                {
                    S.bRegistrationResponse = true;
                }
                else if (D.Keyword("off"))
                {
                    S.bRegistrationResponse = false;
                }
                else
                {
                    return D.Fail("expected on or off");
                }
                return D.End();
            }
            if (Name == "token")
            {
                FTokenRule Rule;
                // Word order is token text, code or none, then an optional after. Rules append,
                // and RuleFor uses the first rule for a token, so a later line for the same token
                // has no effect.
                if (!D.Text(Rule.Token, "token") || !D.Code(Rule.Code) || !D.OptionalAfter(Rule.AfterMs) || !D.End())
                {
                    return false;
                }
                S.Tokens.push_back(std::move(Rule));
                return true;
            }
            if (Name == "default-code")
            {
                return D.Code(S.DefaultCode) && D.End();
            }
            if (Name == "launch")
            {
                FLaunch Launch;
                // Task id and program are positional. The options after them may come in any order
                // and repeat: a later args or after replaces the earlier value, and each env adds
                // one pair.
                if (!D.Text(Launch.TaskId, "task id") || !D.Text(Launch.ExePath, "program"))
                {
                    return false;
                }
                while (!D.AtEnd())
                {
                    if (D.Keyword("args"))
                    {
                        if (!D.Text(Launch.ExeArgs, "arguments"))
                        {
                            return false;
                        }
                    }
                    else if (D.Keyword("env"))
                    {
                        std::pair<std::string, std::string> Variable;
                        if (!D.Text(Variable.first, "variable name") || !D.Text(Variable.second, "variable value"))
                        {
                            return false;
                        }
                        Launch.Environment.push_back(std::move(Variable));
                    }
                    else if (D.Keyword("after"))
                    {
                        if (!D.Number(Launch.AfterMs, "after"))
                        {
                            return false;
                        }
                    }
                    else
                    {
                        // Reached with words left over, so End() fails on the unrecognised word.
                        return D.End();
                    }
                }
                // The launch is stored only once the loop has used every word.
                S.Launches.push_back(std::move(Launch));
                return true;
            }
            if (Name == "crash")
            {
                FCrash Crash;
                if (!D.Text(Crash.AppName, "application name") || !D.Text(Crash.CrashFolder, "crash folder") ||
                    !D.OptionalAfter(Crash.AfterMs) || !D.End())
                {
                    return false;
                }
                S.Crashes.push_back(std::move(Crash));
                return true;
            }
            if (Name == "hold-lock")
            {
                FHoldLock Lock;
                std::string Ring;
                if (!D.Text(Ring, "ring"))
                {
                    return false;
                }
                // The ring word has already been consumed, so this error names only the directive
                // and the allowed rings.
                if (!ParseRing(Ring, Lock.Ring))
                {
                    return D.Fail("ring must be public-in, public-out, dedicated-in or dedicated-out");
                }
                if (!D.Number(Lock.HoldMs, "ms") || !D.OptionalAfter(Lock.AfterMs) || !D.End())
                {
                    return false;
                }
                S.Locks.push_back(Lock);
                return true;
            }
            if (Name == "ctrl-c")
            {
                // "ignore" leaves the exit code and delay of an earlier ctrl-c line as they were.
                if (D.Keyword("ignore"))
                {
                    S.bIgnoreCtrlC = true;
                    return D.End();
                }
                if (D.Keyword("exit"))
                {
                    S.bIgnoreCtrlC = false;
                    return D.Number(S.CtrlCExitCode, "code") && D.OptionalAfter(S.CtrlCDelayMs) && D.End();
                }
                return D.Fail("expected ignore or exit <code> [after <ms>]");
            }
            if (Name == "exit")
            {
                // The code goes through a local, so ExitCode gets a value only after the whole
                // line has parsed.
                std::int32_t Code = 0;
                if (!D.Number(Code, "code") || !D.OptionalAfter(S.ExitAfterMs) || !D.End())
                {
                    return false;
                }
                S.ExitCode = Code;
                return true;
            }
            if (Name == "stdout-burst")
            {
                if (!D.Number(S.StdoutBurst, "bytes"))
                {
                    return false;
                }
                // The limit is 256 MiB; negative text already fails in Number because the size is
                // unsigned.
                if (S.StdoutBurst > 256ull * 1024 * 1024)
                {
                    return D.Fail("at most 268435456 bytes");
                }
                return D.End();
            }
            if (Name == "child")
            {
                // Again a local, so ChildMs gets a value only for a complete line; without any
                // child line it stays empty.
                std::uint32_t Ms = 0;
                if (!D.Number(Ms, "ms") || !D.End())
                {
                    return false;
                }
                S.ChildMs = Ms;
                return true;
            }
            return D.Fail("unknown directive");
        }
    } // namespace

    // Searches in line order, and the first matching rule wins. With no rule, the result carries
    // the token, DefaultCode and AfterMs 0, so after "default-code none" an unknown token gets an
    // empty Code.
    FTokenRule FScenario::RuleFor(const std::string& Token) const
    {
        for (const FTokenRule& Rule : Tokens)
        {
            if (Rule.Token == Token)
            {
                return Rule;
            }
        }
        FTokenRule Default;
        Default.Token = Token;
        Default.Code = DefaultCode;
        return Default;
    }

    bool ParseScenario(std::string_view Text, FScenario& Out, std::string& OutError)
    {
        // The size of the whole text is checked before any parsing.
        if (Text.size() > MaxScenarioBytes)
        {
            OutError = "scenario longer than " + std::to_string(MaxScenarioBytes) + " bytes";
            return false;
        }
        // Lines end at a newline or at a ';' outside quotes.
        size_t LineNumber = 1;
        size_t Start = 0;
        bool bInQuotes = false;
        // Pos runs one past the end and the end is treated as a newline, so a last line without a
        // trailing newline is still parsed.
        for (size_t Pos = 0; Pos <= Text.size(); ++Pos)
        {
            const bool bEnd = Pos == Text.size();
            const char Char = bEnd ? '\n' : Text[Pos];
            if (bInQuotes)
            {
                // Inside quotes, a backslash skips the next character, so \" does not close the
                // quote. A backslash before a newline does not skip it, so the newline still ends
                // the line.
                if (Char == '\\' && Pos + 1 < Text.size() && Text[Pos + 1] != '\n')
                {
                    ++Pos;
                }
                else if (Char == '"')
                {
                    bInQuotes = false;
                }
                // Every character inside quotes, ';' included, is passed over; only a newline or
                // the end falls through to end the line.
                if (!bEnd && Char != '\n')
                {
                    continue;
                }
            }
            else if (Char == '"')
            {
                bInQuotes = true;
                continue;
            }
            else if (Char == '#' && (Pos == Start || Text[Pos - 1] == ' ' || Text[Pos - 1] == '\t'))
            {
                // A comment runs to the end of the line, ';' included.
                while (Pos < Text.size() && Text[Pos] != '\n')
                {
                    ++Pos;
                }
                // Pos now sits on the newline or at the end. Stepping back one lets the loop
                // increment land on it, so the line ends there and SplitWords drops the comment
                // text.
                --Pos;
                continue;
            }
            if (Char != '\n' && Char != ';')
            {
                continue;
            }
            // A newline inside quotes ends the line too: the quote is then reported as unclosed.
            bInQuotes = false;
            // The slice excludes the separator itself. A line of blanks or only a comment gives no
            // words and is skipped.
            std::vector<std::string> Words;
            std::string Error;
            if (!SplitWords(Text.substr(Start, Pos - Start), Words, Error))
            {
                OutError = "line " + std::to_string(LineNumber) + ": " + Error;
                return false;
            }
            if (!Words.empty())
            {
                FDirective Directive(std::move(Words));
                if (!ParseDirective(Directive, Out))
                {
                    OutError = "line " + std::to_string(LineNumber) + ": " + Directive.Error;
                    return false;
                }
            }
            if (Char == '\n')
            {
                ++LineNumber;
            }
            // The next line starts just past the newline or ';'.
            Start = Pos + 1;
        }
        return true;
    }
} // namespace MainService

/*
 * Builds and reads Windows-style command lines for both char and wchar_t. AppendQuotedArgument
 * writes one argument following the split's backslash and quote rules. TextAfterProgramName skips
 * the program name the way the split does, quoted up to the next quote or plain up to the first
 * blank or tab. Each public overload only forwards to the template for its character type.
 */
#include "VyraCommon/CommandLine.h"

namespace
{
    template <class C> void AppendQuoted(std::basic_string<C>& Out, std::basic_string_view<C> Arg, EQuoting Quoting)
    {
        const C Specials[] = {C(' '), C('\t'), C('\n'), C('\v'), C('"'), C(0)};
        // An empty argument is quoted even under WhenNeeded, because "" is the only way to pass
        // it; left bare it would vanish.
        if (Quoting == EQuoting::WhenNeeded && !Arg.empty() &&
            Arg.find_first_of(Specials) == std::basic_string_view<C>::npos)
        {
            Out += Arg;
            return;
        }
        Out.reserve(Out.size() + Arg.size() + 2);
        Out.push_back(C('"'));
        size_t Backslashes = 0;
        for (const C Ch : Arg)
        {
            // Backslashes are only counted here and written along with the next character. For
            // a\"b the output is "a\\\"b": three backslashes, then the quote.
            if (Ch == C('\\'))
            {
                ++Backslashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote itself gets one more.
            Out.append(Ch == C('"') ? Backslashes * 2 + 1 : Backslashes, C('\\'));
            Backslashes = 0;
            Out.push_back(Ch);
        }
        // Before the closing quote they are doubled too.
        Out.append(Backslashes * 2, C('\\'));
        Out.push_back(C('"'));
    }

    template <class C>
    std::basic_string_view<C> AfterName(std::basic_string_view<C> Line, EBlanksAfterName Blanks)
    {
        const auto IsBlank = [](C Ch) { return Ch == C(' ') || Ch == C('\t'); };
        size_t Pos = 0;
        if (!Line.empty() && Line[0] == C('"'))
        {
            const size_t Close = Line.find(C('"'), 1);
            Pos = Close == std::basic_string_view<C>::npos ? Line.size() : Close + 1;
        }
        else
        {
            while (Pos < Line.size() && !IsBlank(Line[Pos]))
                ++Pos;
        }
        size_t First = Pos;
        while (First < Line.size() && IsBlank(Line[First]))
            ++First;
        // With KeepWhenNoneElse, a name followed only by blanks returns those blanks rather than
        // an empty view.
        if (First == Line.size() && Blanks == EBlanksAfterName::KeepWhenNoneElse)
            return Line.substr(Pos);
        return Line.substr(First);
    }
} // namespace

void AppendQuotedArgument(std::string& Out, std::string_view Arg, EQuoting Quoting)
{
    AppendQuoted(Out, Arg, Quoting);
}

void AppendQuotedArgument(std::wstring& Out, std::wstring_view Arg, EQuoting Quoting)
{
    AppendQuoted(Out, Arg, Quoting);
}

std::string_view TextAfterProgramName(std::string_view CommandLine, EBlanksAfterName Blanks)
{
    return AfterName(CommandLine, Blanks);
}

std::wstring_view TextAfterProgramName(std::wstring_view CommandLine, EBlanksAfterName Blanks)
{
    return AfterName(CommandLine, Blanks);
}

#pragma once
// Command-line text by the system's rules (CommandLineToArgvW's split), in UTF-8 and in UTF-16: quoting an
// argument so that the split gives it back, and the text after the program name. Nothing here calls the
// system.

#include <string>
#include <string_view>

enum class EQuoting
{
    Always,     // every argument in double quotes
    WhenNeeded, // as it is when not empty and without blank, tab, line break or double quote
};

// Appends Arg so that the system's split reads it back as exactly one argument: in double quotes, a quote
// inside becomes \", and backslashes are doubled only where they precede a quote (an inner one or the
// closing one).
void AppendQuotedArgument(std::string& Out, std::string_view Arg, EQuoting Quoting);
void AppendQuotedArgument(std::wstring& Out, std::wstring_view Arg, EQuoting Quoting);

enum class EBlanksAfterName
{
    Skip,             // the blanks and tabs after the name are dropped
    KeepWhenNoneElse, // ... unless nothing else follows: then they are kept, so the text is not empty
};

// The text after the program name: the name ends at the closing quote of a quoted name, else at the first
// blank or tab.
std::string_view TextAfterProgramName(std::string_view CommandLine, EBlanksAfterName Blanks);
std::wstring_view TextAfterProgramName(std::wstring_view CommandLine, EBlanksAfterName Blanks);

/*
 * Command-line text handling for the host, with no system calls. It reads argv into arguments with
 * a trailing elevation marker removed, maps the first argument to an operation and assembles the
 * start operation's service arguments. It also filters which service arguments reach the target
 * and builds or extends command lines. QuoteArgument always quotes, so BuildTargetCommandLine's
 * output splits back into the same path and arguments. AppendElevationMarker follows the same
 * backslash-and-quote rules so the marker stays a separate argument. SelectTargetArguments and
 * PrintableArgument together decide what the main service gets and how refused arguments appear in
 * the log.
 */
#include "HostArguments.h"

#include <algorithm>

#include "VyraCommon/CommandLine.h"
#include "VyraCommon/Fmt.h"

std::string CommandLineAfterProgram(std::string_view FullCommandLine)
{
    return std::string(TextAfterProgramName(FullCommandLine, EBlanksAfterName::KeepWhenNoneElse));
}

FHostArguments ReadHostArguments(const std::vector<std::string>& Argv)
{
    FHostArguments Out;
    if (Argv.size() > 1)
        Out.Args.assign(Argv.begin() + 1, Argv.end());
    // Only the last argument counts as the marker: {"h.exe","install","--vyrahost-elevated-copy"}
    // gives Args {"install"} with bElevatedCopy set, while a marker earlier in the list stays an
    // ordinary argument.
    if (!Out.Args.empty() && Out.Args.back() == ElevatedCopyMarker)
    {
        Out.Args.pop_back();
        Out.bElevatedCopy = true;
    }
    return Out;
}

EHostOperation ParseOperation(const FHostArguments& Arguments)
{
    if (Arguments.Args.empty())
        return EHostOperation::None;
    const std::string& Word = Arguments.Args.front();
    // Case matters, so "Start" is Unknown.
    if (Word == "forcecrash")
        return EHostOperation::ForceCrash;
    if (Word == "start")
        return EHostOperation::Start;
    if (Word == "stop")
        return EHostOperation::Stop;
    if (Word == "uninstall")
        return EHostOperation::Uninstall;
    if (Word == "install")
        return EHostOperation::Install;
    return EHostOperation::Unknown;
}

const std::vector<std::string>& DefaultServiceArguments()
{
    // A function-local static is built once, with thread-safe initialisation, so the returned
    // reference stays valid for the whole program.
    static const std::vector<std::string> Defaults = {"--lite-mode", "--optimize_for_size",
                                                      "--max_old_space_size=128"};
    return Defaults;
}

std::vector<std::string> BuildStartArguments(const std::optional<std::string>& DevArguments,
                                             const FHostArguments& Arguments)
{
    // Order is defaults, then dev words, then the arguments after the operation word: DevArguments
    // "a  b" with Args {"start","x"} gives the three defaults, "a", "b", "x".
    std::vector<std::string> Out = DefaultServiceArguments();
    if (DevArguments)
    {
        for (std::string& Word : SplitWords(*DevArguments))
            Out.push_back(std::move(Word));
    }
    if (Arguments.Args.size() > 1)
        Out.insert(Out.end(), Arguments.Args.begin() + 1, Arguments.Args.end());
    return Out;
}

std::vector<std::string> SplitWords(std::string_view Text)
{
    constexpr std::string_view Blanks = " \t\r\n\v\f";
    std::vector<std::string> Words;
    // Empty or all-blank text gives npos here and so an empty vector.
    size_t Pos = Text.find_first_not_of(Blanks);
    while (Pos != std::string_view::npos)
    {
        const size_t End = Text.find_first_of(Blanks, Pos);
        Words.emplace_back(Text.substr(Pos, End == std::string_view::npos ? std::string_view::npos : End - Pos));
        Pos = End == std::string_view::npos ? End : Text.find_first_not_of(Blanks, End);
    }
    return Words;
}

std::string QuoteArgument(std::string_view Arg)
{
    std::string Out;
    AppendQuotedArgument(Out, Arg, EQuoting::Always);
    return Out;
}

bool IsPassableTargetSwitch(std::string_view Arg)
{
    for (const std::string_view Plain : {"--forceCrash", "--vyraForceCrash", "--noSelfUpdate", "--noAutoShutdown"})
        if (Arg == Plain)
            return true;
    constexpr std::string_view EnvPrefix = "--tandEnv=";
    if (!Arg.starts_with(EnvPrefix))
        return false;
    const std::string_view Name = Arg.substr(EnvPrefix.size());
    // "--tandEnv=" alone leaves an empty name and is refused, as is a name of 65 characters.
    if (Name.empty() || Name.size() > 64)
        return false;
    for (const char C : Name)
    {
        const bool bAllowed = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
                              C == '.' || C == '_' || C == '-';
        if (!bAllowed)
            return false;
    }
    return true;
}

FTargetArgumentSelection SelectTargetArguments(const std::vector<std::string>& ServiceArgs)
{
    FTargetArgumentSelection Out;
    Out.Args = DefaultServiceArguments();
    const std::vector<std::string>& Defaults = DefaultServiceArguments();
    // Starts at 1 because ServiceArgs[0] is the service name:
    // {"Vyra","--lite-mode","--noSelfUpdate","x"} gives the defaults plus "--noSelfUpdate", with
    // only "x" dropped. A repeated default is neither passed nor dropped, while a passable switch
    // given twice is passed twice.
    for (size_t I = 1; I < ServiceArgs.size(); ++I)
    {
        const std::string& Arg = ServiceArgs[I];
        if (IsPassableTargetSwitch(Arg))
            Out.Args.push_back(Arg);
        else if (std::find(Defaults.begin(), Defaults.end(), Arg) == Defaults.end())
            Out.Dropped.push_back(Arg);
    }
    return Out;
}

std::string PrintableArgument(std::string_view Arg)
{
    constexpr size_t Shown = 200;
    std::string Out;
    for (size_t I = 0; I < Arg.size() && I < Shown; ++I)
    {
        const unsigned char C = static_cast<unsigned char>(Arg[I]);
        // Bytes 0x80 and above are copied unchanged; only C0 controls and DEL are escaped, so a
        // newline becomes "\x0A" and no line break reaches the log.
        if (C < 0x20 || C == 0x7F)
        {
            constexpr char Hex[] = "0123456789ABCDEF";
            Out += "\\x";
            Out.push_back(Hex[C >> 4]);
            Out.push_back(Hex[C & 15]);
        }
        else
            Out.push_back(static_cast<char>(C));
    }
    if (Arg.size() > Shown)
        FormatAppend(Out, "... ({} bytes)", Arg.size());
    return Out;
}

std::string BuildTargetCommandLine(std::string_view TargetPath, const std::vector<std::string>& TargetArgs)
{
    std::string Out = QuoteArgument(TargetPath);
    // Every item is followed by a blank, so the line ends in one, which the standard split
    // ignores.
    Out.push_back(' ');
    for (const std::string& Arg : TargetArgs)
    {
        Out += QuoteArgument(Arg);
        Out.push_back(' ');
    }
    return Out;
}

std::string AppendElevationMarker(std::string_view CommandLine)
{
    std::string Out(CommandLine);
    // A quote left open at the end would take the marker into the last argument, and the copy would not
    // know what it is: the quote is closed first, after doubling the backslashes before it so that they
    // keep their value and the quote stays a quote.
    bool bQuoted = false;
    size_t Backslashes = 0;
    for (const char C : CommandLine)
    {
        // A quote toggles the quoted state only after an even run of backslashes; after an odd run
        // it is an escaped literal quote.
        if (C == '"' && Backslashes % 2 == 0)
            bQuoted = !bQuoted;
        Backslashes = C == '\\' ? Backslashes + 1 : 0;
    }
    if (bQuoted)
    {
        Out.append(Backslashes, '\\');
        Out.push_back('"');
    }
    Out.push_back(' ');
    Out += ElevatedCopyMarker;
    return Out;
}

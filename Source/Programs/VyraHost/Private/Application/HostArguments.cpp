#include "HostArguments.h"

std::string CommandLineAfterProgram(std::string_view FullCommandLine)
{
    size_t Pos = 0;
    if (!FullCommandLine.empty() && FullCommandLine[0] == '"')
    {
        const size_t Close = FullCommandLine.find('"', 1);
        Pos = Close == std::string_view::npos ? FullCommandLine.size() : Close + 1;
    }
    else
    {
        const size_t Blank = FullCommandLine.find_first_of(" \t");
        Pos = Blank == std::string_view::npos ? FullCommandLine.size() : Blank;
    }
    const std::string_view Rest = FullCommandLine.substr(Pos);
    const size_t First = Rest.find_first_not_of(" \t");
    return std::string(First == std::string_view::npos ? Rest : Rest.substr(First));
}

FHostArguments ReadHostArguments(const std::vector<std::string>& Argv)
{
    FHostArguments Out;
    if (Argv.size() > 1)
        Out.Args.assign(Argv.begin() + 1, Argv.end());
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
    static const std::vector<std::string> Defaults = {"--lite-mode", "--optimize_for_size",
                                                      "--max_old_space_size=128"};
    return Defaults;
}

std::vector<std::string> BuildStartArguments(const std::optional<std::string>& DevArguments,
                                             const FHostArguments& Arguments)
{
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
    Out.reserve(Arg.size() + 2);
    Out.push_back('"');
    size_t Backslashes = 0;
    for (const char C : Arg)
    {
        if (C == '\\')
        {
            ++Backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote itself gets one more.
        Out.append(C == '"' ? Backslashes * 2 + 1 : Backslashes, '\\');
        Backslashes = 0;
        Out.push_back(C);
    }
    // Before the closing quote they are doubled too.
    Out.append(Backslashes * 2, '\\');
    Out.push_back('"');
    return Out;
}

std::string BuildTargetCommandLine(std::string_view TargetPath, const std::vector<std::string>& ServiceArgs)
{
    std::string Out = QuoteArgument(TargetPath);
    Out.push_back(' ');
    for (size_t I = 1; I < ServiceArgs.size(); ++I)
    {
        Out += QuoteArgument(ServiceArgs[I]);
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

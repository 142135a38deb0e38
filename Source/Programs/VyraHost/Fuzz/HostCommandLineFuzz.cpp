// Fuzz target for the host's command-line text, against the system's split written out plainly
// (CommandLineOracle.h). The input is cut at each NUL into pieces; on every input:
// - the target's command line built from a path (the first piece) and arguments (the pieces after it)
//   splits into that path and exactly those arguments (a path holds no quote and does not end in a
//   backslash); taken as service arguments, they give the target the defaults first and then only the
//   passable switches, every other one reported as dropped, on one log line;
// - a command line (the first piece): the text after the program splits into the same arguments as
//   the line without its program, and is empty only when nothing follows the program name;
// - the elevated copy's command line (the marker appended to the text after the program) reads back as
//   the same arguments, with the marker recognised.
// fuzz-sources: ../Private/Application/HostArguments.cpp ../../../Libs/VyraCommon/Private/VyraCommon/CommandLine.cpp ../../../Libs/VyraCommon/Private/VyraCommon/Fmt.cpp ../../../Libs/VyraCommon/Fuzz/FuzzPanic.cpp
// fuzz-includes: ../Private/Application ../../../Libs/VyraCommon/Public ../../../Libs/VyraCommon/Fuzz
// fuzz-args: -max_len=512

#include "CommandLineOracle.h"
#include "HostArguments.h"

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
    namespace O = CommandLineOracle;

    void Check(bool bCondition, const char* What)
    {
        if (!bCondition)
        {
            std::fprintf(stderr, "host command line: %s\n", What);
            std::abort();
        }
    }

    // The program name as the system reads it: inside the opening and closing quote, or up to a blank.
    std::string_view ProgramName(std::string_view Line)
    {
        if (!Line.empty() && Line[0] == '"')
        {
            const std::size_t Close = Line.find('"', 1);
            return Line.substr(1, Close == std::string_view::npos ? std::string_view::npos : Close - 1);
        }
        return Line.substr(0, Line.find_first_of(" \t"));
    }

    // argv as the entry point gets it: the program name, then the arguments.
    std::vector<std::string> Argv(std::string_view Line)
    {
        std::vector<std::string> Out = {std::string(ProgramName(Line))};
        for (std::string& Value : O::Values(O::SplitArguments(Line.substr(O::ArgumentsStart(Line)))))
        {
            Out.push_back(std::move(Value));
        }
        return Out;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    std::vector<std::string> Pieces;
    for (std::size_t Begin = 0;;)
    {
        const std::size_t End = Text.find('\0', Begin);
        Pieces.push_back(Text.substr(Begin, End == std::string::npos ? std::string::npos : End - Begin));
        if (End == std::string::npos)
        {
            break;
        }
        Begin = End + 1;
    }

    const std::string& Path = Pieces.front();
    const std::vector<std::string> ServiceArgs(Pieces.begin() + 1, Pieces.end());
    // A Windows path holds no quote; the program name has no escapes, so one would end it early.
    if (Path.find('"') == std::string::npos)
    {
        const std::vector<std::string> TargetArgv = Argv(BuildTargetCommandLine(Path, ServiceArgs));
        Check((!Path.empty() && Path.back() == '\\') || TargetArgv.front() == Path,
              "the target's program name differs from its path");
        Check(std::vector<std::string>(TargetArgv.begin() + 1, TargetArgv.end()) == ServiceArgs,
              "the target's arguments differ from the ones given");

        // Whatever a start request gives, the target gets the defaults first and then passable switches only;
        // every service argument is either passed on or reported as dropped.
        const FTargetArgumentSelection Selection = SelectTargetArguments(ServiceArgs);
        const std::vector<std::string>& Defaults = DefaultServiceArguments();
        Check(Selection.Args.size() >= Defaults.size() &&
                  std::equal(Defaults.begin(), Defaults.end(), Selection.Args.begin()),
              "the target's arguments do not start with the defaults");
        for (std::size_t I = Defaults.size(); I < Selection.Args.size(); ++I)
            Check(IsPassableTargetSwitch(Selection.Args[I]), "an argument the target must not get is passed on");
        for (const std::string& Dropped : Selection.Dropped)
        {
            Check(!IsPassableTargetSwitch(Dropped), "a passable switch is dropped");
            Check(PrintableArgument(Dropped).find_first_of("\r\n") == std::string::npos,
                  "a dropped argument's log text holds a line break");
        }
        Check(Selection.Args.size() - Defaults.size() + Selection.Dropped.size() <=
                  (ServiceArgs.empty() ? 0 : ServiceArgs.size() - 1),
              "more arguments come out than went in");
    }

    const std::string_view Line = Pieces.front();
    const std::string After = CommandLineAfterProgram(Line);
    Check(O::Values(O::SplitArguments(std::string_view(After))) ==
              O::Values(O::SplitArguments(Line.substr(O::ArgumentsStart(Line)))),
          "the text after the program splits differently");
    const std::size_t NameEnd = !Line.empty() && Line[0] == '"'
                                    ? std::min(Line.find('"', 1), Line.size() - 1) + 1
                                    : std::min(Line.find_first_of(" \t"), Line.size());
    Check(After.empty() == (NameEnd == Line.size()), "blanks after the program name taken for no command line");

    const std::vector<std::string> LineArgv = Argv(Line);
    const FHostArguments Elevated = ReadHostArguments(Argv("\"C:\\h.exe\" " + AppendElevationMarker(After)));
    Check(Elevated.bElevatedCopy, "the elevated copy does not see its marker");
    Check(Elevated.Args == std::vector<std::string>(LineArgv.begin() + 1, LineArgv.end()),
          "the elevated copy reads different arguments");
    return 0;
}

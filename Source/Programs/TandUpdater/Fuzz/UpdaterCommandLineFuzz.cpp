// Fuzz target for the updater's command-line text handling, against the system's split written out
// plainly (CommandLineOracle.h). Input bytes are UTF-16 units of the same value, except 0x7F, which
// stands for a unit above 255 (U+2028). On every input:
// - arguments (the input cut at each NUL): the self-update command built from them splits back into
//   "-Commandlet=selfupdateinstall", "-RanAsService" and exactly those arguments;
// - a command line (the input up to its first NUL): the text after the program name splits into the
//   same arguments as the whole line without its program; RemoveLogSwitch leaves the arguments the
//   line had (once trimmed), less those written as a plain "-Log", and says whether there was one;
// - the new-instance command decoder agrees with a plain Base64 decoder ('$' for trailing padding,
//   one unit per byte): same success, same text, and nothing decoded on failure.
// fuzz-sources: ../Private/Application/UpdaterCore.cpp ../../../Libs/VyraCommon/Private/VyraCommon/CommandLine.cpp ../../../Libs/VyraCommon/Private/VyraCommon/Fmt.cpp ../../../Libs/VyraCommon/Fuzz/FuzzPanic.cpp
// fuzz-includes: ../Private/Application ../../../Libs/VyraCommon/Public ../../../Libs/VyraCommon/Fuzz
// fuzz-args: -max_len=512

#include "CommandLineOracle.h"
#include "UpdaterCore.h"
#include "VyraCommon/Check.h"
#include "VyraCommon/Log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace
{
    void Check(bool bCondition, const char* What)
    {
        if (!bCondition)
        {
            std::fprintf(stderr, "updater command line: %s\n", What);
            std::abort();
        }
    }

    struct FNullLogger : ILogger
    {
        void SetSources(IRandom*, IClock*) override {}
        void AddOutput(FOutput) override {}
        void Log(const char*, size_t, int32_t, int32_t, const char*, size_t, const FFmtArg*, size_t) override {}
        std::string MakeLogFileName(std::string_view) override { return {}; }
    };

    std::optional<std::wstring> PlainBase64(std::wstring_view Text)
    {
        static const std::wstring_view Alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        while (!Text.empty() && Text.back() == L'$')
        {
            Text.remove_suffix(1);
        }
        if (Text.size() % 4 == 1)
        {
            return std::nullopt;
        }
        std::wstring Out;
        std::uint32_t Bits = 0;
        int Held = 0;
        for (const wchar_t C : Text)
        {
            const std::size_t Value = Alphabet.find(C);
            if (Value == std::wstring_view::npos)
            {
                return std::nullopt;
            }
            Bits = (Bits << 6) | static_cast<std::uint32_t>(Value);
            Held += 6;
            if (Held >= 8)
            {
                Held -= 8;
                Out += static_cast<wchar_t>((Bits >> Held) & 0xFF);
            }
        }
        return Out;
    }

    void CheckCommandLine(const std::wstring& Line)
    {
        namespace O = CommandLineOracle;
        const std::wstring_view View = Line;
        const auto Whole = O::SplitArguments(View.substr(O::ArgumentsStart(View)));
        Check(O::Values(O::SplitArguments(TextAfterProgramName(View, EBlanksAfterName::Skip))) == O::Values(Whole),
              "the text after the program name splits differently");

        // The edit trims blanks and tabs at both ends, as documented, which shortens an unclosed quoted
        // last argument ending in them: the reference is the trimmed line.
        const std::size_t First = Line.find_first_not_of(L" \t");
        const std::wstring_view Trimmed =
            First == std::wstring::npos ? std::wstring_view() : View.substr(First, Line.find_last_not_of(L" \t") + 1 - First);
        const auto Arguments = O::SplitArguments(Trimmed);
        std::vector<std::wstring> Kept;
        bool bPlainLog = false;
        for (const auto& Argument : Arguments)
        {
            if (Argument.Raw == L"-Log")
            {
                bPlainLog = true;
            }
            else
            {
                Kept.push_back(Argument.Value);
            }
        }
        std::wstring Edited = Line;
        Check(RemoveLogSwitch(Edited) == bPlainLog, "RemoveLogSwitch reports the wrong outcome");
        Check(O::Values(O::SplitArguments(std::wstring_view(Edited))) == Kept,
              "RemoveLogSwitch changed other arguments");
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    std::wstring Text;
    for (std::size_t At = 0; At < Size; ++At)
    {
        Text += Data[At] == 0x7F ? wchar_t(0x2028) : static_cast<wchar_t>(Data[At]);
    }

    std::vector<std::wstring> Args;
    for (std::size_t Begin = 0;;)
    {
        const std::size_t End = Text.find(L'\0', Begin);
        Args.push_back(Text.substr(Begin, End == std::wstring::npos ? std::wstring::npos : End - Begin));
        if (End == std::wstring::npos)
        {
            break;
        }
        Begin = End + 1;
    }
    std::vector<std::wstring> Expected = {L"-Commandlet=selfupdateinstall", L"-RanAsService"};
    Expected.insert(Expected.end(), Args.begin(), Args.end());
    const std::wstring Command = MakeSelfUpdateCommand(Args);
    Check(CommandLineOracle::Values(CommandLineOracle::SplitArguments(std::wstring_view(Command))) == Expected,
          "the self-update command does not split back into its arguments");

    CheckCommandLine(Args.front());

    FNullLogger Logger;
    std::wstring Decoded = L"stale";
    const bool bDecoded = NewInstanceDecode(Logger, Args.front(), Decoded);
    const std::optional<std::wstring> Expect = PlainBase64(Args.front());
    Check(bDecoded == Expect.has_value(), "the decoder's verdict differs");
    Check(Decoded == (bDecoded ? *Expect : std::wstring()), "the decoded text differs");
    return 0;
}

/*
 * Helpers for the updater's command line and result reporting. Exit codes map to fixed names, and
 * those names feed the result-file text. RemoveLogSwitch edits a raw command line while tracking
 * quotes and backslashes. ASCII case-insensitive matching picks an operation word and finds the
 * new-instance argument, whose payload NewInstanceDecode turns from Base64 (with '$' as padding)
 * into one unit per byte. MakeSelfUpdateCommand puts fixed switches before arguments quoted by
 * AppendQuotedArgument, and RefuseCommandletArguments checks that command for control characters
 * and length before it is used.
 */
#include "UpdaterCore.h"

#include "VyraCommon/CommandLine.h"
#include "VyraCommon/Log.h"

namespace
{
    // Only space and tab separate words here, so a newline or other whitespace counts as part of a
    // word.
    bool IsBlank(wchar_t C) { return C == L' ' || C == L'\t'; }

    // Folds only A to Z, so matching is case-insensitive for ASCII alone and leaves every other
    // unit unchanged.
    wchar_t FoldAscii(wchar_t C) { return (C >= L'A' && C <= L'Z') ? static_cast<wchar_t>(C - L'A' + L'a') : C; }

    // 6-bit value of a Base64 character, or -1.
    int Base64Value(wchar_t C)
    {
        // Uses the standard alphabet: for example, 'T' gives 19, 'a' gives 26 and '0' gives 52.
        if (C >= L'A' && C <= L'Z')
            return C - L'A';
        if (C >= L'a' && C <= L'z')
            return C - L'a' + 26;
        if (C >= L'0' && C <= L'9')
            return C - L'0' + 52;
        if (C == L'+')
            return 62;
        if (C == L'/')
            return 63;
        return -1;
    }
} // namespace

const char* UpdaterExitCodeText(int32_t Code)
{
    static const char* const Texts[] = {"Success",
                                        "TaskKill",
                                        "Crash",
                                        "ServiceNotInstalled",
                                        "ServiceNotInstalledProperly",
                                        "ServiceDispatchFailed",
                                        "UninstallServiceFailed",
                                        "InstallServiceFailed",
                                        "StartServiceFailed",
                                        "StopServiceFailed",
                                        "ElevationFailed",
                                        "ServiceQueryFailed",
                                        "InvalidOperation"};
    // The code indexes the table directly, so only 0 to 12 have names: 2 gives "Crash", and -1 or
    // 13 give "Invalid".
    if (Code < 0 || Code >= static_cast<int32_t>(sizeof(Texts) / sizeof(Texts[0])))
        return "Invalid";
    return Texts[Code];
}

std::string MakeResultFileText(int32_t Code)
{
    // For example, code 2 gives "ReturnCode=2\nReturnError=Crash\n".
    return Format("ReturnCode={}\nReturnError={}\n", Code, UpdaterExitCodeText(Code));
}

// Removes every "-Log" that matches case-sensitively, starts a word, ends at a blank or at the end
// of the text, and sits outside quotes. Returns whether it removed any, then trims blanks from
// both ends of what remains.
bool RemoveLogSwitch(std::wstring& Text)
{
    static constexpr std::wstring_view Switch = L"-Log";
    bool bFound = false;
    bool bInQuotes = false;
    size_t Backslashes = 0;
    std::wstring Out;
    Out.reserve(Text.size());
    for (size_t I = 0; I < Text.size();)
    {
        const wchar_t C = Text[I];
        // Looks at the unedited text, so in "-Log -Log" the second switch still starts a word once
        // the first is dropped, and both are removed.
        const bool bWordStart = I == 0 || IsBlank(Text[I - 1]);
        if (!bInQuotes && bWordStart && Text.compare(I, Switch.size(), Switch) == 0 &&
            (I + Switch.size() == Text.size() || IsBlank(Text[I + Switch.size()])))
        {
            bFound = true;
            I += Switch.size();
            // One blank goes with the word, so "a -Log b" becomes "a b".
            if (I < Text.size())
                ++I;
            // The dropped word holds no backslash, so the escape count starts again from zero
            // after it.
            Backslashes = 0;
            continue;
        }
        // Only a quote behind an even number of backslashes opens or closes quoting: \" leaves the
        // state as it is, \\" flips it.
        if (C == L'"' && Backslashes % 2 == 0)
            bInQuotes = !bInQuotes;
        Backslashes = C == L'\\' ? Backslashes + 1 : 0;
        Out += C;
        ++I;
    }
    // The trim removes the blank left when a trailing switch goes: "a -Log" becomes "a " and then
    // "a".
    size_t Begin = 0;
    size_t End = Out.size();
    while (Begin < End && IsBlank(Out[Begin]))
        ++Begin;
    while (End > Begin && IsBlank(Out[End - 1]))
        --End;
    Text = Out.substr(Begin, End - Begin);
    return bFound;
}

bool EqualsNoCase(std::wstring_view A, std::wstring_view B)
{
    if (A.size() != B.size())
        return false;
    for (size_t I = 0; I < A.size(); ++I)
        if (FoldAscii(A[I]) != FoldAscii(B[I]))
            return false;
    return true;
}

bool StartsWithNoCase(std::wstring_view Text, std::wstring_view Prefix)
{
    return Text.size() >= Prefix.size() && EqualsNoCase(Text.substr(0, Prefix.size()), Prefix);
}

// The first argument that equals a word, whole and in any case, picks the operation, so
// "reinstall" never matches "install". With no match, the caller gets the default request. After
// "start", all later arguments go to StartArguments. After "queryinstallation", the request is
// strict only if the very next argument is "strict".
FOperationRequest SelectOperation(const std::vector<std::wstring>& Args)
{
    static const struct
    {
        const wchar_t* Word;
        EUpdaterOperation Operation;
    } Words[] = {
        {L"forcecrash", EUpdaterOperation::ForceCrash},
        {L"start", EUpdaterOperation::Start},
        {L"stop", EUpdaterOperation::Stop},
        {L"uninstall", EUpdaterOperation::Uninstall},
        {L"install", EUpdaterOperation::Install},
        {L"reinstall", EUpdaterOperation::Reinstall},
        {L"fixconfig", EUpdaterOperation::FixConfig},
        {L"queryinstallation", EUpdaterOperation::QueryInstallation},
    };
    FOperationRequest Request;
    for (size_t I = 0; I < Args.size(); ++I)
    {
        for (const auto& W : Words)
        {
            if (!EqualsNoCase(Args[I], W.Word))
                continue;
            Request.Operation = W.Operation;
            if (W.Operation == EUpdaterOperation::Start)
                Request.StartArguments.assign(Args.begin() + static_cast<std::ptrdiff_t>(I) + 1, Args.end());
            if (W.Operation == EUpdaterOperation::QueryInstallation)
                Request.bStrict = I + 1 < Args.size() && EqualsNoCase(Args[I + 1], L"strict");
            return Request;
        }
    }
    return Request;
}

// Puts a space before each argument, so the result starts with a space unless the list is empty.
// MakeSelfUpdateCommand depends on that space to separate "-RanAsService" from the first argument.
std::wstring JoinArguments(const std::vector<std::wstring>& Args)
{
    std::wstring Out;
    for (const std::wstring& Arg : Args)
    {
        Out += L' ';
        AppendQuotedArgument(Out, Arg, EQuoting::WhenNeeded);
    }
    return Out;
}

std::wstring MakeSelfUpdateCommand(const std::vector<std::wstring>& ServiceArgs)
{
    return L"-Commandlet=selfupdateinstall -RanAsService" + JoinArguments(ServiceArgs);
}

// An empty string means the arguments are accepted. Otherwise it returns the first problem found:
// a C0 or C1 control unit, with a one-based argument number, and then a full command longer than
// MaxSelfUpdateCommandUnits.
std::string RefuseCommandletArguments(const std::vector<std::wstring>& ServiceArgs)
{
    for (size_t I = 0; I < ServiceArgs.size(); ++I)
    {
        for (const wchar_t C : ServiceArgs[I])
        {
            if (C < 0x20 || (C >= 0x7F && C <= 0x9F))
                return Format("argument {} holds the control character {}", I + 1, static_cast<uint32_t>(C));
        }
    }
    const size_t Length = MakeSelfUpdateCommand(ServiceArgs).size();
    if (Length > MaxSelfUpdateCommandUnits)
        return Format("the self-update command would have {} characters, more than the {} allowed", Length,
                      MaxSelfUpdateCommandUnits);
    return std::string();
}

FStartArguments SplitStartArguments(const std::vector<std::wstring>& Args)
{
    static constexpr std::wstring_view Prefix = L"-newinstancecommand=";
    FStartArguments Out;
    for (const std::wstring& Arg : Args)
    {
        // The prefix matches in any case. If the argument appears twice, the later one wins, and
        // every other argument stays in order.
        if (StartsWithNoCase(Arg, Prefix))
        {
            Out.bHasNewInstanceCommand = true;
            Out.EncodedNewInstanceCommand = Arg.substr(Prefix.size());
        }
        else
        {
            Out.ServiceArguments.push_back(Arg);
        }
    }
    return Out;
}

bool NewInstanceDecode(ILogger& Logger, std::wstring_view Encoded, std::wstring& Decoded)
{
    // Clearing first means any failure returns with Decoded empty.
    Decoded.clear();
    while (!Encoded.empty() && Encoded.back() == L'$')
        Encoded.remove_suffix(1);
    // A single leftover character carries only 6 bits, too few for one byte, so it is rejected.
    // Lengths with 2 or 3 leftover characters are accepted.
    if (Encoded.size() % 4 == 1)
    {
        VYRA_LOG(Logger, ELogLevel::Error, "NewInstanceDecode. Source length is not valid. {}", Encoded.size());
        return false;
    }
    std::wstring Out;
    Out.reserve(Encoded.size() / 4 * 3 + 2);
    for (size_t Group = 0; Group < Encoded.size(); Group += 4)
    {
        const size_t Count = Encoded.size() - Group < 4 ? Encoded.size() - Group : 4;
        const bool bLast = Count < 4;
        uint32_t Bits = 0;
        for (size_t I = 0; I < Count; ++I)
        {
            const wchar_t C = Encoded[Group + I];
            // Base64Value would reject these units too; this check gives them their own log
            // message.
            if (static_cast<uint32_t>(C) > 255)
            {
                if (bLast)
                    VYRA_LOG(Logger, ELogLevel::Error,
                             "NewInstanceDecode. Source character in the last data chunk is out of range. {}",
                             static_cast<uint32_t>(C));
                else
                    VYRA_LOG(Logger, ELogLevel::Error, "NewInstanceDecode. Source character is out of range. {}",
                             static_cast<uint32_t>(C));
                return false;
            }
            const int Value = Base64Value(C);
            if (Value < 0)
            {
                VYRA_LOG(Logger, ELogLevel::Error,
                         bLast ? "NewInstanceDecode. Decoded value in the last data chunk is invalid"
                               : "NewInstanceDecode. Decoded value is invalid");
                return false;
            }
            Bits |= static_cast<uint32_t>(Value) << (18 - 6 * I);
        }
        // Four characters carry three bytes, three carry two, two carry one.
        for (size_t Byte = 0; Byte + 1 < Count; ++Byte)
            Out += static_cast<wchar_t>((Bits >> (16 - 8 * Byte)) & 0xFF);
    }
    // Decoded changes only here, after every group has decoded.
    Decoded = std::move(Out);
    return true;
}

/*
 * Two IPC endpoints tie the helper to the main service. The postman opens the public channel. On
 * connect it registers the OS user and the private channel name, then sends the analytics events
 * queued before connection. The router opens a channel named by a new GUID. It keeps client-token
 * registrations until answered, sends a deferred dev-mode switch on connect, launches programs and
 * answers with process id and status, and passes crash reports to the crash reporter after
 * CrashRelay's checks. FIPCEndpoint drives both by calling OnConnected and the handlers from its
 * pump.
 */
#include "Application/MainServiceLink.h"

#include <cwctype>

#include "Application/Launch.h"
#include "Application/StringHelper.h"
#include "Application/SystemInfo.h"
#include "VyraKV4/VyraKV4.h"

FMainServicePostman::FMainServicePostman(FTicker* InTicker, std::string InOsUserId,
                                         std::string InDedicatedIpcChannelName, std::string InAppId,
                                         std::string InAppVersion, std::string InAppEnvironment)
    : FIPCEndpoint(InTicker),
      OsUserId(std::move(InOsUserId)),
      DedicatedIpcChannelName(std::move(InDedicatedIpcChannelName)),
      AppId(std::move(InAppId)),
      AppVersion(std::move(InAppVersion)),
      AppEnvironment(std::move(InAppEnvironment))
{
    OpenClient(MainServicePublicChannelName, true);
}

void FMainServicePostman::OnConnected()
{
    // The registration goes out before any queued event. Pending is cleared only after all are
    // sent, in arrival order.
    UserApplicationRegistrationMsg();
    for (const std::string& Event : Pending)
        AnalayticsEventMsg(Event);
    Pending.clear();
}

void FMainServicePostman::UserApplicationRegistrationMsg()
{
    FUserHelperRegistrationMsg Message;
    Message.SetOsUserId(OsUserId.c_str());
    Message.SetDedicatedIpcChannelName(DedicatedIpcChannelName.c_str());
    Send(Message, L"FUserHelperRegistrationMsg");
    Log(L"FMainServicePostman::UserApplicationRegistrationMsg - UserID sent - Id: ", OsUserId);
}

void FMainServicePostman::AnalayticsEventMsg(const std::string& EventJson)
{
    FAnalyticsEventMsg Message;
    Message.SetEventJSON(EventJson.c_str());
    Message.SetAppId(AppId.c_str());
    Message.SetAppVersion(AppVersion.c_str());
    Message.SetAppEnvironment(AppEnvironment.c_str());
    Send(Message, L"FAnalyticsEventMsg");
    Log(L"FMainServiceMessageRouter::AnalayticsEventMsg");
}

void FMainServicePostman::Publish(const std::string& EventJson)
{
    // While disconnected, events queue without limit until OnConnected flushes them.
    if (IsConnected())
        AnalayticsEventMsg(EventJson);
    else
        Pending.push_back(EventJson);
}

namespace CrashRelay
{
    std::wstring BoundedWiden(std::string_view Utf8, std::size_t Capacity)
    {
        // Capacity counts a terminator, so at most Capacity - 1 units are kept. With Capacity 100
        // and 120 units, 99 are kept, or 98 if unit 98 is a high surrogate; Capacity 0 yields
        // empty.
        std::wstring Text = WidenUtf8(Utf8);
        if (Capacity == 0)
            return {};
        if (Text.size() > Capacity - 1)
        {
            std::size_t Keep = Capacity - 1;
            // Never keep the first half of a surrogate pair without its second.
            if (Keep > 0 && Text[Keep - 1] >= 0xD800 && Text[Keep - 1] <= 0xDBFF)
                --Keep;
            Text.resize(Keep);
        }
        return Text;
    }

    bool IsSafeAppName(std::wstring_view Name)
    {
        // Separators, a drive colon and ".." are refused before anything else, so the result is
        // never more than one path component.
        if (Name.find_first_of(L"/\\:") != std::wstring_view::npos || Name.find(L"..") != std::wstring_view::npos)
            return false;
        if (Name.empty())
            return true; // the report folder itself
        // Windows drops a trailing dot or blank from a path component, so "Game." would name "Game"
        // and "." the folder above; neither is the folder the name says.
        if (Name.back() == L'.' || Name.back() == L' ')
            return false;
        // A device name opens the device whatever extension follows it ("NUL.txt", "COM1 .log").
        std::wstring_view Base = Name.substr(0, Name.find(L'.'));
        while (!Base.empty() && Base.back() == L' ')
            Base.remove_suffix(1);
        static constexpr std::wstring_view Devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
        const auto IsNamed = [](std::wstring_view Text, std::wstring_view Device) {
            if (Text.size() != Device.size())
                return false;
            for (std::size_t Index = 0; Index < Text.size(); ++Index)
            {
                // Only the tested text is upper-cased; the device names are already upper case,
                // and '$' is unchanged by towupper.
                if (std::towupper(Text[Index]) != Device[Index])
                    return false;
            }
            return true;
        };
        for (const std::wstring_view Device : Devices)
        {
            if (IsNamed(Base, Device))
                return false;
        }
        // COM1-COM9 and LPT1-LPT9, also with the superscript digits Windows accepts there.
        if (Base.size() == 4 && (IsNamed(Base.substr(0, 3), L"COM") || IsNamed(Base.substr(0, 3), L"LPT")))
        {
            const wchar_t Digit = Base[3];
            if ((Digit >= L'1' && Digit <= L'9') || Digit == 0x00B9 || Digit == 0x00B2 || Digit == 0x00B3)
                return false;
        }
        // Control characters and the characters Windows refuses in file names.
        for (const wchar_t Char : Name)
        {
            if (Char < 0x20 || std::wstring_view(L"<>\"|?*").find(Char) != std::wstring_view::npos)
                return false;
        }
        return true;
    }

    std::wstring ReportDirectory(const std::wstring& ProgramData, const std::wstring& AppName)
    {
        if (ProgramData.empty())
            return {};
        std::wstring Directory = ProgramData;
        // A separator is added only when missing, so "D:\Data" and "D:\Data\" give the same
        // result. An empty AppName yields the fixed folder itself, with no trailing separator.
        if (Directory.back() != L'\\' && Directory.back() != L'/')
            Directory += L'\\';
        Directory += L"Tand\\Vyra";
        if (!AppName.empty())
            Directory += L"\\" + AppName;
        return Directory;
    }
} // namespace CrashRelay

FMainServiceMessageRouter::FMainServiceMessageRouter(FTicker* InTicker, FSystemInfo* InSystemInfo,
                                                     IKVCrashReporter* InCrashReporter, std::string InOsUserId)
    : FIPCEndpoint(InTicker), SystemInfo(InSystemInfo), CrashReporter(InCrashReporter), OsUserId(std::move(InOsUserId))
{
    const std::wstring Guid = FormatGuid(SystemInfo->NewGuid(), 0);
    // Each UTF-16 unit of the formatted GUID is copied into one char.
    ChannelName = "Global\\" + std::string(Guid.begin(), Guid.end());
    OpenClient(ChannelName, true);
}

void FMainServiceMessageRouter::OnConnected()
{
    // Every unanswered token is sent again on each connect, because entries leave the map only
    // when a response arrives.
    for (const auto& [Token, Unused] : Registrations)
        OSUserRegistrationMsg(Token);
    // Only the last value given while disconnected is sent.
    if (bDevModePending)
    {
        bDevModePending = false;
        DevModeToggleMsg(bPendingDevMode);
    }
}

void FMainServiceMessageRouter::OSUserRegistrationMsg(const std::string& Token)
{
    FClientApplicationRegistrationMsg Message;
    Message.SetClientAppToken(Token.c_str());
    Send(Message, L"FClientApplicationRegistrationMsg");
    Log(L"FMainServiceMessageRouter::OSUserRegistrationMsg - ClientAppToken sent - Id: ", Token);
}

void FMainServiceMessageRouter::DevModeToggleMsg(bool bEnabled)
{
    FDevModeToggleMsg Message;
    Message.SetEnabled(bEnabled);
    Send(Message, L"FDevModeToggleMsg");
    Log(L"FMainServiceMessageRouter::DevModeToggleMsg with bEnabled=", bEnabled ? 1 : 0);
}

void FMainServiceMessageRouter::RegisterClientAppToken(const std::string& Token, FRegistrationCallback Callback)
{
    // emplace does not replace an existing entry: a repeated token keeps its first callback but is
    // still sent again when connected.
    Registrations.emplace(Token, std::move(Callback));
    if (IsConnected())
        OSUserRegistrationMsg(Token);
}

void FMainServiceMessageRouter::SetDevMode(bool bEnabled)
{
    if (IsConnected())
    {
        DevModeToggleMsg(bEnabled);
        return;
    }
    bPendingDevMode = bEnabled;
    bDevModePending = true;
}

bool FMainServiceMessageRouter::Pump(float DeltaSeconds)
{
    FIPCEndpoint::Pump(DeltaSeconds);
    // bServerClosedReported is never cleared, so OnServerClosed runs at most once per router.
    if (LastError == EIPCError::ServerClosed && !bServerClosedReported)
    {
        bServerClosedReported = true;
        Log(L"FMainServiceMessageRouter::Pump - the main service closed the channel (ServerClosed)");
        if (OnServerClosed)
            OnServerClosed();
    }
    // Always true, whatever the channel's state.
    return true;
}

void FMainServiceMessageRouter::OnMessageReceived(const FClientApplicationRegistrationResponseMsg& Message)
{
    const std::string Token = Message.GetClientAppToken();
    const auto Found = Registrations.find(Token);
    if (Found == Registrations.end())
    {
        Log(L"FMainServiceMessageRouter::OnMessageReceived - UserRegistrationResponse Client Token Unexpected - Id: ",
            Token);
        return;
    }
    // The entry goes first: the callback may register the same token again.
    FRegistrationCallback Callback = std::move(Found->second);
    Registrations.erase(Found);
    if (Callback)
        Callback(Message);
    Log(L"FMainServiceMessageRouter::OnMessageReceived - UserRegistrationResponse Client Token Registered - Id: ", Token);
}

void FMainServiceMessageRouter::OnMessageReceived(const FUserHelperRegistrationResponseMsg& Message)
{
    Log(L"FMainServiceMessageRouter::OnMessageReceived - UserApplicationRegistrationResponse - Id: ",
        Message.GetOsUserId());
}

void FMainServiceMessageRouter::OnMessageReceived(const FAppLaunchRequestMsg& Message)
{
    Log(L"FMainServiceMessageRouter::OnMessageReceived - AppLaunchRequest");
    Log(L"Id:        ", Message.GetTaskId());
    Log(L"URL:       ", Message.GetExePath());
    Log(L"Arguments: ", Message.GetExeArgs());

    FExtraEnvironment Extra;
    for (unsigned Index = 0; Index < Message.GetNumEnvironmentVariables(); ++Index)
    {
        const wchar_t* Name = Message.GetEnvironmentVariableName(Index);
        const wchar_t* Value = Message.GetEnvironmentVariableValue(Index);
        const std::wstring NameText = Name ? Name : L"";
        // Empty names and names holding '=' are logged and skipped here; a repeated name keeps its
        // first value through AddExtraVariable.
        if (NameText.empty() || NameText.find(L'=') != std::wstring::npos)
            Log(L"FMainServiceMessageRouter::OnMessageReceived - AppLaunchRequest - variable name refused: \"",
                NameText, L"\"");
        else
            AddExtraVariable(Extra, NameText, Value ? Value : L"");
    }

    // Both start at zero, so the response carries process id 0 unless LaunchApplication fills it;
    // Status is the Windows error it reports.
    std::uint32_t ProcessId = 0;
    std::uint32_t Error = 0;
    LaunchApplication(Message.GetExePath(), Message.GetExeArgs(), Extra, ProcessId, Error);
    Log(L"FMainServiceMessageRouter::OnMessageReceived - AppLaunchRequest - Result: ", Error);

    FAppLaunchResponseMsg Response;
    Response.SetTaskId(Message.GetTaskId());
    Response.SetProcessId(ProcessId);
    Response.SetStatus(Error);
    Send(Response, L"FAppLaunchResponseMsg");
    Log(L"FMainServiceMessageRouter::OnMessageReceived - FAppLaunchResponseMsg - IPC ErrorState: ",
        static_cast<std::uint32_t>(LastError));
}

void FMainServiceMessageRouter::OnMessageReceived(const FCrashReportMsg& Message)
{
    using namespace CrashRelay;
    const std::wstring AppName = BoundedWiden(Message.GetAppName(), AppNameCapacity);
    const std::wstring CrashFolder = BoundedWiden(Message.GetCrashFolder(), CrashFolderCapacity);
    // A refused name sends nothing to the reporter and no reply to the service; it is only logged.
    if (!IsSafeAppName(AppName))
    {
        Log(L"FMainServiceMessageRouter::OnMessageReceived - CRASH - refused: the application name \"", AppName,
            L"\" is not a plain folder name");
        return;
    }
    const std::wstring Directory = ReportDirectory(SystemInfo->GetProgramDataPath(), AppName);
    const std::wstring AppKey = L"KV4-Vyra" + AppName;
    // Without a crash reporter the request is logged but not relayed.
    if (CrashReporter != nullptr)
        CrashReporter->SubmitCrashReport(Directory.c_str(), AppKey.c_str(), CrashFolder.c_str());
    Log(L"FMainServiceMessageRouter::OnMessageReceived - CRASH - App: ", AppName, L" : ", CrashFolder);
}

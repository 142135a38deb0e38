/*
 * Settles the channel name, connects, then moves the two initialization messages across the
 * channel. The constructor fixes the name first, then opens the channel as client (opener) or
 * creates it as server. Each send is logged and carries the message's type name. Each received
 * message is logged and handed to its callback when one is set. Pump adds a one-time closure
 * report on top of the base endpoint's pump.
 */
#include "Application/UserHelperRouter.h"

#include "Application/StringHelper.h"
#include "Application/SystemInfo.h"

FUserHelperMessageRouter::FUserHelperMessageRouter(FTicker* InTicker, FSystemInfo* InSystemInfo, bool bInOpener,
                                                   std::string InChannelName)
    : FIPCEndpoint(InTicker), SystemInfo(InSystemInfo), bOpener(bInOpener), ChannelName(std::move(InChannelName))
{
    if (ChannelName.empty())
    {
        // The wide GUID text is copied one wchar_t per char; per IsValidChannelName its characters
        // are hex digits, so the narrow name keeps them unchanged.
        const std::wstring Guid = FormatGuid(SystemInfo->NewGuid(), 0);
        ChannelName.assign(Guid.begin(), Guid.end());
    }
    // The name is settled before either call, so both roles use the same text that GetChannelName
    // later returns.
    if (bOpener)
        OpenClient(ChannelName, true);
    else
        CreateServer(ChannelName);
}

void FUserHelperMessageRouter::ServiceInitializationCompleteMsg(std::int32_t Code)
{
    FServiceInitializationCompleteMsg Message;
    Message.SetInitCompleteCode(Code);
    Send(Message, L"FServiceInitializationCompleteMsg");
    Log(L"FUserHelperMessageRouter::ServiceInitializationCompleteMsg - CompleteCode: ", Code);
}

void FUserHelperMessageRouter::ServiceInitializationCompleteResponseMsg()
{
    FServiceInitializationCompleteResponseMsg Message;
    Send(Message, L"FServiceInitializationCompleteResponseMsg");
    Log(L"FUserHelperMessageRouter::ServiceInitializationCompleteResponseMsg");
}

void FUserHelperMessageRouter::OnMessageReceived(const FServiceInitializationCompleteMsg& Message)
{
    Log(L"FUserHelperMessageRouter::OnMessageReceived - FServiceInitializationCompleteMsg - CompleteCode: ",
        Message.GetInitCompleteCode());
    if (OnInitComplete)
    {
        // A copy: the handler may replace the callback (or this router) while it runs.
        const auto Callback = OnInitComplete;
        Callback(Message);
    }
}

void FUserHelperMessageRouter::OnMessageReceived(const FServiceInitializationCompleteResponseMsg& Message)
{
    Log(L"FUserHelperMessageRouter::OnMessageReceived - FServiceInitializationCompleteResponseMsg");
    if (OnInitCompleteResponse)
    {
        const auto Callback = OnInitCompleteResponse;
        Callback(Message);
    }
}

bool FUserHelperMessageRouter::Pump(float DeltaSeconds)
{
    FIPCEndpoint::Pump(DeltaSeconds);
    // Only an opener reports a closed server; a creator's LastError is not looked at here.
    if (bOpener && LastError == EIPCError::ServerClosed)
    {
        if (!bClosureReported && OnChannelClosed)
        {
            // The flag is set before the callback runs, so a Pump re-entered from the handler
            // cannot report the same closure twice.
            bClosureReported = true;
            const auto Callback = OnChannelClosed;
            Callback(EIPCError::ServerClosed);
        }
    }
    // Always true, whatever state the endpoint is in.
    return true;
}

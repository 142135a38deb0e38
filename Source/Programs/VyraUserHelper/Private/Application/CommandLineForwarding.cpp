/*
 * Implements both ends of the forwarding channel. The server passes each forwarded command line to
 * its handler and answers with a result carrying the message's id. The client opens the channel,
 * sends its line tagged with its request id, and counts as handled only when a result with that
 * same id comes back. Both ends build the channel name from the OS user id, so a client reaches
 * the server made for the same id.
 */
#include "Application/CommandLineForwarding.h"

std::string ForwardingChannelName(const std::string& OsUserId) { return "VyraUserHelperMain_" + OsUserId; }

FIPCServer::FIPCServer(FTicker* InTicker, ICommandLineHandler* InHandler, const std::string& OsUserId)
    : FIPCEndpoint(InTicker, ForwardingChannelSize), Handler(InHandler)
{
    CreateServer(ForwardingChannelName(OsUserId), true);
}

void FIPCServer::OnMessageReceived(const FCommandLineFwdMessage& Message)
{
    Log(L"FIPCServer::OnMessageReceived - FCommandLineFwdMessage recieved - Handled.");
    if (Handler != nullptr)
        Handler->HandleCommandLine(Message.GetCommand());
    FCommandLineFwdResultMessage Result;
    Result.SetId(Message.GetId());
    // Success is reported whatever the handler did, and also when no handler is set, because the
    // client looks only at the id.
    Result.SetSuccess(true);
    Send(Result, L"FCommandLineFwdResultMessage");
}

FIPCClient::FIPCClient(FTicker* InTicker, const std::string& OsUserId, std::int32_t InRequestId)
    : FIPCEndpoint(InTicker), RequestId(InRequestId)
{
    OpenClient(ForwardingChannelName(OsUserId), false);
}

void FIPCClient::ForwardCommandLine(const std::wstring& CommandLine)
{
    FCommandLineFwdMessage Message;
    // The int32 id is sign-extended to 64 bits before the unsigned cast, so -1 becomes
    // 0xFFFFFFFFFFFFFFFF; OnMessageReceived must convert the same way or no result would ever
    // match.
    Message.SetId(static_cast<unsigned long long>(static_cast<std::int64_t>(RequestId)));
    Message.SetCommand(CommandLine.c_str());
    Send(Message, L"FCommandLineFwdMessage");
    Log(L"FIPCClient::ForwardCommandLine - FCommandLineFwdMessage sent - Id: ", RequestId);
}

void FIPCClient::OnMessageReceived(const FCommandLineFwdResultMessage& Message)
{
    const unsigned long long Expected = static_cast<unsigned long long>(static_cast<std::int64_t>(RequestId));
    // A result carrying another Forward's id is logged as rejected and leaves bHandled as it was.
    if (Message.GetId() == Expected)
        bHandled = true;
    Log(L"FIPCClient::OnMessageReceived - FCommandLineFwdResultMessage recieved Id: ",
        static_cast<std::int64_t>(Message.GetId()), bHandled ? L" - Handled" : L"- Rejected");
}

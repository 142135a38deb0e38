#include "VyraIPC/MessageProtocol.h"

#include <cstdint>
#include <string>
#include <variant>

#include "IPCLog.h"
#include "MessageVariant.h"
#include "SharedMemoryChannel.h"
#include "VyraIPC/MessageHandler.h"
#include "VyraIPC/Messages.h"

using VyraIPC::FChannelTransaction;
using VyraIPC::FSharedMemoryChannel;

namespace
{
    constexpr int OutgoingIndex = 0;
    constexpr int IncomingIndex = 1;

    // Frames go straight into the ring: no buffer in between, nothing allocated.
    struct FRingSink
    {
        FChannelTransaction& Transaction;

        bool Put(const void* Data, std::uint64_t Size) { return FSharedMemoryChannel::Write(Transaction, Data, Size); }
        void Fail(EIPCError Error) { Transaction.Fail(Error); }

        // Goes back to the frame's start and writes the length over the placeholder. The pass keeps
        // the largest extent written, so its commit still covers the whole frame.
        bool PatchLength(std::uint32_t Length)
        {
            FSharedMemoryChannel::RewindWrite(Transaction);
            return FSharedMemoryChannel::Write(Transaction, &Length, sizeof Length);
        }
    };

    struct FRingSource
    {
        FChannelTransaction& Transaction;

        bool Get(void* Destination, std::uint64_t Size) { return FSharedMemoryChannel::Read(Transaction, Destination, Size); }
    };

    enum class EFrameOutcome
    {
        NotRead,   // the pass failed: the transaction holds the error and the ring is rolled back
        Decoded,   // a message is in the variant
        Unknown,   // a frame of an unknown type was consumed
        Malformed, // a frame that ended before its last field was consumed
    };

    struct FPumpPass
    {
        VyraIPC::FMessageVariant Message;
        EFrameOutcome Outcome = EFrameOutcome::NotRead;
        EIPCError DecodeError = EIPCError::OK;
    };

    // One frame off the head of the incoming ring. Once the frame is known to be complete, the pass's
    // frame limit both bounds the decoder to it and makes the commit skip exactly the whole frame,
    // whatever the decoder consumed: extra bytes after the last field, an unknown type, and a body too
    // short for its type are all consumed here, so one bad frame never blocks the frames behind it.
    void ReadFrame(FChannelTransaction& Transaction, FPumpPass& Pass)
    {
        std::uint32_t Length = 0;
        if (!FSharedMemoryChannel::Read(Transaction, &Length, sizeof Length))
        {
            return;
        }
        // Nothing after the length field is ReadMemoryEmpty whatever L says (L = 0 included); fewer
        // bytes than L is ReadMemoryLow. Writers commit whole frames, so either is a ring whose
        // contents cannot be trusted yet: the pass is rolled back and the frame left where it is.
        const std::uint64_t Following = Transaction.Channel->Used();
        if (Following == 0)
        {
            Transaction.Fail(EIPCError::ReadMemoryEmpty);
            return;
        }
        if (Following < Length)
        {
            Transaction.Fail(EIPCError::ReadMemoryLow);
            return;
        }
        FSharedMemoryChannel::SetFrameLimit(Transaction, VyraIPC::FrameLengthBytes + Length);

        FRingSource Source{Transaction};
        VyraIPC::Wire::TWireReader<FRingSource> Reader(Source, Length);
        const VyraIPC::EDecodeResult Result = VyraIPC::DecodePayload(Reader, Pass.Message);
        if (Reader.SourceFailed())
        {
            return;
        }
        switch (Result)
        {
        case VyraIPC::EDecodeResult::Decoded: Pass.Outcome = EFrameOutcome::Decoded; break;
        case VyraIPC::EDecodeResult::Unknown: Pass.Outcome = EFrameOutcome::Unknown; break;
        case VyraIPC::EDecodeResult::Malformed:
            Pass.Outcome = EFrameOutcome::Malformed;
            Pass.DecodeError = Reader.Error();
            break;
        }
    }

    void Deliver(IMessageHandler& Handler, VyraIPC::FMessageVariant& Message)
    {
        std::visit(
            [&Handler](auto& Body)
            {
                const auto Received = VyraIPC::FMessageAccess::Make(std::move(Body));
                Handler.OnMessageReceived(Received);
            },
            Message);
    }
} // namespace

struct FMessageProtocolV1::FState
{
    FSharedMemoryChannel Channels[2];

    void CloseBoth()
    {
        Channels[OutgoingIndex].Close();
        Channels[IncomingIndex].Close();
    }
};

enum class FMessageProtocolV1::EPumpResult
{
    Delivered,
    Skipped,
    Malformed,
    Failed,
};

FMessageProtocolV1::FMessageProtocolV1(IMessageHandler* InHandler) : State(new FState()), Handler(InHandler) {}

FMessageProtocolV1::~FMessageProtocolV1()
{
    State->CloseBoth();
    delete State;
}

bool FMessageProtocolV1::Create(const char* BaseName, unsigned long long OutgoingSize, unsigned long long IncomingSize,
                                FIPCPermissions* Permissions, EIPCError& OutError)
{
    State->CloseBoth();
    bool bCreated = false;
    if (BaseName == nullptr || BaseName[0] == '\0')
    {
        OutError = EIPCError::ArgumentError;
    }
    else
    {
        const std::string Base(BaseName);
        bCreated = State->Channels[OutgoingIndex].Create((Base + "_1").c_str(), OutgoingSize, Permissions, OutError) &&
                   State->Channels[IncomingIndex].Create((Base + "_2").c_str(), IncomingSize, Permissions, OutError);
    }
    if (!bCreated)
    {
        State->CloseBoth();
        VyraIPC::Log::Line("Channel create failed: ", BaseName, " Error: ", OutError);
        return false;
    }
    OutError = EIPCError::OK;
    VyraIPC::Log::Line("Channel created: ", BaseName);
    return true;
}

bool FMessageProtocolV1::Open(const char* BaseName, EIPCError& OutError)
{
    State->CloseBoth();
    bool bOpened = false;
    if (BaseName == nullptr || BaseName[0] == '\0')
    {
        OutError = EIPCError::ArgumentError;
    }
    else
    {
        const std::string Base(BaseName);
        bOpened = State->Channels[OutgoingIndex].Open((Base + "_2").c_str(), OutError) &&
                  State->Channels[IncomingIndex].Open((Base + "_1").c_str(), OutError);
    }
    if (!bOpened)
    {
        State->CloseBoth();
        VyraIPC::Log::Line("Channel open failed: ", BaseName, " Error: ", OutError);
        return false;
    }
    OutError = EIPCError::OK;
    VyraIPC::Log::Line("Channel opened : ", BaseName);
    return true;
}

template <typename TImpl>
bool FMessageProtocolV1::WriteBody(const TImpl& Body, EIPCError& OutError)
{
    FSharedMemoryChannel& Outgoing = State->Channels[OutgoingIndex];
    // The opener's side learns here, before taking the lock, that the creator has gone.
    if (!Outgoing.IsCreator() && !Outgoing.IsCreatorAlive())
    {
        OutError = EIPCError::ServerClosed;
        return false;
    }
    // The body is encoded from the caller's message in place rather than copied first: the pass
    // allocates nothing.
    return Outgoing.Transact(
        VyraIPC::FTimeout{},
        [&Body](FChannelTransaction& Transaction)
        {
            FRingSink Sink{Transaction};
            if (!VyraIPC::EncodeFrame(Sink, Body))
            {
                // Every failure path records its error; make sure the frame is rolled back anyway.
                Transaction.Fail(EIPCError::Unknown);
            }
        },
        OutError);
}

FMessageProtocolV1::EPumpResult FMessageProtocolV1::PumpOne(EIPCError& OutError)
{
    FSharedMemoryChannel& Incoming = State->Channels[IncomingIndex];
    // First, as on every pump: whether the creator is alive (the opener's liveness test, logged when
    // it fails, even on a protocol that was never created or opened).
    const bool bCreatorAlive = Incoming.IsCreator() || Incoming.IsCreatorAlive();
    if (!Incoming.IsOpen())
    {
        OutError = EIPCError::MemoryNotInitialized;
        return EPumpResult::Failed;
    }
    if (Handler == nullptr)
    {
        // Nothing is read, so nothing is lost.
        OutError = EIPCError::ArgumentError;
        return EPumpResult::Failed;
    }

    FPumpPass Pass;
    const bool bCommitted = Incoming.Transact(
        VyraIPC::FTimeout{},
        [&Pass](FChannelTransaction& Transaction)
        {
            try
            {
                ReadFrame(Transaction, Pass);
            }
            catch (...)
            {
                // Out of memory while decoding: roll the frame back so a later pump can retry it.
                Pass.Outcome = EFrameOutcome::NotRead;
                Transaction.Fail(EIPCError::Unknown);
            }
        },
        OutError);
    if (!bCommitted && Pass.Outcome == EFrameOutcome::Decoded)
    {
        // The frame was committed but releasing the lock failed: the message is off the ring, so it
        // is still delivered, and the release error reported.
        Deliver(*Handler, Pass.Message);
        return EPumpResult::Failed;
    }
    if (!bCommitted)
    {
        if (OutError == EIPCError::ReadMemoryEmpty && !bCreatorAlive)
        {
            OutError = EIPCError::ServerClosed;
        }
        return EPumpResult::Failed;
    }
    switch (Pass.Outcome)
    {
    case EFrameOutcome::Decoded:
        Deliver(*Handler, Pass.Message);
        OutError = EIPCError::OK;
        return EPumpResult::Delivered;
    case EFrameOutcome::Unknown:
        OutError = EIPCError::OK;
        return EPumpResult::Skipped;
    case EFrameOutcome::Malformed:
        OutError = Pass.DecodeError;
        return EPumpResult::Malformed;
    case EFrameOutcome::NotRead:
        break;
    }
    OutError = EIPCError::Unknown;
    return EPumpResult::Failed;
}

bool FMessageProtocolV1::PumpSingleMessage(EIPCError& OutError)
{
    return PumpOne(OutError) == EPumpResult::Delivered;
}

bool FMessageProtocolV1::PumpAllMessages(EIPCError& OutError)
{
    bool bDelivered = false;
    EPumpResult Result = EPumpResult::Delivered;
    while ((Result = PumpOne(OutError)) == EPumpResult::Delivered)
    {
        bDelivered = true;
    }
    // Only running out of messages counts as success; a malformed frame is reported even when it
    // happens to end with ReadMemoryEmpty.
    if (bDelivered && Result == EPumpResult::Failed && OutError == EIPCError::ReadMemoryEmpty)
    {
        OutError = EIPCError::OK;
        return true;
    }
    return false;
}

bool FMessageProtocolV1::WriteMessage(const FHelloMessage& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FHelloResultMessage& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FInstallHelperInitCompleteMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FEnumerateInstalledArtifactsRequestMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FEnumerateInstalledArtifactsResponseMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FCleanUpdatedArtifactsRequestMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FCleanUpdatedArtifactsResponseMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FAbandonArtifactRequestMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FAbandonArtifactResponseMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FUninstallArtifactRequestMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FUninstallArtifactResponseMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FInstallTaskStartRequestMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FInstallTaskProgressRequestMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FInstallTaskProgressResponseMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FInstallTaskCompletedMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FInstallTaskStopMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FUserHelperRegistrationMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FUserHelperRegistrationResponseMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FClientApplicationRegistrationMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FClientApplicationRegistrationResponseMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FAppLaunchResponseMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FAppLaunchRequestMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FAnalyticsEventMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FCommandLineFwdMessage& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FCommandLineFwdResultMessage& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FServiceInitializationCompleteResponseMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FServiceInitializationCompleteMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FDevModeToggleMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }
bool FMessageProtocolV1::WriteMessage(const FCrashReportMsg& Message, EIPCError& OutError) { return WriteBody(VyraIPC::FMessageAccess::Body(Message), OutError); }

// The default handler does nothing with any message.
void IMessageHandler::OnMessageReceived(const FCrashReportMsg&) {}
void IMessageHandler::OnMessageReceived(const FDevModeToggleMsg&) {}
void IMessageHandler::OnMessageReceived(const FServiceInitializationCompleteMsg&) {}
void IMessageHandler::OnMessageReceived(const FServiceInitializationCompleteResponseMsg&) {}
void IMessageHandler::OnMessageReceived(const FCommandLineFwdResultMessage&) {}
void IMessageHandler::OnMessageReceived(const FCommandLineFwdMessage&) {}
void IMessageHandler::OnMessageReceived(const FAnalyticsEventMsg&) {}
void IMessageHandler::OnMessageReceived(const FAppLaunchResponseMsg&) {}
void IMessageHandler::OnMessageReceived(const FAppLaunchRequestMsg&) {}
void IMessageHandler::OnMessageReceived(const FClientApplicationRegistrationResponseMsg&) {}
void IMessageHandler::OnMessageReceived(const FClientApplicationRegistrationMsg&) {}
void IMessageHandler::OnMessageReceived(const FUserHelperRegistrationResponseMsg&) {}
void IMessageHandler::OnMessageReceived(const FUserHelperRegistrationMsg&) {}
void IMessageHandler::OnMessageReceived(const FInstallTaskStopMsg&) {}
void IMessageHandler::OnMessageReceived(const FInstallTaskCompletedMsg&) {}
void IMessageHandler::OnMessageReceived(const FInstallTaskProgressResponseMsg&) {}
void IMessageHandler::OnMessageReceived(const FInstallTaskProgressRequestMsg&) {}
void IMessageHandler::OnMessageReceived(const FInstallTaskStartRequestMsg&) {}
void IMessageHandler::OnMessageReceived(const FUninstallArtifactResponseMsg&) {}
void IMessageHandler::OnMessageReceived(const FUninstallArtifactRequestMsg&) {}
void IMessageHandler::OnMessageReceived(const FAbandonArtifactResponseMsg&) {}
void IMessageHandler::OnMessageReceived(const FAbandonArtifactRequestMsg&) {}
void IMessageHandler::OnMessageReceived(const FCleanUpdatedArtifactsResponseMsg&) {}
void IMessageHandler::OnMessageReceived(const FCleanUpdatedArtifactsRequestMsg&) {}
void IMessageHandler::OnMessageReceived(const FEnumerateInstalledArtifactsResponseMsg&) {}
void IMessageHandler::OnMessageReceived(const FEnumerateInstalledArtifactsRequestMsg&) {}
void IMessageHandler::OnMessageReceived(const FInstallHelperInitCompleteMsg&) {}
void IMessageHandler::OnMessageReceived(const FHelloResultMessage&) {}
void IMessageHandler::OnMessageReceived(const FHelloMessage&) {}

#include "VyraIPC/MessageProtocol.h"

#include <chrono>
#include <cstdint>
#include <new>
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
    // How often an opener whose ring stays empty tests whether the creator is still there.
    constexpr std::chrono::milliseconds LivenessInterval{500};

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

    // Whether L can be the length field of a frame a writer committed: the frame holds at least its
    // type id, and all of it (4 + L bytes) fits in a ring of capacity C, which holds at most C - 1.
    bool IsPossibleLength(std::uint64_t Length, std::uint64_t Capacity)
    {
        return Length >= VyraIPC::FrameTypeIdBytes && VyraIPC::FrameLengthBytes + Length < Capacity;
    }

    enum class EFrameOutcome
    {
        NotRead,     // the pass failed: the transaction holds the error and the frame stays
        Decoded,     // a message is in the variant
        Unknown,     // a frame of an unknown type was consumed
        Malformed,   // a frame that ended before its last field was consumed
        LostFraming, // an impossible length: everything unread was dropped
    };

    // Frames a pump takes under one hold of the lock. They are decoded into an array on the stack (a
    // handler may pump again while the batch is being delivered) and handed out after the release.
    constexpr std::size_t BatchFrames = 32;

    struct FPumpBatch
    {
        std::size_t Limit = 1;
        std::size_t Count = 0;
        VyraIPC::FMessageVariant Messages[BatchFrames];
        // Why the pass stopped taking frames (NotRead: it ran out of frames, or failed: see its error).
        EFrameOutcome Stop = EFrameOutcome::NotRead;
        EIPCError StopError = EIPCError::OK;
    };

    void LogDropped(const FChannelTransaction& Transaction, const char* What, std::uint64_t Dropped)
    {
        VyraIPC::Log::Line("Channel ", Transaction.Channel->GetName(), What, Dropped, " bytes");
    }

    // Puts a ring back into a state where frames can be trusted after its lock was taken over from an
    // owner that ended inside a pass. Passes of this library touch the header only when they commit,
    // but a peer that moves the positions as it goes leaves them in mid-pass. This library's readers
    // never leave the read position inside a frame, so the unread bytes are walked as frames from it:
    // - they are whole frames up to the write position: nothing to do;
    // - they end in what a dead writer leaves (a length placeholder of 0, or a lone length field):
    //   the whole frames before it are kept and the torn frame dropped;
    // - anything else: the framing cannot be trusted, and everything unread is dropped.
    void RecoverTornPass(FChannelTransaction& Transaction)
    {
        const std::uint64_t Unread = FSharedMemoryChannel::Unread(Transaction);
        std::uint64_t Whole = 0;
        std::uint32_t Length = 0;
        while (FSharedMemoryChannel::Peek(Transaction, Whole, &Length, sizeof Length) &&
               IsPossibleLength(Length, Transaction.Capacity) &&
               Unread - Whole - VyraIPC::FrameLengthBytes >= Length)
        {
            Whole += VyraIPC::FrameLengthBytes + Length;
        }
        if (Whole == Unread)
        {
            return;
        }
        const std::uint64_t Tail = Unread - Whole;
        const bool bTornWrite = Tail >= VyraIPC::FrameLengthBytes && (Length == 0 || Tail == VyraIPC::FrameLengthBytes);
        const std::uint64_t Dropped = FSharedMemoryChannel::KeepUnread(Transaction, bTornWrite ? Whole : 0);
        LogDropped(Transaction, bTornWrite ? " lock abandoned inside a write, torn frame dropped: "
                                           : " lock abandoned inside a pass, framing lost, unread bytes dropped: ",
                   Dropped);
    }

    // One frame off the head of the incoming ring. Once the frame is known to be complete, the pass's
    // frame limit both bounds the decoder to it and makes the commit skip exactly the whole frame,
    // whatever the decoder consumed: extra bytes after the last field, an unknown type, and a body too
    // short for its type are all consumed here, so one bad frame never blocks the frames behind it.
    EFrameOutcome ReadFrame(FChannelTransaction& Transaction, VyraIPC::FMessageVariant& Message, EIPCError& OutError)
    {
        const std::uint64_t Unread = FSharedMemoryChannel::Unread(Transaction);
        std::uint32_t Length = 0;
        if (Unread == 0 || !FSharedMemoryChannel::Peek(Transaction, 0, &Length, sizeof Length))
        {
            // Empty, or a partial length field (ReadMemoryLow): nothing is consumed.
            FSharedMemoryChannel::Read(Transaction, &Length, sizeof Length);
            return EFrameOutcome::NotRead;
        }
        // A length no writer can commit means the framing is lost: what follows cannot be told apart
        // from the middle of a frame. Everything unread is dropped so the next frame written starts
        // clean, and the loss is reported once.
        if (!IsPossibleLength(Length, Transaction.Capacity))
        {
            LogDropped(Transaction, " framing lost, impossible frame length, unread bytes dropped: ",
                       FSharedMemoryChannel::KeepUnread(Transaction, 0));
            OutError = EIPCError::ReadMemoryLow;
            return EFrameOutcome::LostFraming;
        }
        // Nothing after the length field is ReadMemoryEmpty; fewer bytes than L is ReadMemoryLow.
        // Writers commit whole frames, so the frame is left where it is until it is complete.
        const std::uint64_t Following = Unread - VyraIPC::FrameLengthBytes;
        if (Following == 0 || Following < Length)
        {
            Transaction.Fail(Following == 0 ? EIPCError::ReadMemoryEmpty : EIPCError::ReadMemoryLow);
            return EFrameOutcome::NotRead;
        }
        FSharedMemoryChannel::Read(Transaction, &Length, sizeof Length);
        FSharedMemoryChannel::SetFrameLimit(Transaction, VyraIPC::FrameLengthBytes + Length);

        FRingSource Source{Transaction};
        VyraIPC::Wire::TWireReader<FRingSource> Reader(Source, Length);
        const VyraIPC::EDecodeResult Result = VyraIPC::DecodePayload(Reader, Message);
        if (Reader.SourceFailed())
        {
            return EFrameOutcome::NotRead;
        }
        switch (Result)
        {
        case VyraIPC::EDecodeResult::Decoded: return EFrameOutcome::Decoded;
        case VyraIPC::EDecodeResult::Unknown: OutError = EIPCError::OK; return EFrameOutcome::Unknown;
        case VyraIPC::EDecodeResult::Malformed: OutError = Reader.Error(); return EFrameOutcome::Malformed;
        }
        return EFrameOutcome::NotRead;
    }

    // The reading pass: frames are taken one after the other and each is committed on its own, so a
    // frame that stops the batch never takes back the frames before it.
    void ReadBatch(FChannelTransaction& Transaction, FPumpBatch& Batch)
    {
        if (Transaction.bAbandoned)
        {
            RecoverTornPass(Transaction);
        }
        while (Batch.Count < Batch.Limit)
        {
            EFrameOutcome Outcome = EFrameOutcome::NotRead;
            try
            {
                Outcome = ReadFrame(Transaction, Batch.Messages[Batch.Count], Batch.StopError);
            }
            catch (...)
            {
                // Out of memory while decoding: the frame is rolled back so a later pump can retry it.
                Transaction.Fail(EIPCError::Unknown);
                return;
            }
            if (Outcome == EFrameOutcome::NotRead)
            {
                return;
            }
            FSharedMemoryChannel::Checkpoint(Transaction);
            if (Outcome != EFrameOutcome::Decoded)
            {
                Batch.Stop = Outcome;
                return;
            }
            ++Batch.Count;
        }
    }

    // Hands one decoded message to the handler. A handler that throws loses nothing else: the
    // exception stops at the library's boundary and the pump reports Unknown.
    bool Deliver(IMessageHandler& Handler, VyraIPC::FMessageVariant& Message)
    {
        try
        {
            std::visit(
                [&Handler](auto& Body)
                {
                    const auto Received = VyraIPC::FMessageAccess::Make(std::move(Body));
                    Handler.OnMessageReceived(Received);
                },
                Message);
            return true;
        }
        catch (...)
        {
            return false;
        }
    }
} // namespace

struct FMessageProtocolV1::FState
{
    FSharedMemoryChannel Channels[2];
    // When the opener last asked whether the creator is alive while its ring was empty (see Pump).
    std::chrono::steady_clock::time_point LastLivenessTest{};
    bool bLivenessTested = false;
    // Set once a pump has reported ServerClosed: a creator that has gone never comes back to this view.
    bool bServerClosed = false;

    void CloseBoth()
    {
        Channels[OutgoingIndex].Close();
        Channels[IncomingIndex].Close();
    }
};

// No exception leaves the library (the state, the names and the log lines allocate): a call that
// meets one fails with Unknown.
FMessageProtocolV1::FMessageProtocolV1(IMessageHandler* InHandler)
    : State(new (std::nothrow) FState()), Handler(InHandler)
{
}

FMessageProtocolV1::~FMessageProtocolV1()
{
    if (State != nullptr)
    {
        State->CloseBoth();
    }
    delete State;
}

namespace
{
    // The part Create and Open share: closes both rings first, checks the base name, runs Make (which
    // creates or opens both rings) and closes both again when it fails, or throws (Unknown).
    template <typename TState, typename TMake>
    bool MakeBoth(TState* State, const char* BaseName, EIPCError& OutError, TMake&& Make)
    {
        if (State == nullptr)
        {
            OutError = EIPCError::Unknown;
            return false;
        }
        State->CloseBoth();
        bool bMade = false;
        if (BaseName == nullptr || BaseName[0] == '\0')
        {
            OutError = EIPCError::ArgumentError;
            return false;
        }
        try
        {
            bMade = Make(std::string(BaseName));
        }
        catch (...)
        {
            OutError = EIPCError::Unknown;
        }
        if (!bMade)
        {
            State->CloseBoth();
        }
        return bMade;
    }
} // namespace

bool FMessageProtocolV1::Create(const char* BaseName, unsigned long long OutgoingSize, unsigned long long IncomingSize,
                                FIPCPermissions* Permissions, EIPCError& OutError)
{
    const bool bCreated = MakeBoth(
        State, BaseName, OutError,
        [&](const std::string& Base)
        {
            return State->Channels[OutgoingIndex].Create((Base + "_1").c_str(), OutgoingSize, Permissions, OutError) &&
                   State->Channels[IncomingIndex].Create((Base + "_2").c_str(), IncomingSize, Permissions, OutError);
        });
    if (!bCreated)
    {
        VyraIPC::Log::Line("Channel create failed: ", BaseName, " Error: ", OutError);
        return false;
    }
    OutError = EIPCError::OK;
    VyraIPC::Log::Line("Channel created: ", BaseName);
    return true;
}

bool FMessageProtocolV1::Open(const char* BaseName, EIPCError& OutError)
{
    const bool bOpened = MakeBoth(State, BaseName, OutError,
                                  [&](const std::string& Base)
                                  {
                                      return State->Channels[OutgoingIndex].Open((Base + "_2").c_str(), OutError) &&
                                             State->Channels[IncomingIndex].Open((Base + "_1").c_str(), OutError);
                                  });
    if (!bOpened)
    {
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
    if (State == nullptr)
    {
        OutError = EIPCError::Unknown;
        return false;
    }
    FSharedMemoryChannel& Outgoing = State->Channels[OutgoingIndex];
    try
    {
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
                if (Transaction.bAbandoned)
                {
                    RecoverTornPass(Transaction);
                }
                FRingSink Sink{Transaction};
                if (!VyraIPC::EncodeFrame(Sink, Body))
                {
                    // Every failure path records its error; make sure the frame is rolled back anyway.
                    Transaction.Fail(EIPCError::Unknown);
                }
            },
            OutError);
    }
    catch (...)
    {
        OutError = EIPCError::Unknown;
        return false;
    }
}

// Takes up to Limit frames in one pass (see ReadBatch), delivers them after the release, and turns
// what stopped the pass into the result of PumpSingleMessage (Limit 1) or PumpAllMessages, exactly as
// if PumpSingleMessage had been called once per frame.
//
// The opener tests whether the creator is alive only when a call finds nothing to deliver: then empty
// means ServerClosed. A creator may write a last frame between that empty pass and its exit, so after
// a "gone" answer the ring is looked at once more before ServerClosed is reported. A call that did
// deliver returns as if the creator had gone just after it; the next call reports ServerClosed.
bool FMessageProtocolV1::Pump(bool bAll, EIPCError& OutError)
{
    if (State == nullptr)
    {
        OutError = EIPCError::Unknown;
        return false;
    }
    FSharedMemoryChannel& Incoming = State->Channels[IncomingIndex];
    if (!Incoming.IsOpen())
    {
        // As on an open channel whose ring is empty, the opener's side makes its liveness test (and
        // logs it when it fails) before reporting.
        static_cast<void>(Incoming.IsCreator() || Incoming.IsCreatorAlive());
        OutError = EIPCError::MemoryNotInitialized;
        return false;
    }
    if (Handler == nullptr)
    {
        // Nothing is read, so nothing is lost.
        OutError = EIPCError::ArgumentError;
        return false;
    }

    // An idle channel costs no lock: while the ring's positions show nothing to read, the pump answers
    // ReadMemoryEmpty without taking the lock, and an opener asks whether the creator is alive at most
    // every LivenessInterval, so a creator that has gone is still reported within a second.
    if (Incoming.LooksEmpty())
    {
        const auto Now = std::chrono::steady_clock::now();
        const bool bLivenessDue = !Incoming.IsCreator() &&
                                  (!State->bLivenessTested || Now - State->LastLivenessTest >= LivenessInterval);
        if (State->bServerClosed)
        {
            OutError = EIPCError::ServerClosed;
            return false;
        }
        if (bLivenessDue)
        {
            State->bLivenessTested = true;
            State->LastLivenessTest = Now;
        }
        // A creator that is there needs no locked pass; one that has gone gets the pass below, which
        // looks at the ring once more before it reports ServerClosed.
        if (!bLivenessDue || Incoming.IsCreatorAlive())
        {
            OutError = EIPCError::ReadMemoryEmpty;
            return false;
        }
    }

    bool bDelivered = false;
    bool bCreatorGone = false;
    bool bHandlerFailed = false;
    for (;;)
    {
        FPumpBatch Batch;
        Batch.Limit = bAll ? BatchFrames : 1;
        EIPCError PassError = EIPCError::OK;
        const bool bPassOk = Incoming.Transact(
            VyraIPC::FTimeout{}, [&Batch](FChannelTransaction& Transaction) { ReadBatch(Transaction, Batch); },
            PassError);
        for (std::size_t Index = 0; Index < Batch.Count; ++Index)
        {
            bHandlerFailed = !Deliver(*Handler, Batch.Messages[Index]) || bHandlerFailed;
        }
        bDelivered = bDelivered || Batch.Count > 0;

        EIPCError StopError = EIPCError::OK;
        if (!bPassOk)
        {
            // The ring ran out (ReadMemoryEmpty), a frame is incomplete, the lock was busy or the
            // release failed (the frames taken before are off the ring and were delivered above).
            StopError = PassError;
        }
        else if (Batch.Stop != EFrameOutcome::NotRead)
        {
            StopError = Batch.StopError; // unknown type (OK), malformed frame, lost framing
        }
        else if (bAll)
        {
            continue; // a full batch: take the next one
        }

        if (bHandlerFailed)
        {
            OutError = EIPCError::Unknown;
            return false;
        }
        if (!bPassOk && StopError == EIPCError::ReadMemoryEmpty && !Incoming.IsCreator())
        {
            if (bCreatorGone)
            {
                StopError = EIPCError::ServerClosed;
                State->bServerClosed = true;
            }
            else if (!bDelivered && !Incoming.IsCreatorAlive())
            {
                bCreatorGone = true;
                continue;
            }
        }
        if (!bAll && bDelivered && bPassOk)
        {
            OutError = EIPCError::OK;
            return true;
        }
        if (!bAll && bDelivered)
        {
            // A frame was delivered but the release failed: reported as PumpSingleMessage always did.
            OutError = StopError;
            return false;
        }
        // Only running out of messages counts as success for PumpAllMessages; a malformed frame is
        // reported even when its error happens to be ReadMemoryEmpty.
        if (bAll && bDelivered && !bPassOk && StopError == EIPCError::ReadMemoryEmpty)
        {
            OutError = EIPCError::OK;
            return true;
        }
        OutError = StopError;
        return false;
    }
}

bool FMessageProtocolV1::PumpSingleMessage(EIPCError& OutError)
{
    try
    {
        return Pump(false, OutError);
    }
    catch (...)
    {
        OutError = EIPCError::Unknown;
        return false;
    }
}

bool FMessageProtocolV1::PumpAllMessages(EIPCError& OutError)
{
    try
    {
        return Pump(true, OutError);
    }
    catch (...)
    {
        OutError = EIPCError::Unknown;
        return false;
    }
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

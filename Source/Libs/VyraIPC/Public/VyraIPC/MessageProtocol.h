#pragma once

#include "VyraIPC/IPCError.h"
#include "VyraIPC/MessagesFwd.h"
#include "VyraIPC/VyraIPCApi.h"

class FIPCPermissions;
class IMessageHandler;

// A duplex message channel between two processes of one machine, over two named shared-memory rings.
//
// The server calls Create with a base name B, the client Open with the same name. The creator writes
// ring B + "_1" and reads B + "_2"; the opener writes B + "_2" and reads B + "_1". Each side writes with
// WriteMessage and receives by pumping from its own loop: the library has no thread and nothing is
// delivered unless the owner pumps.
//
// A frame on a ring is: uint32 L (the number of bytes after it, 8 + body size), uint64 type id, body.
// Frames follow each other without padding and may wrap at any byte. The frame, the type ids and the
// body encodings are a wire protocol shared with peers built elsewhere.
//
// No call ever waits: every ring access takes the ring's lock with a 0 ms time-out, so a call that
// meets the peer holding the lock fails at once and the caller retries on its next loop turn. A failed
// write or pump leaves the rings as they were. Every call returns true with OK, or false with the
// reason in OutError; nothing is thrown.
//
// The object has no lock of its own: Create/Open must not run concurrently with other calls on it.
class VYRAIPC_API FMessageProtocolV1
{
public:
    // Handler receives what is pumped; it is not owned and may be null as long as nothing is pumped.
    explicit FMessageProtocolV1(IMessageHandler* Handler);
    // Closes both rings. On the creator's side this removes the liveness marker the opener tests.
    ~FMessageProtocolV1();

    FMessageProtocolV1(const FMessageProtocolV1&) = delete;
    FMessageProtocolV1& operator=(const FMessageProtocolV1&) = delete;

    // Creates both rings: OutgoingSize and IncomingSize are the total mapping sizes (36-byte header
    // included) of B + "_1" and B + "_2". Permissions (may be null: default security of this process)
    // secures all six kernel objects and is only used during the call. Closes first; on failure
    // nothing of either ring stays held.
    bool Create(const char* BaseName, unsigned long long OutgoingSize, unsigned long long IncomingSize,
                FIPCPermissions* Permissions, EIPCError& OutError);

    // Opens the rings a creator made under BaseName; the sizes come from the creator. Closes first; on
    // failure nothing stays held.
    bool Open(const char* BaseName, EIPCError& OutError);

    // Appends one frame to the outgoing ring, wholly or not at all. WriteMemoryFull when it does not
    // fit (retry later, the ring is unchanged); ServerClosed on the opener's side once the creator has
    // gone, and on a protocol that was never created or opened.
    bool WriteMessage(const FHelloMessage& Message, EIPCError& OutError);
    bool WriteMessage(const FHelloResultMessage& Message, EIPCError& OutError);
    bool WriteMessage(const FInstallHelperInitCompleteMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FEnumerateInstalledArtifactsRequestMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FEnumerateInstalledArtifactsResponseMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FCleanUpdatedArtifactsRequestMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FCleanUpdatedArtifactsResponseMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FAbandonArtifactRequestMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FAbandonArtifactResponseMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FUninstallArtifactRequestMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FUninstallArtifactResponseMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FInstallTaskStartRequestMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FInstallTaskProgressRequestMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FInstallTaskProgressResponseMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FInstallTaskCompletedMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FInstallTaskStopMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FUserHelperRegistrationMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FUserHelperRegistrationResponseMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FClientApplicationRegistrationMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FClientApplicationRegistrationResponseMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FAppLaunchResponseMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FAppLaunchRequestMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FAnalyticsEventMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FCommandLineFwdMessage& Message, EIPCError& OutError);
    bool WriteMessage(const FCommandLineFwdResultMessage& Message, EIPCError& OutError);
    bool WriteMessage(const FServiceInitializationCompleteResponseMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FServiceInitializationCompleteMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FDevModeToggleMsg& Message, EIPCError& OutError);
    bool WriteMessage(const FCrashReportMsg& Message, EIPCError& OutError);

    // Delivers at most one message to the handler, after the lock has been released.
    // - false with OK: a frame of a type this library does not know was skipped.
    // - false with ReadMemoryEmpty: nothing waiting (ServerClosed instead on the opener's side once
    //   the creator has gone and the ring is drained).
    // - false with ReadMemoryLow or ReadMemoryEmpty: the frame at the head ended before its last
    //   field. That frame has been consumed and reported; the next pump goes on with the one after.
    // - false with ReadMemoryLow: the length at the head is one no writer can commit (below 8, or a
    //   frame larger than the ring holds). The framing is lost: everything unread has been dropped
    //   and logged, and the next frame written is delivered normally.
    // - false with Unknown: out of memory, or the handler threw (the exception stops here).
    // - false with ArgumentError: no handler; nothing was read.
    bool PumpSingleMessage(EIPCError& OutError);

    // Pumps until nothing more is delivered, taking the waiting frames in batches under one hold of the
    // lock each and delivering them after its release, in order. True with OK when at least one
    // message was delivered and the ring then ran empty; otherwise false with the error that stopped
    // it, even if messages were delivered before it: ReadMemoryEmpty on an empty ring (ServerClosed on
    // the opener's side once the creator has gone: reported by the first call that finds nothing),
    // OK when it stopped at a skipped frame of unknown type (the next call goes on after it),
    // ReadMemoryLow when a frame length no writer can commit made it drop what was unread.
    bool PumpAllMessages(EIPCError& OutError);

private:
    struct FState;

    template <typename TImpl>
    bool WriteBody(const TImpl& Body, EIPCError& OutError);

    bool Pump(bool bAll, EIPCError& OutError);

    FState* State;
    IMessageHandler* Handler;
};

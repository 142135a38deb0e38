/*
 * Defines one body struct per message, each with a fixed TypeId and a Visit that lists its fields,
 * and gathers them in FMessageVariant. It also turns a body into a frame, and a frame's payload
 * back into a variant. EncodeFrame writes a zero length placeholder, the type id and each field
 * through a TWireWriter, then patches the length once Written() is known. DecodePayload reads the
 * type id and returns Unknown for ids past the variant; otherwise it jumps through a per-source
 * table that emplaces the matching alternative and runs its Visit with the reader. A reader whose
 * Visit lists fewer fields than the writer's leaves the extra trailing ones for its caller to
 * skip, while a reader expecting more fields than a frame holds reports Malformed.
 */
#pragma once

// The private bodies of the message classes, the tagged union that holds one of them, and the framing
// of a body on a ring. A frame is: uint32 L (the bytes after it, 8 + body size), uint64 type id, body.
// The bodies list their fields in wire order; Visit walks them in that order for both directions, so
// the encoder and the decoder cannot disagree about a layout.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "VyraIPC/Messages.h"
#include "WireFormat.h"

namespace VyraIPC
{
    using Wire::FEnvironment;
}

// Every body: TypeId, the public class it belongs to (FMessage), the fields with their defaults in
// wire order, and Visit, which hands each field to Visitor in that order and stops at the first
// visit that returns false.

struct FHelloMessageImpl
{
    // Must equal this struct's position in FMessageVariant. EncodeFrame writes TypeId, but
    // DecodeByIndex picks the alternative by position, so a mismatch would decode a frame into a
    // different body. The ids travel on the wire, so renumbering one changes which body a peer
    // reads for that frame.
    static constexpr std::uint64_t TypeId = 0;
    using FMessage = FHelloMessage;

    std::uint64_t Id = 0;
    std::string Name;

    // TSelf is deduced as const when encoding, because EncodeFrame passes a const body, and as
    // non-const when decoding, so one field list serves both directions. && short-circuits: once a
    // visit fails, later fields are not visited, and a decode leaves them at their defaults.
    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.Id) && Visitor(Self.Name); }
};

struct FHelloResultMessageImpl
{
    static constexpr std::uint64_t TypeId = 1;
    using FMessage = FHelloResultMessage;

    std::uint64_t Id = 0;
    bool Success = false;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.Id) && Visitor(Self.Success); }
};

struct FInstallHelperInitCompleteMsgImpl
{
    static constexpr std::uint64_t TypeId = 2;
    using FMessage = FInstallHelperInitCompleteMsg;

    std::string TaskId;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.TaskId); }
};

struct FEnumerateInstalledArtifactsRequestMsgImpl
{
    static constexpr std::uint64_t TypeId = 3;
    using FMessage = FEnumerateInstalledArtifactsRequestMsg;

    std::string TaskId;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.TaskId); }
};

struct FEnumerateInstalledArtifactsResponseMsgImpl
{
    static constexpr std::uint64_t TypeId = 4;
    using FMessage = FEnumerateInstalledArtifactsResponseMsg;

    std::string TaskId;
    std::uint32_t InstallationIndex = 0;
    std::uint32_t NumInstallations = 0;
    std::string NamespaceId;
    std::string ItemId;
    std::string ArtifactId;
    std::wstring InstallDirectory;
    std::string BinaryVersion;

    // Eight fields in wire order. Inserting one in the middle shifts every later field for a peer
    // whose list lacks it, while appending at the end only leaves trailing bytes that such a peer
    // skips.
    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.TaskId) && Visitor(Self.InstallationIndex) && Visitor(Self.NumInstallations) && Visitor(Self.NamespaceId) && Visitor(Self.ItemId) && Visitor(Self.ArtifactId) && Visitor(Self.InstallDirectory) && Visitor(Self.BinaryVersion); }
};

struct FCleanUpdatedArtifactsRequestMsgImpl
{
    static constexpr std::uint64_t TypeId = 5;
    using FMessage = FCleanUpdatedArtifactsRequestMsg;

    std::string TaskId;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.TaskId); }
};

struct FCleanUpdatedArtifactsResponseMsgImpl
{
    static constexpr std::uint64_t TypeId = 6;
    using FMessage = FCleanUpdatedArtifactsResponseMsg;

    std::string TaskId;
    bool Success = false;
    std::string ErrorCode;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.TaskId) && Visitor(Self.Success) && Visitor(Self.ErrorCode); }
};

struct FAbandonArtifactRequestMsgImpl
{
    static constexpr std::uint64_t TypeId = 7;
    using FMessage = FAbandonArtifactRequestMsg;

    std::string TaskId;
    std::string InstallationId;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.TaskId) && Visitor(Self.InstallationId); }
};

struct FAbandonArtifactResponseMsgImpl
{
    static constexpr std::uint64_t TypeId = 8;
    using FMessage = FAbandonArtifactResponseMsg;

    std::string TaskId;
    bool Success = false;
    std::string ErrorCode;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.TaskId) && Visitor(Self.Success) && Visitor(Self.ErrorCode); }
};

struct FUninstallArtifactRequestMsgImpl
{
    static constexpr std::uint64_t TypeId = 9;
    using FMessage = FUninstallArtifactRequestMsg;

    std::string TaskId;
    std::string InstallationId;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.TaskId) && Visitor(Self.InstallationId); }
};

struct FUninstallArtifactResponseMsgImpl
{
    static constexpr std::uint64_t TypeId = 10;
    using FMessage = FUninstallArtifactResponseMsg;

    std::string TaskId;
    bool Success = false;
    std::string ErrorCode;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.TaskId) && Visitor(Self.Success) && Visitor(Self.ErrorCode); }
};

struct FInstallTaskStartRequestMsgImpl
{
    static constexpr std::uint64_t TypeId = 11;
    using FMessage = FInstallTaskStartRequestMsg;

    std::string TaskId;
    std::string NamespaceId;
    std::string ItemId;
    std::string ArtifactId;
    std::string LabelName;
    std::wstring InstallDirectory;
    std::wstring StagingDirectory;
    std::string InstallationMode;
    std::string VerifyMode;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.TaskId) && Visitor(Self.NamespaceId) && Visitor(Self.ItemId) && Visitor(Self.ArtifactId) && Visitor(Self.LabelName) && Visitor(Self.InstallDirectory) && Visitor(Self.StagingDirectory) && Visitor(Self.InstallationMode) && Visitor(Self.VerifyMode); }
};

struct FInstallTaskProgressRequestMsgImpl
{
    static constexpr std::uint64_t TypeId = 12;
    using FMessage = FInstallTaskProgressRequestMsg;

    std::string TaskId;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.TaskId); }
};

struct FInstallTaskProgressResponseMsgImpl
{
    static constexpr std::uint64_t TypeId = 13;
    using FMessage = FInstallTaskProgressResponseMsg;

    std::string TaskId;
    std::string Status;
    std::string AlertCode;
    // A body built without setting this sends -1.0f, whereas the completed message's matching
    // field defaults to 0.0f.
    float CompletionProgress = -1.0f;
    std::uint64_t AverageDownloadSpeed = 0;
    std::uint64_t AverageDiskReadSpeed = 0;
    std::uint64_t AverageDiskWriteSpeed = 0;
    std::uint64_t DownloadedBytes = 0;
    std::uint64_t DiskReadBytes = 0;
    std::uint64_t DiskWriteBytes = 0;
    std::uint64_t TotalDownloadRequiredBytes = 0;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.TaskId) && Visitor(Self.Status) && Visitor(Self.AlertCode) && Visitor(Self.CompletionProgress) && Visitor(Self.AverageDownloadSpeed) && Visitor(Self.AverageDiskReadSpeed) && Visitor(Self.AverageDiskWriteSpeed) && Visitor(Self.DownloadedBytes) && Visitor(Self.DiskReadBytes) && Visitor(Self.DiskWriteBytes) && Visitor(Self.TotalDownloadRequiredBytes); }
};

struct FInstallTaskCompletedMsgImpl
{
    static constexpr std::uint64_t TypeId = 14;
    using FMessage = FInstallTaskCompletedMsg;

    std::string TaskId;
    std::string Status;
    float CompletionProgress = 0.0f;
    bool Success = false;
    std::string ErrorCode;
    std::uint64_t AverageDownloadSpeed = 0;
    std::uint64_t AverageDiskReadSpeed = 0;
    std::uint64_t AverageDiskWriteSpeed = 0;
    std::uint64_t TotalDownloadedBytes = 0;
    std::uint64_t TotalDiskReadBytes = 0;
    std::uint64_t TotalDiskWriteBytes = 0;
    std::uint64_t TotalDownloadRequiredBytes = 0;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.TaskId) && Visitor(Self.Status) && Visitor(Self.CompletionProgress) && Visitor(Self.Success) && Visitor(Self.ErrorCode) && Visitor(Self.AverageDownloadSpeed) && Visitor(Self.AverageDiskReadSpeed) && Visitor(Self.AverageDiskWriteSpeed) && Visitor(Self.TotalDownloadedBytes) && Visitor(Self.TotalDiskReadBytes) && Visitor(Self.TotalDiskWriteBytes) && Visitor(Self.TotalDownloadRequiredBytes); }
};

struct FInstallTaskStopMsgImpl
{
    static constexpr std::uint64_t TypeId = 15;
    using FMessage = FInstallTaskStopMsg;

    std::string TaskId;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.TaskId); }
};

struct FUserHelperRegistrationMsgImpl
{
    static constexpr std::uint64_t TypeId = 16;
    using FMessage = FUserHelperRegistrationMsg;

    std::string OsUserId;
    std::string DedicatedIpcChannelName;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.OsUserId) && Visitor(Self.DedicatedIpcChannelName); }
};

struct FUserHelperRegistrationResponseMsgImpl
{
    static constexpr std::uint64_t TypeId = 17;
    using FMessage = FUserHelperRegistrationResponseMsg;

    std::string OsUserId;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.OsUserId); }
};

struct FClientApplicationRegistrationMsgImpl
{
    static constexpr std::uint64_t TypeId = 18;
    using FMessage = FClientApplicationRegistrationMsg;

    std::string ClientAppToken;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.ClientAppToken); }
};

struct FClientApplicationRegistrationResponseMsgImpl
{
    static constexpr std::uint64_t TypeId = 19;
    using FMessage = FClientApplicationRegistrationResponseMsg;

    std::string ClientAppToken;
    std::int32_t InitializationCompleteCode = 0;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.ClientAppToken) && Visitor(Self.InitializationCompleteCode); }
};

struct FAppLaunchResponseMsgImpl
{
    static constexpr std::uint64_t TypeId = 20;
    using FMessage = FAppLaunchResponseMsg;

    std::string TaskId;
    std::uint32_t Status = 0;
    std::uint32_t ProcessId = 0;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.TaskId) && Visitor(Self.Status) && Visitor(Self.ProcessId); }
};

struct FAppLaunchRequestMsgImpl
{
    static constexpr std::uint64_t TypeId = 21;
    using FMessage = FAppLaunchRequestMsg;

    std::string TaskId;
    std::wstring ExePath;
    std::wstring ExeArgs;
    VyraIPC::FEnvironment Environment;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.TaskId) && Visitor(Self.ExePath) && Visitor(Self.ExeArgs) && Visitor(Self.Environment); }
};

struct FAnalyticsEventMsgImpl
{
    static constexpr std::uint64_t TypeId = 22;
    using FMessage = FAnalyticsEventMsg;

    std::string EventJSON;
    std::string AppId;
    std::string AppVersion;
    std::string AppEnvironment;
    std::string TimeStamp;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.EventJSON) && Visitor(Self.AppId) && Visitor(Self.AppVersion) && Visitor(Self.AppEnvironment) && Visitor(Self.TimeStamp); }
};

struct FCommandLineFwdMessageImpl
{
    static constexpr std::uint64_t TypeId = 23;
    using FMessage = FCommandLineFwdMessage;

    std::uint64_t Id = 0;
    std::wstring Command;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.Id) && Visitor(Self.Command); }
};

struct FCommandLineFwdResultMessageImpl
{
    static constexpr std::uint64_t TypeId = 24;
    using FMessage = FCommandLineFwdResultMessage;

    std::uint64_t Id = 0;
    bool Success = false;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.Id) && Visitor(Self.Success); }
};

struct FServiceInitializationCompleteResponseMsgImpl
{
    static constexpr std::uint64_t TypeId = 25;
    using FMessage = FServiceInitializationCompleteResponseMsg;

    // No fields, so the frame is just L and the type id. EncodeFrame computes Written() = 12 and L
    // = 12 - 4 = 8, and the decoder succeeds as soon as the id is read.
    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf&, TVisitor&) { return true; }
};

struct FServiceInitializationCompleteMsgImpl
{
    static constexpr std::uint64_t TypeId = 26;
    using FMessage = FServiceInitializationCompleteMsg;

    std::int32_t InitCompleteCode = 0;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.InitCompleteCode); }
};

struct FDevModeToggleMsgImpl
{
    static constexpr std::uint64_t TypeId = 27;
    using FMessage = FDevModeToggleMsg;

    bool Enabled = false;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.Enabled); }
};

struct FCrashReportMsgImpl
{
    static constexpr std::uint64_t TypeId = 28;
    using FMessage = FCrashReportMsg;

    std::string AppName;
    std::string CrashFolder;

    template <typename TSelf, typename TVisitor>
    static bool Visit(TSelf& Self, TVisitor& Visitor) { return Visitor(Self.AppName) && Visitor(Self.CrashFolder); }
};

namespace VyraIPC
{
    // Exactly one message body; the index of the alternative is the message's type id.
    using FMessageVariant = std::variant<
        FHelloMessageImpl,
        FHelloResultMessageImpl,
        FInstallHelperInitCompleteMsgImpl,
        FEnumerateInstalledArtifactsRequestMsgImpl,
        FEnumerateInstalledArtifactsResponseMsgImpl,
        FCleanUpdatedArtifactsRequestMsgImpl,
        FCleanUpdatedArtifactsResponseMsgImpl,
        FAbandonArtifactRequestMsgImpl,
        FAbandonArtifactResponseMsgImpl,
        FUninstallArtifactRequestMsgImpl,
        FUninstallArtifactResponseMsgImpl,
        FInstallTaskStartRequestMsgImpl,
        FInstallTaskProgressRequestMsgImpl,
        FInstallTaskProgressResponseMsgImpl,
        FInstallTaskCompletedMsgImpl,
        FInstallTaskStopMsgImpl,
        FUserHelperRegistrationMsgImpl,
        FUserHelperRegistrationResponseMsgImpl,
        FClientApplicationRegistrationMsgImpl,
        FClientApplicationRegistrationResponseMsgImpl,
        FAppLaunchResponseMsgImpl,
        FAppLaunchRequestMsgImpl,
        FAnalyticsEventMsgImpl,
        FCommandLineFwdMessageImpl,
        FCommandLineFwdResultMessageImpl,
        FServiceInitializationCompleteResponseMsgImpl,
        FServiceInitializationCompleteMsgImpl,
        FDevModeToggleMsgImpl,
        FCrashReportMsgImpl>;

    // DecodePayload uses this both as the bound on accepted type ids and as the size of the
    // dispatch table, so it must grow with the variant list.
    constexpr std::uint64_t NumMessageTypes = 29;
    // Fails the build if a body is added to or removed from the variant without updating
    // NumMessageTypes. It does not check that each TypeId matches its position.
    static_assert(std::variant_size_v<FMessageVariant> == NumMessageTypes);

    // Size of the frame's length field and of the type id that opens every frame's payload.
    constexpr std::uint64_t FrameLengthBytes = 4;
    constexpr std::uint64_t FrameTypeIdBytes = 8;

    // The library's way past the message classes' private parts.
    struct FMessageAccess
    {
        // Both accessors dereference the message's Body member and return a reference into that
        // message, valid only while the message lives and keeps the same body.
        template <typename TMessage>
        static const auto& Body(const TMessage& Message)
        {
            return *Message.Body;
        }

        template <typename TMessage>
        static auto& MutableBody(TMessage& Message)
        {
            return *Message.Body;
        }

        // Moves a decoded body into a new message object (one allocation: the body structure).
        template <typename TImpl>
        static typename TImpl::FMessage Make(TImpl&& Body)
        {
            // Body is moved from, so the caller's body is left in a moved-from state and should
            // not be read afterwards.
            return typename TImpl::FMessage(std::move(Body));
        }
    };

    // Encodes one frame into a sink (see TWireWriter for its Put and Fail) that can also overwrite the
    // frame's first four bytes once the length is known:
    //   bool PatchLength(std::uint32_t Length)
    template <typename TSink, typename TImpl>
    bool EncodeFrame(TSink& Sink, const TImpl& Body)
    {
        // The writer counts bytes as it puts them, so Written() below is the frame's total size
        // including the length field.
        Wire::TWireWriter<TSink> Writer(Sink);
        // The length is unknown until every field is written, so four zero bytes hold its place
        // and PatchLength overwrites them at the end.
        const std::uint32_t Placeholder = 0;
        const std::uint64_t TypeId = TImpl::TypeId;
        // The order is length slot, then type id, then the fields in Visit order. On any failure
        // the function returns at once and PatchLength is never called.
        if (!Writer(Placeholder) || !Writer(TypeId) || !TImpl::Visit(Body, Writer))
        {
            return false;
        }
        // L excludes its own four bytes. For an 8-byte type id plus a 20-byte body, Written() is
        // 32 and L is 28.
        const std::uint64_t Length = Writer.Written() - FrameLengthBytes;
        // L is stored in 32 bits, so a payload longer than the uint32 maximum cannot be described.
        // It is reported through the sink instead of being cut down by the cast.
        if (Length > std::numeric_limits<std::uint32_t>::max())
        {
            Sink.Fail(EIPCError::WriteBufferTooLong);
            return false;
        }
        // The encode succeeds only if the sink can overwrite the placeholder; its answer is
        // returned as is.
        return Sink.PatchLength(static_cast<std::uint32_t>(Length));
    }

    namespace Detail
    {
        template <std::size_t Index, typename TSource>
        bool DecodeAlternative(Wire::TWireReader<TSource>& Reader, FMessageVariant& Out)
        {
            // emplace destroys whatever Out held and default-constructs alternative Index. If a
            // later field fails, Out holds that body partly filled, with the remaining fields at
            // their defaults.
            auto& Body = Out.template emplace<Index>();
            // Body is a reference, so decay_t recovers the struct type whose static Visit is then
            // called with the reader as the visitor.
            return std::decay_t<decltype(Body)>::Visit(Body, Reader);
        }

        template <typename TSource, std::size_t... Indices>
        bool DecodeByIndex(std::size_t TypeId, Wire::TWireReader<TSource>& Reader, FMessageVariant& Out,
                           std::index_sequence<Indices...>)
        {
            using FDecode = bool (*)(Wire::TWireReader<TSource>&, FMessageVariant&);
            // Holds one function per alternative, built once per source type; entry i decodes
            // alternative i. For example, Table[14] emplaces FInstallTaskCompletedMsgImpl.
            static constexpr FDecode Table[] = {&DecodeAlternative<Indices, TSource>...};
            // There is no bound check here: TypeId must be below NumMessageTypes, which
            // DecodePayload ensures before calling.
            return Table[TypeId](Reader, Out);
        }
    } // namespace Detail

    enum class EDecodeResult
    {
        Decoded,  // Out holds the message
        Unknown,  // a type id this library does not know; nothing decoded, not an error
        Malformed // the frame ended before a field: Reader.Error() says how
    };

    // Decodes the payload of one frame (type id and body) from a reader limited to the frame. Bytes
    // left after the last field are not read; the caller skips them with the rest of the frame.
    template <typename TSource>
    EDecodeResult DecodePayload(Wire::TWireReader<TSource>& Reader, FMessageVariant& Out)
    {
        // The type id is the first thing in the payload, read as a full 64-bit value before any
        // body field.
        std::uint64_t TypeId = 0;
        // The frame has too few bytes left to hold an id, so nothing is emplaced and Out is
        // untouched.
        if (!Reader(TypeId))
        {
            return EDecodeResult::Malformed;
        }
        // For example, id 29 returns Unknown without emplacing, so Out keeps its previous contents
        // and the caller moves on to the next frame.
        if (TypeId >= NumMessageTypes)
        {
            return EDecodeResult::Unknown;
        }
        // TypeId is below 29 here, so the cast to size_t keeps its value. A failed field read
        // inside the body becomes Malformed.
        return Detail::DecodeByIndex(static_cast<std::size_t>(TypeId), Reader, Out,
                                     std::make_index_sequence<NumMessageTypes>())
                   ? EDecodeResult::Decoded
                   : EDecodeResult::Malformed;
    }
} // namespace VyraIPC

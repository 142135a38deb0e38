/*
 * Declares the value types that carry one message each over FMessageProtocolV1. A sender builds
 * one with the default constructor and setters and passes it to WriteMessage. On receipt, a pump
 * builds one from a decoded body through the private constructor and hands it to IMessageHandler
 * as a temporary. Each class holds only a pointer to a body struct defined inside VyraIPC, so
 * every exported class is one pointer wide and body changes leave the class layout alone. The
 * classes appear in type-id order, 0 to 28.
 */
#pragma once

// The 29 message classes of VyraIPC, one per type id of the protocol (see MessageProtocol.h).
//
// Every class is a small value type with a getter and a setter per field. Its fields live in a private
// body that VyraIPC's own constructors, copy constructor and destructor allocate and free, so a
// caller never frees memory that VyraIPC allocated. Messages can be copied but not assigned.
// Out of memory inside these functions ends the process: no exception crosses the DLL boundary. (The
// library's own constructor from a received body may throw: a pump reports that as Unknown.)
//
// Strings:
// - A string getter returns the object's own zero-terminated copy, valid until the field is set again
//   or the object is destroyed.
// - A string setter copies its argument up to the terminator; a null argument is taken as empty.
// - Narrow strings are byte strings: VyraIPC neither checks nor converts their encoding. Wide strings
//   are UTF-16.
// Numbers are passed as they are: unsigned int for u32 fields, int for i32, unsigned long long for
// u64, float for the progress fields.

#include "VyraIPC/VyraIPCApi.h"

namespace VyraIPC
{
    // Only declared here. Every message class below names it as friend, which gives it access to
    // Body and to the constructor from a body; no other code outside a class can reach them.
    struct FMessageAccess;
}

// One body type per message class, in type-id order. They are incomplete in this header, so public
// code can hold them only behind a pointer or name them in declarations. Only code that sees
// VyraIPC's own definitions can build or read a body.
struct FHelloMessageImpl;
struct FHelloResultMessageImpl;
struct FInstallHelperInitCompleteMsgImpl;
struct FEnumerateInstalledArtifactsRequestMsgImpl;
struct FEnumerateInstalledArtifactsResponseMsgImpl;
struct FCleanUpdatedArtifactsRequestMsgImpl;
struct FCleanUpdatedArtifactsResponseMsgImpl;
struct FAbandonArtifactRequestMsgImpl;
struct FAbandonArtifactResponseMsgImpl;
struct FUninstallArtifactRequestMsgImpl;
struct FUninstallArtifactResponseMsgImpl;
struct FInstallTaskStartRequestMsgImpl;
struct FInstallTaskProgressRequestMsgImpl;
struct FInstallTaskProgressResponseMsgImpl;
struct FInstallTaskCompletedMsgImpl;
struct FInstallTaskStopMsgImpl;
struct FUserHelperRegistrationMsgImpl;
struct FUserHelperRegistrationResponseMsgImpl;
struct FClientApplicationRegistrationMsgImpl;
struct FClientApplicationRegistrationResponseMsgImpl;
struct FAppLaunchResponseMsgImpl;
struct FAppLaunchRequestMsgImpl;
struct FAnalyticsEventMsgImpl;
struct FCommandLineFwdMessageImpl;
struct FCommandLineFwdResultMessageImpl;
struct FServiceInitializationCompleteResponseMsgImpl;
struct FServiceInitializationCompleteMsgImpl;
struct FDevModeToggleMsgImpl;
struct FCrashReportMsgImpl;

// Type id 0.
class VYRAIPC_API FHelloMessage
{
public:
    // Gives an empty message to fill with setters before WriteMessage. Every class in this file
    // has this same shape of constructors, destructor and deleted assignment, so what is said here
    // of FHelloMessage holds for each of the 29.
    FHelloMessage() noexcept;
    // The copy gets its own body, independent of the source. That makes it the way for a handler
    // to keep a received message past the call: copy-construct it, then let the temporary go.
    FHelloMessage(const FHelloMessage& Other) noexcept;
    // Assignment is deleted, so an existing message cannot be overwritten from another. To reuse
    // one, set its fields again; to duplicate one, copy-construct a new object.
    FHelloMessage& operator=(const FHelloMessage&) = delete;
    // Releases the body and every string a getter handed out. A pointer from GetName must not be
    // used once the message is gone, even when another copy of the message still lives.
    ~FHelloMessage();

    unsigned long long GetId() const noexcept;
    void SetId(unsigned long long Value) noexcept;
    const char* GetName() const noexcept;
    // Worked case: after SetName(nullptr), GetName() gives an empty string, not null. A later
    // SetName("x") ends the life of that earlier pointer, but SetId leaves it valid, because only
    // setting the same field replaces its copy.
    void SetName(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    // Takes a body by value and is reachable only through FMessageAccess. It is the one
    // constructor not marked noexcept, so a failure while taking over a received body can leave it
    // as an exception; the pump turns that into Unknown.
    explicit FHelloMessage(FHelloMessageImpl InBody);
    // Owned by this object alone. It is set by each constructor and released by the destructor;
    // two messages never share one, since a copy gets a body of its own.
    FHelloMessageImpl* Body;
};

// Type id 1.
class VYRAIPC_API FHelloResultMessage
{
public:
    FHelloResultMessage() noexcept;
    FHelloResultMessage(const FHelloResultMessage& Other) noexcept;
    FHelloResultMessage& operator=(const FHelloResultMessage&) = delete;
    ~FHelloResultMessage();

    // Same u64 Id type as FHelloMessage, so a reply can carry the id of the hello it answers
    // without conversion.
    unsigned long long GetId() const noexcept;
    void SetId(unsigned long long Value) noexcept;
    bool GetSuccess() const noexcept;
    void SetSuccess(bool Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FHelloResultMessage(FHelloResultMessageImpl InBody);
    FHelloResultMessageImpl* Body;
};

// Type id 2.
class VYRAIPC_API FInstallHelperInitCompleteMsg
{
public:
    FInstallHelperInitCompleteMsg() noexcept;
    FInstallHelperInitCompleteMsg(const FInstallHelperInitCompleteMsg& Other) noexcept;
    FInstallHelperInitCompleteMsg& operator=(const FInstallHelperInitCompleteMsg&) = delete;
    ~FInstallHelperInitCompleteMsg();

    // TaskId is a byte string copied on set. Most classes below carry a TaskId of this same form,
    // but nothing in these types links two messages that share one; matching them is up to the
    // peers.
    const char* GetTaskId() const noexcept;
    void SetTaskId(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FInstallHelperInitCompleteMsg(FInstallHelperInitCompleteMsgImpl InBody);
    FInstallHelperInitCompleteMsgImpl* Body;
};

// Type id 3.
class VYRAIPC_API FEnumerateInstalledArtifactsRequestMsg
{
public:
    FEnumerateInstalledArtifactsRequestMsg() noexcept;
    FEnumerateInstalledArtifactsRequestMsg(const FEnumerateInstalledArtifactsRequestMsg& Other) noexcept;
    FEnumerateInstalledArtifactsRequestMsg& operator=(const FEnumerateInstalledArtifactsRequestMsg&) = delete;
    ~FEnumerateInstalledArtifactsRequestMsg();

    const char* GetTaskId() const noexcept;
    void SetTaskId(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FEnumerateInstalledArtifactsRequestMsg(FEnumerateInstalledArtifactsRequestMsgImpl InBody);
    FEnumerateInstalledArtifactsRequestMsgImpl* Body;
};

// Type id 4.
class VYRAIPC_API FEnumerateInstalledArtifactsResponseMsg
{
public:
    FEnumerateInstalledArtifactsResponseMsg() noexcept;
    FEnumerateInstalledArtifactsResponseMsg(const FEnumerateInstalledArtifactsResponseMsg& Other) noexcept;
    FEnumerateInstalledArtifactsResponseMsg& operator=(const FEnumerateInstalledArtifactsResponseMsg&) = delete;
    ~FEnumerateInstalledArtifactsResponseMsg();

    const char* GetTaskId() const noexcept;
    void SetTaskId(const char* Value) noexcept;
    // Index and count are two separate u32 fields, passed as given. A value of 5 with a count of 3
    // is carried just as set: the setters report nothing, so any relation between the two is kept
    // by the sender.
    unsigned int GetInstallationIndex() const noexcept;
    void SetInstallationIndex(unsigned int Value) noexcept;
    unsigned int GetNumInstallations() const noexcept;
    void SetNumInstallations(unsigned int Value) noexcept;
    const char* GetNamespaceId() const noexcept;
    void SetNamespaceId(const char* Value) noexcept;
    const char* GetItemId() const noexcept;
    void SetItemId(const char* Value) noexcept;
    const char* GetArtifactId() const noexcept;
    void SetArtifactId(const char* Value) noexcept;
    // The only wide field of this class, a UTF-16 directory. TaskId, NamespaceId, ItemId,
    // ArtifactId and BinaryVersion are byte strings passed on without conversion, so their getters
    // and setters take char, not wchar_t.
    const wchar_t* GetInstallDirectory() const noexcept;
    void SetInstallDirectory(const wchar_t* Value) noexcept;
    const char* GetBinaryVersion() const noexcept;
    void SetBinaryVersion(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FEnumerateInstalledArtifactsResponseMsg(FEnumerateInstalledArtifactsResponseMsgImpl InBody);
    FEnumerateInstalledArtifactsResponseMsgImpl* Body;
};

// Type id 5.
class VYRAIPC_API FCleanUpdatedArtifactsRequestMsg
{
public:
    FCleanUpdatedArtifactsRequestMsg() noexcept;
    FCleanUpdatedArtifactsRequestMsg(const FCleanUpdatedArtifactsRequestMsg& Other) noexcept;
    FCleanUpdatedArtifactsRequestMsg& operator=(const FCleanUpdatedArtifactsRequestMsg&) = delete;
    ~FCleanUpdatedArtifactsRequestMsg();

    // Single-field request: only TaskId. The matching response is type 6, whose TaskId is the one
    // field the two share.
    const char* GetTaskId() const noexcept;
    void SetTaskId(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FCleanUpdatedArtifactsRequestMsg(FCleanUpdatedArtifactsRequestMsgImpl InBody);
    FCleanUpdatedArtifactsRequestMsgImpl* Body;
};

// Type id 6.
class VYRAIPC_API FCleanUpdatedArtifactsResponseMsg
{
public:
    FCleanUpdatedArtifactsResponseMsg() noexcept;
    FCleanUpdatedArtifactsResponseMsg(const FCleanUpdatedArtifactsResponseMsg& Other) noexcept;
    FCleanUpdatedArtifactsResponseMsg& operator=(const FCleanUpdatedArtifactsResponseMsg&) = delete;
    ~FCleanUpdatedArtifactsResponseMsg();

    const char* GetTaskId() const noexcept;
    void SetTaskId(const char* Value) noexcept;
    // Success and ErrorCode are set independently of each other. The trio of TaskId, Success and
    // ErrorCode recurs in types 6, 8 and 10 with the same getters, so code handling the three
    // answers can treat them alike.
    bool GetSuccess() const noexcept;
    void SetSuccess(bool Value) noexcept;
    const char* GetErrorCode() const noexcept;
    void SetErrorCode(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FCleanUpdatedArtifactsResponseMsg(FCleanUpdatedArtifactsResponseMsgImpl InBody);
    FCleanUpdatedArtifactsResponseMsgImpl* Body;
};

// Type id 7.
class VYRAIPC_API FAbandonArtifactRequestMsg
{
public:
    FAbandonArtifactRequestMsg() noexcept;
    FAbandonArtifactRequestMsg(const FAbandonArtifactRequestMsg& Other) noexcept;
    FAbandonArtifactRequestMsg& operator=(const FAbandonArtifactRequestMsg&) = delete;
    ~FAbandonArtifactRequestMsg();

    const char* GetTaskId() const noexcept;
    void SetTaskId(const char* Value) noexcept;
    // Same two byte-string fields as type 9. Only the type id tells them apart on the ring, and
    // so, on receipt, only the handler overload that gets called.
    const char* GetInstallationId() const noexcept;
    void SetInstallationId(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FAbandonArtifactRequestMsg(FAbandonArtifactRequestMsgImpl InBody);
    FAbandonArtifactRequestMsgImpl* Body;
};

// Type id 8.
class VYRAIPC_API FAbandonArtifactResponseMsg
{
public:
    FAbandonArtifactResponseMsg() noexcept;
    FAbandonArtifactResponseMsg(const FAbandonArtifactResponseMsg& Other) noexcept;
    FAbandonArtifactResponseMsg& operator=(const FAbandonArtifactResponseMsg&) = delete;
    ~FAbandonArtifactResponseMsg();

    const char* GetTaskId() const noexcept;
    void SetTaskId(const char* Value) noexcept;
    // A plain bool stored as set. ErrorCode beside it is a string, so the codes' values are fixed
    // by the peers, not by this type.
    bool GetSuccess() const noexcept;
    void SetSuccess(bool Value) noexcept;
    const char* GetErrorCode() const noexcept;
    void SetErrorCode(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FAbandonArtifactResponseMsg(FAbandonArtifactResponseMsgImpl InBody);
    FAbandonArtifactResponseMsgImpl* Body;
};

// Type id 9.
class VYRAIPC_API FUninstallArtifactRequestMsg
{
public:
    FUninstallArtifactRequestMsg() noexcept;
    FUninstallArtifactRequestMsg(const FUninstallArtifactRequestMsg& Other) noexcept;
    FUninstallArtifactRequestMsg& operator=(const FUninstallArtifactRequestMsg&) = delete;
    ~FUninstallArtifactRequestMsg();

    const char* GetTaskId() const noexcept;
    void SetTaskId(const char* Value) noexcept;
    // Same fields as type 7. After a copy, the copy's GetInstallationId returns its own string,
    // and setting the field on the original does not touch it.
    const char* GetInstallationId() const noexcept;
    void SetInstallationId(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FUninstallArtifactRequestMsg(FUninstallArtifactRequestMsgImpl InBody);
    FUninstallArtifactRequestMsgImpl* Body;
};

// Type id 10.
class VYRAIPC_API FUninstallArtifactResponseMsg
{
public:
    FUninstallArtifactResponseMsg() noexcept;
    FUninstallArtifactResponseMsg(const FUninstallArtifactResponseMsg& Other) noexcept;
    FUninstallArtifactResponseMsg& operator=(const FUninstallArtifactResponseMsg&) = delete;
    ~FUninstallArtifactResponseMsg();

    const char* GetTaskId() const noexcept;
    void SetTaskId(const char* Value) noexcept;
    bool GetSuccess() const noexcept;
    void SetSuccess(bool Value) noexcept;
    const char* GetErrorCode() const noexcept;
    void SetErrorCode(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FUninstallArtifactResponseMsg(FUninstallArtifactResponseMsgImpl InBody);
    FUninstallArtifactResponseMsgImpl* Body;
};

// Type id 11.
class VYRAIPC_API FInstallTaskStartRequestMsg
{
public:
    FInstallTaskStartRequestMsg() noexcept;
    FInstallTaskStartRequestMsg(const FInstallTaskStartRequestMsg& Other) noexcept;
    FInstallTaskStartRequestMsg& operator=(const FInstallTaskStartRequestMsg&) = delete;
    ~FInstallTaskStartRequestMsg();

    const char* GetTaskId() const noexcept;
    void SetTaskId(const char* Value) noexcept;
    const char* GetNamespaceId() const noexcept;
    void SetNamespaceId(const char* Value) noexcept;
    const char* GetItemId() const noexcept;
    void SetItemId(const char* Value) noexcept;
    const char* GetArtifactId() const noexcept;
    void SetArtifactId(const char* Value) noexcept;
    const char* GetLabelName() const noexcept;
    void SetLabelName(const char* Value) noexcept;
    // Two of the nine fields are UTF-16: InstallDirectory and StagingDirectory. The other seven
    // are byte strings, including InstallationMode and VerifyMode. These two are free text, so the
    // values the peers accept for them are not checked by this type.
    const wchar_t* GetInstallDirectory() const noexcept;
    void SetInstallDirectory(const wchar_t* Value) noexcept;
    const wchar_t* GetStagingDirectory() const noexcept;
    void SetStagingDirectory(const wchar_t* Value) noexcept;
    const char* GetInstallationMode() const noexcept;
    void SetInstallationMode(const char* Value) noexcept;
    const char* GetVerifyMode() const noexcept;
    void SetVerifyMode(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FInstallTaskStartRequestMsg(FInstallTaskStartRequestMsgImpl InBody);
    FInstallTaskStartRequestMsgImpl* Body;
};

// Type id 12.
class VYRAIPC_API FInstallTaskProgressRequestMsg
{
public:
    FInstallTaskProgressRequestMsg() noexcept;
    FInstallTaskProgressRequestMsg(const FInstallTaskProgressRequestMsg& Other) noexcept;
    FInstallTaskProgressRequestMsg& operator=(const FInstallTaskProgressRequestMsg&) = delete;
    ~FInstallTaskProgressRequestMsg();

    // Carries only the TaskId of the task whose progress is asked for. Any answer comes as type
    // 13, which repeats the TaskId.
    const char* GetTaskId() const noexcept;
    void SetTaskId(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FInstallTaskProgressRequestMsg(FInstallTaskProgressRequestMsgImpl InBody);
    FInstallTaskProgressRequestMsgImpl* Body;
};

// Type id 13. A new message's CompletionProgress is -1.0 (no progress known yet), not 0.
class VYRAIPC_API FInstallTaskProgressResponseMsg
{
public:
    FInstallTaskProgressResponseMsg() noexcept;
    FInstallTaskProgressResponseMsg(const FInstallTaskProgressResponseMsg& Other) noexcept;
    FInstallTaskProgressResponseMsg& operator=(const FInstallTaskProgressResponseMsg&) = delete;
    ~FInstallTaskProgressResponseMsg();

    const char* GetTaskId() const noexcept;
    void SetTaskId(const char* Value) noexcept;
    const char* GetStatus() const noexcept;
    void SetStatus(const char* Value) noexcept;
    const char* GetAlertCode() const noexcept;
    void SetAlertCode(const char* Value) noexcept;
    // Keeps -1.0 until set. A receiver that reads -1.0 cannot tell an unset field from a sender
    // that set -1.0 on purpose; any other value, such as 0.25, is carried as set.
    float GetCompletionProgress() const noexcept;
    void SetCompletionProgress(float Value) noexcept;
    // Seven u64 counters follow, each stored as given. The type enforces no relation among them:
    // for example, DownloadedBytes above TotalDownloadRequiredBytes is carried unchanged.
    unsigned long long GetAverageDownloadSpeed() const noexcept;
    void SetAverageDownloadSpeed(unsigned long long Value) noexcept;
    unsigned long long GetAverageDiskReadSpeed() const noexcept;
    void SetAverageDiskReadSpeed(unsigned long long Value) noexcept;
    unsigned long long GetAverageDiskWriteSpeed() const noexcept;
    void SetAverageDiskWriteSpeed(unsigned long long Value) noexcept;
    unsigned long long GetDownloadedBytes() const noexcept;
    void SetDownloadedBytes(unsigned long long Value) noexcept;
    unsigned long long GetDiskReadBytes() const noexcept;
    void SetDiskReadBytes(unsigned long long Value) noexcept;
    unsigned long long GetDiskWriteBytes() const noexcept;
    void SetDiskWriteBytes(unsigned long long Value) noexcept;
    unsigned long long GetTotalDownloadRequiredBytes() const noexcept;
    void SetTotalDownloadRequiredBytes(unsigned long long Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FInstallTaskProgressResponseMsg(FInstallTaskProgressResponseMsgImpl InBody);
    FInstallTaskProgressResponseMsgImpl* Body;
};

// Type id 14.
class VYRAIPC_API FInstallTaskCompletedMsg
{
public:
    FInstallTaskCompletedMsg() noexcept;
    FInstallTaskCompletedMsg(const FInstallTaskCompletedMsg& Other) noexcept;
    FInstallTaskCompletedMsg& operator=(const FInstallTaskCompletedMsg&) = delete;
    ~FInstallTaskCompletedMsg();

    const char* GetTaskId() const noexcept;
    void SetTaskId(const char* Value) noexcept;
    const char* GetStatus() const noexcept;
    void SetStatus(const char* Value) noexcept;
    // Carries a CompletionProgress like type 13, plus Success and ErrorCode. Its cumulative
    // counters are named TotalDownloadedBytes, TotalDiskReadBytes and TotalDiskWriteBytes, where
    // type 13 has DownloadedBytes, DiskReadBytes and DiskWriteBytes.
    float GetCompletionProgress() const noexcept;
    void SetCompletionProgress(float Value) noexcept;
    bool GetSuccess() const noexcept;
    void SetSuccess(bool Value) noexcept;
    const char* GetErrorCode() const noexcept;
    void SetErrorCode(const char* Value) noexcept;
    unsigned long long GetAverageDownloadSpeed() const noexcept;
    void SetAverageDownloadSpeed(unsigned long long Value) noexcept;
    unsigned long long GetAverageDiskReadSpeed() const noexcept;
    void SetAverageDiskReadSpeed(unsigned long long Value) noexcept;
    unsigned long long GetAverageDiskWriteSpeed() const noexcept;
    void SetAverageDiskWriteSpeed(unsigned long long Value) noexcept;
    unsigned long long GetTotalDownloadedBytes() const noexcept;
    void SetTotalDownloadedBytes(unsigned long long Value) noexcept;
    unsigned long long GetTotalDiskReadBytes() const noexcept;
    void SetTotalDiskReadBytes(unsigned long long Value) noexcept;
    unsigned long long GetTotalDiskWriteBytes() const noexcept;
    void SetTotalDiskWriteBytes(unsigned long long Value) noexcept;
    unsigned long long GetTotalDownloadRequiredBytes() const noexcept;
    void SetTotalDownloadRequiredBytes(unsigned long long Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FInstallTaskCompletedMsg(FInstallTaskCompletedMsgImpl InBody);
    FInstallTaskCompletedMsgImpl* Body;
};

// Type id 15.
class VYRAIPC_API FInstallTaskStopMsg
{
public:
    FInstallTaskStopMsg() noexcept;
    FInstallTaskStopMsg(const FInstallTaskStopMsg& Other) noexcept;
    FInstallTaskStopMsg& operator=(const FInstallTaskStopMsg&) = delete;
    ~FInstallTaskStopMsg();

    // Only TaskId. It is the one field shared by the task messages of types 11 to 15.
    const char* GetTaskId() const noexcept;
    void SetTaskId(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FInstallTaskStopMsg(FInstallTaskStopMsgImpl InBody);
    FInstallTaskStopMsgImpl* Body;
};

// Type id 16.
class VYRAIPC_API FUserHelperRegistrationMsg
{
public:
    FUserHelperRegistrationMsg() noexcept;
    FUserHelperRegistrationMsg(const FUserHelperRegistrationMsg& Other) noexcept;
    FUserHelperRegistrationMsg& operator=(const FUserHelperRegistrationMsg&) = delete;
    ~FUserHelperRegistrationMsg();

    // OsUserId is a byte string. The SID text that SecurityHelpers::GetCurrentProcessUserStringId
    // writes, such as "S-1-5-21-...", fits it directly, but the setter accepts any bytes.
    const char* GetOsUserId() const noexcept;
    void SetOsUserId(const char* Value) noexcept;
    // Only a string here. The name rules of FMessageProtocolV1 apply when it is later passed to
    // Create or Open: ArgumentError for an empty name, NameTooLong for one too long. A void setter
    // cannot report them.
    const char* GetDedicatedIpcChannelName() const noexcept;
    void SetDedicatedIpcChannelName(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FUserHelperRegistrationMsg(FUserHelperRegistrationMsgImpl InBody);
    FUserHelperRegistrationMsgImpl* Body;
};

// Type id 17.
class VYRAIPC_API FUserHelperRegistrationResponseMsg
{
public:
    FUserHelperRegistrationResponseMsg() noexcept;
    FUserHelperRegistrationResponseMsg(const FUserHelperRegistrationResponseMsg& Other) noexcept;
    FUserHelperRegistrationResponseMsg& operator=(const FUserHelperRegistrationResponseMsg&) = delete;
    ~FUserHelperRegistrationResponseMsg();

    // The response echoes only OsUserId; the channel name of type 16 is not repeated in it.
    const char* GetOsUserId() const noexcept;
    void SetOsUserId(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FUserHelperRegistrationResponseMsg(FUserHelperRegistrationResponseMsgImpl InBody);
    FUserHelperRegistrationResponseMsgImpl* Body;
};

// Type id 18.
class VYRAIPC_API FClientApplicationRegistrationMsg
{
public:
    FClientApplicationRegistrationMsg() noexcept;
    FClientApplicationRegistrationMsg(const FClientApplicationRegistrationMsg& Other) noexcept;
    FClientApplicationRegistrationMsg& operator=(const FClientApplicationRegistrationMsg&) = delete;
    ~FClientApplicationRegistrationMsg();

    // A single byte-string token. The response, type 19, carries the same token field beside a
    // signed code.
    const char* GetClientAppToken() const noexcept;
    void SetClientAppToken(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FClientApplicationRegistrationMsg(FClientApplicationRegistrationMsgImpl InBody);
    FClientApplicationRegistrationMsgImpl* Body;
};

// Type id 19.
class VYRAIPC_API FClientApplicationRegistrationResponseMsg
{
public:
    FClientApplicationRegistrationResponseMsg() noexcept;
    FClientApplicationRegistrationResponseMsg(const FClientApplicationRegistrationResponseMsg& Other) noexcept;
    FClientApplicationRegistrationResponseMsg& operator=(const FClientApplicationRegistrationResponseMsg&) = delete;
    ~FClientApplicationRegistrationResponseMsg();

    const char* GetClientAppToken() const noexcept;
    void SetClientAppToken(const char* Value) noexcept;
    // A signed 32-bit code passed unchanged: a negative value such as -1 reads back as -1 on the
    // other side.
    int GetInitializationCompleteCode() const noexcept;
    void SetInitializationCompleteCode(int Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FClientApplicationRegistrationResponseMsg(FClientApplicationRegistrationResponseMsgImpl InBody);
    FClientApplicationRegistrationResponseMsgImpl* Body;
};

// Type id 20.
class VYRAIPC_API FAppLaunchResponseMsg
{
public:
    // The response holds id 20 and the request id 21, the reverse of the request-before-response
    // order of types 3 to 10. The ids follow declaration order here, and the type id is the wire
    // contract, so moving either class to pair them renumbers the protocol.
    FAppLaunchResponseMsg() noexcept;
    FAppLaunchResponseMsg(const FAppLaunchResponseMsg& Other) noexcept;
    FAppLaunchResponseMsg& operator=(const FAppLaunchResponseMsg&) = delete;
    ~FAppLaunchResponseMsg();

    const char* GetTaskId() const noexcept;
    void SetTaskId(const char* Value) noexcept;
    // Status is a u32 here, unlike the string Status of types 13 and 14. ProcessId beside it is
    // also a plain u32.
    unsigned int GetStatus() const noexcept;
    void SetStatus(unsigned int Value) noexcept;
    unsigned int GetProcessId() const noexcept;
    void SetProcessId(unsigned int Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FAppLaunchResponseMsg(FAppLaunchResponseMsgImpl InBody);
    FAppLaunchResponseMsgImpl* Body;
};

// Type id 21.
class VYRAIPC_API FAppLaunchRequestMsg
{
public:
    FAppLaunchRequestMsg() noexcept;
    FAppLaunchRequestMsg(const FAppLaunchRequestMsg& Other) noexcept;
    FAppLaunchRequestMsg& operator=(const FAppLaunchRequestMsg&) = delete;
    ~FAppLaunchRequestMsg();

    const char* GetTaskId() const noexcept;
    void SetTaskId(const char* Value) noexcept;
    // ExePath and ExeArgs are UTF-16. The arguments travel as one string, not as a list, unlike
    // the environment below, which is kept as separate pairs.
    const wchar_t* GetExePath() const noexcept;
    void SetExePath(const wchar_t* Value) noexcept;
    const wchar_t* GetExeArgs() const noexcept;
    void SetExeArgs(const wchar_t* Value) noexcept;
    // The environment: an ordered list of name/value pairs; duplicates are kept.
    // Appends a pair (null counts as empty) and returns its index, the number of pairs before the call.
    unsigned int AddEnvironmentVariable(const wchar_t* Name, const wchar_t* Value) noexcept;
    // Counts every pair added, duplicates included. After AddEnvironmentVariable(L"A", L"1") and
    // AddEnvironmentVariable(L"A", L"2"), it returns 2, and the two calls returned 0 and 1.
    unsigned int GetNumEnvironmentVariables() const noexcept;
    // Null when Index is not below GetNumEnvironmentVariables().
    const wchar_t* GetEnvironmentVariableName(unsigned int Index) const noexcept;
    // Takes the index the pair's name uses. With the two pairs above, index 1 gives L"2" and
    // GetEnvironmentVariableName(1) gives L"A", so the order of adding is the order of reading.
    const wchar_t* GetEnvironmentVariableValue(unsigned int Index) const noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FAppLaunchRequestMsg(FAppLaunchRequestMsgImpl InBody);
    FAppLaunchRequestMsgImpl* Body;
};

// Type id 22.
class VYRAIPC_API FAnalyticsEventMsg
{
public:
    FAnalyticsEventMsg() noexcept;
    FAnalyticsEventMsg(const FAnalyticsEventMsg& Other) noexcept;
    FAnalyticsEventMsg& operator=(const FAnalyticsEventMsg&) = delete;
    ~FAnalyticsEventMsg();

    // Five independent byte strings. EventJSON is carried as bytes like any narrow field, and
    // TimeStamp is text, not a number, so its format is settled between the peers.
    const char* GetEventJSON() const noexcept;
    void SetEventJSON(const char* Value) noexcept;
    const char* GetAppId() const noexcept;
    void SetAppId(const char* Value) noexcept;
    const char* GetAppVersion() const noexcept;
    void SetAppVersion(const char* Value) noexcept;
    const char* GetAppEnvironment() const noexcept;
    void SetAppEnvironment(const char* Value) noexcept;
    const char* GetTimeStamp() const noexcept;
    void SetTimeStamp(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FAnalyticsEventMsg(FAnalyticsEventMsgImpl InBody);
    FAnalyticsEventMsgImpl* Body;
};

// Type id 23.
class VYRAIPC_API FCommandLineFwdMessage
{
public:
    FCommandLineFwdMessage() noexcept;
    FCommandLineFwdMessage(const FCommandLineFwdMessage& Other) noexcept;
    FCommandLineFwdMessage& operator=(const FCommandLineFwdMessage&) = delete;
    ~FCommandLineFwdMessage();

    // Pairs a u64 Id with one string, like FHelloMessage, but Command is UTF-16. Type 24 has the
    // same Id type, so a result can carry the id of the command it answers.
    unsigned long long GetId() const noexcept;
    void SetId(unsigned long long Value) noexcept;
    const wchar_t* GetCommand() const noexcept;
    void SetCommand(const wchar_t* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FCommandLineFwdMessage(FCommandLineFwdMessageImpl InBody);
    FCommandLineFwdMessageImpl* Body;
};

// Type id 24.
class VYRAIPC_API FCommandLineFwdResultMessage
{
public:
    FCommandLineFwdResultMessage() noexcept;
    FCommandLineFwdResultMessage(const FCommandLineFwdResultMessage& Other) noexcept;
    FCommandLineFwdResultMessage& operator=(const FCommandLineFwdResultMessage&) = delete;
    ~FCommandLineFwdResultMessage();

    unsigned long long GetId() const noexcept;
    void SetId(unsigned long long Value) noexcept;
    // The result holds only the Id and a bool; no error text comes back with it.
    bool GetSuccess() const noexcept;
    void SetSuccess(bool Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FCommandLineFwdResultMessage(FCommandLineFwdResultMessageImpl InBody);
    FCommandLineFwdResultMessageImpl* Body;
};

// Type id 25. No fields: its frame body is empty.
class VYRAIPC_API FServiceInitializationCompleteResponseMsg
{
public:
    // Even without fields, every constructor allocates a body and the destructor frees it. Copying
    // and destruction therefore follow the same rules as for the other classes.
    FServiceInitializationCompleteResponseMsg() noexcept;
    FServiceInitializationCompleteResponseMsg(const FServiceInitializationCompleteResponseMsg& Other) noexcept;
    FServiceInitializationCompleteResponseMsg& operator=(const FServiceInitializationCompleteResponseMsg&) = delete;
    ~FServiceInitializationCompleteResponseMsg();

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FServiceInitializationCompleteResponseMsg(FServiceInitializationCompleteResponseMsgImpl InBody);
    // Still one pointer wide like every other class, so the exported layout matches the rest.
    FServiceInitializationCompleteResponseMsgImpl* Body;
};

// Type id 26.
class VYRAIPC_API FServiceInitializationCompleteMsg
{
public:
    FServiceInitializationCompleteMsg() noexcept;
    FServiceInitializationCompleteMsg(const FServiceInitializationCompleteMsg& Other) noexcept;
    FServiceInitializationCompleteMsg& operator=(const FServiceInitializationCompleteMsg&) = delete;
    ~FServiceInitializationCompleteMsg();

    // A signed 32-bit code, like InitializationCompleteCode of type 19. The two fields have
    // different names and live in different types.
    int GetInitCompleteCode() const noexcept;
    void SetInitCompleteCode(int Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FServiceInitializationCompleteMsg(FServiceInitializationCompleteMsgImpl InBody);
    FServiceInitializationCompleteMsgImpl* Body;
};

// Type id 27.
class VYRAIPC_API FDevModeToggleMsg
{
public:
    FDevModeToggleMsg() noexcept;
    FDevModeToggleMsg(const FDevModeToggleMsg& Other) noexcept;
    FDevModeToggleMsg& operator=(const FDevModeToggleMsg&) = delete;
    ~FDevModeToggleMsg();

    // The one getter named Is rather than Get; it reads the bool that SetEnabled stores.
    bool IsEnabled() const noexcept;
    void SetEnabled(bool Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FDevModeToggleMsg(FDevModeToggleMsgImpl InBody);
    FDevModeToggleMsgImpl* Body;
};

// Type id 28.
class VYRAIPC_API FCrashReportMsg
{
public:
    FCrashReportMsg() noexcept;
    FCrashReportMsg(const FCrashReportMsg& Other) noexcept;
    FCrashReportMsg& operator=(const FCrashReportMsg&) = delete;
    ~FCrashReportMsg();

    // AppName and CrashFolder are both byte strings. The folder is therefore passed as narrow
    // text, unlike the UTF-16 directory fields of types 4 and 11 and the UTF-16 ExePath of type
    // 21.
    const char* GetAppName() const noexcept;
    void SetAppName(const char* Value) noexcept;
    const char* GetCrashFolder() const noexcept;
    void SetCrashFolder(const char* Value) noexcept;

private:
    friend struct VyraIPC::FMessageAccess;
    explicit FCrashReportMsg(FCrashReportMsgImpl InBody);
    // Released by the destructor like every other Body. A getter's pointer into it, such as one
    // from GetCrashFolder, dies with this object or with the next SetCrashFolder.
    FCrashReportMsgImpl* Body;
};

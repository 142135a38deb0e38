/*
 * Implements the out-of-line bodies of a family of IPC message wrapper classes. Each wrapper owns
 * one heap-allocated Impl object through its Body pointer and exposes only plain C types across
 * its interface. Each class's constructors create Body in one of three ways: empty, as a deep copy
 * of another wrapper's Body, or by moving in a ready-made Impl. Each destructor deletes Body, so a
 * wrapper and its Impl live and die together. Text setters go through the Assign helpers, and text
 * getters return c_str() pointers whose storage stays owned by Body. The one list-valued field,
 * the launch environment, is filled through AddPair and read back by index with a bounds check.
 */
#include "VyraIPC/Messages.h"

#include <string>
#include <utility>

#include "MessageVariant.h"

namespace
{
    // A null argument is taken as an empty string rather than trusted.
    void Assign(std::string& Field, const char* Value) { Field.assign(Value != nullptr ? Value : ""); }
    // Wide-character overload used by every wchar_t setter (directories, executable path and
    // arguments, command text). Those fields therefore behave like the narrow ones: setting them
    // from nullptr leaves readable empty text.
    void Assign(std::wstring& Field, const wchar_t* Value) { Field.assign(Value != nullptr ? Value : L""); }

    // Appends one name/value pair to Environment and returns the position it landed at, which is
    // the index the by-index getters of FAppLaunchRequestMsg accept. Duplicate names are neither
    // merged nor rejected: adding the same name twice yields two separate entries with two
    // indices.
    unsigned int AddPair(VyraIPC::FEnvironment& Environment, const wchar_t* Name, const wchar_t* Value)
    {
        // The index is read before the append, so it equals the new entry's position. For example,
        // with two pairs already present this returns 2 and the size becomes 3. The cast to
        // unsigned int matches the type GetNumEnvironmentVariables reports.
        const auto Index = static_cast<unsigned int>(Environment.size());
        // The pair is default-constructed in place and bound by reference, so its fields are
        // filled directly inside the container with no temporary pair to copy.
        VyraIPC::Wire::FEnvironmentVariable& Pair = Environment.emplace_back();
        // Both name and value pass through Assign, so a null name or value becomes empty wide
        // text. The pair is still added and counted rather than being skipped.
        Assign(Pair.Name, Name);
        Assign(Pair.Value, Value);
        return Index;
    }
} // namespace

// FHelloMessage
FHelloMessage::FHelloMessage() noexcept : Body(new FHelloMessageImpl()) {}
// Copying allocates a fresh Impl built from the other object's Impl, so the two wrappers never
// share a Body. Destroying one leaves the other's strings intact. Other.Body is dereferenced
// directly, so Other must be a fully constructed wrapper.
FHelloMessage::FHelloMessage(const FHelloMessage& Other) noexcept : Body(new FHelloMessageImpl(*Other.Body)) {}
// Takes an Impl by value and moves it into the new allocation. A caller passing an rvalue hands
// over its strings without a second copy; a caller passing an lvalue pays one copy into the
// parameter.
FHelloMessage::FHelloMessage(FHelloMessageImpl InBody) : Body(new FHelloMessageImpl(std::move(InBody))) {}
// Body is deleted here and nowhere else in the class's shown code. Every pointer previously
// returned by a text getter such as GetName dangles once the wrapper is destroyed.
FHelloMessage::~FHelloMessage() { delete Body; }
// Id is stored and returned verbatim. Nothing in this file generates, increments or compares it,
// so any pairing of a hello with its result by Id happens outside these methods.
unsigned long long FHelloMessage::GetId() const noexcept { return Body->Id; }
void FHelloMessage::SetId(unsigned long long Value) noexcept { Body->Id = Value; }
// The returned pointer aliases Body->Name. It is valid only until the next SetName on this object
// or the object's destruction, because assigning a new value may reallocate the string's buffer.
const char* FHelloMessage::GetName() const noexcept { return Body->Name.c_str(); }
// Assign replaces the whole string, so a shorter new name keeps no trailing characters of the old
// one.
void FHelloMessage::SetName(const char* Value) noexcept { Assign(Body->Name, Value); }

// FHelloResultMessage
FHelloResultMessage::FHelloResultMessage() noexcept : Body(new FHelloResultMessageImpl()) {}
// Same deep-copy scheme as FHelloMessage. This wrapper holds only plain values, an Id and a
// Success flag, so its getters return copies that stay usable after the wrapper is gone.
FHelloResultMessage::FHelloResultMessage(const FHelloResultMessage& Other) noexcept : Body(new FHelloResultMessageImpl(*Other.Body)) {}
FHelloResultMessage::FHelloResultMessage(FHelloResultMessageImpl InBody) : Body(new FHelloResultMessageImpl(std::move(InBody))) {}
FHelloResultMessage::~FHelloResultMessage() { delete Body; }
unsigned long long FHelloResultMessage::GetId() const noexcept { return Body->Id; }
void FHelloResultMessage::SetId(unsigned long long Value) noexcept { Body->Id = Value; }
bool FHelloResultMessage::GetSuccess() const noexcept { return Body->Success; }
void FHelloResultMessage::SetSuccess(bool Value) noexcept { Body->Success = Value; }

// FInstallHelperInitCompleteMsg
FInstallHelperInitCompleteMsg::FInstallHelperInitCompleteMsg() noexcept : Body(new FInstallHelperInitCompleteMsgImpl()) {}
// Holds a single TaskId string. The copy duplicates it into a new Impl, so the copy's GetTaskId
// pointer differs from the original's even when the text is equal.
FInstallHelperInitCompleteMsg::FInstallHelperInitCompleteMsg(const FInstallHelperInitCompleteMsg& Other) noexcept : Body(new FInstallHelperInitCompleteMsgImpl(*Other.Body)) {}
FInstallHelperInitCompleteMsg::FInstallHelperInitCompleteMsg(FInstallHelperInitCompleteMsgImpl InBody) : Body(new FInstallHelperInitCompleteMsgImpl(std::move(InBody))) {}
FInstallHelperInitCompleteMsg::~FInstallHelperInitCompleteMsg() { delete Body; }
// Never returns null, since c_str() on a string member always yields a valid terminated buffer. A
// TaskId set from nullptr reads back as empty text.
const char* FInstallHelperInitCompleteMsg::GetTaskId() const noexcept { return Body->TaskId.c_str(); }
void FInstallHelperInitCompleteMsg::SetTaskId(const char* Value) noexcept { Assign(Body->TaskId, Value); }

// FEnumerateInstalledArtifactsRequestMsg
FEnumerateInstalledArtifactsRequestMsg::FEnumerateInstalledArtifactsRequestMsg() noexcept : Body(new FEnumerateInstalledArtifactsRequestMsgImpl()) {}
// Only TaskId is carried. The accessors follow the same pattern as above: the getter returns a
// pointer into Body, and the setter copies through Assign.
FEnumerateInstalledArtifactsRequestMsg::FEnumerateInstalledArtifactsRequestMsg(const FEnumerateInstalledArtifactsRequestMsg& Other) noexcept : Body(new FEnumerateInstalledArtifactsRequestMsgImpl(*Other.Body)) {}
FEnumerateInstalledArtifactsRequestMsg::FEnumerateInstalledArtifactsRequestMsg(FEnumerateInstalledArtifactsRequestMsgImpl InBody) : Body(new FEnumerateInstalledArtifactsRequestMsgImpl(std::move(InBody))) {}
FEnumerateInstalledArtifactsRequestMsg::~FEnumerateInstalledArtifactsRequestMsg() { delete Body; }
const char* FEnumerateInstalledArtifactsRequestMsg::GetTaskId() const noexcept { return Body->TaskId.c_str(); }
void FEnumerateInstalledArtifactsRequestMsg::SetTaskId(const char* Value) noexcept { Assign(Body->TaskId, Value); }

// FEnumerateInstalledArtifactsResponseMsg
FEnumerateInstalledArtifactsResponseMsg::FEnumerateInstalledArtifactsResponseMsg() noexcept : Body(new FEnumerateInstalledArtifactsResponseMsgImpl()) {}
// Describes one installation per message. InstallationIndex and NumInstallations are stored as
// independent unsigned ints, and no code here checks the index against the count, so an index of 5
// with a count of 3 is kept exactly as given.
FEnumerateInstalledArtifactsResponseMsg::FEnumerateInstalledArtifactsResponseMsg(const FEnumerateInstalledArtifactsResponseMsg& Other) noexcept : Body(new FEnumerateInstalledArtifactsResponseMsgImpl(*Other.Body)) {}
FEnumerateInstalledArtifactsResponseMsg::FEnumerateInstalledArtifactsResponseMsg(FEnumerateInstalledArtifactsResponseMsgImpl InBody) : Body(new FEnumerateInstalledArtifactsResponseMsgImpl(std::move(InBody))) {}
FEnumerateInstalledArtifactsResponseMsg::~FEnumerateInstalledArtifactsResponseMsg() { delete Body; }
const char* FEnumerateInstalledArtifactsResponseMsg::GetTaskId() const noexcept { return Body->TaskId.c_str(); }
void FEnumerateInstalledArtifactsResponseMsg::SetTaskId(const char* Value) noexcept { Assign(Body->TaskId, Value); }
unsigned int FEnumerateInstalledArtifactsResponseMsg::GetInstallationIndex() const noexcept { return Body->InstallationIndex; }
void FEnumerateInstalledArtifactsResponseMsg::SetInstallationIndex(unsigned int Value) noexcept { Body->InstallationIndex = Value; }
unsigned int FEnumerateInstalledArtifactsResponseMsg::GetNumInstallations() const noexcept { return Body->NumInstallations; }
void FEnumerateInstalledArtifactsResponseMsg::SetNumInstallations(unsigned int Value) noexcept { Body->NumInstallations = Value; }
const char* FEnumerateInstalledArtifactsResponseMsg::GetNamespaceId() const noexcept { return Body->NamespaceId.c_str(); }
void FEnumerateInstalledArtifactsResponseMsg::SetNamespaceId(const char* Value) noexcept { Assign(Body->NamespaceId, Value); }
const char* FEnumerateInstalledArtifactsResponseMsg::GetItemId() const noexcept { return Body->ItemId.c_str(); }
void FEnumerateInstalledArtifactsResponseMsg::SetItemId(const char* Value) noexcept { Assign(Body->ItemId, Value); }
const char* FEnumerateInstalledArtifactsResponseMsg::GetArtifactId() const noexcept { return Body->ArtifactId.c_str(); }
void FEnumerateInstalledArtifactsResponseMsg::SetArtifactId(const char* Value) noexcept { Assign(Body->ArtifactId, Value); }
// InstallDirectory is this message's only wide-string field, so it is set and read as wchar_t. The
// ids and BinaryVersion stay narrow char strings.
const wchar_t* FEnumerateInstalledArtifactsResponseMsg::GetInstallDirectory() const noexcept { return Body->InstallDirectory.c_str(); }
void FEnumerateInstalledArtifactsResponseMsg::SetInstallDirectory(const wchar_t* Value) noexcept { Assign(Body->InstallDirectory, Value); }
// BinaryVersion is opaque text here; it is not parsed or compared, only copied in and handed back.
const char* FEnumerateInstalledArtifactsResponseMsg::GetBinaryVersion() const noexcept { return Body->BinaryVersion.c_str(); }
void FEnumerateInstalledArtifactsResponseMsg::SetBinaryVersion(const char* Value) noexcept { Assign(Body->BinaryVersion, Value); }

// FCleanUpdatedArtifactsRequestMsg
FCleanUpdatedArtifactsRequestMsg::FCleanUpdatedArtifactsRequestMsg() noexcept : Body(new FCleanUpdatedArtifactsRequestMsgImpl()) {}
// Carries only TaskId, with the same ownership and copy rules as every other wrapper in this file.
FCleanUpdatedArtifactsRequestMsg::FCleanUpdatedArtifactsRequestMsg(const FCleanUpdatedArtifactsRequestMsg& Other) noexcept : Body(new FCleanUpdatedArtifactsRequestMsgImpl(*Other.Body)) {}
FCleanUpdatedArtifactsRequestMsg::FCleanUpdatedArtifactsRequestMsg(FCleanUpdatedArtifactsRequestMsgImpl InBody) : Body(new FCleanUpdatedArtifactsRequestMsgImpl(std::move(InBody))) {}
FCleanUpdatedArtifactsRequestMsg::~FCleanUpdatedArtifactsRequestMsg() { delete Body; }
const char* FCleanUpdatedArtifactsRequestMsg::GetTaskId() const noexcept { return Body->TaskId.c_str(); }
void FCleanUpdatedArtifactsRequestMsg::SetTaskId(const char* Value) noexcept { Assign(Body->TaskId, Value); }

// FCleanUpdatedArtifactsResponseMsg
FCleanUpdatedArtifactsResponseMsg::FCleanUpdatedArtifactsResponseMsg() noexcept : Body(new FCleanUpdatedArtifactsResponseMsgImpl()) {}
// Success and ErrorCode are independent fields. Setting one never touches the other, so a reader
// sees whatever combination the sender stored.
FCleanUpdatedArtifactsResponseMsg::FCleanUpdatedArtifactsResponseMsg(const FCleanUpdatedArtifactsResponseMsg& Other) noexcept : Body(new FCleanUpdatedArtifactsResponseMsgImpl(*Other.Body)) {}
FCleanUpdatedArtifactsResponseMsg::FCleanUpdatedArtifactsResponseMsg(FCleanUpdatedArtifactsResponseMsgImpl InBody) : Body(new FCleanUpdatedArtifactsResponseMsgImpl(std::move(InBody))) {}
FCleanUpdatedArtifactsResponseMsg::~FCleanUpdatedArtifactsResponseMsg() { delete Body; }
const char* FCleanUpdatedArtifactsResponseMsg::GetTaskId() const noexcept { return Body->TaskId.c_str(); }
void FCleanUpdatedArtifactsResponseMsg::SetTaskId(const char* Value) noexcept { Assign(Body->TaskId, Value); }
bool FCleanUpdatedArtifactsResponseMsg::GetSuccess() const noexcept { return Body->Success; }
void FCleanUpdatedArtifactsResponseMsg::SetSuccess(bool Value) noexcept { Body->Success = Value; }
// Returns empty text, never null, when the code was set from nullptr. An empty result therefore
// cannot distinguish "no code given" from "code set to empty".
const char* FCleanUpdatedArtifactsResponseMsg::GetErrorCode() const noexcept { return Body->ErrorCode.c_str(); }
void FCleanUpdatedArtifactsResponseMsg::SetErrorCode(const char* Value) noexcept { Assign(Body->ErrorCode, Value); }

// FAbandonArtifactRequestMsg
FAbandonArtifactRequestMsg::FAbandonArtifactRequestMsg() noexcept : Body(new FAbandonArtifactRequestMsgImpl()) {}
// Carries TaskId plus InstallationId, both narrow strings set through Assign and read back as
// pointers into Body.
FAbandonArtifactRequestMsg::FAbandonArtifactRequestMsg(const FAbandonArtifactRequestMsg& Other) noexcept : Body(new FAbandonArtifactRequestMsgImpl(*Other.Body)) {}
FAbandonArtifactRequestMsg::FAbandonArtifactRequestMsg(FAbandonArtifactRequestMsgImpl InBody) : Body(new FAbandonArtifactRequestMsgImpl(std::move(InBody))) {}
FAbandonArtifactRequestMsg::~FAbandonArtifactRequestMsg() { delete Body; }
const char* FAbandonArtifactRequestMsg::GetTaskId() const noexcept { return Body->TaskId.c_str(); }
void FAbandonArtifactRequestMsg::SetTaskId(const char* Value) noexcept { Assign(Body->TaskId, Value); }
const char* FAbandonArtifactRequestMsg::GetInstallationId() const noexcept { return Body->InstallationId.c_str(); }
void FAbandonArtifactRequestMsg::SetInstallationId(const char* Value) noexcept { Assign(Body->InstallationId, Value); }

// FAbandonArtifactResponseMsg
FAbandonArtifactResponseMsg::FAbandonArtifactResponseMsg() noexcept : Body(new FAbandonArtifactResponseMsgImpl()) {}
// Same TaskId, Success and ErrorCode layout as the clean-up response above. Each accessor reads or
// writes exactly one Body field, with no logic linking the fields.
FAbandonArtifactResponseMsg::FAbandonArtifactResponseMsg(const FAbandonArtifactResponseMsg& Other) noexcept : Body(new FAbandonArtifactResponseMsgImpl(*Other.Body)) {}
FAbandonArtifactResponseMsg::FAbandonArtifactResponseMsg(FAbandonArtifactResponseMsgImpl InBody) : Body(new FAbandonArtifactResponseMsgImpl(std::move(InBody))) {}
FAbandonArtifactResponseMsg::~FAbandonArtifactResponseMsg() { delete Body; }
const char* FAbandonArtifactResponseMsg::GetTaskId() const noexcept { return Body->TaskId.c_str(); }
void FAbandonArtifactResponseMsg::SetTaskId(const char* Value) noexcept { Assign(Body->TaskId, Value); }
bool FAbandonArtifactResponseMsg::GetSuccess() const noexcept { return Body->Success; }
void FAbandonArtifactResponseMsg::SetSuccess(bool Value) noexcept { Body->Success = Value; }
const char* FAbandonArtifactResponseMsg::GetErrorCode() const noexcept { return Body->ErrorCode.c_str(); }
void FAbandonArtifactResponseMsg::SetErrorCode(const char* Value) noexcept { Assign(Body->ErrorCode, Value); }

// FUninstallArtifactRequestMsg
FUninstallArtifactRequestMsg::FUninstallArtifactRequestMsg() noexcept : Body(new FUninstallArtifactRequestMsgImpl()) {}
// Request shape matches the abandon request: TaskId and InstallationId as narrow strings with the
// same null-to-empty rule.
FUninstallArtifactRequestMsg::FUninstallArtifactRequestMsg(const FUninstallArtifactRequestMsg& Other) noexcept : Body(new FUninstallArtifactRequestMsgImpl(*Other.Body)) {}
FUninstallArtifactRequestMsg::FUninstallArtifactRequestMsg(FUninstallArtifactRequestMsgImpl InBody) : Body(new FUninstallArtifactRequestMsgImpl(std::move(InBody))) {}
FUninstallArtifactRequestMsg::~FUninstallArtifactRequestMsg() { delete Body; }
const char* FUninstallArtifactRequestMsg::GetTaskId() const noexcept { return Body->TaskId.c_str(); }
void FUninstallArtifactRequestMsg::SetTaskId(const char* Value) noexcept { Assign(Body->TaskId, Value); }
const char* FUninstallArtifactRequestMsg::GetInstallationId() const noexcept { return Body->InstallationId.c_str(); }
void FUninstallArtifactRequestMsg::SetInstallationId(const char* Value) noexcept { Assign(Body->InstallationId, Value); }

// FUninstallArtifactResponseMsg
FUninstallArtifactResponseMsg::FUninstallArtifactResponseMsg() noexcept : Body(new FUninstallArtifactResponseMsgImpl()) {}
// Response shape matches the abandon response. Success is a plain bool returned by copy, while
// TaskId and ErrorCode getters return pointers owned by Body.
FUninstallArtifactResponseMsg::FUninstallArtifactResponseMsg(const FUninstallArtifactResponseMsg& Other) noexcept : Body(new FUninstallArtifactResponseMsgImpl(*Other.Body)) {}
FUninstallArtifactResponseMsg::FUninstallArtifactResponseMsg(FUninstallArtifactResponseMsgImpl InBody) : Body(new FUninstallArtifactResponseMsgImpl(std::move(InBody))) {}
FUninstallArtifactResponseMsg::~FUninstallArtifactResponseMsg() { delete Body; }
const char* FUninstallArtifactResponseMsg::GetTaskId() const noexcept { return Body->TaskId.c_str(); }
void FUninstallArtifactResponseMsg::SetTaskId(const char* Value) noexcept { Assign(Body->TaskId, Value); }
bool FUninstallArtifactResponseMsg::GetSuccess() const noexcept { return Body->Success; }
void FUninstallArtifactResponseMsg::SetSuccess(bool Value) noexcept { Body->Success = Value; }
const char* FUninstallArtifactResponseMsg::GetErrorCode() const noexcept { return Body->ErrorCode.c_str(); }
void FUninstallArtifactResponseMsg::SetErrorCode(const char* Value) noexcept { Assign(Body->ErrorCode, Value); }

// FInstallTaskStartRequestMsg
FInstallTaskStartRequestMsg::FInstallTaskStartRequestMsg() noexcept : Body(new FInstallTaskStartRequestMsgImpl()) {}
// The largest request here: seven narrow text fields and two wide directory fields, each with its
// own get/set pair. There is no validation, so null values become empty strings and all values are
// stored unchanged.
FInstallTaskStartRequestMsg::FInstallTaskStartRequestMsg(const FInstallTaskStartRequestMsg& Other) noexcept : Body(new FInstallTaskStartRequestMsgImpl(*Other.Body)) {}
FInstallTaskStartRequestMsg::FInstallTaskStartRequestMsg(FInstallTaskStartRequestMsgImpl InBody) : Body(new FInstallTaskStartRequestMsgImpl(std::move(InBody))) {}
FInstallTaskStartRequestMsg::~FInstallTaskStartRequestMsg() { delete Body; }
const char* FInstallTaskStartRequestMsg::GetTaskId() const noexcept { return Body->TaskId.c_str(); }
void FInstallTaskStartRequestMsg::SetTaskId(const char* Value) noexcept { Assign(Body->TaskId, Value); }
const char* FInstallTaskStartRequestMsg::GetNamespaceId() const noexcept { return Body->NamespaceId.c_str(); }
void FInstallTaskStartRequestMsg::SetNamespaceId(const char* Value) noexcept { Assign(Body->NamespaceId, Value); }
const char* FInstallTaskStartRequestMsg::GetItemId() const noexcept { return Body->ItemId.c_str(); }
void FInstallTaskStartRequestMsg::SetItemId(const char* Value) noexcept { Assign(Body->ItemId, Value); }
const char* FInstallTaskStartRequestMsg::GetArtifactId() const noexcept { return Body->ArtifactId.c_str(); }
void FInstallTaskStartRequestMsg::SetArtifactId(const char* Value) noexcept { Assign(Body->ArtifactId, Value); }
const char* FInstallTaskStartRequestMsg::GetLabelName() const noexcept { return Body->LabelName.c_str(); }
void FInstallTaskStartRequestMsg::SetLabelName(const char* Value) noexcept { Assign(Body->LabelName, Value); }
// InstallDirectory and StagingDirectory are wide strings, so paths are kept as wchar_t end to end
// in this class with no narrowing through char.
const wchar_t* FInstallTaskStartRequestMsg::GetInstallDirectory() const noexcept { return Body->InstallDirectory.c_str(); }
void FInstallTaskStartRequestMsg::SetInstallDirectory(const wchar_t* Value) noexcept { Assign(Body->InstallDirectory, Value); }
const wchar_t* FInstallTaskStartRequestMsg::GetStagingDirectory() const noexcept { return Body->StagingDirectory.c_str(); }
void FInstallTaskStartRequestMsg::SetStagingDirectory(const wchar_t* Value) noexcept { Assign(Body->StagingDirectory, Value); }
// InstallationMode and VerifyMode are plain text rather than enums. This file does not check them
// against any fixed set of values.
const char* FInstallTaskStartRequestMsg::GetInstallationMode() const noexcept { return Body->InstallationMode.c_str(); }
void FInstallTaskStartRequestMsg::SetInstallationMode(const char* Value) noexcept { Assign(Body->InstallationMode, Value); }
const char* FInstallTaskStartRequestMsg::GetVerifyMode() const noexcept { return Body->VerifyMode.c_str(); }
void FInstallTaskStartRequestMsg::SetVerifyMode(const char* Value) noexcept { Assign(Body->VerifyMode, Value); }

// FInstallTaskProgressRequestMsg
FInstallTaskProgressRequestMsg::FInstallTaskProgressRequestMsg() noexcept : Body(new FInstallTaskProgressRequestMsgImpl()) {}
// Carries only TaskId. Each progress request is a separate object with its own Body.
FInstallTaskProgressRequestMsg::FInstallTaskProgressRequestMsg(const FInstallTaskProgressRequestMsg& Other) noexcept : Body(new FInstallTaskProgressRequestMsgImpl(*Other.Body)) {}
FInstallTaskProgressRequestMsg::FInstallTaskProgressRequestMsg(FInstallTaskProgressRequestMsgImpl InBody) : Body(new FInstallTaskProgressRequestMsgImpl(std::move(InBody))) {}
FInstallTaskProgressRequestMsg::~FInstallTaskProgressRequestMsg() { delete Body; }
const char* FInstallTaskProgressRequestMsg::GetTaskId() const noexcept { return Body->TaskId.c_str(); }
void FInstallTaskProgressRequestMsg::SetTaskId(const char* Value) noexcept { Assign(Body->TaskId, Value); }

// FInstallTaskProgressResponseMsg
FInstallTaskProgressResponseMsg::FInstallTaskProgressResponseMsg() noexcept : Body(new FInstallTaskProgressResponseMsgImpl()) {}
// A snapshot of a running task: Status and AlertCode are text, CompletionProgress is a float, and
// the speeds and byte counts are unsigned long long, at least 64 bits wide. Each field is set on
// its own, with no derived values.
FInstallTaskProgressResponseMsg::FInstallTaskProgressResponseMsg(const FInstallTaskProgressResponseMsg& Other) noexcept : Body(new FInstallTaskProgressResponseMsgImpl(*Other.Body)) {}
FInstallTaskProgressResponseMsg::FInstallTaskProgressResponseMsg(FInstallTaskProgressResponseMsgImpl InBody) : Body(new FInstallTaskProgressResponseMsgImpl(std::move(InBody))) {}
FInstallTaskProgressResponseMsg::~FInstallTaskProgressResponseMsg() { delete Body; }
const char* FInstallTaskProgressResponseMsg::GetTaskId() const noexcept { return Body->TaskId.c_str(); }
void FInstallTaskProgressResponseMsg::SetTaskId(const char* Value) noexcept { Assign(Body->TaskId, Value); }
const char* FInstallTaskProgressResponseMsg::GetStatus() const noexcept { return Body->Status.c_str(); }
void FInstallTaskProgressResponseMsg::SetStatus(const char* Value) noexcept { Assign(Body->Status, Value); }
const char* FInstallTaskProgressResponseMsg::GetAlertCode() const noexcept { return Body->AlertCode.c_str(); }
void FInstallTaskProgressResponseMsg::SetAlertCode(const char* Value) noexcept { Assign(Body->AlertCode, Value); }
// CompletionProgress is stored as given with no clamping. A value such as 1.5, a negative number
// or a NaN comes back unchanged.
float FInstallTaskProgressResponseMsg::GetCompletionProgress() const noexcept { return Body->CompletionProgress; }
void FInstallTaskProgressResponseMsg::SetCompletionProgress(float Value) noexcept { Body->CompletionProgress = Value; }
// Speeds and byte counters are not derived from each other here. For example, DownloadedBytes can
// exceed TotalDownloadRequiredBytes, and no method adjusts either value.
unsigned long long FInstallTaskProgressResponseMsg::GetAverageDownloadSpeed() const noexcept { return Body->AverageDownloadSpeed; }
void FInstallTaskProgressResponseMsg::SetAverageDownloadSpeed(unsigned long long Value) noexcept { Body->AverageDownloadSpeed = Value; }
unsigned long long FInstallTaskProgressResponseMsg::GetAverageDiskReadSpeed() const noexcept { return Body->AverageDiskReadSpeed; }
void FInstallTaskProgressResponseMsg::SetAverageDiskReadSpeed(unsigned long long Value) noexcept { Body->AverageDiskReadSpeed = Value; }
unsigned long long FInstallTaskProgressResponseMsg::GetAverageDiskWriteSpeed() const noexcept { return Body->AverageDiskWriteSpeed; }
void FInstallTaskProgressResponseMsg::SetAverageDiskWriteSpeed(unsigned long long Value) noexcept { Body->AverageDiskWriteSpeed = Value; }
unsigned long long FInstallTaskProgressResponseMsg::GetDownloadedBytes() const noexcept { return Body->DownloadedBytes; }
void FInstallTaskProgressResponseMsg::SetDownloadedBytes(unsigned long long Value) noexcept { Body->DownloadedBytes = Value; }
unsigned long long FInstallTaskProgressResponseMsg::GetDiskReadBytes() const noexcept { return Body->DiskReadBytes; }
void FInstallTaskProgressResponseMsg::SetDiskReadBytes(unsigned long long Value) noexcept { Body->DiskReadBytes = Value; }
unsigned long long FInstallTaskProgressResponseMsg::GetDiskWriteBytes() const noexcept { return Body->DiskWriteBytes; }
void FInstallTaskProgressResponseMsg::SetDiskWriteBytes(unsigned long long Value) noexcept { Body->DiskWriteBytes = Value; }
unsigned long long FInstallTaskProgressResponseMsg::GetTotalDownloadRequiredBytes() const noexcept { return Body->TotalDownloadRequiredBytes; }
void FInstallTaskProgressResponseMsg::SetTotalDownloadRequiredBytes(unsigned long long Value) noexcept { Body->TotalDownloadRequiredBytes = Value; }

// FInstallTaskCompletedMsg
FInstallTaskCompletedMsg::FInstallTaskCompletedMsg() noexcept : Body(new FInstallTaskCompletedMsgImpl()) {}
// Final report for a task, combining progress-style fields with Success and ErrorCode. Its byte
// counters are distinct members named Total..., so filling it from a progress response means
// copying each field by hand.
FInstallTaskCompletedMsg::FInstallTaskCompletedMsg(const FInstallTaskCompletedMsg& Other) noexcept : Body(new FInstallTaskCompletedMsgImpl(*Other.Body)) {}
FInstallTaskCompletedMsg::FInstallTaskCompletedMsg(FInstallTaskCompletedMsgImpl InBody) : Body(new FInstallTaskCompletedMsgImpl(std::move(InBody))) {}
FInstallTaskCompletedMsg::~FInstallTaskCompletedMsg() { delete Body; }
const char* FInstallTaskCompletedMsg::GetTaskId() const noexcept { return Body->TaskId.c_str(); }
void FInstallTaskCompletedMsg::SetTaskId(const char* Value) noexcept { Assign(Body->TaskId, Value); }
const char* FInstallTaskCompletedMsg::GetStatus() const noexcept { return Body->Status.c_str(); }
void FInstallTaskCompletedMsg::SetStatus(const char* Value) noexcept { Assign(Body->Status, Value); }
float FInstallTaskCompletedMsg::GetCompletionProgress() const noexcept { return Body->CompletionProgress; }
void FInstallTaskCompletedMsg::SetCompletionProgress(float Value) noexcept { Body->CompletionProgress = Value; }
// Success, Status and ErrorCode are independent. A message can carry Success true together with a
// non-empty ErrorCode if the sender sets it that way.
bool FInstallTaskCompletedMsg::GetSuccess() const noexcept { return Body->Success; }
void FInstallTaskCompletedMsg::SetSuccess(bool Value) noexcept { Body->Success = Value; }
const char* FInstallTaskCompletedMsg::GetErrorCode() const noexcept { return Body->ErrorCode.c_str(); }
void FInstallTaskCompletedMsg::SetErrorCode(const char* Value) noexcept { Assign(Body->ErrorCode, Value); }
unsigned long long FInstallTaskCompletedMsg::GetAverageDownloadSpeed() const noexcept { return Body->AverageDownloadSpeed; }
void FInstallTaskCompletedMsg::SetAverageDownloadSpeed(unsigned long long Value) noexcept { Body->AverageDownloadSpeed = Value; }
unsigned long long FInstallTaskCompletedMsg::GetAverageDiskReadSpeed() const noexcept { return Body->AverageDiskReadSpeed; }
void FInstallTaskCompletedMsg::SetAverageDiskReadSpeed(unsigned long long Value) noexcept { Body->AverageDiskReadSpeed = Value; }
unsigned long long FInstallTaskCompletedMsg::GetAverageDiskWriteSpeed() const noexcept { return Body->AverageDiskWriteSpeed; }
void FInstallTaskCompletedMsg::SetAverageDiskWriteSpeed(unsigned long long Value) noexcept { Body->AverageDiskWriteSpeed = Value; }
// Each total is a stored number passed through as is; nothing here sums earlier progress values
// into it.
unsigned long long FInstallTaskCompletedMsg::GetTotalDownloadedBytes() const noexcept { return Body->TotalDownloadedBytes; }
void FInstallTaskCompletedMsg::SetTotalDownloadedBytes(unsigned long long Value) noexcept { Body->TotalDownloadedBytes = Value; }
unsigned long long FInstallTaskCompletedMsg::GetTotalDiskReadBytes() const noexcept { return Body->TotalDiskReadBytes; }
void FInstallTaskCompletedMsg::SetTotalDiskReadBytes(unsigned long long Value) noexcept { Body->TotalDiskReadBytes = Value; }
unsigned long long FInstallTaskCompletedMsg::GetTotalDiskWriteBytes() const noexcept { return Body->TotalDiskWriteBytes; }
void FInstallTaskCompletedMsg::SetTotalDiskWriteBytes(unsigned long long Value) noexcept { Body->TotalDiskWriteBytes = Value; }
unsigned long long FInstallTaskCompletedMsg::GetTotalDownloadRequiredBytes() const noexcept { return Body->TotalDownloadRequiredBytes; }
void FInstallTaskCompletedMsg::SetTotalDownloadRequiredBytes(unsigned long long Value) noexcept { Body->TotalDownloadRequiredBytes = Value; }

// FInstallTaskStopMsg
FInstallTaskStopMsg::FInstallTaskStopMsg() noexcept : Body(new FInstallTaskStopMsgImpl()) {}
// Carries only TaskId, copied and freed with the same Body rules as the other task messages.
FInstallTaskStopMsg::FInstallTaskStopMsg(const FInstallTaskStopMsg& Other) noexcept : Body(new FInstallTaskStopMsgImpl(*Other.Body)) {}
FInstallTaskStopMsg::FInstallTaskStopMsg(FInstallTaskStopMsgImpl InBody) : Body(new FInstallTaskStopMsgImpl(std::move(InBody))) {}
FInstallTaskStopMsg::~FInstallTaskStopMsg() { delete Body; }
const char* FInstallTaskStopMsg::GetTaskId() const noexcept { return Body->TaskId.c_str(); }
void FInstallTaskStopMsg::SetTaskId(const char* Value) noexcept { Assign(Body->TaskId, Value); }

// FUserHelperRegistrationMsg
FUserHelperRegistrationMsg::FUserHelperRegistrationMsg() noexcept : Body(new FUserHelperRegistrationMsgImpl()) {}
// Carries OsUserId and DedicatedIpcChannelName as narrow strings. The channel name is only stored
// and returned here, never opened or checked.
FUserHelperRegistrationMsg::FUserHelperRegistrationMsg(const FUserHelperRegistrationMsg& Other) noexcept : Body(new FUserHelperRegistrationMsgImpl(*Other.Body)) {}
FUserHelperRegistrationMsg::FUserHelperRegistrationMsg(FUserHelperRegistrationMsgImpl InBody) : Body(new FUserHelperRegistrationMsgImpl(std::move(InBody))) {}
FUserHelperRegistrationMsg::~FUserHelperRegistrationMsg() { delete Body; }
const char* FUserHelperRegistrationMsg::GetOsUserId() const noexcept { return Body->OsUserId.c_str(); }
void FUserHelperRegistrationMsg::SetOsUserId(const char* Value) noexcept { Assign(Body->OsUserId, Value); }
const char* FUserHelperRegistrationMsg::GetDedicatedIpcChannelName() const noexcept { return Body->DedicatedIpcChannelName.c_str(); }
void FUserHelperRegistrationMsg::SetDedicatedIpcChannelName(const char* Value) noexcept { Assign(Body->DedicatedIpcChannelName, Value); }

// FUserHelperRegistrationResponseMsg
FUserHelperRegistrationResponseMsg::FUserHelperRegistrationResponseMsg() noexcept : Body(new FUserHelperRegistrationResponseMsgImpl()) {}
// Holds OsUserId alone, with no status or code field; the getter returns a pointer owned by Body.
FUserHelperRegistrationResponseMsg::FUserHelperRegistrationResponseMsg(const FUserHelperRegistrationResponseMsg& Other) noexcept : Body(new FUserHelperRegistrationResponseMsgImpl(*Other.Body)) {}
FUserHelperRegistrationResponseMsg::FUserHelperRegistrationResponseMsg(FUserHelperRegistrationResponseMsgImpl InBody) : Body(new FUserHelperRegistrationResponseMsgImpl(std::move(InBody))) {}
FUserHelperRegistrationResponseMsg::~FUserHelperRegistrationResponseMsg() { delete Body; }
const char* FUserHelperRegistrationResponseMsg::GetOsUserId() const noexcept { return Body->OsUserId.c_str(); }
void FUserHelperRegistrationResponseMsg::SetOsUserId(const char* Value) noexcept { Assign(Body->OsUserId, Value); }

// FClientApplicationRegistrationMsg
FClientApplicationRegistrationMsg::FClientApplicationRegistrationMsg() noexcept : Body(new FClientApplicationRegistrationMsgImpl()) {}
// ClientAppToken is stored as ordinary text in Body and fully duplicated by the copy constructor,
// so every copy of the message holds its own copy of the token.
FClientApplicationRegistrationMsg::FClientApplicationRegistrationMsg(const FClientApplicationRegistrationMsg& Other) noexcept : Body(new FClientApplicationRegistrationMsgImpl(*Other.Body)) {}
FClientApplicationRegistrationMsg::FClientApplicationRegistrationMsg(FClientApplicationRegistrationMsgImpl InBody) : Body(new FClientApplicationRegistrationMsgImpl(std::move(InBody))) {}
FClientApplicationRegistrationMsg::~FClientApplicationRegistrationMsg() { delete Body; }
const char* FClientApplicationRegistrationMsg::GetClientAppToken() const noexcept { return Body->ClientAppToken.c_str(); }
void FClientApplicationRegistrationMsg::SetClientAppToken(const char* Value) noexcept { Assign(Body->ClientAppToken, Value); }

// FClientApplicationRegistrationResponseMsg
FClientApplicationRegistrationResponseMsg::FClientApplicationRegistrationResponseMsg() noexcept : Body(new FClientApplicationRegistrationResponseMsgImpl()) {}
// InitializationCompleteCode is a signed int passed through unchanged. This file gives no meaning
// to particular values.
FClientApplicationRegistrationResponseMsg::FClientApplicationRegistrationResponseMsg(const FClientApplicationRegistrationResponseMsg& Other) noexcept : Body(new FClientApplicationRegistrationResponseMsgImpl(*Other.Body)) {}
FClientApplicationRegistrationResponseMsg::FClientApplicationRegistrationResponseMsg(FClientApplicationRegistrationResponseMsgImpl InBody) : Body(new FClientApplicationRegistrationResponseMsgImpl(std::move(InBody))) {}
FClientApplicationRegistrationResponseMsg::~FClientApplicationRegistrationResponseMsg() { delete Body; }
const char* FClientApplicationRegistrationResponseMsg::GetClientAppToken() const noexcept { return Body->ClientAppToken.c_str(); }
void FClientApplicationRegistrationResponseMsg::SetClientAppToken(const char* Value) noexcept { Assign(Body->ClientAppToken, Value); }
int FClientApplicationRegistrationResponseMsg::GetInitializationCompleteCode() const noexcept { return Body->InitializationCompleteCode; }
void FClientApplicationRegistrationResponseMsg::SetInitializationCompleteCode(int Value) noexcept { Body->InitializationCompleteCode = Value; }

// FAppLaunchResponseMsg
FAppLaunchResponseMsg::FAppLaunchResponseMsg() noexcept : Body(new FAppLaunchResponseMsgImpl()) {}
// Status and ProcessId are unsigned ints stored verbatim. Status here is numeric, unlike the text
// Status fields of the install-task messages.
FAppLaunchResponseMsg::FAppLaunchResponseMsg(const FAppLaunchResponseMsg& Other) noexcept : Body(new FAppLaunchResponseMsgImpl(*Other.Body)) {}
FAppLaunchResponseMsg::FAppLaunchResponseMsg(FAppLaunchResponseMsgImpl InBody) : Body(new FAppLaunchResponseMsgImpl(std::move(InBody))) {}
FAppLaunchResponseMsg::~FAppLaunchResponseMsg() { delete Body; }
const char* FAppLaunchResponseMsg::GetTaskId() const noexcept { return Body->TaskId.c_str(); }
void FAppLaunchResponseMsg::SetTaskId(const char* Value) noexcept { Assign(Body->TaskId, Value); }
unsigned int FAppLaunchResponseMsg::GetStatus() const noexcept { return Body->Status; }
void FAppLaunchResponseMsg::SetStatus(unsigned int Value) noexcept { Body->Status = Value; }
unsigned int FAppLaunchResponseMsg::GetProcessId() const noexcept { return Body->ProcessId; }
void FAppLaunchResponseMsg::SetProcessId(unsigned int Value) noexcept { Body->ProcessId = Value; }

// FAppLaunchRequestMsg
FAppLaunchRequestMsg::FAppLaunchRequestMsg() noexcept : Body(new FAppLaunchRequestMsgImpl()) {}
// Besides the wide ExePath and ExeArgs strings, this message carries an environment list. Copying
// the message copies the whole list with the Impl, so entries added to the copy do not appear in
// the original.
FAppLaunchRequestMsg::FAppLaunchRequestMsg(const FAppLaunchRequestMsg& Other) noexcept : Body(new FAppLaunchRequestMsgImpl(*Other.Body)) {}
FAppLaunchRequestMsg::FAppLaunchRequestMsg(FAppLaunchRequestMsgImpl InBody) : Body(new FAppLaunchRequestMsgImpl(std::move(InBody))) {}
FAppLaunchRequestMsg::~FAppLaunchRequestMsg() { delete Body; }
const char* FAppLaunchRequestMsg::GetTaskId() const noexcept { return Body->TaskId.c_str(); }
void FAppLaunchRequestMsg::SetTaskId(const char* Value) noexcept { Assign(Body->TaskId, Value); }
const wchar_t* FAppLaunchRequestMsg::GetExePath() const noexcept { return Body->ExePath.c_str(); }
void FAppLaunchRequestMsg::SetExePath(const wchar_t* Value) noexcept { Assign(Body->ExePath, Value); }
// ExeArgs is a single wide string, not a split list, so quoting and separation are whatever the
// sender put into it.
const wchar_t* FAppLaunchRequestMsg::GetExeArgs() const noexcept { return Body->ExeArgs.c_str(); }
void FAppLaunchRequestMsg::SetExeArgs(const wchar_t* Value) noexcept { Assign(Body->ExeArgs, Value); }
// Delegates to AddPair and returns the new entry's index. No method in this file removes or
// replaces an entry, so each returned index stays valid for the object's lifetime.
unsigned int FAppLaunchRequestMsg::AddEnvironmentVariable(const wchar_t* Name, const wchar_t* Value) noexcept { return AddPair(Body->Environment, Name, Value); }
// The count and the indices from AddEnvironmentVariable share the same zero base. Valid indices
// run from 0 to this count minus one, and an empty list reports 0.
unsigned int FAppLaunchRequestMsg::GetNumEnvironmentVariables() const noexcept { return static_cast<unsigned int>(Body->Environment.size()); }
// An out-of-range index returns nullptr instead of reading past the end, so callers must check the
// result. For example, with three entries Index 3 gives nullptr while Index 2 gives the last name.
// In-range names are never null, because AddPair stores nullptr as empty text.
const wchar_t* FAppLaunchRequestMsg::GetEnvironmentVariableName(unsigned int Index) const noexcept { return Index < Body->Environment.size() ? Body->Environment[Index].Name.c_str() : nullptr; }
// Bounds-checked like the name getter, so a loop from 0 to GetNumEnvironmentVariables reads each
// name with its matching value at the same index.
const wchar_t* FAppLaunchRequestMsg::GetEnvironmentVariableValue(unsigned int Index) const noexcept { return Index < Body->Environment.size() ? Body->Environment[Index].Value.c_str() : nullptr; }

// FAnalyticsEventMsg
FAnalyticsEventMsg::FAnalyticsEventMsg() noexcept : Body(new FAnalyticsEventMsgImpl()) {}
// Holds five narrow strings. EventJSON and TimeStamp are stored as opaque text: this file neither
// parses the JSON nor checks the timestamp format.
FAnalyticsEventMsg::FAnalyticsEventMsg(const FAnalyticsEventMsg& Other) noexcept : Body(new FAnalyticsEventMsgImpl(*Other.Body)) {}
FAnalyticsEventMsg::FAnalyticsEventMsg(FAnalyticsEventMsgImpl InBody) : Body(new FAnalyticsEventMsgImpl(std::move(InBody))) {}
FAnalyticsEventMsg::~FAnalyticsEventMsg() { delete Body; }
const char* FAnalyticsEventMsg::GetEventJSON() const noexcept { return Body->EventJSON.c_str(); }
void FAnalyticsEventMsg::SetEventJSON(const char* Value) noexcept { Assign(Body->EventJSON, Value); }
const char* FAnalyticsEventMsg::GetAppId() const noexcept { return Body->AppId.c_str(); }
void FAnalyticsEventMsg::SetAppId(const char* Value) noexcept { Assign(Body->AppId, Value); }
const char* FAnalyticsEventMsg::GetAppVersion() const noexcept { return Body->AppVersion.c_str(); }
void FAnalyticsEventMsg::SetAppVersion(const char* Value) noexcept { Assign(Body->AppVersion, Value); }
const char* FAnalyticsEventMsg::GetAppEnvironment() const noexcept { return Body->AppEnvironment.c_str(); }
void FAnalyticsEventMsg::SetAppEnvironment(const char* Value) noexcept { Assign(Body->AppEnvironment, Value); }
const char* FAnalyticsEventMsg::GetTimeStamp() const noexcept { return Body->TimeStamp.c_str(); }
void FAnalyticsEventMsg::SetTimeStamp(const char* Value) noexcept { Assign(Body->TimeStamp, Value); }

// FCommandLineFwdMessage
FCommandLineFwdMessage::FCommandLineFwdMessage() noexcept : Body(new FCommandLineFwdMessageImpl()) {}
// Pairs a numeric Id with a wide Command string. The result message below uses the same Id type,
// but no relation between the two Ids is enforced here.
FCommandLineFwdMessage::FCommandLineFwdMessage(const FCommandLineFwdMessage& Other) noexcept : Body(new FCommandLineFwdMessageImpl(*Other.Body)) {}
FCommandLineFwdMessage::FCommandLineFwdMessage(FCommandLineFwdMessageImpl InBody) : Body(new FCommandLineFwdMessageImpl(std::move(InBody))) {}
FCommandLineFwdMessage::~FCommandLineFwdMessage() { delete Body; }
unsigned long long FCommandLineFwdMessage::GetId() const noexcept { return Body->Id; }
void FCommandLineFwdMessage::SetId(unsigned long long Value) noexcept { Body->Id = Value; }
// The command is kept as one wide string, and the returned pointer lives only as long as this
// wrapper and its current Command value.
const wchar_t* FCommandLineFwdMessage::GetCommand() const noexcept { return Body->Command.c_str(); }
void FCommandLineFwdMessage::SetCommand(const wchar_t* Value) noexcept { Assign(Body->Command, Value); }

// FCommandLineFwdResultMessage
FCommandLineFwdResultMessage::FCommandLineFwdResultMessage() noexcept : Body(new FCommandLineFwdResultMessageImpl()) {}
// Id and Success are plain values returned by copy, so this wrapper hands out no pointers into
// Body.
FCommandLineFwdResultMessage::FCommandLineFwdResultMessage(const FCommandLineFwdResultMessage& Other) noexcept : Body(new FCommandLineFwdResultMessageImpl(*Other.Body)) {}
FCommandLineFwdResultMessage::FCommandLineFwdResultMessage(FCommandLineFwdResultMessageImpl InBody) : Body(new FCommandLineFwdResultMessageImpl(std::move(InBody))) {}
FCommandLineFwdResultMessage::~FCommandLineFwdResultMessage() { delete Body; }
unsigned long long FCommandLineFwdResultMessage::GetId() const noexcept { return Body->Id; }
void FCommandLineFwdResultMessage::SetId(unsigned long long Value) noexcept { Body->Id = Value; }
bool FCommandLineFwdResultMessage::GetSuccess() const noexcept { return Body->Success; }
void FCommandLineFwdResultMessage::SetSuccess(bool Value) noexcept { Body->Success = Value; }

// FServiceInitializationCompleteResponseMsg
FServiceInitializationCompleteResponseMsg::FServiceInitializationCompleteResponseMsg() noexcept : Body(new FServiceInitializationCompleteResponseMsgImpl()) {}
// No accessors are defined for this wrapper. Its constructors and destructor still create, copy
// and delete Body exactly as the others do.
FServiceInitializationCompleteResponseMsg::FServiceInitializationCompleteResponseMsg(const FServiceInitializationCompleteResponseMsg& Other) noexcept : Body(new FServiceInitializationCompleteResponseMsgImpl(*Other.Body)) {}
FServiceInitializationCompleteResponseMsg::FServiceInitializationCompleteResponseMsg(FServiceInitializationCompleteResponseMsgImpl InBody) : Body(new FServiceInitializationCompleteResponseMsgImpl(std::move(InBody))) {}
FServiceInitializationCompleteResponseMsg::~FServiceInitializationCompleteResponseMsg() { delete Body; }

// FServiceInitializationCompleteMsg
FServiceInitializationCompleteMsg::FServiceInitializationCompleteMsg() noexcept : Body(new FServiceInitializationCompleteMsgImpl()) {}
// InitCompleteCode is a signed int, the same type as InitializationCompleteCode in the client
// registration response, and is returned unchanged.
FServiceInitializationCompleteMsg::FServiceInitializationCompleteMsg(const FServiceInitializationCompleteMsg& Other) noexcept : Body(new FServiceInitializationCompleteMsgImpl(*Other.Body)) {}
FServiceInitializationCompleteMsg::FServiceInitializationCompleteMsg(FServiceInitializationCompleteMsgImpl InBody) : Body(new FServiceInitializationCompleteMsgImpl(std::move(InBody))) {}
FServiceInitializationCompleteMsg::~FServiceInitializationCompleteMsg() { delete Body; }
int FServiceInitializationCompleteMsg::GetInitCompleteCode() const noexcept { return Body->InitCompleteCode; }
void FServiceInitializationCompleteMsg::SetInitCompleteCode(int Value) noexcept { Body->InitCompleteCode = Value; }

// FDevModeToggleMsg
FDevModeToggleMsg::FDevModeToggleMsg() noexcept : Body(new FDevModeToggleMsgImpl()) {}
// The getter is named IsEnabled rather than GetEnabled, but it reads the same Enabled field that
// SetEnabled writes.
FDevModeToggleMsg::FDevModeToggleMsg(const FDevModeToggleMsg& Other) noexcept : Body(new FDevModeToggleMsgImpl(*Other.Body)) {}
FDevModeToggleMsg::FDevModeToggleMsg(FDevModeToggleMsgImpl InBody) : Body(new FDevModeToggleMsgImpl(std::move(InBody))) {}
FDevModeToggleMsg::~FDevModeToggleMsg() { delete Body; }
bool FDevModeToggleMsg::IsEnabled() const noexcept { return Body->Enabled; }
void FDevModeToggleMsg::SetEnabled(bool Value) noexcept { Body->Enabled = Value; }

// FCrashReportMsg
FCrashReportMsg::FCrashReportMsg() noexcept : Body(new FCrashReportMsgImpl()) {}
// AppName and CrashFolder are narrow char strings, unlike the wchar_t paths in the install and
// launch messages, so this folder path is carried as char text with no conversion.
FCrashReportMsg::FCrashReportMsg(const FCrashReportMsg& Other) noexcept : Body(new FCrashReportMsgImpl(*Other.Body)) {}
FCrashReportMsg::FCrashReportMsg(FCrashReportMsgImpl InBody) : Body(new FCrashReportMsgImpl(std::move(InBody))) {}
FCrashReportMsg::~FCrashReportMsg() { delete Body; }
const char* FCrashReportMsg::GetAppName() const noexcept { return Body->AppName.c_str(); }
void FCrashReportMsg::SetAppName(const char* Value) noexcept { Assign(Body->AppName, Value); }
// The returned pointer follows the usual rule here: it is owned by Body and invalidated by
// SetCrashFolder or destruction.
const char* FCrashReportMsg::GetCrashFolder() const noexcept { return Body->CrashFolder.c_str(); }
void FCrashReportMsg::SetCrashFolder(const char* Value) noexcept { Assign(Body->CrashFolder, Value); }

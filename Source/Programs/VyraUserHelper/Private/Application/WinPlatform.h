#pragma once
// The helper's view of the operating system for the things the modes need: its own path, the main
// service's Windows service, starting programs (the main service's host, further helpers), the
// per-user session variables. Virtual so that tests can replace any of it.

#include <cstdint>
#include <memory>
#include <string>

// The main service's state as the service manager reports it (text form used in analytics).
enum class EMainServiceState : std::uint32_t
{
    ContinuePending = 0,
    PausePending = 1,
    Paused = 2,
    Running = 3,
    StartPending = 4,
    StopPending = 5,
    Stopped = 6,
    Unknown = 7,
};
// "CONTINUE_PENDING" ... "STOPPED"; "UNKNOWN" for StopPending, Unknown and any other value.
const wchar_t* LexToString(EMainServiceState State);

// What one status query of the main service found. Only Stopped means the service is not there:
// a failed query says nothing about the service and must not be read as "stopped".
enum class EServiceQuery
{
    Running,
    Stopped, // SERVICE_STOPPED, or the service does not exist
    Other,   // a pending or paused state
    Failed,  // the service manager could not be asked
};

// A started process, kept to learn whether it is still running. Closes its handle.
class FProcessHandle
{
public:
    FProcessHandle() = default;
    explicit FProcessHandle(void* InHandle) : Handle(InHandle) {}
    ~FProcessHandle();
    FProcessHandle(FProcessHandle&& Other) noexcept : Handle(Other.Handle) { Other.Handle = nullptr; }
    FProcessHandle& operator=(FProcessHandle&& Other) noexcept;
    FProcessHandle(const FProcessHandle&) = delete;
    FProcessHandle& operator=(const FProcessHandle&) = delete;

    explicit operator bool() const { return Handle != nullptr; }
    // True once the process has ended; false while it runs or when there is none.
    bool HasExited() const;

private:
    void* Handle = nullptr;
};

class FWinPlatform
{
public:
    FWinPlatform();
    virtual ~FWinPlatform();

    // Whether a process named like the main service's executable runs (not used by the Singleton).
    virtual bool IsMainServiceProcessRunning();
    // True only when the service "Vyra" could be queried and is running.
    virtual bool IsMainServiceRunning();
    // One status query of the service "Vyra". The service manager handles are kept between calls and
    // opened again after a failure, so a poll costs one query.
    virtual EServiceQuery QueryMainService(std::uint32_t& OutError);
    // Runs "<main service path>" start, with the switches HelperCommandLine asks to pass on, detached
    // from the helper's standard handles. Does not wait for it.
    virtual bool LaunchMainService(const std::wstring& HelperCommandLine, std::uint32_t& OutError);
    virtual EMainServiceState GetMainServiceState();
    // Starts this helper again with "--singleton" or "--analytics" and Arguments. The new process
    // inherits no handle (a game reading the helper's output must not wait for the Singleton). A
    // command line longer than Windows allows starts nothing and fails with ERROR_FILENAME_EXCED_RANGE.
    // OutProcess, when given, receives the started process.
    virtual bool LaunchSingleton(const std::wstring& Arguments, std::uint32_t& OutError,
                                 FProcessHandle* OutProcess = nullptr);
    virtual bool LaunchAnalyticsProxy(const std::wstring& Arguments, std::uint32_t& OutError,
                                      FProcessHandle* OutProcess = nullptr);

    // The helper's own path from GetModuleFileNameW, at most 512 characters. A path that does not fit
    // gives an empty text rather than a cut one.
    virtual std::wstring GetExecutablePath();
    // GetModuleFileNameW of the program into Buffer of Capacity characters: the number copied, or
    // Capacity when the path was cut. GetExecutablePath reads through it.
    virtual std::uint32_t ReadModuleFileName(wchar_t* Buffer, std::uint32_t Capacity);
    virtual std::uint32_t GetProcessId();
    // "VYRA_SESSION_GUID" of the helper's own environment; empty when missing or 256 characters or more.
    virtual std::wstring GetSessionGuid();
    // Opens a console window showing the log; false when none could be allocated.
    virtual bool CreateConsole();
    // Writes a new session GUID and the start-up info to the user's volatile environment, sets the
    // GUID in the helper's own environment and tells the windows. Returns the GUID written.
    virtual std::wstring SetSessionEnvironment();
    // Removes both session values when "VYRA_SESSION_GUID" is present and, when OnlyIfGuid is not
    // empty, holds exactly OnlyIfGuid (so an ending Singleton never removes a newer one's values).
    virtual void ClearSessionEnvironment(const std::wstring& OnlyIfGuid = {});

    // The main service location read at construction ("Path" of MainService under HKCU, else HKLM).
    const std::wstring& GetMainServicePath() const { return MainServicePath; }

    static constexpr std::uint32_t ExecutablePathCapacity = 512;
    static constexpr std::size_t MaxCommandLine = 32767;

private:
    bool LaunchSelf(const wchar_t* ModeSwitch, const std::wstring& Arguments, std::uint32_t& OutError,
                    FProcessHandle* OutProcess);
    void CloseServiceHandles();

    std::wstring MainServicePath;
    std::wstring MainServiceExecutable;
    void* ServiceManager = nullptr;
    void* Service = nullptr;
};

// The start line of the main service's host: "\"<path>\" start" and the switches passed on from the
// helper's command line (--forceCrash, --vyraForceCrash, --tandEnv=<value>, --noSelfUpdate
// --noAutoShutdown). A "tandenv" value outside [A-Za-z0-9._-]{1,64} is left out with a log line: the
// service runs with system rights and must get no argument a user made up. Portable.
std::wstring BuildMainServiceCommandLine(const std::wstring& MainServicePath, const std::wstring& HelperCommandLine);

// Names the helper accepts from other processes: a channel name is exactly 32 hexadecimal digits
// (the GUID style every helper uses), an analytics environment [A-Za-z0-9._-]{1,64}. Portable.
bool IsValidChannelName(std::wstring_view Name);
bool IsValidEnvironmentName(std::wstring_view Name);

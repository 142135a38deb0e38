/*
 * Entry point of the helper process. Run sets up logging (stdout, debugger and a log file, guarded
 * by one critical section) and crash reporting, then calls OpenUI. OpenUI uses a named mutex to
 * choose between the shared cache profile and a private temporary one, checks the browser
 * executable and the --url switch, and creates a hidden window that stands for the browser window.
 * It then starts FCdpBrowserHost with FUIHelperWindow as its event sink and runs the main loop
 * until it ends. Temporary profiles are named with their owner's process id, so a later helper can
 * sweep the ones whose process has gone; each helper also deletes its own on exit.
 */
#include "UIHelper/Windows/UIHelperApp.h"

#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "UIHelper/UIHelperWindow.h"
#include "UIHelper/UILog.h"
#include "UIHelper/UrlPolicy.h"
#include "UIHelper/Windows/CdpBrowserHost.h"
#include "VyraCommon/UTF.h"
#include "VyraKV4/VyraKV4Binding.h"

#ifndef VYRA_UIHELPER_VERSION
// Fallbacks for builds that define none of these; the build version goes into the crash values and
// the start log, the release version into OpenUI's first log line.
#define VYRA_UIHELPER_VERSION L"1.2.9"
#endif
#ifndef VYRA_BUILD_VERSION
#define VYRA_BUILD_VERSION L"1.2.9-0+++vyra+Main-000000"
#endif
#ifndef VYRA_RELEASE_VERSION
#define VYRA_RELEASE_VERSION L"1.2.9-0+++vyra+Main"
#endif

namespace
{
    constexpr const wchar_t* WindowClassName = L"VyraUIHelperWindow";
    constexpr const wchar_t* DefaultTitle = L"UI Helper";
    // A session-local named mutex: whichever helper holds it owns the cache folder and truncates
    // the logs.
    constexpr const wchar_t* CacheMutexName = L"Local\\VyraUIHelperCache";
    // Followed by the process id, a hyphen and NowMs in hex; SweepStaleProfiles parses the id back
    // out of the folder name.
    constexpr const wchar_t* TempProfilePrefix = L"VyraUIHelper-";

    // Atomic because CrashFilter may read it on any thread; Run takes it out with exchange before
    // deleting the reporter.
    std::atomic<IKVCrashReporter*> GuardedReporter{nullptr};
    // Empty when expansion fails; TryWriteFile then returns false and lines reach only stdout and
    // the debugger.
    std::wstring GLogPath;
    CRITICAL_SECTION GLogLock;

    std::wstring Expand(const wchar_t* Text)
    {
        // 261 is MAX_PATH plus one. The call returns the size it needs, terminator included, so n
        // > 261 means the buffer was too small and an empty string is returned instead of a
        // truncated path. An undefined variable stays in the text as %NAME%.
        wchar_t Buffer[261];
        const DWORD n = ::ExpandEnvironmentStringsW(Text, Buffer, 261);
        if (n == 0 || n > 261)
            return {};
        return Buffer;
    }

    bool TryWriteFile(const std::wstring& Path, const std::string& Bytes, bool bAppend)
    {
        if (Path.empty())
            return false;
        // Append mode opens or creates the file and writes at its end; otherwise CREATE_ALWAYS
        // truncates. Writing empty bytes without append therefore empties a log, which is how
        // OpenUI starts logs afresh. The share flags let another helper keep appending at the same
        // time.
        HANDLE File = ::CreateFileW(Path.c_str(), bAppend ? FILE_APPEND_DATA : GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    bAppend ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (File == INVALID_HANDLE_VALUE)
            return false;
        DWORD Written = 0;
        // With empty bytes WriteFile is skipped; Written stays 0, which equals the size, so the
        // result is true.
        const BOOL bOk = Bytes.empty() || ::WriteFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Written, nullptr);
        ::CloseHandle(File);
        return bOk && Written == Bytes.size();
    }

    bool TryCreatePathDirectories(const std::wstring& Path)
    {
        // Starts at 3 to skip a drive root such as C:\. For C:\a\b it creates C:\a at i=4 and then
        // C:\a\b at i=6; folders that already exist count as success.
        for (size_t i = 3; i <= Path.size(); ++i)
        {
            if (i == Path.size() || Path[i] == L'\\')
            {
                const std::wstring Part = Path.substr(0, i);
                if (!::CreateDirectoryW(Part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
                    return false;
            }
        }
        return true;
    }

    std::wstring ParentOf(const std::wstring& Path)
    {
        const size_t Slash = Path.find_last_of(L'\\');
        // A path without a backslash has no parent here and gives an empty string.
        return Slash == std::wstring::npos ? std::wstring() : Path.substr(0, Slash);
    }

    void WriteLogLine(ELogLevel Level, const std::wstring& Message)
    {
        SYSTEMTIME Now;
        ::GetLocalTime(&Now);
        wchar_t Stamp[64];
        swprintf(Stamp, 64, L"%04u-%02u-%02u %02u:%02u:%02u.%03u", Now.wYear, Now.wMonth, Now.wDay, Now.wHour, Now.wMinute,
                 Now.wSecond, Now.wMilliseconds);
        // Gives lines like [2000-01-31 09:05:07.042] [Main] [Info] text, ending in CRLF.
        const std::wstring Line = L"[" + std::wstring(Stamp) + L"] [Main] [" + LogLevelName(static_cast<int>(Level)) + L"] " +
                                  Message + L"\r\n";
        ::EnterCriticalSection(&GLogLock);
        // Only Error and Info lines reach stdout, as bare UTF-8 text without the stamp; every
        // level goes to the debugger and the file.
        if (Level == ELogLevel::Error || Level == ELogLevel::Info)
        {
            HANDLE Out = ::GetStdHandle(STD_OUTPUT_HANDLE);
            if (Out != nullptr && Out != INVALID_HANDLE_VALUE)
            {
                const std::string Text = Utf16ToUtf8(Message + L"\n");
                DWORD Written = 0;
                ::WriteFile(Out, Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr);
            }
        }
        ::OutputDebugStringW(Line.c_str());
        // The file write sits inside the lock, so lines from different threads do not interleave.
        TryWriteFile(GLogPath, Utf16ToUtf8(Line), true);
        ::LeaveCriticalSection(&GLogLock);
    }

    LONG WINAPI CrashFilter(EXCEPTION_POINTERS* Exception)
    {
        // Lets the reporter, if any, write its report; then the process ends with the exception
        // code as its exit code. TerminateProcess on the current process does not return, so the
        // return value is not reached.
        IKVCrashReporter* const Reporter = GuardedReporter.load();
        if (Reporter != nullptr)
            Reporter->FilterException(Exception);
        ::TerminateProcess(::GetCurrentProcess(), Exception->ExceptionRecord->ExceptionCode);
        return EXCEPTION_EXECUTE_HANDLER;
    }

    std::uint64_t NowMs()
    {
        // Steady clock: monotonic milliseconds, not wall time. It feeds loop timing and the unique
        // suffix of temporary profile names.
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }

    std::wstring LocaleText()
    {
        const LCID Locale = MAKELCID(::GetUserDefaultLangID(), SORT_DEFAULT);
        wchar_t Language[16] = L"";
        wchar_t Country[16] = L"";
        ::GetLocaleInfoW(Locale, LOCALE_SISO639LANGNAME, Language, 16);
        ::GetLocaleInfoW(Locale, LOCALE_SISO3166CTRYNAME, Country, 16);
        // Gives text such as en-US; when a lookup fails its buffer stays empty.
        return std::wstring(Language) + L"-" + Country;
    }

    bool IsRegularFile(const std::wstring& Path)
    {
        const DWORD Attributes = ::GetFileAttributesW(Path.c_str());
        return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }

    std::wstring ExeDirectory()
    {
        wchar_t Buffer[MAX_PATH + 1];
        const DWORD n = ::GetModuleFileNameW(nullptr, Buffer, MAX_PATH + 1);
        // A full buffer means the name was truncated (the call then returns the buffer size); an
        // empty result makes the hint tool path just a file name in the root.
        if (n == 0 || n > MAX_PATH)
            return {};
        return ParentOf(std::wstring(Buffer, n));
    }

    // The hidden window that stands for the browser's window towards Windows programs: a WM_CLOSE sent
    // to it starts the close.
    LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
    {
        // Holds the FUIHelperWindow that OpenUI stores before starting the host and resets to 0
        // before destroying the window, so it is null outside that span.
        auto* Target = reinterpret_cast<FUIHelperWindow*>(::GetWindowLongPtrW(Window, GWLP_USERDATA));
        switch (Message)
        {
        // Handled here instead of by default processing, which would destroy the window; the
        // window stays until OpenUI destroys it, and the posted quit ends the message pump's loop.
        case WM_CLOSE:
            if (Target)
                Target->RequestClose();
            ::PostQuitMessage(0);
            return 0;
        // The quit posted here is what OpenUI drains after DestroyWindow.
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(Window, Message, WParam, LParam);
        }
    }

    // Profiles of earlier second helpers whose process has gone.
    void SweepStaleProfiles(const std::wstring& TempDir)
    {
        WIN32_FIND_DATAW Found;
        HANDLE Find = ::FindFirstFileW((TempDir + L"\\" + TempProfilePrefix + L"*").c_str(), &Found);
        if (Find == INVALID_HANDLE_VALUE)
            return;
        do
        {
            // Only folders are profiles; files with the prefix are left alone.
            if ((Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                continue;
            // Parses the digits up to the hyphen, e.g. 4120 from VyraUIHelper-4120-1a2b; a name
            // without digits gives 0 and is treated as gone.
            const DWORD Pid = wcstoul(Found.cFileName + wcslen(TempProfilePrefix), nullptr, 10);
            HANDLE Process = Pid ? ::OpenProcess(SYNCHRONIZE, FALSE, Pid) : nullptr;
            // Alive only when the process opens and is not yet signalled; a failed open counts as
            // gone. The caller sweeps before creating its own profile, so its own folder is not
            // yet there.
            const bool bAlive = Process != nullptr && ::WaitForSingleObject(Process, 0) == WAIT_TIMEOUT;
            if (Process)
                ::CloseHandle(Process);
            if (!bAlive)
                DeleteTree(TempDir + L"\\" + Found.cFileName);
        } while (::FindNextFileW(Find, &Found));
        ::FindClose(Find);
    }

    std::string PercentDecode(const std::string& Text)
    {
        std::string Out;
        for (size_t i = 0; i < Text.size(); ++i)
        {
            // Only a % followed by two hex digits is decoded, e.g. C%3A/a%20b becomes C:/a b; any
            // other % is copied as is.
            if (Text[i] == '%' && i + 2 < Text.size() + 0 && isxdigit(static_cast<unsigned char>(Text[i + 1])) &&
                isxdigit(static_cast<unsigned char>(Text[i + 2])))
            {
                Out.push_back(static_cast<char>(std::stoi(Text.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            }
            else
                Out.push_back(Text[i]);
        }
        return Out;
    }

    std::string PercentEncodePath(const std::string& Path)
    {
        static const char Hex[] = "0123456789ABCDEF";
        std::string Out;
        for (unsigned char c : Path)
        {
            // Unreserved characters and / are kept; every other byte becomes %XX in upper-case
            // hex, so a multi-byte UTF-8 character turns into several escapes, and a space gives
            // %20.
            if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
                Out.push_back(static_cast<char>(c));
            else
            {
                Out.push_back('%');
                Out.push_back(Hex[c >> 4]);
                Out.push_back(Hex[c & 15]);
            }
        }
        return Out;
    }
} // namespace

std::wstring UIHelperLogPath()
{
    return Expand(L"%LOCALAPPDATA%\\Tand\\Vyra\\UI Helper\\Logs\\VyraUIHelper.log");
}

std::wstring BrowserLogPath()
{
    return Expand(L"%LOCALAPPDATA%\\Tand\\Vyra\\UI Helper\\Logs\\CEF.log");
}

// Ends in a backslash; OpenUI strips the last character before creating the folders.
std::wstring CachePath()
{
    return Expand(L"%LOCALAPPDATA%\\Tand\\Vyra\\UI Helper\\Cache\\");
}

std::string ToBrowserUrl(const std::string& Url)
{
    if (Url.size() < 8 || _strnicmp(Url.c_str(), "file:///", 8) != 0)
        return Url;
    // file:///C:/dir/page.html names a Windows path; file:///home/... is already a Unix one.
    const std::string Path = PercentDecode(Url.substr(8));
    // The path stops at the first ? or #; what follows is not carried into the converted URL.
    const size_t End = Path.find_first_of("?#");
    const std::string PathOnly = Path.substr(0, End);
    // Only a drive-letter path such as C:/... is converted; a path without one is taken as a Unix
    // path already.
    if (PathOnly.size() < 2 || PathOnly[1] != ':' || !isalpha(static_cast<unsigned char>(PathOnly[0])))
        return Url;
    std::wstring Windows = Utf8ToUtf16(PathOnly);
    for (wchar_t& c : Windows)
        c = c == L'/' ? L'\\' : c;
    const std::string Unix = FCdpBrowserHost::UnixPath(Windows);
    if (Unix.empty() || Unix[0] != '/')
        return {};
    return "file://" + PercentEncodePath(Unix);
}

void DeleteTree(const std::wstring& Path)
{
    WIN32_FIND_DATAW Found;
    HANDLE Find = ::FindFirstFileW((Path + L"\\*").c_str(), &Found);
    if (Find != INVALID_HANDLE_VALUE)
    {
        do
        {
            const std::wstring Name = Found.cFileName;
            if (Name == L"." || Name == L"..")
                continue;
            const std::wstring Child = Path + L"\\" + Name;
            const bool bDirectory = (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool bLink = (Found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            // A directory reparse point is removed as a link without descending into it, so its
            // target's contents are not touched.
            if (bDirectory && !bLink)
                DeleteTree(Child);
            else if (bDirectory)
                ::RemoveDirectoryW(Child.c_str());
            else
            {
                ::SetFileAttributesW(Child.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(Child.c_str());
            }
        } while (::FindNextFileW(Find, &Found));
        ::FindClose(Find);
    }
    ::RemoveDirectoryW(Path.c_str());
}

FGenericUIHelper::FGenericUIHelper(HINSTANCE InInstance, std::wstring CommandLineText)
    : Instance(InInstance), CommandLine(std::move(CommandLineText))
{
}

int FGenericUIHelper::Run()
{
    ::InitializeCriticalSection(&GLogLock);
    // The core-services library comes from the program's own folder, never the working directory.
    VyraKV4Binding::Load();
    FKVCoreConfig::SetProjectName(L"VyraUIHelper");
    FKVCoreConfig::SetLogFilename(L"");
    FKVCoreConfig::SetupOutputDevices();
    // May return null; then no crash files or values are set and CrashFilter only terminates.
    IKVCrashReporter* const Reporter = FKVCrashReporterFactory::Create(FKVCrashReporterSettings{false, false});
    GLogPath = UIHelperLogPath();
    if (Reporter)
    {
        Reporter->AddCrashFile(GLogPath.c_str());
        Reporter->AddCrashFile(BrowserLogPath().c_str());
        Reporter->SetCrashValue(L"VyraHVersion", VYRA_BUILD_VERSION);
        Reporter->SetCrashValue(L"UIHelperVersion", VYRA_UIHELPER_VERSION);
    }
    // Published before the filter is installed, so a crash from here on can reach the reporter.
    GuardedReporter = Reporter;
    const LPTOP_LEVEL_EXCEPTION_FILTER Previous = ::SetUnhandledExceptionFilter(&CrashFilter);
    // From here UILog lines go to WriteLogLine; the sink is removed before output devices are torn
    // down.
    SetLogSink(&WriteLogLine);

    int Code = 1;
    // With this switch no UI opens and the exit code stays 1.
    if (CommandLine.HasSwitch(L"type"))
    {
        // This browser back end starts no sub-processes of the helper.
        UILog(ELogLevel::Error, L"FGenericUIHelper::OpenUI: Started as a browser sub-process, which this build does not use");
    }
    else
    {
        Code = OpenUI(L"Vyra UI Helper", VYRA_RELEASE_VERSION);
    }

    SetLogSink(nullptr);
    FKVCoreConfig::TearDownOutputDevices();
    ::SetUnhandledExceptionFilter(Previous);
    // The exchange leaves GuardedReporter null before the reporter is deleted.
    if (IKVCrashReporter* const Owned = GuardedReporter.exchange(nullptr))
        Owned->Delete(1);
    return Code;
}

int FGenericUIHelper::OpenUI(const std::wstring& Name, const std::wstring& Version)
{
    // One helper at a time owns the cache folder and starts the logs afresh; another one appends to the
    // logs and runs on a profile of its own under %TEMP%, deleted when it ends.
    HANDLE CacheMutex = ::CreateMutexW(nullptr, FALSE, CacheMutexName);
    // Zero timeout: never blocks. WAIT_ABANDONED means an earlier holder died while owning the
    // mutex and still grants ownership; a failed CreateMutexW makes this helper a non-owner on a
    // temporary profile.
    const DWORD Wait = CacheMutex ? ::WaitForSingleObject(CacheMutex, 0) : WAIT_FAILED;
    const bool bOwner = Wait == WAIT_OBJECT_0 || Wait == WAIT_ABANDONED;
    if (bOwner)
    {
        TryCreatePathDirectories(ParentOf(GLogPath));
        TryWriteFile(GLogPath, std::string(), false);
        TryWriteFile(BrowserLogPath(), std::string(), false);
    }
    // Releases only a mutex this helper owns and closes the handle on every return path, including
    // the early ones.
    struct FMutexGuard
    {
        HANDLE Mutex;
        bool bOwner;
        ~FMutexGuard()
        {
            if (Mutex && bOwner)
                ::ReleaseMutex(Mutex);
            if (Mutex)
                ::CloseHandle(Mutex);
        }
    } MutexGuard{CacheMutex, bOwner};

    UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Started " + Name + L" " + Version);
    UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: VyraH version: " + std::wstring(VYRA_BUILD_VERSION));

    UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Loading CEF libraries");
    UILog(ELogLevel::Verbose, L"FWindowsCEF::TryLoadLibraries: Trying to load libraries");
    std::wstring Browser = Expand(L"%VYRA_UIHELPER_BROWSER%");
    // An unset variable leaves the % text in place, so both cases fall back to the default path.
    if (Browser.empty() || Browser.find(L'%') != std::wstring::npos)
        Browser = L"Z:\\usr\\bin\\chromium";
    // Only checks that the path names something that is not a folder; the log lines keep their
    // fixed wording.
    if (!IsRegularFile(Browser))
    {
        UILog(ELogLevel::Error, L"FWindowsCEF::TryLoadLibraries: Failed because library directory is invalid: '" + ParentOf(Browser) + L"'");
        UILog(ELogLevel::Error, L"FGenericUIHelper::OpenUI: Failed to load CEF libraries");
        return 1;
    }
    UILog(ELogLevel::Verbose, L"FWindowsCEF::TryLoadLibraries: Loaded library: '" + Browser + L"'");

    int Code = 1;
    std::wstring TempProfile;
    {
        UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Executing subprocess");
        UILog(ELogLevel::Verbose, L"FGenericCEF::TryExecuteSubProcess: No subprocess launched");
        const std::wstring Locale = LocaleText();
        UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Locale determined: '" + Locale + L"'");

        UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Initializing CEF");
        UILog(ELogLevel::Verbose, L"FGenericCEF::TryInitialize: Initializing");
        std::wstring Profile = CachePath();
        if (!bOwner)
        {
            const std::wstring Temp = Expand(L"%TEMP%");
            SweepStaleProfiles(Temp);
            wchar_t Unique[64];
            // E.g. prefix + 4120-18f3a2 : the id lets later sweeps tell whether this helper is
            // still running, the time keeps names apart.
            swprintf(Unique, 64, L"%ls%lu-%llx", TempProfilePrefix, ::GetCurrentProcessId(),
                     static_cast<unsigned long long>(NowMs()));
            TempProfile = Temp + L"\\" + Unique;
            Profile = TempProfile + L"\\";
        }
        // The trailing backslash is cut off before the folders are created.
        if (Profile.empty() || !TryCreatePathDirectories(Profile.substr(0, Profile.size() - 1)))
        {
            UILog(ELogLevel::Error, L"FGenericCEF::TryInitialize: Failed to initialize");
            UILog(ELogLevel::Error, L"FGenericUIHelper::OpenUI: Failed to initialize CEF");
            UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Unloading CEF libraries");
            return 1;
        }
        UILog(ELogLevel::Verbose, L"FGenericCEF::TryInitialize: Successfully initialized");

        if (CommandLine.HasSwitch(L"forceCrash"))
        {
            UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Force crash");
            ::RaiseException(0xE0564B43u, EXCEPTION_NONCONTINUABLE, 0, nullptr);
        }

        // Run as a lambda so that every early return inside still reaches the profile cleanup
        // below.
        Code = [&]() -> int {
            std::wstring Url;
            if (!CommandLine.GetStringSwitch(L"url", Url))
            {
                UILog(ELogLevel::Error, L"FGenericUIHelper::OpenUI: Failed because required --url arg is missing");
                return 1;
            }
            const FUrlCheck Check = CheckUrl(Utf16ToUtf8(Url));
            // Refused URLs and file URLs that cannot be mapped both end as an empty string and
            // exit code 1.
            const std::string BrowserUrl = Check.Kind == EUrlKind::Refused ? std::string() : ToBrowserUrl(Check.Canonical);
            if (BrowserUrl.empty())
            {
                UILog(ELogLevel::Error, L"FGenericUIHelper::OpenUI: Failed because URL is not loadable: '" + Url + L"'");
                return 1;
            }
            UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Initial url: " + Url);

            std::wstring Title = DefaultTitle;
            // Each optional switch leaves its default in place when absent.
            CommandLine.GetStringSwitch(L"title", Title);
            std::int32_t Width = 0;
            std::int32_t Height = 0;
            CommandLine.GetIntSwitch(L"width", Width);
            CommandLine.GetIntSwitch(L"height", Height);
            bool bFixed = false;
            bool bTitleBar = false;
            CommandLine.GetBoolSwitch(L"fixed-size", bFixed);
            CommandLine.GetBoolSwitch(L"window-titlebar", bTitleBar);

            UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Creating window");
            UILog(ELogLevel::Verbose, L"FWindowsPlatform::TryCreateWindow: Creating window: '" + Title + L"'");
            WNDCLASSEXW Class{};
            Class.cbSize = sizeof(Class);
            Class.lpfnWndProc = &WindowProc;
            Class.hInstance = Instance;
            Class.hIcon = ::LoadIconW(Instance, MAKEINTRESOURCEW(123));
            Class.lpszClassName = WindowClassName;
            ::RegisterClassExW(&Class);
            // A WS_POPUP window that this code never shows; it only receives messages such as
            // WM_CLOSE.
            HWND Window = ::CreateWindowExW(0, WindowClassName, Title.c_str(), WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, Instance, nullptr);
            if (Window == nullptr)
            {
                UILog(ELogLevel::Error, L"FWindowsPlatform::TryCreateWindow: Failed to create window");
                UILog(ELogLevel::Error, L"FGenericUIHelper::OpenUI: Failed to create window info");
                return 1;
            }

            FBrowserStartParams Params;
            Params.Url = BrowserUrl;
            Params.Title = Title;
            Params.bResizable = !bFixed;
            Params.bTitleBar = bTitleBar;
            Params.Locale = Locale;
            Params.ProfileDir = Profile;
            Params.BrowserLogPath = BrowserLogPath();
            // Sizes are in DIPs: the browser applies the display scale itself; the centre is in pixels.
            double Scale = 1.0;
            // Finds shcore only if it is already loaded, and looks the function up at run time;
            // otherwise Scale stays 1.0.
            if (HMODULE Shcore = ::GetModuleHandleW(L"shcore"))
            {
                using FGetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
                if (auto GetDpi = reinterpret_cast<FGetDpi>(reinterpret_cast<void*>(::GetProcAddress(Shcore, "GetDpiForMonitor"))))
                {
                    UINT DpiX = 96;
                    UINT DpiY = 96;
                    // Type 0 asks for the effective DPI; e.g. 144 DPI gives a scale of 1.5.
                    if (SUCCEEDED(GetDpi(::MonitorFromWindow(Window, MONITOR_DEFAULTTONEAREST), 0, &DpiX, &DpiY)) && DpiX > 0)
                        Scale = DpiX / 96.0;
                }
            }
            // Example: 800x600 at scale 1.5 on a 1920x1080 screen gives X=(1920-1200)/2=360 and
            // Y=(1080-900)/2=90. Without both sizes the browser chooses size and place.
            if (Width >= 1 && Height >= 1)
            {
                Params.Width = Width;
                Params.Height = Height;
                Params.bPositioned = true;
                Params.X = (::GetSystemMetrics(SM_CXSCREEN) - static_cast<int>(Width * Scale)) / 2;
                Params.Y = (::GetSystemMetrics(SM_CYSCREEN) - static_cast<int>(Height * Scale)) / 2;
            }

            FCdpHostConfig HostConfig;
            HostConfig.BrowserPath = Browser;
            // The hint tool is looked for next to the helper's own executable.
            HostConfig.HintToolPath = ExeDirectory() + L"\\vyra-uihelper-x11";
            // Host and UIWindow live on this lambda's stack, so the window's pointer to UIWindow
            // is reset on both exit paths before they go out of scope.
            FCdpBrowserHost Host(HostConfig);
            FUIHelperWindowDeps Deps;
            Deps.NowMs = &NowMs;
            Deps.GetCursor = [](int& X, int& Y) {
                POINT P;
                if (!::GetCursorPos(&P))
                    return false;
                X = P.x;
                Y = P.y;
                return true;
            };
            Deps.OpenInSystemBrowser = [](const std::string& Target) {
                ::ShellExecuteW(nullptr, L"open", Utf8ToUtf16(Target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            };
            FUIHelperWindow UIWindow(Host, BrowserUrl, Deps);
            ::SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&UIWindow));
            // On failure the host is shut down before the window loses its pointer and is
            // destroyed.
            if (!Host.Start(Params, UIWindow))
            {
                UILog(ELogLevel::Error, L"FWindowsPlatform::TryCreateWindow: Failed to initialize window");
                UILog(ELogLevel::Error, L"FGenericUIHelper::OpenUI: Failed to create window info");
                Host.Shutdown();
                ::SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
                ::DestroyWindow(Window);
                return 1;
            }
            UILog(ELogLevel::Verbose, L"FWindowsPlatform::TryCreateWindow: Successfully created window");
            UIWindow.OnStarted();

            UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Entering loop");
            FMainLoopDeps LoopDeps;
            LoopDeps.NowMs = &NowMs;
            LoopDeps.PumpMessages = [](bool& bQuit, int& QuitCode) {
                MSG Msg;
                while (::PeekMessageW(&Msg, nullptr, 0, 0, PM_REMOVE))
                {
                    // WM_QUIT is recorded but draining goes on, so the remaining messages are
                    // still dispatched.
                    if (Msg.message == WM_QUIT)
                    {
                        bQuit = true;
                        QuitCode = static_cast<int>(Msg.wParam);
                        continue;
                    }
                    ::TranslateMessage(&Msg);
                    ::DispatchMessageW(&Msg);
                }
            };
            int LoopCode = RunMainLoop(UIWindow, Host, LoopDeps);
            // Logged only when the loop itself returned 0 and the window holds an exit code of its
            // own; FinalExitCode picks the code to return.
            if (LoopCode == 0 && UIWindow.HasExitCode())
                UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Getting Overriden Exit Code");
            LoopCode = FinalExitCode(LoopCode, UIWindow);
            // The host stops before the window loses its pointer and is destroyed.
            Host.Shutdown();
            ::SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
            ::DestroyWindow(Window);
            // DestroyWindow posted a quit message of its own; it belongs to this run.
            MSG Msg;
            while (::PeekMessageW(&Msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
            {
            }
            wchar_t Hex[16];
            // E.g. exit code 1 is logged as 0x1.
            swprintf(Hex, 16, L"0x%X", static_cast<unsigned>(LoopCode));
            UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Exited loop with exit code: " + std::wstring(Hex));
            UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Finished");
            return LoopCode;
        }();
    }
    UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Shutting down CEF");
    UILog(ELogLevel::Verbose, L"FGenericCEF::Shutdown: Shutting down");
    // The browser's last processes may still write into the profile for a moment after the pipe closed.
    for (int Attempt = 0; !TempProfile.empty() && Attempt < 20; ++Attempt)
    {
        // Up to 20 passes 250 ms apart, about five seconds in all, ending early once the folder is
        // gone; owners have no temporary profile and skip this.
        DeleteTree(TempProfile);
        if (::GetFileAttributesW(TempProfile.c_str()) == INVALID_FILE_ATTRIBUTES)
            break;
        ::Sleep(250);
    }
    UILog(ELogLevel::Info, L"FGenericUIHelper::OpenUI: Unloading CEF libraries");
    return Code;
}

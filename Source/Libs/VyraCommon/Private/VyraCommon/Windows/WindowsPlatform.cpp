// Windows implementations of the platform services, the system error text and the clock. Text is UTF-8
// everywhere above this file and converted at each W call.
#include <windows.h>

#include <atomic>

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <mutex>

#include "VyraCommon/Check.h"
#include "VyraCommon/Log.h"
#include "VyraCommon/Path.h"
#include "VyraCommon/Platform.h"
#include "VyraCommon/Res.h"
#include "VyraCommon/UTF.h"

#include "VyraCommon/Windows/WindowsHandle.h"
#include "WindowsPlatformInternal.h"

namespace
{
    // Handles are kept in FFileHandle and FProcessHandle as 64-bit integers; these two casts
    // convert between that form and HANDLE.
    HANDLE ToHandle(uint64_t Value) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(Value)); }
    uint64_t FromHandle(HANDLE Handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Handle)); }

    // A FILETIME counts 100-nanosecond intervals; the two halves are joined and offset by
    // FileTimeEpochTicks, giving the tick scale that WaitForExit divides by 10,000 for
    // milliseconds.
    uint64_t FileTimeTicks(const FILETIME& Time)
    {
        return ((static_cast<uint64_t>(Time.dwHighDateTime) << 32) | Time.dwLowDateTime) + FileTimeEpochTicks;
    }

    std::wstring Wide(std::string_view Text) { return Utf8ToUtf16(Text); }
} // namespace

TRes<std::string> ReadModuleFileName(const FModuleFileNameQuery& Query)
{
    for (DWORD Room = MAX_PATH; Room <= 65536; Room *= 2)
    {
        std::wstring Buffer(Room, L'\0');
        // Cleared first so that a zero return is reported with the error this query set, not a
        // value left from earlier.
        SetLastError(ERROR_SUCCESS);
        const DWORD Len = Query(Buffer.data(), Room);
        // A length below Room is the whole name; a length equal to Room means truncation, and the
        // loop doubles Room and asks again. The name is normalised through JoinPaths, so a
        // lowercase drive letter comes back uppercase.
        if (Len != 0 && Len < Room)
            return JoinPaths({Utf16ToUtf8(Buffer.data(), Len)});
        // A full buffer means the name was cut, whatever the last-error value says.
        if (Len == 0)
            return MakeLastPlatformError("GetModuleFileNameW");
    }
    return FErr("plat", 6, "Path too long").AddContext("fn", "GetModuleFileNameW");
}

// Binds the real system calls into the seam that TerminateProcessByName takes, so tests can pass
// their own calls instead.
FTerminateByNameCalls SystemTerminateByNameCalls()
{
    return {
        [] { return CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0); },
        [](HANDLE Snapshot, PROCESSENTRY32W* Entry) { return Process32FirstW(Snapshot, Entry); },
        [](HANDLE Snapshot, PROCESSENTRY32W* Entry) { return Process32NextW(Snapshot, Entry); },
        [](DWORD Pid) { return OpenProcess(PROCESS_TERMINATE, FALSE, Pid); },
        [](HANDLE Process, UINT ExitCode) { return TerminateProcess(Process, ExitCode); },
    };
}

TRes<void> TerminateProcessByName(const FTerminateByNameCalls& Calls, std::string_view ExeName)
{
    const auto NotRunning = [] { return FErr("proc", 1, "Process not running / already terminated"); };

    // The snapshot is owned by the wrapper and closed on every return below.
    FUniqueFileHandle Snapshot(Calls.Snapshot());
    if (!Snapshot.Valid())
        return MakeLastPlatformError("CreateToolhelp32Snapshot");

    PROCESSENTRY32W Entry{};
    Entry.dwSize = sizeof(Entry);
    // A first call failing with ERROR_NO_MORE_FILES means the snapshot holds no process, which
    // counts as not running rather than as a failure.
    if (!Calls.First(Snapshot.Get(), &Entry))
    {
        if (GetLastError() == ERROR_NO_MORE_FILES)
            return NotRunning().AddContext("exename", ExeName);
        return MakeLastPlatformError("Process32FirstW");
    }
    bool bFound = false;
    do
    {
        // Compares the UTF-8 form of the executable's file name byte for byte, so "app.exe" does
        // not match "App.exe"; the first match in snapshot order wins.
        if (Utf16ToUtf8(Entry.szExeFile) == ExeName)
        {
            bFound = true;
            break;
        }
    } while (Calls.Next(Snapshot.Get(), &Entry));
    // Next returning false ends the walk whether the list ran out or the call failed; both end
    // here as not running.
    if (!bFound)
        return NotRunning();

    // Entry still holds the match, because the loop broke before Next could overwrite it.
    const DWORD Pid = Entry.th32ProcessID;
    FUniqueKernelHandle Target(Calls.OpenForTerminate(Pid));
    if (!Target.Valid())
    {
        if (GetLastError() == ERROR_INVALID_PARAMETER) // the identifier is gone
            return NotRunning().AddContext("exename", ExeName);
        return MakeLastPlatformError("OpenProcess", "exename", ExeName, "pid", static_cast<uint32_t>(Pid));
    }
    // Exit code 1 is what the ended process reports to anyone waiting on it.
    if (!Calls.Terminate(Target.Get(), 1))
    {
        const DWORD Code = GetLastError();
        if (Code == ERROR_ACCESS_DENIED) // the process is already ending
            return NotRunning().AddContext("exename", ExeName);
        // Any other failure is reported: the process may still be running.
        return MakePlatformError(Code, "TerminateProcess", "exename", ExeName, "pid", static_cast<uint32_t>(Pid));
    }
    return TRes<void>::Ok();
}

std::string GetSystemErrorText(uint32_t WindowsCode)
{
    wchar_t* Buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the buffer argument, hence &Buffer cast to the pointer type; that memory is released
    // with LocalFree.
    const DWORD Len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, WindowsCode, LANG_USER_DEFAULT, reinterpret_cast<wchar_t*>(&Buffer), 0,
                                     nullptr);
    // A code the system has no message for yields empty text rather than an error.
    if (Len == 0 || Buffer == nullptr)
        return std::string();
    std::string Text = Utf16ToUtf8(Buffer, Len);
    LocalFree(Buffer);
    // Trims trailing periods and whitespace, so a system message such as "Access is denied.\r\n"
    // comes back as "Access is denied".
    while (!Text.empty())
    {
        const char C = Text.back();
        if (C != '.' && C != ' ' && C != '\t' && C != '\r' && C != '\n' && C != '\v' && C != '\f')
            break;
        Text.pop_back();
    }
    return Text;
}

uint32_t GetLastSystemErrorCode() { return GetLastError(); }

// Zero and INVALID_HANDLE_VALUE both count as invalid, since system calls mark failure with one or
// the other depending on the call.
bool ValidHandle(const FFileHandle& Handle)
{
    return Handle.Handle != 0 && ToHandle(Handle.Handle) != INVALID_HANDLE_VALUE;
}

namespace
{
    class FWindowsDebug final : public IDebug
    {
    public:
        bool IsDebuggerAttached() override { return IsDebuggerPresent() != FALSE; }
        // The UTF-8 text is converted to UTF-16 so non-ASCII characters reach the debugger intact.
        void OutputDebugText(std::string_view Text) override { OutputDebugStringW(Wide(Text).c_str()); }
        void DebugBreakHere() override { DebugBreak(); }
    };

    class FWindowsFileSystem final : public IFileSystem
    {
    public:
        TRes<FFileHandle> Open(std::string_view Path, uint32_t Mode, uint32_t AccessFlags, uint32_t ShareFlags) override
        {
            // Only the Read and Write bits are mapped; any other bits in AccessFlags or ShareFlags
            // are ignored.
            const DWORD Access = ((AccessFlags & EAccess::Read) ? GENERIC_READ : 0) |
                                 ((AccessFlags & EAccess::Write) ? GENERIC_WRITE : 0);
            const DWORD Share = ((ShareFlags & EShare::Read) ? FILE_SHARE_READ : 0) |
                                ((ShareFlags & EShare::Write) ? FILE_SHARE_WRITE : 0);
            // The library's modes 3 and 4 are the system's OPEN_ALWAYS (4) and OPEN_EXISTING (3).
            DWORD Disposition = 0;
            switch (Mode)
            {
            case EOpenMode::CreateNew:
                Disposition = CREATE_NEW;
                break;
            case EOpenMode::CreateAlways:
                Disposition = CREATE_ALWAYS;
                break;
            case EOpenMode::OpenAlways:
                Disposition = OPEN_ALWAYS;
                break;
            case EOpenMode::OpenExisting:
                Disposition = OPEN_EXISTING;
                break;
            // An unknown mode leaves Disposition 0, which is not a valid creation disposition, so
            // CreateFileW fails and the error below carries the mode.
            default:
                break;
            }
            const HANDLE File = CreateFileW(Wide(Path).c_str(), Access, Share, nullptr, Disposition,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
            if (File == INVALID_HANDLE_VALUE)
                return MakeLastPlatformError("CreateFileW", "path", Path, "mode", Mode, "accessflags", AccessFlags,
                                             "shareflags", ShareFlags);
            // The handle is marked owned, so Close will release it.
            return FFileHandle{FromHandle(File), true};
        }

        TRes<void> Read(const FFileHandle& Handle, void* Ptr, uint64_t Len) override
        {
            VYRA_CHECK(ValidHandle(Handle));
            VYRA_CHECK(Ptr != nullptr || Len == 0);
            DWORD Got = 0;
            // A single ReadFile call must deliver exactly Len bytes. A length above MAXDWORD skips
            // the call and reports actual length 0; a short read, e.g. 100 bytes asked with 60
            // left before end of file, reports 100 expected and 60 actual.
            if (Len <= MAXDWORD)
            {
                if (!ReadFile(ToHandle(Handle.Handle), Ptr, static_cast<DWORD>(Len), &Got, nullptr))
                    return MakeLastPlatformError("ReadFile", "len", Len);
                if (Got == Len)
                    return TRes<void>::Ok();
            }
            return FErr("plat", 4, "Unexpected read length")
                .AddContext("fn", "ReadFile")
                .AddContext("expectedlen", Len)
                .AddContext("actuallen", static_cast<uint64_t>(Got));
        }

        TRes<void> Write(const FFileHandle& Handle, const void* Ptr, uint64_t Len) override
        {
            VYRA_CHECK(ValidHandle(Handle));
            VYRA_CHECK(Ptr != nullptr || Len == 0);
            DWORD Put = 0;
            // Same contract as Read: one WriteFile call that must write exactly Len bytes, with an
            // over-large length or a short write reported as ("plat", 5).
            if (Len <= MAXDWORD)
            {
                if (!WriteFile(ToHandle(Handle.Handle), Ptr, static_cast<DWORD>(Len), &Put, nullptr))
                    return MakeLastPlatformError("WriteFile failed", "len", Len);
                if (Put == Len)
                    return TRes<void>::Ok();
            }
            return FErr("plat", 5, "Unexpected write length")
                .AddContext("fn", "WriteFile")
                .AddContext("expectedlen", Len)
                .AddContext("actuallen", static_cast<uint64_t>(Put));
        }

        void Close(FFileHandle& Handle) override
        {
            // A handle not marked owned is never closed here; either way the caller's value is
            // reset to the default.
            if (Handle.bOwned && ValidHandle(Handle))
                CloseHandle(ToHandle(Handle.Handle));
            Handle = FFileHandle{};
        }

        TRes<void> ForEachEntry(std::string_view Directory, const FEntryFn& Fn) override
        {
            VYRA_CHECK(Fn);
            // The pattern is the directory plus "\*", adding the separator only when missing; an
            // empty Directory gives "\*".
            std::wstring Pattern = Wide(Directory);
            if (Pattern.empty() || Pattern.back() != L'\\')
                Pattern.push_back(L'\\');
            Pattern.push_back(L'*');

            WIN32_FIND_DATAW Data{};
            FUniqueFindHandle Find(
                FindFirstFileExW(Pattern.c_str(), FindExInfoBasic, &Data, FindExSearchNameMatch, nullptr, 0));
            if (!Find.Valid())
                return MakeLastPlatformError("FindFirstFileExW", "path", Directory);
            do
            {
                // The "." and ".." entries are skipped so the callback sees only real children.
                if (wcscmp(Data.cFileName, L".") == 0 || wcscmp(Data.cFileName, L"..") == 0)
                    continue;
                const std::string Name = Utf16ToUtf8(Data.cFileName);
                FFileInfo Info;
                Info.Size = (static_cast<uint64_t>(Data.nFileSizeHigh) << 32) | Data.nFileSizeLow;
                Info.LastWriteTime = FileTimeTicks(Data.ftLastWriteTime);
                if (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    Info.Flags |= EFileFlags::Directory;
                // For a reparse point the find data's dwReserved0 holds the reparse tag; only the
                // symbolic-link tag sets SymLink, so junctions and other reparse kinds do not.
                if ((Data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && Data.dwReserved0 == IO_REPARSE_TAG_SYMLINK)
                    Info.Flags |= EFileFlags::SymLink;
                // Each entry's path is built with JoinPaths, so "c:/d" and "x" give "C:\d\x". The
                // callback returns false to stop early; the walk also ends when FindNextFileW
                // returns false, and both cases end with Ok.
                if (!Fn(JoinPaths({Directory, Name}), Info))
                    break;
            } while (FindNextFileW(Find.Get(), &Data));
            return TRes<void>::Ok();
        }

        TRes<FFileInfo> Stat(std::string_view Path) override
        {
            const std::wstring WidePath = Wide(Path);
            WIN32_FILE_ATTRIBUTE_DATA Data{};
            if (!GetFileAttributesExW(WidePath.c_str(), GetFileExInfoStandard, &Data))
                return MakeLastPlatformError("GetFileAttributesExW", "path", Path);
            FFileInfo Info;
            Info.Size = (static_cast<uint64_t>(Data.nFileSizeHigh) << 32) | Data.nFileSizeLow;
            Info.LastWriteTime = FileTimeTicks(Data.ftLastWriteTime);
            if (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                Info.Flags |= EFileFlags::Directory;
            // The attribute data carries no reparse tag, so the reparse point itself is opened
            // (not its target, with backup semantics so directories open too) to read the tag and
            // tell a symbolic link from other reparse kinds.
            if (Data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            {
                FUniqueFileHandle Link(CreateFileW(WidePath.c_str(), GENERIC_READ,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING,
                                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
                if (!Link.Valid())
                    return MakeLastPlatformError("CreateFileW", "path", Path);
                FILE_ATTRIBUTE_TAG_INFO Tag{};
                if (!GetFileInformationByHandleEx(Link.Get(), FileAttributeTagInfo, &Tag, sizeof(Tag)))
                    return MakeLastPlatformError("GetFileInformationByHandleEx", "path", Path);
                if (Tag.ReparseTag == IO_REPARSE_TAG_SYMLINK)
                    Info.Flags |= EFileFlags::SymLink;
            }
            return Info;
        }

        TRes<std::string> CurrentDirectory() override
        {
            std::wstring Buffer(MAX_PATH, L'\0');
            for (;;)
            {
                const DWORD Len = GetCurrentDirectoryW(static_cast<DWORD>(Buffer.size()), Buffer.data());
                if (Len == 0)
                    return MakeLastPlatformError("GetCurrentDirectoryW");
                // A return below the buffer size is the directory's length; otherwise the loop
                // resizes and asks again, which also copes with the directory changing to a longer
                // one between calls.
                if (Len < Buffer.size())
                {
                    const std::string Dir = Utf16ToUtf8(Buffer.data(), Len);
                    // The result is normalised, as ExePath's is.
                    return JoinPaths({Dir});
                }
                Buffer.resize(Len); // the size the system asks for, terminator included
            }
        }

        TRes<void> CreateDirectories(std::string_view Path) override
        {
            // The path must be non-empty, must not start with '\\' and, per the check in the loop,
            // must not hold two separators in a row; any of these panics.
            VYRA_CHECK(!Path.empty());
            const char* Iter = Path.data();
            const char* const End = Iter + Path.size();
            VYRA_CHECK(*Iter != '\\');
            for (; Iter < End; ++Iter)
            {
                if (*Iter != '\\')
                    continue;
                // Each prefix ending before a '\\' is created and its result ignored, since it may
                // already exist or be a drive. For "C:\a\b" the prefixes are "C:" and "C:\a", then
                // the whole path is created below.
                CreateDirectoryW(Wide(std::string_view(Path.data(), static_cast<size_t>(Iter - Path.data()))).c_str(),
                                 nullptr);
                if (Iter + 1 < End)
                {
                    // Peeks at the next character without advancing, so the for loop's own
                    // increment still moves Iter one step.
                    ++Iter;
                    VYRA_CHECK(*Iter != '\\');
                    --Iter;
                }
            }
            const std::wstring Whole = Wide(Path);
            if (CreateDirectoryW(Whole.c_str(), nullptr))
                return TRes<void>::Ok();
            // The code is saved before GetFileAttributesW can overwrite the last-error value, so
            // the reported error is CreateDirectoryW's.
            const DWORD Code = GetLastError();
            const DWORD Attributes = GetFileAttributesW(Whole.c_str());
            // An existing directory counts as success; an existing file at the path is reported
            // with CreateDirectoryW's error.
            if (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY))
                return TRes<void>::Ok();
            return MakePlatformError(Code, "CreateDirectoryW", "path", Path);
        }

        TRes<void> Copy(std::string_view Src, std::string_view Dst) override
        {
            // FALSE lets the copy replace an existing destination.
            if (!CopyFileW(Wide(Src).c_str(), Wide(Dst).c_str(), FALSE))
                return MakeLastPlatformError("CopyFileW", "src", Src, "dst", Dst);
            return TRes<void>::Ok();
        }

        TRes<void> Move(std::string_view Src, std::string_view Dst) override
        {
            // An existing destination is replaced, and a move across volumes is done as a copy
            // followed by a delete.
            if (!MoveFileExW(Wide(Src).c_str(), Wide(Dst).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
                return MakeLastPlatformError("MoveFileExW", "src", Src, "dst", Dst);
            return TRes<void>::Ok();
        }

        TRes<void> Delete(std::string_view Path) override
        {
            if (!DeleteFileW(Wide(Path).c_str()))
                return MakeLastPlatformError("DeleteFileW", "path", Path);
            return TRes<void>::Ok();
        }

        TRes<void> RemoveDir(std::string_view Path) override
        {
            if (!RemoveDirectoryW(Wide(Path).c_str()))
                return MakeLastPlatformError("RemoveDirectoryW", "path", Path);
            return TRes<void>::Ok();
        }
    };

    // The top-level filter is a plain function. The callable it forwards to is swapped in whole, so a filter
    // running on another thread sees the old or the new one; a replaced callable is never freed, because
    // such a filter may still be running it (it is set at start-up and cleared at exit: two small objects).
    std::atomic<ISystemInfo::FExceptionFn*> GExceptionCallback{nullptr};

    // Runs the current callback, if any, then returns EXCEPTION_CONTINUE_SEARCH so the system's
    // default handling of the crash proceeds afterwards.
    LONG WINAPI UnhandledExceptionForwarder(EXCEPTION_POINTERS* Info)
    {
        if (ISystemInfo::FExceptionFn* Fn = GExceptionCallback.load())
            (*Fn)(Info);
        return EXCEPTION_CONTINUE_SEARCH;
    }

    class FWindowsSystemInfo final : public ISystemInfo
    {
    public:
        std::string PlatformName() override
        {
            // call_once makes the first caller compute the name and every other caller wait for
            // it, so Platform is written once and then only read.
            std::call_once(PlatformOnce, [this] {
                using FIsWow64Process = BOOL(WINAPI*)(HANDLE, PBOOL);
                const HMODULE Kernel = GetModuleHandleW(L"kernel32.dll");
                // IsWow64Process is looked up at run time; a missing function, a failed call or a
                // FALSE result all give "Win32", and only a process the system reports as running
                // under WOW64 gets "Windows".
                const auto IsWow64 = Kernel ? reinterpret_cast<FIsWow64Process>(
                                                  reinterpret_cast<void*>(GetProcAddress(Kernel, "IsWow64Process")))
                                            : nullptr;
                BOOL bWow64 = FALSE;
                Platform = IsWow64 && IsWow64(GetCurrentProcess(), &bWow64) && bWow64 ? "Windows" : "Win32";
            });
            return Platform;
        }

        TRes<uint32_t> TokenFlags() override
        {
            HANDLE RawToken = nullptr;
            if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &RawToken))
                return MakeLastPlatformError("OpenProcessToken");
            FUniqueKernelHandle Token(RawToken);

            // The first query passes no buffer to learn the size; it is expected to fail with
            // ERROR_INSUFFICIENT_BUFFER, and any other failure is reported.
            DWORD Size = 0;
            if (!GetTokenInformation(Token.Get(), TokenUser, nullptr, 0, &Size) &&
                GetLastError() != ERROR_INSUFFICIENT_BUFFER)
                return MakeLastPlatformError("GetTokenInformation");
            // GPTR gives fixed, zeroed memory, so the returned value is usable directly as a
            // pointer; the wrapper frees it on every return.
            FUniqueGlobalMem UserBuffer(GlobalAlloc(GPTR, Size));
            if (!UserBuffer.Valid())
                return MakeLastPlatformError("GlobalAlloc", "size", static_cast<uint32_t>(Size));
            if (!GetTokenInformation(Token.Get(), TokenUser, UserBuffer.Get(), Size, &Size))
                return MakeLastPlatformError("GetTokenInformation");

            uint32_t Flags = 0;
            // LocalSystem is set when the token's user is the well-known local system account.
            if (IsWellKnownSid(static_cast<TOKEN_USER*>(UserBuffer.Get())->User.Sid, WinLocalSystemSid))
                Flags |= ETokenFlags::LocalSystem;

            TOKEN_ELEVATION Elevation{};
            DWORD ElevationSize = sizeof(Elevation);
            if (!GetTokenInformation(Token.Get(), TokenElevation, &Elevation, ElevationSize, &ElevationSize))
                return MakeLastPlatformError("GetTokenInformation");
            if (Elevation.TokenIsElevated)
                Flags |= ETokenFlags::Elevated;
            return Flags;
        }

        TRes<std::string> UserDataRoot() override
        {
            uint32_t Flags = 0;
            TRes<void> FlagsRes = TokenFlags().Take(Flags);
            if (FlagsRes.HasError())
                return FlagsRes.ReleaseErr();

            // An elevated process uses the machine-wide ProgramData folder, any other the per-user
            // local application data folder; a failed token query fails the whole call.
            const bool bElevated = (Flags & ETokenFlags::Elevated) != 0;
            wchar_t* Folder = nullptr;
            const HRESULT Hr =
                SHGetKnownFolderPath(bElevated ? FOLDERID_ProgramData : FOLDERID_LocalAppData, 0, nullptr, &Folder);
            if (FAILED(Hr))
            {
                // The folder pointer is freed on failure as well, since the function may have
                // allocated it.
                CoTaskMemFree(Folder);
                // A Win32 error wrapped in an HRESULT is reported as its Windows code.
                const uint32_t Code = HRESULT_FACILITY(Hr) == FACILITY_WIN32 ? static_cast<uint32_t>(HRESULT_CODE(Hr))
                                                                             : static_cast<uint32_t>(Hr);
                // For example 0x80070002 is reported as code 2, while an HRESULT from another
                // facility is reported whole.
                return MakePlatformError(Code, "SHGetKnownFolderPath", "folderid",
                                         bElevated ? "FOLDERID_ProgramData" : "FOLDERID_LocalAppData");
            }
            const std::string Root = Utf16ToUtf8(Folder);
            CoTaskMemFree(Folder);
            // The fixed subfolder is appended, and JoinPaths turns its '/' into '\\', so the known
            // folder gains two more components.
            return JoinPaths({Root, "Tand/Vyra"});
        }

        TRes<std::string> ExePath() override
        {
            // A null module means the running executable; GetModuleFileNameW returns the buffer
            // size when it truncates, matching the Room test in ReadModuleFileName.
            return ReadModuleFileName(
                [](wchar_t* Buffer, DWORD Room) { return GetModuleFileNameW(nullptr, Buffer, Room); });
        }

        void SetUnhandledExceptionCallback(FExceptionFn Fn) override
        {
            // An empty Fn stores null, after which the forwarder does nothing.
            GExceptionCallback.store(Fn ? new FExceptionFn(std::move(Fn)) : nullptr);
            // The forwarder is installed on every call, replacing whatever filter the process had
            // before.
            SetUnhandledExceptionFilter(&UnhandledExceptionForwarder);
        }

    private:
        std::once_flag PlatformOnce;
        std::string Platform;
    };

    class FWindowsProcesses final : public IProcesses
    {
    public:
        TRes<FProcessHandle> Create(std::string_view Path, std::string_view CommandLine) override
        {
            const std::wstring WidePath = Wide(Path);
            std::wstring WideCommandLine = Wide(CommandLine); // CreateProcessW may write into it
            STARTUPINFOW Startup{};
            Startup.cb = sizeof(Startup);
            Startup.dwFlags = STARTF_USESTDHANDLES;
            Startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            Startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
            Startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
            PROCESS_INFORMATION Info{};
            // An empty Path passes null, so the program is taken from the first token of the
            // command line.
            if (!CreateProcessW(WidePath.empty() ? nullptr : WidePath.c_str(), WideCommandLine.data(), nullptr,
                                nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Info))
                return MakeLastPlatformError("CreateProcessW", "path", Path, "cmdline", CommandLine);
            // The thread handle is not needed and is closed at once; only the process handle is
            // returned, marked owned.
            CloseHandle(Info.hThread);
            return FProcessHandle{FromHandle(Info.hProcess), true};
        }

        TRes<FProcessHandle> CreateElevated(std::string_view Path, std::string_view CommandLine) override
        {
            const std::wstring WidePath = Wide(Path);
            const std::wstring WideParameters = Wide(CommandLine);
            SHELLEXECUTEINFOW Exec{};
            Exec.cbSize = sizeof(Exec);
            Exec.fMask = SEE_MASK_NOCLOSEPROCESS;
            // The "runas" verb asks the system to start the program elevated, which may show a
            // consent prompt.
            Exec.lpVerb = L"runas";
            Exec.lpFile = WidePath.c_str();
            Exec.lpParameters = WideParameters.c_str();
            Exec.nShow = SW_SHOWNORMAL;
            if (!ShellExecuteExW(&Exec))
                return MakeLastPlatformError("ShellExecuteExW", "path", Path, "cmdline", CommandLine);
            // SEE_MASK_NOCLOSEPROCESS asks for the process handle, but it may still be null when
            // no new process was started; the handle is then not owned, so WaitForExit returns 0
            // at once and Close does nothing.
            return FProcessHandle{FromHandle(Exec.hProcess), Exec.hProcess != nullptr};
        }

        void Close(FProcessHandle& Process) override
        {
            // Only an owned, non-zero handle is closed; the value is then reset either way.
            if (Process.bOwned && Process.Handle != 0)
                CloseHandle(ToHandle(Process.Handle));
            Process = FProcessHandle{};
        }

        TRes<uint32_t> WaitForExit(const FProcessHandle& Process, uint64_t TimeoutTicks) override
        {
            // A handle not owned here, such as an elevated start that produced no process, is
            // treated as exited with code 0.
            if (!Process.bOwned)
                return 0u;
            // INFINITE is reserved for "forever": a finite time-out is capped just below it.
            const DWORD TimeoutMs = TimeoutTicks == WaitForever      ? INFINITE
                                    : TimeoutTicks / 10000 >= INFINITE ? INFINITE - 1
                                                                       : static_cast<DWORD>(TimeoutTicks / 10000);
            // Ticks are 100 ns, so 5 seconds (50,000,000 ticks) waits 5,000 ms; a finite time-out
            // of 2^32 ms or more becomes INFINITE - 1.
            const DWORD Wait = WaitForSingleObject(ToHandle(Process.Handle), TimeoutMs);
            DWORD ExitCode = 0;
            // Success needs both the wait to see the process end and the exit code to be read; a
            // failure of either falls to the error below, which takes GetLastError for a failed
            // wait or exit-code query.
            if (Wait == WAIT_OBJECT_0 && GetExitCodeProcess(ToHandle(Process.Handle), &ExitCode))
                return static_cast<uint32_t>(ExitCode);
            // A time-out leaves no last-error value: report it as the wait's own code.
            const uint32_t Code = Wait == WAIT_TIMEOUT ? static_cast<uint32_t>(WAIT_TIMEOUT) : GetLastError();
            return MakePlatformError(Code, "WaitForSingleObject", "timeoutms", static_cast<uint32_t>(TimeoutMs));
        }

        TRes<void> TerminateByName(std::string_view ExeName) override
        {
            return TerminateProcessByName(SystemTerminateByNameCalls(), ExeName);
        }

        TRes<uint32_t> ProcessId(const FProcessHandle& Process) override
        {
            // GetProcessId returns 0 on failure, e.g. for an invalid handle.
            const DWORD Pid = GetProcessId(ToHandle(Process.Handle));
            if (Pid == 0)
                return MakeLastPlatformError("GetProcessId");
            return static_cast<uint32_t>(Pid);
        }

    };

    class FWindowsClock final : public IClock
    {
    public:
        // Returns the current UTC system time as FileTimeTicks, the same scale as the file times
        // from Stat and ForEachEntry.
        uint64_t Now() override
        {
            FILETIME Time{};
            GetSystemTimeAsFileTime(&Time);
            return FileTimeTicks(Time);
        }
    };
} // namespace

// Each factory returns a new independent object; only the exception callback is shared, as one
// process-wide value, by all system-info objects.
std::unique_ptr<IDebug> CreateWindowsDebug() { return std::make_unique<FWindowsDebug>(); }
std::unique_ptr<IFileSystem> CreateWindowsFileSystem() { return std::make_unique<FWindowsFileSystem>(); }
std::unique_ptr<ISystemInfo> CreateWindowsSystemInfo() { return std::make_unique<FWindowsSystemInfo>(); }
std::unique_ptr<IProcesses> CreateWindowsProcesses() { return std::make_unique<FWindowsProcesses>(); }
std::unique_ptr<IClock> CreateWindowsClock() { return std::make_unique<FWindowsClock>(); }

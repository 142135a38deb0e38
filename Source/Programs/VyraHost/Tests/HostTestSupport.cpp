/*
 * Shared test helpers: an in-memory logger, throwaway temporary folders, small file queries, and a
 * runner that starts a program with an edited environment and collects its combined output.
 * FCapturedLog builds its own clock and random source, wires them into a logger, and appends every
 * line to a string guarded by a mutex, so tests can read the text while other threads log.
 * RunProgram gives the child one pipe for stdout and stderr and drains it on a separate thread
 * while it waits for the process. It returns once both the process and the reader have ended or
 * been cut off.
 */
#include "HostTestSupport.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "VyraCommon/UTF.h"

namespace VyraHostTest
{
    // Members are built in declaration order (Clock, Random, Log), so both sources exist before
    // SetSources gets their raw pointers. Log is destroyed before them.
    FCapturedLog::FCapturedLog() : Clock(CreateWindowsClock()), Random(CreateRandom()), Log(CreateLogger())
    {
        Log->SetSources(Random.get(), Clock.get());
        // The output runs on whichever thread logs, hence the lock around the append.
        Log->AddOutput([this](std::string_view Line) {
            std::lock_guard<std::mutex> Guard(Lock);
            Lines.append(Line);
        });
    }

    // Returns a copy taken under the lock, so callers can search it without holding the lock.
    std::string FCapturedLog::Text()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return Lines;
    }

    size_t FCapturedLog::Count(const std::string& Needle)
    {
        const std::string All = Text();
        size_t N = 0;
        // Searching again from Pos + 1 counts overlapping hits: "aa" in "aaa" counts 2.
        for (size_t Pos = All.find(Needle); Pos != std::string::npos; Pos = All.find(Needle, Pos + 1))
            ++N;
        return N;
    }

    std::string NewGuidText()
    {
        GUID Guid{};
        // A failed call records a test failure, and the text is still built.
        EXPECT_EQ(CoCreateGuid(&Guid), S_OK);
        char Text[40];
        // The result is 32 uppercase hex digits with no dashes, which fits the 40-character buffer
        // with its terminator.
        std::snprintf(Text, sizeof(Text), "%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
                      static_cast<unsigned long>(Guid.Data1), Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1],
                      Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
        return Text;
    }

    FTempDir::FTempDir()
    {
        wchar_t Temp[MAX_PATH + 1];
        const DWORD Len = GetTempPathW(MAX_PATH + 1, Temp);
        // The text GetTempPathW returns ends in a backslash, so the folder name is appended
        // directly. The GUID keeps folders of concurrent runs apart.
        Dir = Utf16ToUtf8(Temp, Len) + "VyraHostTest-" + NewGuidText();
        EXPECT_TRUE(CreateDirectoryW(Utf8ToUtf16(Dir).c_str(), nullptr)) << Dir;
    }

    FTempDir::~FTempDir()
    {
        std::error_code Ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(std::filesystem::path(Utf8ToUtf16(Dir)), Ec);
    }

    std::string ReadWholeFile(const std::string& Path)
    {
        std::ifstream In(std::filesystem::path(Utf8ToUtf16(Path)), std::ios::binary);
        std::ostringstream Out;
        Out << In.rdbuf();
        return Out.str();
    }

    bool FileExists(const std::string& Path)
    {
        return GetFileAttributesW(Utf8ToUtf16(Path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    std::vector<std::string> ListFiles(const std::string& Dir, const std::string& Prefix)
    {
        std::vector<std::string> Out;
        std::error_code Ec;
        // Because Ec is passed, a missing or unreadable Dir gives an empty list instead of an
        // exception. An empty Prefix matches every entry.
        for (const auto& Entry : std::filesystem::directory_iterator(std::filesystem::path(Utf8ToUtf16(Dir)), Ec))
        {
            const std::string Name = Utf16ToUtf8(Entry.path().filename().wstring());
            if (Name.rfind(Prefix, 0) == 0)
                Out.push_back(Dir + "\\" + Name);
        }
        return Out;
    }

    std::string ThisProgramDir()
    {
        wchar_t Buffer[32768];
        // The 32768-character buffer covers long paths. Cutting at the last backslash drops the
        // program's file name.
        const DWORD Len = GetModuleFileNameW(nullptr, Buffer, 32768);
        std::string Path = Utf16ToUtf8(Buffer, Len);
        return Path.substr(0, Path.find_last_of('\\'));
    }

    FProgramRun RunProgram(const std::string& CommandLine, const std::map<std::string, std::string>& Env,
                           uint32_t TimeoutMs)
    {
        FProgramRun Run;
        SECURITY_ATTRIBUTES Inherit{sizeof(Inherit), nullptr, TRUE};
        HANDLE Read = nullptr;
        HANDLE Write = nullptr;
        // If the pipe cannot be made, the result keeps bRan false and no test failure is added.
        if (!CreatePipe(&Read, &Write, &Inherit, 0))
            return Run;
        // This makes the child receive only the write end of the pipe.
        SetHandleInformation(Read, HANDLE_FLAG_INHERIT, 0);

        // The environment block: ours, with Env applied.
        std::map<std::wstring, std::wstring> Vars;
        wchar_t* Block = GetEnvironmentStringsW();
        for (const wchar_t* P = Block; *P; P += wcslen(P) + 1)
        {
            const std::wstring Entry(P);
            // The search for '=' starts at index 1, so names that begin with '=' stay whole.
            const size_t Eq = Entry.find(L'=', 1);
            if (Eq != std::wstring::npos)
                Vars[Entry.substr(0, Eq)] = Entry.substr(Eq + 1);
        }
        FreeEnvironmentStringsW(Block);
        for (const auto& [Name, Value] : Env)
        {
            // An empty value in Env removes the variable instead of setting it to empty.
            if (Value.empty())
                Vars.erase(Utf8ToUtf16(Name));
            else
                Vars[Utf8ToUtf16(Name)] = Utf8ToUtf16(Value);
        }
        std::wstring EnvBlock;
        // The map keeps names sorted. Each entry ends with a NUL, and one more NUL closes the
        // block.
        for (const auto& [Name, Value] : Vars)
            EnvBlock += Name + L"=" + Value + L'\0';
        EnvBlock.push_back(L'\0');

        STARTUPINFOW Startup{};
        Startup.cb = sizeof(Startup);
        Startup.dwFlags = STARTF_USESTDHANDLES;
        Startup.hStdInput = INVALID_HANDLE_VALUE;
        Startup.hStdOutput = Write;
        Startup.hStdError = Write;
        PROCESS_INFORMATION Info{};
        std::wstring Line = Utf8ToUtf16(CommandLine);
        const BOOL bCreated = CreateProcessW(nullptr, Line.data(), nullptr, nullptr, TRUE,
                                             CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, EnvBlock.data(), nullptr,
                                             &Startup, &Info);
        // The parent's copy of the write end is closed right after creation. Reads then end once
        // every process holding that end has closed it.
        CloseHandle(Write);
        if (!bCreated)
        {
            CloseHandle(Read);
            ADD_FAILURE() << "cannot run " << CommandLine << ": error " << GetLastError();
            return Run;
        }
        CloseHandle(Info.hThread);

        struct FReader
        {
            HANDLE Pipe;
            std::string Output;
            static DWORD WINAPI Main(void* Param)
            {
                FReader& Self = *static_cast<FReader*>(Param);
                char Buffer[4096];
                DWORD Got = 0;
                while (ReadFile(Self.Pipe, Buffer, sizeof(Buffer), &Got, nullptr) && Got > 0)
                    Self.Output.append(Buffer, Got);
                return 0;
            }
        } Reader{Read, {}};
        const HANDLE ReaderThread = CreateThread(nullptr, 0, &FReader::Main, &Reader, 0, nullptr);
        // On timeout the process is terminated with code 1 and then awaited, so ExitCode reads 1
        // in that case.
        if (WaitForSingleObject(Info.hProcess, TimeoutMs) != WAIT_OBJECT_0)
        {
            ADD_FAILURE() << CommandLine << " did not end within " << TimeoutMs << " ms";
            TerminateProcess(Info.hProcess, 1);
            WaitForSingleObject(Info.hProcess, INFINITE);
        }
        DWORD Code = 0;
        GetExitCodeProcess(Info.hProcess, &Code);
        CloseHandle(Info.hProcess);
        // A process the program left behind may hold the pipe: stop reading after a while.
        while (ReaderThread && WaitForSingleObject(ReaderThread, 2000) == WAIT_TIMEOUT)
            CancelSynchronousIo(ReaderThread);
        if (ReaderThread)
            CloseHandle(ReaderThread);
        const std::string Output = std::move(Reader.Output);
        CloseHandle(Read);
        // bRan is true whenever the process started, even if it had to be terminated.
        Run.bRan = true;
        Run.ExitCode = Code;
        Run.Output = Output;
        return Run;
    }

    std::vector<std::string> SplitCommandLine(const std::string& CommandLine)
    {
        std::vector<std::string> Out;
        int Count = 0;
        // The array from CommandLineToArgvW is one allocation, released with LocalFree after
        // copying.
        LPWSTR* Args = CommandLineToArgvW(Utf8ToUtf16(CommandLine).c_str(), &Count);
        if (!Args)
            return Out;
        for (int I = 0; I < Count; ++I)
            Out.push_back(Utf16ToUtf8(Args[I]));
        LocalFree(Args);
        return Out;
    }
} // namespace VyraHostTest

#pragma once

// Runs the reference main service (Vyra.exe beside the test program) as a real process: its scenario
// and log path through the environment, its standard output and error collected through a pipe, a
// console interrupt sent the way a service host sends it.

#include <windows.h>

#include <objbase.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace MainServiceTest
{
    inline std::wstring ProgramFolder()
    {
        wchar_t Path[MAX_PATH];
        const DWORD Length = GetModuleFileNameW(nullptr, Path, MAX_PATH);
        const std::wstring Program(Path, Length);
        return Program.substr(0, Program.find_last_of(L"\\/") + 1);
    }

    // 32 upper-case hex digits.
    inline std::string NewGuidText()
    {
        GUID Guid{};
        CoCreateGuid(&Guid);
        char Text[40] = {};
        std::snprintf(Text, sizeof Text, "%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
                      static_cast<unsigned long>(Guid.Data1), Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1],
                      Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
        return Text;
    }

    inline std::wstring Widen(const std::string& Text)
    {
        const int Size = MultiByteToWideChar(CP_UTF8, 0, Text.c_str(), -1, nullptr, 0);
        std::wstring Result(static_cast<size_t>(Size), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, Text.c_str(), -1, Result.data(), Size);
        Result.resize(static_cast<size_t>(Size) - 1);
        return Result;
    }

    inline std::string Narrow(const std::wstring& Text)
    {
        const int Size = WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string Result(static_cast<size_t>(Size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), -1, Result.data(), Size, nullptr, nullptr);
        Result.resize(static_cast<size_t>(Size) - 1);
        return Result;
    }

    class FServiceProcess
    {
    public:
        FServiceProcess()
        {
            wchar_t Temp[MAX_PATH];
            GetTempPathW(MAX_PATH, Temp);
            Folder = std::wstring(Temp) + L"VyraMainServiceTest" + Widen(NewGuidText());
            CreateDirectoryW(Folder.c_str(), nullptr);
            LogPath = Folder + L"\\service.log";
        }

        ~FServiceProcess()
        {
            if (Process)
            {
                if (WaitForSingleObject(Process, 0) == WAIT_TIMEOUT)
                {
                    TerminateProcess(Process, 99);
                    WaitForSingleObject(Process, 5000);
                }
                CloseHandle(Process);
            }
            if (Reader.joinable())
            {
                Reader.join();
            }
            CloseHandle(ReaderDone);
            std::error_code Ignored;
            std::filesystem::remove_all(Folder, Ignored);
        }

        FServiceProcess(const FServiceProcess&) = delete;
        FServiceProcess& operator=(const FServiceProcess&) = delete;

        // Starts Vyra.exe with Arguments, the scenario text in VYRA_MAIN_SCENARIO and the log in this
        // object's folder, which is also its working directory.
        bool Start(const std::string& Scenario, const std::wstring& Arguments = L"")
        {
            SetEnvironmentVariableW(L"VYRA_MAIN_SCENARIO", Widen(Scenario).c_str());
            SetEnvironmentVariableW(L"VYRA_MAIN_SCENARIO_FILE", nullptr);
            SetEnvironmentVariableW(L"VYRA_MAIN_LOG", LogPath.c_str());
            SetEnvironmentVariableW(L"NODE_SKIP_PLATFORM_CHECK", L"1");

            SECURITY_ATTRIBUTES Inherit{sizeof(Inherit), nullptr, TRUE};
            HANDLE ReadEnd = nullptr;
            HANDLE WriteEnd = nullptr;
            if (!CreatePipe(&ReadEnd, &WriteEnd, &Inherit, 0))
            {
                return false;
            }
            SetHandleInformation(ReadEnd, HANDLE_FLAG_INHERIT, 0);
            STARTUPINFOW Startup{};
            Startup.cb = sizeof(Startup);
            Startup.dwFlags = STARTF_USESTDHANDLES;
            Startup.hStdInput = INVALID_HANDLE_VALUE;
            Startup.hStdOutput = WriteEnd;
            Startup.hStdError = WriteEnd;
            const std::wstring Program = ProgramFolder() + L"Vyra.exe";
            std::wstring CommandLine = L"\"" + Program + L"\" " + Arguments;
            PROCESS_INFORMATION Info{};
            // A console without a window, as the service host starts it.
            const BOOL bStarted = CreateProcessW(Program.c_str(), CommandLine.data(), nullptr, nullptr, TRUE,
                                                 CREATE_NO_WINDOW, nullptr, Folder.c_str(), &Startup, &Info);
            CloseHandle(WriteEnd);
            SetEnvironmentVariableW(L"VYRA_MAIN_SCENARIO", nullptr);
            SetEnvironmentVariableW(L"VYRA_MAIN_LOG", nullptr);
            if (!bStarted)
            {
                CloseHandle(ReadEnd);
                return false;
            }
            CloseHandle(Info.hThread);
            Process = Info.hProcess;
            ProcessId = Info.dwProcessId;
            Reader = std::thread([this, ReadEnd] {
                char Buffer[65536];
                DWORD Read = 0;
                while (ReadFile(ReadEnd, Buffer, sizeof Buffer, &Read, nullptr) && Read > 0)
                {
                    std::lock_guard Lock(OutputMutex);
                    Output.append(Buffer, Read);
                }
                CloseHandle(ReadEnd);
                SetEvent(ReaderDone);
            });
            return true;
        }

        std::string Log() const
        {
            std::ifstream File(Narrow(LogPath), std::ios::binary);
            std::stringstream Text;
            Text << File.rdbuf();
            return Text.str();
        }

        // Waits until the log holds Text (polling); false after TimeoutMs or when the process ended
        // without writing it.
        bool WaitForLog(const std::string& Text, DWORD TimeoutMs = 15000) const
        {
            const ULONGLONG Until = GetTickCount64() + TimeoutMs;
            for (;;)
            {
                if (Log().find(Text) != std::string::npos)
                {
                    return true;
                }
                const bool bEnded = WaitForSingleObject(Process, 0) == WAIT_OBJECT_0;
                if (bEnded || GetTickCount64() > Until)
                {
                    return Log().find(Text) != std::string::npos;
                }
                Sleep(20);
            }
        }

        // The console interrupt as the service host sends it (attach to the target's console, ignore
        // the interrupt, send it to every process of that console), from CtrlCSender.exe. True when
        // the sender reports it sent.
        bool SendCtrlC() const
        {
            const std::wstring Program = ProgramFolder() + L"CtrlCSender.exe";
            std::wstring CommandLine = L"\"" + Program + L"\" " + std::to_wstring(ProcessId);
            STARTUPINFOW Startup{};
            Startup.cb = sizeof(Startup);
            PROCESS_INFORMATION Info{};
            if (!CreateProcessW(Program.c_str(), CommandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                nullptr, &Startup, &Info))
            {
                return false;
            }
            CloseHandle(Info.hThread);
            DWORD Code = 99;
            if (WaitForSingleObject(Info.hProcess, 15000) == WAIT_OBJECT_0)
            {
                GetExitCodeProcess(Info.hProcess, &Code);
            }
            CloseHandle(Info.hProcess);
            return Code == 0;
        }

        // The exit code, or -1 if it did not end within TimeoutMs.
        long WaitForExit(DWORD TimeoutMs) const
        {
            if (WaitForSingleObject(Process, TimeoutMs) != WAIT_OBJECT_0)
            {
                return -1;
            }
            DWORD Code = 0;
            GetExitCodeProcess(Process, &Code);
            return static_cast<long>(Code);
        }

        bool IsRunning() const { return WaitForSingleObject(Process, 0) == WAIT_TIMEOUT; }

        // Everything written to standard output and error; after WaitForOutputEnd it is complete.
        std::string StdOutput()
        {
            std::lock_guard Lock(OutputMutex);
            return Output;
        }

        // Waits (at most 30 s) until every writer of the output pipe, the service and whatever
        // inherited it, has closed it.
        bool WaitForOutputEnd()
        {
            if (WaitForSingleObject(ReaderDone, 30000) != WAIT_OBJECT_0)
            {
                return false;
            }
            if (Reader.joinable())
            {
                Reader.join();
            }
            return true;
        }

        std::wstring Folder;
        std::wstring LogPath;
        HANDLE Process = nullptr;
        DWORD ProcessId = 0;

    private:
        std::thread Reader;
        HANDLE ReaderDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::mutex OutputMutex;
        std::string Output;
    };
} // namespace MainServiceTest

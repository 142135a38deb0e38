#pragma once
// The real service "Vyra" for the user helper's tests: a staged install folder (the reference main
// service as "Vyra.exe" with its scenario file beside it, VyraHost one level below with the
// core-services library), installed with Wine's service manager, and the value "Path" of HKCU
// "SOFTWARE\Tand\Vyra\MainService" pointing at the staged host so that a Singleton starts it. Everything is put
// back at the end: the service uninstalled, the folder removed, the old "Path" restored.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "TestSupport.h"

namespace UserHelperTest
{
    class FStagedService
    {
    public:
        FStagedService()
        {
            const std::filesystem::path Bin = ExeDirectory();
            Install = Bin / (L"UHService-" + NewGuidText());
            const std::filesystem::path HostDir = Install / L"VyraHost";
            const std::filesystem::path CoreDir = HostDir / L"Engine" / L"Binaries" / L"Win32";
            std::filesystem::create_directories(CoreDir);
            const auto Copy = [](const std::filesystem::path& From, const std::filesystem::path& ToDir) {
                std::filesystem::copy_file(From, ToDir / From.filename(), std::filesystem::copy_options::overwrite_existing);
            };
            Copy(Bin / L"Vyra.exe", Install);
            Copy(Bin / L"VyraIPC.dll", Install);
            Copy(Bin / L"VyraHost.exe", HostDir);
            Copy(Bin / L"Engine" / L"Binaries" / L"Win32" / L"VyraKV4.dll", CoreDir);
            HostExe = HostDir / L"VyraHost.exe";
            LogPath = Install / L"VyraMainService.log";
            SavedPath = ReadPath();
            Host(L"uninstall");
            bInstalled = Host(L"install") == 0;
            SetPath(HostExe.wstring());
        }

        ~FStagedService()
        {
            Host(L"stop");
            Host(L"uninstall");
            if (SavedPath)
                SetPath(*SavedPath);
            else
                ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Tand\\Vyra\\MainService", L"Path");
            std::error_code Error;
            for (int Try = 0; Try < 50; ++Try)
            {
                std::filesystem::remove_all(Install, Error);
                if (!Error)
                    break;
                ::Sleep(100);
            }
        }

        FStagedService(const FStagedService&) = delete;
        FStagedService& operator=(const FStagedService&) = delete;

        bool IsInstalled() const { return bInstalled; }

        // The scenario the main service reads at its next start.
        void SetScenario(const std::string& Scenario)
        {
            std::ofstream(Install / L"VyraMainService.scenario", std::ios::binary | std::ios::trunc) << Scenario;
        }

        // Points "Path" at something that does not exist (the Singleton's launches then fail), or back.
        void SetPathValid(bool bValid) { SetPath(bValid ? HostExe.wstring() : (Install / L"missing.exe").wstring()); }

        // Runs VyraHost with Arguments and returns its exit code.
        DWORD Host(const std::wstring& Arguments)
        {
            FHandle Process = StartProgram(HostExe.wstring(), Arguments);
            return Process ? WaitForExit(Process, 120000) : 0xFFFFFFFF;
        }
        bool Start() { return Host(L"start") == 0; }
        bool Stop() { return Host(L"stop") == 0; }

        // Only what the main service logged since this object was made (the file is appended to).
        std::string Log() const
        {
            const std::string All = ReadBytes(LogPath);
            return All.size() > LogStart ? All.substr(LogStart) : std::string();
        }
        // Marks the log's current end: Log() shows what comes after.
        void MarkLog() { LogStart = ReadBytes(LogPath).size(); }

        bool WaitForLog(const std::string& Text, DWORD TimeoutMs = 30000) const
        {
            const ULONGLONG Until = ::GetTickCount64() + TimeoutMs;
            while (!Contains(Log(), Text))
            {
                if (::GetTickCount64() > Until)
                    return false;
                ::Sleep(25);
            }
            return true;
        }

        // SERVICE_RUNNING, SERVICE_STOPPED, ...; 0 when it cannot be queried.
        static DWORD State()
        {
            DWORD State = 0;
            if (SC_HANDLE Manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT))
            {
                if (SC_HANDLE Service = ::OpenServiceW(Manager, L"Vyra", SERVICE_QUERY_STATUS))
                {
                    SERVICE_STATUS Status{};
                    if (::QueryServiceStatus(Service, &Status))
                        State = Status.dwCurrentState;
                    ::CloseServiceHandle(Service);
                }
                ::CloseServiceHandle(Manager);
            }
            return State;
        }

        static bool WaitForState(DWORD Wanted, DWORD TimeoutMs = 30000)
        {
            const ULONGLONG Until = ::GetTickCount64() + TimeoutMs;
            while (State() != Wanted)
            {
                if (::GetTickCount64() > Until)
                    return false;
                ::Sleep(50);
            }
            return true;
        }

        std::filesystem::path Install;
        std::filesystem::path HostExe;
        std::filesystem::path LogPath;

    private:
        static std::optional<std::wstring> ReadPath()
        {
            wchar_t Buffer[2048] = {};
            DWORD Size = sizeof(Buffer) - sizeof(wchar_t);
            if (::RegGetValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Tand\\Vyra\\MainService", L"Path", RRF_RT_REG_SZ, nullptr,
                               Buffer, &Size) != ERROR_SUCCESS)
                return std::nullopt;
            return std::wstring(Buffer);
        }

        static void SetPath(const std::wstring& Path)
        {
            ::RegSetKeyValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Tand\\Vyra\\MainService", L"Path", REG_SZ, Path.c_str(),
                              static_cast<DWORD>((Path.size() + 1) * sizeof(wchar_t)));
        }

        std::optional<std::wstring> SavedPath;
        std::size_t LogStart = 0;
        bool bInstalled = false;
    };

    // Waits until no process holds the mutex Name: it can then be taken (or was abandoned).
    inline bool WaitForMutexFree(const wchar_t* Name, DWORD TimeoutMs)
    {
        HANDLE Mutex = ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, Name);
        if (Mutex == nullptr)
            return true; // nobody has it open at all
        const DWORD Waited = ::WaitForSingleObject(Mutex, TimeoutMs);
        const bool bFree = Waited == WAIT_OBJECT_0 || Waited == WAIT_ABANDONED;
        if (bFree)
            ::ReleaseMutex(Mutex);
        ::CloseHandle(Mutex);
        return bFree;
    }

    // Whether some process holds the mutex Name right now.
    inline bool IsMutexHeld(const wchar_t* Name)
    {
        HANDLE Mutex = ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, Name);
        if (Mutex == nullptr)
            return false;
        const DWORD Waited = ::WaitForSingleObject(Mutex, 0);
        if (Waited == WAIT_OBJECT_0 || Waited == WAIT_ABANDONED)
            ::ReleaseMutex(Mutex);
        ::CloseHandle(Mutex);
        return Waited == WAIT_TIMEOUT;
    }
} // namespace UserHelperTest

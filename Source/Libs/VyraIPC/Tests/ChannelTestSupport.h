#pragma once

// Shared by the channel and permission tests: fresh object names, a collecting log hook, a raw view
// of a channel's mapping (to check the wire layout independently of the channel code) and a way to
// run the peer helper program as a real second process.

#include <windows.h>

#include <objbase.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TestGuid.h"
#include "VyraIPC/IPCError.h"

namespace ChannelTest
{
    // A name no other test (or parallel test program) uses: prefix + GUID.
    inline std::string FreshName(const char* Prefix)
    {
        return std::string("VyraTest_") + Prefix + "_" + VyraIPCTest::NewGuidText();
    }

    inline std::vector<std::wstring>& Lines()
    {
        static std::vector<std::wstring> Collected;
        return Collected;
    }

    inline void CollectLine(const wchar_t* Line) { Lines().emplace_back(Line); }

    // Installs the collecting hook for the lifetime of the object.
    struct FLogCapture
    {
        FLogCapture()
        {
            Lines().clear();
            FVyraIPCLogging::SetLoggingFunction(&CollectLine);
        }
        ~FLogCapture() { FVyraIPCLogging::SetLoggingFunction(nullptr); }
        FLogCapture(const FLogCapture&) = delete;
        FLogCapture& operator=(const FLogCapture&) = delete;

        bool Contains(const std::wstring& Line) const
        {
            for (const std::wstring& Each : Lines())
            {
                if (Each == Line)
                {
                    return true;
                }
            }
            return false;
        }

        // Lines starting with "Line:<Number> ".
        std::vector<std::wstring> WithNumber(int Number) const
        {
            const std::wstring Prefix = L"Line:" + std::to_wstring(Number) + L" ";
            std::vector<std::wstring> Found;
            for (const std::wstring& Each : Lines())
            {
                if (Each.compare(0, Prefix.size(), Prefix) == 0)
                {
                    Found.push_back(Each);
                }
            }
            return Found;
        }
    };

    inline std::wstring Widen(const std::string& Text) { return std::wstring(Text.begin(), Text.end()); }

    // A second, independent mapping of a channel's shared memory, read and written by offsets as the
    // wire layout gives them.
    class FRawMapping
    {
    public:
        explicit FRawMapping(const std::string& Name)
        {
            Mapping = ::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Name.c_str());
            if (Mapping != nullptr)
            {
                View = static_cast<unsigned char*>(::MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
            }
        }
        // Makes a new mapping of Size bytes (not through the channel).
        FRawMapping(const std::string& Name, std::uint32_t Size)
        {
            Mapping = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, Size, Name.c_str());
            if (Mapping != nullptr)
            {
                View = static_cast<unsigned char*>(::MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
            }
        }
        ~FRawMapping()
        {
            if (View != nullptr)
            {
                ::UnmapViewOfFile(View);
            }
            if (Mapping != nullptr)
            {
                ::CloseHandle(Mapping);
            }
        }
        FRawMapping(const FRawMapping&) = delete;
        FRawMapping& operator=(const FRawMapping&) = delete;

        bool IsValid() const { return View != nullptr; }
        unsigned char* Bytes() const { return View; }

        template <typename T>
        T Get(std::size_t Offset) const
        {
            T Value;
            std::memcpy(&Value, View + Offset, sizeof(T));
            return Value;
        }
        template <typename T>
        void Set(std::size_t Offset, T Value)
        {
            std::memcpy(View + Offset, &Value, sizeof(T));
        }

        std::uint64_t ReadPosition() const { return Get<std::uint64_t>(20); }
        std::uint64_t WritePosition() const { return Get<std::uint64_t>(28); }
        const unsigned char* Data() const { return View + 36; }

    private:
        HANDLE Mapping = nullptr;
        unsigned char* View = nullptr;
    };

    // Owns a kernel handle in a test.
    struct FHandle
    {
        HANDLE Value = nullptr;
        FHandle() = default;
        explicit FHandle(HANDLE InValue) : Value(InValue) {}
        ~FHandle()
        {
            if (Value != nullptr && Value != INVALID_HANDLE_VALUE)
            {
                ::CloseHandle(Value);
            }
        }
        FHandle(const FHandle&) = delete;
        FHandle& operator=(const FHandle&) = delete;
        explicit operator bool() const { return Value != nullptr && Value != INVALID_HANDLE_VALUE; }
    };

    // Starts ChannelTestPeer.exe (beside the test program) with the given arguments; returns the
    // process handle, or null.
    inline HANDLE StartPeer(const std::string& Arguments)
    {
        wchar_t Path[MAX_PATH];
        const DWORD Length = ::GetModuleFileNameW(nullptr, Path, MAX_PATH);
        std::wstring Program(Path, Length);
        Program = Program.substr(0, Program.find_last_of(L"\\/") + 1) + L"ChannelTestPeer.exe";
        std::wstring CommandLine = L"\"" + Program + L"\" " + Widen(Arguments);
        STARTUPINFOW Startup{};
        Startup.cb = sizeof(Startup);
        PROCESS_INFORMATION Process{};
        if (!::CreateProcessW(Program.c_str(), CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &Startup, &Process))
        {
            return nullptr;
        }
        ::CloseHandle(Process.hThread);
        return Process.hProcess;
    }

    // Waits for the process to end (at most 30 s) and returns its exit code, or -1 on a time-out.
    inline long WaitForExit(HANDLE Process)
    {
        if (::WaitForSingleObject(Process, 30000) != WAIT_OBJECT_0)
        {
            ::TerminateProcess(Process, 99);
            return -1;
        }
        DWORD Code = 0;
        ::GetExitCodeProcess(Process, &Code);
        return static_cast<long>(Code);
    }

    inline long RunPeer(const std::string& Arguments)
    {
        FHandle Process(StartPeer(Arguments));
        return Process ? WaitForExit(Process.Value) : -2;
    }
} // namespace ChannelTest

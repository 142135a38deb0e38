#pragma once
// Shared by the user helper's tests: fresh names, scratch folders, files read back, and real second
// processes started from the test's own folder.

#include <windows.h>

#include <objbase.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace UserHelperTest
{
    // 32 upper-case hexadecimal digits of a fresh GUID.
    inline std::wstring NewGuidText()
    {
        GUID Guid{};
        ::CoCreateGuid(&Guid);
        wchar_t Text[40];
        std::swprintf(Text, 40, L"%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2, Guid.Data3,
                      Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                      Guid.Data4[6], Guid.Data4[7]);
        return Text;
    }

    class FHandle
    {
    public:
        FHandle() = default;
        explicit FHandle(HANDLE InValue) : Value(InValue == INVALID_HANDLE_VALUE ? nullptr : InValue) {}
        ~FHandle()
        {
            if (Value != nullptr)
                ::CloseHandle(Value);
        }
        FHandle(FHandle&& Other) noexcept : Value(Other.Value) { Other.Value = nullptr; }
        FHandle& operator=(FHandle&& Other) noexcept
        {
            std::swap(Value, Other.Value);
            return *this;
        }
        explicit operator bool() const { return Value != nullptr; }
        HANDLE Get() const { return Value; }

    private:
        HANDLE Value = nullptr;
    };

    // A folder of its own under the temporary folder, removed with everything in it at the end.
    class FScratchDir
    {
    public:
        FScratchDir()
        {
            wchar_t Temp[MAX_PATH + 1];
            ::GetTempPathW(MAX_PATH + 1, Temp);
            Path = std::filesystem::path(Temp) / (L"VyraUHTest_" + NewGuidText());
            std::filesystem::create_directories(Path);
        }
        ~FScratchDir()
        {
            std::error_code Ignored;
            std::filesystem::remove_all(Path, Ignored);
        }
        FScratchDir(const FScratchDir&) = delete;
        FScratchDir& operator=(const FScratchDir&) = delete;

        std::filesystem::path Path;

        std::vector<std::filesystem::path> Files() const
        {
            std::vector<std::filesystem::path> Out;
            for (const auto& Entry : std::filesystem::directory_iterator(Path))
                Out.push_back(Entry.path());
            return Out;
        }
    };

    inline std::string ReadBytes(const std::filesystem::path& Path)
    {
        std::ifstream In(Path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }

    inline std::filesystem::path ExeDirectory()
    {
        wchar_t Path[4096];
        const DWORD Length = ::GetModuleFileNameW(nullptr, Path, 4096);
        return std::filesystem::path(std::wstring(Path, Length)).parent_path();
    }

    // Starts a program of the build's bin folder (or at a full path) with the given arguments, in the
    // bin folder unless WorkingDirectory is given. StdOut, when given, receives its standard output and
    // error.
    inline FHandle StartProgram(const std::wstring& Program, const std::wstring& Arguments,
                                HANDLE StdOut = nullptr, DWORD Flags = 0, std::wstring WorkingDirectory = {})
    {
        if (WorkingDirectory.empty())
            WorkingDirectory = ExeDirectory().wstring();
        std::wstring CommandLine = L"\"" + (ExeDirectory() / Program).wstring() + L"\" " + Arguments;
        STARTUPINFOW Startup{};
        Startup.cb = sizeof(Startup);
        if (StdOut != nullptr)
        {
            Startup.dwFlags = STARTF_USESTDHANDLES;
            Startup.hStdInput = nullptr;
            Startup.hStdOutput = StdOut;
            Startup.hStdError = StdOut;
        }
        PROCESS_INFORMATION Info{};
        if (!::CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, StdOut != nullptr, Flags, nullptr,
                              WorkingDirectory.c_str(), &Startup, &Info))
            return FHandle();
        ::CloseHandle(Info.hThread);
        return FHandle(Info.hProcess);
    }

    // The exit code, or 0xFFFFFFFF when the process did not end in time (it is then terminated).
    inline DWORD WaitForExit(const FHandle& Process, DWORD TimeoutMs = 60000)
    {
        if (::WaitForSingleObject(Process.Get(), TimeoutMs) != WAIT_OBJECT_0)
        {
            ::TerminateProcess(Process.Get(), 0xFFFFFFFF);
            ::WaitForSingleObject(Process.Get(), 10000);
            return 0xFFFFFFFF;
        }
        DWORD Code = 0;
        ::GetExitCodeProcess(Process.Get(), &Code);
        return Code;
    }

    inline bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

    // The helper's log in Directory ("UserHelper-*") whose text names Marker, or an empty path.
    inline std::filesystem::path FindHelperLog(const std::filesystem::path& Directory, const std::string& Marker)
    {
        std::error_code Error;
        for (const auto& Entry : std::filesystem::directory_iterator(Directory, Error))
        {
            if (Entry.path().filename().wstring().starts_with(L"UserHelper-") && Contains(ReadBytes(Entry.path()), Marker))
                return Entry.path();
        }
        return {};
    }
} // namespace UserHelperTest

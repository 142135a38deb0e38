// The reference core-services library. It logs every call with its arguments, in call order, to the
// log file it was given; reports failed ensures and goes on; writes crash records into a report
// folder; and leaves exceptions to the default handling after calling the crash callback.
//
// Log lines (UTF-8, one per call, appended as soon as the call is made):
//   FKVCoreConfig::SetProjectName("VyraUserHelper")
//   FKVEnsure::Ensure(false, "A == B", "File.cpp", 12) = false
//   Ensure failed: A == B [File.cpp:12]
// Lines made before a log file is set are kept and written when it is set. Texts are quoted with
// \", \\ and \n, \r, \t, \xNN escapes, so that one call is always one line; null texts show as null.
//
// Report folder: %VYRAKV4_REPORT_DIR% when set, else "VyraKV4Reports" beside the log file. Each
// SubmitCrashReport and each FilterException writes one new file "Report-<pid>-<n>.txt" there, whose
// lines are Key=<quoted text>.

#include "VyraKV4/VyraKV4.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
    // Returns an empty string for both null and empty input. Passing the wcslen length keeps the
    // terminating null out of the result.
    std::string ToUtf8(const wchar_t* Text)
    {
        if (!Text || !*Text)
        {
            return {};
        }
        const int Length = static_cast<int>(wcslen(Text));
        const int Size = WideCharToMultiByte(CP_UTF8, 0, Text, Length, nullptr, 0, nullptr, nullptr);
        std::string Result(static_cast<size_t>(Size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, Text, Length, Result.data(), Size, nullptr, nullptr);
        return Result;
    }

    // Works on UTF-8 bytes. The five named characters get short escapes, other bytes below 0x20
    // and 0x7F become \xNN, and bytes from 0x80 up pass through so that multibyte characters
    // survive. Example: 'a', a tab and byte 0x01 give "a\t\x01" inside quotes.
    std::string Quote(const std::string& Text)
    {
        std::string Result = "\"";
        for (const char Char : Text)
        {
            const unsigned char Byte = static_cast<unsigned char>(Char);
            switch (Char)
            {
            case '"': Result += "\\\""; break;
            case '\\': Result += "\\\\"; break;
            case '\n': Result += "\\n"; break;
            case '\r': Result += "\\r"; break;
            case '\t': Result += "\\t"; break;
            default:
                if (Byte < 0x20 || Byte == 0x7F)
                {
                    char Escape[8];
                    std::snprintf(Escape, sizeof Escape, "\\x%02X", Byte);
                    Result += Escape;
                }
                else
                {
                    Result += Char;
                }
            }
        }
        return Result + "\"";
    }

    // A null pointer gives the bare word null without quotes, which is how a log line tells it
    // apart from an empty text, shown as two quotes.
    std::string Quote(const wchar_t* Text)
    {
        return Text ? Quote(ToUtf8(Text)) : "null";
    }

    std::string Quote(const char* Text)
    {
        return Text ? Quote(std::string(Text)) : "null";
    }

    const char* BoolText(bool Value)
    {
        return Value ? "true" : "false";
    }

    // The library's state. Every member is used under Mutex.
    struct FLibrary
    {
        // Timed, so that FilterException can give up waiting rather than block a crashing process
        // for ever.
        std::timed_mutex Mutex;
        std::wstring LogPath;
        // Holds lines made before SetLogFilename supplies a path. They are replayed in order once
        // it does.
        std::vector<std::string> PendingLines;
        std::wstring ProjectName;
        std::vector<std::wstring> EnsureFiles;
        // Holds the (file, line) places whose failed Ensure has already been reported. A null file
        // counts as the empty name.
        std::set<std::pair<std::wstring, int>> ReportedEnsures;
        // Incremented on every file-creation attempt and never reset, so a number is not reused
        // within a process.
        unsigned ReportCount = 0;
    };

    FLibrary& Library()
    {
        // A function-local static, built on first use.
        static FLibrary Instance;
        return Instance;
    }

    void AppendToFile(const std::wstring& Path, const std::string& Bytes)
    {
        // Opened per write: a line is in the file before the call returns, and the library holds no
        // handle that a process ending without teardown would leave behind.
        HANDLE File = CreateFileW(Path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (File == INVALID_HANDLE_VALUE)
        {
            return;
        }
        DWORD Written = 0;
        WriteFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Written, nullptr);
        CloseHandle(File);
    }

    // Caller holds the lock.
    void WriteLineLocked(FLibrary& Lib, const std::string& Line)
    {
        // Every line goes to the debugger output at once, whether or not a log file exists. Lines
        // later replayed from PendingLines therefore appear there twice.
        OutputDebugStringA(("VyraKV4: " + Line + "\n").c_str());
        if (Lib.LogPath.empty())
        {
            Lib.PendingLines.push_back(Line);
            return;
        }
        // The file gets CRLF line endings, while the debugger copy ends with LF only.
        AppendToFile(Lib.LogPath, Line + "\r\n");
    }

    void WriteLine(const std::string& Line)
    {
        FLibrary& Lib = Library();
        std::lock_guard Lock(Lib.Mutex);
        WriteLineLocked(Lib, Line);
    }

    std::wstring FolderOf(const std::wstring& Path)
    {
        const size_t Slash = Path.find_last_of(L"\\/");
        // A path with no separator means the log lies in the current directory, hence ".".
        return Slash == std::wstring::npos ? std::wstring(L".") : Path.substr(0, Slash);
    }

    // Caller holds the lock.
    std::wstring ReportFolderLocked(const FLibrary& Lib)
    {
        wchar_t Buffer[MAX_PATH * 2];
        const DWORD Length = GetEnvironmentVariableW(L"VYRAKV4_REPORT_DIR", Buffer, MAX_PATH * 2);
        // GetEnvironmentVariableW returns the needed size when the buffer is too small. A length
        // at or above the buffer size therefore means the value did not fit, and the folder beside
        // the log is used instead. A length of 0 means no value was read.
        if (Length > 0 && Length < MAX_PATH * 2)
        {
            return Buffer;
        }
        if (Lib.LogPath.empty())
        {
            return {};
        }
        return FolderOf(Lib.LogPath) + L"\\VyraKV4Reports";
    }

    // Writes one report file; Lines are "Key=<quoted>" lines. Caller holds the lock.
    void WriteReportLocked(FLibrary& Lib, const std::vector<std::string>& Lines)
    {
        const std::wstring Folder = ReportFolderLocked(Lib);
        if (Folder.empty())
        {
            WriteLineLocked(Lib, "Report not written: no report folder");
            return;
        }
        // The result is ignored, including when the folder already exists. A folder that cannot be
        // made shows up instead as the CreateFileW error below.
        CreateDirectoryW(Folder.c_str(), nullptr);
        std::string Body;
        for (const std::string& Line : Lines)
        {
            Body += Line + "\r\n";
        }
        // CREATE_NEW never overwrites. An existing name, for example one left by an earlier
        // process with the same pid, moves on to the next number, for up to 100 tries. Any other
        // error stops the loop at once, and its code is logged.
        for (int Attempt = 0; Attempt < 100; ++Attempt)
        {
            const std::wstring Path = Folder + L"\\Report-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                      std::to_wstring(++Lib.ReportCount) + L".txt";
            HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (File == INVALID_HANDLE_VALUE)
            {
                if (GetLastError() == ERROR_FILE_EXISTS)
                {
                    continue;
                }
                break;
            }
            DWORD Written = 0;
            WriteFile(File, Body.data(), static_cast<DWORD>(Body.size()), &Written, nullptr);
            CloseHandle(File);
            WriteLineLocked(Lib, "Report written: " + Quote(ToUtf8(Path.c_str())));
            return;
        }
        WriteLineLocked(Lib, "Report not written: error " + std::to_string(GetLastError()));
    }

    // Message is shown only for the two Msg functions (bWithMessage).
    bool ReportEnsure(const char* Function, bool bAlways, bool bWithMessage, bool Condition, const char* Expression,
                      const wchar_t* File, int Line, const wchar_t* Message)
    {
        FLibrary& Lib = Library();
        std::lock_guard Lock(Lib.Mutex);
        // This call line is logged for every call, whether the condition holds or not, and before
        // any report.
        std::string Call = std::string("FKVEnsure::") + Function + "(" + BoolText(Condition) + ", " + Quote(Expression) +
                           ", " + Quote(File) + ", " + std::to_string(Line);
        if (bWithMessage)
        {
            Call += ", " + Quote(Message);
        }
        WriteLineLocked(Lib, Call + ") = " + BoolText(Condition));
        if (Condition)
        {
            return true;
        }
        // Ensure reports a place once per process; EnsureAlways every time.
        const bool bFirst = Lib.ReportedEnsures.emplace(File ? File : L"", Line).second;
        // emplace also runs for EnsureAlways. A place that first failed through EnsureAlways
        // therefore counts as already reported for a later Ensure at the same file and line.
        if (bAlways || bFirst)
        {
            // Expression and File are written raw here, not quoted; only the message and the
            // attached files are quoted.
            std::string Record = "Ensure failed: " + std::string(Expression ? Expression : "") + " [" + ToUtf8(File) + ":" +
                                 std::to_string(Line) + "]";
            if (bWithMessage)
            {
                Record += " " + Quote(Message);
            }
            // Attached files appear by path only; nothing in the record reads their contents.
            for (const std::wstring& Attached : Lib.EnsureFiles)
            {
                Record += " file=" + Quote(Attached.c_str());
            }
            WriteLineLocked(Lib, Record);
        }
        return false;
    }

    // Its callback, files and values are per-object members, but they are guarded by the
    // library-wide Mutex. AddCommonLines reads them only while the caller holds that lock.
    class FCrashReporter final : public IKVCrashReporter
    {
    public:
        explicit FCrashReporter(const FKVCrashReporterSettings& InSettings)
            : Settings(InSettings)
        {
        }

        void* Delete(unsigned Flags) override
        {
            WriteLine("IKVCrashReporter::Delete(" + std::to_string(Flags) + ")");
            // Bit 0 of Flags decides whether the object destroys itself; without it, only the call
            // is logged.
            if (Flags & 1)
            {
                delete this;
            }
            return this;
        }

        void SetCrashCallback(void (*InCallback)()) override
        {
            WriteLine(std::string("IKVCrashReporter::SetCrashCallback(") + (InCallback ? "function" : "null") + ")");
            // The lock is taken again separately, because WriteLine above locks and unlocks on its
            // own.
            std::lock_guard Lock(Library().Mutex);
            Callback = InCallback;
        }

        void AddCrashFile(const wchar_t* Path) override
        {
            FLibrary& Lib = Library();
            std::lock_guard Lock(Lib.Mutex);
            WriteLineLocked(Lib, "IKVCrashReporter::AddCrashFile(" + Quote(Path) + ")");
            Files.push_back(Path ? Path : L"");
        }

        void SetCrashValue(const wchar_t* Key, const wchar_t* Value) override
        {
            FLibrary& Lib = Library();
            std::lock_guard Lock(Lib.Mutex);
            WriteLineLocked(Lib, "IKVCrashReporter::SetCrashValue(" + Quote(Key) + ", " + Quote(Value) + ")");
            const std::wstring KeyText = Key ? Key : L"";
            // Values is a list searched linearly. Setting an existing key replaces its value and
            // keeps the key's first position in reports.
            for (auto& [ExistingKey, ExistingValue] : Values)
            {
                if (ExistingKey == KeyText)
                {
                    ExistingValue = Value ? Value : L"";
                    return;
                }
            }
            Values.emplace_back(KeyText, Value ? Value : L"");
        }

        void SubmitCrashReport(const wchar_t* ReportDirectory, const wchar_t* AppKey, const wchar_t* CrashFolder) override
        {
            FLibrary& Lib = Library();
            std::lock_guard Lock(Lib.Mutex);
            WriteLineLocked(Lib, "IKVCrashReporter::SubmitCrashReport(" + Quote(ReportDirectory) + ", " + Quote(AppKey) +
                                     ", " + Quote(CrashFolder) + ")");
            std::vector<std::string> Lines = {"Kind=SubmitCrashReport", "ReportDirectory=" + Quote(ReportDirectory),
                                              "AppKey=" + Quote(AppKey), "CrashFolder=" + Quote(CrashFolder)};
            AddCommonLines(Lib, Lines);
            WriteReportLocked(Lib, Lines);
        }

        long FilterException(_EXCEPTION_POINTERS* Exception) override
        {
            // A crash inside the callback comes back here: let it go to the default handling.
            if (bFiltering.exchange(true))
            {
                return EXCEPTION_CONTINUE_SEARCH;
            }
            // A null pointer, or a null exception record, is reported as code 0.
            const DWORD Code =
                Exception && Exception->ExceptionRecord ? Exception->ExceptionRecord->ExceptionCode : 0;
            char CodeText[16];
            std::snprintf(CodeText, sizeof CodeText, "0x%08lX", static_cast<unsigned long>(Code));
            void (*CrashCallback)() = nullptr;
            FLibrary& Lib = Library();
            // The crash may have happened with the lock held; never wait for it for ever.
            if (Lib.Mutex.try_lock_for(std::chrono::seconds(2)))
            {
                WriteLineLocked(Lib, std::string("IKVCrashReporter::FilterException(") + CodeText + ")");
                std::vector<std::string> Lines = {"Kind=Crash", std::string("ExceptionCode=") + CodeText};
                AddCommonLines(Lib, Lines);
                WriteReportLocked(Lib, Lines);
                // The callback is copied under the lock and called after the unlock, so it may
                // call library functions that take the lock themselves.
                CrashCallback = Callback;
                Lib.Mutex.unlock();
            }
            // If the lock was not obtained within two seconds, no log line, no report and no
            // callback happen.
            if (CrashCallback)
            {
                CrashCallback();
            }
            bFiltering = false;
            // Returned in every case, so the exception always passes on to the next handler or to
            // the default handling.
            return EXCEPTION_CONTINUE_SEARCH;
        }

    private:
        void AddCommonLines(const FLibrary& Lib, std::vector<std::string>& Lines) const
        {
            Lines.push_back("Project=" + Quote(Lib.ProjectName.c_str()));
            // Both settings flags are written as one comma-separated pair, for example
            // Settings=true,false.
            Lines.push_back(std::string("Settings=") + BoolText(Settings.bFlag0) + "," + BoolText(Settings.bFlag1));
            for (const auto& [Key, Value] : Values)
            {
                Lines.push_back("Value." + ToUtf8(Key.c_str()) + "=" + Quote(Value.c_str()));
            }
            for (const std::wstring& File : Files)
            {
                Lines.push_back("File=" + Quote(File.c_str()));
            }
        }

        FKVCrashReporterSettings Settings;
        void (*Callback)() = nullptr;
        std::vector<std::wstring> Files;
        std::vector<std::pair<std::wstring, std::wstring>> Values;
        std::atomic<bool> bFiltering{false};
    };
} // namespace

void FKVCoreConfig::SetProjectName(const wchar_t* Name)
{
    FLibrary& Lib = Library();
    std::lock_guard Lock(Lib.Mutex);
    WriteLineLocked(Lib, "FKVCoreConfig::SetProjectName(" + Quote(Name) + ")");
    // A null name is stored as empty, so reports then show Project="".
    Lib.ProjectName = Name ? Name : L"";
}

void FKVCoreConfig::SetUserDir(const wchar_t* Directory)
{
    // Only logged; the directory is not stored or used anywhere else.
    WriteLine("FKVCoreConfig::SetUserDir(" + Quote(Directory) + ")");
}

void FKVCoreConfig::SetLogFilename(const wchar_t* Path)
{
    FLibrary& Lib = Library();
    std::lock_guard Lock(Lib.Mutex);
    // A null or empty path leaves any earlier LogPath in place. This call's own line then goes to
    // the old log, or to the pending lines if none is set.
    if (Path && *Path)
    {
        Lib.LogPath = Path;
        // Cleared after the move because a moved-from vector's contents are not guaranteed. The
        // replay writes straight to the new file, since LogPath is already set.
        std::vector<std::string> Pending = std::move(Lib.PendingLines);
        Lib.PendingLines.clear();
        for (const std::string& Line : Pending)
        {
            WriteLineLocked(Lib, Line);
        }
    }
    // The SetLogFilename line comes after the replayed lines, so the file keeps call order.
    WriteLineLocked(Lib, "FKVCoreConfig::SetLogFilename(" + Quote(Path) + ")");
}

void FKVCoreConfig::SetupOutputDevices()
{
    WriteLine("FKVCoreConfig::SetupOutputDevices()");
}

void FKVCoreConfig::TearDownOutputDevices()
{
    WriteLine("FKVCoreConfig::TearDownOutputDevices()");
}

IKVCrashReporter* FKVCrashReporterFactory::Create(FKVCrashReporterSettings&& Settings)
{
    WriteLine(std::string("FKVCrashReporterFactory::Create(") + BoolText(Settings.bFlag0) + ", " +
              BoolText(Settings.bFlag1) + ")");
    // The caller owns the new object and releases it through Delete. Settings is copied into the
    // reporter.
    return new FCrashReporter(Settings);
}

// The four ensure entry points differ only in the bAlways and bWithMessage flags. Message is
// passed as null for the two plain ones.
bool FKVEnsure::Ensure(bool Condition, const char* Expression, const wchar_t* File, int Line)
{
    return ReportEnsure("Ensure", false, false, Condition, Expression, File, Line, nullptr);
}

bool FKVEnsure::EnsureMsg(bool Condition, const char* Expression, const wchar_t* File, int Line, const wchar_t* Message)
{
    return ReportEnsure("EnsureMsg", false, true, Condition, Expression, File, Line, Message);
}

bool FKVEnsure::EnsureAlways(bool Condition, const char* Expression, const wchar_t* File, int Line)
{
    return ReportEnsure("EnsureAlways", true, false, Condition, Expression, File, Line, nullptr);
}

bool FKVEnsure::EnsureAlwaysMsg(bool Condition, const char* Expression, const wchar_t* File, int Line,
                                const wchar_t* Message)
{
    return ReportEnsure("EnsureAlwaysMsg", true, true, Condition, Expression, File, Line, Message);
}

void FKVEnsure::AddFileForEnsures(const wchar_t* Path)
{
    FLibrary& Lib = Library();
    std::lock_guard Lock(Lib.Mutex);
    WriteLineLocked(Lib, "FKVEnsure::AddFileForEnsures(" + Quote(Path) + ")");
    // The list only grows, and every later failed ensure record lists all of it. A null path is
    // kept as empty text.
    Lib.EnsureFiles.push_back(Path ? Path : L"");
}

#pragma once
// The user helper's log: one time-stamped line per event, written as one unit to the debugger, the
// standard output and the helper's own log file. Safe to call from any thread.
//
// The log file is created once per process (OpenLogFile) under
//   <LocalAppData>\Tand\Vyra\UserHelper\Logs\UserHelper-YYYY.MM.DD-hh.mm.ss[(n)].log
// exclusively, so two helpers started in the same second never share a file. Lines are UTF-8 and
// each one reaches the file before Log returns: a helper that is killed keeps every line it logged.

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

// A UTC time broken into fields, as the log prefix and the file names show it.
struct FLogTime
{
    int Year = 0;
    int Month = 0;
    int Day = 0;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

// "[2023.05.01-09.05.07:004][---]"
std::wstring FormatLogPrefix(const FLogTime& Time);
// "UserHelper-2023.05.01-09.05.07.log", or with Index > 0 "UserHelper-2023.05.01-09.05.07(Index).log"
std::wstring MakeLogFileName(const FLogTime& Time, unsigned Index);
// "VyraKV4-2023.05.01-09.05.07.log"
std::wstring MakeKV4LogFileName(const FLogTime& Time);
// "0x" and eight lower-case hexadecimal digits: how exit codes appear in the log.
std::wstring FormatExitCode(std::uint32_t Code);
// UTF-8 (or ASCII) to UTF-16 by the helper's one converter (StringHelperUtf.h): each invalid
// sequence becomes U+FFFD.
std::wstring WidenUtf8(std::string_view Text);

// Writes one line: prefix, message and a line feed, to every sink, under the log lock.
void LogLine(std::wstring_view Message);

namespace LogDetail
{
    inline void Append(std::wostringstream& Out, std::wstring_view Text) { Out << Text; }
    inline void Append(std::wostringstream& Out, const wchar_t* Text) { Out << (Text ? Text : L"(null)"); }
    inline void Append(std::wostringstream& Out, const std::wstring& Text) { Out << Text; }
    inline void Append(std::wostringstream& Out, std::string_view Text) { Out << WidenUtf8(Text); }
    inline void Append(std::wostringstream& Out, const char* Text) { Out << WidenUtf8(Text ? Text : "(null)"); }
    inline void Append(std::wostringstream& Out, const std::string& Text) { Out << WidenUtf8(Text); }
    template <class T> void Append(std::wostringstream& Out, const T& Value) { Out << Value; }
} // namespace LogDetail

// Composes the message from its parts (wide and UTF-8 texts, numbers in decimal, bools as 1 or 0)
// and writes it as one line: Log(L"Create mutex result: ", Error).
template <class... TParts> void Log(const TParts&... Parts)
{
    std::wostringstream Out;
    (LogDetail::Append(Out, Parts), ...);
    LogLine(Out.str());
}

// Opens the process's log file in the default directory, after deleting log files there that are
// older than 14 days. Runs once: later calls do nothing. Without a usable directory or file the
// other two sinks keep working. Logs "Log file opened.".
void OpenLogFile();
// The same in a given directory (tests, tools).
void OpenLogFileIn(const std::wstring& Directory);
// Logs "Log file closed." and closes the file; later lines reach only the other sinks.
void CloseLogFile();

// <LocalAppData>\Tand\Vyra\UserHelper\Logs, or empty when the known folder cannot be read.
std::wstring GetDefaultLogDirectory();
// The log file's full path, fixed once per process when it is first asked for or opened; empty when
// there is no log directory.
std::wstring GetLogFilePath();
// The core-services library's log file beside it: "VyraKV4-<start time>.log", never numbered.
std::wstring GetKV4LogFilePath();

// Deletes every "*.log" file in Directory whose last write lies more than 336 whole hours before
// now. Files it cannot inspect or delete are skipped. Returns the number deleted.
int RemoveOldLogFiles(const std::wstring& Directory);

// For FVyraIPCLogging::SetLoggingFunction: logs "IPC: " and the line.
void LogIPCLine(const wchar_t* Line);

// For the crash reporter: logs "CRASH!" and closes the log file. Runs on the crashing thread, maybe
// while that thread or another one holds the log lock: it never waits for the lock for long, and
// writes its line without it rather than not at all.
void OnCrashLogCallback();

// Opens a console window and points the standard input, output and error at it; every later line
// also shows there. False when no console could be allocated.
bool CreateLogConsole();

// Writes through a null pointer: a real access violation for testing crash reporting.
[[noreturn]] void ForceCrash();

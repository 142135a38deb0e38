#pragma once
// Finding and starting the launcher: the own executable path, the launcher's registration in the
// registry (with the fallback beside the updater) and process creation. Each function logs its failures.

#include <string>

#include "UpdaterHandles.h"

// The launcher's registration, written by its installer into the 32-bit registry view. The 32-bit updater
// reads that view as its own; opening it explicitly (KEY_WOW64_32KEY) lets a 64-bit build of the same
// sources read the same place, which a 64-bit process sees as SOFTWARE\WOW6432Node\Tand\Tand Updater.
inline constexpr const wchar_t* LauncherRegistryKey = L"SOFTWARE\\Tand\\Tand Updater";
inline constexpr REGSAM LauncherRegistryView = KEY_WOW64_32KEY;
// How log lines name that key: its place as seen from the 64-bit view.
inline constexpr const char* LauncherRegistryKeyText = "SOFTWARE\\WOW6432Node\\Tand\\Tand Updater";

// The longest command line a process is created with, its terminating NUL included.
inline constexpr size_t MaxCommandLineUnits = 5000;

// Full path of the running executable. Logs "Failed to get the current exe path..." or "Exhausted all
// attempts..." on failure.
bool GetOwnExePath(std::wstring& Path);
// The own executable's directory, up to and including its last '\'.
bool GetOwnDirectory(std::wstring& Directory);

// Reads "TandLauncherExecutable" and "TandLauncherArguments" (REG_SZ) of the registration.
bool GetTandLauncherExeName(std::wstring& Executable, std::wstring& Arguments);
// The registered launcher when its executable exists, otherwise TandLauncher.exe beside the updater with
// no arguments.
bool GetTandLauncherCommand(std::wstring& Executable, std::wstring& Arguments);

// Starts "\"Executable\" Arguments" with inherited handles, a new console and the window shown normally.
// A command line longer than MaxCommandLineUnits - 1 is refused (logged, Error = ERROR_FILENAME_EXCED_RANGE),
// never cut. On success the process handle goes to OutProcess when given (closing what it held), else is
// closed.
bool CreateLauncherProcess(const std::wstring& Executable, const std::wstring& Arguments, DWORD& ProcessId,
                           DWORD& Error, FKernelHandle* OutProcess = nullptr);

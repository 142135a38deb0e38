#pragma once

#include <windows.h>

#include <string>

#include "UIHelper/CommandLine.h"

// The application object: entry (core services, logs), OpenUI, and the main loop.
class FGenericUIHelper
{
public:
    FGenericUIHelper(HINSTANCE Instance, std::wstring CommandLineText);

    // The whole run: returns the process exit code.
    int Run();

    const FUIHelperCommandLine& GetCommandLine() const { return CommandLine; }
    int OpenUI(const std::wstring& Name, const std::wstring& Version);

private:
    HINSTANCE Instance;
    FUIHelperCommandLine CommandLine;
};

// Paths of the helper's files (environment variables expanded; empty when too long).
std::wstring UIHelperLogPath();
std::wstring BrowserLogPath();
std::wstring CachePath();

// Turns a file URL naming a Windows path (file:///C:/dir/page.html) into the browser's Unix file URL;
// other URLs come back unchanged. Empty when the path has no Unix name.
std::string ToBrowserUrl(const std::string& Url);

// Deletes a folder and everything in it, never following links out of it.
void DeleteTree(const std::wstring& Path);

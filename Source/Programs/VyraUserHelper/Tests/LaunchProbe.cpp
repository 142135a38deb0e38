// Started by the helper on the main service's request in the launch tests. Writes, as UTF-8 to the
// file named by its first argument: "CommandLine=<line>", "WorkingDirectory=<folder>", then one
// "Env=<entry>" line per environment entry in block order, then "End".
#include <windows.h>

#include <string>

namespace
{
    std::string Utf8(const std::wstring& Text)
    {
        if (Text.empty())
            return {};
        const int Size = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
        std::string Out(static_cast<size_t>(Size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Out.data(), Size, nullptr, nullptr);
        return Out;
    }
} // namespace

int wmain(int Argc, wchar_t** Argv)
{
    if (Argc < 2)
        return 2;
    std::string Text = "CommandLine=" + Utf8(GetCommandLineW()) + "\n";
    wchar_t Folder[MAX_PATH * 4] = {};
    GetCurrentDirectoryW(MAX_PATH * 4, Folder);
    Text += "WorkingDirectory=" + Utf8(Folder) + "\n";
    wchar_t* Block = GetEnvironmentStringsW();
    for (const wchar_t* Entry = Block; Entry && *Entry; Entry += wcslen(Entry) + 1)
        Text += "Env=" + Utf8(Entry) + "\n";
    FreeEnvironmentStringsW(Block);
    Text += "End\n";
    // Written under a temporary name and moved into place, so a reader never sees half a file.
    const std::wstring Final = Argv[1];
    const std::wstring Temporary = Final + L".part";
    HANDLE File = CreateFileW(Temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        return 3;
    DWORD Written = 0;
    const BOOL bWritten = WriteFile(File, Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr);
    CloseHandle(File);
    if (!bWritten || !MoveFileExW(Temporary.c_str(), Final.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 4;
    return 0;
}

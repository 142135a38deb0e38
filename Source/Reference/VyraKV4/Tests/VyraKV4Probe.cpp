// Binds the core-services library through VyraKV4Binding and makes every call a program makes, in
// the order programs make them. Prints one status line, then exits with 0 when every result is what
// the binding promises (ensures return their condition; Create gives a reporter exactly when the
// library is loaded), else 1.
//   VyraKV4Probe <log file>           the calls
//   VyraKV4Probe <log file> crash     the calls, then an access violation through FilterException
#include "VyraKV4/VyraKV4Binding.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace
{
    IKVCrashReporter* Reporter = nullptr;

    void OnCrash()
    {
        std::printf("crash callback\n");
        std::fflush(stdout);
    }

    LONG WINAPI Filter(EXCEPTION_POINTERS* Exception)
    {
        return Reporter ? Reporter->FilterException(Exception) : EXCEPTION_CONTINUE_SEARCH;
    }
} // namespace

int wmain(int Argc, wchar_t** Argv)
{
    const VyraKV4Binding::FLoadStatus Status = VyraKV4Binding::Load();
    std::printf("loaded=%d error=%lu missing=%s\n", Status.bLoaded ? 1 : 0, Status.Error,
                Status.MissingExport ? Status.MissingExport : "-");
    std::fflush(stdout);
    if (Argc < 2 || VyraKV4Binding::IsLoaded() != Status.bLoaded)
    {
        return 1;
    }
    bool bAsPromised = true;
    FKVCoreConfig::SetProjectName(L"VyraHost");
    FKVCoreConfig::SetUserDir(L"C:\\Users\\Public\\Vyra");
    FKVCoreConfig::SetLogFilename(Argv[1]);
    FKVCoreConfig::SetupOutputDevices();
    FKVCrashReporterSettings Settings;
    Settings.bFlag1 = true;
    Reporter = FKVCrashReporterFactory::Create(static_cast<FKVCrashReporterSettings&&>(Settings));
    bAsPromised &= (Reporter != nullptr) == Status.bLoaded;
    if (Reporter)
    {
        Reporter->SetCrashCallback(&OnCrash);
        Reporter->AddCrashFile(L"C:\\logs\\helper.log");
        Reporter->SetCrashValue(L"VyraHVersion", L"1.0.0-1+++main+Main-abcdef");
        Reporter->SetCrashValue(L"HostVersion", L"1.0.6");
    }
    FKVEnsure::AddFileForEnsures(L"C:\\logs\\helper.log");
    bAsPromised &= FKVEnsure::Ensure(true, "Ready", L"Probe.cpp", 10);
    for (int Repeat = 0; Repeat < 2; ++Repeat)
    {
        bAsPromised &= !FKVEnsure::Ensure(false, "Count > 0", L"Probe.cpp", 20);
        bAsPromised &= !FKVEnsure::EnsureAlways(false, "Size == 2", L"Probe.cpp", 30);
    }
    bAsPromised &= !FKVEnsure::EnsureMsg(false, "bOpen", L"Probe.cpp", 40, L"channel \"main\" closed");
    bAsPromised &= FKVEnsure::EnsureAlwaysMsg(true, "bOpen", L"Probe.cpp", 50, L"fine");
    if (Reporter)
    {
        Reporter->SubmitCrashReport(L"..\\..\\Windows", L"Game\u00e9\u65e5", L"C:\\crash\nfolder");
    }
    if (Argc > 2 && std::wcscmp(Argv[2], L"crash") == 0)
    {
        SetUnhandledExceptionFilter(&Filter);
        volatile int* Nowhere = nullptr;
        *Nowhere = 1;
    }
    FKVCoreConfig::TearDownOutputDevices();
    if (Reporter)
    {
        Reporter->Delete(1);
    }
    return bAsPromised ? 0 : 1;
}

#pragma once

// The core-services library's interface: log output devices, ensure reports and a crash reporter.
//
// VyraKV4.dll exports the static functions below (VYRAKV4_BUILD is defined only when the DLL is
// built). Programs do not import them: they link VyraKV4Binding, which defines the same functions as
// forwarders into the DLL it loads at run time (see VyraKV4Binding.h).
//
// Texts are zero-terminated UTF-16. A null text pointer is accepted wherever a text is taken.

#if defined(VYRAKV4_BUILD)
#define VYRAKV4_API __declspec(dllexport)
#else
#define VYRAKV4_API
#endif

struct _EXCEPTION_POINTERS;

// What the crash reporter is built with. The two one-byte flags are recorded and otherwise unused.
struct FKVCrashReporterSettings
{
    bool bFlag0 = false;
    bool bFlag1 = false;
};

// The crash reporter. Its table of virtual functions is the contract between separately built
// modules, so the slot order below must not change. It is owned by whoever created it and is deleted
// through slot 0 (Delete(1)), never with the delete operator.
class IKVCrashReporter
{
public:
    // Slot 0: the deleting destructor. Flags bit 0 set frees the object; returns this.
    virtual void* Delete(unsigned Flags) = 0;
    // Slot 1: called by FilterException before the default handling goes on; null clears it.
    virtual void SetCrashCallback(void (*Callback)()) = 0;
    // Slot 2: a file attached to crash reports.
    virtual void AddCrashFile(const wchar_t* Path) = 0;
    // Slot 3: a report value; a later value for the same key replaces the earlier one.
    virtual void SetCrashValue(const wchar_t* Key, const wchar_t* Value) = 0;
    // Slot 4: a crash report on another application's behalf. The three texts are recorded as given:
    // they are never used as paths.
    virtual void SubmitCrashReport(const wchar_t* ReportDirectory, const wchar_t* AppKey,
                                   const wchar_t* CrashFolder) = 0;
    // Slot 5: a structured-exception filter; returns the filter disposition.
    virtual long FilterException(_EXCEPTION_POINTERS* Exception) = 0;

protected:
    ~IKVCrashReporter() = default;
};

class VYRAKV4_API FKVCoreConfig
{
public:
    static void SetProjectName(const wchar_t* Name);
    static void SetUserDir(const wchar_t* Directory);
    // The library's log file (UTF-8 lines, appended). An empty text means no log file.
    static void SetLogFilename(const wchar_t* Path);
    static void SetupOutputDevices();
    static void TearDownOutputDevices();
};

class VYRAKV4_API FKVCrashReporterFactory
{
public:
    // The caller owns the result and deletes it through slot 0.
    static IKVCrashReporter* Create(FKVCrashReporterSettings&& Settings);
};

// Each returns Condition. A false condition is reported and the process goes on.
class VYRAKV4_API FKVEnsure
{
public:
    static bool Ensure(bool Condition, const char* Expression, const wchar_t* File, int Line);
    static bool EnsureMsg(bool Condition, const char* Expression, const wchar_t* File, int Line,
                          const wchar_t* Message);
    static bool EnsureAlways(bool Condition, const char* Expression, const wchar_t* File, int Line);
    static bool EnsureAlwaysMsg(bool Condition, const char* Expression, const wchar_t* File, int Line,
                                const wchar_t* Message);
    // A file attached to ensure reports.
    static void AddFileForEnsures(const wchar_t* Path);
};

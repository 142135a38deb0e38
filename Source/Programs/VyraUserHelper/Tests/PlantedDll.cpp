// A DLL a test puts into the working directory under the name of a DLL the helper binds late. Loading
// it is the fault: its DllMain creates the file named by VYRA_PLANTED_DLL_MARKER.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD Reason, LPVOID)
{
    if (Reason == DLL_PROCESS_ATTACH)
    {
        wchar_t Marker[1024];
        const DWORD Length = ::GetEnvironmentVariableW(L"VYRA_PLANTED_DLL_MARKER", Marker, 1024);
        if (Length > 0 && Length < 1024)
        {
            const HANDLE File = ::CreateFileW(Marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (File != INVALID_HANDLE_VALUE)
                ::CloseHandle(File);
        }
    }
    return TRUE;
}

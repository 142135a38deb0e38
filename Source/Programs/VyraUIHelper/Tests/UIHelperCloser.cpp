// Test tool: asks a running UI helper to close the way another Windows program would.
//   UIHelperCloser close      WM_CLOSE to the helper's "VyraUIHelperWindow"
//   UIHelperCloser quit <n>   WM_QUIT with code n to the helper's thread
// Exit code 0 when the window was found and the message posted, 2 when no helper window exists.
#include <windows.h>

#include <cwchar>
#include <cstdlib>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return 3;
    HWND Window = nullptr;
    for (int i = 0; i < 100 && Window == nullptr; ++i)
    {
        Window = ::FindWindowW(L"VyraUIHelperWindow", nullptr);
        if (Window == nullptr)
            ::Sleep(100);
    }
    if (Window == nullptr)
        return 2;
    if (std::wcscmp(argv[1], L"close") == 0)
        return ::PostMessageW(Window, WM_CLOSE, 0, 0) ? 0 : 1;
    if (std::wcscmp(argv[1], L"quit") == 0 && argc > 2)
    {
        const DWORD Thread = ::GetWindowThreadProcessId(Window, nullptr);
        return ::PostThreadMessageW(Thread, WM_QUIT, static_cast<WPARAM>(std::wcstol(argv[2], nullptr, 10)), 0) ? 0 : 1;
    }
    return 3;
}

// The rival of the idle benchmark: the least a Windows GUI program that stays responsive does while
// nothing happens, the same 32 ms loop the helper runs with a message pump and nothing else.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    for (;;)
    {
        MSG Message;
        while (::PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE))
        {
            if (Message.message == WM_QUIT)
                return 0;
            ::TranslateMessage(&Message);
            ::DispatchMessageW(&Message);
        }
        ::Sleep(32);
    }
}

// A Transient's side of the analytics relay in a process of its own, for the relay tests:
//   AnalyticsRelaySender CHANNEL COUNT [exit]
// serves CHANNEL, publishes COUNT events "S0".."S<COUNT-1>" once a subscriber has said hello, creates
// the file CHANNEL.sent in the working folder when all are written, and then waits to be killed (or,
// with "exit", closes the channel and ends).
#include <windows.h>

#include <string>

#include "Application/Analytics.h"
#include "Application/AnalyticsRelay.h"
#include "Application/Log.h"
#include "Application/Ticker.h"

int wmain(int Argc, wchar_t** Argv)
{
    if (Argc < 3) return 2;
    const std::string Channel = AnalyticsUtf8(Argv[1]);
    const int Count = _wtoi(Argv[2]);
    const bool bExit = Argc > 3 && std::wstring(Argv[3]) == L"exit";
    FTicker Ticker;
    FAnalyticsIPCPublisher Sink(&Ticker, Channel, nullptr);
    FForwardingAnalyticsPublisher Publisher(&Sink);
    for (int I = 0; I < Count; ++I) Publisher.RecordEvent({{"EventName", "S" + std::to_string(I)}});
    bool bReported = false;
    for (;;)
    {
        Ticker.Tick(0.032f);
        if (!bReported && Sink.IsSubscriberConnected() && Sink.NumPending() == 0)
        {
            const std::wstring Marker = std::wstring(Argv[1]) + L".sent";
            HANDLE File = CreateFileW(Marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (File != INVALID_HANDLE_VALUE) CloseHandle(File);
            bReported = true;
            if (bExit) return 0;
        }
        Sleep(32);
    }
}

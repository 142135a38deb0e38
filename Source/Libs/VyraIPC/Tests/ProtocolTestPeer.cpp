// The other process of the protocol tests. Driven by its command line:
//   ProtocolTestPeer create <B> <count>  creates channel B, writes <count> FHelloMessage (Id 1..count),
//                                        signals B_Ready, waits for B_Quit, then exits without
//                                        closing anything itself
//   ProtocolTestPeer hold-mutex <name> <B> creates the named mutex, signals B_Ready, waits for B_Quit
//   ProtocolTestPeer open-echo <B>       opens channel B (retrying), answers every FHelloMessage with an
//                                        FHelloResultMessage of the same Id, and exits 0 when an
//                                        FDevModeToggleMsg arrives
// B_Ready and B_Quit are events the test creates. Exit codes: 0 done, 2 usage, 3 channel failure,
// 4 timed out.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "VyraIPC/VyraIPC.h"

namespace
{
    constexpr DWORD WaitLimitMs = 30000;

    bool Signal(const std::string& Base)
    {
        HANDLE Ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, (Base + "_Ready").c_str());
        if (Ready == nullptr)
        {
            return false;
        }
        SetEvent(Ready);
        CloseHandle(Ready);
        return true;
    }

    bool WaitForQuit(const std::string& Base)
    {
        HANDLE Quit = OpenEventA(SYNCHRONIZE, FALSE, (Base + "_Quit").c_str());
        if (Quit == nullptr)
        {
            return false;
        }
        const bool bQuit = WaitForSingleObject(Quit, WaitLimitMs) == WAIT_OBJECT_0;
        CloseHandle(Quit);
        return bQuit;
    }

    // Answers are queued and flushed from the loop: a write that meets the peer holding the lock fails
    // at once and is simply retried on the next turn.
    class FEcho : public IMessageHandler
    {
    public:
        std::deque<unsigned long long> Pending;
        bool bStop = false;

        void OnMessageReceived(const FHelloMessage& Message) override { Pending.push_back(Message.GetId()); }
        void OnMessageReceived(const FDevModeToggleMsg&) override { bStop = true; }
        using IMessageHandler::OnMessageReceived;

        void Flush(FMessageProtocolV1& Protocol)
        {
            while (!Pending.empty())
            {
                FHelloResultMessage Result;
                Result.SetId(Pending.front());
                Result.SetSuccess(true);
                EIPCError Error = EIPCError::OK;
                if (!Protocol.WriteMessage(Result, Error))
                {
                    return;
                }
                Pending.pop_front();
            }
        }
    };

    int Create(const std::string& Base, int Count)
    {
        // Deliberately never destroyed: the process ends holding the channel, as a crashed server would.
        FMessageProtocolV1& Protocol = *new FMessageProtocolV1(nullptr);
        EIPCError Error = EIPCError::OK;
        if (!Protocol.Create(Base.c_str(), 4096, 4096, nullptr, Error))
        {
            std::fprintf(stderr, "create failed: %s\n", LexToString(Error));
            return 3;
        }
        for (int Index = 1; Index <= Count; ++Index)
        {
            FHelloMessage Hello;
            Hello.SetId(static_cast<unsigned long long>(Index));
            Hello.SetName("peer");
            if (!Protocol.WriteMessage(Hello, Error))
            {
                std::fprintf(stderr, "write failed: %s\n", LexToString(Error));
                return 3;
            }
        }
        if (!Signal(Base))
        {
            return 3;
        }
        ExitProcess(WaitForQuit(Base) ? 0 : 4);
    }

    int HoldMutex(const std::string& MutexName, const std::string& Base)
    {
        HANDLE Mutex = CreateMutexA(nullptr, FALSE, MutexName.c_str());
        if (Mutex == nullptr || GetLastError() != 0)
        {
            return 3;
        }
        if (!Signal(Base))
        {
            return 3;
        }
        const int Code = WaitForQuit(Base) ? 0 : 4;
        CloseHandle(Mutex);
        return Code;
    }

    int OpenEcho(const std::string& Base)
    {
        FEcho Echo;
        FMessageProtocolV1 Protocol(&Echo);
        EIPCError Error = EIPCError::OK;
        const ULONGLONG Deadline = GetTickCount64() + WaitLimitMs;
        while (!Protocol.Open(Base.c_str(), Error))
        {
            if (GetTickCount64() > Deadline)
            {
                return 4;
            }
            Sleep(10);
        }
        while (!Echo.bStop)
        {
            if (!Protocol.PumpAllMessages(Error) && Error != EIPCError::ReadMemoryEmpty)
            {
                // Lock contention with the peer fails a pass at once; anything else ends the run.
                if (Error == EIPCError::ServerClosed)
                {
                    return 3;
                }
            }
            Echo.Flush(Protocol);
            if (GetTickCount64() > Deadline)
            {
                return 4;
            }
            Sleep(1);
        }
        return 0;
    }
} // namespace

int main(int Argc, char** Argv)
{
    if (Argc == 4 && std::strcmp(Argv[1], "create") == 0)
    {
        return Create(Argv[2], std::atoi(Argv[3]));
    }
    if (Argc == 4 && std::strcmp(Argv[1], "hold-mutex") == 0)
    {
        return HoldMutex(Argv[2], Argv[3]);
    }
    if (Argc == 3 && std::strcmp(Argv[1], "open-echo") == 0)
    {
        return OpenEcho(Argv[2]);
    }
    std::fprintf(stderr, "usage: ProtocolTestPeer create <B> <count> | hold-mutex <name> <B> | open-echo <B>\n");
    return 2;
}

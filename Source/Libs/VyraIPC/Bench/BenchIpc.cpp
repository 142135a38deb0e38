// bench_ipc: how fast frames cross between two processes through FMessageProtocolV1, against a
// byte-mode named pipe carrying the same frames, plus what the underlying primitives cost.
//
//   bench_ipc                      runs everything (a few seconds) and prints the figures
//   bench_ipc --peer-ring <B>      the receiving process of a ring run (started by the benchmark)
//   bench_ipc --peer-pipe <name>   the receiving process of a pipe run (started by the benchmark)
//
// A run: the sender writes FHelloMessage frames whose Name carries the payload for a fixed time
// (retrying whenever the ring is full or the peer holds the lock), then an FDevModeToggleMsg as end
// marker; the receiver pumps with PumpAllMessages and answers the end marker with an
// FHelloResultMessage whose Id is the number of frames it received. The time runs from the first
// write to that answer. The pipe run sends the same frame bytes with one WriteFile per frame; its
// receiver reads each frame whole (length, then the rest) but builds no message object.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "VyraIPC/VyraIPC.h"

namespace
{
    using FClock = std::chrono::steady_clock;

    constexpr double SendSeconds = 0.5;
    // Both transports buffer up to 64 KiB, so the receiver's backlog (and the run's drain time) stays
    // small and the figures show the steady rate.
    constexpr unsigned long long RingSize = 64 * 1024;
    constexpr DWORD PipeBuffer = 64 * 1024;
    constexpr std::uint64_t EndTypeId = 27;

    double Since(FClock::time_point Start) { return std::chrono::duration<double>(FClock::now() - Start).count(); }

    std::string UniqueName(const char* Prefix)
    {
        return std::string(Prefix) + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount64());
    }

    HANDLE StartPeer(const std::string& Arguments)
    {
        char Path[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, Path, MAX_PATH);
        std::string CommandLine = "\"" + std::string(Path) + "\" " + Arguments;
        STARTUPINFOA Startup{};
        Startup.cb = sizeof Startup;
        PROCESS_INFORMATION Info{};
        if (!CreateProcessA(Path, CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Info))
        {
            std::fprintf(stderr, "bench_ipc: cannot start the peer (%lu)\n", GetLastError());
            return nullptr;
        }
        CloseHandle(Info.hThread);
        return Info.hProcess;
    }

    void EndPeer(HANDLE Process)
    {
        if (Process != nullptr)
        {
            if (WaitForSingleObject(Process, 10000) != WAIT_OBJECT_0)
            {
                TerminateProcess(Process, 1);
            }
            CloseHandle(Process);
        }
    }

    struct FResult
    {
        unsigned long long Frames = 0;
        double Seconds = 0;
        bool bOk = false;
    };

    // ---- ring -----------------------------------------------------------------------------------

    class FRingReceiver : public IMessageHandler
    {
    public:
        unsigned long long Count = 0;
        bool bEnd = false;
        bool bAnswer = false;
        unsigned long long Answer = 0;

        void OnMessageReceived(const FHelloMessage&) override { ++Count; }
        void OnMessageReceived(const FDevModeToggleMsg&) override { bEnd = true; }
        void OnMessageReceived(const FHelloResultMessage& Message) override
        {
            bAnswer = true;
            Answer = Message.GetId();
        }
        using IMessageHandler::OnMessageReceived;
    };

    template <typename TMessage>
    bool WriteRetrying(FMessageProtocolV1& Protocol, const TMessage& Message, FClock::time_point Deadline)
    {
        EIPCError Error = EIPCError::OK;
        while (!Protocol.WriteMessage(Message, Error))
        {
            if (Error == EIPCError::ServerClosed || FClock::now() > Deadline)
            {
                return false;
            }
            // A full ring waits for the receiver; a held lock is retried at once.
            if (Error == EIPCError::WriteMemoryFull)
            {
                Sleep(1);
            }
            else
            {
                SwitchToThread();
            }
        }
        return true;
    }

    int RingPeer(const std::string& Base)
    {
        FRingReceiver Receiver;
        FMessageProtocolV1 Protocol(&Receiver);
        EIPCError Error = EIPCError::OK;
        const FClock::time_point Deadline = FClock::now() + std::chrono::seconds(20);
        while (!Protocol.Open(Base.c_str(), Error))
        {
            if (FClock::now() > Deadline)
            {
                return 1;
            }
            Sleep(1);
        }
        FHelloResultMessage Ready;
        if (!WriteRetrying(Protocol, Ready, Deadline))
        {
            return 1;
        }
        while (!Receiver.bEnd)
        {
            if (!Protocol.PumpAllMessages(Error))
            {
                if (Error == EIPCError::ServerClosed || FClock::now() > Deadline)
                {
                    return 1;
                }
                SwitchToThread();
            }
        }
        FHelloResultMessage Answer;
        Answer.SetId(Receiver.Count);
        return WriteRetrying(Protocol, Answer, Deadline) ? 0 : 1;
    }

    bool WaitForAnswer(FMessageProtocolV1& Protocol, FRingReceiver& Receiver, FClock::time_point Deadline)
    {
        EIPCError Error = EIPCError::OK;
        while (!Receiver.bAnswer)
        {
            if (!Protocol.PumpAllMessages(Error))
            {
                if (FClock::now() > Deadline)
                {
                    return false;
                }
                SwitchToThread();
            }
        }
        return true;
    }

    FResult RingRun(std::size_t Payload)
    {
        FResult Result;
        const std::string Base = UniqueName("bench_ipc_ring_");
        FRingReceiver Receiver;
        FMessageProtocolV1 Protocol(&Receiver);
        EIPCError Error = EIPCError::OK;
        if (!Protocol.Create(Base.c_str(), RingSize, 64 * 1024, nullptr, Error))
        {
            std::fprintf(stderr, "bench_ipc: Create failed: %s\n", LexToString(Error));
            return Result;
        }
        HANDLE Peer = StartPeer("--peer-ring " + Base);
        const FClock::time_point Deadline = FClock::now() + std::chrono::seconds(20);
        if (Peer == nullptr || !WaitForAnswer(Protocol, Receiver, Deadline))
        {
            EndPeer(Peer);
            return Result;
        }
        Receiver.bAnswer = false;

        FHelloMessage Hello;
        Hello.SetName(std::string(Payload, 'p').c_str());
        const FClock::time_point Start = FClock::now();
        const FClock::time_point StopSending = Start + std::chrono::duration_cast<FClock::duration>(
                                                           std::chrono::duration<double>(SendSeconds));
        unsigned long long Sent = 0;
        while (FClock::now() < StopSending)
        {
            Hello.SetId(Sent);
            if (!WriteRetrying(Protocol, Hello, Deadline))
            {
                break;
            }
            ++Sent;
        }
        const bool bEnded = WriteRetrying(Protocol, FDevModeToggleMsg(), Deadline);
        Result.bOk = bEnded && WaitForAnswer(Protocol, Receiver, Deadline) && Receiver.Answer == Sent;
        Result.Seconds = Since(Start);
        Result.Frames = Sent;
        EndPeer(Peer);
        return Result;
    }

    // ---- named pipe -----------------------------------------------------------------------------

    std::vector<std::uint8_t> HandFrame(std::uint64_t TypeId, std::size_t Payload)
    {
        // The same bytes the ring carries for an FHelloMessage: L, type id, Id (u64), Name (u32 + bytes).
        const std::uint32_t Length = static_cast<std::uint32_t>(8 + (TypeId == 0 ? 12 + Payload : 0));
        std::vector<std::uint8_t> Frame(4 + Length, 'p');
        std::memcpy(Frame.data(), &Length, 4);
        std::memcpy(Frame.data() + 4, &TypeId, 8);
        if (TypeId == 0)
        {
            const std::uint64_t Id = 0;
            const auto Count = static_cast<std::uint32_t>(Payload);
            std::memcpy(Frame.data() + 12, &Id, 8);
            std::memcpy(Frame.data() + 20, &Count, 4);
        }
        return Frame;
    }

    bool ReadAll(HANDLE Pipe, void* Buffer, DWORD Size)
    {
        auto* Out = static_cast<std::uint8_t*>(Buffer);
        while (Size > 0)
        {
            DWORD Got = 0;
            if (!ReadFile(Pipe, Out, Size, &Got, nullptr) || Got == 0)
            {
                return false;
            }
            Out += Got;
            Size -= Got;
        }
        return true;
    }

    bool WriteAll(HANDLE Pipe, const void* Buffer, DWORD Size)
    {
        DWORD Written = 0;
        return WriteFile(Pipe, Buffer, Size, &Written, nullptr) && Written == Size;
    }

    int PipePeer(const std::string& Name)
    {
        HANDLE Pipe = INVALID_HANDLE_VALUE;
        const FClock::time_point Deadline = FClock::now() + std::chrono::seconds(20);
        while ((Pipe = CreateFileA(Name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                   nullptr)) == INVALID_HANDLE_VALUE)
        {
            if (FClock::now() > Deadline)
            {
                return 1;
            }
            Sleep(1);
        }
        std::vector<std::uint8_t> Body(64 * 1024);
        unsigned long long Count = 0;
        for (;;)
        {
            std::uint32_t Length = 0;
            if (!ReadAll(Pipe, &Length, 4) || Length < 8 || Length > Body.size() || !ReadAll(Pipe, Body.data(), Length))
            {
                CloseHandle(Pipe);
                return 1;
            }
            std::uint64_t TypeId = 0;
            std::memcpy(&TypeId, Body.data(), 8);
            if (TypeId == EndTypeId)
            {
                break;
            }
            ++Count;
        }
        const bool bAnswered = WriteAll(Pipe, &Count, sizeof Count);
        FlushFileBuffers(Pipe);
        CloseHandle(Pipe);
        return bAnswered ? 0 : 1;
    }

    FResult PipeRun(std::size_t Payload)
    {
        FResult Result;
        const std::string Name = "\\\\.\\pipe\\" + UniqueName("bench_ipc_pipe_");
        HANDLE Pipe = CreateNamedPipeA(Name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                       1, PipeBuffer, PipeBuffer, 0, nullptr);
        if (Pipe == INVALID_HANDLE_VALUE)
        {
            std::fprintf(stderr, "bench_ipc: CreateNamedPipeA failed (%lu)\n", GetLastError());
            return Result;
        }
        HANDLE Peer = StartPeer("--peer-pipe " + Name);
        if (Peer == nullptr || (!ConnectNamedPipe(Pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED))
        {
            CloseHandle(Pipe);
            EndPeer(Peer);
            return Result;
        }
        const std::vector<std::uint8_t> Frame = HandFrame(0, Payload);
        const std::vector<std::uint8_t> End = HandFrame(EndTypeId, 0);
        const FClock::time_point Start = FClock::now();
        const FClock::time_point StopSending = Start + std::chrono::duration_cast<FClock::duration>(
                                                           std::chrono::duration<double>(SendSeconds));
        unsigned long long Sent = 0;
        bool bOk = true;
        while (bOk && FClock::now() < StopSending)
        {
            bOk = WriteAll(Pipe, Frame.data(), static_cast<DWORD>(Frame.size()));
            Sent += bOk ? 1 : 0;
        }
        unsigned long long Answer = 0;
        bOk = bOk && WriteAll(Pipe, End.data(), static_cast<DWORD>(End.size())) && ReadAll(Pipe, &Answer, sizeof Answer);
        Result.Seconds = Since(Start);
        Result.Frames = Sent;
        Result.bOk = bOk && Answer == Sent;
        CloseHandle(Pipe);
        EndPeer(Peer);
        return Result;
    }

    // ---- primitives -----------------------------------------------------------------------------

    template <typename TStep>
    double NanosecondsPerStep(TStep&& Step)
    {
        unsigned long long Steps = 0;
        const FClock::time_point Start = FClock::now();
        double Elapsed = 0;
        do
        {
            for (int Index = 0; Index < 256; ++Index)
            {
                Step();
            }
            Steps += 256;
            Elapsed = Since(Start);
        } while (Elapsed < 0.25);
        return Elapsed * 1e9 / static_cast<double>(Steps);
    }

    void Ladder()
    {
        CRITICAL_SECTION Section;
        InitializeCriticalSection(&Section);
        const double SectionNs = NanosecondsPerStep(
            [&]
            {
                EnterCriticalSection(&Section);
                LeaveCriticalSection(&Section);
            });
        DeleteCriticalSection(&Section);

        const std::string MutexName = UniqueName("bench_ipc_mutex_");
        HANDLE Mutex = CreateMutexA(nullptr, FALSE, MutexName.c_str());
        const double MutexNs = NanosecondsPerStep(
            [&]
            {
                WaitForSingleObject(Mutex, 0);
                ReleaseMutex(Mutex);
            });
        const double OpenNs = NanosecondsPerStep(
            [&]
            {
                HANDLE Opened = OpenMutexA(SYNCHRONIZE, FALSE, MutexName.c_str());
                CloseHandle(Opened);
            });
        CloseHandle(Mutex);

        std::printf("\nCost of the primitives (one process, uncontended)\n");
        std::printf("  %-44s %10.3f us\n", "critical section enter + leave", SectionNs / 1000.0);
        std::printf("  %-44s %10.3f us\n", "named mutex wait (0 ms) + release", MutexNs / 1000.0);
        std::printf("  %-44s %10.3f us\n", "OpenMutexA + CloseHandle (liveness test)", OpenNs / 1000.0);
    }

    void Print(const char* Transport, std::size_t Payload, const FResult& Result)
    {
        if (!Result.bOk || Result.Frames == 0)
        {
            std::printf("  %-10s %6zu B   FAILED\n", Transport, Payload);
            return;
        }
        const double PerSecond = static_cast<double>(Result.Frames) / Result.Seconds;
        std::printf("  %-10s %6zu B %8zu B %12.0f %12.2f %10llu\n", Transport, Payload, Payload + 24, PerSecond,
                    1e6 / PerSecond, Result.Frames);
    }
} // namespace

int main(int Argc, char** Argv)
{
    if (Argc == 3 && std::strcmp(Argv[1], "--peer-ring") == 0)
    {
        return RingPeer(Argv[2]);
    }
    if (Argc == 3 && std::strcmp(Argv[1], "--peer-pipe") == 0)
    {
        return PipePeer(Argv[2]);
    }

    std::printf("Frames between two processes (sender writes for %.1f s, receiver pumps)\n", SendSeconds);
    std::printf("  %-10s %8s %10s %12s %12s %10s\n", "transport", "payload", "frame", "frames/s", "us/frame", "frames");
    bool bAllOk = true;
    for (const std::size_t Payload : {std::size_t{16}, std::size_t{256}, std::size_t{4096}})
    {
        const FResult Ring = RingRun(Payload);
        Print("ring", Payload, Ring);
        const FResult Pipe = PipeRun(Payload);
        Print("pipe", Payload, Pipe);
        bAllOk = bAllOk && Ring.bOk && Pipe.bOk;
    }
    Ladder();
    return bAllOk ? 0 : 1;
}

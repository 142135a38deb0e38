// bench_ipc: how fast frames cross between two processes through FMessageProtocolV1, against a
// byte-mode named pipe carrying the same frame bytes, measured in the same run.
//
//   bench_ipc [--label L] [--rounds N] [--seconds S] [--requests K=V,...]
//       timed rounds: per round and payload one ring run and one pipe run, interleaved; prints the
//       median frames/s of each, the wineserver requests per frame given with --requests, and at
//       the end one line per payload: "ring/pipe <payload> B: <ratio>x (<label>)"
//   bench_ipc --count
//       one run per transport and payload with a fixed backlog of frames, each side's work framed
//       by two marker calls (OpenMutexA of "VyraBenchMark_begin_<key>_<frames>" and
//       "VyraBenchMark_end_<key>"), so that a WINEDEBUG=+server trace gives the requests per frame
//   bench_ipc --peer-ring <B> <mode> | --peer-pipe <name> <mode>
//       the receiving process of one run (started by the benchmark); mode is "poll", or for a
//       count run "<key>|<go event>|<frames>"
//
// Both transports are driven alike. The sender writes FHelloMessage frames (payload in Name) one
// call per frame: WriteMessage on the ring, one WriteFile of the same bytes on the pipe. A full ring
// makes the sender yield and retry at once, as promptly as a full pipe wakes its blocked writer.
// Both receivers poll: the ring's with PumpAllMessages, the pipe's with PeekNamedPipe and one
// ReadFile of everything available; when nothing is there, both yield the CPU. An end marker
// (FDevModeToggleMsg, type 27) is answered with the number of frames received, and the time runs
// from the first write to that answer.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "VyraIPC/VyraIPC.h"

namespace
{
    using FClock = std::chrono::steady_clock;

    constexpr unsigned long long RingSize = 64 * 1024;
    constexpr DWORD PipeBuffer = 64 * 1024;
    constexpr std::uint64_t EndTypeId = 27;
    constexpr std::size_t Payloads[] = {16, 256, 4096};
    constexpr std::size_t FrameOverhead = 24; // length, type id, Id, Name's byte count
    constexpr auto Patience = std::chrono::seconds(30);

    double Since(FClock::time_point Start) { return std::chrono::duration<double>(FClock::now() - Start).count(); }

    std::string UniqueName(const char* Prefix)
    {
        static unsigned Serial = 0;
        return std::string(Prefix) + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount64()) +
               "_" + std::to_string(++Serial);
    }

    // A marker call for the request count: one OpenMutexA of a name that never exists. The trace shows
    // the name, the thread that asked and every request that thread makes until the end marker.
    void Mark(const std::string& Name)
    {
        HANDLE Handle = OpenMutexA(SYNCHRONIZE, FALSE, Name.c_str());
        if (Handle != nullptr)
        {
            CloseHandle(Handle);
        }
    }

    // Backlog of one count run: as many frames as fit in 60 KiB, so that neither the ring nor the pipe
    // buffer fills and no side ever waits inside its marked section.
    unsigned long long CountFrames(std::size_t Payload) { return (60 * 1024) / (Payload + FrameOverhead); }

    std::string CountKey(const char* Transport, std::size_t Payload)
    {
        return std::string(Transport) + "_" + std::to_string(Payload);
    }

    struct FMarks
    {
        std::string Begin;
        std::string End;
        static FMarks For(const std::string& Key, const char* Side, unsigned long long Frames)
        {
            return {"VyraBenchMark_begin_" + Key + "_" + Side + "_" + std::to_string(Frames),
                    "VyraBenchMark_end_" + Key + "_" + Side};
        }
    };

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

    bool EndPeer(HANDLE Process)
    {
        if (Process == nullptr)
        {
            return false;
        }
        DWORD Code = 1;
        if (WaitForSingleObject(Process, 10000) != WAIT_OBJECT_0)
        {
            TerminateProcess(Process, 1);
        }
        else
        {
            GetExitCodeProcess(Process, &Code);
        }
        CloseHandle(Process);
        return Code == 0;
    }

    // The count run's go signal: the sender has written its backlog, the receiver may start.
    class FGo
    {
    public:
        explicit FGo(const std::string& Key) : Name("VyraBenchGo_" + Key + "_" + std::to_string(GetCurrentProcessId()))
        {
            Event = CreateEventA(nullptr, TRUE, FALSE, Name.c_str());
        }
        ~FGo() { CloseHandle(Event); }
        FGo(const FGo&) = delete;
        FGo& operator=(const FGo&) = delete;
        void Set() { SetEvent(Event); }
        const std::string Name;

    private:
        HANDLE Event = nullptr;
    };

    bool WaitGo(const std::string& Name)
    {
        HANDLE Event = OpenEventA(SYNCHRONIZE, FALSE, Name.c_str());
        const bool bGo = Event != nullptr && WaitForSingleObject(Event, 30000) == WAIT_OBJECT_0;
        CloseHandle(Event);
        return bGo;
    }

    // The receiver's side of a count run. Mode is "<key>|<go event>|<frames>": waits for the go
    // signal, then makes the begin marker.
    bool BeginCount(const std::string& Mode, FMarks& OutMarks)
    {
        const std::size_t First = Mode.find('|');
        const std::size_t Second = Mode.find('|', First + 1);
        if (First == std::string::npos || Second == std::string::npos ||
            !WaitGo(Mode.substr(First + 1, Second - First - 1)))
        {
            return false;
        }
        OutMarks = FMarks::For(Mode.substr(0, First), "recv", std::strtoull(Mode.c_str() + Second + 1, nullptr, 10));
        Mark(OutMarks.Begin);
        return true;
    }

    // The peer's mode argument for a run.
    std::string PeerMode(const std::string& Key, const FGo& Go, unsigned long long Frames)
    {
        return Frames ? "\"" + Key + "|" + Go.Name + "|" + std::to_string(Frames) + "\"" : "poll";
    }

    // How a run is driven: timed (send for Seconds) or counted (a fixed backlog, then the go signal).
    struct FRunMode
    {
        double Seconds = 0;
        unsigned long long Frames = 0; // count run when nonzero
        std::string Key;
    };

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

    // A full ring or a lock held by the peer: yield and retry at once.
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
            SwitchToThread();
        }
        return true;
    }

    // Pumps until Done() holds; an empty ring yields the CPU, as the pipe's receiver does.
    template <typename TDone>
    bool PumpUntil(FMessageProtocolV1& Protocol, TDone&& Done, FClock::time_point Deadline)
    {
        EIPCError Error = EIPCError::OK;
        while (!Done())
        {
            if (!Protocol.PumpAllMessages(Error))
            {
                if (Error == EIPCError::ServerClosed || FClock::now() > Deadline)
                {
                    return false;
                }
                SwitchToThread();
            }
        }
        return true;
    }

    int RingPeer(const std::string& Base, const std::string& Mode)
    {
        FRingReceiver Receiver;
        FMessageProtocolV1 Protocol(&Receiver);
        EIPCError Error = EIPCError::OK;
        const FClock::time_point Deadline = FClock::now() + Patience;
        while (!Protocol.Open(Base.c_str(), Error))
        {
            if (FClock::now() > Deadline)
            {
                return 1;
            }
            Sleep(1);
        }
        if (!WriteRetrying(Protocol, FHelloResultMessage(), Deadline))
        {
            return 1;
        }
        const bool bCount = Mode != "poll";
        FMarks Marks;
        if (bCount)
        {
            if (!BeginCount(Mode, Marks))
            {
                return 1;
            }
        }
        if (!PumpUntil(Protocol, [&] { return Receiver.bEnd; }, Deadline))
        {
            return 1;
        }
        if (bCount)
        {
            Mark(Marks.End);
        }
        FHelloResultMessage Answer;
        Answer.SetId(Receiver.Count);
        return WriteRetrying(Protocol, Answer, Deadline) ? 0 : 1;
    }

    FResult RingRun(std::size_t Payload, const FRunMode& Mode)
    {
        FResult Result;
        const std::string Base = UniqueName("bench_ipc_ring_");
        FRingReceiver Receiver;
        FMessageProtocolV1 Protocol(&Receiver);
        EIPCError Error = EIPCError::OK;
        if (!Protocol.Create(Base.c_str(), RingSize, RingSize, nullptr, Error))
        {
            std::fprintf(stderr, "bench_ipc: Create failed: %s\n", LexToString(Error));
            return Result;
        }
        const std::string Key = CountKey("ring", Payload);
        FGo Go(Key);
        HANDLE Peer = StartPeer("--peer-ring " + Base + " " + PeerMode(Key, Go, Mode.Frames));
        const FClock::time_point Deadline = FClock::now() + Patience;
        if (Peer == nullptr || !PumpUntil(Protocol, [&] { return Receiver.bAnswer; }, Deadline))
        {
            EndPeer(Peer);
            return Result;
        }
        Receiver.bAnswer = false;

        FHelloMessage Hello;
        Hello.SetName(std::string(Payload, 'p').c_str());
        const FMarks Marks = FMarks::For(Key, "send", Mode.Frames);
        if (Mode.Frames)
        {
            Mark(Marks.Begin);
        }
        const FClock::time_point Start = FClock::now();
        const FClock::time_point StopSending =
            Start + std::chrono::duration_cast<FClock::duration>(std::chrono::duration<double>(Mode.Seconds));
        unsigned long long Sent = 0;
        while (Mode.Frames ? Sent < Mode.Frames : FClock::now() < StopSending)
        {
            Hello.SetId(Sent);
            if (!WriteRetrying(Protocol, Hello, Deadline))
            {
                break;
            }
            ++Sent;
        }
        bool bOk = WriteRetrying(Protocol, FDevModeToggleMsg(), Deadline);
        if (Mode.Frames)
        {
            Mark(Marks.End);
            Go.Set();
        }
        bOk = bOk && PumpUntil(Protocol, [&] { return Receiver.bAnswer; }, Deadline) && Receiver.Answer == Sent;
        Result.Seconds = Since(Start);
        Result.Frames = Sent;
        Result.bOk = EndPeer(Peer) && bOk;
        return Result;
    }

    // ---- named pipe -----------------------------------------------------------------------------

    std::vector<std::uint8_t> HandFrame(std::uint64_t TypeId, std::size_t Payload)
    {
        // The bytes the ring carries for an FHelloMessage: L, type id, Id (u64), Name (u32 + bytes).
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

    int PipePeer(const std::string& Name, const std::string& Mode)
    {
        HANDLE Pipe = INVALID_HANDLE_VALUE;
        const FClock::time_point Deadline = FClock::now() + Patience;
        while ((Pipe = CreateFileA(Name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                   nullptr)) == INVALID_HANDLE_VALUE)
        {
            if (FClock::now() > Deadline)
            {
                return 1;
            }
            Sleep(1);
        }
        const bool bCount = Mode != "poll";
        FMarks Marks;
        if (bCount)
        {
            if (!BeginCount(Mode, Marks))
            {
                CloseHandle(Pipe);
                return 1;
            }
        }
        // Frames are parsed out of a buffer that takes everything the pipe holds in one ReadFile.
        std::vector<std::uint8_t> Buffer(2 * PipeBuffer);
        std::size_t Held = 0;
        unsigned long long Count = 0;
        bool bEnd = false;
        bool bOk = true;
        while (bOk && !bEnd)
        {
            DWORD Available = 0;
            if (!PeekNamedPipe(Pipe, nullptr, 0, nullptr, &Available, nullptr) || FClock::now() > Deadline)
            {
                bOk = false;
                break;
            }
            if (Available == 0)
            {
                SwitchToThread();
                continue;
            }
            const DWORD Room = static_cast<DWORD>(Buffer.size() - Held);
            DWORD Got = 0;
            if (!ReadFile(Pipe, Buffer.data() + Held, std::min(Available, Room), &Got, nullptr))
            {
                bOk = false;
                break;
            }
            Held += Got;
            std::size_t Used = 0;
            while (Held - Used >= 4)
            {
                std::uint32_t Length = 0;
                std::memcpy(&Length, Buffer.data() + Used, 4);
                if (Length < 8 || Length > PipeBuffer)
                {
                    bOk = false;
                    break;
                }
                if (Held - Used < 4 + Length)
                {
                    break;
                }
                std::uint64_t TypeId = 0;
                std::memcpy(&TypeId, Buffer.data() + Used + 4, 8);
                bEnd = bEnd || TypeId == EndTypeId;
                Count += TypeId == EndTypeId ? 0 : 1;
                Used += 4 + Length;
            }
            std::memmove(Buffer.data(), Buffer.data() + Used, Held - Used);
            Held -= Used;
        }
        if (bCount)
        {
            Mark(Marks.End);
        }
        bOk = bOk && WriteAll(Pipe, &Count, sizeof Count);
        FlushFileBuffers(Pipe);
        CloseHandle(Pipe);
        return bOk ? 0 : 1;
    }

    FResult PipeRun(std::size_t Payload, const FRunMode& Mode)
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
        const std::string Key = CountKey("pipe", Payload);
        FGo Go(Key);
        HANDLE Peer = StartPeer("--peer-pipe " + Name + " " + PeerMode(Key, Go, Mode.Frames));
        if (Peer == nullptr || (!ConnectNamedPipe(Pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED))
        {
            CloseHandle(Pipe);
            EndPeer(Peer);
            return Result;
        }
        const std::vector<std::uint8_t> Frame = HandFrame(0, Payload);
        const std::vector<std::uint8_t> End = HandFrame(EndTypeId, 0);
        const FMarks Marks = FMarks::For(Key, "send", Mode.Frames);
        if (Mode.Frames)
        {
            Mark(Marks.Begin);
        }
        const FClock::time_point Start = FClock::now();
        const FClock::time_point StopSending =
            Start + std::chrono::duration_cast<FClock::duration>(std::chrono::duration<double>(Mode.Seconds));
        unsigned long long Sent = 0;
        bool bOk = true;
        while (bOk && (Mode.Frames ? Sent < Mode.Frames : FClock::now() < StopSending))
        {
            bOk = WriteAll(Pipe, Frame.data(), static_cast<DWORD>(Frame.size()));
            Sent += bOk ? 1 : 0;
        }
        bOk = bOk && WriteAll(Pipe, End.data(), static_cast<DWORD>(End.size()));
        if (Mode.Frames)
        {
            Mark(Marks.End);
            Go.Set();
        }
        unsigned long long Answer = 0;
        bOk = bOk && ReadAll(Pipe, &Answer, sizeof Answer);
        Result.Seconds = Since(Start);
        Result.Frames = Sent;
        CloseHandle(Pipe);
        Result.bOk = EndPeer(Peer) && bOk && Answer == Sent;
        return Result;
    }

    // ---- driver ---------------------------------------------------------------------------------

    double Median(std::vector<double> Values)
    {
        if (Values.empty())
        {
            return 0;
        }
        std::sort(Values.begin(), Values.end());
        const std::size_t Mid = Values.size() / 2;
        return Values.size() % 2 ? Values[Mid] : (Values[Mid - 1] + Values[Mid]) / 2;
    }

    // "ring_16_send=2.00,ring_16_recv=0.01,..." as printed by the request counter of tools/bench.sh.
    std::map<std::string, std::string> ParseRequests(const char* Text)
    {
        std::map<std::string, std::string> Out;
        std::string All(Text);
        std::size_t Pos = 0;
        while (Pos < All.size())
        {
            std::size_t Comma = All.find(',', Pos);
            if (Comma == std::string::npos)
            {
                Comma = All.size();
            }
            const std::string Item = All.substr(Pos, Comma - Pos);
            const std::size_t Equals = Item.find('=');
            if (Equals != std::string::npos)
            {
                Out[Item.substr(0, Equals)] = Item.substr(Equals + 1);
            }
            Pos = Comma + 1;
        }
        return Out;
    }

    int CountRuns()
    {
        bool bOk = true;
        for (const std::size_t Payload : Payloads)
        {
            FRunMode Mode;
            Mode.Frames = CountFrames(Payload);
            const FResult Ring = RingRun(Payload, Mode);
            const FResult Pipe = PipeRun(Payload, Mode);
            std::printf("count run %5zu B: %llu frames, ring %s, pipe %s\n", Payload, Mode.Frames,
                        Ring.bOk ? "ok" : "FAILED", Pipe.bOk ? "ok" : "FAILED");
            bOk = bOk && Ring.bOk && Pipe.bOk;
        }
        return bOk ? 0 : 1;
    }

    int TimedRuns(const std::string& Label, int Rounds, double Seconds, const std::map<std::string, std::string>& Requests)
    {
        struct FSeries
        {
            std::vector<double> Ring;
            std::vector<double> Pipe;
        };
        std::map<std::size_t, FSeries> Rates;
        bool bOk = true;
        FRunMode Mode;
        Mode.Seconds = Seconds;
        for (int Round = 0; Round < Rounds; ++Round)
        {
            for (const std::size_t Payload : Payloads)
            {
                const FResult Ring = RingRun(Payload, Mode);
                const FResult Pipe = PipeRun(Payload, Mode);
                bOk = bOk && Ring.bOk && Pipe.bOk && Ring.Frames > 0 && Pipe.Frames > 0;
                if (Ring.bOk && Ring.Frames > 0)
                {
                    Rates[Payload].Ring.push_back(static_cast<double>(Ring.Frames) / Ring.Seconds);
                }
                if (Pipe.bOk && Pipe.Frames > 0)
                {
                    Rates[Payload].Pipe.push_back(static_cast<double>(Pipe.Frames) / Pipe.Seconds);
                }
            }
        }

        auto Requested = [&](const char* Transport, std::size_t Payload, const char* Side) -> std::string
        {
            const auto Found = Requests.find(CountKey(Transport, Payload) + "_" + Side);
            return Found == Requests.end() ? "-" : Found->second;
        };
        std::printf("IPC frames between two processes, %s: medians of %d interleaved rounds of %.2f s\n", Label.c_str(),
                    Rounds, Seconds);
        std::printf("  %-9s %7s %7s %11s %9s %12s %12s\n", "transport", "payload", "frame", "frames/s", "us/frame",
                    "req/f send", "req/f recv");
        for (const std::size_t Payload : Payloads)
        {
            for (const char* Transport : {"ring", "pipe"})
            {
                const std::vector<double>& Series =
                    std::strcmp(Transport, "ring") == 0 ? Rates[Payload].Ring : Rates[Payload].Pipe;
                const double PerSecond = Median(Series);
                std::printf("  %-9s %5zu B %5zu B %11.0f %9.2f %12s %12s\n", Transport, Payload, Payload + FrameOverhead,
                            PerSecond, PerSecond > 0 ? 1e6 / PerSecond : 0.0, Requested(Transport, Payload, "send").c_str(),
                            Requested(Transport, Payload, "recv").c_str());
            }
        }
        for (const std::size_t Payload : Payloads)
        {
            const double Pipe = Median(Rates[Payload].Pipe);
            const double Ratio = Pipe > 0 ? Median(Rates[Payload].Ring) / Pipe : 0.0;
            std::printf("ring/pipe %zu B: %.2fx (%s)\n", Payload, Ratio, Label.c_str());
        }
        return bOk ? 0 : 1;
    }
} // namespace

int main(int Argc, char** Argv)
{
    if (Argc == 4 && std::strcmp(Argv[1], "--peer-ring") == 0)
    {
        return RingPeer(Argv[2], Argv[3]);
    }
    if (Argc == 4 && std::strcmp(Argv[1], "--peer-pipe") == 0)
    {
        return PipePeer(Argv[2], Argv[3]);
    }
    if (Argc == 2 && std::strcmp(Argv[1], "--count") == 0)
    {
        return CountRuns();
    }
    std::string Label = "unpinned";
    int Rounds = 5;
    double Seconds = 0.25;
    std::map<std::string, std::string> Requests;
    for (int Index = 1; Index + 1 < Argc; Index += 2)
    {
        if (std::strcmp(Argv[Index], "--label") == 0)
        {
            Label = Argv[Index + 1];
        }
        else if (std::strcmp(Argv[Index], "--rounds") == 0)
        {
            Rounds = std::max(1, std::atoi(Argv[Index + 1]));
        }
        else if (std::strcmp(Argv[Index], "--seconds") == 0)
        {
            Seconds = std::max(0.01, std::atof(Argv[Index + 1]));
        }
        else if (std::strcmp(Argv[Index], "--requests") == 0)
        {
            Requests = ParseRequests(Argv[Index + 1]);
        }
    }
    return TimedRuns(Label, Rounds, Seconds, Requests);
}

/*
 * Helpers shared by the protocol tests. FreshName gives every test its own channel, and FRecorder
 * is handed to FMessageProtocolV1 as its handler: it stores each delivered message in a per-class
 * deque and its TTypeId in Order, then calls the optional After hook. The Put* builders and Frame
 * produce little-endian frames, and FRawRing maps a ring by name and takes its _Mtx lock while
 * reading or changing positions and data. Together they let a test forge bytes on the wire or
 * check the bytes there directly. FLogLines and FPair set up log capture and a connected
 * creator/opener pair in one process.
 */
#pragma once

// Shared pieces of the protocol tests: fresh channel names, a handler that records what it receives,
// and direct access to a ring's shared memory through the OS, so that tests can check and forge the
// bytes on the wire without going through the library's own encoder.

#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "TestGuid.h"
#include "VyraIPC/VyraIPC.h"

namespace ProtocolTest
{
    using FBytes = std::vector<std::uint8_t>;

    // "VyraIPCTest_" + a new GUID in 32 hex digits: no two tests, runs or processes share a channel.
    inline std::string FreshName(const char* Prefix = "VyraIPCTest_")
    {
        // An empty result records a non-fatal failure, and the test goes on with the returned
        // prefix.
        const std::string Guid = VyraIPCTest::NewGuidText();
        if (Guid.empty())
        {
            ADD_FAILURE() << "CoCreateGuid failed";
        }
        return std::string(Prefix) + Guid;
    }

    // Types without a specialization get ~0. The specializations number the message classes 0 to
    // 28 in the same order as the recorder's overrides and Store; these are the ids Order records
    // and Frame writes. For example, FCommandLineFwdMessage is 23.
    template <typename T>
    inline constexpr std::uint64_t TTypeId = ~0ull;
template <> inline constexpr std::uint64_t TTypeId<FHelloMessage> = 0;
template <> inline constexpr std::uint64_t TTypeId<FHelloResultMessage> = 1;
template <> inline constexpr std::uint64_t TTypeId<FInstallHelperInitCompleteMsg> = 2;
template <> inline constexpr std::uint64_t TTypeId<FEnumerateInstalledArtifactsRequestMsg> = 3;
template <> inline constexpr std::uint64_t TTypeId<FEnumerateInstalledArtifactsResponseMsg> = 4;
template <> inline constexpr std::uint64_t TTypeId<FCleanUpdatedArtifactsRequestMsg> = 5;
template <> inline constexpr std::uint64_t TTypeId<FCleanUpdatedArtifactsResponseMsg> = 6;
template <> inline constexpr std::uint64_t TTypeId<FAbandonArtifactRequestMsg> = 7;
template <> inline constexpr std::uint64_t TTypeId<FAbandonArtifactResponseMsg> = 8;
template <> inline constexpr std::uint64_t TTypeId<FUninstallArtifactRequestMsg> = 9;
template <> inline constexpr std::uint64_t TTypeId<FUninstallArtifactResponseMsg> = 10;
template <> inline constexpr std::uint64_t TTypeId<FInstallTaskStartRequestMsg> = 11;
template <> inline constexpr std::uint64_t TTypeId<FInstallTaskProgressRequestMsg> = 12;
template <> inline constexpr std::uint64_t TTypeId<FInstallTaskProgressResponseMsg> = 13;
template <> inline constexpr std::uint64_t TTypeId<FInstallTaskCompletedMsg> = 14;
template <> inline constexpr std::uint64_t TTypeId<FInstallTaskStopMsg> = 15;
template <> inline constexpr std::uint64_t TTypeId<FUserHelperRegistrationMsg> = 16;
template <> inline constexpr std::uint64_t TTypeId<FUserHelperRegistrationResponseMsg> = 17;
template <> inline constexpr std::uint64_t TTypeId<FClientApplicationRegistrationMsg> = 18;
template <> inline constexpr std::uint64_t TTypeId<FClientApplicationRegistrationResponseMsg> = 19;
template <> inline constexpr std::uint64_t TTypeId<FAppLaunchResponseMsg> = 20;
template <> inline constexpr std::uint64_t TTypeId<FAppLaunchRequestMsg> = 21;
template <> inline constexpr std::uint64_t TTypeId<FAnalyticsEventMsg> = 22;
template <> inline constexpr std::uint64_t TTypeId<FCommandLineFwdMessage> = 23;
template <> inline constexpr std::uint64_t TTypeId<FCommandLineFwdResultMessage> = 24;
template <> inline constexpr std::uint64_t TTypeId<FServiceInitializationCompleteResponseMsg> = 25;
template <> inline constexpr std::uint64_t TTypeId<FServiceInitializationCompleteMsg> = 26;
template <> inline constexpr std::uint64_t TTypeId<FDevModeToggleMsg> = 27;
template <> inline constexpr std::uint64_t TTypeId<FCrashReportMsg> = 28;

    // Keeps a copy of every message it receives, by class, and the type ids in arrival order.
    class FRecorder : public IMessageHandler
    {
    public:
        // One entry per delivered message of any class, so it shows the order across classes; for
        // example {23, 26, 25} for a forward, a complete and a complete response.
        std::vector<std::uint64_t> Order;
        // Called after a message was recorded, with its type id (for handlers that reply or probe).
        std::function<void(std::uint64_t)> After;

        // std::get by type works because each deque type appears once in Store; asking for a class
        // that is not listed fails to compile.
        template <typename T>
        std::deque<T>& Of()
        {
            return std::get<std::deque<T>>(Store);
        }

    // Every override copies the message through Keep, so the recorded value outlives the pump's
    // buffer.
    void OnMessageReceived(const FHelloMessage& Message) override { Keep(Message); }
    void OnMessageReceived(const FHelloResultMessage& Message) override { Keep(Message); }
    void OnMessageReceived(const FInstallHelperInitCompleteMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FEnumerateInstalledArtifactsRequestMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FEnumerateInstalledArtifactsResponseMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FCleanUpdatedArtifactsRequestMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FCleanUpdatedArtifactsResponseMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FAbandonArtifactRequestMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FAbandonArtifactResponseMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FUninstallArtifactRequestMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FUninstallArtifactResponseMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FInstallTaskStartRequestMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FInstallTaskProgressRequestMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FInstallTaskProgressResponseMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FInstallTaskCompletedMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FInstallTaskStopMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FUserHelperRegistrationMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FUserHelperRegistrationResponseMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FClientApplicationRegistrationMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FClientApplicationRegistrationResponseMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FAppLaunchResponseMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FAppLaunchRequestMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FAnalyticsEventMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FCommandLineFwdMessage& Message) override { Keep(Message); }
    void OnMessageReceived(const FCommandLineFwdResultMessage& Message) override { Keep(Message); }
    void OnMessageReceived(const FServiceInitializationCompleteResponseMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FServiceInitializationCompleteMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FDevModeToggleMsg& Message) override { Keep(Message); }
    void OnMessageReceived(const FCrashReportMsg& Message) override { Keep(Message); }

    private:
        // The order matters: the copy goes into Of<T>() before the After hook runs, so a hook can
        // read the message just delivered with Of<T>().back().
        template <typename T>
        void Keep(const T& Message)
        {
            Of<T>().push_back(Message);
            Order.push_back(TTypeId<T>);
            if (After)
            {
                After(TTypeId<T>);
            }
        }

        std::tuple<
        std::deque<FHelloMessage>,
        std::deque<FHelloResultMessage>,
        std::deque<FInstallHelperInitCompleteMsg>,
        std::deque<FEnumerateInstalledArtifactsRequestMsg>,
        std::deque<FEnumerateInstalledArtifactsResponseMsg>,
        std::deque<FCleanUpdatedArtifactsRequestMsg>,
        std::deque<FCleanUpdatedArtifactsResponseMsg>,
        std::deque<FAbandonArtifactRequestMsg>,
        std::deque<FAbandonArtifactResponseMsg>,
        std::deque<FUninstallArtifactRequestMsg>,
        std::deque<FUninstallArtifactResponseMsg>,
        std::deque<FInstallTaskStartRequestMsg>,
        std::deque<FInstallTaskProgressRequestMsg>,
        std::deque<FInstallTaskProgressResponseMsg>,
        std::deque<FInstallTaskCompletedMsg>,
        std::deque<FInstallTaskStopMsg>,
        std::deque<FUserHelperRegistrationMsg>,
        std::deque<FUserHelperRegistrationResponseMsg>,
        std::deque<FClientApplicationRegistrationMsg>,
        std::deque<FClientApplicationRegistrationResponseMsg>,
        std::deque<FAppLaunchResponseMsg>,
        std::deque<FAppLaunchRequestMsg>,
        std::deque<FAnalyticsEventMsg>,
        std::deque<FCommandLineFwdMessage>,
        std::deque<FCommandLineFwdResultMessage>,
        std::deque<FServiceInitializationCompleteResponseMsg>,
        std::deque<FServiceInitializationCompleteMsg>,
        std::deque<FDevModeToggleMsg>,
        std::deque<FCrashReportMsg>>
            Store;
    };

    // Little-endian byte builders, for frames written by hand.
    inline void PutU32(FBytes& Out, std::uint32_t Value)
    {
        // Lowest byte first: 13 becomes 0D 00 00 00.
        for (int Shift = 0; Shift < 32; Shift += 8)
        {
            Out.push_back(static_cast<std::uint8_t>(Value >> Shift));
        }
    }
    inline void PutU64(FBytes& Out, std::uint64_t Value)
    {
        for (int Shift = 0; Shift < 64; Shift += 8)
        {
            Out.push_back(static_cast<std::uint8_t>(Value >> Shift));
        }
    }
    inline void PutText(FBytes& Out, const char* Text)
    {
        // Only the raw characters, with no length and no terminator; PutStr adds the length.
        Out.insert(Out.end(), Text, Text + std::strlen(Text));
    }
    inline void PutStr(FBytes& Out, const char* Text)
    {
        // A u32 byte count, then the bytes: "ab" becomes 02 00 00 00 61 62.
        PutU32(Out, static_cast<std::uint32_t>(std::strlen(Text)));
        PutText(Out, Text);
    }
    inline void PutWStr(FBytes& Out, const wchar_t* Text)
    {
        const std::size_t Units = std::wcslen(Text);
        // The prefix counts bytes, not characters: L"A" becomes 02 00 00 00 41 00, low byte of
        // each unit first.
        PutU32(Out, static_cast<std::uint32_t>(Units * 2));
        for (std::size_t Index = 0; Index < Units; ++Index)
        {
            Out.push_back(static_cast<std::uint8_t>(Text[Index] & 0xFF));
            Out.push_back(static_cast<std::uint8_t>((Text[Index] >> 8) & 0xFF));
        }
    }
    // A whole frame: L = 8 + body size, the type id, the body.
    inline FBytes Frame(std::uint64_t TypeId, const FBytes& Body)
    {
        FBytes Out;
        // The length covers the type id and the body but not itself. A 1-byte body gives L = 9 and
        // a 13-byte frame.
        PutU32(Out, static_cast<std::uint32_t>(8 + Body.size()));
        PutU64(Out, TypeId);
        Out.insert(Out.end(), Body.begin(), Body.end());
        return Out;
    }

    // One ring seen through the OS: its mapping and its lock mutex, opened by name. Header offsets:
    // 0 signature, 4 reserved, 8 header size (u32), 12 total size, 20 read position, 28 write position
    // (u64 each), data from the header size on.
    class FRawRing
    {
    public:
        // Either open may fail with its handle left null; IsOpen reports that, and the destructor
        // releases only what was obtained.
        explicit FRawRing(const std::string& Name)
        {
            Mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Name.c_str());
            Lock = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, (Name + "_Mtx").c_str());
            if (Mapping != nullptr)
            {
                // A size of 0 maps the whole section.
                View = static_cast<std::uint8_t*>(MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
            }
        }
        ~FRawRing()
        {
            if (View != nullptr)
            {
                UnmapViewOfFile(View);
            }
            if (Mapping != nullptr)
            {
                CloseHandle(Mapping);
            }
            if (Lock != nullptr)
            {
                CloseHandle(Lock);
            }
        }
        FRawRing(const FRawRing&) = delete;
        FRawRing& operator=(const FRawRing&) = delete;

        bool IsOpen() const { return View != nullptr && Lock != nullptr; }
        HANDLE LockMutex() const { return Lock; }

        // Copies through memcpy because the header fields at 12, 20 and 28 are not 8-byte aligned.
        template <typename T>
        T At(std::size_t Offset) const
        {
            T Value{};
            std::memcpy(&Value, View + Offset, sizeof Value);
            return Value;
        }
        template <typename T>
        void Put(std::size_t Offset, T Value)
        {
            std::memcpy(View + Offset, &Value, sizeof Value);
        }

        // The first 36 bytes: signature through write position.
        FBytes Header() const { return FBytes(View, View + 36); }
        std::uint64_t TotalSize() const { return At<std::uint64_t>(12); }
        // Capacity is the total size minus the header size stored at offset 8, and it is the
        // modulus that both positions wrap by.
        std::uint64_t Capacity() const { return TotalSize() - At<std::uint32_t>(8); }
        std::uint64_t ReadPos() const { return At<std::uint64_t>(20); }
        std::uint64_t WritePos() const { return At<std::uint64_t>(28); }

        // The bytes between the read and the write position, unwrapped.
        FBytes Contents()
        {
            // Takes the ring's own lock, so a writer in the library or a peer cannot move the
            // positions while they are read.
            Hold Guard(*this);
            FBytes Out;
            const std::uint64_t C = Capacity();
            // Equal positions mean empty and give an empty result. Otherwise Pos steps forward and
            // wraps to 0 at C; with C = 100, read 98 and write 2 yield the bytes at 98, 99, 0 and
            // 1.
            for (std::uint64_t Pos = ReadPos(); Pos != WritePos(); Pos = (Pos + 1) % C)
            {
                // Data is addressed from offset 36.
                Out.push_back(View[36 + Pos]);
            }
            return Out;
        }

        // Appends bytes at the write position, wrapping at the end of the data area, as a writer does.
        void Append(const FBytes& Bytes)
        {
            // Holding the lock keeps a reader from seeing the new write position before the bytes
            // are in place.
            Hold Guard(*this);
            const std::uint64_t C = Capacity();
            std::uint64_t Pos = WritePos();
            for (const std::uint8_t Byte : Bytes)
            {
                View[36 + Pos] = Byte;
                Pos = (Pos + 1) % C;
            }
            // The write position moves only after all bytes are stored, so a reader never sees a
            // frame that is only partly written.
            Put<std::uint64_t>(28, Pos);
        }

        // Moves an empty ring's both positions, so that the next frame lands at Position.
        void EmptyAt(std::uint64_t Position)
        {
            Hold Guard(*this);
            // Equal read and write positions keep the ring empty, while the next write starts at
            // Position; this lets a test place a frame across the wrap.
            Put<std::uint64_t>(20, Position);
            Put<std::uint64_t>(28, Position);
        }

    private:
        // Scoped lock on the ring's mutex. A wait that does not succeed within 5 s is recorded as
        // a failed expectation rather than stopping the test.
        struct Hold
        {
            explicit Hold(FRawRing& InRing) : Ring(InRing)
            {
                EXPECT_EQ(WaitForSingleObject(Ring.Lock, 5000), WAIT_OBJECT_0);
            }
            ~Hold() { ReleaseMutex(Ring.Lock); }
            FRawRing& Ring;
        };

        HANDLE Mapping = nullptr;
        HANDLE Lock = nullptr;
        // Base of the mapped view: the header, with data from offset 36 on.
        std::uint8_t* View = nullptr;
    };

    // Each char becomes one wchar_t of the same value, which is enough for the ASCII names
    // FreshName makes.
    inline std::wstring Widen(const std::string& Text) { return std::wstring(Text.begin(), Text.end()); }

    // Collects the library's log lines while it lives.
    class FLogLines
    {
    public:
        FLogLines()
        {
            // The store is cleared first so that an earlier capture does not count. The lambda
            // captures nothing and reaches the store through the static Lines().
            Lines().clear();
            FVyraIPCLogging::SetLoggingFunction([](const wchar_t* Line) { Lines().emplace_back(Line); });
        }
        // Removes the logger, so later tests log nowhere.
        ~FLogLines() { FVyraIPCLogging::SetLoggingFunction(nullptr); }
        FLogLines(const FLogLines&) = delete;
        FLogLines& operator=(const FLogLines&) = delete;

        static std::vector<std::wstring>& Lines()
        {
            // Function-local static, so the capture-less logging lambda can reach it.
            static std::vector<std::wstring> Collected;
            return Collected;
        }

        // Exactly one line holds Text.
        bool HasOneContaining(const std::wstring& Text) const
        {
            std::size_t Found = 0;
            for (const std::wstring& Line : Lines())
            {
                // Counts matching lines; both zero and two matches make the check false.
                Found += Line.find(Text) != std::wstring::npos ? 1 : 0;
            }
            return Found == 1;
        }
    };

    // A creator and an opener of one fresh channel, in this process.
    struct FPair
    {
        // Declaration order matters: the recorders are built before the protocols that receive
        // their addresses, and Name before the constructor body uses it.
        FRecorder CreatorSeen;
        FRecorder OpenerSeen;
        FMessageProtocolV1 Creator{&CreatorSeen};
        FMessageProtocolV1 Opener{&OpenerSeen};
        // A new channel for each pair, so pairs never share rings.
        std::string Name = FreshName();

        explicit FPair(unsigned long long OutgoingSize = 4096, unsigned long long IncomingSize = 4096)
        {
            EIPCError Error = EIPCError::Unknown;
            // The creator's outgoing ring size comes first and its incoming size second. Open must
            // follow Create because it looks for the names Create made.
            EXPECT_TRUE(Creator.Create(Name.c_str(), OutgoingSize, IncomingSize, nullptr, Error)) << LexToString(Error);
            EXPECT_TRUE(Opener.Open(Name.c_str(), Error)) << LexToString(Error);
        }
    };
} // namespace ProtocolTest

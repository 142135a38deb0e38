// The reference main service, "Vyra.exe": a console program that does what the platform relies on the
// main service to do, driven by a scenario (Scenario.h).
//
//   Vyra.exe [V8 options and service arguments...] [--scenario=<file>] [--log=<file>]
//   Vyra.exe --child=<ms>     (started by itself: prints two lines, ignores Ctrl+C, lives <ms>)
//
// The scenario comes from --scenario=<file>, else the file named by VYRA_MAIN_SCENARIO_FILE, else the
// text of VYRA_MAIN_SCENARIO, else VyraMainService.scenario beside the program; none means the defaults. The log goes to --log=<file>, else the file
// named by VYRA_MAIN_LOG, else VyraMainService.log beside the program; every log line is also written
// to standard output.
//
// Exit codes: 0 after a console interrupt (unless the scenario says otherwise), the scenario's code
// for "exit", 2 for a scenario that cannot be read or parsed.
//
// Everything runs on the main thread in a loop that sleeps 10 ms between turns: timers, then every
// channel's pump and outgoing queue. The console control handler only sets a flag.

#include "Scenario.h"

#include "VyraIPC/VyraIPC.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace MainService
{
    namespace
    {
        // Name of the channel every helper opens first. HoldLock also uses it as the base of the
        // lock mutex names for the public rings.
        constexpr const char* PublicChannelName = "Global\\VyraMainServiceMain";
        // How long a queued message keeps being retried. The time is counted from its first write
        // attempt in FChannel::Turn, not from when it was queued. After that the message is
        // dropped with a log line.
        constexpr ULONGLONG SendGiveUpMs = 10000;
        // Upper bound on the Dedicated map, checked in Registration when a registration arrives.
        constexpr size_t MaxDedicatedChannels = 64;
        // Returned by wmain when the scenario file cannot be opened or ParseScenario rejects the
        // text. This happens before the service loop starts, so no channel exists yet.
        constexpr int ScenarioErrorExitCode = 2;

        // Counts console events. The handler runs on a thread the system creates, so the count is
        // atomic. Run compares it with the count it last saw instead of resetting it, so no event
        // between two turns is lost.
        std::atomic<DWORD> GConsoleEvents{0};

        // Returns TRUE for the four interrupt-style events, which keeps the default handler from
        // ending the process. Any other event is passed on with FALSE.
        BOOL WINAPI OnConsoleControl(DWORD Event)
        {
            if (Event == CTRL_C_EVENT || Event == CTRL_BREAK_EVENT || Event == CTRL_CLOSE_EVENT ||
                Event == CTRL_SHUTDOWN_EVENT)
            {
                ++GConsoleEvents;
                return TRUE;
            }
            return FALSE;
        }

        // Converts with the usual two calls: the first asks for the UTF-8 length, the second fills
        // a string of exactly that size. A failed conversion reports a size of 0 and so gives an
        // empty string.
        std::string ToUtf8(const std::wstring& Text)
        {
            if (Text.empty())
            {
                return {};
            }
            const int Size = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0,
                                                 nullptr, nullptr);
            std::string Result(static_cast<size_t>(Size), '\0');
            WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), Size, nullptr,
                                nullptr);
            return Result;
        }

        // The inverse of ToUtf8, used for the launch request's wide fields. It uses the same
        // two-call pattern, and empty input returns early because a zero-length conversion reports
        // failure.
        std::wstring ToWide(const std::string& Text)
        {
            if (Text.empty())
            {
                return {};
            }
            const int Size = MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
            std::wstring Result(static_cast<size_t>(Size), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), Size);
            return Result;
        }

        // A text that came from outside, for a log line: quoted, control bytes escaped, long texts
        // cut to their first 200 bytes with the full length shown.
        std::string Shown(const std::string& Text)
        {
            // The limit counts input bytes, not output bytes, so escapes can make the shown text
            // longer than 200 bytes. For example, a 300-byte text shows its first 200 bytes
            // followed by "...(300 bytes)".
            constexpr size_t Limit = 200;
            std::string Result = "\"";
            for (size_t Index = 0; Index < Text.size() && Index < Limit; ++Index)
            {
                const unsigned char Byte = static_cast<unsigned char>(Text[Index]);
                // Quote and backslash are escaped so that the end of the quoted text stays
                // unambiguous in the log.
                if (Byte == '"' || Byte == '\\')
                {
                    Result += '\\';
                    Result += static_cast<char>(Byte);
                }
                else if (Byte < 0x20 || Byte == 0x7F)
                {
                    // An escape is four characters plus the terminator, so 8 bytes are enough.
                    char Escape[8];
                    std::snprintf(Escape, sizeof Escape, "\\x%02X", Byte);
                    Result += Escape;
                }
                else
                {
                    Result += static_cast<char>(Byte);
                }
            }
            Result += "\"";
            if (Text.size() > Limit)
            {
                Result += "...(" + std::to_string(Text.size()) + " bytes)";
            }
            return Result;
        }

        // Returns the full path of the running executable. GetModuleFileNameW returns the buffer
        // size when the path is cut, so the buffer is doubled (260, 520, 1040...) until the
        // returned length is smaller than the buffer.
        std::wstring ProgramPath()
        {
            std::wstring Buffer(MAX_PATH, L'\0');
            for (;;)
            {
                const DWORD Length = GetModuleFileNameW(nullptr, Buffer.data(), static_cast<DWORD>(Buffer.size()));
                if (Length < Buffer.size())
                {
                    Buffer.resize(Length);
                    return Buffer;
                }
                Buffer.resize(Buffer.size() * 2);
            }
        }

        // Reports through bFound whether the first call found the variable. The first call returns
        // the size including the terminator; the second returns the length without it.
        std::wstring Environment(const wchar_t* Name, bool& bFound)
        {
            const DWORD Size = GetEnvironmentVariableW(Name, nullptr, 0);
            bFound = Size > 0;
            if (!bFound)
            {
                return {};
            }
            std::wstring Value(Size, L'\0');
            const DWORD Length = GetEnvironmentVariableW(Name, Value.data(), Size);
            // If the second result is not below Size, the variable changed between the calls, and
            // the value is emptied rather than keeping a partly filled buffer. Otherwise the
            // resize trims the terminator.
            Value.resize(Length < Size ? Length : 0);
            return Value;
        }

        // For callers that only need the value: an unset variable and an empty one both come back
        // empty.
        std::wstring Environment(const wchar_t* Name)
        {
            bool bFound = false;
            return Environment(Name, bFound);
        }

        // Writes in pieces of at most 64 KiB and advances by what each WriteFile reports, so
        // partial writes are continued. A failed or zero-byte write ends it silently, and callers
        // are not told how much was written.
        void WriteAll(HANDLE Handle, const char* Data, size_t Size)
        {
            while (Size > 0)
            {
                DWORD Written = 0;
                const DWORD Chunk = Size > 65536 ? 65536 : static_cast<DWORD>(Size);
                if (!WriteFile(Handle, Data, Chunk, &Written, nullptr) || Written == 0)
                {
                    return;
                }
                Data += Written;
                Size -= Written;
            }
        }

        // Without a console or redirected output, the standard handle may be null or invalid, and
        // the text is then dropped.
        void WriteStdout(const std::string& Text)
        {
            const HANDLE Out = GetStdHandle(STD_OUTPUT_HANDLE);
            if (Out != nullptr && Out != INVALID_HANDLE_VALUE)
            {
                WriteAll(Out, Text.data(), Text.size());
            }
        }

        // One line per event, to the log file (UTF-8, written at once) and to standard output.
        class FLog
        {
        public:
            // FILE_APPEND_DATA makes every write land at the current end of the file. The share
            // flags let other processes read, write or delete the log while it is open.
            // OPEN_ALWAYS creates a missing file. On failure File stays invalid and Line still
            // writes to standard output.
            bool Open(const std::wstring& Path)
            {
                File = CreateFileW(Path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                return File != INVALID_HANDLE_VALUE;
            }
            ~FLog()
            {
                if (File != INVALID_HANDLE_VALUE)
                {
                    CloseHandle(File);
                }
            }

            // Prefixes the time since this FLog was made, in seconds and milliseconds, and ends
            // the line with CRLF. For example, 12345 ms gives "[    12.345] ". The whole line is
            // built first so it goes out in one WriteAll call per target.
            void Line(const std::string& Text)
            {
                const ULONGLONG Elapsed = GetTickCount64() - Start;
                char Prefix[40];
                std::snprintf(Prefix, sizeof Prefix, "[%6llu.%03llu] ", Elapsed / 1000, Elapsed % 1000);
                const std::string Whole = Prefix + Text + "\r\n";
                if (File != INVALID_HANDLE_VALUE)
                {
                    WriteAll(File, Whole.data(), Whole.size());
                }
                WriteStdout(Whole);
            }

        private:
            // Stays INVALID_HANDLE_VALUE until Open succeeds; both Line and the destructor check
            // for it.
            HANDLE File = INVALID_HANDLE_VALUE;
            // Taken when the FLog is constructed, so every timestamp counts from the moment wmain
            // creates the log.
            ULONGLONG Start = GetTickCount64();
        };

        class FMainService;

        // One channel the service created: the public one or a user's dedicated one. Messages to send
        // wait in an outbox and are retried on every turn, because a write fails at once when the peer
        // holds the ring's lock or the ring is full.
        class FChannel : public IMessageHandler
        {
        public:
            // Hands itself to Protocol as the IMessageHandler whose overloads below receive the
            // pumped messages. For that reason channels are kept behind unique_ptr.
            FChannel(FMainService& InService, std::string InName, std::string InOsUserId)
                : Service(InService), Name(std::move(InName)), OsUserId(std::move(InOsUserId)), Protocol(this)
            {
            }

            // The public channel is the only one built with an empty OsUserId. The receive
            // handlers use this to refuse messages sent on the wrong kind of channel.
            bool IsPublic() const { return OsUserId.empty(); }

            // The message is copied into the lambda, so the caller's object may go away before
            // Turn performs the write. FirstTry 0 means the message has not been tried yet.
            template <typename TMessage>
            void Send(std::string What, const TMessage& Message)
            {
                Outbox.push_back({std::move(What), [Message](FMessageProtocolV1& Protocol, EIPCError& Error) {
                                      return Protocol.WriteMessage(Message, Error);
                                  },
                                  0});
            }

            // Called once per loop turn by FMainService::Run. It pumps incoming messages, then
            // drains the outbox in order.
            void Turn();

            using IMessageHandler::OnMessageReceived;
            void OnMessageReceived(const FUserHelperRegistrationMsg& Message) override;
            void OnMessageReceived(const FAnalyticsEventMsg& Message) override;
            void OnMessageReceived(const FClientApplicationRegistrationMsg& Message) override;
            void OnMessageReceived(const FAppLaunchResponseMsg& Message) override;
            void OnMessageReceived(const FDevModeToggleMsg& Message) override;

            // These fields are public because FMainService reads Name and calls Protocol.Create
            // directly.
            FMainService& Service;
            const std::string Name;
            const std::string OsUserId; // empty for the public channel
            FMessageProtocolV1 Protocol;

        private:
            // What is used only for log lines. Write performs the actual write and reports
            // success. FirstTry is the tick of the first attempt, 0 until then.
            struct FOutgoing
            {
                std::string What;
                std::function<bool(FMessageProtocolV1&, EIPCError&)> Write;
                ULONGLONG FirstTry;
            };
            // First in, first out: a message that cannot be written blocks every later one on this
            // channel until it is sent or given up, so messages are never reordered.
            std::deque<FOutgoing> Outbox;
            // Last pump result, kept so that a failure repeating every turn is logged once instead
            // of every 10 ms.
            EIPCError LastPumpError = EIPCError::OK;
        };

        class FMainService
        {
        public:
            // Scenario and Log are held by reference; both belong to wmain and outlive the service
            // and its timers.
            FMainService(const FScenario& InScenario, FLog& InLog) : Scenario(InScenario), Log(InLog) {}

            int Run();

            // Schedules Action on the main loop DelayMs from now. Actions never run inside At,
            // only from RunDueTimers, so an action may call At again. A delay of 0 runs at the
            // next RunDueTimers call at the earliest.
            void At(ULONGLONG DelayMs, std::function<void()> Action)
            {
                Timers.emplace(GetTickCount64() + DelayMs, std::move(Action));
            }

            void Registration(const std::string& OsUserId, const std::string& ChannelName);
            void ClientRegistration(FChannel& Channel, const std::string& Token);

            // Public so the channels' handlers can read the scenario and write the log.
            const FScenario& Scenario;
            FLog& Log;

        private:
            void CreatePublicChannel();
            void CreateDedicatedChannel(const std::string& OsUserId, const std::string& ChannelName);
            void StartDedicatedActions(const std::string& ChannelName);
            void HoldLock(const FHoldLock& Lock, const std::string& ChannelName);
            void Exit(int Code, const char* Why);
            void StartChild(std::uint32_t Ms);
            void RunDueTimers();

            // Null until the public channel is created, which may happen only after retries or
            // never.
            std::unique_ptr<FChannel> Public;
            // Keyed by channel name, which duplicate checks and every scheduled action look up.
            // The unique_ptr keeps each channel's address fixed while the map changes.
            std::map<std::string, std::unique_ptr<FChannel>> Dedicated;
            // Keyed by due tick. Equal ticks keep insertion order, so actions scheduled for the
            // same moment run in the order they were added.
            std::multimap<ULONGLONG, std::function<void()>> Timers;
            // Set once by Exit; Run's loop ends at the top of the next turn after it is set.
            std::optional<int> ExitCode;
            // Set at the first interrupt that is acted on, so further interrupts do not schedule
            // more exits.
            bool bStopping = false;
            // The GConsoleEvents count already handled by Run.
            DWORD ConsoleEventsSeen = 0;
        };

        void FChannel::Turn()
        {
            EIPCError Error = EIPCError::OK;
            // Reuses Error: after the pump it holds the pump result, and later the result of each
            // write.
            Protocol.PumpAllMessages(Error);
            // An empty ring is the normal idle result and is not logged. Any other error is logged
            // only when it differs from the previous turn's result, so a persistent failure gives
            // a single line.
            if (Error != LastPumpError && Error != EIPCError::ReadMemoryEmpty && Error != EIPCError::OK)
            {
                Service.Log.Line("Pump of " + Name + " failed: " + LexToString(Error));
            }
            // Updated every turn, including on OK, so the same error is logged again if it returns
            // after a success.
            LastPumpError = Error;

            while (!Outbox.empty())
            {
                FOutgoing& Next = Outbox.front();
                const ULONGLONG Now = GetTickCount64();
                // The give-up clock starts at the first attempt, so a message that waited behind
                // earlier retries is not charged for that wait.
                if (Next.FirstTry == 0)
                {
                    Next.FirstTry = Now;
                }
                // On failure, Error holds the write's reason, which the give-up line reports.
                if (Next.Write(Protocol, Error))
                {
                    Service.Log.Line("Sent " + Next.What + " on " + Name);
                    Outbox.pop_front();
                    continue;
                }
                // Example: first tried at tick 5000 and still failing at 15000, the difference
                // reaches 10000 and the message is dropped. The next message is then tried in the
                // same turn.
                if (Now - Next.FirstTry >= SendGiveUpMs)
                {
                    Service.Log.Line("Send of " + Next.What + " on " + Name + " given up: " + LexToString(Error));
                    Outbox.pop_front();
                    continue;
                }
                // Returns instead of trying later messages, which keeps the queue in order.
                return; // retried on the next turn
            }
        }

        // Registrations are accepted only on the public channel; on a dedicated channel they are
        // logged and dropped.
        void FChannel::OnMessageReceived(const FUserHelperRegistrationMsg& Message)
        {
            Service.Log.Line("Received FUserHelperRegistrationMsg on " + Name + ": OsUserId=" + Shown(Message.GetOsUserId()) +
                             " DedicatedIpcChannelName=" + Shown(Message.GetDedicatedIpcChannelName()));
            if (!IsPublic())
            {
                Service.Log.Line("Registration ignored: it belongs on the public channel");
                return;
            }
            // Passes the strings on unchecked: Registration validates the channel name and
            // CreateDedicatedChannel validates the user id.
            Service.Registration(Message.GetOsUserId(), Message.GetDedicatedIpcChannelName());
        }

        // Analytics events are only logged; nothing is sent in reply.
        void FChannel::OnMessageReceived(const FAnalyticsEventMsg& Message)
        {
            Service.Log.Line("Received FAnalyticsEventMsg on " + Name + ": AppId=" + Shown(Message.GetAppId()) +
                             " AppVersion=" + Shown(Message.GetAppVersion()) + " AppEnvironment=" +
                             Shown(Message.GetAppEnvironment()) + " EventJSON=" + Shown(Message.GetEventJSON()));
        }

        // The reverse of the registration rule: client registrations count only on a dedicated
        // channel, because the answer is sent on that channel.
        void FChannel::OnMessageReceived(const FClientApplicationRegistrationMsg& Message)
        {
            Service.Log.Line("Received FClientApplicationRegistrationMsg on " + Name +
                             ": ClientAppToken=" + Shown(Message.GetClientAppToken()));
            if (IsPublic())
            {
                Service.Log.Line("Client registration ignored: it belongs on a dedicated channel");
                return;
            }
            Service.ClientRegistration(*this, Message.GetClientAppToken());
        }

        // A launch status is only logged; nothing is sent back.
        void FChannel::OnMessageReceived(const FAppLaunchResponseMsg& Message)
        {
            Service.Log.Line("Received FAppLaunchResponseMsg on " + Name + ": TaskId=" + Shown(Message.GetTaskId()) +
                             " Status=" + std::to_string(Message.GetStatus()) +
                             " ProcessId=" + std::to_string(Message.GetProcessId()));
        }

        void FChannel::OnMessageReceived(const FDevModeToggleMsg& Message)
        {
            Service.Log.Line("Received FDevModeToggleMsg on " + Name + ": Enabled=" + (Message.IsEnabled() ? "1" : "0"));
        }

        // "Global\" and 32 hexadecimal digits, as the helpers name their channels. Any other name is
        // refused: the service would otherwise create objects under names that belong to others.
        bool IsDedicatedChannelName(const std::string& Name)
        {
            // Accepted names are exactly 39 bytes: 7 bytes of prefix plus 32 digits, in either
            // letter case.
            constexpr std::string_view Prefix = "Global\\";
            if (Name.size() != Prefix.size() + 32 || Name.compare(0, Prefix.size(), Prefix) != 0)
            {
                return false;
            }
            for (size_t Index = Prefix.size(); Index < Name.size(); ++Index)
            {
                const char Char = Name[Index];
                if (!((Char >= '0' && Char <= '9') || (Char >= 'A' && Char <= 'F') || (Char >= 'a' && Char <= 'f')))
                {
                    return false;
                }
            }
            return true;
        }

        // Runs the checks, then defers creation by the scenario's delay. The refusals are logged
        // at once, and the cap counts only channels already created.
        void FMainService::Registration(const std::string& OsUserId, const std::string& ChannelName)
        {
            if (!IsDedicatedChannelName(ChannelName))
            {
                Log.Line("Registration refused: channel name is not \"Global\\\" and 32 hexadecimal digits");
                return;
            }
            // A second registration for the same name that arrives while the first is still
            // pending passes this check. CreateDedicatedChannel checks again when its timer runs.
            if (Dedicated.count(ChannelName))
            {
                Log.Line("Registration repeated: channel " + ChannelName + " exists already");
                return;
            }
            if (Dedicated.size() >= MaxDedicatedChannels)
            {
                Log.Line("Registration refused: " + std::to_string(MaxDedicatedChannels) + " dedicated channels exist");
                return;
            }
            // Captures the strings by value, because the message they came from is gone once the
            // handler returns.
            At(Scenario.RegistrationDelayMs, [this, OsUserId, ChannelName] { CreateDedicatedChannel(OsUserId, ChannelName); });
        }

        void FMainService::CreateDedicatedChannel(const std::string& OsUserId, const std::string& ChannelName)
        {
            // Second duplicate check: a registration repeated within the delay scheduled a second
            // creation, which ends here without a log line.
            if (Dedicated.count(ChannelName))
            {
                return;
            }
            // The user named in the registration and the system may use the channel.
            FIPCPermissions Permissions;
            // If either step fails, the registration is refused, the log gives the SID as the
            // reason, and no channel or Dedicated entry is made.
            if (!Permissions.AddUserByStringId(OsUserId.c_str()) || !Permissions.AddSystemUser())
            {
                Log.Line("Registration refused: OsUserId " + Shown(OsUserId) + " is not a SID");
                return;
            }
            auto Channel = std::make_unique<FChannel>(*this, ChannelName, OsUserId);
            EIPCError Error = EIPCError::OK;
            // Both rings get the scenario's size. On failure the unique_ptr frees the channel and
            // the name is not recorded, so a later registration for it can try again.
            if (!Channel->Protocol.Create(ChannelName.c_str(), Scenario.ChannelSize, Scenario.ChannelSize, &Permissions, Error))
            {
                Log.Line("Dedicated channel " + ChannelName + " creation failed: " + LexToString(Error));
                return;
            }
            Log.Line("Dedicated channel " + ChannelName + " created for " + OsUserId);
            // The response is queued before the channel goes into Dedicated. It is written on the
            // channel's first Turn.
            if (Scenario.bRegistrationResponse)
            {
                FUserHelperRegistrationResponseMsg Response;
                Response.SetOsUserId(OsUserId.c_str());
                Channel->Send("FUserHelperRegistrationResponseMsg OsUserId=" + Shown(OsUserId), Response);
            }
            Dedicated.emplace(ChannelName, std::move(Channel));
            // Called only after the emplace, so the scheduled actions find the channel in the map.
            StartDedicatedActions(ChannelName);
        }

        // The scenario's launch requests, crash reports and held locks, for one dedicated channel. The
        // channel is looked up when the time comes: it may be gone by then.
        void FMainService::StartDedicatedActions(const std::string& ChannelName)
        {
            // Launch and Crash are captured by reference into the scenario's lists, which works
            // because the scenario outlives the service. Each dedicated channel gets its own copy
            // of every action, timed from that channel's creation.
            for (const FLaunch& Launch : Scenario.Launches)
            {
                At(Launch.AfterMs, [this, ChannelName, &Launch] {
                    auto Found = Dedicated.find(ChannelName);
                    if (Found == Dedicated.end())
                    {
                        return;
                    }
                    FAppLaunchRequestMsg Request;
                    Request.SetTaskId(Launch.TaskId.c_str());
                    Request.SetExePath(ToWide(Launch.ExePath).c_str());
                    Request.SetExeArgs(ToWide(Launch.ExeArgs).c_str());
                    // Each name and value is converted to UTF-16 separately before being added.
                    for (const auto& [Name, Value] : Launch.Environment)
                    {
                        Request.AddEnvironmentVariable(ToWide(Name).c_str(), ToWide(Value).c_str());
                    }
                    // The log text gives only the number of environment entries, not the entries
                    // themselves.
                    Found->second->Send("FAppLaunchRequestMsg TaskId=" + Shown(Launch.TaskId) + " ExePath=" +
                                            Shown(Launch.ExePath) + " ExeArgs=" + Shown(Launch.ExeArgs) +
                                            " Environment=" + std::to_string(Launch.Environment.size()),
                                        Request);
                });
            }
            for (const FCrash& Crash : Scenario.Crashes)
            {
                At(Crash.AfterMs, [this, ChannelName, &Crash] {
                    auto Found = Dedicated.find(ChannelName);
                    if (Found == Dedicated.end())
                    {
                        return;
                    }
                    FCrashReportMsg Report;
                    Report.SetAppName(Crash.AppName.c_str());
                    Report.SetCrashFolder(Crash.CrashFolder.c_str());
                    Found->second->Send("FCrashReportMsg AppName=" + Shown(Crash.AppName) +
                                            " CrashFolder=" + Shown(Crash.CrashFolder),
                                        Report);
                });
            }
            for (const FHoldLock& Lock : Scenario.Locks)
            {
                // Only locks on the dedicated rings are started here; locks on the public rings
                // are started by CreatePublicChannel.
                if (Lock.Ring == ERing::DedicatedIn || Lock.Ring == ERing::DedicatedOut)
                {
                    // Unlike launches and crashes, the lock entry is copied into the lambda.
                    At(Lock.AfterMs, [this, Lock, ChannelName] { HoldLock(Lock, ChannelName); });
                }
            }
        }

        // Answers according to the scenario's rule for the token. A rule without a code means no
        // answer at all.
        void FMainService::ClientRegistration(FChannel& Channel, const std::string& Token)
        {
            const FTokenRule Rule = Scenario.RuleFor(Token);
            if (!Rule.Code)
            {
                Log.Line("Client registration " + Shown(Token) + " left unanswered");
                return;
            }
            // Copies the name instead of keeping the channel reference, because the channel is
            // looked up again when the timer fires and may be gone.
            const std::string ChannelName = Channel.Name;
            const std::int32_t Code = *Rule.Code;
            At(Rule.AfterMs, [this, ChannelName, Token, Code] {
                auto Found = Dedicated.find(ChannelName);
                if (Found == Dedicated.end())
                {
                    return;
                }
                FClientApplicationRegistrationResponseMsg Response;
                Response.SetClientAppToken(Token.c_str());
                Response.SetInitializationCompleteCode(Code);
                Found->second->Send("FClientApplicationRegistrationResponseMsg ClientAppToken=" + Shown(Token) +
                                        " InitializationCompleteCode=" + std::to_string(Code),
                                    Response);
            });
        }

        // Retries once a second for as long as creation fails. The channel is stored in Public
        // only after success, so Run turns nothing public before then.
        void FMainService::CreatePublicChannel()
        {
            auto Channel = std::make_unique<FChannel>(*this, PublicChannelName, std::string());
            // Every user's helper may open it.
            FIPCPermissions Permissions;
            // The system, the user running this program and the built-in Users group are allowed.
            Permissions.AddSystemUser();
            Permissions.AddCurrentProcessUser();
            Permissions.AddBuiltInUsersGroup();
            EIPCError Error = EIPCError::OK;
            if (!Channel->Protocol.Create(PublicChannelName, Scenario.ChannelSize, Scenario.ChannelSize, &Permissions, Error))
            {
                // There is no retry limit. The loop keeps running meanwhile, and other timers,
                // such as the scenario's exit, still fire.
                Log.Line(std::string("Public channel creation failed: ") + LexToString(Error) + "; retrying in 1 s");
                At(1000, [this] { CreatePublicChannel(); });
                return;
            }
            Log.Line(std::string("Public channel ") + PublicChannelName + " created");
            Public = std::move(Channel);
            // Public lock timers are scheduled on successful creation, so their delays count from
            // then rather than from program start.
            for (const FHoldLock& Lock : Scenario.Locks)
            {
                if (Lock.Ring == ERing::PublicIn || Lock.Ring == ERing::PublicOut)
                {
                    At(Lock.AfterMs, [this, Lock] { HoldLock(Lock, PublicChannelName); });
                }
            }
        }

        // Takes the lock mutex of one ring and releases it HoldMs later, from the loop. The owner may
        // take it again (the mutex is recursive), so only the peer is kept out.
        void FMainService::HoldLock(const FHoldLock& Lock, const std::string& ChannelName)
        {
            // In rings use the suffix "_2" and out rings "_1"; for PublicIn this gives
            // Global\VyraMainServiceMain_2_Mtx.
            const bool bIn = Lock.Ring == ERing::PublicIn || Lock.Ring == ERing::DedicatedIn;
            const std::string MutexName = ChannelName + (bIn ? "_2" : "_1") + "_Mtx";
            // The mutex is opened by name, not created, so it must already exist.
            HANDLE Mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, MutexName.c_str());
            if (Mutex == nullptr)
            {
                Log.Line("Lock " + MutexName + " not opened: error " + std::to_string(GetLastError()));
                return;
            }
            // Blocks the whole loop for up to 5 s while the peer holds the mutex. An abandoned
            // mutex is also owned by this thread afterwards, so it counts as taken.
            const DWORD Wait = WaitForSingleObject(Mutex, 5000);
            if (Wait != WAIT_OBJECT_0 && Wait != WAIT_ABANDONED)
            {
                Log.Line("Lock " + MutexName + " not taken: wait result " + std::to_string(Wait));
                CloseHandle(Mutex);
                return;
            }
            Log.Line("Holding lock " + MutexName + " for " + std::to_string(Lock.HoldMs) + " ms");
            // The release runs from a timer on the main thread, the same thread that took the
            // mutex, which ReleaseMutex requires. The handle stays open until then.
            At(Lock.HoldMs, [this, Mutex, MutexName] {
                ReleaseMutex(Mutex);
                CloseHandle(Mutex);
                Log.Line("Released lock " + MutexName);
            });
        }

        // The first call wins. Later exits, such as a console interrupt after the scenario's exit,
        // neither log nor change the code.
        void FMainService::Exit(int Code, const char* Why)
        {
            if (!ExitCode)
            {
                Log.Line(std::string("Exiting with code ") + std::to_string(Code) + " (" + Why + ")");
                ExitCode = Code;
            }
        }

        // Starts this same program with --child, so it runs RunChild. The parent neither waits for
        // the child nor keeps its handles.
        void FMainService::StartChild(std::uint32_t Ms)
        {
            const std::wstring Program = ProgramPath();
            // The path is quoted so a path with spaces stays one argument. CommandLine is a
            // mutable buffer because CreateProcessW may modify it.
            std::wstring CommandLine = L"\"" + Program + L"\" --child=" + std::to_wstring(Ms);
            STARTUPINFOW Startup{};
            Startup.cb = sizeof(Startup);
            Startup.dwFlags = STARTF_USESTDHANDLES;
            Startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            Startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
            Startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
            // The output handles are inherited; they must be inheritable themselves.
            for (HANDLE Handle : {Startup.hStdOutput, Startup.hStdError})
            {
                if (Handle != nullptr && Handle != INVALID_HANDLE_VALUE)
                {
                    SetHandleInformation(Handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
                }
            }
            PROCESS_INFORMATION Process{};
            // A process group of its own starts with Ctrl+C disabled, so an interrupt that comes before the
            // child has run a single instruction does not end it either.
            if (!CreateProcessW(Program.c_str(), CommandLine.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                                nullptr, nullptr, &Startup, &Process))
            {
                Log.Line("Child not started: error " + std::to_string(GetLastError()));
                return;
            }
            Log.Line("Child started: pid=" + std::to_string(Process.dwProcessId) + " lives " + std::to_string(Ms) + " ms");
            // Both handles are closed at once. The child runs on independently and shares this
            // process's standard handles.
            CloseHandle(Process.hThread);
            CloseHandle(Process.hProcess);
        }

        // Moves every due action out of Timers before running any, so actions that call At do not
        // change the map while it is being walked. Their new timers wait for the next call.
        void FMainService::RunDueTimers()
        {
            const ULONGLONG Now = GetTickCount64();
            std::vector<std::function<void()>> Due;
            // begin() is the earliest due tick, so the scan stops at the first timer still in the
            // future.
            while (!Timers.empty() && Timers.begin()->first <= Now)
            {
                Due.push_back(std::move(Timers.begin()->second));
                Timers.erase(Timers.begin());
            }
            for (auto& Action : Due)
            {
                Action();
            }
        }

        int FMainService::Run()
        {
            // Writes exactly StdoutBurst bytes before anything else happens, in blocks of up to 64
            // KiB.
            if (Scenario.StdoutBurst > 0)
            {
                // Lines of exactly 64 bytes (the last one may be cut), so the total is exact.
                std::string Chunk;
                std::uint64_t Left = Scenario.StdoutBurst;
                std::uint64_t LineNumber = 0;
                while (Left > 0)
                {
                    char Line[80];
                    // Each line is "burst " (6 bytes), a 10-digit number, a space, the
                    // 46-character filler and a newline: 6+10+1+46+1 = 64 bytes. For StdoutBurst
                    // 100, the first line is written whole and the second is cut to 36 bytes.
                    std::snprintf(Line, sizeof Line, "burst %010llu %s\n", static_cast<unsigned long long>(LineNumber++),
                                  "0123456789abcdef0123456789abcdef0123456789abcd");
                    const std::uint64_t Take = Left < 64 ? Left : 64;
                    Chunk.append(Line, static_cast<size_t>(Take));
                    Left -= Take;
                    // Flushes once the buffer reaches 64 KiB; 1024 full lines make exactly 65536
                    // bytes.
                    if (Chunk.size() >= 65536 || Left == 0)
                    {
                        WriteStdout(Chunk);
                        Chunk.clear();
                    }
                }
                Log.Line("Wrote " + std::to_string(Scenario.StdoutBurst) + " bytes to standard output");
            }
            // The child, the exit timer and the public-channel timer all count their delays from
            // this point.
            if (Scenario.ChildMs)
            {
                StartChild(*Scenario.ChildMs);
            }
            if (Scenario.ExitCode)
            {
                const int Code = *Scenario.ExitCode;
                At(Scenario.ExitAfterMs, [this, Code] { Exit(Code, "scenario"); });
            }
            if (Scenario.bPublicChannel)
            {
                At(Scenario.PublicAfterMs, [this] { CreatePublicChannel(); });
            }
            else
            {
                Log.Line("Public channel: never created (scenario)");
            }

            // One turn handles console events, then timers, then the public channel, then
            // dedicated channels in name order, then sleeps 10 ms.
            while (!ExitCode)
            {
                const DWORD Events = GConsoleEvents.load();
                // Several interrupts between two turns are handled as one.
                if (Events != ConsoleEventsSeen)
                {
                    ConsoleEventsSeen = Events;
                    // When interrupts are ignored, each new batch of interrupts still gets one log
                    // line.
                    if (Scenario.bIgnoreCtrlC)
                    {
                        Log.Line("Console interrupt ignored (scenario)");
                    }
                    else if (!bStopping)
                    {
                        bStopping = true;
                        Log.Line("Console interrupt: stopping");
                        const int Code = Scenario.CtrlCExitCode;
                        // Exit is deferred by the scenario's delay, so the channels keep working
                        // until then.
                        At(Scenario.CtrlCDelayMs, [this, Code] { Exit(Code, "console interrupt"); });
                    }
                }
                RunDueTimers();
                if (Public)
                {
                    Public->Turn();
                }
                for (auto& [Name, Channel] : Dedicated)
                {
                    Channel->Turn();
                }
                Sleep(10);
            }
            // Dedicated channels are destroyed before the public one, and any messages still in
            // their outboxes go with them.
            Dedicated.clear();
            Public.reset();
            return *ExitCode;
        }

        // Set by wmain while the log exists, so the IPC library's callback can reach it; LogIPC
        // checks it for null.
        FLog* GLog = nullptr;

        // VyraIPC's own lines, prefixed to tell them apart.
        void LogIPC(const wchar_t* Line)
        {
            if (GLog)
            {
                // A null line from the library is logged as empty.
                GLog->Line("IPC: " + ToUtf8(Line ? Line : L""));
            }
        }

        // Entry point of the --child mode: it prints a start line, sleeps, then prints a finish
        // line.
        int RunChild(const std::wstring& Value)
        {
            // Outlives its parent's console interrupt.
            SetConsoleCtrlHandler(nullptr, TRUE);
            // A value that is not a number gives 0, and the child finishes at once.
            const DWORD Ms = static_cast<DWORD>(wcstoul(Value.c_str(), nullptr, 10));
            WriteStdout("Child " + std::to_string(GetCurrentProcessId()) + " started\r\n");
            Sleep(Ms);
            WriteStdout("Child " + std::to_string(GetCurrentProcessId()) + " finished\r\n");
            return 0;
        }

        // Reads the whole file as bytes. Reading stops without an error at the first failed or
        // empty read. It also stops once the text passes MaxScenarioBytes, leaving the result just
        // over the limit for the parser to report.
        bool ReadFileText(const std::wstring& Path, std::string& Out, std::string& Error)
        {
            HANDLE File = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (File == INVALID_HANDLE_VALUE)
            {
                Error = "cannot open " + ToUtf8(Path) + ": error " + std::to_string(GetLastError());
                return false;
            }
            Out.clear();
            char Buffer[65536];
            DWORD Read = 0;
            while (ReadFile(File, Buffer, sizeof Buffer, &Read, nullptr) && Read > 0)
            {
                Out.append(Buffer, Read);
                if (Out.size() > MaxScenarioBytes)
                {
                    break; // the parser reports the length
                }
            }
            CloseHandle(File);
            return true;
        }

        // rfind starting at position 0 can only match at the start, so this is a prefix test.
        bool StartsWith(const std::wstring& Text, const wchar_t* Prefix)
        {
            return Text.rfind(Prefix, 0) == 0;
        }
    } // namespace
} // namespace MainService

// Arguments are scanned once for the switches; every argument is scanned again below for the V8
// options.
int wmain(int Argc, wchar_t** Argv)
{
    using namespace MainService;

    std::wstring ScenarioPath;
    std::wstring LogPath;
    // A later --scenario or --log switch replaces an earlier one.
    for (int Index = 1; Index < Argc; ++Index)
    {
        const std::wstring Argument = Argv[Index];
        // --child ends the scan at once, because the child needs no log, scenario or handler. 8 is
        // the length of the switch.
        if (StartsWith(Argument, L"--child="))
        {
            return RunChild(Argument.substr(8));
        }
        if (StartsWith(Argument, L"--scenario="))
        {
            ScenarioPath = Argument.substr(11);
        }
        else if (StartsWith(Argument, L"--log="))
        {
            LogPath = Argument.substr(6);
        }
    }

    // A console interrupt reaches this process even if the parent chose to ignore them.
    SetConsoleCtrlHandler(nullptr, FALSE);
    // The handler is added only after default interrupt processing is re-enabled. It only bumps
    // the counter that Run polls.
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);

    // The log path comes from the switch, then VYRA_MAIN_LOG, then a file beside the program.
    if (LogPath.empty())
    {
        LogPath = Environment(L"VYRA_MAIN_LOG");
    }
    if (LogPath.empty())
    {
        const std::wstring Program = ProgramPath();
        // find_last_of gives npos for a path without a separator, and npos + 1 wraps to 0, leaving
        // just the file name.
        LogPath = Program.substr(0, Program.find_last_of(L"\\/") + 1) + L"VyraMainService.log";
    }
    FLog Log;
    // Failing to open the log does not stop the service; lines then reach standard output only.
    if (!Log.Open(LogPath))
    {
        WriteStdout("Log file " + ToUtf8(LogPath) + " not opened: error " + std::to_string(GetLastError()) + "\r\n");
    }
    GLog = &Log;
    // From here on, the IPC library's own lines go into the same log.
    FVyraIPCLogging::SetLoggingFunction(&LogIPC);

    Log.Line("Vyra main service (reference) starting, pid " + std::to_string(GetCurrentProcessId()));
    Log.Line("Command line: " + ToUtf8(GetCommandLineW()));
    for (int Index = 0; Index < Argc; ++Index)
    {
        Log.Line("Argument " + std::to_string(Index) + ": " + ToUtf8(Argv[Index]));
    }
    // The first call returns the size including the terminator and the second the length without
    // it, so the resize trims the terminator.
    std::wstring WorkingDirectory(GetCurrentDirectoryW(0, nullptr), L'\0');
    WorkingDirectory.resize(GetCurrentDirectoryW(static_cast<DWORD>(WorkingDirectory.size()), WorkingDirectory.data()));
    Log.Line("Working directory: " + ToUtf8(WorkingDirectory));
    bool bSkipCheckSet = false;
    // The found flag lets the log line tell a set variable from an unset one.
    const std::wstring SkipCheck = Environment(L"NODE_SKIP_PLATFORM_CHECK", bSkipCheckSet);
    Log.Line("NODE_SKIP_PLATFORM_CHECK: " + (bSkipCheckSet ? "\"" + ToUtf8(SkipCheck) + "\"" : std::string("(not set)")));
    for (int Index = 1; Index < Argc; ++Index)
    {
        const std::wstring Argument = Argv[Index];
        // These options are only logged; nothing acts on them.
        if (Argument == L"--lite-mode" || Argument == L"--optimize_for_size" ||
            StartsWith(Argument, L"--max_old_space_size="))
        {
            Log.Line("V8 option accepted: " + ToUtf8(Argument));
        }
    }

    std::string ScenarioText;
    std::string Source = "defaults";
    std::string Error;
    // The scenario comes from the switch or VYRA_MAIN_SCENARIO_FILE, else the inline
    // VYRA_MAIN_SCENARIO, else the file beside the program, else empty text.
    if (ScenarioPath.empty())
    {
        ScenarioPath = Environment(L"VYRA_MAIN_SCENARIO_FILE");
    }
    if (!ScenarioPath.empty())
    {
        Source = "file " + ToUtf8(ScenarioPath);
        // A named file that cannot be opened is fatal. A missing file beside the program is not.
        if (!ReadFileText(ScenarioPath, ScenarioText, Error))
        {
            Log.Line("Scenario error: " + Error);
            return ScenarioErrorExitCode;
        }
    }
    else
    {
        bool bInline = false;
        // bInline tells a variable that is set from one that is not.
        ScenarioText = ToUtf8(Environment(L"VYRA_MAIN_SCENARIO", bInline));
        if (bInline)
        {
            Source = "VYRA_MAIN_SCENARIO";
        }
        else
        {
            // Run as the service, the program sees neither the tests' environment nor their switches:
            // a scenario file beside it stands in.
            const std::wstring Program = ProgramPath();
            const std::wstring Beside = Program.substr(0, Program.find_last_of(L"\\/") + 1) + L"VyraMainService.scenario";
            // The file beside the program is read only if it exists; otherwise ScenarioText stays
            // empty and Source stays "defaults".
            if (GetFileAttributesW(Beside.c_str()) != INVALID_FILE_ATTRIBUTES)
            {
                Source = "file " + ToUtf8(Beside);
                if (!ReadFileText(Beside, ScenarioText, Error))
                {
                    Log.Line("Scenario error: " + Error);
                    return ScenarioErrorExitCode;
                }
            }
        }
    }
    FScenario Scenario;
    // The text, possibly empty, is parsed in every case. A failure ends the program before any
    // channel exists.
    if (!ParseScenario(ScenarioText, Scenario, Error))
    {
        Log.Line("Scenario error (" + Source + "): " + Error);
        return ScenarioErrorExitCode;
    }
    Log.Line("Scenario: " + Source);

    FMainService Service(Scenario, Log);
    const int Code = Service.Run();
    // The IPC callback is removed before GLog is cleared and the log is destroyed, so no library
    // line reaches a destroyed FLog.
    FVyraIPCLogging::SetLoggingFunction(nullptr);
    GLog = nullptr;
    return Code;
}

// The message classes as a client sees them: defaults, copies, the environment operations, and every
// class sent across a channel and received with the same value in every field.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ProtocolTestSupport.h"

using namespace ProtocolTest;

namespace
{
    // One class of the catalogue: how to give every field a non-default value, and how to check it.
    struct FRoundTrip
    {
        // Name from typeid, whose text depends on the compiler. It is used only in failure
        // messages and SCOPED_TRACE.
        const char* Class;
        // The id this class must have in FRecorder::Order once the reader has pumped its messages.
        std::uint64_t TypeId;
        // Builds a default message, fills it and sends it with WriteMessage. It returns that
        // call's result, with Error set by the write.
        std::function<bool(FMessageProtocolV1&, EIPCError&)> Write;
        // Inspects the recorder of the receiving side and checks the single copy of this class
        // that arrived.
        std::function<void(FRecorder&)> Check;
    };

    // TMessage is given explicitly at each call, so the parameter types are fixed. Each
    // captureless generic lambda in EveryClass then converts to the matching function pointer.
    template <typename TMessage>
    FRoundTrip Case(void (*Fill)(TMessage&), void (*Check)(const TMessage&))
    {
        return FRoundTrip{
            typeid(TMessage).name(), TTypeId<TMessage>,
            [Fill](FMessageProtocolV1& Protocol, EIPCError& Error)
            {
                // A new default message on every call, so the two directions never share a message
                // object.
                TMessage Message;
                Fill(Message);
                return Protocol.WriteMessage(Message, Error);
            },
            [Check](FRecorder& Seen)
            {
                // Exactly one message of each class must arrive. ASSERT_EQ only returns from this
                // lambda, so a missing class skips its own field checks while the loop goes on
                // with the others.
                ASSERT_EQ(Seen.Of<TMessage>().size(), 1u);
                Check(Seen.Of<TMessage>()[0]);
            }};
    }

    // One entry per message class, in the order they are written and must therefore be received.
    // Every field gets a value that differs from its default.
    std::vector<FRoundTrip> EveryClass()
    {
        return {
        Case<FHelloMessage>(
            [](auto& M)
            {
                // Only the top bit is set, so an id kept in fewer than 64 bits on the wire would
                // read back as 0 and fail.
                M.SetId(0xF000000000000000ull);
                // The last two bytes are above 0x7F, so narrow strings must carry such bytes
                // across the channel unchanged.
                M.SetName("Name-0\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_EQ(M.GetId(), 0xF000000000000000ull);
                EXPECT_STREQ(M.GetName(), "Name-0\xC3\xA9");
            }),
        Case<FHelloResultMessage>(
            [](auto& M)
            {
                M.SetId(0xF000000000000000ull);
                M.SetSuccess(true);
            },
            [](const auto& M)
            {
                EXPECT_EQ(M.GetId(), 0xF000000000000000ull);
                EXPECT_TRUE(M.GetSuccess());
            }),
        Case<FInstallHelperInitCompleteMsg>(
            [](auto& M)
            {
                M.SetTaskId("TaskId-2\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetTaskId(), "TaskId-2\xC3\xA9");
            }),
        Case<FEnumerateInstalledArtifactsRequestMsg>(
            [](auto& M)
            {
                M.SetTaskId("TaskId-3\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetTaskId(), "TaskId-3\xC3\xA9");
            }),
        Case<FEnumerateInstalledArtifactsResponseMsg>(
            [](auto& M)
            {
                M.SetTaskId("TaskId-4\xC3\xA9");
                // Each 32-bit field gets a different value with the top bit set, so swapped or
                // truncated fields would be caught.
                M.SetInstallationIndex(0xF0000001u);
                M.SetNumInstallations(0xF0000002u);
                M.SetNamespaceId("NamespaceId-4\xC3\xA9");
                M.SetItemId("ItemId-4\xC3\xA9");
                M.SetArtifactId("ArtifactId-4\xC3\xA9");
                M.SetInstallDirectory(L"InstallDirectory-4\u00E9\u20AC");
                M.SetBinaryVersion("BinaryVersion-4\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetTaskId(), "TaskId-4\xC3\xA9");
                EXPECT_EQ(M.GetInstallationIndex(), 0xF0000001u);
                EXPECT_EQ(M.GetNumInstallations(), 0xF0000002u);
                EXPECT_STREQ(M.GetNamespaceId(), "NamespaceId-4\xC3\xA9");
                EXPECT_STREQ(M.GetItemId(), "ItemId-4\xC3\xA9");
                EXPECT_STREQ(M.GetArtifactId(), "ArtifactId-4\xC3\xA9");
                EXPECT_STREQ(M.GetInstallDirectory(), L"InstallDirectory-4\u00E9\u20AC");
                EXPECT_STREQ(M.GetBinaryVersion(), "BinaryVersion-4\xC3\xA9");
            }),
        Case<FCleanUpdatedArtifactsRequestMsg>(
            [](auto& M)
            {
                M.SetTaskId("TaskId-5\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetTaskId(), "TaskId-5\xC3\xA9");
            }),
        Case<FCleanUpdatedArtifactsResponseMsg>(
            [](auto& M)
            {
                M.SetTaskId("TaskId-6\xC3\xA9");
                M.SetSuccess(true);
                M.SetErrorCode("ErrorCode-6\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetTaskId(), "TaskId-6\xC3\xA9");
                EXPECT_TRUE(M.GetSuccess());
                EXPECT_STREQ(M.GetErrorCode(), "ErrorCode-6\xC3\xA9");
            }),
        Case<FAbandonArtifactRequestMsg>(
            [](auto& M)
            {
                M.SetTaskId("TaskId-7\xC3\xA9");
                M.SetInstallationId("InstallationId-7\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetTaskId(), "TaskId-7\xC3\xA9");
                EXPECT_STREQ(M.GetInstallationId(), "InstallationId-7\xC3\xA9");
            }),
        Case<FAbandonArtifactResponseMsg>(
            [](auto& M)
            {
                M.SetTaskId("TaskId-8\xC3\xA9");
                M.SetSuccess(true);
                M.SetErrorCode("ErrorCode-8\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetTaskId(), "TaskId-8\xC3\xA9");
                EXPECT_TRUE(M.GetSuccess());
                EXPECT_STREQ(M.GetErrorCode(), "ErrorCode-8\xC3\xA9");
            }),
        Case<FUninstallArtifactRequestMsg>(
            [](auto& M)
            {
                M.SetTaskId("TaskId-9\xC3\xA9");
                M.SetInstallationId("InstallationId-9\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetTaskId(), "TaskId-9\xC3\xA9");
                EXPECT_STREQ(M.GetInstallationId(), "InstallationId-9\xC3\xA9");
            }),
        Case<FUninstallArtifactResponseMsg>(
            [](auto& M)
            {
                M.SetTaskId("TaskId-10\xC3\xA9");
                M.SetSuccess(true);
                M.SetErrorCode("ErrorCode-10\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetTaskId(), "TaskId-10\xC3\xA9");
                EXPECT_TRUE(M.GetSuccess());
                EXPECT_STREQ(M.GetErrorCode(), "ErrorCode-10\xC3\xA9");
            }),
        Case<FInstallTaskStartRequestMsg>(
            [](auto& M)
            {
                M.SetTaskId("TaskId-11\xC3\xA9");
                M.SetNamespaceId("NamespaceId-11\xC3\xA9");
                M.SetItemId("ItemId-11\xC3\xA9");
                M.SetArtifactId("ArtifactId-11\xC3\xA9");
                M.SetLabelName("LabelName-11\xC3\xA9");
                M.SetInstallDirectory(L"InstallDirectory-11\u00E9\u20AC");
                M.SetStagingDirectory(L"StagingDirectory-11\u00E9\u20AC");
                M.SetInstallationMode("InstallationMode-11\xC3\xA9");
                M.SetVerifyMode("VerifyMode-11\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetTaskId(), "TaskId-11\xC3\xA9");
                EXPECT_STREQ(M.GetNamespaceId(), "NamespaceId-11\xC3\xA9");
                EXPECT_STREQ(M.GetItemId(), "ItemId-11\xC3\xA9");
                EXPECT_STREQ(M.GetArtifactId(), "ArtifactId-11\xC3\xA9");
                EXPECT_STREQ(M.GetLabelName(), "LabelName-11\xC3\xA9");
                EXPECT_STREQ(M.GetInstallDirectory(), L"InstallDirectory-11\u00E9\u20AC");
                EXPECT_STREQ(M.GetStagingDirectory(), L"StagingDirectory-11\u00E9\u20AC");
                EXPECT_STREQ(M.GetInstallationMode(), "InstallationMode-11\xC3\xA9");
                EXPECT_STREQ(M.GetVerifyMode(), "VerifyMode-11\xC3\xA9");
            }),
        Case<FInstallTaskProgressRequestMsg>(
            [](auto& M)
            {
                M.SetTaskId("TaskId-12\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetTaskId(), "TaskId-12\xC3\xA9");
            }),
        Case<FInstallTaskProgressResponseMsg>(
            [](auto& M)
            {
                M.SetTaskId("TaskId-13\xC3\xA9");
                M.SetStatus("Status-13\xC3\xA9");
                M.SetAlertCode("AlertCode-13\xC3\xA9");
                // 3.25 is exact in binary, so the received float can be compared with EXPECT_EQ
                // rather than a tolerance.
                M.SetCompletionProgress(3.25f);
                // Each 64-bit field gets its own value, from ...04 to ...0a, so two fields read in
                // the wrong order would be caught.
                M.SetAverageDownloadSpeed(0xF000000000000004ull);
                M.SetAverageDiskReadSpeed(0xF000000000000005ull);
                M.SetAverageDiskWriteSpeed(0xF000000000000006ull);
                M.SetDownloadedBytes(0xF000000000000007ull);
                M.SetDiskReadBytes(0xF000000000000008ull);
                M.SetDiskWriteBytes(0xF000000000000009ull);
                M.SetTotalDownloadRequiredBytes(0xF00000000000000aull);
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetTaskId(), "TaskId-13\xC3\xA9");
                EXPECT_STREQ(M.GetStatus(), "Status-13\xC3\xA9");
                EXPECT_STREQ(M.GetAlertCode(), "AlertCode-13\xC3\xA9");
                EXPECT_EQ(M.GetCompletionProgress(), 3.25f);
                EXPECT_EQ(M.GetAverageDownloadSpeed(), 0xF000000000000004ull);
                EXPECT_EQ(M.GetAverageDiskReadSpeed(), 0xF000000000000005ull);
                EXPECT_EQ(M.GetAverageDiskWriteSpeed(), 0xF000000000000006ull);
                EXPECT_EQ(M.GetDownloadedBytes(), 0xF000000000000007ull);
                EXPECT_EQ(M.GetDiskReadBytes(), 0xF000000000000008ull);
                EXPECT_EQ(M.GetDiskWriteBytes(), 0xF000000000000009ull);
                EXPECT_EQ(M.GetTotalDownloadRequiredBytes(), 0xF00000000000000aull);
            }),
        Case<FInstallTaskCompletedMsg>(
            [](auto& M)
            {
                M.SetTaskId("TaskId-14\xC3\xA9");
                M.SetStatus("Status-14\xC3\xA9");
                M.SetCompletionProgress(2.25f);
                M.SetSuccess(true);
                M.SetErrorCode("ErrorCode-14\xC3\xA9");
                M.SetAverageDownloadSpeed(0xF000000000000005ull);
                M.SetAverageDiskReadSpeed(0xF000000000000006ull);
                M.SetAverageDiskWriteSpeed(0xF000000000000007ull);
                M.SetTotalDownloadedBytes(0xF000000000000008ull);
                M.SetTotalDiskReadBytes(0xF000000000000009ull);
                M.SetTotalDiskWriteBytes(0xF00000000000000aull);
                M.SetTotalDownloadRequiredBytes(0xF00000000000000bull);
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetTaskId(), "TaskId-14\xC3\xA9");
                EXPECT_STREQ(M.GetStatus(), "Status-14\xC3\xA9");
                EXPECT_EQ(M.GetCompletionProgress(), 2.25f);
                EXPECT_TRUE(M.GetSuccess());
                EXPECT_STREQ(M.GetErrorCode(), "ErrorCode-14\xC3\xA9");
                EXPECT_EQ(M.GetAverageDownloadSpeed(), 0xF000000000000005ull);
                EXPECT_EQ(M.GetAverageDiskReadSpeed(), 0xF000000000000006ull);
                EXPECT_EQ(M.GetAverageDiskWriteSpeed(), 0xF000000000000007ull);
                EXPECT_EQ(M.GetTotalDownloadedBytes(), 0xF000000000000008ull);
                EXPECT_EQ(M.GetTotalDiskReadBytes(), 0xF000000000000009ull);
                EXPECT_EQ(M.GetTotalDiskWriteBytes(), 0xF00000000000000aull);
                EXPECT_EQ(M.GetTotalDownloadRequiredBytes(), 0xF00000000000000bull);
            }),
        Case<FInstallTaskStopMsg>(
            [](auto& M)
            {
                M.SetTaskId("TaskId-15\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetTaskId(), "TaskId-15\xC3\xA9");
            }),
        Case<FUserHelperRegistrationMsg>(
            [](auto& M)
            {
                M.SetOsUserId("OsUserId-16\xC3\xA9");
                M.SetDedicatedIpcChannelName("DedicatedIpcChannelName-16\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetOsUserId(), "OsUserId-16\xC3\xA9");
                EXPECT_STREQ(M.GetDedicatedIpcChannelName(), "DedicatedIpcChannelName-16\xC3\xA9");
            }),
        Case<FUserHelperRegistrationResponseMsg>(
            [](auto& M)
            {
                M.SetOsUserId("OsUserId-17\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetOsUserId(), "OsUserId-17\xC3\xA9");
            }),
        Case<FClientApplicationRegistrationMsg>(
            [](auto& M)
            {
                M.SetClientAppToken("ClientAppToken-18\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetClientAppToken(), "ClientAppToken-18\xC3\xA9");
            }),
        Case<FClientApplicationRegistrationResponseMsg>(
            [](auto& M)
            {
                M.SetClientAppToken("ClientAppToken-19\xC3\xA9");
                // Negative, so the sign of this signed field must survive the round trip.
                M.SetInitializationCompleteCode(-123451);
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetClientAppToken(), "ClientAppToken-19\xC3\xA9");
                EXPECT_EQ(M.GetInitializationCompleteCode(), -123451);
            }),
        Case<FAppLaunchResponseMsg>(
            [](auto& M)
            {
                M.SetTaskId("TaskId-20\xC3\xA9");
                // Top bit set in both 32-bit fields, and each field holds a different value, so a
                // swap between them shows.
                M.SetStatus(0xF0000001u);
                M.SetProcessId(0xF0000002u);
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetTaskId(), "TaskId-20\xC3\xA9");
                EXPECT_EQ(M.GetStatus(), 0xF0000001u);
                EXPECT_EQ(M.GetProcessId(), 0xF0000002u);
            }),
        Case<FAppLaunchRequestMsg>(
            [](auto& M)
            {
                M.SetTaskId("TaskId-21\xC3\xA9");
                M.SetExePath(L"ExePath-21\u00E9\u20AC");
                M.SetExeArgs(L"ExeArgs-21\u00E9\u20AC");
                // The value holds a backslash and a semicolon, so separator characters must pass
                // through as plain text.
                M.AddEnvironmentVariable(L"PATH", L"C:\\x;D:\\y");
                // Same name again: the check below expects both entries in the order added, since
                // duplicates are kept and not merged.
                M.AddEnvironmentVariable(L"PATH", L"\u00E9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetTaskId(), "TaskId-21\xC3\xA9");
                EXPECT_STREQ(M.GetExePath(), L"ExePath-21\u00E9\u20AC");
                EXPECT_STREQ(M.GetExeArgs(), L"ExeArgs-21\u00E9\u20AC");
                ASSERT_EQ(M.GetNumEnvironmentVariables(), 2u);
                EXPECT_STREQ(M.GetEnvironmentVariableName(0), L"PATH");
                EXPECT_STREQ(M.GetEnvironmentVariableValue(0), L"C:\\x;D:\\y");
                EXPECT_STREQ(M.GetEnvironmentVariableName(1), L"PATH");
                EXPECT_STREQ(M.GetEnvironmentVariableValue(1), L"\u00E9");
            }),
        Case<FAnalyticsEventMsg>(
            [](auto& M)
            {
                M.SetEventJSON("EventJSON-22\xC3\xA9");
                M.SetAppId("AppId-22\xC3\xA9");
                M.SetAppVersion("AppVersion-22\xC3\xA9");
                M.SetAppEnvironment("AppEnvironment-22\xC3\xA9");
                M.SetTimeStamp("TimeStamp-22\xC3\xA9");
            },
            [](const auto& M)
            {
                EXPECT_STREQ(M.GetEventJSON(), "EventJSON-22\xC3\xA9");
                EXPECT_STREQ(M.GetAppId(), "AppId-22\xC3\xA9");
                EXPECT_STREQ(M.GetAppVersion(), "AppVersion-22\xC3\xA9");
                EXPECT_STREQ(M.GetAppEnvironment(), "AppEnvironment-22\xC3\xA9");
                EXPECT_STREQ(M.GetTimeStamp(), "TimeStamp-22\xC3\xA9");
            }),
        Case<FCommandLineFwdMessage>(
            [](auto& M)
            {
                M.SetId(0xF000000000000000ull);
                M.SetCommand(L"Command-23\u00E9\u20AC");
            },
            [](const auto& M)
            {
                EXPECT_EQ(M.GetId(), 0xF000000000000000ull);
                EXPECT_STREQ(M.GetCommand(), L"Command-23\u00E9\u20AC");
            }),
        Case<FCommandLineFwdResultMessage>(
            [](auto& M)
            {
                M.SetId(0xF000000000000000ull);
                M.SetSuccess(true);
            },
            [](const auto& M)
            {
                EXPECT_EQ(M.GetId(), 0xF000000000000000ull);
                EXPECT_TRUE(M.GetSuccess());
            }),
        Case<FServiceInitializationCompleteResponseMsg>(
            [](auto& M)
            {
                (void)M;
            },
            [](const auto& M)
            {
                (void)M;
            }),
        Case<FServiceInitializationCompleteMsg>(
            [](auto& M)
            {
                // Negative, like the registration response code, to check that this signed field
                // keeps its sign.
                M.SetInitCompleteCode(-123450);
            },
            [](const auto& M)
            {
                EXPECT_EQ(M.GetInitCompleteCode(), -123450);
            }),
        Case<FDevModeToggleMsg>(
            [](auto& M)
            {
                // true is the opposite of the default checked later, so a flag dropped on the way
                // would fail.
                M.SetEnabled(true);
            },
            [](const auto& M)
            {
                // IsEnabled, not GetEnabled, is this class's getter for the flag.
                EXPECT_TRUE(M.IsEnabled());
            }),
        Case<FCrashReportMsg>(
            [](auto& M)
            {
                M.SetAppName("AppName-28\xC3\xA9");
                M.SetCrashFolder("CrashFolder-28\xC3\xA9");
            },
            [](const auto& M)
            {
                // Both fields hold different text, so two strings swapped on the wire would be
                // caught.
                EXPECT_STREQ(M.GetAppName(), "AppName-28\xC3\xA9");
                EXPECT_STREQ(M.GetCrashFolder(), "CrashFolder-28\xC3\xA9");
            }),
        };
    }
} // namespace

TEST(Messages, EveryClassCrossesAChannelWithEveryField)
{
    const std::vector<FRoundTrip> Cases = EveryClass();
    // A class added to or removed from EveryClass without updating this count stops the test here.
    ASSERT_EQ(Cases.size(), 29u);
    // Both directions: the creator writes ring "_1", the opener ring "_2".
    FPair Pair(64 * 1024, 64 * 1024);
    // Runs the whole catalogue once per direction over the same pair. Each direction fills a
    // different recorder, which is why each check can demand exactly one message.
    for (FMessageProtocolV1* Writer : {&Pair.Creator, &Pair.Opener})
    {
        // The reading side is always the other end of the pair from the writer.
        FMessageProtocolV1& Reader = Writer == &Pair.Creator ? Pair.Opener : Pair.Creator;
        // The recorder belongs to the reading end, so it only sees what this direction wrote.
        FRecorder& Seen = Writer == &Pair.Creator ? Pair.OpenerSeen : Pair.CreatorSeen;
        // Type ids in write order, later compared with the order in which messages arrived.
        std::vector<std::uint64_t> Expected;
        for (const FRoundTrip& Case : Cases)
        {
            EIPCError Error = EIPCError::Unknown;
            // All 29 messages are written before any is read, so the 64 KiB ring must hold them at
            // once. The class name and error text identify a failed write.
            EXPECT_TRUE(Case.Write(*Writer, Error)) << Case.Class << " " << LexToString(Error);
            Expected.push_back(Case.TypeId);
        }
        EIPCError Error = EIPCError::Unknown;
        // A single pump must deliver every queued message.
        EXPECT_TRUE(Reader.PumpAllMessages(Error)) << LexToString(Error);
        // Arrival order must equal write order exactly, not just contain the same ids.
        EXPECT_EQ(Seen.Order, Expected);
        // Field checks run only after the pump, against the recorder filled by it.
        for (const FRoundTrip& Case : Cases)
        {
            SCOPED_TRACE(Case.Class);
            Case.Check(Seen);
        }
    }
}

TEST(Messages, NewMessagesHoldTheDefaults)
{
    {
        SCOPED_TRACE("FHelloMessage");
        // Each block checks a freshly constructed const message. Strings start empty, narrow or
        // wide, and numbers and flags start at zero or false, apart from the progress value noted
        // below.
        const FHelloMessage M;
        EXPECT_EQ(M.GetId(), 0u);
        EXPECT_STREQ(M.GetName(), "");
    }
    {
        SCOPED_TRACE("FHelloResultMessage");
        const FHelloResultMessage M;
        EXPECT_EQ(M.GetId(), 0u);
        EXPECT_FALSE(M.GetSuccess());
    }
    {
        SCOPED_TRACE("FInstallHelperInitCompleteMsg");
        const FInstallHelperInitCompleteMsg M;
        EXPECT_STREQ(M.GetTaskId(), "");
    }
    {
        SCOPED_TRACE("FEnumerateInstalledArtifactsRequestMsg");
        const FEnumerateInstalledArtifactsRequestMsg M;
        EXPECT_STREQ(M.GetTaskId(), "");
    }
    {
        SCOPED_TRACE("FEnumerateInstalledArtifactsResponseMsg");
        const FEnumerateInstalledArtifactsResponseMsg M;
        EXPECT_STREQ(M.GetTaskId(), "");
        EXPECT_EQ(M.GetInstallationIndex(), 0u);
        EXPECT_EQ(M.GetNumInstallations(), 0u);
        EXPECT_STREQ(M.GetNamespaceId(), "");
        EXPECT_STREQ(M.GetItemId(), "");
        EXPECT_STREQ(M.GetArtifactId(), "");
        EXPECT_STREQ(M.GetInstallDirectory(), L"");
        EXPECT_STREQ(M.GetBinaryVersion(), "");
    }
    {
        SCOPED_TRACE("FCleanUpdatedArtifactsRequestMsg");
        const FCleanUpdatedArtifactsRequestMsg M;
        EXPECT_STREQ(M.GetTaskId(), "");
    }
    {
        SCOPED_TRACE("FCleanUpdatedArtifactsResponseMsg");
        const FCleanUpdatedArtifactsResponseMsg M;
        EXPECT_STREQ(M.GetTaskId(), "");
        EXPECT_FALSE(M.GetSuccess());
        EXPECT_STREQ(M.GetErrorCode(), "");
    }
    {
        SCOPED_TRACE("FAbandonArtifactRequestMsg");
        const FAbandonArtifactRequestMsg M;
        EXPECT_STREQ(M.GetTaskId(), "");
        EXPECT_STREQ(M.GetInstallationId(), "");
    }
    {
        SCOPED_TRACE("FAbandonArtifactResponseMsg");
        const FAbandonArtifactResponseMsg M;
        EXPECT_STREQ(M.GetTaskId(), "");
        EXPECT_FALSE(M.GetSuccess());
        EXPECT_STREQ(M.GetErrorCode(), "");
    }
    {
        SCOPED_TRACE("FUninstallArtifactRequestMsg");
        const FUninstallArtifactRequestMsg M;
        EXPECT_STREQ(M.GetTaskId(), "");
        EXPECT_STREQ(M.GetInstallationId(), "");
    }
    {
        SCOPED_TRACE("FUninstallArtifactResponseMsg");
        const FUninstallArtifactResponseMsg M;
        EXPECT_STREQ(M.GetTaskId(), "");
        EXPECT_FALSE(M.GetSuccess());
        EXPECT_STREQ(M.GetErrorCode(), "");
    }
    {
        SCOPED_TRACE("FInstallTaskStartRequestMsg");
        const FInstallTaskStartRequestMsg M;
        EXPECT_STREQ(M.GetTaskId(), "");
        EXPECT_STREQ(M.GetNamespaceId(), "");
        EXPECT_STREQ(M.GetItemId(), "");
        EXPECT_STREQ(M.GetArtifactId(), "");
        EXPECT_STREQ(M.GetLabelName(), "");
        EXPECT_STREQ(M.GetInstallDirectory(), L"");
        EXPECT_STREQ(M.GetStagingDirectory(), L"");
        EXPECT_STREQ(M.GetInstallationMode(), "");
        EXPECT_STREQ(M.GetVerifyMode(), "");
    }
    {
        SCOPED_TRACE("FInstallTaskProgressRequestMsg");
        const FInstallTaskProgressRequestMsg M;
        EXPECT_STREQ(M.GetTaskId(), "");
    }
    {
        SCOPED_TRACE("FInstallTaskProgressResponseMsg");
        const FInstallTaskProgressResponseMsg M;
        EXPECT_STREQ(M.GetTaskId(), "");
        EXPECT_STREQ(M.GetStatus(), "");
        EXPECT_STREQ(M.GetAlertCode(), "");
        // The progress message starts at -1.0f, while FInstallTaskCompletedMsg below starts at
        // 0.0f; both values are exact, so EXPECT_EQ applies.
        EXPECT_EQ(M.GetCompletionProgress(), -1.0f);
        EXPECT_EQ(M.GetAverageDownloadSpeed(), 0u);
        EXPECT_EQ(M.GetAverageDiskReadSpeed(), 0u);
        EXPECT_EQ(M.GetAverageDiskWriteSpeed(), 0u);
        EXPECT_EQ(M.GetDownloadedBytes(), 0u);
        EXPECT_EQ(M.GetDiskReadBytes(), 0u);
        EXPECT_EQ(M.GetDiskWriteBytes(), 0u);
        EXPECT_EQ(M.GetTotalDownloadRequiredBytes(), 0u);
    }
    {
        SCOPED_TRACE("FInstallTaskCompletedMsg");
        const FInstallTaskCompletedMsg M;
        EXPECT_STREQ(M.GetTaskId(), "");
        EXPECT_STREQ(M.GetStatus(), "");
        EXPECT_EQ(M.GetCompletionProgress(), 0.0f);
        EXPECT_FALSE(M.GetSuccess());
        EXPECT_STREQ(M.GetErrorCode(), "");
        EXPECT_EQ(M.GetAverageDownloadSpeed(), 0u);
        EXPECT_EQ(M.GetAverageDiskReadSpeed(), 0u);
        EXPECT_EQ(M.GetAverageDiskWriteSpeed(), 0u);
        EXPECT_EQ(M.GetTotalDownloadedBytes(), 0u);
        EXPECT_EQ(M.GetTotalDiskReadBytes(), 0u);
        EXPECT_EQ(M.GetTotalDiskWriteBytes(), 0u);
        EXPECT_EQ(M.GetTotalDownloadRequiredBytes(), 0u);
    }
    {
        SCOPED_TRACE("FInstallTaskStopMsg");
        const FInstallTaskStopMsg M;
        EXPECT_STREQ(M.GetTaskId(), "");
    }
    {
        SCOPED_TRACE("FUserHelperRegistrationMsg");
        const FUserHelperRegistrationMsg M;
        EXPECT_STREQ(M.GetOsUserId(), "");
        EXPECT_STREQ(M.GetDedicatedIpcChannelName(), "");
    }
    {
        SCOPED_TRACE("FUserHelperRegistrationResponseMsg");
        const FUserHelperRegistrationResponseMsg M;
        EXPECT_STREQ(M.GetOsUserId(), "");
    }
    {
        SCOPED_TRACE("FClientApplicationRegistrationMsg");
        const FClientApplicationRegistrationMsg M;
        EXPECT_STREQ(M.GetClientAppToken(), "");
    }
    {
        SCOPED_TRACE("FClientApplicationRegistrationResponseMsg");
        const FClientApplicationRegistrationResponseMsg M;
        EXPECT_STREQ(M.GetClientAppToken(), "");
        EXPECT_EQ(M.GetInitializationCompleteCode(), 0);
    }
    {
        SCOPED_TRACE("FAppLaunchResponseMsg");
        const FAppLaunchResponseMsg M;
        EXPECT_STREQ(M.GetTaskId(), "");
        EXPECT_EQ(M.GetStatus(), 0u);
        EXPECT_EQ(M.GetProcessId(), 0u);
    }
    {
        SCOPED_TRACE("FAppLaunchRequestMsg");
        const FAppLaunchRequestMsg M;
        EXPECT_STREQ(M.GetTaskId(), "");
        EXPECT_STREQ(M.GetExePath(), L"");
        EXPECT_STREQ(M.GetExeArgs(), L"");
        // A new launch request has no environment entries, so any index returns nullptr, as
        // EnvironmentOperations shows.
        EXPECT_EQ(M.GetNumEnvironmentVariables(), 0u);
    }
    {
        SCOPED_TRACE("FAnalyticsEventMsg");
        const FAnalyticsEventMsg M;
        EXPECT_STREQ(M.GetEventJSON(), "");
        EXPECT_STREQ(M.GetAppId(), "");
        EXPECT_STREQ(M.GetAppVersion(), "");
        EXPECT_STREQ(M.GetAppEnvironment(), "");
        EXPECT_STREQ(M.GetTimeStamp(), "");
    }
    {
        SCOPED_TRACE("FCommandLineFwdMessage");
        const FCommandLineFwdMessage M;
        EXPECT_EQ(M.GetId(), 0u);
        EXPECT_STREQ(M.GetCommand(), L"");
    }
    {
        SCOPED_TRACE("FCommandLineFwdResultMessage");
        const FCommandLineFwdResultMessage M;
        EXPECT_EQ(M.GetId(), 0u);
        EXPECT_FALSE(M.GetSuccess());
    }
    {
        SCOPED_TRACE("FServiceInitializationCompleteResponseMsg");
        // This class has no fields; constructing it is the whole check, and the round trip test
        // proves only that it arrives.
        const FServiceInitializationCompleteResponseMsg M;
        (void)M;
    }
    {
        SCOPED_TRACE("FServiceInitializationCompleteMsg");
        const FServiceInitializationCompleteMsg M;
        EXPECT_EQ(M.GetInitCompleteCode(), 0);
    }
    {
        SCOPED_TRACE("FDevModeToggleMsg");
        const FDevModeToggleMsg M;
        EXPECT_FALSE(M.IsEnabled());
    }
    {
        SCOPED_TRACE("FCrashReportMsg");
        const FCrashReportMsg M;
        EXPECT_STREQ(M.GetAppName(), "");
        EXPECT_STREQ(M.GetCrashFolder(), "");
    }
}

TEST(Messages, CopiesAreDeepAndStringsBelongToTheObject)
{
    FAnalyticsEventMsg Original;
    // Json is changed after the set; changing index 2 turns the text into {"X":1}, which the
    // message must not show.
    std::string Json = "{\"a\":1}";
    Original.SetEventJSON(Json.c_str());
    Json[2] = 'X'; // the setter took a copy
    EXPECT_STREQ(Original.GetEventJSON(), "{\"a\":1}");

    // Copied before Original changes, so the copy must keep its own strings.
    const FAnalyticsEventMsg Copy(Original);
    Original.SetEventJSON("changed");
    // AppId is set only after the copy, so the copy's AppId stays at its empty default.
    Original.SetAppId("app");
    EXPECT_STREQ(Copy.GetEventJSON(), "{\"a\":1}");
    EXPECT_STREQ(Copy.GetAppId(), "");

    FAppLaunchRequestMsg Request;
    Request.AddEnvironmentVariable(L"A", L"1");
    // The environment list is copied too: adding B afterwards leaves the copy with one entry and
    // the original with two.
    const FAppLaunchRequestMsg RequestCopy(Request);
    Request.AddEnvironmentVariable(L"B", L"2");
    EXPECT_EQ(RequestCopy.GetNumEnvironmentVariables(), 1u);
    EXPECT_EQ(Request.GetNumEnvironmentVariables(), 2u);
}

TEST(Messages, EnvironmentOperations)
{
    FAppLaunchRequestMsg Request;
    // An out-of-range index, here 0 on an empty list, returns nullptr instead of failing.
    EXPECT_EQ(Request.GetEnvironmentVariableName(0), nullptr);
    // The return value is the index of the new entry: 0, then 1, then 2.
    EXPECT_EQ(Request.AddEnvironmentVariable(L"K", L"v1"), 0u);
    EXPECT_EQ(Request.AddEnvironmentVariable(L"K", L"v2"), 1u); // duplicates are kept
    EXPECT_EQ(Request.AddEnvironmentVariable(nullptr, nullptr), 2u);
    EXPECT_EQ(Request.GetNumEnvironmentVariables(), 3u);
    EXPECT_STREQ(Request.GetEnvironmentVariableValue(1), L"v2");
    EXPECT_STREQ(Request.GetEnvironmentVariableName(2), L"");
    // An index equal to the count is out of range; so is 0xFFFFFFFF, so a large index gives
    // nullptr and does not wrap.
    EXPECT_EQ(Request.GetEnvironmentVariableName(3), nullptr);
    EXPECT_EQ(Request.GetEnvironmentVariableValue(3), nullptr);
    EXPECT_EQ(Request.GetEnvironmentVariableValue(0xFFFFFFFFu), nullptr);
}

TEST(Messages, NullStringsAreTakenAsEmpty)
{
    FCrashReportMsg Report;
    Report.SetAppName("app");
    // Null replaces the earlier "app" with an empty string rather than leaving the old value or
    // storing a null.
    Report.SetAppName(nullptr);
    EXPECT_STREQ(Report.GetAppName(), "");
    FCommandLineFwdMessage Forward;
    Forward.SetCommand(L"cmd");
    // Wide setters follow the same rule: null clears "cmd" to L"".
    Forward.SetCommand(nullptr);
    EXPECT_STREQ(Forward.GetCommand(), L"");
}

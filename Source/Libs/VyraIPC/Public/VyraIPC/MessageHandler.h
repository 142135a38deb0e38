#pragma once

#include "VyraIPC/MessagesFwd.h"
#include "VyraIPC/VyraIPCApi.h"

// Receives the messages that FMessageProtocolV1 pumps: one OnMessageReceived overload per message
// class. Every overload does nothing by default, so a handler overrides only what it cares about.
//
// The overloads are declared in their virtual-table slot order and clients built elsewhere call them
// through exactly these slots: never reorder, insert or remove one. The interface has no data, no base
// and no virtual destructor.
//
// A handler is called on the thread that pumps, after the channel lock has been released, so it may
// write replies on the same protocol. The message is a temporary: the reference and every string it
// hands out are valid only during the call (copy the message to keep it). A handler must not throw.
class VYRAIPC_API IMessageHandler
{
public:
    IMessageHandler() = default;
    IMessageHandler(const IMessageHandler&) = default;
    IMessageHandler(IMessageHandler&&) = default;
    IMessageHandler& operator=(const IMessageHandler&) = default;
    IMessageHandler& operator=(IMessageHandler&&) = default;

    virtual void OnMessageReceived(const FCrashReportMsg& Message); // slot 0, type id 28
    virtual void OnMessageReceived(const FDevModeToggleMsg& Message); // slot 1, type id 27
    virtual void OnMessageReceived(const FServiceInitializationCompleteMsg& Message); // slot 2, type id 26
    virtual void OnMessageReceived(const FServiceInitializationCompleteResponseMsg& Message); // slot 3, type id 25
    virtual void OnMessageReceived(const FCommandLineFwdResultMessage& Message); // slot 4, type id 24
    virtual void OnMessageReceived(const FCommandLineFwdMessage& Message); // slot 5, type id 23
    virtual void OnMessageReceived(const FAnalyticsEventMsg& Message); // slot 6, type id 22
    virtual void OnMessageReceived(const FAppLaunchResponseMsg& Message); // slot 7, type id 20
    virtual void OnMessageReceived(const FAppLaunchRequestMsg& Message); // slot 8, type id 21
    virtual void OnMessageReceived(const FClientApplicationRegistrationResponseMsg& Message); // slot 9, type id 19
    virtual void OnMessageReceived(const FClientApplicationRegistrationMsg& Message); // slot 10, type id 18
    virtual void OnMessageReceived(const FUserHelperRegistrationResponseMsg& Message); // slot 11, type id 17
    virtual void OnMessageReceived(const FUserHelperRegistrationMsg& Message); // slot 12, type id 16
    virtual void OnMessageReceived(const FInstallTaskStopMsg& Message); // slot 13, type id 15
    virtual void OnMessageReceived(const FInstallTaskCompletedMsg& Message); // slot 14, type id 14
    virtual void OnMessageReceived(const FInstallTaskProgressResponseMsg& Message); // slot 15, type id 13
    virtual void OnMessageReceived(const FInstallTaskProgressRequestMsg& Message); // slot 16, type id 12
    virtual void OnMessageReceived(const FInstallTaskStartRequestMsg& Message); // slot 17, type id 11
    virtual void OnMessageReceived(const FUninstallArtifactResponseMsg& Message); // slot 18, type id 10
    virtual void OnMessageReceived(const FUninstallArtifactRequestMsg& Message); // slot 19, type id 9
    virtual void OnMessageReceived(const FAbandonArtifactResponseMsg& Message); // slot 20, type id 8
    virtual void OnMessageReceived(const FAbandonArtifactRequestMsg& Message); // slot 21, type id 7
    virtual void OnMessageReceived(const FCleanUpdatedArtifactsResponseMsg& Message); // slot 22, type id 6
    virtual void OnMessageReceived(const FCleanUpdatedArtifactsRequestMsg& Message); // slot 23, type id 5
    virtual void OnMessageReceived(const FEnumerateInstalledArtifactsResponseMsg& Message); // slot 24, type id 4
    virtual void OnMessageReceived(const FEnumerateInstalledArtifactsRequestMsg& Message); // slot 25, type id 3
    virtual void OnMessageReceived(const FInstallHelperInitCompleteMsg& Message); // slot 26, type id 2
    virtual void OnMessageReceived(const FHelloResultMessage& Message); // slot 27, type id 1
    virtual void OnMessageReceived(const FHelloMessage& Message); // slot 28, type id 0
};

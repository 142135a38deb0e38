#pragma once

// Everything a client of VyraIPC uses: errors and logging, the message classes, the handler
// interface, the protocol object and the channel permissions.

#include "VyraIPC/VyraIPCApi.h"
#include "VyraIPC/IPCError.h"
#include "VyraIPC/Messages.h"
#include "VyraIPC/MessageHandler.h"
#include "VyraIPC/MessageProtocol.h"

#if __has_include("VyraIPC/IPCPermissions.h")
#include "VyraIPC/IPCPermissions.h"
#endif

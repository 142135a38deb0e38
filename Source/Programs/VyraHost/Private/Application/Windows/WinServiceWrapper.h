#pragma once
// The service manager's side of the service: the dispatcher, the service main function, the control
// handler and the status reports. What the service does lives in FHostService.

#include <string>

#include "../HostService.h"

// Logs "Starting Service Control Dispatcher" and runs the dispatcher with one service, ServiceName, whose
// work is an FHostService made from Config. Blocks until the service has stopped and returns true; returns
// false (logged) when the dispatcher could not start, as when the program is run from a console.
bool RunServiceWrapper(const std::wstring& ServiceName, const FHostServiceConfig& Config);

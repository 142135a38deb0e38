#pragma once
// The updater's process-wide logger. The entry sets it up before any other work; it lives until the
// process ends and may be used from any thread.

#include "VyraCommon/Log.h"

ILogger& UpdaterLogger();
// Installs the logger every UPDATER_LOG line goes to (not owned).
void SetUpdaterLogger(ILogger* Logger);

#define UPDATER_LOG(Level, ...) VYRA_LOG(UpdaterLogger(), (Level), __VA_ARGS__)

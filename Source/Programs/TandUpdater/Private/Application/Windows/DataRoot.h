#pragma once
// The launcher data root (log directory and result file) and the result file itself. The service writes
// here as LocalSystem in a folder where users may create entries, so every level is checked through its
// handle (FSecureDirectory) and files are reached only relative to the checked folder.

#include "VyraCommon/Windows/SecureDirectory.h"

// ProgramData\Tand\TandLauncher for the service, LocalAppData\TandLauncher\Saved otherwise, followed by
// SubLevel when it is given ("Logs"). Missing levels are created: the service's with SYSTEM and
// Administrators full control and Users read, the user's own with the rights they inherit. The service's
// folders are used only by the process the service manager started as the service: the same command line
// run by hand creates and writes nothing there. Not Valid (logged) when the known folder cannot be read,
// the process is not the service, or a level fails its check.
FSecureDirectory PrepareLauncherFolder(bool bService, const wchar_t* SubLevel = nullptr);

// Replaces Root\Updater.tdu with the result text of Code, through Root's handle. Refuses (logged) a file
// that is a reparse point or has more than one link. Nothing is written when Root is not Valid.
bool WriteResultFile(const FSecureDirectory& Root, int Code);

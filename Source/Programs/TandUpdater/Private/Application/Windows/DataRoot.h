#pragma once
// The launcher data root (log directory and result file) and the result file itself. The service writes
// here as LocalSystem in a folder where users may create entries, so nothing here follows a reparse point
// or writes through a file that has more than one link.

#include <string>

// ProgramData\Tand\TandLauncher for the service, LocalAppData\TandLauncher\Saved otherwise, created if
// missing. Empty when the known folder cannot be read or a level of the path is a reparse point (logged).
std::string PrepareLauncherDataRoot(bool bService);
// Root\Logs, created if missing; empty when Root is empty or Logs is a reparse point (logged).
std::string PrepareLogDirectory(const std::string& Root);

// Replaces Root\Updater.tdu with the result text of Code. Refuses (logged) a file that is a reparse point
// or has more than one link. Nothing is written when Root is empty.
bool WriteResultFile(const std::string& Root, int Code);

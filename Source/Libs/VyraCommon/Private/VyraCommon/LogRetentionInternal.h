#pragma once
// The log-retention rules over any way of reaching a folder: by path through IFileSystem, or through the
// handle of a checked folder (Windows/SecureDirectory).

#include <functional>
#include <string>

#include "VyraCommon/Log.h"

struct FLogDirectoryAccess
{
    // Calls Fn for each entry (full path and information) until it returns false; failures end the listing.
    std::function<void(const IFileSystem::FEntryFn& Fn)> List;
    // Deletes the file at a path the listing gave; false when it could not.
    std::function<bool(const std::string& Path)> Delete;
};

void RemoveOldHostLogsIn(const FLogDirectoryAccess& Access, ILogger& Logger, IClock& Clock);
void RemoveOldUpdaterLogsIn(const FLogDirectoryAccess& Access, ILogger& Logger, IClock& Clock);

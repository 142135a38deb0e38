#pragma once
// Pieces of the Windows platform layer with a seam for tests.

#include <windows.h>

#include <functional>
#include <string>

#include "VyraCommon/Res.h"

// Fills Buffer (Room units) with the module's file name and returns its length; Room means it was cut.
using FModuleFileNameQuery = std::function<DWORD(wchar_t* Buffer, DWORD Room)>;

// ExePath's growth: tries 260 units and doubles while the room is at most 65,536 (260 ... 33,280); a name
// that still does not fit is ("plat", 6, "Path too long"), a failed query the platform error
// "GetModuleFileNameW". The name is returned normalised.
TRes<std::string> ReadModuleFileName(const FModuleFileNameQuery& Query);

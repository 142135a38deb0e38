#pragma once
// The updater's names for the owning handle kinds it uses (VyraCommon's one wrapper template).

#include "VyraCommon/Windows/WindowsHandle.h"

using FServiceHandle = FUniqueServiceHandle;
using FRegKey = FUniqueRegKey;
using FKernelHandle = FUniqueKernelHandle;
using FFileHandleW = FUniqueFileHandle;
using FLocalMem = FUniqueLocalMem;

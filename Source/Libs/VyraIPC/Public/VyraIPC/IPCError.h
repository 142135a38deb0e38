#pragma once

#include <cstdint>

#include "VyraIPC/VyraIPCApi.h"

// Why a VyraIPC call failed. Every fallible call returns bool and leaves one of these in its error
// out-parameter; a call that returns true always leaves OK. The values are part of the wire contract
// with peers built elsewhere: never renumber them.
enum class EIPCError : std::uint32_t
{
    OK = 0,
    ArgumentError = 1,        // null or empty channel name
    AccessDenied = 2,         // the OS refused access
    BufferTooSmall = 3,       // channel size not larger than the 36-byte header
    NameTooLong = 4,          // channel object name of 4091 characters or more
    NameInvalid = 5,          // the OS rejected the name
    MutexCollision = 6,       // a named object to be created exists already
    MutexNotFound = 7,        // a named object to be opened does not exist
    MemoryNotInitialized = 8, // read or write on a channel that is not open
    SignatureMismatch = 9,    // an opened mapping does not start with the channel signature
    WriteMemoryFull = 10,     // less free space in the ring than the bytes to write
    WriteBufferTooLong = 11,  // a write whose length or split does not fit in 32 bits
    WriteSeekFailed = 12,     // reserved
    ReadMemoryEmpty = 13,     // nothing to read
    ReadMemoryLow = 14,       // fewer bytes present than the read needs
    ReadBufferTooLong = 15,   // a read whose length or split does not fit in 32 bits
    ReadSeekFailed = 16,      // reserved
    ServerClosed = 17,        // the opener finds the creator gone
    Unknown = 18,             // any other OS error
};

// The value's name without prefix ("ArgumentError"); "Unknown" for anything outside 0..18.
// The text is static.
VYRAIPC_API const char* LexToString(EIPCError Error);

// Parses a name, optionally prefixed by "EIPCError::", both compared without regard to case.
// A match stores the value and returns true ("Unknown" included); anything else stores Unknown
// and returns false. A null text is no name.
VYRAIPC_API bool LexFromString(const char* Text, EIPCError& OutError);

// The one process-wide sink for VyraIPC's diagnostic lines. The library never writes anywhere
// itself: without a function set it composes nothing and stays silent.
class VYRAIPC_API FVyraIPCLogging
{
public:
    using FLoggingFunction = void (*)(const wchar_t* Line);

    // Stores the function; null turns logging off. Meant to be set once, before any channel is
    // created or opened. The function is called synchronously, on the thread that hit the event,
    // once per line, with a string valid only during the call and no trailing newline.
    static void SetLoggingFunction(FLoggingFunction Function);
};

#pragma once
// Late binding of a DLL's functions for the 32-bit build, behind the generated stubs.

namespace VyraDelayLoad
{
    // Loads Dll (once; from the program's folder first, as the system's search order gives it),
    // finds Function, stores its address into the import pointer Slot (a void* that the program's
    // calls go through) and returns it. A missing DLL or function raises the structured exception
    // that delay-loading raises on Windows (0xC06D007E or 0xC06D007F); it never returns null.
    void* Bind(const wchar_t* Dll, const char* Function, void*& Slot);
} // namespace VyraDelayLoad

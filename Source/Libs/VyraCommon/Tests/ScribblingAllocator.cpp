// A checking allocator for the format tests: every block freed through operator delete is overwritten
// first, so reading memory after it was released (an argument that moved when its string grew) shows as
// wrong text instead of passing by luck.
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
    constexpr size_t Header = 16; // keeps the 16-byte alignment of the blocks handed out

    void* Allocate(size_t Size)
    {
        char* Block = static_cast<char*>(std::malloc(Size + Header));
        if (!Block)
            throw std::bad_alloc();
        std::memcpy(Block, &Size, sizeof(Size));
        return Block + Header;
    }

    void Release(void* Ptr) noexcept
    {
        if (!Ptr)
            return;
        char* const Block = static_cast<char*>(Ptr) - Header;
        size_t Size;
        std::memcpy(&Size, Block, sizeof(Size));
        std::memset(Ptr, 0xDD, Size);
        std::free(Block);
    }
} // namespace

void* operator new(size_t Size) { return Allocate(Size); }
void* operator new[](size_t Size) { return Allocate(Size); }
void operator delete(void* Ptr) noexcept { Release(Ptr); }
void operator delete[](void* Ptr) noexcept { Release(Ptr); }
void operator delete(void* Ptr, size_t) noexcept { Release(Ptr); }
void operator delete[](void* Ptr, size_t) noexcept { Release(Ptr); }

/*
 * Replaces the global operator new so tests can count allocations and make them fail after a set
 * budget. Blocks come from std::malloc, so both deletes use std::free.
 */
#include "CountingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
    std::atomic<std::size_t> GAllocations{0};
    std::atomic<long> GAllowed{-1};
}

void VyraTest::FailAllocationsAfter(long Count) { GAllowed.store(Count); }

std::size_t VyraTest::AllocationCount() { return GAllocations.load(); }

void* operator new(std::size_t Size)
{
    GAllocations.fetch_add(1, std::memory_order_relaxed);
    long Allowed = GAllowed.load();
    while (Allowed >= 0 && !GAllowed.compare_exchange_weak(Allowed, Allowed - 1))
    {
    }
    if (Allowed == 0)
    {
        // The loop above moved the budget from 0 to -1, which means unlimited. Putting 0 back
        // keeps every later allocation failing.
        GAllowed.store(0);
        throw std::bad_alloc();
    }
    if (void* Block = std::malloc(Size ? Size : 1))
    {
        return Block;
    }
    throw std::bad_alloc();
}

void operator delete(void* Block) noexcept { std::free(Block); }
void operator delete(void* Block, std::size_t) noexcept { std::free(Block); }

#pragma once

#include <cstddef>

// The test program's global operator new counts every allocation, so a test can prove that a code
// path allocates nothing.
namespace VyraTest
{
    std::size_t AllocationCount();

    // From now on, lets Count more allocations succeed and then fails every one with std::bad_alloc;
    // a negative Count lets all succeed again.
    void FailAllocationsAfter(long Count);
}

#pragma once

#include <cstddef>

// The test program's global operator new counts every allocation, so a test can prove that a code
// path allocates nothing.
namespace VyraTest
{
    std::size_t AllocationCount();
}

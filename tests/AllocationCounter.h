#pragma once

// Counts heap allocations made on the calling thread while a ScopedAllocationCount is alive.
// The global operator new of the test binary is replaced in AllocationCounter.cpp.

#include <cstddef>

namespace testing_alloc
{
    void beginCounting() noexcept;
    std::size_t endCounting() noexcept;

    struct ScopedAllocationCount
    {
        ScopedAllocationCount() noexcept { beginCounting(); }
        ~ScopedAllocationCount() noexcept { if (! finished) endCounting(); }

        std::size_t stop() noexcept
        {
            finished = true;
            return endCounting();
        }

        bool finished = false;
    };
} // namespace testing_alloc

#pragma once

// Counts heap allocations made on the calling thread while a ScopedAllocationCount is alive.
// The global operator new of the test binary is replaced in AllocationCounter.cpp.

#include <cstddef>

namespace testing_alloc
{
    /** False in sanitizer builds, whose runtime owns malloc: nothing is counted there. */
    bool available() noexcept;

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

/** For tests whose whole point is counting: skipped where nothing can be counted. */
#define TARNWICK_REQUIRE_ALLOCATION_COUNTER()                                                  \
    if (! testing_alloc::available())                                                          \
        GTEST_SKIP() << "allocation counting is off in sanitizer builds"

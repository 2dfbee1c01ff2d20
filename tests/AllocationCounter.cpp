/*
 * Replaces the process's malloc family and the global new and delete so that a test can count the
 * heap allocations one thread makes between beginCounting and endCounting. Each replaced allocator
 * calls note(), which adds to a thread-local count only while that thread's counting flag is set,
 * then hands the request to glibc's own entry point. free passes straight through and is never
 * counted. Every operator new goes through the replaced malloc or memalign, so each C++ allocation
 * is counted exactly once. With TARNWICK_NO_ALLOCATION_COUNTER set, nothing is replaced and
 * available() reports false, so tests that need counting skip.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if TARNWICK_NO_ALLOCATION_COUNTER

namespace testing_alloc
{
    bool available() noexcept { return false; }
    void beginCounting() noexcept {}
    std::size_t endCounting() noexcept { return 0; }
} // namespace testing_alloc

#else

// Every heap allocation of the process goes through these: malloc and friends are interposed (JUCE's
// HeapBlock calls malloc directly, operator new lands here too), and glibc's own entry points do
// the real work. Only allocations on a thread that is counting are counted.

extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
    // Thread-local, so allocations made by any other thread never enter the count of the thread
    // under test.
    thread_local bool counting = false;
    thread_local std::size_t count = 0;

    // TARNWICK_TRAP_ALLOCATIONS=N stops in the debugger at the Nth counted allocation of the run,
    // to find out where an allocation comes from.
    const long trapAt = std::getenv ("TARNWICK_TRAP_ALLOCATIONS") != nullptr ? std::atol (std::getenv ("TARNWICK_TRAP_ALLOCATIONS")) : 0;
    // Not reset by beginCounting, so N in TARNWICK_TRAP_ALLOCATIONS numbers counted allocations
    // from the start of the run, across every counting window.
    long countedSoFar = 0;

    inline void note() noexcept
    {
        if (counting)
        {
            ++count;
            if (trapAt > 0 && ++countedSoFar == trapAt)
                __builtin_trap();
        }
    }
} // namespace

namespace testing_alloc
{
    bool available() noexcept { return true; }

    void beginCounting() noexcept
    {
        // The count is zeroed before the flag is set, so a window starts from 0 and never inherits
        // a previous one.
        count = 0;
        counting = true;
    }

    std::size_t endCounting() noexcept
    {
        // The flag is cleared before the count is returned, so allocations made afterwards, such
        // as by the test's own assertions, stay out of it.
        counting = false;
        return count;
    }
} // namespace testing_alloc

extern "C"
{
    void* malloc (std::size_t size)
    {
        note();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        note();
        return __libc_calloc (n, size);
    }

    // A realloc counts as one allocation whatever it does, a shrink or a null pointer included.
    void* realloc (void* p, std::size_t size)
    {
        note();
        return __libc_realloc (p, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        note();
        return __libc_memalign (alignment, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        note();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** out, std::size_t alignment, std::size_t size)
    {
        note();
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : 12; // ENOMEM
    }

    // Only allocations are counted; freeing never changes the count.
    void free (void* p)
    {
        __libc_free (p);
    }
}

namespace
{
    void* allocate (std::size_t size)
    {
        // A zero-size request asks malloc for one byte, so each new gets a non-null pointer; a
        // null from malloc becomes std::bad_alloc as a throwing operator new requires.
        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        // Calls the replaced memalign, so an aligned new is counted like any other.
        if (void* p = memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms return null on failure instead of throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }

// Every delete form goes to free, and from there to __libc_free, whether the block came from
// malloc or memalign.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

#endif

#include "dsp/simd/Dispatch.h"

#include <atomic>

namespace simd
{
    bool processorHasAvx2() noexcept
    {
       #if defined (__x86_64__) || defined (__i386__)
        __builtin_cpu_init();  // callers may run during static initialisation
        return __builtin_cpu_supports ("avx2");
       #else
        return false;
       #endif
    }

    namespace
    {
        // Read on the audio thread once per call, written only by tests: relaxed is enough, atomic
        // so that a test switching it while a host thread runs is not a data race.
        std::atomic<bool> wide { processorHasAvx2() };
    }

    bool wideVectorsEnabled() noexcept { return wide.load (std::memory_order_relaxed); }

    void setWideVectorsEnabled (bool shouldUseThemIfAvailable) noexcept
    {
        wide.store (shouldUseThemIfAvailable && processorHasAvx2(), std::memory_order_relaxed);
    }
} // namespace simd

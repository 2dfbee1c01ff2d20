#pragma once

// The one run-time switch between 128-bit code (SSE2, any x86-64) and 256-bit code (AVX2, where the
// processor has it). The DSP keeps both compiled and picks per call; both give the same bits, and
// the switch exists so that tests can prove it.

namespace simd
{
    /** Whether the processor runs AVX2 code. */
    bool processorHasAvx2() noexcept;

    /** Whether the DSP takes its 256-bit paths now: on by default where the processor has AVX2. */
    bool wideVectorsEnabled() noexcept;

    /** Picks the width; asking for wide vectors on a processor without AVX2 keeps the 128-bit paths.
        Not for use while audio runs. */
    void setWideVectorsEnabled (bool shouldUseThemIfAvailable) noexcept;

    /** Picks a width for as long as it lives and restores the previous one after, however the scope
        is left (a failed test assertion returns early). */
    class ScopedVectorWidth
    {
    public:
        explicit ScopedVectorWidth (bool wide) noexcept : previous (wideVectorsEnabled()) { setWideVectorsEnabled (wide); }
        ~ScopedVectorWidth() { setWideVectorsEnabled (previous); }

        ScopedVectorWidth (const ScopedVectorWidth&) = delete;
        ScopedVectorWidth& operator= (const ScopedVectorWidth&) = delete;

    private:
        bool previous;
    };
} // namespace simd

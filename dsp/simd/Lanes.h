#pragma once

// The vector types the DSP code is written in, named by lane type and width, and the loads and
// stores they share. Element-wise arithmetic on them is plain IEEE arithmetic of the lane type, so
// each lane computes exactly what the scalar expression would. Nothing here may be contracted into
// fused multiply-adds (the build turns contraction off), so every machine gets the same bits.
//
// The 256-bit types are only used inside functions compiled for AVX2 (see Dispatch.h); everything
// here is force-inlined so that it takes the target of its caller.

#include <cstdint>
#include <cstring>

#define SIMD_INLINE inline __attribute__ ((always_inline))
#define SIMD_LAMBDA __attribute__ ((always_inline))  // after a lambda's parameter list

namespace simd
{
    typedef float Float32x2 __attribute__ ((vector_size (8)));    // half an SSE register
    typedef float Float32x4 __attribute__ ((vector_size (16)));   // one SSE register
    typedef float Float32x8 __attribute__ ((vector_size (32)));   // one AVX register

    typedef double Float64x2 __attribute__ ((vector_size (16)));  // one SSE register
    typedef std::int64_t Mask64x2 __attribute__ ((vector_size (16)));
    typedef std::uint64_t Bits64x2 __attribute__ ((vector_size (16)));

    typedef double Float64x4 __attribute__ ((vector_size (32)));  // one AVX register
    typedef std::int64_t Mask64x4 __attribute__ ((vector_size (32)));
    typedef std::uint64_t Bits64x4 __attribute__ ((vector_size (32)));

    /** A vector's worth of lanes from memory (no alignment needed). */
    template <typename V, typename Element>
    SIMD_INLINE V load (const Element* p) noexcept
    {
        V v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }

    /** A vector's lanes to memory (no alignment needed). */
    template <typename V, typename Element>
    SIMD_INLINE void store (V v, Element* p) noexcept { std::memcpy (p, &v, sizeof (v)); }
} // namespace simd

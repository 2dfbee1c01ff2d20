#pragma once

#include "dsp/simd/Lanes.h"

#include <cmath>
#include <limits>
#include <type_traits>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

/**
    Four doubles side by side, and the few functions the band compressors need on them.

    The four bands of the compressor run in the four lanes. The helpers keep JUCE's jmax/jmin/jlimit
    argument order (they differ from std::max only for NaN, but the order is what makes results
    reproducible bit for bit).

    Two representations of four doubles with the same operations:
    - `Float64x2x2`, two native 128-bit halves: one SSE2 instruction per half on any x86-64 (a plain
      256-bit vector type compiled without AVX is split too, but comparisons and selects then turn
      into branches element by element);
    - `Float64x4`, one native 256-bit vector, for code compiled for AVX2 (see Dispatch.h).
    The same names also take one plain double, so that an equation written once serves both.

    exp and log are our own: a range reduction (and, for exp, a small table) and a polynomial,
    correct to a couple of units in the last place (the tests pin them against the C library). They
    are not glibc's bits, and they need not be: nothing downstream amplifies a last-place difference.
    Both representations compute the same bits.
*/
namespace simd
{
    /** Four doubles as two 128-bit halves, and its mask and bit-pattern companions. */
    struct Mask64x2x2
    {
        Mask64x2 lo, hi;
        SIMD_INLINE Mask64x2x2 operator& (Mask64x2x2 o) const noexcept { return { lo & o.lo, hi & o.hi }; }
        SIMD_INLINE Mask64x2x2 operator~() const noexcept { return { ~lo, ~hi }; }
    };

    struct Bits64x2x2
    {
        Bits64x2 lo, hi;
        SIMD_INLINE Bits64x2x2 operator+ (Bits64x2x2 o) const noexcept { return { lo + o.lo, hi + o.hi }; }
        SIMD_INLINE Bits64x2x2 operator- (Bits64x2x2 o) const noexcept { return { lo - o.lo, hi - o.hi }; }
        SIMD_INLINE Bits64x2x2 operator& (std::uint64_t v) const noexcept { return { lo & v, hi & v }; }
        SIMD_INLINE Bits64x2x2 operator| (std::uint64_t v) const noexcept { return { lo | v, hi | v }; }
        SIMD_INLINE Bits64x2x2 operator<< (int n) const noexcept { return { lo << n, hi << n }; }
        SIMD_INLINE Bits64x2x2 operator>> (int n) const noexcept { return { lo >> n, hi >> n }; }
    };

    struct Float64x2x2
    {
        Float64x2 lo, hi;

        SIMD_INLINE double operator[] (int lane) const noexcept { return lane < 2 ? lo[lane] : hi[lane - 2]; }

        SIMD_INLINE Float64x2x2 operator-() const noexcept { return { -lo, -hi }; }
        SIMD_INLINE friend Float64x2x2 operator+ (Float64x2x2 a, Float64x2x2 b) noexcept { return { a.lo + b.lo, a.hi + b.hi }; }
        SIMD_INLINE friend Float64x2x2 operator- (Float64x2x2 a, Float64x2x2 b) noexcept { return { a.lo - b.lo, a.hi - b.hi }; }
        SIMD_INLINE friend Float64x2x2 operator* (Float64x2x2 a, Float64x2x2 b) noexcept { return { a.lo * b.lo, a.hi * b.hi }; }
        SIMD_INLINE friend Float64x2x2 operator/ (Float64x2x2 a, Float64x2x2 b) noexcept { return { a.lo / b.lo, a.hi / b.hi }; }
        SIMD_INLINE friend Float64x2x2 operator+ (Float64x2x2 a, double b) noexcept { return { a.lo + b, a.hi + b }; }
        SIMD_INLINE friend Float64x2x2 operator- (Float64x2x2 a, double b) noexcept { return { a.lo - b, a.hi - b }; }
        SIMD_INLINE friend Float64x2x2 operator* (Float64x2x2 a, double b) noexcept { return { a.lo * b, a.hi * b }; }
        SIMD_INLINE friend Float64x2x2 operator/ (Float64x2x2 a, double b) noexcept { return { a.lo / b, a.hi / b }; }
        SIMD_INLINE friend Float64x2x2 operator+ (double a, Float64x2x2 b) noexcept { return { a + b.lo, a + b.hi }; }
        SIMD_INLINE friend Float64x2x2 operator- (double a, Float64x2x2 b) noexcept { return { a - b.lo, a - b.hi }; }
        SIMD_INLINE friend Float64x2x2 operator* (double a, Float64x2x2 b) noexcept { return { a * b.lo, a * b.hi }; }
        SIMD_INLINE friend Float64x2x2 operator/ (double a, Float64x2x2 b) noexcept { return { a / b.lo, a / b.hi }; }

        SIMD_INLINE friend Mask64x2x2 operator< (Float64x2x2 a, Float64x2x2 b) noexcept { return { a.lo < b.lo, a.hi < b.hi }; }
        SIMD_INLINE friend Mask64x2x2 operator<= (Float64x2x2 a, Float64x2x2 b) noexcept { return { a.lo <= b.lo, a.hi <= b.hi }; }
        SIMD_INLINE friend Mask64x2x2 operator> (Float64x2x2 a, Float64x2x2 b) noexcept { return { a.lo > b.lo, a.hi > b.hi }; }
        SIMD_INLINE friend Mask64x2x2 operator>= (Float64x2x2 a, Float64x2x2 b) noexcept { return { a.lo >= b.lo, a.hi >= b.hi }; }
        SIMD_INLINE friend Mask64x2x2 operator!= (Float64x2x2 a, Float64x2x2 b) noexcept { return { a.lo != b.lo, a.hi != b.hi }; }
        SIMD_INLINE friend Mask64x2x2 operator== (Float64x2x2 a, Float64x2x2 b) noexcept { return { a.lo == b.lo, a.hi == b.hi }; }
    };

    //==============================================================================
    // The same names for both representations (and for one double, so that equations written once
    // also serve the single-value code).
    template <typename V> SIMD_INLINE V broadcast (double v) noexcept;
    template <> SIMD_INLINE double broadcast<double> (double v) noexcept { return v; }
    template <> SIMD_INLINE Float64x2x2 broadcast<Float64x2x2> (double v) noexcept { return { Float64x2 { v, v }, Float64x2 { v, v } }; }
    template <> SIMD_INLINE Float64x4 broadcast<Float64x4> (double v) noexcept { return Float64x4 { v, v, v, v }; }

    SIMD_INLINE Float64x2x2 select (Mask64x2x2 m, Float64x2x2 a, Float64x2x2 b) noexcept { return { m.lo ? a.lo : b.lo, m.hi ? a.hi : b.hi }; }
    SIMD_INLINE Float64x4 select (Mask64x4 m, Float64x4 a, Float64x4 b) noexcept { return m ? a : b; }
    SIMD_INLINE double select (bool m, double a, double b) noexcept { return m ? a : b; }

    // juce::jmax is a < b ? b : a, juce::jmin b < a ? b : a. (Spelled out per half for Float64x2x2 so the
    // compiler sees its max/min idioms and emits maxpd/minpd.)
    SIMD_INLINE Float64x2x2 vmax (Float64x2x2 a, Float64x2x2 b) noexcept { return { a.lo < b.lo ? b.lo : a.lo, a.hi < b.hi ? b.hi : a.hi }; }
    SIMD_INLINE Float64x2x2 vmin (Float64x2x2 a, Float64x2x2 b) noexcept { return { b.lo < a.lo ? b.lo : a.lo, b.hi < a.hi ? b.hi : a.hi }; }
    SIMD_INLINE Float64x4 vmax (Float64x4 a, Float64x4 b) noexcept { return a < b ? b : a; }
    SIMD_INLINE Float64x4 vmin (Float64x4 a, Float64x4 b) noexcept { return b < a ? b : a; }
    SIMD_INLINE double vmax (double a, double b) noexcept { return a < b ? b : a; }
    SIMD_INLINE double vmin (double a, double b) noexcept { return b < a ? b : a; }

    /** juce::jlimit: v < lo ? lo : (hi < v ? hi : v). */
    template <typename V>
    SIMD_INLINE V vlimit (V lo, V hi, V v) noexcept { return select (v < lo, lo, vmin (v, hi)); }

    template <typename V>
    SIMD_INLINE V vabs (V v) noexcept { return select (v < broadcast<V> (0.0), -v, v); }

    SIMD_INLINE bool anyTrue (Mask64x2x2 m) noexcept { return ((m.lo[0] | m.lo[1]) | (m.hi[0] | m.hi[1])) != 0; }
    SIMD_INLINE bool allTrue (Mask64x2x2 m) noexcept { return ((m.lo[0] & m.lo[1]) & (m.hi[0] & m.hi[1])) != 0; }
    SIMD_INLINE bool anyTrue (Mask64x4 m) noexcept { return ((m[0] | m[1]) | (m[2] | m[3])) != 0; }
    SIMD_INLINE bool allTrue (Mask64x4 m) noexcept { return ((m[0] & m[1]) & (m[2] & m[3])) != 0; }

    // Square roots are correctly rounded in every form, so these are the scalar bits.
    SIMD_INLINE Float64x2 vsqrt (Float64x2 v) noexcept
    {
       #if defined (__SSE2__)
        return (Float64x2) _mm_sqrt_pd ((__m128d) v);
       #else
        return Float64x2 { std::sqrt (v[0]), std::sqrt (v[1]) };
       #endif
    }

    SIMD_INLINE Float64x2x2 vsqrt (Float64x2x2 v) noexcept { return { vsqrt (v.lo), vsqrt (v.hi) }; }

    // Two 128-bit square roots (an instruction each) rather than four scalar ones.
    SIMD_INLINE Float64x4 vsqrt (Float64x4 v) noexcept
    {
        const Float64x2 lo = vsqrt (Float64x2 { v[0], v[1] }), hi = vsqrt (Float64x2 { v[2], v[3] });
        return __builtin_shufflevector (lo, hi, 0, 1, 2, 3);
    }

    SIMD_INLINE Bits64x2x2 asBits (Float64x2x2 v) noexcept { Bits64x2x2 m; std::memcpy (&m, &v, sizeof (m)); return m; }
    SIMD_INLINE Float64x2x2 fromBits (Bits64x2x2 m) noexcept { Float64x2x2 v; std::memcpy (&v, &m, sizeof (v)); return v; }
    SIMD_INLINE Bits64x4 asBits (Float64x4 v) noexcept { Bits64x4 m; std::memcpy (&m, &v, sizeof (m)); return m; }
    SIMD_INLINE Float64x4 fromBits (Bits64x4 m) noexcept { Float64x4 v; std::memcpy (&v, &m, sizeof (v)); return v; }

    /** Four consecutive samples of a buffer as doubles, and four doubles back into a buffer,
        rounded as a scalar cast rounds them (to nearest): widening a float is exact, and the
        narrowing instructions round by the same mode as a scalar conversion. */
    template <typename V> SIMD_INLINE V loadSamples (const double* p) noexcept { return load<V> (p); }

    template <typename V> SIMD_INLINE V loadSamples (const float* p) noexcept
    {
        const auto f = load<Float32x4> (p);
        if constexpr (std::is_same_v<V, Float64x4>)
            return __builtin_convertvector (f, Float64x4);
        else
            return { __builtin_convertvector (__builtin_shufflevector (f, f, 0, 1), Float64x2),
                     __builtin_convertvector (__builtin_shufflevector (f, f, 2, 3), Float64x2) };
    }

    SIMD_INLINE void storeSamples (Float64x4 v, double* p) noexcept     { store (v, p); }
    SIMD_INLINE void storeSamples (Float64x2x2 v, double* p) noexcept   { store (v.lo, p); store (v.hi, p + 2); }
    SIMD_INLINE void storeSamples (Float64x4 v, float* p) noexcept      { store (__builtin_convertvector (v, Float32x4), p); }

    SIMD_INLINE void storeSamples (Float64x2x2 v, float* p) noexcept
    {
        store (__builtin_convertvector (v.lo, Float32x2), p);
        store (__builtin_convertvector (v.hi, Float32x2), p + 2);
    }

    /** 2^(j/64) for j = 0..63, each the correctly rounded double. */
    alignas (64) inline constexpr double expTable[64] = {
        0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0,
        0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0,
        0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0, 0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
        0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0, 0x1.2d285a6e4030bp+0,
        0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
        0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0,
        0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0,
        0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0, 0x1.6247eb03a5585p+0, 0x1.6623882552225p+0,
        0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
        0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
        0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0,
        0x1.9c49182a3f090p+0, 0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
        0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0, 0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0,
        0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0,
        0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
        0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
    };

    SIMD_INLINE Float64x2x2 lookupExpTable (Bits64x2x2 j) noexcept
    {
        return { Float64x2 { expTable[j.lo[0]], expTable[j.lo[1]] }, Float64x2 { expTable[j.hi[0]], expTable[j.hi[1]] } };
    }

    SIMD_INLINE Float64x4 lookupExpTable (Bits64x4 j) noexcept
    {
        return Float64x4 { expTable[j[0]], expTable[j[1]], expTable[j[2]], expTable[j[3]] };
    }

    //==============================================================================
    /** e^x. Reduction x = (64 e + j) ln2 / 64 + r with |r| <= ln2 / 128 (k = 64 e + j found by the
        1.5 * 2^52 rounding trick), then 2^e * 2^(j/64) * e^r with e^r from its Taylor series to
        degree 5 (the tail is below 2^-54 there). Short dependency chains on purpose: the band
        compressor's recursion runs through this. The argument is clamped to [-708, 709] (so the
        result stays a normal double) and NaN gives NaN; nothing in an audio path comes near the
        limits. */
    template <typename V>
    SIMD_INLINE V vexp (V x) noexcept
    {
        constexpr double scale = 92.332482616893656768;               // 64 / ln2
        constexpr double stepHi = 6.93147180369123816490e-01 / 64.0;  // ln2 / 64, split so k * stepHi is exact
        constexpr double stepLo = 1.90821492927058770002e-10 / 64.0;
        constexpr double shifter = 6755399441055744.0;                 // 1.5 * 2^52

        const V clamped = vmin (vmax (x, broadcast<V> (-708.0)), broadcast<V> (709.0));
        const V shifted = clamped * scale + shifter;
        const V k = shifted - shifter;
        const V r = (clamped - k * stepHi) - k * stepLo;

        // k as a two's complement integer; its low six bits pick the table entry and the rest,
        // moved into the exponent field, scale it by 2^e.
        const auto kBits = asBits (shifted) - asBits (broadcast<V> (shifter));
        const auto j = kBits & 63u;
        const V t = fromBits (asBits (lookupExpTable (j)) + ((kBits - j) << 46));

        const V r2 = r * r;
        const V q = r + r2 * ((0.5 + r * (1.0 / 6.0)) + r2 * ((1.0 / 24.0) + r * (1.0 / 120.0)));
        return t + t * q;  // a NaN argument has come through the reduction as NaN
    }

    /** Natural logarithm: x = m 2^e with m in [sqrt(1/2), sqrt 2), then 2 atanh((m - 1) / (m + 1))
        by its series to the 21st power, evaluated by Estrin's scheme for a short dependency chain.
        The argument is raised to at least the smallest normal double (nothing here takes the log of
        anything below 1e-12); negative or NaN input gives NaN, +inf a huge finite value. */
    template <typename V>
    SIMD_INLINE V vlog (V input) noexcept
    {
        constexpr double ln2Hi = 6.93147180369123816490e-01;
        constexpr double ln2Lo = 1.90821492927058770002e-10;
        constexpr double shifter = 6755399441055744.0;

        const V x = vmax (input, broadcast<V> (std::numeric_limits<double>::min()));
        const auto bits = asBits (x);
        const auto exponentBits = bits >> 52;  // the sign is zero for every value that gets here
        V m = fromBits ((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);

        const auto high = m > broadcast<V> (1.4142135623730951);
        m = select (high, m * 0.5, m);

        // The exponent as a double, e = exponentBits - 1023 (+ 1 when m was halved), exactly.
        const V e = (fromBits (asBits (broadcast<V> (shifter)) + exponentBits) - (shifter + 1023.0))
                    + select (high, broadcast<V> (1.0), broadcast<V> (0.0));

        const V f = (m - 1.0) / (m + 1.0);
        const V s = f * f;
        const V s2 = s * s;
        const V s4 = s2 * s2;
        const V p01 = (1.0 / 3.0) + s * (1.0 / 5.0);
        const V p23 = (1.0 / 7.0) + s * (1.0 / 9.0);
        const V p45 = (1.0 / 11.0) + s * (1.0 / 13.0);
        const V p67 = (1.0 / 15.0) + s * (1.0 / 17.0);
        const V p89 = (1.0 / 19.0) + s * (1.0 / 21.0);
        const V p = (p01 + s2 * p23) + s4 * ((p45 + s2 * p67) + s4 * p89);
        const V f2 = f + f;
        const V result = e * ln2Hi + ((f2 + f2 * (s * p)) + e * ln2Lo);
        return select (input >= broadcast<V> (0.0), result, broadcast<V> (std::numeric_limits<double>::quiet_NaN()));
    }

    /** x^y for positive x, as e^(y ln x). */
    template <typename V>
    SIMD_INLINE V vpow (V x, V y) noexcept { return vexp (y * vlog (x)); }
}

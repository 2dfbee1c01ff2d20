#include "dsp/RadixFourFFT.h"
#include "dsp/simd/Dispatch.h"
#include "dsp/simd/Lanes.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <stdexcept>

namespace
{
    /** The twiddle table exactly as JUCE's fallback engine builds it for a forward transform:
        the first quarter from double-precision cos/sin, the rest by symmetry. */
    std::vector<std::complex<float>> makeTwiddles (int n)
    {
        std::vector<std::complex<float>> table ((size_t) n);
        const double factor = -2.0 * 3.141592653589793238 / (double) n;

        if (n <= 4)
        {
            for (int i = 0; i < n; ++i)
                table[(size_t) i] = { (float) std::cos (i * factor), (float) std::sin (i * factor) };
            return table;
        }

        for (int i = 0; i < n / 4; ++i)
            table[(size_t) i] = { (float) std::cos (i * factor), (float) std::sin (i * factor) };

        for (int i = n / 4; i < n / 2; ++i)
        {
            const auto other = table[(size_t) (i - n / 4)];
            table[(size_t) i] = { other.imag(), -other.real() };
        }

        table[(size_t) n / 2] = { -1.0f, 0.0f };

        for (int i = n / 2; i < n; ++i)
            table[(size_t) i] = std::conj (table[(size_t) (n - i)]);

        return table;
    }
}

RadixFourFFT::RadixFourFFT (int order)
{
    if (order < 2 || order % 2 != 0 || order > 24)
        throw std::invalid_argument ("RadixFourFFT needs a power of four");

    size = 1 << order;
    const int digits = order / 2;

    // rowBase[a] = 4 * (a with its digits - 2 base-4 digits reversed), for the first stage.
    if (digits >= 2)
    {
        rowBase.resize ((size_t) (size / 16));
        for (int a = 0; a < size / 16; ++a)
        {
            int r = 0;
            for (int d = 0, v = a; d < digits - 2; ++d, v >>= 2)
                r = (r << 2) | (v & 3);
            rowBase[(size_t) a] = 4 * r;
        }
    }

    const auto table = makeTwiddles (size);

    // Stage with butterflies of length L uses twiddle stride N / (4 L): leg q of butterfly i takes
    // entry q * i * stride.
    for (int length = 4; length < size; length *= 4)
    {
        Stage s;
        s.length = length;
        const int stride = size / (4 * length);

        auto fill = [&] (std::vector<float>& re, std::vector<float>& im, int leg)
        {
            re.resize ((size_t) length);
            im.resize ((size_t) length);
            for (int i = 0; i < length; ++i)
            {
                const auto w = table[(size_t) (leg * i * stride)];
                re[(size_t) i] = w.real();
                im[(size_t) i] = w.imag();
            }
        };

        fill (s.w1r, s.w1i, 1);
        fill (s.w2r, s.w2i, 2);
        fill (s.w3r, s.w3i, 3);
        stages.push_back (std::move (s));
    }
}

namespace
{
    using simd::Float32x4;
    using simd::Float32x8;

    /** One radix-4 stage, `width` butterflies per step (width divides `length`). */
    template <typename V, int width>
    SIMD_INLINE void runStage (float* re, float* im, int size, int length,
                                                        const float* w1r, const float* w1i, const float* w2r,
                                                        const float* w2i, const float* w3r, const float* w3i) noexcept
    {
        for (int base = 0; base < size; base += 4 * length)
        {
            float* r0 = re + base;
            float* i0 = im + base;

            for (int i = 0; i < length; i += width)
            {
                const V a0r = simd::load<V> (r0 + i), a0i = simd::load<V> (i0 + i);
                const V a1r = simd::load<V> (r0 + length + i), a1i = simd::load<V> (i0 + length + i);
                const V a2r = simd::load<V> (r0 + 2 * length + i), a2i = simd::load<V> (i0 + 2 * length + i);
                const V a3r = simd::load<V> (r0 + 3 * length + i), a3i = simd::load<V> (i0 + 3 * length + i);

                const V t1r = simd::load<V> (w1r + i), t1i = simd::load<V> (w1i + i);
                const V t2r = simd::load<V> (w2r + i), t2i = simd::load<V> (w2i + i);
                const V t3r = simd::load<V> (w3r + i), t3i = simd::load<V> (w3i + i);

                // Complex products as (ac - bd, ad + bc), the expansion of std::complex<float>.
                const V s0r = a1r * t1r - a1i * t1i, s0i = a1r * t1i + a1i * t1r;
                const V s1r = a2r * t2r - a2i * t2i, s1i = a2r * t2i + a2i * t2r;
                const V s2r = a3r * t3r - a3i * t3i, s2i = a3r * t3i + a3i * t3r;

                const V s3r = s0r + s2r, s3i = s0i + s2i;
                const V s4r = s0r - s2r, s4i = s0i - s2i;
                const V s5r = a0r - s1r, s5i = a0i - s1i;
                const V tr = a0r + s1r, ti = a0i + s1i;

                simd::store (tr + s3r, r0 + i);                 simd::store (ti + s3i, i0 + i);
                simd::store (tr - s3r, r0 + 2 * length + i);    simd::store (ti - s3i, i0 + 2 * length + i);
                simd::store (s5r + s4i, r0 + length + i);       simd::store (s5i - s4r, i0 + length + i);
                simd::store (s5r - s4i, r0 + 3 * length + i);   simd::store (s5i + s4r, i0 + 3 * length + i);
            }
        }
    }

    /** Rows become columns: r[j][q] = r[q][j]. */
    SIMD_INLINE void transpose (Float32x4 (&r)[4]) noexcept
    {
        const Float32x4 t0 = __builtin_shufflevector (r[0], r[1], 0, 4, 1, 5);
        const Float32x4 t1 = __builtin_shufflevector (r[0], r[1], 2, 6, 3, 7);
        const Float32x4 t2 = __builtin_shufflevector (r[2], r[3], 0, 4, 1, 5);
        const Float32x4 t3 = __builtin_shufflevector (r[2], r[3], 2, 6, 3, 7);
        r[0] = __builtin_shufflevector (t0, t2, 0, 1, 4, 5);
        r[1] = __builtin_shufflevector (t0, t2, 2, 3, 6, 7);
        r[2] = __builtin_shufflevector (t1, t3, 0, 1, 4, 5);
        r[3] = __builtin_shufflevector (t1, t3, 2, 3, 6, 7);
    }
}

__attribute__ ((always_inline)) inline void RadixFourFFT::run (const float* input, float* re, float* im) const noexcept
{
    // First stage: 4-point butterflies on digit-reversed real samples. Their twiddles are all 1, and
    // with zero imaginary parts the general butterfly reduces to these sums and differences.
    // Group g reads inputs n + q N/4 (q = 0..3) where n is g with its base-4 digits reversed, so
    // four consecutive n are four contiguous loads per leg; their four results land in rows
    // j N/4 + rowBase[a] (n = 4a + j), which a 4x4 transpose turns into four contiguous stores.
    if (size >= 16)
    {
        const int quarter = size / 4;

        for (int a = 0; a < size / 16; ++a)
        {
            const int n = 4 * a;
            const Float32x4 x0 = simd::load<Float32x4> (input + n), x1 = simd::load<Float32x4> (input + quarter + n);
            const Float32x4 x2 = simd::load<Float32x4> (input + 2 * quarter + n), x3 = simd::load<Float32x4> (input + 3 * quarter + n);
            const Float32x4 s3 = x1 + x3, s4 = x1 - x3, s5 = x0 - x2, t = x0 + x2;
            const Float32x4 zero {};

            Float32x4 rr[4] = { t + s3, s5, t - s3, s5 };
            Float32x4 ii[4] = { zero, -s4, zero, s4 };
            transpose (rr);
            transpose (ii);

            for (int j = 0; j < 4; ++j)
            {
                simd::store (rr[j], re + j * quarter + rowBase[(size_t) a]);
                simd::store (ii[j], im + j * quarter + rowBase[(size_t) a]);
            }
        }
    }
    else
    {
        // Four points: one butterfly, and reversing a single base-4 digit changes nothing.
        const float x0 = input[0], x1 = input[1], x2 = input[2], x3 = input[3];
        const float s3 = x1 + x3, s4 = x1 - x3, s5 = x0 - x2, t = x0 + x2;

        re[0] = t + s3;   im[0] = 0.0f;
        re[1] = s5;       im[1] = -s4;
        re[2] = t - s3;   im[2] = 0.0f;
        re[3] = s5;       im[3] = s4;
    }

    for (const auto& stage : stages)
    {
        const float* const w[] = { stage.w1r.data(), stage.w1i.data(), stage.w2r.data(),
                                   stage.w2i.data(), stage.w3r.data(), stage.w3i.data() };

        if (stage.length >= 8)
            runStage<Float32x8, 8> (re, im, size, stage.length, w[0], w[1], w[2], w[3], w[4], w[5]);
        else
            runStage<Float32x4, 4> (re, im, size, stage.length, w[0], w[1], w[2], w[3], w[4], w[5]);
    }
}

#if defined (__x86_64__) || defined (__i386__)
// The same code for AVX2 (no FMA: the same roundings); everything it uses is force-inlined.
__attribute__ ((target ("avx2"))) void RadixFourFFT::performWide (const float* input, float* re, float* im) const noexcept
{
    run (input, re, im);
}
#else
void RadixFourFFT::performWide (const float* input, float* re, float* im) const noexcept
{
    run (input, re, im);
}
#endif

void RadixFourFFT::perform (const float* input, float* re, float* im) const noexcept
{
    if (simd::wideVectorsEnabled())
        performWide (input, re, im);
    else
        run (input, re, im);
}

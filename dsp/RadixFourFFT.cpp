#include "dsp/RadixFourFFT.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <stdexcept>

namespace
{
    // Four floats; element-wise arithmetic on these is plain IEEE single precision, so a lane gives
    // the same result as the scalar expression would.
    typedef float Vec4 __attribute__ ((vector_size (16)));

    inline Vec4 load (const float* p) noexcept
    {
        Vec4 v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }

    inline void store (float* p, Vec4 v) noexcept { std::memcpy (p, &v, sizeof (v)); }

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

    reversed.resize ((size_t) size);
    for (int p = 0; p < size; ++p)
    {
        int r = 0;
        for (int d = 0, v = p; d < digits; ++d, v >>= 2)
            r = (r << 2) | (v & 3);
        reversed[(size_t) p] = r;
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

void RadixFourFFT::perform (const float* input, float* re, float* im) const noexcept
{
    const int* rev = reversed.data();

    // First stage: 4-point butterflies on digit-reversed real samples. Their twiddles are all 1, and
    // with zero imaginary parts the general butterfly reduces to these sums and differences.
    for (int p = 0; p < size; p += 4)
    {
        const float x0 = input[rev[p]], x1 = input[rev[p + 1]], x2 = input[rev[p + 2]], x3 = input[rev[p + 3]];
        const float s3 = x1 + x3, s4 = x1 - x3, s5 = x0 - x2, t = x0 + x2;

        re[p] = t + s3;       im[p] = 0.0f;
        re[p + 1] = s5;       im[p + 1] = -s4;
        re[p + 2] = t - s3;   im[p + 2] = 0.0f;
        re[p + 3] = s5;       im[p + 3] = s4;
    }

    for (const auto& stage : stages)
    {
        const int length = stage.length;

        for (int base = 0; base < size; base += 4 * length)
        {
            float* r0 = re + base;
            float* i0 = im + base;

            for (int i = 0; i < length; i += 4)
            {
                const Vec4 a0r = load (r0 + i), a0i = load (i0 + i);
                const Vec4 a1r = load (r0 + length + i), a1i = load (i0 + length + i);
                const Vec4 a2r = load (r0 + 2 * length + i), a2i = load (i0 + 2 * length + i);
                const Vec4 a3r = load (r0 + 3 * length + i), a3i = load (i0 + 3 * length + i);

                const Vec4 w1r = load (stage.w1r.data() + i), w1i = load (stage.w1i.data() + i);
                const Vec4 w2r = load (stage.w2r.data() + i), w2i = load (stage.w2i.data() + i);
                const Vec4 w3r = load (stage.w3r.data() + i), w3i = load (stage.w3i.data() + i);

                // Complex products as (ac - bd, ad + bc), the expansion of std::complex<float>.
                const Vec4 s0r = a1r * w1r - a1i * w1i, s0i = a1r * w1i + a1i * w1r;
                const Vec4 s1r = a2r * w2r - a2i * w2i, s1i = a2r * w2i + a2i * w2r;
                const Vec4 s2r = a3r * w3r - a3i * w3i, s2i = a3r * w3i + a3i * w3r;

                const Vec4 s3r = s0r + s2r, s3i = s0i + s2i;
                const Vec4 s4r = s0r - s2r, s4i = s0i - s2i;
                const Vec4 s5r = a0r - s1r, s5i = a0i - s1i;
                const Vec4 tr = a0r + s1r, ti = a0i + s1i;

                store (r0 + i, tr + s3r);                 store (i0 + i, ti + s3i);
                store (r0 + 2 * length + i, tr - s3r);    store (i0 + 2 * length + i, ti - s3i);
                store (r0 + length + i, s5r + s4i);       store (i0 + length + i, s5i - s4r);
                store (r0 + 3 * length + i, s5r - s4i);   store (i0 + 3 * length + i, s5i + s4r);
            }
        }
    }
}

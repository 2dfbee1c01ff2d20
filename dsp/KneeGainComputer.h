#pragma once

// The compressor's static curve: an infinite-ratio gain computer (the reduction equals the
// overshoot above the threshold) with a soft knee that widens with the recent reduction.

#include "dsp/simd/DoubleMath.h"
#include "dsp/simd/SteppedPowers.h"

namespace knee_gain
{
    using namespace simd;

    /** The adaptive knee's width for the knee base z (the reduction average above half the
        threshold, plus 1e-12) and exponent e: max(2, 2.5 z^e) dB, with 1 / (2 knee) =
        min(1/4, 0.2 / z^e) beside it, so the gain computer multiplies where it would divide. z^e
        sits in the recursion, and z (a slow average) moves by a few parts in a million per sample:
        z^e and z^-e follow by their series to u^4 (exact to far below a unit in the last place while
        |u| <= 2^-12; a larger step, or a change of exponent, takes the exact power again). 1 / z
        itself is exact, off the recursion's path. */
    template <typename V>
    struct SteppedKnee
    {
        SteppedPowers<V> powers;
        PowerSeries<V, 4> series {};
        V previousBase = broadcast<V> (1.0), inversePreviousBase = broadcast<V> (1.0), previousExponent = broadcast<V> (0.0);

        struct Width
        {
            V kneeDb, inverseTwoKnee;
        };

        SIMD_INLINE Width next (V base, V exponent) noexcept
        {
            const V u = (base - previousBase) * inversePreviousBase;
            const auto step = powers.step (u, (vabs (u) <= broadcast<V> (1.0 / 4096.0)) & (exponent == previousExponent), series);
            if (step.allKept)
                powers.take (step);
            else
            {
                const V exact = vpow (base, exponent);
                powers.take (step, exact, 1.0 / exact);
                series.setExponent (exponent);
                previousExponent = exponent;
            }

            previousBase = base;
            inversePreviousBase = 1.0 / base;  // off the recursion's path: the next sample needs it

            return { vmax (broadcast<V> (2.0), 2.5 * powers.first), vmin (broadcast<V> (0.25), 0.2 * powers.second) };
        }
    };

    /** A detector level in dB, as the gain computer reads it. */
    template <typename V>
    SIMD_INLINE V levelDbOf (V x) noexcept
    {
        constexpr double log10OfE = 0.43429448190325182765;
        return 20.0 * (vlog (vabs (x) + 1e-12) * log10OfE);
    }

    /** The infinite-ratio gain computer with a soft knee: the reduction in dB for a level in dB
        (levelDbOf). */
    template <typename V>
    SIMD_INLINE V reductionFor (V levelDb, V thresholdDb, V kneeDb, V inverseTwoKnee) noexcept
    {
        const V over = levelDb - thresholdDb;
        const V inKnee = (over + kneeDb * 0.5) * (over + kneeDb * 0.5) * inverseTwoKnee;
        return select (2.0 * over < -kneeDb, broadcast<V> (0.0), select (2.0 * vabs (over) <= kneeDb, inKnee, over));
    }
} // namespace knee_gain

#pragma once

#include "dsp/SpectralFluxDetector.h"
#include "dsp/TimingLimits.h"
#include "dsp/simd/DoubleMath.h"

#include <cmath>

/**
    Mode A's timing: the crest factor of the key, its peak level over its RMS level, from a peak
    hold and a 200 ms mean of the squared detector level. Transients (a high crest factor) shorten
    both times with its square; a steady signal (crest factor 1) gets the longest.

    Like the flux detector's followers, a value type written once for one band and for several side
    by side: the band engine runs four in the lanes of a vector.
*/
struct CrestFactorDetector
{
    /** The mean's time constant, which the peak hold falls with too. */
    static constexpr double meanSeconds = 0.2;

    /** The followers' smoothing coefficient at a rate: exp(-1 / (0.2 s fs)). */
    static double coefficient (double sampleRate) noexcept { return std::exp (-1.0 / (meanSeconds * sampleRate)); }

    /** The peak hold and the mean of the squared detector level. */
    template <typename V>
    struct Followers
    {
        V peakPower, meanPower;

        /** The followers one sample on, given the squared detector level. */
        SIMD_INLINE Followers next (V power, V coeff, V oneMinusCoeff) const noexcept
        {
            using namespace simd;
            return { vmax (power, coeff * peakPower + oneMinusCoeff * power), coeff * meanPower + oneMinusCoeff * power };
        }
    };

    /** The one timing formula, with c the crest factor (at least 1): attack 160 / c^2 ms held to
        [minimumMs, 80], release 2000 / c^2 less that unclamped attack, held to [minimumMs, 1000]. */
    template <typename V>
    SIMD_INLINE static SpectralFluxDetector::Times<V> crestTimes (const Followers<V>& f, V minimumMs) noexcept
    {
        using namespace simd;
        const V floor = broadcast<V> (1e-24);
        const V crestFactor = vmax (broadcast<V> (1.0), vsqrt (vmax (f.peakPower, floor)) / vsqrt (vmax (f.meanPower, floor)));
        const V crestSquared = crestFactor * crestFactor;
        const V unclampedAttack = 160.0 / crestSquared;
        return { vlimit (minimumMs, broadcast<V> (timing_limits::longestAttackMs), unclampedAttack),
                 vlimit (minimumMs, broadcast<V> (timing_limits::longestReleaseMs), 2000.0 / crestSquared - unclampedAttack) };
    }
};

#pragma once

// What the band engine's kernel holds in vector registers from sample to sample, a lane per band:
// the members the field lists in BandEngine.h name. Part of the kernel (BandKernel.h).

#include "dsp/BandEngine.h"
#include "dsp/CrestFactorDetector.h"
#include "dsp/SpectralFluxDetector.h"
#include "dsp/simd/DoubleMath.h"

namespace band_kernel
{
    using namespace simd;

    /** What one sample of the compressor moves, for up to four bands side by side: every lane of
        each member belongs to one band. A bypassed band's lanes keep their values (see takeWhere). */
    template <typename V>
    struct MovingState
    {
        SpectralFluxDetector::Followers<V> flux;
        CrestFactorDetector::Followers<V> crest;
        V reductionAverage, peakStage, smoothStage, reduction;

        /** Takes the fresh values in the lanes the mask selects, keeping the others. */
        template <typename Mask>
        SIMD_INLINE void takeWhere (Mask m, const MovingState& fresh) noexcept
        {
           #define TARNWICK_TAKE(lane, member, atRest, restartedBy) member = select (m, fresh.member, member);
            TARNWICK_BAND_MOVING_VALUES (TARNWICK_TAKE)
           #undef TARNWICK_TAKE
        }
    };

    /** The timing side: the flux's proposals, and the envelope coefficients with the times they
        were worked out for (TARNWICK_BAND_TIMING_VALUES). */
    template <typename V>
    struct TimingState
    {
        V fluxAttackMs, fluxReleaseMs, lastAttackMs, lastReleaseMs, attackCoeff, releaseCoeff;
    };

    /** An envelope coefficient, exp(-1 / (ms * samples per ms)), worked out again only in the
        detecting lanes whose time moved: times sit on their limits for long stretches. */
    template <typename V, typename Mask>
    SIMD_INLINE void updateCoefficient (V& coeff, V& lastMs, V ms, Mask detecting, V msToSamples) noexcept
    {
        const Mask changed = detecting & (ms != lastMs);
        if (anyTrue (changed))
        {
            coeff = select (changed, vexp (-1.0 / (ms * msToSamples)), coeff);
            lastMs = select (changed, ms, lastMs);
        }
    }
} // namespace band_kernel

#include "dsp/BandEngine.h"
#include "dsp/BandKernel.h"
#include "dsp/CrestFactorDetector.h"
#include "dsp/simd/Dispatch.h"

#include <cmath>

//==============================================================================
BandEngine::BandEngine()
{
    prepare (44100.0, 1, 1, 1);
}

void BandEngine::LaneState::rest (int b, int kinds) noexcept
{
   #define TARNWICK_REST(lane, member, atRest, restartedBy) \
    if ((kinds & restartedBy##Values) != 0)                 \
        lane[b] = atRest;
    TARNWICK_BAND_MOVING_VALUES (TARNWICK_REST)
    TARNWICK_BAND_TIMING_VALUES (TARNWICK_REST)
   #undef TARNWICK_REST
}

bool BandEngine::LaneState::allFinite (int b, int kinds) const noexcept
{
    // One test of the sum: a NaN or an infinity anywhere makes it non-finite (the values are
    // levels, envelopes and times, far from overflowing when added).
    double sum = 0.0;
   #define TARNWICK_CHECK(lane, member, atRest, restartedBy) \
    if ((kinds & restartedBy##Values) != 0)                  \
        sum += lane[b];
    TARNWICK_BAND_MOVING_VALUES (TARNWICK_CHECK)  // the times follow from these
   #undef TARNWICK_CHECK
    return std::isfinite (sum);
}

void BandEngine::prepare (double newSampleRate, int bandsToRun, int mainChannels, int keyChannels)
{
    sampleRate = newSampleRate;
    numBands = juce::jlimit (1, maxBands, bandsToRun);
    kneeAverageCoeff = std::exp (-1.0 / (2.0 * sampleRate));
    crestCoeff = CrestFactorDetector::coefficient (sampleRate);

    for (int b = 0; b < numBands; ++b)
        bands[(size_t) b].prepare (sampleRate, mainChannels, keyChannels);

    for (int b = 0; b < maxBands; ++b)
        state.rest (b, LaneState::cacheValues);  // the coefficients depend on the rate

    reset();
}

void BandEngine::reset() noexcept
{
    for (int b = 0; b < maxBands; ++b)
        state.rest (b, LaneState::fluxValues | LaneState::envelopeValues);

    for (int b = 0; b < numBands; ++b)
        bands[(size_t) b].reset();
}

void BandEngine::recoverFromNonFinite (int b) noexcept
{
    auto& band = bands[(size_t) b];

    // A broken analysis or flux follower: the analysis starts again from an empty history.
    if (! (state.allFinite (b, LaneState::fluxValues) && std::isfinite (band.flux.getFluxNorm())))
    {
        band.flux.clearAnalysis();
        state.rest (b, LaneState::fluxValues);
    }

    // A broken envelope, knee average or gain history: the band's dynamics start again.
    if (state.allFinite (b, LaneState::envelopeValues) && std::isfinite (band.gainHistorySum))
        return;

    state.rest (b, LaneState::envelopeValues);
    band.restartAfterNonFinite();
}

template <typename SampleType>
bool BandEngine::anyGainMoves (const Signals<SampleType>* signals) const noexcept
{
    for (int b = 0; b < numBands; ++b)
    {
        const auto& band = bands[(size_t) b];
        const auto& end = band.gainsAtBlockEnd;
        const auto& sig = signals[b];
        if (end.valid && (end.bandInputGain != sig.bandInputGain || end.bandOutputGain != sig.bandOutputGain
                          || (! sig.bypassed && end.makeupDb != band.makeupDb)))
            return true;
    }
    return false;
}

template <typename SampleType>
void BandEngine::followPlacements (const Signals<SampleType>* signals) noexcept
{
    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bands[(size_t) b];
        const auto placement = placementOf (band, signals[b]);
        if (placement == band.placementInDelay)
            continue;

        // The lookahead still holds the last placement's components: the same audio, rewritten as
        // the new placement's, so a switch loses nothing the delay holds.
        band.delay.forEachPair ([from = band.placementInDelay, to = placement] (double& first, double& second)
        {
            double l = 0.0, r = 0.0;
            stereo_placement::join (from, first, second, l, r);
            first = stereo_placement::worked (to, l, r);
            second = stereo_placement::other (to, l, r);
        });
        band.placementInDelay = placement;
    }
}

template <typename SampleType>
void BandEngine::process (const Signals<SampleType>* signals) noexcept
{
    followPlacements (signals);

    // A block in which the host moved a gain runs a kernel of its own: with the gliding in the
    // same code, every block would pay for it.
    const bool glides = anyGainMoves (signals);

   #if defined (__x86_64__) || defined (__i386__)
    if (simd::wideVectorsEnabled())
        return glides ? runGlidingWide (*this, signals) : runWide (*this, signals);
   #endif

    if (glides)
        runKernel<simd::Float64x2x2, true> (*this, signals);
    else
        runKernel<simd::Float64x2x2, false> (*this, signals);
}

#if defined (__x86_64__) || defined (__i386__)
 #define TARNWICK_WIDE_VECTORS __attribute__ ((target ("avx2")))
 using WideVector = simd::Float64x4;
#else
 #define TARNWICK_WIDE_VECTORS
 using WideVector = simd::Float64x2x2;
#endif

// The same code compiled for AVX2 (without FMA, so the arithmetic and its rounding are unchanged);
// everything the kernel uses is force-inlined, so no AVX instruction leaks into shared code.
TARNWICK_WIDE_VECTORS void BandEngine::runWide (BandEngine& e, const Signals<float>* s) noexcept        { runKernel<WideVector, false> (e, s); }
TARNWICK_WIDE_VECTORS void BandEngine::runWide (BandEngine& e, const Signals<double>* s) noexcept       { runKernel<WideVector, false> (e, s); }
TARNWICK_WIDE_VECTORS void BandEngine::runGlidingWide (BandEngine& e, const Signals<float>* s) noexcept  { runKernel<WideVector, true> (e, s); }
TARNWICK_WIDE_VECTORS void BandEngine::runGlidingWide (BandEngine& e, const Signals<double>* s) noexcept { runKernel<WideVector, true> (e, s); }

#undef TARNWICK_WIDE_VECTORS

template void BandEngine::process<float> (const Signals<float>*) noexcept;
template void BandEngine::process<double> (const Signals<double>*) noexcept;

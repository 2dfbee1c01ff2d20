#pragma once

#include "dsp/BandProcessor.h"

#include <array>

// Every value a band carries from sample to sample, named once. Each is a lane array of the
// engine's LaneState, which the kernel loads into the member of its register state named here and
// stores back (BandKernelState.h declares those members: one left out there fails to compile), and
// has its value at rest and the fault that restarts it:
//   flux      a broken flux analysis or follower restarts it (with the analysis);
//   envelope  a broken envelope, knee average or gain history restarts it;
//   cache     worked out again from the times it was made for; preparation alone clears it.
//
//   X (lane array, kernel member, value at rest, restarted by)
#define TARNWICK_BAND_MOVING_VALUES(X)                                                 \
    X (fluxAttackEnv,    flux.attackEnv,   0.0, flux)                                   \
    X (fluxReleaseEnv,   flux.releaseEnv,  0.0, flux)                                   \
    X (fluxFloor,        flux.floor,       0.0, flux)                                   \
    X (fluxSmoothed,     flux.smoothed,    0.0, flux)                                   \
    X (crestPeakPower,   crest.peakPower,  0.0, envelope)                               \
    X (crestMeanPower,   crest.meanPower,  0.0, envelope)                               \
    X (reductionAverage, reductionAverage, 0.0, envelope)                               \
    X (peakStage,        peakStage,        0.0, envelope)                               \
    X (smoothStage,      smoothStage,      0.0, envelope)                               \
    X (reduction,        reduction,        0.0, envelope)

// The timing side: the flux's proposals, and the envelope coefficients with the times they were
// worked out for (times sit on their limits for long stretches, and exp is costly).
#define TARNWICK_BAND_TIMING_VALUES(X)                                                 \
    X (fluxAttackMs,  fluxAttackMs,  SpectralFluxDetector::restingAttackMs,  flux)      \
    X (fluxReleaseMs, fluxReleaseMs, SpectralFluxDetector::restingReleaseMs, flux)      \
    X (lastAttackMs,  lastAttackMs,  -1.0, cache)                                       \
    X (lastReleaseMs, lastReleaseMs, -1.0, cache)                                       \
    X (attackCoeff,   attackCoeff,   0.0,  cache)                                       \
    X (releaseCoeff,  releaseCoeff,  0.0,  cache)

/**
    The band compressors, up to four, run side by side: each band's moving state (the flux and crest
    followers, the knee average, the two envelope stages and the timing with its cached coefficients)
    lives here for good, one lane per band, as a structure of arrays that the kernel loads into vector
    registers by name and stores back the same way. Each band's own parts (settings, analysis, delay,
    gain history, mix ramp) are its BandProcessor.

    Runs exactly as each band would run alone: a band's result never depends on its neighbours, on
    how many bands share the engine, or on the vector width (AVX2, chosen at run time, or SSE2).

    Contract: prepare() allocates and resets; setBlockParameters() and process() are noexcept,
    allocate nothing and run on the audio thread, once per block in that order.
*/
class BandEngine
{
public:
    static constexpr int maxBands = 4;

    /** What process() takes for one band. The gains are this block's values: where one differs from
        the value the band's last block ended on, it moves there along a straight line across the
        block (BandProcessor::gainRampAt). */
    template <typename SampleType>
    struct Signals
    {
        juce::AudioBuffer<SampleType>* band = nullptr;
        const juce::AudioBuffer<SampleType>* key = nullptr;  // may be `band` itself, not another band's
        bool bypassed = false;
        double bandInputGain = 1.0, bandOutputGain = 1.0;
    };

    BandEngine();

    /** Sizes `numBands` bands (1 to 4) for a rate and channel counts, and resets them. */
    void prepare (double sampleRate, int numBands, int mainChannels, int keyChannels);

    /** Back to the state prepare() leaves, keeping the sizes and the mix ramps. Allocation-free, for
        the audio thread: the pipeline restarts the bands with it when it wakes from a full bypass. */
    void reset() noexcept;

    int getNumBands() const noexcept { return numBands; }
    const BandProcessor& band (int b) const noexcept { return bands[(size_t) b]; }

    void setBlockParameters (int b, const BandProcessor::BlockSettings& settings) noexcept
    {
        bands[(size_t) b].setBlockParameters (settings);
    }

    /** Runs every band over the block: signals[b] for band b. All buffers hold the same number of
        samples. */
    template <typename SampleType>
    void process (const Signals<SampleType>* signals) noexcept;

    /** A one-band engine's band, in place, its level measured from `key` (which may be `band`). */
    template <typename SampleType>
    void process (juce::AudioBuffer<SampleType>& band, const juce::AudioBuffer<SampleType>& key, bool bypassed,
                  double bandInputGain, double bandOutputGain) noexcept
    {
        const Signals<SampleType> signals[] = { { &band, &key, bypassed, bandInputGain, bandOutputGain } };
        process (signals);
    }

    //==============================================================================
    // One band's value of the moving state, for the meters and the tests.
    double gainReductionDb (int b) const noexcept     { return state.reduction[b]; }
    double reductionAverage (int b) const noexcept    { return state.reductionAverage[b]; }
    double crestPeakPower (int b) const noexcept      { return state.crestPeakPower[b]; }
    double crestMeanPower (int b) const noexcept      { return state.crestMeanPower[b]; }
    double smoothedFlux (int b) const noexcept        { return state.fluxSmoothed[b]; }
    double fluxAttackMs (int b) const noexcept        { return state.fluxAttackMs[b]; }
    double fluxReleaseMs (int b) const noexcept       { return state.fluxReleaseMs[b]; }

private:
    /** Everything a band moves from sample to sample (the lists above), one array per quantity,
        a lane per band. */
    struct LaneState
    {
       #define TARNWICK_LANE_ARRAY(lane, member, atRest, restartedBy) alignas (32) double lane[maxBands] {};
        TARNWICK_BAND_MOVING_VALUES (TARNWICK_LANE_ARRAY)
        TARNWICK_BAND_TIMING_VALUES (TARNWICK_LANE_ARRAY)
       #undef TARNWICK_LANE_ARRAY

        /** Which values: those a fault of the flux or of the envelope restarts, and the caches. */
        enum Kinds : int
        {
            fluxValues = 1,
            envelopeValues = 2,
            cacheValues = 4
        };

        /** Band b's values of the kinds asked for at rest. */
        void rest (int b, int kinds) noexcept;

        /** Whether every moving value of band b of the kinds asked for is finite (the timing
            values are worked out from them). */
        bool allFinite (int b, int kinds) const noexcept;
    };

    template <typename V, typename SampleType, bool glides>
    class Kernel;

    template <typename V, bool glides, typename SampleType>
    SIMD_INLINE static void runKernel (BandEngine&, const Signals<SampleType>*) noexcept;
    static void runWide (BandEngine&, const Signals<float>*) noexcept;
    static void runWide (BandEngine&, const Signals<double>*) noexcept;
    static void runGlidingWide (BandEngine&, const Signals<float>*) noexcept;
    static void runGlidingWide (BandEngine&, const Signals<double>*) noexcept;

    template <typename SampleType>
    bool anyGainMoves (const Signals<SampleType>*) const noexcept;

    /** The placement a band works in this block: its own on a stereo band, else Stereo (a mono
        band has no mid, side or channels to choose). */
    template <typename SampleType>
    static StereoPlacement placementOf (const BandProcessor& band, const Signals<SampleType>& signals) noexcept
    {
        const bool stereoBand = signals.band->getNumChannels() >= 2 && band.delay.getNumChannels() >= 2;
        return stereoBand ? band.placement : StereoPlacement::stereo;
    }

    /** Where a band's placement changed, the audio its lookahead holds is rewritten in the new one. */
    template <typename SampleType>
    void followPlacements (const Signals<SampleType>*) noexcept;

    /** A NaN or infinity from the host must not live on in a band's envelopes and running sums:
        that band starts again from silence (its delay line flushes itself within the lookahead). */
    void recoverFromNonFinite (int b) noexcept;

    static constexpr int chunkSize = BandProcessor::chunkSize;

    std::array<BandProcessor, maxBands> bands;
    LaneState state;
    int numBands = 1;
    double sampleRate = 44100.0;
    double kneeAverageCoeff = 0.0;  // exp(-1 / (2 fs)): the knee's 2 s average
    double crestCoeff = 0.0;        // exp(-1 / (0.2 fs)): the crest followers' 200 ms
};

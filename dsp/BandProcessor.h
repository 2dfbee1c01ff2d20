#pragma once

#include "dsp/DelayLine.h"
#include "dsp/SpectralFluxDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

/**
    The compressor of one frequency band: a soft-knee limiter (above the threshold the reduction
    equals the overshoot) with programme-dependent timing, an adaptive knee, make-up, a moving
    average of the gain over the lookahead window, a lookahead delay and a per-band dry/wet mix.

    Timing comes from the crest factor of the key (mode A) or from its spectral flux (mode B).
    Everything is computed in double whatever the buffer type.

    Contract: prepare() allocates and resets; setBlockParameters() and process() are noexcept,
    allocate nothing and run on the audio thread, once per block in that order.
*/
class BandProcessor
{
public:
    /** Crest-factor timing: a peak hold and a mean of the squared detector level (200 ms). A value
        type like the flux detector's followers, written once for one band and for several side by
        side. */
    template <typename V>
    struct CrestFollowers
    {
        V peakPower, meanPower;

        /** The followers one sample on, given the squared detector level. */
        SIMD_INLINE CrestFollowers next (V power, V coeff, V oneMinusCoeff) const noexcept
        {
            using namespace simd;
            return { vmax (power, coeff * peakPower + oneMinusCoeff * power), coeff * meanPower + oneMinusCoeff * power };
        }

        struct Times
        {
            V attackMs, releaseMs;
        };

        /** Attack and release proposals in ms: both shorten with the square of the crest factor. */
        SIMD_INLINE Times proposeTimes (V minimumMs) const noexcept
        {
            using namespace simd;
            const V floor = broadcast<V> (1e-24);
            const V crestFactor = vmax (broadcast<V> (1.0), vsqrt (vmax (peakPower, floor)) / vsqrt (vmax (meanPower, floor)));
            const V crestSquared = crestFactor * crestFactor;
            const V unclampedAttack = 160.0 / crestSquared;
            return { vlimit (minimumMs, broadcast<V> (80.0), unclampedAttack),
                     vlimit (minimumMs, broadcast<V> (1000.0), 2000.0 / crestSquared - unclampedAttack) };
        }
    };

    struct CrestFactorDetector
    {
        double sampleRate = 44100.0;
        double coeff = 0.0;
        CrestFollowers<double> followers {};
        double minimumTimeMs = 0.1;
    };

    /** What the pipeline reads for this band once per block. */
    struct BlockSettings
    {
        double thresholdDb = 0.0;
        double lowerEdgeHz = 20.0;    // 20 Hz for the lowest band, else the ordered crossover below it
        bool autoGain = false;
        double outputGainDb = 0.0;    // make-up while auto gain is off
        double mixPercent = 100.0;
        int lookaheadSamples = 0;
        bool modeB = false;           // spectral-flux timing instead of crest-factor timing
    };

    BandProcessor();

    void prepare (double newSampleRate, int mainChannels, int keyChannels);

    /** Back to the state prepare() leaves (silent delay lines, envelopes and detectors at rest,
        unity gain history), keeping the sizes and the mix ramp. Allocation-free, for the audio
        thread: the pipeline restarts the bands with it when it wakes from a full bypass. */
    void reset() noexcept;

    void setBlockParameters (const BlockSettings& settings) noexcept;

    /** Compresses `band` in place, measuring the level from `key` (which may be `band` itself). */
    template <typename SampleType>
    void process (juce::AudioBuffer<SampleType>& band, const juce::AudioBuffer<SampleType>& key,
                  bool bypassed, double bandInputGain, double bandOutputGain) noexcept
    {
        BandProcessor* self[] = { this };
        const Signals<SampleType> signals[] = { { &band, &key, bypassed, bandInputGain, bandOutputGain } };
        processTogether (self, signals, 1);
    }

    /** What process() takes for one band, so that several bands can be handed over at once. The
        gains are this block's values: where one differs from the value the band's last block ended
        on, it moves there along a straight line across the block (see gainRampAt). */
    template <typename SampleType>
    struct Signals
    {
        juce::AudioBuffer<SampleType>* band = nullptr;
        const juce::AudioBuffer<SampleType>* key = nullptr;
        bool bypassed = false;
        double bandInputGain = 1.0, bandOutputGain = 1.0;
    };

    static constexpr int maxTogether = 4;

    /** Runs up to four bands over the same block, exactly as process() would run each of them in
        turn, but with their detectors and envelopes side by side in the lanes of vector registers.
        All bands must be prepared at the same rate, their buffers must hold the same number of
        samples, and a band's key may be its own band buffer but not another band's. */
    template <typename SampleType>
    static void processTogether (BandProcessor* const* bands, const Signals<SampleType>* signals, int numBands) noexcept;

    /** Gain reduction in dB after the envelope, as of the last processed sample. */
    double gainReductionDb = 0.0;

    //==============================================================================
    double getThresholdDb() const noexcept { return thresholdDb; }
    double getMakeupDb() const noexcept { return makeupDb; }
    double getReductionAverage() const noexcept { return reductionAverage; }
    int getDelayLength() const noexcept { return delay.getLength(); }
    int getEffectiveDelay() const noexcept { return effectiveDelay; }
    int getGainHistoryLength() const noexcept { return gainHistoryLength; }
    const CrestFactorDetector& getCrest() const noexcept { return crest; }
    const SpectralFluxDetector& getFlux() const noexcept { return flux; }

    /** Shortest attack/release for a band whose lower edge is `lowerEdgeHz`: 1000 / f ms in [0.1, 25]. */
    static double minimumTimeForEdge (double lowerEdgeHz) noexcept;

    /** A gain the host moved between blocks, at sample i of a block of n: from + (to - from) * ((i + 1) / n),
        in double, the division first. The block ends on `to`, where the next one starts: no step at any
        block boundary. Used for the make-up (in dB) and the band gains (as factors). */
    static double gainRampAt (double from, double to, int i, int n) noexcept
    {
        return from + (to - from) * ((double) (i + 1) / (double) n);
    }

private:
    void recoverFromNonFinite() noexcept;

    // The engine that runs up to four bands side by side, one band per vector lane (BandProcessor.cpp),
    // with the gains the host moved gliding across the block or (for every other block) without.
    template <typename V, typename SampleType, bool glides>
    class Kernel;

    template <typename V, bool glides, typename SampleType>
    SIMD_INLINE static void runTogether (BandProcessor* const*, const Signals<SampleType>*, int) noexcept;
    static void runTogetherWide (BandProcessor* const*, const Signals<float>*, int) noexcept;
    static void runTogetherWide (BandProcessor* const*, const Signals<double>*, int) noexcept;
    static void runGlidingWide (BandProcessor* const*, const Signals<float>*, int) noexcept;
    static void runGlidingWide (BandProcessor* const*, const Signals<double>*, int) noexcept;

    template <typename SampleType>
    static bool anyGainMoves (BandProcessor* const*, const Signals<SampleType>*, int) noexcept;

    double sampleRate = 44100.0;
    double thresholdDb = 0.0;
    double makeupDb = 0.0;
    double peakStageDb = 0.0;
    double smoothStageDb = 0.0;
    double reductionAverage = 0.0;
    double kneeAverageCoeff = 0.0;  // exp(-1 / (2 fs)): constant per rate, so worked out once
    double lastAttackMs = -1.0, lastReleaseMs = -1.0, attackCoeff = 0.0, releaseCoeff = 0.0;

    /** Everything the compressor moves from sample to sample, in the order of the kernel's lane state. */
    static constexpr int numLaneStateValues = 16;
    std::array<double*, numLaneStateValues> laneStateValues() noexcept;
    bool modeB = false;

    CrestFactorDetector crest;
    SpectralFluxDetector flux;
    std::vector<double> detectorInput;
    std::vector<double> keyChunk;  // a chunk of detector values, channel-major, chunkSize apart

    static constexpr int chunkSize = 64;  // samples per pass of the band engine

    DelayLine delay;  // the lookahead: the band's audio waits for its gain
    int effectiveDelay = 0;

    std::vector<double> gainHistory;
    double gainHistorySum = 0.0;
    int gainHistoryPos = 0;
    int gainHistoryLength = 0;

    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> mixSmoother;

    /** Where the gains the host can move stood at the end of the last block that ran: the next block
        moves from there. Not valid after prepare() or reset(), so a first block starts at its values. */
    struct GainsAtBlockEnd
    {
        double makeupDb = 0.0, bandInputGain = 1.0, bandOutputGain = 1.0;
        bool valid = false;
    };

    GainsAtBlockEnd gainsAtBlockEnd;
};

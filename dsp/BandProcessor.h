#pragma once

#include "dsp/SpectralFluxDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>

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
    /** Crest-factor timing: peak-hold and mean of the squared detector level (200 ms). */
    struct CrestFactorDetector
    {
        double sampleRate = 44100.0;
        double coeff = 0.0;
        double peakPower = 0.0;
        double meanPower = 0.0;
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

    /** What process() takes for one band, so that several bands can be handed over at once. */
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
    int getDelayLength() const noexcept { return delayLength; }
    int getEffectiveDelay() const noexcept { return effectiveDelay; }
    int getGainHistoryLength() const noexcept { return gainHistoryLength; }
    const CrestFactorDetector& getCrest() const noexcept { return crest; }
    const SpectralFluxDetector& getFlux() const noexcept { return flux; }

    /** Shortest attack/release for a band whose lower edge is `lowerEdgeHz`: 1000 / f ms in [0.1, 25]. */
    static double minimumTimeForEdge (double lowerEdgeHz) noexcept;

private:
    void recoverFromNonFinite() noexcept;

    template <typename V, typename SampleType>
    __attribute__ ((always_inline)) static inline void runTogether (BandProcessor* const*, const Signals<SampleType>*, int) noexcept;
    static void runTogetherWide (BandProcessor* const*, const Signals<float>*, int) noexcept;
    static void runTogetherWide (BandProcessor* const*, const Signals<double>*, int) noexcept;

    double sampleRate = 44100.0;
    double thresholdDb = 0.0;
    double makeupDb = 0.0;
    double peakStageDb = 0.0;
    double smoothStageDb = 0.0;
    double reductionAverage = 0.0;
    double kneeAverageCoeff = 0.0;  // exp(-1 / (2 fs)): constant per rate, so worked out once
    double lastAttackMs = -1.0, lastReleaseMs = -1.0, attackCoeff = 0.0, releaseCoeff = 0.0;
    bool modeB = false;

    CrestFactorDetector crest;
    SpectralFluxDetector flux;
    std::vector<double> detectorInput;
    std::vector<double> keyChunk;  // a chunk of detector values, channel-major, chunkSize apart

    static constexpr int chunkSize = 64;  // samples per pass of the band engine

    std::vector<double> delayLines;  // numDelayChannels lines of delayLength, channel-major
    int numDelayChannels = 0;
    int delayLength = 0;
    int delayWritePos = 0;
    int effectiveDelay = 0;

    std::vector<double> gainHistory;
    double gainHistorySum = 0.0;
    int gainHistoryPos = 0;
    int gainHistoryLength = 0;

    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> mixSmoother;
};

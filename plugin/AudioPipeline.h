#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/BandEngine.h"
#include "dsp/DelayLine.h"
#include "dsp/FourBandSplitter.h"
#include "plugin/ParameterTable.h"

#include <array>
#include <atomic>
#include <limits>

/** The meter values the audio thread publishes once per block for the window: each an independent
    atomic float (release store per block, acquire load in the window). */
struct MeterValues
{
    MeterValues();

    std::array<std::atomic<float>, 4> bandGainReductionDb;  // 0 for a band that is bypassed or not heard
    std::array<std::atomic<float>, 4> bandLevelDb;          // RMS of the band's output, -200 for silence
    std::array<std::atomic<float>, 2> inputLevelDb;         // decaying peaks, -100 floor
    std::array<std::atomic<float>, 2> outputLevelDb;
};

/** What one block runs with: every parameter's value as the host left it, read once per block, by
    position in the parameter table (a new parameter needs nothing here). */
struct BlockParameters
{
    using Index = tarnwick::param::Index;

    std::array<float, tarnwick::param::count> values = defaults();
    int lookaheadSamples = 0;

    float operator[] (Index i) const noexcept { return values[(size_t) i]; }
    bool on (Index i) const noexcept { return values[(size_t) i] > 0.5f; }

    /** A band's own parameter: forBand (param::threshLow, 2) is HIGH-MID's threshold. */
    float forBand (Index lowBand, int band) const noexcept { return (*this)[tarnwick::param::ofBand (lowBand, band)]; }
    bool onForBand (Index lowBand, int band) const noexcept { return on (tarnwick::param::ofBand (lowBand, band)); }

    static_assert (tarnwick::numStereoPlacements == stereo_placement::count, "a name for every placement");

    /** A band's stereo placement, from its choice's index (rounded, held to the choices). */
    StereoPlacement placementOf (int band) const noexcept
    {
        const float index = (*this)[tarnwick::param::stereoOf (band)];
        const int i = std::isfinite (index) ? juce::jlimit (0, stereo_placement::count - 1, (int) std::lround (index)) : 0;
        return static_cast<StereoPlacement> (i);
    }

    static std::array<float, tarnwick::param::count> defaults() noexcept
    {
        std::array<float, tarnwick::param::count> d {};
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = tarnwick::parameterTable[i].defaultValue;
        return d;
    }
};

/**
    The audio path, one block at a time: input meter and gain, the dry and key signals delayed by the
    lookahead, the split into four bands, the four compressors side by side, solo and the band sum,
    the bypass and listen cross-fades, the output meter.

    Owns every piece of engine state: the two splitters, the four bands, the work buffers in both
    precisions, the dry and key delay lines, the ramps and the meter envelopes.

    Contract: prepare() allocates and runs while no block is being processed; process() runs on the
    audio thread, allocates nothing within the prepared block size and channel counts, and calls
    nothing that blocks.
*/
class AudioPipeline
{
public:
    static constexpr int numBands = tarnwick::numBands;

    explicit AudioPipeline (MeterValues& metersToPublish);

    /** Sizes everything for a rate, channel counts and a largest block. The ramps start where
        `current` says (a host that prepares while bypassed must not hear a fade in). */
    void prepare (double sampleRate, int mainChannels, int sidechainChannels, int maxBlockSize, bool doublePrecision,
                  const BlockParameters& current);

    /** Processes `main` in place. `sidechain` is the host's sidechain bus, or null when the layout
        has none. */
    template <typename SampleType>
    void process (juce::AudioBuffer<SampleType>& main, juce::AudioBuffer<SampleType>* sidechain, const BlockParameters&) noexcept;

    /** The loudest peak the level meters take in (+100 dBFS): an infinite sample reads as this. */
    static constexpr double meterCeiling = 1.0e5;

private:
    template <typename SampleType>
    struct WorkBuffers
    {
        std::array<juce::AudioBuffer<SampleType>, 4> bands, sidechainBands;
        juce::AudioBuffer<SampleType> dry, key;
    };

    template <typename SampleType>
    WorkBuffers<SampleType>& buffersFor() noexcept;

    template <typename SampleType>
    static void sizeBuffers (WorkBuffers<SampleType>&, int mainChannels, int sidechainChannels, int samples);

    // The stages of a block, in the order it flows.
    template <typename SampleType>
    void delayDry (const juce::AudioBuffer<SampleType>& main, int latency) noexcept;
    template <typename SampleType>
    void delayKey (const juce::AudioBuffer<SampleType>& sidechain, int mainChannels, int latency) noexcept;
    template <typename SampleType>
    void passBypassed (juce::AudioBuffer<SampleType>& main) noexcept;
    template <typename SampleType>
    void splitIntoBands (juce::AudioBuffer<SampleType>& main, juce::AudioBuffer<SampleType>* sidechain,
                         const BlockParameters&, double inputGain, const std::array<double, 3>& crossovers) noexcept;
    template <typename SampleType>
    void compressBands (const BlockParameters&, bool sidechainActive, const std::array<double, 3>& crossovers,
                        bool anySolo) noexcept;
    template <typename SampleType>
    void sumBands (juce::AudioBuffer<SampleType>& main, const BlockParameters&, bool anySolo) noexcept;
    template <typename SampleType>
    void addFading (juce::AudioBuffer<SampleType>& main, const juce::AudioBuffer<SampleType>& band, double& audibility,
                    double target) noexcept;
    template <typename SampleType>
    void crossFadeToDryAndKey (juce::AudioBuffer<SampleType>& main, const BlockParameters&, bool keyDelayed) noexcept;

    /** Makes the engine start again from silence (after a full bypass): nothing it held from before
        may reach the output. */
    void restart() noexcept;

    /** A decaying peak per side of a bus, published in dB. */
    template <typename SampleType>
    void meterPeaks (const juce::AudioBuffer<SampleType>& bus, double gain, std::array<double, 2>& envelope,
                     std::array<std::atomic<float>, 2>& published) noexcept;

    /** A dB parameter's linear gain, worked out again only when the parameter moves (it is read every
        block, and the power function is the costly part of reading it). */
    struct GainFromDecibels
    {
        float lastDb = std::numeric_limits<float>::quiet_NaN();
        double gain = 1.0;
        double operator() (float dB) noexcept;
    };

    //==============================================================================
    MeterValues& meters;

    FourBandSplitter mainSplitter, sidechainSplitter;
    BandEngine bands;
    WorkBuffers<float> floatBuffers;
    WorkBuffers<double> doubleBuffers;
    DelayLine dryDelay, keyDelay;

    double sampleRate = 44100.0;
    bool asleep = false;        // a full bypass has stopped the engine; it restarts when it runs again
    int bypassHoldSamples = 0;  // after a restart, samples the output stays dry while the engine refills
    double bypassMix = 0.0, listenMix = 0.0;

    GainFromDecibels inputGain;
    std::array<GainFromDecibels, 4> bandInputGain, bandOutputGain;

    // The input gain where the last block left it: a new value is reached along a straight line
    // across the block. Not valid after preparation or a restart: the first block starts at its value.
    double inputGainAtBlockEnd = 1.0;
    bool inputGainAtBlockEndValid = false;

    // How much of each band the sum hears, 0..1: solo switches it over 10 ms rather than in one
    // sample (a band cut off mid-cycle clicks). Set to the switches by preparation and restarts.
    std::array<double, 4> bandAudibility { 1.0, 1.0, 1.0, 1.0 };
    bool bandAudibilityValid = false;

    std::array<double, 2> inputPeak {}, outputPeak {};
    int peakDecaySamples = -1;
    double peakDecay = 0.0, peakDecayRate = 0.0;
};

#pragma once

#include "dsp/DelayLine.h"
#include "dsp/SpectralFluxDetector.h"
#include "dsp/StereoPlacement.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/**
    What one band's compressor keeps for itself: its settings for the block, the spectral-flux
    analysis of its key, the lookahead delay of its audio, the moving average of its gains and its
    dry/wet ramp. The compressor's moving state (followers, envelopes, timing) is not here: the band
    engine keeps it for all its bands side by side, in lane form (see BandEngine).

    The band is a soft-knee limiter (above the threshold the reduction equals the overshoot) with
    programme-dependent timing, an adaptive knee, make-up, a moving average of the gain over the
    lookahead window, a lookahead delay and a per-band dry/wet mix. Timing comes from the crest
    factor of the key (mode A) or from its spectral flux (mode B). Everything is computed in double
    whatever the buffer type.

    Contract: prepare() allocates and resets; setBlockParameters() is noexcept, allocates nothing and
    runs on the audio thread once per block, before the engine processes the block.
*/
class BandProcessor
{
public:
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
        StereoPlacement placement = StereoPlacement::stereo;  // on a stereo band: what it compresses
    };

    BandProcessor();

    void prepare (double newSampleRate, int mainChannels, int keyChannels);

    /** Back to the state prepare() leaves (silent delay line, empty analysis, unity gain history),
        keeping the sizes and the mix ramp. Allocation-free, for the audio thread. */
    void reset() noexcept;

    void setBlockParameters (const BlockSettings& settings) noexcept;

    //==============================================================================
    double getSampleRate() const noexcept { return sampleRate; }
    double getThresholdDb() const noexcept { return thresholdDb; }
    double getMakeupDb() const noexcept { return makeupDb; }
    double getMinimumTimeMs() const noexcept { return minimumTimeMs; }
    bool usesFluxTiming() const noexcept { return modeB; }
    StereoPlacement getPlacement() const noexcept { return placement; }
    int getDelayLength() const noexcept { return delay.getLength(); }
    int getEffectiveDelay() const noexcept { return effectiveDelay; }
    int getGainHistoryLength() const noexcept { return gainHistoryLength; }
    const SpectralFluxDetector& getFluxAnalysis() const noexcept { return flux; }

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
    friend class BandEngine;  // the engine runs these parts in its kernel, beside the lane state

    /** After a non-finite value reached the band: its running sums and delay start again. */
    void restartAfterNonFinite() noexcept;

    static constexpr int chunkSize = 64;  // samples per pass of the band engine

    double sampleRate = 44100.0;
    double thresholdDb = 0.0;
    double makeupDb = 0.0;
    double minimumTimeMs = 0.1;
    bool modeB = false;
    StereoPlacement placement = StereoPlacement::stereo;
    StereoPlacement placementInDelay = StereoPlacement::stereo;  // the components the delay line holds

    SpectralFluxDetector flux;
    std::vector<double> detectorInput;  // the key samples of the last sample after band input gain
    std::vector<double> keyChunk;       // a chunk of detector values, channel-major, chunkSize apart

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

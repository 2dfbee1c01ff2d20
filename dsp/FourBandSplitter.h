#pragma once

#include "dsp/simd/Lanes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

/**
    Four-band Linkwitz-Riley crossover whose bands sum to an all-pass of the input.

    The tree splits at the middle frequency first (LR4 low/high halves), then each half at its own
    frequency; each half then passes the all-pass of the other half's crossover so that all four
    bands share one phase response. All filtering is in double whatever the buffer type: channels
    in pairs in the lanes of a vector, and with AVX2 two sections of the tree side by side as well
    (the same bits either way).

    When the crossover frequencies move, the coefficients glide towards the targets in log2(Hz)
    with a 50 ms one-pole, recomputed once per 32-sample sub-block, so automation never clicks.

    Contract: prepare() allocates and clears; setCrossovers() and process() allocate nothing,
    lock nothing and run on the audio thread.
*/
class FourBandSplitter
{
public:
    struct BiquadCoefficients
    {
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };

    /** Two channels side by side, channel 2k in lane 0 and 2k + 1 in lane 1: each lane performs
        exactly the scalar biquad's operations, so the result does not depend on the pairing. */
    using Pair = simd::Float64x2;

    /** A biquad's two state values, in transposed direct form II, for a pair of channels. */
    struct BiquadState
    {
        Pair s1 {}, s2 {};
    };

    /** A Linkwitz-Riley section: two identical Butterworth biquads in series. */
    struct Lr4State
    {
        BiquadState stage1, stage2;
    };

    /** Every filter state a pair of channels runs through: the halves of the split at the middle
        crossover, each band's section from its half, and each band's all-pass of the other half's
        crossover. An odd last channel has a pair of its own, in both lanes. */
    struct ChannelPairState
    {
        Lr4State lowHalf, highHalf;
        std::array<Lr4State, 4> bands;
        std::array<BiquadState, 4> allPass;

        /** A NaN or infinity from the host would otherwise circulate in the recursions for good:
            a lane holding one starts again from silence. */
        void clearNonFiniteLanes() noexcept;

        /** Lane 0 of every state value from `other`, lane 1 kept. */
        void takeFirstLaneFrom (const ChannelPairState& other) noexcept;
    };

    static constexpr int subBlockSize = 32;

    /** Sizes the per-channel state to numChannels (cleared) and makes the next setCrossovers snap. */
    void prepare (double newSampleRate, int numChannels);

    /** Clears every filter state and makes the next setCrossovers snap, as prepare() does, without
        allocating: for the audio thread. */
    void reset() noexcept;

    /** Sets the target frequencies in Hz (expected ordered f1 <= f2 <= f3); clamps to 10 Hz..0.45 fs.
        A request holding a NaN or an infinity is ignored: the crossovers keep their last targets. */
    void setCrossovers (double f1, double f2, double f3) noexcept;

    /** Splits `input` into the four band buffers, which must hold at least as many samples. Only the
        channels the splitter was prepared for are split (the first getNumChannels() of the input);
        the bands' other channels are left as they are. An empty block changes nothing. */
    template <typename SampleType>
    void process (const juce::AudioBuffer<SampleType>& input,
                  juce::AudioBuffer<SampleType>& band0, juce::AudioBuffer<SampleType>& band1,
                  juce::AudioBuffer<SampleType>& band2, juce::AudioBuffer<SampleType>& band3) noexcept;

    //==============================================================================
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return preparedChannels; }
    bool isSnapPending() const noexcept { return snapPending; }
    const std::array<double, 3>& getCurrentLog2Freq() const noexcept { return currentLog2Freq; }
    const std::array<double, 3>& getTargetLog2Freq() const noexcept { return targetLog2Freq; }

    /** Coefficient sets of crossover k (0..2): low-pass, high-pass and (k != 1) all-pass. */
    const BiquadCoefficients& lowPass (int k) const noexcept;
    const BiquadCoefficients& highPass (int k) const noexcept;
    const BiquadCoefficients& allPass (int k) const noexcept;

    /** The cookbook Butterworth (Q = 1/sqrt 2) sections for a crossover at 2^log2Freq Hz. */
    static void computeCoefficients (double log2Freq, double sampleRate,
                                     BiquadCoefficients& lp, BiquadCoefficients& hp, BiquadCoefficients* ap) noexcept;

private:
    void updateCrossover (int k) noexcept;

    template <typename SampleType>
    void runSegment (const SampleType* const* in, SampleType* const* out0, SampleType* const* out1,
                     SampleType* const* out2, SampleType* const* out3,
                     int numChannels, int start, int numSamples) noexcept;

    double sampleRate = 44100.0;
    std::array<double, 3> currentLog2Freq {};
    std::array<double, 3> targetLog2Freq {};
    bool snapPending = true;
    std::array<double, 3> lastRequest {};

    BiquadCoefficients lp1, hp1, ap1;
    BiquadCoefficients lp2, hp2;
    BiquadCoefficients lp3, hp3, ap3;

    std::vector<ChannelPairState> channelPairs;
    int preparedChannels = 0;
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/BandProcessor.h"
#include "dsp/FourBandSplitter.h"

#include <array>
#include <atomic>
#include <limits>
#include <vector>

/** The two complete parameter snapshots the user can flip between. */
enum class ABSlot
{
    A = 0,
    B = 1
};

//==============================================================================
/**
    Tarnwick: a four-band multiband compressor.

    Threads: the host's audio thread calls processBlock (and nothing else that touches the engine);
    the message thread owns construction, the editor, the A/B slots, the editor scale and the saved
    state. The only data that cross from the audio thread to the editor are the published meter
    values, each an independent atomic float (release store per block, acquire load in the editor).
*/
class TarnwickAudioProcessor final : public juce::AudioProcessor
{
public:
    TarnwickAudioProcessor();
    ~TarnwickAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Restores a block written by getStateInformation; returns false, changing nothing, if the
        block is not such a document. */
    bool restoreState (const void* data, int sizeInBytes);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void switchToSlot (ABSlot slot);
    void copyActiveSlotToOther();
    ABSlot getActiveSlot() const noexcept { return activeSlot; }

    /** Lookahead in samples for the given rate: 0 with lookahead off, else lookaheadMs rounded. */
    int currentLookaheadSamples (double sampleRate) const;

    void setEditorScale (float newScale) noexcept { editorScale = newScale; }
    float getEditorScale() const noexcept { return editorScale; }

    //==============================================================================
    static const char* const bandNames[4];
    static const char* const thresholdIDs[4];
    static const char* const bandBypassIDs[4];
    static const char* const soloIDs[4];
    static const char* const bandInputGainIDs[4];
    static const char* const bandOutputGainIDs[4];
    static const char* const crossoverIDs[3];
    static const char* const crossoverNames[3];

    static constexpr int numBands = 4;

    juce::AudioProcessorValueTreeState parameters;

    // Meter values published once per block for the editor.
    std::array<std::atomic<float>, 4> bandGainReductionDb;
    std::array<std::atomic<float>, 4> bandLevelDb;
    std::array<std::atomic<float>, 2> inputLevelDb;
    std::array<std::atomic<float>, 2> outputLevelDb;

private:
    //==============================================================================
    template <typename SampleType>
    struct EngineBuffers
    {
        std::array<juce::AudioBuffer<SampleType>, 4> bandBuffers;
        std::array<juce::AudioBuffer<SampleType>, 4> sidechainBandBuffers;
        juce::AudioBuffer<SampleType> dryBuffer;
        juce::AudioBuffer<SampleType> listenBuffer;
    };

    template <typename SampleType>
    EngineBuffers<SampleType>& buffersFor() noexcept;

    template <typename SampleType>
    void processInternal (juce::AudioBuffer<SampleType>& buffer);

    template <typename SampleType>
    void sizeBuffers (EngineBuffers<SampleType>&, int mainChannels, int sidechainChannels, int samples);

    template <typename SampleType>
    double updatePeakMeter (const juce::AudioBuffer<SampleType>& bus, double gain, int numSamples,
                            std::array<double, 2>& envelope, std::array<std::atomic<float>, 2>& published);

    /** Runs one sample-delay circular line set over a block: line[ch][w] = in, out = line[ch][w - D]. */
    template <typename SampleType>
    void delayBlock (juce::AudioBuffer<SampleType>& buffer, int numChannels, int numSamples, int delay,
                     std::vector<double>& lines, int& writePos);

    juce::ValueTree& slotTree (ABSlot slot) noexcept { return slot == ABSlot::A ? slotA : slotB; }

    /** Builds a complete slot tree from a saved "Parameters" element, or an invalid tree. */
    juce::ValueTree sanitisedSlotFromXml (const juce::XmlElement& slotElement);

    //==============================================================================
    FourBandSplitter mainSplitter;
    std::array<BandProcessor, 4> bands;
    FourBandSplitter sidechainSplitter;

    EngineBuffers<float> floatBuffers;
    EngineBuffers<double> doubleBuffers;

    // One contiguous block per line set, channel-major: channel ch lives at [ch * dryDelayLength].
    std::vector<double> dryDelayLines, sidechainDelayLines;
    int numDelayChannels = 0;
    int dryDelayLength = 0;
    int dryDelayWritePos = 0, sidechainDelayWritePos = 0;

    double bypassMix = 0.0;
    double listenMix = 0.0;
    std::array<double, 2> inputPeak {}, outputPeak {};

    /** A dB parameter's linear gain, worked out again only when the parameter moves (it is read every
        block, and the power function is the costly part of reading it). Audio thread only. */
    struct GainFromDecibels
    {
        float lastDb = std::numeric_limits<float>::quiet_NaN();
        double gain = 1.0;
        double operator() (float dB) noexcept;
    };

    GainFromDecibels inputGainCache;
    std::array<GainFromDecibels, 4> bandInputGainCache, bandOutputGainCache;
    int peakDecaySamples = -1;
    double peakDecay = 0.0, peakDecayRate = 0.0;

    // Cached parameter atomics, looked up once so the audio thread never searches the tree.
    struct ParameterPointers
    {
        std::atomic<float>* bypass = nullptr;
        std::atomic<float>* inputGain = nullptr;
        std::array<std::atomic<float>*, 4> threshold {}, bandBypass {}, solo {}, bandInputGain {}, bandOutputGain {};
        std::array<std::atomic<float>*, 3> crossover {};
        std::atomic<float>* mode = nullptr;
        std::atomic<float>* autoGain = nullptr;
        std::atomic<float>* extSidechain = nullptr;
        std::atomic<float>* listenSidechain = nullptr;
        std::atomic<float>* outputGain = nullptr;
        std::atomic<float>* lookahead = nullptr;
        std::atomic<float>* lookaheadMs = nullptr;
        std::atomic<float>* mix = nullptr;
    } params;

    ABSlot activeSlot = ABSlot::A;
    juce::ValueTree slotA, slotB;
    float editorScale = 1.0f;

    friend class TarnwickAudioProcessorEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarnwickAudioProcessor)
};

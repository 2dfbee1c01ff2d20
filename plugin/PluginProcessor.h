#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/AnalyserTap.h"
#include "plugin/AudioPipeline.h"
#include "plugin/ParameterTable.h"

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>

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

    /** Restores a block written by getStateInformation (both slots, which is live, the window) or
        by getPresetState (the live slot only); returns false, changing nothing, if the block is
        neither. */
    bool restoreState (const void* data, int sizeInBytes);

    /** The settings (both slots and which is active) as the state document's text, without what
        belongs to the window (its scale, whether the analyser is open): for the clipboard and the
        factory presets. */
    juce::String getSettingsText();

    /** The live slot's settings as a preset block, which restoreState takes. A preset, wherever it
        is loaded from, sets the live slot and leaves the other slot and which slot is live alone. */
    void getPresetState (juce::MemoryBlock& destData);

    /** Takes settings from a text written by getSettingsText (or a saved state's or a preset's
        document), screened as a restore is: a text that is not such a document changes nothing and
        the result says why. What belongs to the window, if the text carries it, is left alone. */
    juce::Result pasteSettings (const juce::String& text);

    /** Sets every live parameter, one host gesture each (as a host's preset load reports them),
        as a restore: the window's crossover knobs take the values as they are. Message thread. */
    void setParametersAsGestures (const std::array<float, tarnwick::param::count>& values);

    /** Every live parameter to its default, one host gesture each. The other slot is kept. */
    void resetToDefaults();

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void switchToSlot (ABSlot slot);
    void copyActiveSlotToOther();
    ABSlot getActiveSlot() const noexcept { return activeSlot.load(); }

    /** Lookahead in samples for the given rate: 0 with lookahead off, else lookaheadMs rounded. */
    int currentLookaheadSamples (double sampleRate) const;

    /** Tells the host about a latency the audio path has moved to. Message thread; the processor's
        own timer calls it a few dozen times a second, so the audio thread never has to. */
    void reportLatencyChange();

    /** The latency the last block was delayed by, for a format that reports latency with the audio
        (the LV2's latency port): right in the block where the lookahead moves. Audio thread. */
    int getLatencySamplesOfLastBlock() const noexcept override { return latencyInUse.load (std::memory_order_relaxed); }

    /** True while a restored state or a slot switch is being applied to the live parameters, and,
        when that happened away from the message thread, until the message thread has delivered the
        resulting changes to the window. The window's controls tell a restore from a user's move by it. */
    bool isApplyingSavedState() const noexcept { return savedStateApplications->load() > 0; }

    /** The rate the engine runs at for a host's rate: unusable values (zero, negative, NaN) give
        44.1 kHz, others are held within 1 kHz to 768 kHz so every size worked out from it is sane. */
    static double engineRateFor (double hostSampleRate) noexcept;

    /** The most samples preparation reserves per block; larger host blocks still work. */
    static constexpr int maxReservedBlockSize = 1 << 16;

    /** The loudest peak the level meters take in (+100 dBFS): an infinite sample reads as this. */
    static constexpr double meterCeiling = AudioPipeline::meterCeiling;

    void setEditorScale (float newScale) noexcept { editorScale.store (newScale); }
    float getEditorScale() const noexcept { return editorScale.load(); }

    /** Whether the window shows its analyser drawer; saved with the state like the scale. */
    void setAnalyserOpen (bool shouldBeOpen) noexcept { analyserOpen.store (shouldBeOpen); }
    bool isAnalyserOpen() const noexcept { return analyserOpen.load(); }

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;

    // Meter values published once per block for the editor.
    MeterValues meters;

    // The input and output for the window's analyser, while one is open.
    AnalyserTap analyserTap;

private:
    //==============================================================================
    template <typename SampleType>
    void processInternal (juce::AudioBuffer<SampleType>& buffer);

    /** The parameters' values for the next block, as the engine reads them. */
    BlockParameters readBlockParameters() const noexcept;

    juce::ValueTree& slotTree (ABSlot slot) noexcept { return slot == ABSlot::A ? slotA : slotB; }

    /** Hands a slot tree to the parameter tree as the live state, flagged as a restore. */
    void applyToLiveParameters (const juce::ValueTree& slot);

    /** Builds a complete slot tree from a saved "Parameters" element, or an invalid tree. */
    juce::ValueTree sanitisedSlotFromXml (const juce::XmlElement& slotElement);

    /** A state document, screened: complete slots, the active one, and the window's values where
        the document carries them; or, for a preset, the one slot it holds. */
    struct ScreenedState
    {
        juce::ValueTree preset;  // valid for a preset, which carries nothing else
        juce::ValueTree slotA, slotB;
        ABSlot active = ABSlot::A;
        std::optional<float> editorScale;
        std::optional<bool> analyserOpen;
    };

    juce::Result screenState (const juce::XmlElement* document, ScreenedState& screened);

    /** Puts a screened document into effect. */
    void applyScreened (const ScreenedState& screened);

    /** The state document; the window's values only when asked for. */
    std::unique_ptr<juce::XmlElement> stateDocument (bool withWindow);

    /** Runs `apply` flagged as a restore (see isApplyingSavedState). */
    template <typename Apply>
    void asSavedState (Apply&& apply);

    //==============================================================================
    AudioPipeline pipeline { meters };
    double engineRate = 0.0;  // the rate prepared for (see engineRateFor); 0 before the first preparation

    /** A parameter as the engine reads it. A host can put NaN or an infinity into a parameter
        (nothing in the framework stops it); such a value never reaches the engine, which keeps the
        last finite value instead, or the default before there is one. */
    struct FiniteParameter
    {
        std::atomic<float>* source = nullptr;
        mutable std::atomic<float> lastFinite { 0.0f };

        void attach (std::atomic<float>* raw) noexcept { source = raw; lastFinite.store (raw->load()); }

        float get() const noexcept
        {
            const float v = source->load();

            if (std::isfinite (v))
            {
                lastFinite.store (v, std::memory_order_relaxed);
                return v;
            }

            return lastFinite.load (std::memory_order_relaxed);
        }
    };

    // Every parameter's atomic, looked up once so the audio thread never searches the tree; by
    // position in the parameter table.
    std::array<FiniteParameter, tarnwick::param::count> params;

    // The slots are touched by the message thread (window buttons) and by whichever thread the host
    // saves and restores state on (many autosave from a worker thread): the slot operations hold
    // slotLock. It is never taken on the audio thread. The active slot and the editor scale are
    // also read on their own by the window, hence atomic.
    juce::CriticalSection slotLock;
    std::atomic<ABSlot> activeSlot { ABSlot::A };
    juce::ValueTree slotA, slotB;
    std::atomic<float> editorScale { 1.0f };
    std::atomic<bool> analyserOpen { false };

    // Shared so that a message posted from another thread can still count down after we are gone.
    std::shared_ptr<std::atomic<int>> savedStateApplications = std::make_shared<std::atomic<int>> (0);

    // The latency: the audio path records what it delays by; the message thread tells the host.
    std::atomic<int> latencyInUse { 0 };

    struct LatencyReporter final : juce::Timer
    {
        explicit LatencyReporter (TarnwickAudioProcessor& p) : owner (p) {}

        // Hosts may destroy the plug-in on a thread of their own while JUCE's message thread runs
        // its timers (an LV2 host on Linux does): stopping there while holding the message thread
        // means no callback is still running when this object goes.
        ~LatencyReporter() override
        {
            auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
            if (messageManager == nullptr || messageManager->isThisTheMessageThread())
            {
                stopTimer();
                return;
            }
            const juce::MessageManagerLock holdingTheMessageThread;
            stopTimer();
        }

        void timerCallback() override { owner.reportLatencyChange(); }
        TarnwickAudioProcessor& owner;
    };

    LatencyReporter latencyReporter { *this };  // last: stops before anything it reads goes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarnwickAudioProcessor)
};

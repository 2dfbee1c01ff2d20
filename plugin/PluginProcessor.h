#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/AnalyserTap.h"
#include "plugin/AudioPipeline.h"
#include "plugin/ParameterTable.h"
#include "plugin/settings/Settings.h"
#include "plugin/settings/UndoHistory.h"
#include "plugin/settings/UserPresets.h"
#include "plugin/settings/WindowState.h"

#include <array>
#include <atomic>
#include <cmath>

//==============================================================================
/**
    Tarnwick: a four-band multiband compressor.

    Threads: the host's audio thread calls processBlock (and nothing else that touches the engine).
    The message thread runs construction and the editor; hosts save and restore the state on their
    main thread or a worker of their own, so the settings and the window state are safe from any
    thread but the audio thread (see Settings, WindowState). From the audio thread to the window
    cross the published meter values (independent atomic floats, release store per block, acquire
    load in the window) and, while the analyser is open, the analyser tap's lock-free FIFO; the
    parameters cross the other way through their atomics.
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
        belongs to the window (its scale, whether the analyser is open): for the clipboard. */
    juce::String getSettingsText();

    /** The live slot's settings as a preset block, which restoreState takes. A preset, wherever it
        is loaded from, sets the live slot and leaves the other slot and which slot is live alone. */
    void getPresetState (juce::MemoryBlock& destData);

    /** Takes settings from a text written by getSettingsText (or a saved state's or a preset's
        document), screened as a restore is: a text that is not such a document changes nothing and
        the result says why. What belongs to the window, if the text carries it, is left alone. */
    juce::Result pasteSettings (const juce::String& text);

    /** Every live parameter to its default, one host gesture each. The other slot is kept. */
    void resetToDefaults() { settings.resetToDefaults(); }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void switchToSlot (ABSlot slot) { settings.switchToSlot (slot); }
    void copyActiveSlotToOther() { settings.copyActiveSlotToOther(); }
    ABSlot getActiveSlot() const noexcept { return settings.getActiveSlot(); }

    /** Every way the settings change (slots, presets, restores, paste, reset). */
    Settings& getSettings() noexcept { return settings; }

    /** What a person did in the window, to undo and redo; lives as long as the plug-in. */
    UndoHistory& getUndoHistory() noexcept { return undoHistory; }

    /** The user's own presets; saved in the format that is running. Message thread. */
    UserPresets getUserPresets() const;

    /** Where the user's presets are kept: the user's own folders, unless told otherwise. */
    void setUserPresetFolders (UserPresets::Folders folders) { userPresetFolders = std::move (folders); }

    /** The window's scale and analyser drawer, kept for the next window and the session. */
    WindowState& getWindowState() noexcept { return windowState; }

    /** Lookahead in samples for the given rate: 0 with lookahead off, else lookaheadMs rounded. */
    int currentLookaheadSamples (double sampleRate) const;

    /** Tells the host about a latency the audio path has moved to. Message thread; the processor's
        own timer calls it a few dozen times a second, so the audio thread never has to. */
    void reportLatencyChange();

    /** The latency the last block was delayed by, for a format that reports latency with the audio
        (the LV2's latency port): right in the block where the lookahead moves. Audio thread. */
    int getLatencySamplesOfLastBlock() const noexcept override { return latencyInUse.load (std::memory_order_relaxed); }

    /** The rate the engine runs at for a host's rate: unusable values (zero, negative, NaN) give
        44.1 kHz, others are held within 1 kHz to 768 kHz so every size worked out from it is sane. */
    static double engineRateFor (double hostSampleRate) noexcept;

    /** The most samples preparation reserves per block; larger host blocks still work. */
    static constexpr int maxReservedBlockSize = 1 << 16;

    /** The loudest peak the level meters take in (+100 dBFS): an infinite sample reads as this. */
    static constexpr double meterCeiling = AudioPipeline::meterCeiling;

    void setEditorScale (float newScale) { windowState.setScale (newScale); }
    float getEditorScale() const noexcept { return windowState.getScale(); }

    /** Whether the window shows its analyser drawer; saved with the state like the scale. */
    void setAnalyserOpen (bool shouldBeOpen) { windowState.setAnalyserOpen (shouldBeOpen); }
    bool isAnalyserOpen() const noexcept { return windowState.isAnalyserOpen(); }

    //==============================================================================
    // What the window reaches, and the tools and tests that drive the processor as a host would:
    // the parameter tree the controls attach to, the meters the audio thread publishes for the
    // window, and the analyser's tap (the window reads it; the audio thread fills it).
    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }
    MeterValues& getMeters() noexcept { return meters; }
    const MeterValues& getMeters() const noexcept { return meters; }
    AnalyserTap& getAnalyserTap() noexcept { return analyserTap; }

private:
    juce::AudioProcessorValueTreeState parameters;

    // Meter values published once per block for the window.
    MeterValues meters;

    // The input and output for the window's analyser, while one is open.
    AnalyserTap analyserTap;

    //==============================================================================
    template <typename SampleType>
    void processInternal (juce::AudioBuffer<SampleType>& buffer);

    /** The parameters' values for the next block, as the engine reads them. */
    BlockParameters readBlockParameters() const noexcept;

    /** Puts a screened document into effect: the settings, and the window's values it carries. */
    void adopt (const tarnwick::state::Document& document);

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

    Settings settings { parameters };
    UndoHistory undoHistory { *this, settings };
    UserPresets::Folders userPresetFolders = UserPresets::Folders::ofUser();
    WindowState windowState;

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

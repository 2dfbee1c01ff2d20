#pragma once

#include "plugin/settings/StateDocument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

/**
    The plug-in's settings: the live parameters (the host's parameter tree) and the two slots, A and
    B, of which one is live. The one owner of them all: every way the settings change is one of the
    operations here, each with the rules that belong to it.

    - A session restored (the host reopens a project): both slots and which is live.
    - A preset applied (a factory preset from the host's browser or a preset file, the window's
      menu): the live slot only; the other slot, and which slot is live, stay as the user left them.
      (What a host saves as its own preset is the whole state the host saves with a session, and
      loads as one.)
    - Pasted text: what it holds (a session's both slots, or a preset's one).
    - Switch slot, copy to the other slot, reset to defaults, one parameter set from text.

    The live values reach the host as ordinary parameter changes (each with its host gesture where
    the host could not otherwise tell them from automation), and the audio thread through the
    parameters' atomics; it never reads the slots.

    Threads: the window calls from the message thread; hosts save and restore on their own threads
    (many autosave from a worker). The slots are held under one lock, never taken on the audio
    thread.
*/
class Settings
{
public:
    explicit Settings (juce::AudioProcessorValueTreeState& liveParameters);
    ~Settings();

    ABSlot getActiveSlot() const noexcept { return activeSlot.load(); }

    //==============================================================================
    /** Makes a slot live: the live settings are kept in the slot being left. */
    void switchToSlot (ABSlot slot);

    /** The live settings into the other slot; nothing else changes. */
    void copyActiveSlotToOther();

    /** Puts a screened document into effect: a session's slots, or a preset into the live slot. */
    void adopt (const tarnwick::state::Document& document);

    /** Every live parameter to a value, one host gesture each, so the host's automation and undo
        see a person's change: a factory preset from the window's menu, or a reset. The other slot
        is kept. */
    void applyValues (const tarnwick::ParameterValues& values);

    void resetToDefaults() { applyValues (tarnwick::defaultValues()); }

    /** One parameter, by its ID, from a value in its own units, as one host gesture. */
    juce::Result setFromText (const juce::String& id, const juce::String& text);

    //==============================================================================
    /** Both slots, the live one as it is now, and which is live. */
    struct Snapshot
    {
        juce::ValueTree slotA, slotB;
        ABSlot active = ABSlot::A;
    };

    Snapshot snapshot();

    /** Parameters put back to values they had (an undo or redo): each (index, normalised value)
        that differs set as one host gesture; with the other slot and which slot is live, where
        the step changed those. */
    void putBack (const std::vector<std::pair<int, float>>& normalisedValues);
    void putBack (const std::vector<std::pair<int, float>>& normalisedValues, const juce::ValueTree& otherSlot, ABSlot active);

    /** True while the settings (or, through OwnGestures, the window) make gestures of their own:
        a preset, a reset, an undo, a value from text, a crossover pushed along. Not a person. */
    bool isMakingGestures() const noexcept { return ownGestures.load() > 0; }

    struct OwnGestures
    {
        explicit OwnGestures (Settings& s) : settings (s) { ++settings.ownGestures; }
        ~OwnGestures() { --settings.ownGestures; }
        Settings& settings;
    };

    /** The live slot's settings. */
    juce::ValueTree liveSlot() { return live.copyState(); }

    /** True while the settings are being replaced as a whole (a session restored, a preset, a
        paste, a slot switch, a reset) rather than moved one control at a time (setFromText is one
        such move), and, where the replacement happened away from the message thread, until the
        message thread has delivered the resulting changes. The window's controls tell the two
        apart by it: a replacement puts back exactly what it holds. */
    bool isReplacingSettings() const noexcept { return replacing->load() > 0; }

private:
    juce::ValueTree& slotTree (ABSlot slot) noexcept { return slot == ABSlot::A ? slotA : slotB; }

    /** Hands a slot tree to the parameter tree as the live state. */
    void makeLive (const juce::ValueTree& slot);

    /** Runs `change` with isReplacingSettings() raised. */
    template <typename Change>
    void asReplacement (Change&& change);

    juce::AudioProcessorValueTreeState& live;

    /** One parameter set as the user would: a complete host gesture, marked as our own. */
    void setAsGesture (juce::RangedAudioParameter& parameter, float value);

    std::atomic<int> ownGestures { 0 };

    juce::CriticalSection lock;
    std::atomic<ABSlot> activeSlot { ABSlot::A };
    juce::ValueTree slotA, slotB;

    // Shared so that a message posted from another thread can still count down after we are gone.
    std::shared_ptr<std::atomic<int>> replacing = std::make_shared<std::atomic<int>> (0);

    JUCE_DECLARE_NON_COPYABLE (Settings)
};

#pragma once

#include "plugin/settings/Settings.h"

#include <array>
#include <atomic>
#include <bitset>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

/**
    The window's undo history: every change a person makes in the window is one step, taken back
    and done again by setting the parameters it changed through the host as gestures, so the host's
    automation and its own undo see ordinary changes.

    A step is recorded in one of two ways:
    - an operation the window performs as a whole (a preset, a paste, a reset, a slot switch, a
      copy to the other slot), through perform(): the parameters it changed, and the other slot and
      which slot is live where it changed those;
    - a person's gesture on a control (a knob's drag, a typed value, a switch, a drawer handle):
      from the start of its gesture to its end, together with what follows from it at once on the
      message thread (the crossovers a move pushes along), named after the control.

    Not recorded, being the host's to undo: automation, the host's generic controls, and what
    follows from them (crossovers pushed along), and the gestures the settings make themselves
    (Settings::isMakingGestures). A session or preset the host restores ends the history: steps
    recorded before it would put back values the host has replaced.

    Message thread only, except hostRestored(). Lives as long as the plug-in; not saved.
*/
class UndoHistory : private juce::AudioProcessorListener
{
public:
    static constexpr size_t maxSteps = 200;

    UndoHistory (juce::AudioProcessor& processor, Settings& settings);
    ~UndoHistory() override;

    /** Runs `operation` (which changes the settings as a whole) as one step called `name`. */
    template <typename Operation>
    void perform (const juce::String& name, Operation&& operation)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        closeStep();
        forgetIfTheHostRestored();
        const auto before = capture();
        {
            const juce::ScopedValueSetter<bool> busy (changingSettings, true);
            operation();
        }
        push (name, before, capture());
    }

    bool canUndo();
    bool canRedo();

    /** What undo and redo would take back or do again ("LOW Threshold", "Load Gentle Glue"). */
    juce::String getUndoName();
    juce::String getRedoName();

    /** Both do nothing while a person holds a control. */
    bool undo();
    bool redo();

    /** The window is going: a control held in it will not be let go. */
    void windowClosed();

    /** The host restored a session or preset (any thread). */
    void hostRestored() noexcept { restoresByHost.fetch_add (1); }

private:
    static constexpr size_t numParameters = (size_t) tarnwick::param::count;
    using Values = std::array<float, numParameters>;  // normalised, as the host sees them

    struct Settled
    {
        Values values {};
        juce::ValueTree otherSlot;
        ABSlot active = ABSlot::A;
    };

    struct Step
    {
        juce::String name;
        std::vector<int> parameters;  // those the step changed
        Values before {}, after {};
        std::optional<Settled> slotsBefore, slotsAfter;  // where the other slot or the live one changed
    };

    Values captureValues() const;
    Settled capture();
    void push (const juce::String& name, const Settled& before, const Settled& after);
    void push (Step step);
    void putBack (const Step& step, bool forwards);

    void closeStep();
    void forgetIfTheHostRestored();

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

    juce::AudioProcessor& processor;
    Settings& settings;

    std::vector<Step> steps;
    size_t position = 0;  // steps before it are done; from it on, undone

    bool changingSettings = false;  // while a recorded operation, an undo or a redo runs

    // The step a person's gesture opened: the values before it, the parameters it touched (and
    // those that followed from it), and the controls still held.
    std::optional<Values> openBefore;
    std::bitset<numParameters> touched, held;
    juce::String openName;

    std::atomic<unsigned> restoresByHost { 0 };
    unsigned seenRestores = 0;

    // The step closes once the message loop comes round; the message must not outlive us.
    struct Guard
    {
        std::mutex lock;
        UndoHistory* owner = nullptr;
    };
    std::shared_ptr<Guard> guard = std::make_shared<Guard>();
    bool closePosted = false;

    JUCE_DECLARE_NON_COPYABLE (UndoHistory)
};

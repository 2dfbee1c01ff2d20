#pragma once

#include "plugin/settings/Settings.h"

#include <optional>
#include <vector>

/**
    The window's undo history: every change a person makes in the window is one step, taken back
    and done again by setting the parameters through the host as gestures, so the host's automation
    and its own undo see ordinary changes.

    A step is recorded in one of two ways:
    - an operation the window performs as a whole (a preset, a paste, a reset, a slot switch, a
      copy to the other slot), through perform(), which takes the settings before and after;
    - a person's gesture on a control (a knob's drag, a typed value, a switch, a drawer handle),
      from the start of its first gesture to the end of the last, together with what follows from
      it at once on the message thread (the crossovers a move pushes along), named after the control.

    The host's own changes (automation, its generic controls, a session or preset it restores) make
    no gesture of ours and are not recorded: they are the host's to undo. The history lives as long
    as the plug-in and is not saved. Message thread only: gestures on other threads are not a person
    in the window.
*/
class UndoHistory : private juce::AudioProcessorListener,
                    private juce::AsyncUpdater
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
        finishGesture();
        const auto before = settings.snapshot();
        {
            const juce::ScopedValueSetter<bool> busy (changingSettings, true);
            operation();
        }
        push (name, before, settings.snapshot());
    }

    bool canUndo() const noexcept { return position > 0 || pendingGestureChanged(); }
    bool canRedo() const noexcept { return position < steps.size(); }

    /** What undo and redo would take back or do again ("Threshold", "Load Gentle Glue"). */
    juce::String getUndoName();
    juce::String getRedoName() const;

    bool undo();
    bool redo();

    /** Ends a person's gesture now rather than when the message loop comes round. */
    void finishGesture();

private:
    struct Step
    {
        juce::String name;
        Settings::Snapshot before, after;
    };

    void push (const juce::String& name, const Settings::Snapshot& before, const Settings::Snapshot& after);
    bool pendingGestureChanged() const noexcept { return gestureBefore.has_value(); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;
    void handleAsyncUpdate() override { finishGesture(); }

    static bool isPersonInTheWindow() noexcept;

    juce::AudioProcessor& processor;
    Settings& settings;

    std::vector<Step> steps;
    size_t position = 0;  // steps before it are done; from it on, undone

    bool changingSettings = false;  // while a recorded operation, an undo or a redo runs
    int gesturesOpen = 0;
    std::optional<Settings::Snapshot> gestureBefore;
    juce::String gestureName;

    JUCE_DECLARE_NON_COPYABLE (UndoHistory)
};

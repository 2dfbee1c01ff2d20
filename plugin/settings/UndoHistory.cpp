#include "plugin/settings/UndoHistory.h"

UndoHistory::UndoHistory (juce::AudioProcessor& p, Settings& s) : processor (p), settings (s)
{
    processor.addListener (this);
}

UndoHistory::~UndoHistory()
{
    cancelPendingUpdate();
    processor.removeListener (this);
}

bool UndoHistory::isPersonInTheWindow() noexcept
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager != nullptr && messageManager->isThisTheMessageThread();
}

//==============================================================================
void UndoHistory::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex)
{
    if (changingSettings || ! isPersonInTheWindow())
        return;

    // The settings before the first of the gestures that make this step. A gesture that starts
    // before the last one's step is closed (a crossover pushed along by the move) joins it.
    if (gesturesOpen++ == 0 && ! gestureBefore)
    {
        gestureBefore = settings.snapshot();
        if (auto* parameter = processor.getParameters()[parameterIndex])
            gestureName = parameter->getName (64);
    }
}

void UndoHistory::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int)
{
    if (changingSettings || ! isPersonInTheWindow() || gesturesOpen == 0)
        return;

    // Closed once the message loop comes round, so that what follows from it at once joins it.
    if (--gesturesOpen == 0)
        triggerAsyncUpdate();
}

void UndoHistory::finishGesture()
{
    cancelPendingUpdate();

    if (! gestureBefore)
        return;

    const auto before = *gestureBefore;
    gestureBefore.reset();
    gesturesOpen = 0;
    push (gestureName, before, settings.snapshot());
}

//==============================================================================
void UndoHistory::push (const juce::String& name, const Settings::Snapshot& before, const Settings::Snapshot& after)
{
    if (Settings::areEquivalent (before, after))
        return;

    // A new step drops what was undone; the oldest steps go beyond the limit.
    steps.resize (position);
    steps.push_back ({ name, before, after });
    if (steps.size() > maxSteps)
        steps.erase (steps.begin(), steps.begin() + (std::ptrdiff_t) (steps.size() - maxSteps));
    position = steps.size();
}

juce::String UndoHistory::getUndoName()
{
    finishGesture();
    return position > 0 ? steps[position - 1].name : juce::String();
}

juce::String UndoHistory::getRedoName() const
{
    return position < steps.size() ? steps[position].name : juce::String();
}

bool UndoHistory::undo()
{
    JUCE_ASSERT_MESSAGE_THREAD
    finishGesture();
    if (position == 0)
        return false;

    const juce::ScopedValueSetter<bool> busy (changingSettings, true);
    settings.putBack (steps[--position].before);
    return true;
}

bool UndoHistory::redo()
{
    JUCE_ASSERT_MESSAGE_THREAD
    finishGesture();
    if (position >= steps.size())
        return false;

    const juce::ScopedValueSetter<bool> busy (changingSettings, true);
    settings.putBack (steps[position++].after);
    return true;
}

#include "plugin/settings/UndoHistory.h"

namespace
{
    bool onTheMessageThread() noexcept
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        return messageManager != nullptr && messageManager->isThisTheMessageThread();
    }
} // namespace

UndoHistory::UndoHistory (juce::AudioProcessor& p, Settings& s) : processor (p), settings (s)
{
    guard->owner = this;
    processor.addListener (this);
}

UndoHistory::~UndoHistory()
{
    processor.removeListener (this);

    // A host may destroy the plug-in on a thread of its own: a closing message already running
    // finishes first, and none runs after.
    const std::lock_guard<std::mutex> locked (guard->lock);
    guard->owner = nullptr;
}

//==============================================================================
UndoHistory::Values UndoHistory::captureValues() const
{
    Values values {};
    const auto& parameters = processor.getParameters();
    for (size_t i = 0; i < numParameters && (int) i < parameters.size(); ++i)
        values[i] = parameters[(int) i]->getValue();
    return values;
}

UndoHistory::Settled UndoHistory::capture()
{
    Settled settled;
    settled.values = captureValues();

    const auto slots = settings.snapshot();
    settled.active = slots.active;
    settled.otherSlot = slots.active == ABSlot::A ? slots.slotB : slots.slotA;
    return settled;
}

void UndoHistory::push (const juce::String& name, const Settled& before, const Settled& after)
{
    Step step { name, {}, before.values, after.values, {}, {} };
    for (size_t i = 0; i < numParameters; ++i)
        if (before.values[i] != after.values[i])
            step.parameters.push_back ((int) i);

    if (before.active != after.active || ! before.otherSlot.isEquivalentTo (after.otherSlot))
    {
        step.slotsBefore = before;
        step.slotsAfter = after;
    }

    push (std::move (step));
}

void UndoHistory::push (Step step)
{
    if (step.parameters.empty() && ! step.slotsBefore)
        return;

    // A new step drops what was undone; the oldest steps go beyond the limit.
    steps.resize (position);
    steps.push_back (std::move (step));
    if (steps.size() > maxSteps)
        steps.erase (steps.begin(), steps.begin() + (std::ptrdiff_t) (steps.size() - maxSteps));
    position = steps.size();
}

void UndoHistory::putBack (const Step& step, bool forwards)
{
    const juce::ScopedValueSetter<bool> busy (changingSettings, true);

    std::vector<std::pair<int, float>> values;
    for (const int i : step.parameters)
        values.emplace_back (i, (forwards ? step.after : step.before)[(size_t) i]);

    const auto& slots = forwards ? step.slotsAfter : step.slotsBefore;
    if (slots)
        settings.putBack (values, slots->otherSlot, slots->active);
    else
        settings.putBack (values);
}

//==============================================================================
void UndoHistory::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex)
{
    if (! onTheMessageThread() || changingSettings || ! juce::isPositiveAndBelow (parameterIndex, (int) numParameters))
        return;

    const auto index = (size_t) parameterIndex;

    // What the settings and the window do themselves (a preset, a crossover pushed along) is not
    // a person: it joins a step a person has open, and opens none.
    if (settings.isMakingGestures())
    {
        if (openBefore)
            touched.set (index);
        return;
    }

    forgetIfTheHostRestored();

    // (Only the parameters' own values here: a gesture is reported under the parameter's listener
    // lock, and the settings lock is taken the other way round when the settings make gestures.)
    if (! openBefore)
    {
        openBefore = captureValues();
        openName = processor.getParameters()[parameterIndex]->getName (64);
    }

    touched.set (index);
    held.set (index);
}

void UndoHistory::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex)
{
    if (! onTheMessageThread() || changingSettings || ! juce::isPositiveAndBelow (parameterIndex, (int) numParameters))
        return;

    held.reset ((size_t) parameterIndex);

    // Closed once the message loop comes round, so that what follows at once joins it.
    if (openBefore && held.none() && ! closePosted)
    {
        closePosted = true;
        juce::MessageManager::callAsync ([g = guard]
        {
            const std::lock_guard<std::mutex> lock (g->lock);
            if (g->owner != nullptr)
            {
                g->owner->closePosted = false;
                if (g->owner->held.none())
                    g->owner->closeStep();
            }
        });
    }
}

void UndoHistory::closeStep()
{
    if (! openBefore)
        return;

    Step step { openName, {}, *openBefore, captureValues(), {}, {} };
    for (size_t i = 0; i < numParameters; ++i)
        if (touched.test (i) && step.before[i] != step.after[i])
            step.parameters.push_back ((int) i);

    openBefore.reset();
    touched.reset();
    held.reset();
    push (std::move (step));
}

void UndoHistory::forgetIfTheHostRestored()
{
    const auto restores = restoresByHost.load();
    if (restores == seenRestores)
        return;

    seenRestores = restores;
    steps.clear();
    position = 0;
    openBefore.reset();
    touched.reset();
}

void UndoHistory::windowClosed()
{
    held.reset();
    closeStep();
}

//==============================================================================
bool UndoHistory::canUndo()
{
    if (held.none())
        closeStep();
    forgetIfTheHostRestored();
    return position > 0;
}

bool UndoHistory::canRedo()
{
    forgetIfTheHostRestored();
    return position < steps.size();
}

juce::String UndoHistory::getUndoName()
{
    return canUndo() ? steps[position - 1].name : juce::String();
}

juce::String UndoHistory::getRedoName()
{
    return canRedo() ? steps[position].name : juce::String();
}

bool UndoHistory::undo()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (held.any() || ! canUndo())
        return false;

    putBack (steps[--position], false);
    return true;
}

bool UndoHistory::redo()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (held.any() || ! canRedo())
        return false;

    putBack (steps[position++], true);
    return true;
}

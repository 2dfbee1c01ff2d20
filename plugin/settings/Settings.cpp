#include "plugin/settings/Settings.h"

namespace
{
    void setNormalisedAsGesture (juce::AudioProcessorParameter& parameter, float normalised)
    {
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (normalised);
        parameter.endChangeGesture();
    }
} // namespace

void Settings::setAsGesture (juce::RangedAudioParameter& parameter, float value)
{
    const OwnGestures own (*this);
    setNormalisedAsGesture (parameter, parameter.convertTo0to1 (value));
}

Settings::Settings (juce::AudioProcessorValueTreeState& liveParameters)
    : live (liveParameters), slotA (live.copyState()), slotB (live.copyState())
{
}

Settings::~Settings() = default;

template <typename Change>
void Settings::asReplacement (Change&& change)
{
    ++*replacing;
    change();

    // On the message thread the window has seen every change by now. From another thread the
    // changes reach the window through messages already queued; a message posted after them ends
    // the replacement once they are delivered.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        --*replacing;
    else if (! juce::MessageManager::callAsync ([count = replacing] { --*count; }))
        --*replacing;
}

void Settings::makeLive (const juce::ValueTree& slot)
{
    // The parameter tree adopts the slot and tells the host of every value that moved.
    asReplacement ([&] { live.replaceState (slot); });
}

//==============================================================================
void Settings::switchToSlot (ABSlot slot)
{
    const juce::ScopedLock held (lock);

    if (slot == activeSlot.load())
        return;

    slotTree (activeSlot.load()) = live.copyState();
    activeSlot.store (slot);
    makeLive (slotTree (slot));
}

void Settings::copyActiveSlotToOther()
{
    const juce::ScopedLock held (lock);
    slotTree (activeSlot.load() == ABSlot::A ? ABSlot::B : ABSlot::A) = live.copyState();
}

void Settings::adopt (const tarnwick::state::Document& document)
{
    const juce::ScopedLock held (lock);

    if (document.isPreset)
    {
        makeLive (document.preset);
        return;
    }

    slotA = document.slotA;
    slotB = document.slotB;
    activeSlot.store (document.active);
    makeLive (slotTree (document.active));
}

void Settings::applyValues (const tarnwick::ParameterValues& values)
{
    // Under the lock, as every replacement: a host saving meanwhile sees all of it or none.
    const juce::ScopedLock held (lock);

    asReplacement ([&]
    {
        for (size_t i = 0; i < values.size(); ++i)
            if (auto* parameter = live.getParameter (tarnwick::parameterTable[i].id))
                setAsGesture (*parameter, values[i]);
    });
}

juce::Result Settings::setFromText (const juce::String& id, const juce::String& text)
{
    const auto* row = tarnwick::findParameter (id.toRawUTF8());
    auto* parameter = row != nullptr ? live.getParameter (row->id) : nullptr;
    if (parameter == nullptr)
        return juce::Result::fail ("unknown parameter '" + id + "'");

    float value = 0.0f;
    if (const auto read = tarnwick::valueFromText (*row, text, value); read.failed())
        return read;

    setAsGesture (*parameter, value);
    return juce::Result::ok();
}

void Settings::putBack (const std::vector<std::pair<int, float>>& normalisedValues)
{
    const juce::ScopedLock held (lock);

    // A replacement: the crossovers come back exactly as they were, in whatever order.
    asReplacement ([&]
    {
        const OwnGestures own (*this);
        const auto& parameters = live.processor.getParameters();
        for (const auto& [index, value] : normalisedValues)
            if (auto* parameter = parameters[index]; parameter != nullptr && parameter->getValue() != value)
                setNormalisedAsGesture (*parameter, value);
    });
}

void Settings::putBack (const std::vector<std::pair<int, float>>& normalisedValues, const juce::ValueTree& otherSlot, ABSlot active)
{
    const juce::ScopedLock held (lock);
    slotTree (active == ABSlot::A ? ABSlot::B : ABSlot::A) = otherSlot.createCopy();
    activeSlot.store (active);
    putBack (normalisedValues);
}

Settings::Snapshot Settings::snapshot()
{
    const juce::ScopedLock held (lock);
    const auto active = activeSlot.load();
    const auto liveNow = live.copyState();
    return { active == ABSlot::A ? liveNow : slotA.createCopy(), active == ABSlot::B ? liveNow : slotB.createCopy(), active };
}

#include "editor/PlacementButton.h"

#include "plugin/ParameterTable.h"

PlacementButton::PlacementButton (juce::RangedAudioParameter& placement)
    : parameter (placement),
      attachment (placement, [this] (float value) { show (value); }),
      count (parameter.getNumSteps())
{
    setClickingTogglesState (false);
    setWantsKeyboardFocus (true);
    setTooltip (placement.getName (64));
    attachment.sendInitialUpdate();
}

juce::String PlacementButton::shortName (int i)
{
    static const char* const names[] = { "ST", "M", "S", "L", "R" };
    return names[juce::jlimit (0, (int) std::size (names) - 1, i)];
}

void PlacementButton::show (float value)
{
    index = juce::jlimit (0, count - 1, juce::roundToInt (value));
    setButtonText (shortName (index));
    // Lit, like a switch that is on, when the band works on one component only.
    setToggleState (index != 0, juce::dontSendNotification);
}

void PlacementButton::choose (int newIndex)
{
    attachment.setValueAsCompleteGesture ((float) juce::jlimit (0, count - 1, newIndex));
}

void PlacementButton::clicked()
{
    choose ((index + 1) % count);
}

juce::PopupMenu PlacementButton::createMenu() const
{
    juce::PopupMenu menu;
    menu.addSectionHeader (parameter.getName (64));
    for (int i = 0; i < count; ++i)
        menu.addItem (i + 1, tarnwick::stereoPlacementNames[i], true, i == index);
    return menu;
}

void PlacementButton::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
    {
        TextButton::mouseDown (e);
        return;
    }

    createMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                                [safe = juce::Component::SafePointer<PlacementButton> (this)] (int chosen)
                                {
                                    if (safe != nullptr && chosen > 0)
                                        safe->choose (chosen - 1);
                                });
}

bool PlacementButton::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        choose (juce::jmin (count - 1, index + 1));
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        choose (juce::jmax (0, index - 1));
    else
        return TextButton::keyPressed (key);  // Space and Enter click
    return true;
}

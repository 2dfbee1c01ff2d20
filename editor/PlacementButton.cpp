#include "editor/PlacementButton.h"

#include "plugin/ParameterTable.h"

PlacementButton::PlacementButton (juce::RangedAudioParameter& placement)
    : parameter (placement),
      attachment (placement, [this] (float value) { show (value); }),
      count (parameter.getNumSteps())
{
    setClickingTogglesState (false);
    setWantsKeyboardFocus (true);
    attachment.sendInitialUpdate();
}

juce::String PlacementButton::shortName (int i)
{
    return tarnwick::stereoPlacementShortNames[juce::jlimit (0, tarnwick::numStereoPlacements - 1, i)];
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

    // Inside the plug-in's window, as its other menus open: a window of its own may open behind
    // the host's, or not at all, in an embedded editor.
    auto options = juce::PopupMenu::Options().withTargetComponent (this);
    if (auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>())
        options = options.withParentComponent (editor);
    createMenu().showMenuAsync (options,
                                [safe = juce::Component::SafePointer<PlacementButton> (this)] (int chosen)
                                {
                                    if (safe != nullptr && chosen > 0)
                                        safe->choose (chosen - 1);
                                });
}

bool PlacementButton::keyPressed (const juce::KeyPress& key)
{
    // Plain keys only: with a modifier the key is someone else's (the window's undo, say).
    if (key.getModifiers().isAnyModifierKeyDown())
        return TextButton::keyPressed (key);

    const int code = key.getKeyCode();
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        choose (juce::jmin (count - 1, index + 1));
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        choose (juce::jmax (0, index - 1));
    else if (code == juce::KeyPress::spaceKey || code == juce::KeyPress::returnKey)
        triggerClick();
    else
        return TextButton::keyPressed (key);
    return true;
}

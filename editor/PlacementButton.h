#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    A band's stereo placement in the panel's button style: ST, M, S, L or R. A click moves to the
    next placement; the right mouse button opens a menu of all five; with the keyboard focus, the
    arrow keys step through them and Space or Enter moves on as a click does. (Side shows as S, as
    on the other plug-ins people know; the solo button above it says S in its own amber.) Each change is one
    host gesture (and one step of the window's undo history). Message thread only.
*/
class PlacementButton final : public juce::TextButton
{
public:
    explicit PlacementButton (juce::RangedAudioParameter& placement);

    /** The short name on the button for a placement's index: ST, M, S, L, R. */
    static juce::String shortName (int index);

    /** The placement the button shows. */
    int getIndex() const noexcept { return index; }

    /** Sets a placement as a person would: one gesture. */
    void choose (int newIndex);

    /** The menu the right mouse button opens. */
    juce::PopupMenu createMenu() const;

    void clicked() override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    void show (float value);

    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;
    int index = 0;
    const int count;
};

#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    Where everything sits on the panel, in design pixels (the panel is 728 x 340 and scaled as a
    whole). The one source for placing the controls, for painting what lies around them, and for
    the tests.

    Four band columns across the middle, each: name; input gain knob with the band's bypass and solo
    buttons beside it and its stereo placement under them; threshold knob inside the gain-reduction arc; output gain knob. The input and
    output columns at the edges: title, level meter, gain knob. Across the top the mode, A/B, copy
    and bypass buttons; along the bottom the sidechain buttons, the three crossover knobs and mix.
*/
namespace panel_layout
{
    using Rect = juce::Rectangle<int>;

    constexpr int width = 728;
    constexpr int height = 340;

    // Top row.
    inline Rect inputTitle() { return { 0, 10, 84, 28 }; }
    inline Rect outputTitle() { return { width - 84, 10, 84, 28 }; }
    inline Rect modeButton() { return { 357, 10, 70, 28 }; }
    inline Rect slotAButton() { return { 439, 10, 34, 28 }; }
    inline Rect slotBButton() { return { 477, 10, 34, 28 }; }
    inline Rect copyButton() { return { 515, 10, 52, 28 }; }
    inline Rect bypassButton() { return { 579, 10, 56, 28 }; }

    /** The title's box: between the input column and the mode button, down to the band names. */
    inline Rect title() { return { inputTitle().getRight(), 0, modeButton().getX() - inputTitle().getRight(), 50 }; }

    // The input and output columns.
    inline Rect sideKnob (bool left) { return { left ? 17 : width - 67, height - 17 - 50, 50, 50 }; }
    inline Rect sideKnobValue (bool left) { return { sideKnob (left).getX(), sideKnob (left).getY() + 15, 50, 20 }; }
    inline Rect sideMeter (bool left) { return { sideKnob (left).getX(), 34, 50, sideKnob (left).getY() - 44 }; }

    // The band columns: 560 pixels from x 84, a quarter each.
    constexpr int bandAreaX = 84;
    constexpr int bandAreaWidth = 560;

    /** A band column's centre, in whole pixels. */
    inline int columnCentreX (int band) { return juce::roundToInt (((float) band + 0.5f) * (float) bandAreaWidth * 0.25f + (float) bandAreaX); }

    inline Rect bandName (int band) { return { columnCentreX (band) - 70, 50, 140, 18 }; }
    inline Rect bandInputGain (int band) { return { columnCentreX (band) - 50, 86, 32, 32 }; }
    inline Rect bandBypass (int band) { return { columnCentreX (band) - 2, 86, 25, 16 }; }
    inline Rect bandSolo (int band) { return { columnCentreX (band) + 25, 86, 25, 16 }; }
    /** The band's stereo placement, under its bypass and solo buttons. */
    inline Rect bandPlacement (int band) { return { columnCentreX (band) - 2, 105, 52, 13 }; }
    inline Rect bandThreshold (int band) { return { columnCentreX (band) - 28, 133, 55, 55 }; }
    inline Rect bandThresholdValue (int band) { return { columnCentreX (band) - 33, 152, 64, 16 }; }
    inline Rect bandOutputGain (int band) { return { columnCentreX (band) + 18, 204, 32, 32 }; }

    /** The gain-reduction arc around the threshold knob: its centre and radius. */
    inline juce::Point<float> arcCentre (int band) { return { (float) columnCentreX (band) - 1.0f, 160.0f }; }
    constexpr float arcRadius = 35.5f;

    /** Where a band's activity glows: a fifth of the gain knob's size, centred under the input knob's
        column at the output knob's height. */
    inline Rect bandGlow (int band)
    {
        const auto in = bandInputGain (band);
        return Rect (in.getX(), bandOutputGain (band).getY(), in.getWidth(), in.getHeight())
            .withSizeKeepingCentre ((int) (0.2f * (float) in.getWidth()), (int) (0.2f * (float) in.getHeight()));
    }

    // The bottom row, centred on y = (height + 241) / 2.
    constexpr int bottomRowY = (height + 241) / 2;
    inline Rect crossover (int k) { return { 200 + 140 * k, bottomRowY - 24, 48, 48 }; }
    inline Rect crossoverValue (int k) { return { 194 + 140 * k, bottomRowY - 7, 60, 14 }; }
    inline Rect sidechainButton() { return { 97, bottomRowY - 17, 39, 15 }; }
    inline Rect listenButton() { return { 97, bottomRowY + 2, 39, 15 }; }
    inline Rect mix() { return { width - 117, sideKnob (false).getY(), 32, 32 }; }
    inline Rect mixValue() { return { width - 117, sideKnob (false).getY() + 8, 32, 16 }; }

    /** The version text's corner; its width follows the text. */
    inline juce::Point<int> versionPosition() { return { 75, height - 16 }; }
    constexpr int versionHeight = 12;

    /** The frames' inset from the column edges and the top and bottom (the bypass button's top + 1). */
    inline float frameInset() { return (float) (int) ((float) bypassButton().getY() + 1.5f); }
} // namespace panel_layout

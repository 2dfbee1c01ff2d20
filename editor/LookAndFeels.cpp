// The three control painters of the panel, in its flat line style. Message thread only.

#include "editor/LookAndFeels.h"
#include "editor/Palette.h"

using namespace tarnwick_palette;

//==============================================================================
KnobLookAndFeel::~KnobLookAndFeel() = default;

// Draws a knob as a ring and a short pointer crossing its top edge, each stroked over its own drop
// shadow. The angle runs from start to end: with the panel's 4π/3 to 8π/3 and sliderPos 0.5 it is
// 2π, so a centred knob points straight up.
void KnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                                 float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // One shadow record per knob keeps each knob's blur cache to itself.
    auto found = knobShadows.find (&slider);
    // A slider's first draw makes its record and sets both shadows once, in the line colour at
    // 0.85 alpha with a 4 px radius; later draws reuse that record and its blur cache.
    if (found == knobShadows.end())
    {
        found = knobShadows.try_emplace (&slider).first;
        for (auto* shadow : { &found->second.ringShadow, &found->second.pointerShadow })
        {
            shadow->setColor (strokeColour.withAlpha (0.85f), 0);
            shadow->setRadius (4, 0);
        }
    }
    auto& shadows = found->second;

    // The drawing area is inset 3 px on each side so the strokes and shadows stay inside the
    // bounds; bounds under 6 px give a zero radius instead of a negative one.
    const float innerW = juce::jmax ((float) width - 6.0f, 0.0f);
    const float innerH = juce::jmax ((float) height - 6.0f, 0.0f);
    const float cx = (float) x + 3.0f + innerW * 0.5f;
    const float cy = (float) y + 3.0f + innerH * 0.5f;
    // The ring fits the smaller side: bounds of 60 x 50 leave 54 x 44, so r is 22.
    const float r = juce::jmin (innerW, innerH) * 0.5f;
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    g.setColour (strokeColour);

    juce::Path ring;
    ring.addEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    // Stroke widths grow with the radius down to a floor: at r 22 the ring is max(0.88, 2) = 2 px
    // wide.
    const juce::PathStrokeType ringStroke (juce::jmax (0.04f * r, 2.0f));
    shadows.ringShadow.render (g, ring, ringStroke, false, {});
    g.strokePath (ring, ringStroke);

    juce::Path pointer;
    // The pointer is built at the origin as a 4 px segment straddling the top of the ring, then
    // rotated by the angle and moved to the centre.
    pointer.startNewSubPath (0.0f, 2.0f - r);
    pointer.lineTo (0.0f, -2.0f - r);
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (cx, cy));
    const juce::PathStrokeType pointerStroke (juce::jmax (0.06f * r, 3.0f), juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    shadows.pointerShadow.render (g, pointer, pointerStroke, false, {});
    g.strokePath (pointer, pointerStroke);
}

//==============================================================================
namespace
{
    struct ButtonOutline
    {
        juce::Rectangle<float> body;
        juce::Colour colour;
        float width;
    };

    /** Fills the body of a button in its accent when on; returns how its outline is to be drawn.
        The two button styles share this and differ only in the accent and the outline routine. */
    ButtonOutline fillButtonBody (juce::Graphics& g, const juce::Button& b, juce::Colour accent, bool down)
    {
        // The body is inset 1.5 px so an outline of 2 or 3 px centred on its edge stays inside the
        // button.
        const auto bounds = b.getLocalBounds().toFloat();
        const juce::Rectangle<float> body { bounds.getX() + 1.5f, bounds.getY() + 1.5f,
                                            juce::jmax (bounds.getWidth() - 3.0f, 0.0f),
                                            juce::jmax (bounds.getHeight() - 3.0f, 0.0f) };
        const bool on = b.getToggleState();

        // An unlit button fills with transparent black, which leaves the background showing
        // through.
        g.setColour (on ? accent : juce::Colours::transparentBlack);
        g.fillRoundedRectangle (body, 4.0f);

        // Outline in the full accent when on and at 25% alpha when off; 3 px wide while pressed, 2
        // px otherwise.
        return { body, on ? accent : accent.withAlpha (0.25f), down ? 3.0f : 2.0f };
    }

    juce::Font buttonFont() { return juce::Font (12.0f, juce::Font::bold); }
} // namespace

BypassButtonLookAndFeel::~BypassButtonLookAndFeel() = default;

void BypassButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                             bool, bool shouldDrawButtonAsDown)
{
    // Lit in the line colour; the outline is stroked as a path with 4 px corners.
    const auto outline = fillButtonBody (g, button, strokeColour, shouldDrawButtonAsDown);

    juce::Path path;
    path.addRoundedRectangle (outline.body.getX(), outline.body.getY(), outline.body.getWidth(), outline.body.getHeight(), 4.0f, 4.0f);
    g.setColour (outline.colour);
    g.strokePath (path, juce::PathStrokeType (outline.width));
}

juce::Font BypassButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int) { return buttonFont(); }

SoloButtonLookAndFeel::~SoloButtonLookAndFeel() = default;

void SoloButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                           bool, bool shouldDrawButtonAsDown)
{
    // The same body and outline, lit in the solo colour.
    const auto outline = fillButtonBody (g, button, soloColour, shouldDrawButtonAsDown);
    g.setColour (outline.colour);
    g.drawRoundedRectangle (outline.body, 4.0f, outline.width);
}

juce::Font SoloButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int) { return buttonFont(); }

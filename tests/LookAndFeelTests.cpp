// The panel's control painters and frames, drawn and probed pixel by pixel: what a user sees of a
// knob's position, a button's state and the panel's brackets.

#include "EditorTestUtils.h"
#include "editor/Palette.h"
#include "editor/PanelLayout.h"

#include <cmath>

using namespace tarnwick_test;
using namespace tarnwick_palette;

namespace
{
    struct OpenPanel
    {
        OpenPanel() : editor (openEditor (processor)), content (contentOf (*editor)) {}

        TarnwickAudioProcessor processor;
        std::unique_ptr<Editor> editor;
        Content& content;
    };

    /** One control painted on its own, as the window paints it, on a transparent image. */
    juce::Image paintAlone (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, false);
        return image;
    }

    /** Covered by the stroke colour almost entirely: the strokes' soft shadows, and a stroke's edge
        pixels where its shadow adds to them, stay below. */
    bool inked (const juce::Image& image, int x, int y)
    {
        const auto p = image.getPixelAt (x, y);
        return p.getAlpha() > 200 && p.getGreen() > 100;
    }

    int inkedInRow (const juce::Image& image, int y, int fromX, int toX)
    {
        int n = 0;
        for (int x = juce::jmax (0, fromX); x < juce::jmin (image.getWidth(), toX); ++x)
            n += inked (image, x, y) ? 1 : 0;
        return n;
    }

    bool near (juce::Colour a, juce::Colour b, int tolerance = 24)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
               && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    /** Opaque pixels of a colour inside a rectangle. */
    int pixelsOf (const juce::Image& image, juce::Colour colour, juce::Rectangle<int> r)
    {
        int n = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                n += (p.getAlpha() > 230 && near (p, colour)) ? 1 : 0;
            }
        return n;
    }
} // namespace

//==============================================================================
// The pointer runs clockwise from lower left (minimum) over the top (middle) to lower right
// (maximum); it crosses the ring, reaching 2 px (and its rounded cap) to either side.
TEST (KnobLook, ThePointerShowsMinimumMiddleAndMaximum)
{
    OpenPanel panel;
    auto& knob = panel.content.mixSlider;  // any panel knob: they share the look
    knob.setSize (200, 200);
    const float c = 100.0f, reach = 97.0f - 3.0f;  // centre; ring radius (200 - 6) / 2, less 3 px: inside the ring, on the pointer

    struct Case { double proportion; float degrees; };
    const Case cases[] = { { 0.0, 240.0f }, { 0.5, 360.0f }, { 1.0, 480.0f } };

    for (const auto& pos : cases)
    {
        knob.setValue (knob.proportionOfLengthToValue (pos.proportion), juce::dontSendNotification);
        const auto image = paintAlone (knob);

        for (const auto& other : cases)
        {
            const float a = other.degrees * juce::MathConstants<float>::pi / 180.0f;
            const int x = (int) (c + reach * std::sin (a)), y = (int) (c - reach * std::cos (a));
            EXPECT_EQ (inked (image, x, y), &other == &pos)
                << "knob at " << pos.proportion << ", probed at " << other.degrees << " degrees";
        }

        // A short tick across the ring, not a hand from the centre.
        const float a = pos.degrees * juce::MathConstants<float>::pi / 180.0f;
        EXPECT_FALSE (inked (image, (int) (c + (reach - 5.0f) * std::sin (a)), (int) (c - (reach - 5.0f) * std::cos (a))));
    }
}

// The ring is 4 % of the radius wide (at least 2 px), the pointer 6 % (at least 3 px): measured across
// the ring on the horizontal through the centre, and across the pointer's inner cap just inside it.
TEST (KnobLook, RingAndPointerWidthsFollowTheKnobSize)
{
    OpenPanel panel;
    auto& knob = panel.content.mixSlider;
    knob.setValue (knob.proportionOfLengthToValue (0.5), juce::dontSendNotification);  // pointer straight up

    struct Case { int size; int ringMin, ringMax, pointerMin, pointerMax, window; };
    const Case cases[] = {
        { 32, 1, 3, 2, 3, 5 },    // r = 13: the floors, 2 and 3 px (the cap is 2.8 px wide where measured)
        { 200, 3, 5, 5, 6, 8 },   // r = 97: 3.9 and 5.8 px (the cap 5.7 px wide where measured)
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.size);
        knob.setSize (k.size, k.size);
        const auto image = paintAlone (knob);
        const int centre = k.size / 2;
        const int r = (k.size - 6) / 2;

        const int ring = inkedInRow (image, centre, centre + r - 8, centre + r + 8);
        EXPECT_GE (ring, k.ringMin);
        EXPECT_LE (ring, k.ringMax);

        // The pointer (straight up) ends 2 px inside the ring's centre line; the row whose middle lies
        // half a pixel beyond that end crosses its rounded cap; the window keeps the ring out.
        const int pointer = inkedInRow (image, centre - r + 2, centre - k.window, centre + k.window + 1);
        EXPECT_GE (pointer, k.pointerMin);
        EXPECT_LE (pointer, k.pointerMax);
    }
}

//==============================================================================
// Off: an empty body, a faint outline, the text in the accent. On: the body filled with the accent,
// a full outline, the text in the background colour. Pressed: a wider outline.
TEST (ButtonLook, OnOffAndPressedForBothStyles)
{
    OpenPanel panel;
    auto& c = panel.content;

    struct Case { juce::TextButton* button; juce::Colour accent; const char* name; };
    const Case cases[] = { { &c.bypassButton, strokeColour, "bypass style" }, { &c.soloButtons[0], soloColour, "solo style" },
                           { &c.listenButton, soloColour, "listen (solo style)" } };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        auto& b = *k.button;
        const int w = b.getWidth(), h = b.getHeight();
        const auto inside = juce::Rectangle<int> (4, 4, w - 8, h - 8);
        const int midY = h / 2;

        b.setToggleState (false, juce::dontSendNotification);
        const auto off = paintAlone (b);
        EXPECT_EQ (off.getPixelAt (3, midY).getAlpha(), 0);                     // nothing fills the body
        EXPECT_GT (pixelsOf (off, k.accent, inside), 0);                         // the text, in the accent
        const auto faintOutline = off.getPixelAt (1, midY);
        EXPECT_GT (faintOutline.getAlpha(), 30);
        EXPECT_LT (faintOutline.getAlpha(), 110);                                // a quarter of the accent

        b.setToggleState (true, juce::dontSendNotification);
        const auto on = paintAlone (b);
        EXPECT_TRUE (near (on.getPixelAt (3, midY), k.accent));                  // filled with the accent
        EXPECT_GT (on.getPixelAt (1, midY).getAlpha(), 230);                     // a full outline
        EXPECT_GT (pixelsOf (on, bgColour, inside), 0);                          // the text, cut out in the background
        EXPECT_EQ (pixelsOf (on, k.accent.withAlpha (1.0f), { 0, 0, 1, 1 }), 0); // the corner stays rounded off

        // The outline (2 px about x = 1.5 when up) grows to 3 px while pressed: pixel 0 fills.
        b.setToggleState (false, juce::dontSendNotification);
        const int upEdge = off.getPixelAt (0, midY).getAlpha();
        b.setState (juce::Button::buttonDown);
        const int downEdge = paintAlone (b).getPixelAt (0, midY).getAlpha();
        b.setState (juce::Button::buttonNormal);
        EXPECT_GT (downEdge, upEdge + 15);
    }
}

//==============================================================================
// The frames: brackets at the corners of each band's knob box, of the input and output columns and
// around each crossover knob, with open gaps between them. Painted without the controls.
TEST (PanelFrames, BracketsSitAtTheirCornersWithGapsBetween)
{
    namespace L = panel_layout;
    OpenPanel panel;
    const auto image = paintPanel (panel.content);
    const auto frame = [&image] (int x, int y) { return image.getPixelAt (x, y).getGreen() > 55; };

    for (int b = 0; b < 4; ++b)
    {
        SCOPED_TRACE ("band " + std::to_string (b));
        const auto in = L::bandInputGain (b), out = L::bandOutputGain (b);
        const int left = in.getX() - 5, right = out.getRight() + 5, top = in.getY() - 5, bottom = out.getBottom() + 5;

        EXPECT_TRUE (frame (left, in.getCentreY()));                 // top left: down the side ...
        EXPECT_TRUE (frame (in.getCentreX(), top));                  // ... and along the top
        EXPECT_TRUE (frame (out.getCentreX(), top));                 // top right
        EXPECT_TRUE (frame (right, in.getCentreY()));
        EXPECT_TRUE (frame (left, out.getCentreY()));                // bottom left
        EXPECT_TRUE (frame (in.getCentreX(), bottom));
        EXPECT_TRUE (frame (right, out.getCentreY()));               // bottom right
        EXPECT_TRUE (frame (out.getCentreX(), bottom));

        EXPECT_FALSE (frame ((in.getRight() + out.getX()) / 2, top));     // gaps between the brackets
        EXPECT_FALSE (frame ((in.getRight() + out.getX()) / 2, bottom));
        EXPECT_FALSE (frame (left, (in.getBottom() + out.getY()) / 2));
        EXPECT_FALSE (frame (right, (in.getBottom() + out.getY()) / 2));
    }

    const int m = (int) L::frameInset();
    for (const auto& column : { L::inputTitle(), L::outputTitle() })
    {
        SCOPED_TRACE ("column at " + std::to_string (column.getX()));
        const int left = column.getX() + m, right = column.getRight() - m;

        for (int y : { m, L::height - m })
        {
            const int arm = y == m ? 15 : -15;  // the arms run 25 px from each corner
            EXPECT_TRUE (frame (left + 15, y));
            EXPECT_TRUE (frame (right - 15, y));
            EXPECT_TRUE (frame (left, y + arm));
            EXPECT_TRUE (frame (right, y + arm));
            EXPECT_FALSE (frame ((left + right) / 2, y));
        }
        EXPECT_FALSE (frame (left, L::height / 2));
        EXPECT_FALSE (frame (right, L::height / 2));
    }

    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE ("crossover " + std::to_string (k));
        const auto knob = L::crossover (k);
        const int bottomY = knob.getY() + (knob.getHeight() + 30) / 2, topY = bottomY - 30, midY = bottomY - 15;
        const int l = knob.getX() - m, r = knob.getRight() + m;

        // A "[" left of the knob and a "]" right of it, each 25 px deep and 30 px tall.
        for (auto [x, y] : { std::pair { l - 10, bottomY }, { l - 10, topY }, { l - 25, midY },
                             { r + 10, bottomY }, { r + 10, topY }, { r + 25, midY } })
            EXPECT_TRUE (frame (x, y)) << x << ", " << y;

        EXPECT_FALSE (frame (knob.getCentreX(), bottomY));  // open towards the knob
        EXPECT_FALSE (frame (l - 10, midY));
        EXPECT_FALSE (frame (r + 10, midY));
    }
}

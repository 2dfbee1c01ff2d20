// The panel's painting, probed pixel by pixel so a failure says what is wrong.

#include "EditorTestUtils.h"

using namespace tarnwick_test;

namespace
{
    struct OpenPanel
    {
        OpenPanel() : editor (openEditor (processor)), content (contentOf (*editor)) {}

        juce::Image paint (float scale = 1.0f) { return paintPanel (content, scale); }

        TarnwickAudioProcessor processor;
        std::unique_ptr<Editor> editor;
        Content& content;
    };

    int green (const juce::Image& image, float x, float y, float scale)
    {
        return image.getPixelAt ((int) (x * scale), (int) (y * scale)).getGreen();
    }

    bool bright (const juce::Image& image, float x, float y, float scale) { return green (image, x, y, scale) > 140; }

    /** Lit segments of one bar, counted from the bottom, by the centre pixel of each segment. */
    int litSegments (const juce::Image& image, float barCentreX, float scale)
    {
        int lit = 0;
        for (int k = 0; 229 > 8 * k + 4; ++k)
            if (green (image, barCentreX, 263.0f - 8.0f * (float) k + 2.0f, scale) > 120)
                ++lit;
        return lit;
    }

    /** Pixels of scale-label colour or brighter inside a rectangle. */
    int inkIn (const juce::Image& image, juce::Rectangle<int> r, float scale, int threshold = 55)
    {
        int count = 0;
        for (int y = (int) (r.getY() * scale); y < (int) (r.getBottom() * scale); ++y)
            for (int x = (int) (r.getX() * scale); x < (int) (r.getRight() * scale); ++x)
                if (image.getPixelAt (x, y).getGreen() > threshold)
                    ++count;
        return count;
    }
} // namespace

TEST (PanelPainting, MeterSegmentsFollowTheLevelOnBothMeters)
{
    struct Case { float dB; int lit; };
    const Case cases[] = { { -100, 0 }, { -48, 0 }, { -47, 1 }, { -20, 15 }, { -6, 22 }, { 0, 25 }, { 12, 29 } };

    for (float scale : { 1.0f, 2.0f })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (c.dB) + " dB at scale " + std::to_string (scale));
            OpenPanel panel;
            panel.content.displayedInputLevelDb = { c.dB, c.dB };
            panel.content.displayedOutputLevelDb = { c.dB, c.dB };
            const auto image = panel.paint (scale);

            for (float barCentre : { 28.5f, 55.5f, 672.5f, 699.5f })
                EXPECT_EQ (litSegments (image, barCentre, scale), c.lit) << "bar at " << barCentre;
        }
}

TEST (PanelPainting, EachMeterScaleFacesTheMiddle)
{
    OpenPanel panel;
    const auto image = panel.paint();

    EXPECT_GT (inkIn (image, { 67, 34, 20, 241 }, 1.0f), 100);    // left meter: scale on its right
    EXPECT_GT (inkIn (image, { 641, 34, 20, 241 }, 1.0f), 100);   // right meter: scale on its left
    EXPECT_EQ (inkIn (image, { 0, 40, 16, 220 }, 1.0f), 0);       // nothing outside the panel's edges
    EXPECT_EQ (inkIn (image, { 712, 40, 16, 220 }, 1.0f), 0);

    // The "6" label's box starts at y 34 and the "-48" label's at y 263.
    EXPECT_GT (inkIn (image, { 67, 34, 20, 12 }, 1.0f), 0);
    EXPECT_GT (inkIn (image, { 67, 263, 20, 12 }, 1.0f), 0);
    EXPECT_EQ (inkIn (image, { 67, 276, 20, 10 }, 1.0f), 0);
}

TEST (PanelPainting, TheArcShowsTheGainReduction)
{
    const float cx = 153.0f, cy = 160.0f, r = 35.5f;
    const float d = r * std::sqrt (0.5f);

    for (float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        OpenPanel panel;
        panel.content.displayedGainReductionDb = { 0.0f, 22.5f, 60.0f, -3.0f };
        const auto image = panel.paint (scale);
        const float step = 140.0f;  // the next band's arc

        // 0 dB: dot at the top, no value arc on the upper left.
        EXPECT_TRUE (bright (image, cx, cy - r, scale));
        EXPECT_FALSE (bright (image, cx - d, cy - d, scale));

        // 22.5 dB: dot at nine o'clock, the value arc over the upper left quarter only.
        EXPECT_TRUE (bright (image, cx + step - r, cy, scale));
        EXPECT_TRUE (bright (image, cx + step - d, cy - d, scale));
        EXPECT_FALSE (bright (image, cx + step - d, cy + d, scale));

        // 60 dB: drawn as 45, dot at the bottom, the whole left half lit.
        EXPECT_TRUE (bright (image, cx + 2 * step, cy + r, scale));
        EXPECT_TRUE (bright (image, cx + 2 * step - d, cy + d, scale));

        // Negative: as 0.
        EXPECT_TRUE (bright (image, cx + 3 * step, cy - r, scale));
        EXPECT_FALSE (bright (image, cx + 3 * step - d, cy - d, scale));
    }
}

TEST (PanelPainting, TheGlowFollowsTheBandLevel)
{
    OpenPanel panel;
    panel.content.displayedBandLevelDb = { -80.0f, -40.0f, 0.0f, 10.0f };
    const auto image = panel.paint();

    // Glow centres: the middle of the empty lower-left corner of each band's knob area.
    int g[4];
    for (int b = 0; b < 4; ++b)
        g[b] = green (image, 120.0f + 140.0f * (float) b, 220.0f, 1.0f);

    OpenPanel dark;
    dark.content.displayedBandLevelDb = { -200.0f, -200.0f, -200.0f, -200.0f };
    const int background = green (dark.paint(), 120.0f, 220.0f, 1.0f);

    EXPECT_EQ (g[0], background);
    EXPECT_GT (g[1], background + 10);
    EXPECT_GT (g[2], g[1] + 30);
    EXPECT_NEAR (g[3], g[2], 3);  // full strength from 0 dB up (the background shades a little)
}

TEST (PanelPainting, TheTitleSitsInItsBox)
{
    OpenPanel panel;
    const auto image = panel.paint();
    EXPECT_GT (inkIn (image, { 84, 0, 273, 50 }, 1.0f, 140), 200);
    EXPECT_EQ (inkIn (image, { 84, 0, 273, 9 }, 1.0f, 140), 0);
    EXPECT_EQ (inkIn (image, { 84, 41, 273, 9 }, 1.0f, 140), 0);
    EXPECT_EQ (inkIn (image, { 84, 0, 20, 50 }, 1.0f, 140), 0);

    // Nothing bright anywhere else in the top bar left of the buttons.
    EXPECT_EQ (inkIn (image, { 0, 0, 84, 9 }, 1.0f, 140), 0);
}

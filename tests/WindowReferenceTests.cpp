// The window as users know it, pixel for pixel: the whole editor (panel, controls, shadows, texts)
// rendered at scale 1 and 2 with a fixed setting and fixed meter values, against renderings kept in
// tests/data/window. Anything added to the window must leave this picture exactly as it is while
// it is not in use.
//
// TARNWICK_WRITE_WINDOW_REFERENCE=1 writes the renderings instead (only when the panel's look is
// meant to change).

#include "EditorTestUtils.h"

#include "plugin/FactoryPresets.h"

#include <cstdlib>

using namespace tarnwick_test;

namespace
{
    juce::File referenceFolder() { return juce::File (TARNWICK_TEST_DATA).getChildFile ("window"); }

    /** The window at a scale, with Loud Master set and the meters standing at fixed values. */
    juce::Image renderWindow (float scale)
    {
        TarnwickAudioProcessor processor;
        const auto* preset = tarnwick::findFactoryPreset ("Loud Master");
        EXPECT_NE (preset, nullptr);
        if (preset != nullptr)
        {
            EXPECT_TRUE (tarnwick::applyFactoryPreset (processor.getSettings(), *preset).wasOk());
        }

        processor.setEditorScale (scale);
        auto editor = openEditor (processor);
        auto& content = contentOf (*editor);
        content.timerCallback();  // the value texts, as the first tick writes them

        const float reductions[] = { 3.5f, 9.0f, 0.5f, 14.0f }, levels[] = { -18.0f, -6.0f, -40.0f, -12.0f };
        for (size_t b = 0; b < 4; ++b)
        {
            content.displayedGainReductionDb[b] = reductions[b];
            content.displayedBandLevelDb[b] = levels[b];
        }
        content.displayedInputLevelDb = { -9.0f, -14.0f };
        content.displayedOutputLevelDb = { -7.5f, -30.0f };

        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
        return image;
    }

    /** Pixels that differ, and where the first one is. */
    struct Difference
    {
        int count = 0;
        juce::Point<int> first;
    };

    Difference compare (const juce::Image& a, const juce::Image& b)
    {
        Difference d;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB() && d.count++ == 0)
                    d.first = { x, y };
        return d;
    }
} // namespace

TEST (WindowReference, TheWindowIsPixelForPixelAsItWas)
{
    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        const auto rendered = renderWindow (scale);
        const auto file = referenceFolder().getChildFile (scale == 1.0f ? "editor-1x.png" : "editor-2x.png");

        if (std::getenv ("TARNWICK_WRITE_WINDOW_REFERENCE") != nullptr)
        {
            file.getParentDirectory().createDirectory();
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (rendered, out));
            continue;
        }

        const auto reference = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (reference.isValid()) << file.getFullPathName();
        ASSERT_EQ (rendered.getWidth(), reference.getWidth());
        ASSERT_EQ (rendered.getHeight(), reference.getHeight());

        const auto d = compare (rendered, reference);
        EXPECT_EQ (d.count, 0) << "first at " << d.first.x << ", " << d.first.y;
    }
}

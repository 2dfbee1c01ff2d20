#pragma once

#include "ProcessorTestUtils.h"
#include "editor/PluginEditor.h"

namespace tarnwick_test
{
    using Editor = TarnwickAudioProcessorEditor;
    using Content = TarnwickAudioProcessorEditor::Content;

    inline std::unique_ptr<Editor> openEditor (TarnwickAudioProcessor& p)
    {
        return std::unique_ptr<Editor> (dynamic_cast<Editor*> (p.createEditor()));
    }

    inline Content& contentOf (Editor& e)
    {
        return *dynamic_cast<Content*> (e.getChildComponent (0));
    }

    /** The panel's own painting (no child controls), at a device scale. */
    inline juce::Image paintPanel (Content& c, float scale = 1.0f)
    {
        juce::Image image (juce::Image::ARGB, (int) (728 * scale), (int) (340 * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        c.paint (g);
        return image;
    }

    inline void click (juce::Button& b)
    {
        b.triggerClick();
        pumpMessages();
    }
} // namespace tarnwick_test

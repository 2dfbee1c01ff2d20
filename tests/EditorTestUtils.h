/*
 * Helpers for the editor tests. `openEditor` creates the editor and hands ownership to the caller,
 * and `contentOf` reaches the scaled panel inside it. `paintPanel` draws that panel alone, at a
 * chosen device scale, into a transparent image. `GestureLog` counts, for each parameter index,
 * how many gestures began and ended, as a host listening to the processor would see them. `click`
 * presses a button and then runs the message loop, so that work the press posts has finished
 * before the test checks anything.
 */
#pragma once

#include "ProcessorTestUtils.h"
#include "editor/PluginEditor.h"

#include <map>

namespace tarnwick_test
{
    using Editor = TarnwickAudioProcessorEditor;
    using Content = TarnwickAudioProcessorEditor::Content;

    inline std::unique_ptr<Editor> openEditor (TarnwickAudioProcessor& p)
    {
        // The caller owns the editor, and resetting or dropping the pointer destroys it; the tests
        // close and reopen the window this way.
        return std::unique_ptr<Editor> (dynamic_cast<Editor*> (p.createEditor()));
    }

    inline Content& contentOf (Editor& e)
    {
        return e.getPanel();
    }

    /** The panel's own painting (no child controls), at a device scale. */
    inline juce::Image paintPanel (Content& c, float scale = 1.0f)
    {
        // The image is the panel's logical 728 x 340 times the scale, truncated and cleared to
        // transparent; at scale 1.5 it is 1092 x 510.
        juce::Image image (juce::Image::ARGB, (int) (728 * scale), (int) (340 * scale), true);
        juce::Graphics g (image);
        // The transform goes on before painting, so the panel draws in its own logical coordinates
        // whatever the scale.
        g.addTransform (juce::AffineTransform::scale (scale));
        c.paint (g);
        return image;
    }

    /** Counts each parameter's gesture starts and ends, as a host hears them. */
    struct GestureLog final : juce::AudioProcessorListener
    {
        // Keyed by parameter index; `operator[]` starts an unseen index at zero, so an index with
        // no gestures stays absent rather than holding zero.
        std::map<int, int> begins, ends;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }
    };

    inline void click (juce::Button& b)
    {
        b.triggerClick();
        // `triggerClick` delivers the click through the message loop, so without this pump the
        // button's action would not have run when the caller reads the result.
        pumpMessages();
    }
} // namespace tarnwick_test

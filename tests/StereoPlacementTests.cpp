// Each band's stereo placement through the whole processor: a band in Mid, Side, Left or Right
// compresses that component alone and passes the other exactly as a band that does not compress
// would; in Stereo, and on a mono bus, nothing changes.

#include "EditorTestUtils.h"
#include "PipelineRig.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>

using namespace tarnwick_test;
using tarnwick::stereoPlacementNames;

namespace
{
    constexpr double fs = 48000.0;

    /** A 700 Hz tone in the mid (the same in both channels), white noise in the side (opposite in
        the two): the tone and a good part of the noise in the HIGH-MID band (200 Hz to 2 kHz at
        the default crossovers). */
    Signal toneInMidNoiseInSide (int samples)
    {
        const auto tone = sine (1, samples, 700.0, 0.4, fs);

        // Noise between 300 Hz and 1.5 kHz: sixty sines at random frequencies and phases.
        std::mt19937 rng (7);
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        std::vector<double> hiss ((size_t) samples, 0.0);
        for (int k = 0; k < 60; ++k)
        {
            const double f = 300.0 + 1200.0 * unit (rng), phase = 2.0 * M_PI * unit (rng);
            for (int i = 0; i < samples; ++i)
                hiss[(size_t) i] += 0.03 * std::sin (2.0 * M_PI * f * i / fs + phase);
        }

        Signal s (2, samples);
        for (int i = 0; i < samples; ++i)
        {
            s.at (0, i) = tone.at (0, i) + hiss[(size_t) i];
            s.at (1, i) = tone.at (0, i) - hiss[(size_t) i];
        }
        return s;
    }

    /** The signal through the processor, HIGH-MID in a placement at a threshold (0 dB: far above
        these levels, so the band does not compress). */
    Signal render (const Signal& input, int placement, float threshold, int channels = 2)
    {
        Rig rig (fs, channels);
        rig.set ("threshHighMid", threshold);
        rig.set ("stereoHighMid", (float) placement);
        rig.prepare (512);
        return rig.run (input);
    }

    double mid (const Signal& s, int i) { return (s.at (0, i) + s.at (1, i)) / 2; }
    double side (const Signal& s, int i) { return (s.at (0, i) - s.at (1, i)) / 2; }

    /** RMS of a component from `from` on. */
    double rms (const Signal& s, double (*component) (const Signal&, int), int from)
    {
        double sum = 0;
        for (int i = from; i < s.samples(); ++i)
            sum += component (s, i) * component (s, i);
        return std::sqrt (sum / (s.samples() - from));
    }

    double largestDifference (const Signal& a, const Signal& b, double (*component) (const Signal&, int))
    {
        double d = 0;
        for (int i = 0; i < a.samples(); ++i)
            d = std::max (d, std::abs (component (a, i) - component (b, i)));
        return d;
    }

    double left (const Signal& s, int i) { return s.at (0, i); }
    double right (const Signal& s, int i) { return s.at (1, i); }

    enum Placement { stereo, midOnly, sideOnly, leftOnly, rightOnly };
} // namespace

TEST (StereoPlacement, EachPlacementCompressesItsComponentAndLeavesTheOtherUntouched)
{
    const auto input = toneInMidNoiseInSide (48000);
    const auto untouched = render (input, stereo, 0.0f);
    const int settled = 24000;

    struct Case
    {
        Placement placement;
        double (*worked) (const Signal&, int);
        double (*left) (const Signal&, int);
    };
    for (const auto& c : { Case { midOnly, mid, side }, Case { sideOnly, side, mid }, Case { leftOnly, left, right },
                           Case { rightOnly, right, left } })
    {
        SCOPED_TRACE ((int) c.placement);
        const auto out = render (input, c.placement, -50.0f);

        // The component it works on comes down by well over 6 dB; the one it leaves stays within
        // -100 dB of a band that does not compress at all.
        const double reduced = toDb (rms (out, c.worked, settled)) - toDb (rms (untouched, c.worked, settled));
        const double leftAlone = toDb (largestDifference (out, untouched, c.left));
        EXPECT_LT (reduced, -6.0);
        EXPECT_LT (leftAlone, -100.0);
        std::cout << "[ " << juce::String (stereoPlacementNames[c.placement]) << ": its component " << juce::String (reduced, 1)
                  << " dB, the other within " << juce::String (juce::roundToInt (leftAlone)) << " dB of untouched ]\n";
    }

    // Stereo at the same threshold compresses both.
    const auto linked = render (input, stereo, -50.0f);
    EXPECT_LT (toDb (rms (linked, mid, settled)) - toDb (rms (untouched, mid, settled)), -6.0);
    EXPECT_LT (toDb (rms (linked, side, settled)) - toDb (rms (untouched, side, settled)), -6.0);
}

// Switched while playing, in a band that does not compress (a threshold far above the signal,
// unity gains): every placement, and every switch with what the lookahead holds, gives the Stereo
// output to the bit, as the split and join are exact for float samples.
TEST (StereoPlacement, SwitchedWhilePlayingABandThatDoesNotCompressIsUntouched)
{
    const auto input = toneInMidNoiseInSide (48000);
    const auto reference = render (input, stereo, 0.0f);

    Rig rig (fs);
    rig.set ("threshHighMid", 0.0f);
    rig.prepare (512);
    const int sequence[] = { midOnly, rightOnly, sideOnly, stereo, leftOnly, midOnly, sideOnly, leftOnly, rightOnly, stereo, sideOnly };
    int next = 0;
    const auto out = rig.run (input, nullptr, 512, [&] (int start)
    {
        if (start % (512 * 8) == 0 && next < (int) std::size (sequence))
            rig.set ("stereoHighMid", (float) sequence[next++]);
    });
    EXPECT_EQ (next, (int) std::size (sequence));
    EXPECT_EQ (largestDifference (out, reference, left), 0.0);
    EXPECT_EQ (largestDifference (out, reference, right), 0.0);
}

// On a mono bus a placement has nothing to choose from: the band works as in Stereo, to the bit.
TEST (StereoPlacement, OnAMonoBusEveryPlacementIsStereo)
{
    const auto input = sine (1, 24000, 700.0, 0.5, fs);
    const auto reference = render (input, stereo, -30.0f, 1);
    for (const auto p : { midOnly, sideOnly, leftOnly, rightOnly })
        EXPECT_EQ (largestDifference (render (input, p, -30.0f, 1), reference, left), 0.0) << (int) p;
}

// The window's control for a band's placement: a click moves on, the arrow keys step, the right
// button's menu picks any; each is one host gesture and one undo step.
TEST (StereoPlacement, TheWindowsControlSetsThePlacementAsOneGestureEach)
{
    TarnwickAudioProcessor p;
    auto editor = openEditor (p);
    auto& button = *contentOf (*editor).placementButtons[2];
    EXPECT_EQ (button.getButtonText(), "ST");
    EXPECT_FALSE (button.getToggleState());

    GestureLog log;
    p.addListener (&log);
    click (button);
    EXPECT_EQ (getParam (p, "stereoHighMid"), 1.0f);
    EXPECT_EQ (button.getButtonText(), "M");
    EXPECT_TRUE (button.getToggleState());

    EXPECT_TRUE (button.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    pumpMessages();
    EXPECT_EQ (getParam (p, "stereoHighMid"), 2.0f);
    EXPECT_EQ (button.getButtonText(), "S");

    const auto menu = button.createMenu();
    juce::StringArray items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().itemID > 0)
            items.add (it.getItem().text + (it.getItem().isTicked ? "*" : ""));
    EXPECT_EQ (items.joinIntoString (","), "Stereo,Mid,Side*,Left,Right");
    button.choose (4);
    pumpMessages();
    EXPECT_EQ (button.getButtonText(), "R");

    // Down and Left step back, Space and Enter move on as a click (from Right, round to Stereo);
    // with a modifier the key is not the button's.
    // (Each key arrives as a message of its own, as from the keyboard.)
    for (const auto key : { juce::KeyPress::downKey, juce::KeyPress::leftKey })
    {
        EXPECT_TRUE (button.keyPressed (juce::KeyPress (key)));
        pumpMessages();
    }
    EXPECT_EQ (button.getButtonText(), "S");
    for (const auto key : { juce::KeyPress::spaceKey, juce::KeyPress::returnKey })
    {
        EXPECT_TRUE (button.keyPressed (juce::KeyPress (key)));
        pumpMessages();
    }
    EXPECT_EQ (button.getButtonText(), "R");
    button.keyPressed (juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys::commandModifier, 0));
    pumpMessages();
    EXPECT_EQ (button.getButtonText(), "R");
    p.removeListener (&log);

    const int index = tarnwick::param::stereoHighMid;
    EXPECT_EQ (log.begins[index], 7);
    EXPECT_EQ (log.ends[index], 7);

    // Each change is one step back.
    for (const float expected : { 3.0f, 2.0f, 3.0f, 4.0f, 2.0f, 1.0f, 0.0f })
    {
        p.getUndoHistory().undo();
        pumpMessages();
        EXPECT_EQ (getParam (p, "stereoHighMid"), expected);
    }
    EXPECT_EQ (button.getButtonText(), "ST");
}

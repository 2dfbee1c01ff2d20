// The window: scaling, layout, control behaviour, value texts, resources and the shadow kit.

#include "EditorTestUtils.h"
#include "editor/ValueTexts.h"

#include <thread>

#include "BinaryData.h"

using namespace tarnwick_test;

// The window opens at 728 x 340 with a fixed aspect ratio and a scale between 1 (minimum width
// 728) and 2 (maximum height 680). Resizing to 1456 x 680 stores scale 2.0 in the processor, and
// the next window opens at that size.
TEST (EditorScale, OpensAtTheStoredScaleAndStoresEveryResize)
{
    TarnwickAudioProcessor p;
    {
        auto e = openEditor (p);
        EXPECT_EQ (e->getWidth(), 728);
        EXPECT_EQ (e->getHeight(), 340);
        EXPECT_TRUE (e->isResizable());
        ASSERT_NE (e->getConstrainer(), nullptr);
        EXPECT_DOUBLE_EQ (e->getConstrainer()->getFixedAspectRatio(), 728.0 / 340.0);
        EXPECT_EQ (e->getConstrainer()->getMinimumWidth(), 728);
        EXPECT_EQ (e->getConstrainer()->getMaximumHeight(), 680);
        e->setSize (1456, 680);
        EXPECT_EQ (p.getEditorScale(), 2.0f);
    }

    // The first editor was destroyed at the closing brace, so this size can come only from the
    // scale stored in the processor.
    auto reopened = openEditor (p);
    EXPECT_EQ (reopened->getWidth(), 1456);
    EXPECT_EQ (reopened->getHeight(), 680);
}

TEST (EditorScale, AReopenedWindowKeepsItsSizeReopenAfterReopen)
{
    // Sizes a corner drag leaves (the aspect ratio holds them to whole pixels of 728:340).
    struct Size { int w, h; };
    // Each size is a near miss of the exact ratio; for 1000 x 467, 1000 / 728 ≈ 1.3736 while 467 /
    // 340 ≈ 1.3735, so the stored float scale need not reproduce both sides.
    for (const auto& dragged : { Size { 1000, 467 }, Size { 1093, 510 }, Size { 850, 397 }, Size { 1454, 679 }, Size { 729, 340 } })
    {
        SCOPED_TRACE (juce::String (dragged.w) + " x " + juce::String (dragged.h));
        TarnwickAudioProcessor p;
        openEditor (p)->setSize (dragged.w, dragged.h);

        const float stored = p.getEditorScale();
        auto first = openEditor (p);
        const Size reopened { first->getWidth(), first->getHeight() };
        // One pixel of slack on the first reopen, because the stored float scale is turned back
        // into whole pixels.
        EXPECT_LE (std::abs (reopened.w - dragged.w), 1);
        EXPECT_LE (std::abs (reopened.h - dragged.h), 1);
        first.reset();
        EXPECT_EQ (p.getEditorScale(), stored);  // opening is not a resize by the user

        // Every later reopen must land on exactly the same size, so the stored scale must reach a
        // fixed point rather than drift by a pixel each time.
        for (int i = 0; i < 30; ++i)
        {
            auto e = openEditor (p);
            ASSERT_EQ (e->getWidth(), reopened.w) << "reopen " << i;
            ASSERT_EQ (e->getHeight(), reopened.h) << "reopen " << i;
        }
    }
}

// A session restored while the window is open brings its drawer but not its size (the window's
// size is the host's): what is saved next, and the drawer's opening, go by the scale shown.
TEST (EditorScale, ASessionRestoredWhileOpenKeepsTheScaleShown)
{
    TarnwickAudioProcessor source;
    // The session carries scale 2 and an open analyser drawer; only the drawer should reach the
    // open window.
    source.setEditorScale (2.0f);
    source.setAnalyserOpen (true);
    juce::MemoryBlock session;
    source.getStateInformation (session);

    TarnwickAudioProcessor p;
    auto e = openEditor (p);
    // 1092 / 728 = 1.5 and 510 / 340 = 1.5, so the user's resize stores 1.5.
    e->setSize (1092, 510);
    ASSERT_FLOAT_EQ (p.getEditorScale(), 1.5f);

    ASSERT_TRUE (p.restoreState (session.getData(), (int) session.getSize()));
    // The restored drawer state reaches the open window through the message loop.
    pumpMessages();

    EXPECT_TRUE (e->isAnalyserShown());
    EXPECT_EQ (e->getWidth(), 1092);
    // The drawer adds 180 logical pixels of height at the scale shown: 1.5 × (340 + 180) = 780,
    // while the width stays 1092.
    EXPECT_EQ (e->getHeight(), juce::roundToInt (1.5f * (340 + 180)));
    // The scale stays the one on screen, 1.5, not the session's 2.0.
    EXPECT_FLOAT_EQ (p.getEditorScale(), 1.5f);
}

TEST (EditorScale, ScalesAndLetterboxesWhateverSizeTheHostImposes)
{
    struct Case { int w, h; float scale; float dx, dy; };
    // The scale is the smaller of width / 728 and height / 340, and the panel is centred along the
    // other axis. For 1000 x 340 the scale is 1.0 and the offset is (1000 − 728) / 2 = 136. For
    // 800 x 600 the scale is ≈ 1.0989, and the panel height of ≈ 373.6 leaves dy ≈ 113.2.
    const Case cases[] = {
        { 1092, 510, 1.5f, 0.0f, 0.0f },
        { 1000, 340, 1.0f, 136.0f, 0.0f },
        { 800, 600, 800.0f / 728.0f, 0.0f, (600.0f - 340.0f * 800.0f / 728.0f) * 0.5f },
        { 1000, 467, 467.0f / 340.0f, (1000.0f - 728.0f * 467.0f / 340.0f) * 0.5f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.w) + " x " + std::to_string (c.h));
        TarnwickAudioProcessor p;
        auto e = openEditor (p);
        e->setSize (c.w, c.h);
        EXPECT_FLOAT_EQ (p.getEditorScale(), c.scale);

        auto& content = contentOf (*e);
        // The panel keeps its logical bounds at every size; only its transform scales it and moves
        // it into the letterbox.
        EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 728, 340));
        // The panel's corners are mapped through its transform to find where it lands on the
        // window, and how wide it is there.
        const auto topLeft = juce::Point<float> (0, 0).transformedBy (content.getTransform());
        const auto bottomRight = juce::Point<float> (728, 340).transformedBy (content.getTransform());
        EXPECT_NEAR (topLeft.x, c.dx, 1e-3);
        EXPECT_NEAR (topLeft.y, c.dy, 1e-3);
        EXPECT_NEAR (bottomRight.x - topLeft.x, 728.0f * c.scale, 1e-3);
    }

    // 1000 x 467 stores about 1.3735294; the next window truncates to 999 x 467.
    TarnwickAudioProcessor p;
    openEditor (p)->setSize (1000, 467);
    // 467 / 340 = 1.37352941…, the height-limited scale.
    EXPECT_NEAR (p.getEditorScale(), 1.3735294f, 1e-6f);
    auto next = openEditor (p);
    // 728 × 1.3735294 ≈ 999.94, which truncates to 999, while 340 × 1.3735294 gives 467 again.
    EXPECT_EQ (next->getWidth(), 999);
    EXPECT_EQ (next->getHeight(), 467);
}

TEST (EditorScale, LetterboxIsTheBackgroundColour)
{
    TarnwickAudioProcessor p;
    auto e = openEditor (p);
    e->setSize (1000, 340);
    juce::Image image (juce::Image::ARGB, 1000, 340, true);
    juce::Graphics g (image);
    e->paintEntireComponent (g, false);
    // At scale 1.0 the panel spans x 136 to 864, so x = 60 and x = 940 both fall in the bars
    // beside it.
    EXPECT_EQ (image.getPixelAt (60, 170).getARGB(), 0xFF121409u);
    EXPECT_EQ (image.getPixelAt (940, 170).getARGB(), 0xFF121409u);
}

//==============================================================================
TEST (EditorLayout, EveryChildSitsWhereTheLayoutSays)
{
    TarnwickAudioProcessor p;
    auto e = openEditor (p);
    auto& c = contentOf (*e);
    using R = juce::Rectangle<int>;

    // Logical panel coordinates, which hold at any window size because scaling is done by the
    // panel's transform.
    std::vector<std::pair<juce::Component*, R>> expected = {
        { &c.inputTitleLabel, R (0, 10, 84, 28) },      { &c.modeButton, R (357, 10, 70, 28) },
        { &c.slotAButton, R (439, 10, 34, 28) },        { &c.slotBButton, R (477, 10, 34, 28) },
        { &c.copyButton, R (515, 10, 52, 28) },         { &c.bypassButton, R (579, 10, 56, 28) },
        { &c.outputTitleLabel, R (644, 10, 84, 28) },   { &c.inputGainSlider, R (17, 273, 50, 50) },
        { &c.outputGainSlider, R (661, 273, 50, 50) },  { &c.inputGainValueLabel, R (17, 288, 50, 20) },
        { &c.outputGainValueLabel, R (661, 288, 50, 20) }, { &c.sidechainButton, R (97, 273, 39, 15) },
        { &c.listenButton, R (97, 292, 39, 15) },       { &c.mixSlider, R (611, 273, 32, 32) },
        { &c.mixValueLabel, R (611, 281, 32, 16) },
    };

    // Centres of the four band columns, 140 apart; band 0's name label, for instance, spans 154 −
    // 70 = 84 to 224.
    const int cx[] = { 154, 294, 434, 574 };
    for (int b = 0; b < 4; ++b)
    {
        const auto i = (size_t) b;
        expected.push_back ({ &c.bandNameLabels[i], R (cx[b] - 70, 50, 140, 18) });
        expected.push_back ({ &c.bandInputGainSliders[i], R (cx[b] - 50, 86, 32, 32) });
        // The label takes exactly its knob's bounds so that it sits over the knob;
        // `LabelsOverKnobsLetDragsThrough` checks that drags still reach the knob.
        expected.push_back ({ &c.bandInputLabels[i], R (cx[b] - 50, 86, 32, 32) });
        expected.push_back ({ &c.bandBypassButtons[i], R (cx[b] - 2, 86, 25, 16) });
        expected.push_back ({ &c.soloButtons[i], R (cx[b] + 25, 86, 25, 16) });
        expected.push_back ({ &c.thresholdSliders[i], R (cx[b] - 28, 133, 55, 55) });
        expected.push_back ({ &c.thresholdValueLabels[i], R (cx[b] - 33, 152, 64, 16) });
        expected.push_back ({ &c.bandOutputGainSliders[i], R (cx[b] + 18, 204, 32, 32) });
        expected.push_back ({ &c.bandOutputLabels[i], R (cx[b] + 18, 204, 32, 32) });
    }
    for (int k = 0; k < 3; ++k)
    {
        // Each crossover knob's centre falls midway between two band centres: 200 + 24 = 224 =
        // (154 + 294) / 2, and its value label is centred there too (194 + 30).
        expected.push_back ({ &c.crossoverSliders[(size_t) k], R (200 + 140 * k, 266, 48, 48) });
        expected.push_back ({ &c.crossoverValueLabels[(size_t) k], R (194 + 140 * k, 283, 60, 14) });
    }

    for (const auto& [component, bounds] : expected)
    {
        SCOPED_TRACE (component->getName() + " " + bounds.toString());
        EXPECT_EQ (component->getBounds(), bounds);
        EXPECT_TRUE (component->isVisible());
    }

    // `true` gives the input side, lined up over the input gain knob at x = 17; `false` gives the
    // output side at x = 661.
    EXPECT_EQ (panel_layout::sideMeter (true), R (17, 34, 50, 229));
    EXPECT_EQ (panel_layout::sideMeter (false), R (661, 34, 50, 229));
    EXPECT_EQ (panel_layout::title(), R (84, 0, 273, 50));
    EXPECT_EQ (c.versionLabel.getText(), "v1.0.0");
    EXPECT_EQ (c.versionLabel.getBounds().getPosition(), juce::Point<int> (75, 324));
    EXPECT_EQ (c.versionLabel.getHeight(), 12);
    // The width depends on the font's measure of the text, so only a range is checked.
    EXPECT_GT (c.versionLabel.getWidth(), 20);
    EXPECT_LT (c.versionLabel.getWidth(), 50);
}

TEST (EditorControls, KnobsAndParametersMoveTogether)
{
    TarnwickAudioProcessor p;
    auto e = openEditor (p);
    auto& c = contentOf (*e);

    // The synchronous notification makes the attachment write the parameter at once. Index 1 is
    // the low-mid band; the band order is low, low-mid, high-mid, high, as indices 3 and 2 below
    // also show.
    c.thresholdSliders[1].setValue (-18.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (getParam (p, "threshLowMid"), -18.0f);

    setParam (p, "inGainHigh", 4.5f);
    EXPECT_DOUBLE_EQ (c.bandInputGainSliders[3].getValue(), 4.5);

    setParam (p, "soloHighMid", 1.0f);
    EXPECT_TRUE (c.soloButtons[2].getToggleState());
    click (c.bypassButton);
    EXPECT_EQ (getParam (p, "bypass"), 1.0f);

    // Every knob is a rotary from eight o'clock to four o'clock with no text box.
    const auto rotary = c.mixSlider.getRotaryParameters();
    // The sweep is 4π/3 wide, 240 degrees, and its end lies past 2π, so the arc passes over the
    // top of the knob.
    EXPECT_FLOAT_EQ (rotary.startAngleRadians, juce::MathConstants<float>::pi * 4.0f / 3.0f);
    EXPECT_FLOAT_EQ (rotary.endAngleRadians, juce::MathConstants<float>::pi * 8.0f / 3.0f);
    EXPECT_TRUE (rotary.stopAtEnd);
    EXPECT_EQ (c.mixSlider.getTextBoxPosition(), juce::Slider::NoTextBox);
}

TEST (EditorControls, SlotButtonsSwitchAndCopy)
{
    TarnwickAudioProcessor p;
    auto e = openEditor (p);
    auto& c = contentOf (*e);
    EXPECT_TRUE (c.slotAButton.getToggleState());
    EXPECT_FALSE (c.slotBButton.getToggleState());

    // The copy button copies the active slot, A with mix at 50, into B and does not stay lit; A is
    // then changed, so the two slots differ.
    setParam (p, "mix", 50.0f);
    click (c.copyButton);
    EXPECT_FALSE (c.copyButton.getToggleState());
    setParam (p, "mix", 70.0f);
    setParam (p, "threshLow", -20.0f);

    // Switching loads B's copy: mix at 50, and `threshLow` at 0, the value it held when copied,
    // with the knobs following.
    click (c.slotBButton);
    EXPECT_EQ (p.getActiveSlot(), ABSlot::B);
    EXPECT_TRUE (c.slotBButton.getToggleState());
    EXPECT_FALSE (c.slotAButton.getToggleState());
    EXPECT_FLOAT_EQ (getParam (p, "mix"), 50.0f);
    EXPECT_DOUBLE_EQ (c.mixSlider.getValue(), 50.0);
    EXPECT_DOUBLE_EQ (c.thresholdSliders[0].getValue(), 0.0);

    click (c.slotBButton);  // already active: nothing changes
    EXPECT_EQ (p.getActiveSlot(), ABSlot::B);
    EXPECT_TRUE (c.slotBButton.getToggleState());

    // Going back to A restores A's later edits, such as `threshLow` at −20.
    click (c.slotAButton);
    EXPECT_EQ (p.getActiveSlot(), ABSlot::A);
    EXPECT_FLOAT_EQ (getParam (p, "threshLow"), -20.0f);

    // A slot switch made elsewhere shows on the next tick.
    p.switchToSlot (ABSlot::B);
    // The tick is called directly, so the test does not wait for the timer.
    c.timerCallback();
    EXPECT_TRUE (c.slotBButton.getToggleState());
    EXPECT_FALSE (c.slotAButton.getToggleState());
}

TEST (EditorControls, CrossoverKnobsPushTheirNeighboursAlong)
{
    TarnwickAudioProcessor p;
    auto e = openEditor (p);
    auto& c = contentOf (*e);
    auto& low = c.crossoverSliders[0];
    auto& mid = c.crossoverSliders[1];
    auto& high = c.crossoverSliders[2];

    // The window pushes the neighbours right after a move, from the message loop.
    low.setValue (1500.0, juce::sendNotificationSync);  // above mid: mid follows
    // The push is posted, not done inside the slider callback, so before this pump `freqMid` would
    // still read its old value.
    pumpMessages();
    EXPECT_EQ (getParam (p, "freqMid"), 1500.0f);
    EXPECT_EQ (getParam (p, "freqHigh"), 2000.0f);
    low.setValue (2000.0, juce::sendNotificationSync);
    pumpMessages();
    EXPECT_EQ (getParam (p, "freqMid"), 2000.0f);
    EXPECT_EQ (getParam (p, "freqHigh"), 2000.0f);  // equal: the chain stops

    mid.setValue (4000.0, juce::sendNotificationSync);  // above high: high follows
    pumpMessages();
    EXPECT_EQ (getParam (p, "freqHigh"), 4000.0f);

    // Downward pushes cascade: high at 100 drags mid to 100, which then drags low to 100.
    high.setValue (100.0, juce::sendNotificationSync);  // below mid, and then mid below low
    pumpMessages();
    EXPECT_EQ (getParam (p, "freqMid"), 100.0f);
    EXPECT_EQ (getParam (p, "freqLow"), 100.0f);

    // Host automation moves the neighbours too while the window is open.
    setParam (p, "freqLow", 800.0f);
    pumpMessages();
    EXPECT_EQ (getParam (p, "freqMid"), 800.0f);
    EXPECT_EQ (getParam (p, "freqHigh"), 800.0f);
}

TEST (EditorControls, OutOfOrderCrossoversStaySoUntilAKnobMoves)
{
    TarnwickAudioProcessor p;
    // `freqMid` is set below `freqLow` before any window exists, so the window's pushing cannot
    // correct it.
    setParam (p, "freqLow", 1000.0f);
    setParam (p, "freqMid", 300.0f);
    auto e = openEditor (p);
    auto& c = contentOf (*e);
    // Opening the window leaves the reversed pair as it is.
    EXPECT_EQ (getParam (p, "freqMid"), 300.0f);
    EXPECT_DOUBLE_EQ (c.crossoverSliders[1].getValue(), 300.0);

    c.crossoverSliders[1].setValue (310.0, juce::sendNotificationSync);
    pumpMessages();
    // Only a move pushes: mid at 310 is still below low at 1000, so low is pushed down to 310.
    EXPECT_EQ (getParam (p, "freqLow"), 310.0f);
}

TEST (EditorControls, RestoresAndSlotSwitchesLeaveExactlyTheSavedCrossovers)
{
    // A session saved with its crossovers out of order: the framework applies restored values in
    // ID order (freqHigh, freqLow, freqMid), so a knob that pushed its neighbour on the way would
    // rewrite the session whenever its window happened to be open.
    TarnwickAudioProcessor source;
    setParam (source, "freqLow", 1000.0f);
    setParam (source, "freqMid", 300.0f);
    setParam (source, "freqHigh", 250.0f);
    const auto saved = saveState (source);

    auto expectSaved = [] (TarnwickAudioProcessor& p, Content& c)
    {
        EXPECT_EQ (getParam (p, "freqLow"), 1000.0f);
        EXPECT_EQ (getParam (p, "freqMid"), 300.0f);
        EXPECT_EQ (getParam (p, "freqHigh"), 250.0f);
        EXPECT_DOUBLE_EQ (c.crossoverSliders[0].getValue(), 1000.0);
        EXPECT_DOUBLE_EQ (c.crossoverSliders[1].getValue(), 300.0);
    };

    {
        SCOPED_TRACE ("restore on the message thread");
        TarnwickAudioProcessor p;
        auto e = openEditor (p);
        ASSERT_TRUE (p.restoreState (saved.getData(), (int) saved.getSize()));
        expectSaved (p, contentOf (*e));
        // The saved bytes come back identical, so the window pushed nothing while the restore
        // applied values one by one.
        EXPECT_EQ (saveState (p), saved);

        // Slot B holds the same; a switch there and back puts the saved values back too.
        p.copyActiveSlotToOther();
        setParam (p, "freqMid", 100.0f);  // a host move: the window pushes freqLow down with it
        pumpMessages();
        EXPECT_EQ (getParam (p, "freqLow"), 100.0f);
        // Loading B's values through the switch must not trigger pushes either, or `freqHigh` at
        // 250 would drag `freqMid` down.
        p.switchToSlot (ABSlot::B);
        expectSaved (p, contentOf (*e));
    }
    {
        SCOPED_TRACE ("restore from a host's worker thread");
        TarnwickAudioProcessor p;
        auto e = openEditor (p);
        // The restore runs off the message thread. The join and then the pump let the window's
        // posted updates run before the check.
        std::thread worker ([&] { EXPECT_TRUE (p.restoreState (saved.getData(), (int) saved.getSize())); });
        worker.join();
        pumpMessages();
        expectSaved (p, contentOf (*e));
        // The settings must have left their replacing state once the restore is through; otherwise
        // later moves would stay unpushed.
        EXPECT_FALSE (p.getSettings().isReplacingSettings());

        // Once the restore is through, a knob move pushes again.
        contentOf (*e).crossoverSliders[1].setValue (1200.0, juce::sendNotificationSync);
        pumpMessages();
        // Mid at 1200 is above high at 250, so high is pushed up to 1200.
        EXPECT_EQ (getParam (p, "freqHigh"), 1200.0f);
    }
}

TEST (EditorControls, LabelsOverKnobsLetDragsThrough)
{
    TarnwickAudioProcessor p;
    auto e = openEditor (p);
    auto& c = contentOf (*e);

    const std::vector<std::pair<juce::Label*, juce::Slider*>> overlays = {
        { &c.bandInputLabels[0], &c.bandInputGainSliders[0] }, { &c.bandOutputLabels[2], &c.bandOutputGainSliders[2] },
        { &c.thresholdValueLabels[1], &c.thresholdSliders[1] }, { &c.crossoverValueLabels[2], &c.crossoverSliders[2] },
        { &c.mixValueLabel, &c.mixSlider }, { &c.inputGainValueLabel, &c.inputGainSlider },
    };

    for (const auto& [label, slider] : overlays)
    {
        SCOPED_TRACE (label->getText());
        const auto centre = label->getBounds().getCentre();
        // Hit testing at the label's centre must find the slider beneath it, so the label does not
        // take mouse clicks.
        EXPECT_EQ (c.getComponentAt (centre), slider);
    }

    // A drag that starts on the "IN" text turns the knob underneath.
    auto& knob = c.bandInputGainSliders[0];
    const double before = knob.getValue();
    const auto start = c.bandInputLabels[0].getBounds().getCentre().toFloat();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // A mouse event built by hand in panel coordinates, at the centre of the "IN" label, with the
    // panel as event and origin component.
    juce::MouseEvent down (source, start, {}, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                           &c, &c, juce::Time::getCurrentTime(), start, juce::Time::getCurrentTime(), 1, false);
    auto* target = c.getComponentAt (start.toInt());
    ASSERT_EQ (target, &knob);
    // Events go straight to the knob, converted into its own coordinates, rather than through the
    // desktop's dispatch.
    knob.mouseDown (down.getEventRelativeTo (&knob));
    // The drag moves 60 logical pixels upward, which must raise the value.
    const auto end = start.translated (0.0f, -60.0f);
    juce::MouseEvent drag (source, end, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::MouseInputSource::defaultPressure,
                           0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), start, juce::Time::getCurrentTime(), 1, false);
    knob.mouseDrag (drag.getEventRelativeTo (&knob));
    knob.mouseUp (drag.getEventRelativeTo (&knob));
    EXPECT_GT (knob.getValue(), before);
}

//==============================================================================
TEST (EditorTexts, ValueTextsFollowTheKnobs)
{
    struct Case { double value; const char* text; };
    // Below 1000 the text is whole hertz; from 1000 it is kilohertz to one decimal, so 1949 shows
    // 1.9 and 1950 rounds to 2.0.
    for (const auto& c : { Case { 999, "999 Hz" }, Case { 1000, "1.0 kHz" }, Case { 1234, "1.2 kHz" }, Case { 1949, "1.9 kHz" },
                           Case { 1950, "2.0 kHz" }, Case { 20000, "20.0 kHz" }, Case { 50, "50 Hz" } })
        EXPECT_EQ (value_text::frequency (c.value), c.text) << c.value;

    // Halves round to the even neighbour, as the cases show: 0.5 → 0, 1.5 → 2, 2.5 → 2, 50.5 → 50,
    // 51.5 → 52.
    for (const auto& c : { Case { 0.5, "MIX\n0%" }, Case { 1.5, "MIX\n2%" }, Case { 2.5, "MIX\n2%" }, Case { 50.5, "MIX\n50%" },
                           Case { 51.5, "MIX\n52%" }, Case { 100, "MIX\n100%" } })
        EXPECT_EQ (value_text::mix (c.value), c.text) << c.value;

    // Always one decimal; the sign appears only on negative values.
    for (const auto& c : { Case { -12.5, "-12.5 dB" }, Case { 0.0, "0.0 dB" }, Case { -60.0, "-60.0 dB" }, Case { 24.0, "24.0 dB" } })
        EXPECT_EQ (value_text::gain (c.value), c.text) << c.value;
}

TEST (EditorTexts, TheFirstPaintShowsTheMetersAsTheyAre)
{
    // A fresh processor publishes band levels of -200 dB: no glow before the first tick.
    TarnwickAudioProcessor fresh;
    {
        auto e = openEditor (fresh);
        for (size_t b = 0; b < 4; ++b)
        {
            // The displayed values are seeded from the meters when the window is built, so a fresh
            // processor shows its published −200 dB and no reduction.
            EXPECT_EQ (contentOf (*e).displayedBandLevelDb[b], -200.0f);
            EXPECT_EQ (contentOf (*e).displayedGainReductionDb[b], 0.0f);
        }
    }

    // One that has been playing: its values, not a guess.
    TarnwickAudioProcessor playing;
    // The meters are atomics that the audio thread writes; the test stores into them directly, as
    // if audio had played.
    playing.getMeters().bandLevelDb[3].store (-6.0f);
    playing.getMeters().bandGainReductionDb[1].store (4.5f);
    playing.getMeters().inputLevelDb[0].store (-10.0f);
    playing.getMeters().outputLevelDb[1].store (-14.0f);
    auto e = openEditor (playing);
    auto& c = contentOf (*e);
    EXPECT_EQ (c.displayedBandLevelDb[3], -6.0f);
    // Band 0 was never written, so it keeps the published −200 dB.
    EXPECT_EQ (c.displayedBandLevelDb[0], -200.0f);
    EXPECT_EQ (c.displayedGainReductionDb[1], 4.5f);
    EXPECT_EQ (c.displayedInputLevelDb[0], -10.0f);
    EXPECT_EQ (c.displayedOutputLevelDb[1], -14.0f);
}

TEST (EditorTexts, TheTickCopiesMetersAndRefreshesLabels)
{
    TarnwickAudioProcessor p;
    setParam (p, "mode", 1.0f);
    auto e = openEditor (p);
    auto& c = contentOf (*e);

    // The button's toggle follows the parameter at once through its attachment, but its text
    // changes only on a tick.
    EXPECT_TRUE (c.modeButton.getToggleState());
    EXPECT_EQ (c.modeButton.getButtonText(), "Mode: A");  // until the first tick
    // A fresh processor publishes −100 dB for the input level, not the −200 used for bands.
    EXPECT_EQ (c.displayedInputLevelDb[0], -100.0f);

    p.getMeters().bandGainReductionDb[2].store (7.5f);
    p.getMeters().bandLevelDb[1].store (-12.0f);
    p.getMeters().inputLevelDb[1].store (-3.0f);
    p.getMeters().outputLevelDb[0].store (-9.0f);
    setParam (p, "freqHigh", 1950.0f);
    setParam (p, "threshLow", -12.5f);
    // One tick copies every meter and rewrites each value label from the current parameters.
    c.timerCallback();

    EXPECT_EQ (c.modeButton.getButtonText(), "Mode: B");
    EXPECT_EQ (c.displayedGainReductionDb[2], 7.5f);
    EXPECT_EQ (c.displayedBandLevelDb[1], -12.0f);
    EXPECT_EQ (c.displayedInputLevelDb[1], -3.0f);
    EXPECT_EQ (c.displayedOutputLevelDb[0], -9.0f);
    // Label 2 shows `freqHigh`: 1950 Hz is shown as "2.0 kHz".
    EXPECT_EQ (c.crossoverValueLabels[2].getText(), "2.0 kHz");
    EXPECT_EQ (c.thresholdValueLabels[0].getText(), "-12.5 dB");
    // Parameters the test never set show their defaults: mix at 100 percent and input gain at 0
    // dB.
    EXPECT_EQ (c.mixValueLabel.getText(), "MIX\n100%");
    EXPECT_EQ (c.inputGainValueLabel.getText(), "0.0 dB");

    setParam (p, "mode", 0.0f);
    c.timerCallback();
    EXPECT_EQ (c.modeButton.getButtonText(), "Mode: A");
}

//==============================================================================
TEST (Resources, LookupsByNameAndFileName)
{
    int size = -1;
    // Lookup takes the generated identifier; the first four bytes are the OpenType signature for
    // fonts with CFF outlines.
    const char* font = BinaryData::getNamedResource ("MONOWIRE_otf", size);
    ASSERT_NE (font, nullptr);
    EXPECT_EQ (size, BinaryData::MONOWIRE_otfSize);
    EXPECT_EQ (std::string (font, 4), "OTTO");

    const char* logo = BinaryData::getNamedResource ("ruxa_logo_svg", size);
    ASSERT_NE (logo, nullptr);
    EXPECT_EQ (size, BinaryData::ruxa_logo_svgSize);
    // The data carries a zero byte just past its size, so it can be read as a C string.
    EXPECT_EQ (logo[size], 0);  // terminated
    EXPECT_TRUE (juce::String (logo).contains ("#000000"));

    for (const char* name : { "MONOWIRE.otf", "nothing_here", "" })
    {
        // The size is preset to 7 to prove each failed lookup writes 0 to it; a file name with a
        // dot, an unknown name, an empty name and null all fail.
        size = 7;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << name;
        EXPECT_EQ (size, 0);
    }
    size = 7;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);

    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("ruxa_logo_svg"), "ruxa_logo.svg");
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("MONOWIRE_otf"), "MONOWIRE.otf");
    // Original file names are not keys; only identifiers are.
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("MONOWIRE.otf"), nullptr);
    // The logo, the typeface, and the factory presets' texts: nothing else is embedded.
    int presets = 0;
    // Every embedded file must be the logo, the font or a factory preset text.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String file (BinaryData::originalFilenames[i]);
        presets += file.endsWith (".preset") ? 1 : 0;
        EXPECT_TRUE (file == "ruxa_logo.svg" || file == "MONOWIRE.otf" || file.endsWith (".preset")) << file;
    }
    EXPECT_GE (presets, 8);
    // The count must match exactly: the logo and the font plus however many presets were found.
    ASSERT_EQ (BinaryData::namedResourceListSize, 2 + presets);

    auto drawable = juce::Drawable::createFromImageData (logo, (size_t) size == 0 ? (size_t) BinaryData::ruxa_logo_svgSize : (size_t) size);
    EXPECT_NE (drawable, nullptr);
    // The name is read from the embedded font data, not from its file name.
    EXPECT_EQ (Content::getLogoFont().getTypefacePtr()->getName(), "League Mono");
}

//==============================================================================
namespace
{
    // The shadow is rendered into a transparent image of 100 x 100 logical pixels, scaled to
    // device pixels before drawing.
    juce::Image renderShadow (melatonin::DropShadow& shadow, const juce::Path& path, float scale)
    {
        juce::Image image (juce::Image::ARGB, (int) (100 * scale), (int) (100 * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        shadow.render (g, path, false);
        return image;
    }

    /** Alpha along the row through the square's centre, in logical pixels from the square's edge. */
    float alphaAt (const juce::Image& image, float logicalX, float scale)
    {
        // Row 50 runs through the middle of the square (40 to 60); the logical x is scaled and
        // truncated to a device column.
        return image.getPixelAt ((int) (logicalX * scale), (int) (50 * scale)).getFloatAlpha();
    }
} // namespace

TEST (Shadows, BlurFallsOffOutsideTheShapeAndStopsAtRadiusPlusSpread)
{
    juce::Path square;
    square.addRectangle (40.0f, 40.0f, 20.0f, 20.0f);

    melatonin::DropShadow shadow;
    shadow.setColor (juce::Colours::black, 0);
    shadow.setRadius (8, 0);
    shadow.setSpread (4, 0);
    const auto image = renderShadow (shadow, square, 1.0f);

    // Radius 8 plus spread 4 gives a reach of 12 past the edge, so x = 73 lies beyond the right
    // edge (60) and x = 26 beyond the left edge (40).
    EXPECT_GT (alphaAt (image, 50.0f, 1.0f), 0.95f);               // inside
    EXPECT_GT (alphaAt (image, 62.0f, 1.0f), alphaAt (image, 66.0f, 1.0f));  // falling off
    EXPECT_GT (alphaAt (image, 66.0f, 1.0f), 0.0f);
    EXPECT_EQ (alphaAt (image, 60.0f + 12.0f + 1.0f, 1.0f), 0.0f);  // beyond radius + spread
    EXPECT_EQ (alphaAt (image, 40.0f - 12.0f - 2.0f, 1.0f), 0.0f);
}

TEST (Shadows, TwiceTheDeviceScaleIsAsWideInLogicalPixels)
{
    juce::Path square;
    square.addRectangle (40.0f, 40.0f, 20.0f, 20.0f);
    melatonin::DropShadow one, two;
    for (auto* s : { &one, &two })
    {
        s->setColor (juce::Colours::black, 0);
        s->setRadius (6, 0);
        s->setSpread (2, 0);
    }
    const auto a = renderShadow (one, square, 1.0f);
    const auto b = renderShadow (two, square, 2.0f);

    // Sampled in logical pixels, the two shadows must fall off alike within 0.12 of alpha: the
    // blur scales with the device scale.
    for (float x : { 58.0f, 61.0f, 63.0f, 65.0f, 67.0f })
        EXPECT_NEAR (alphaAt (a, x, 1.0f), alphaAt (b, x, 2.0f), 0.12f) << x;
    // 69.5 lies beyond 60 + 6 + 2 = 68; at scale 2 this is device column 139.
    EXPECT_EQ (alphaAt (b, 69.5f, 2.0f), 0.0f);
}

TEST (Shadows, UnchangedShapesReuseTheCachedBlur)
{
    juce::Path dot;
    dot.addEllipse (10.0f, 10.0f, 8.0f, 8.0f);
    melatonin::DropShadow shadow;
    shadow.setColor (juce::Colours::green, 0);
    shadow.setRadius (4, 0);

    juce::Image image (juce::Image::ARGB, 40, 40, true);
    juce::Graphics g (image);
    shadow.render (g, dot, false);
    shadow.render (g, dot, false);
    // Opacity is not part of the cached blur, so this third render still reuses it and the count
    // stays at 1.
    shadow.setOpacity (0.3f, 0);  // opacity is applied when drawing
    shadow.render (g, dot, false);
    EXPECT_EQ (shadow.getNumBlurs(), 1);

    juce::Path moved;
    moved.addEllipse (12.0f, 10.0f, 8.0f, 8.0f);
    // A shift of 2 pixels makes a new shape, so a second blur is computed.
    shadow.render (g, moved, false);
    EXPECT_EQ (shadow.getNumBlurs(), 2);

    const juce::PathStrokeType stroke (2.0f);
    // A stroked outline is blurred apart from the filled shape; repeating it reuses that third
    // blur.
    shadow.render (g, moved, stroke, false, {});
    shadow.render (g, moved, stroke, false, {});
    EXPECT_EQ (shadow.getNumBlurs(), 3);
}

TEST (Shadows, KnobsGetOneShadowRecordEach)
{
    TarnwickAudioProcessor p;
    auto e = openEditor (p);
    auto& c = contentOf (*e);
    juce::Image image (juce::Image::ARGB, 728, 340, true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    c.paintEntireComponent (g, false);
    // Eighteen knobs: four band input gains, four band output gains, four thresholds, three
    // crossovers, the input and output gains, and mix.
    EXPECT_EQ (c.knobLookAndFeel.knobShadows.size(), 18u);
    for (auto& [slider, shadows] : c.knobLookAndFeel.knobShadows)
        EXPECT_EQ (shadows.ringShadow.getNumBlurs(), 1);
}

//==============================================================================
TEST (EditorLifetime, OpenAndCloseWhileAudioRuns)
{
    TarnwickAudioProcessor p;
    // The rate and block size are set before the audio thread starts calling `processBlock`.
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    std::atomic<bool> running { true };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        int n = 0;
        while (running.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, 0.5f * std::sin (0.01f * (float) (n + i)));
            p.processBlock (buffer, midi);
            n += 256;
        }
    });

    for (int i = 0; i < 100; ++i)
    {
        auto e = openEditor (p);
        // The window grows 7 pixels wide per pass, with the height kept near the ratio by integer
        // division; pass 1 gives 735 x 343, since 7 × 340 / 728 = 3.
        e->setSize (728 + i * 7, 340 + (i * 7) * 340 / 728);
        auto& c = contentOf (*e);
        c.timerCallback();
        juce::Image image (juce::Image::ARGB, e->getWidth(), e->getHeight(), true);
        juce::Graphics g (image);
        e->paintEntireComponent (g, false);
        // Lets timers and posted updates run while audio keeps flowing, before the editor is
        // destroyed at the end of the pass.
        pumpMessages (20);
    }

    // The audio thread stops before the processor goes out of scope; the test passes if nothing
    // crashes or hangs.
    running = false;
    audio.join();
    SUCCEED();
}

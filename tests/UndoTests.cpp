// The window's undo history: every change a person makes in the window is one step, undone and
// redone exactly, through the host as gestures; what the host does itself is not recorded.

#include "EditorTestUtils.h"

#include "plugin/FactoryPresets.h"
#include "editor/WindowMenu.h"

#include <thread>

using namespace tarnwick_test;

namespace
{
    juce::MouseEvent mouseAt (juce::Slider& knob, float pixelsUp, juce::ModifierKeys mods)
    {
        const auto start = knob.getLocalBounds().getCentre().toFloat();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), start.translated (0.0f, -pixelsUp), mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &knob, &knob,
                                 juce::Time::getCurrentTime(), start, juce::Time::getCurrentTime(), 1, false);
    }

    /** A knob pressed and moved as a person drags it (up for positive pixels), still held. */
    void pressAndMove (juce::Slider& knob, float pixels)
    {
        knob.mouseDown (mouseAt (knob, 0.0f, {}));
        for (int step = 1; step <= 4; ++step)
            knob.mouseDrag (mouseAt (knob, pixels * (float) step / 4.0f, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    }

    /** A whole drag: one press, several moves, one release. */
    void drag (juce::Slider& knob, float pixels)
    {
        pressAndMove (knob, pixels);
        knob.mouseUp (mouseAt (knob, pixels, {}));
    }

    /** A value typed into a knob's box, as the knob reports it: one gesture. */
    void type (juce::Slider& knob, double value)
    {
        const juce::Slider::ScopedDragNotification typing (knob);
        knob.setValue (value, juce::sendNotificationSync);
    }

    juce::String document (TarnwickAudioProcessor& p) { return p.getSettingsText(); }
} // namespace

// A drag, a typed value, a preset from the menu and a slot switch: each one step, taken back and
// done again exactly, each parameter set as a host gesture.
TEST (Undo, EachChangeInTheWindowIsOneStepUndoneAndRedoneExactly)
{
    TarnwickAudioProcessor p;
    auto e = openEditor (p);
    auto& c = contentOf (*e);
    auto& history = p.getUndoHistory();
    EXPECT_FALSE (history.canUndo());

    std::vector<juce::String> states { document (p) };
    const auto step = [&] (const char* what)
    {
        pumpMessages();
        SCOPED_TRACE (what);
        EXPECT_NE (document (p), states.back());
        states.push_back (document (p));
    };

    drag (c.thresholdSliders[0], -80.0f);
    step ("drag");
    EXPECT_EQ (history.getUndoName(), "LOW Threshold");

    type (c.bandOutputGainSliders[2], 4.5);
    step ("typed value");

    e->menuItemChosen (window_menu::firstFactoryPreset + 1);
    step ("preset");
    EXPECT_EQ (history.getUndoName(), "Load " + tarnwick::factoryPresets()[1].name);

    click (c.slotBButton);
    step ("slot switch");
    EXPECT_EQ (history.getUndoName(), "Switch to slot B");

    // Undo walks back through every state, and redo forward again; the host hears gestures.
    GestureLog log;
    p.addListener (&log);
    for (size_t i = states.size() - 1; i > 0; --i)
    {
        ASSERT_TRUE (history.undo());
        pumpMessages();
        EXPECT_EQ (document (p), states[i - 1]) << "undo to state " << i - 1;
    }
    EXPECT_FALSE (history.canUndo());
    EXPECT_FALSE (history.undo());

    for (size_t i = 1; i < states.size(); ++i)
    {
        ASSERT_TRUE (history.redo());
        pumpMessages();
        EXPECT_EQ (document (p), states[i]) << "redo to state " << i;
    }
    EXPECT_FALSE (history.canRedo());
    p.removeListener (&log);

    int begins = 0;
    for (const auto& [index, count] : log.begins)
    {
        begins += count;
        EXPECT_EQ (count, log.ends[index]) << index;
    }
    EXPECT_GT (begins, 0);
}

// The host's own changes are the host's to undo: automation (even when it pushes a crossover
// along), and a restored session, which ends the history. Undo leaves what the host set alone.
TEST (Undo, TheHostsOwnChangesAreNotRecordedNorUndone)
{
    TarnwickAudioProcessor p;
    auto e = openEditor (p);
    auto& c = contentOf (*e);
    auto& history = p.getUndoHistory();

    setParam (p, "threshHigh", -12.0f);
    setParam (p, "freqLow", 1000.0f);  // past freqMid: the window pushes it along
    pumpMessages();
    ASSERT_FLOAT_EQ (getParam (p, "freqMid"), 1000.0f);
    EXPECT_FALSE (history.canUndo());

    type (c.mixSlider, 40.0);
    pumpMessages();
    setParam (p, "threshLow", -30.0f);
    ASSERT_TRUE (history.undo());
    EXPECT_FLOAT_EQ (getParam (p, "mix"), 100.0f);
    EXPECT_FLOAT_EQ (getParam (p, "threshLow"), -30.0f);
    EXPECT_FLOAT_EQ (getParam (p, "threshHigh"), -12.0f);
    ASSERT_TRUE (history.redo());

    juce::MemoryBlock session;
    TarnwickAudioProcessor other;
    setParam (other, "mix", 70.0f);
    other.getStateInformation (session);
    std::thread host ([&] { EXPECT_TRUE (p.restoreState (session.getData(), (int) session.getSize())); });
    host.join();
    pumpMessages();
    EXPECT_FALSE (history.canUndo());
    EXPECT_FALSE (history.undo());
    EXPECT_FLOAT_EQ (getParam (p, "mix"), 70.0f);
}

// A knob held while the window closes never reports its release: the next window's changes are
// steps of their own, and nothing is undone while a control is held.
TEST (Undo, AWindowClosedMidDragLeavesNoStepOpen)
{
    TarnwickAudioProcessor p;
    auto& history = p.getUndoHistory();
    {
        auto e = openEditor (p);
        pressAndMove (contentOf (*e).thresholdSliders[1], -80.0f);
        EXPECT_LT (getParam (p, "threshLowMid"), 0.0f);
        EXPECT_FALSE (history.undo());  // held: nothing is taken back under a person's hand
    }
    pumpMessages();
    const auto dragged = getParam (p, "threshLowMid");
    ASSERT_TRUE (history.canUndo());

    auto e = openEditor (p);
    type (contentOf (*e).mixSlider, 30.0);
    pumpMessages();
    ASSERT_TRUE (history.undo());
    EXPECT_FLOAT_EQ (getParam (p, "mix"), 100.0f);
    EXPECT_FLOAT_EQ (getParam (p, "threshLowMid"), dragged);
    ASSERT_TRUE (history.undo());
    EXPECT_FLOAT_EQ (getParam (p, "threshLowMid"), 0.0f);
}

// Ctrl+Z takes the last step back; Ctrl+Shift+Z and Ctrl+Y do it again. The menu names them.
TEST (Undo, KeysAndMenuReachTheHistory)
{
    TarnwickAudioProcessor p;
    auto e = openEditor (p);
    auto& c = contentOf (*e);
    const auto fresh = document (p);

    auto menuText = [&]
    {
        juce::StringArray items;
        const auto menu = e->createMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            items.add (it.getItem().text + (it.getItem().isEnabled ? "" : " (greyed)"));
        return items;
    };
    EXPECT_TRUE (menuText().contains ("Undo (greyed)"));
    EXPECT_TRUE (menuText().contains ("Redo (greyed)"));

    type (c.mixSlider, 55.0);
    pumpMessages();
    const auto changed = document (p);
    EXPECT_TRUE (menuText().contains ("Undo Mix"));

    const auto ctrl = juce::ModifierKeys::commandModifier;
    EXPECT_TRUE (e->keyPressed (juce::KeyPress ('z', ctrl, 0)));
    pumpMessages();
    EXPECT_EQ (document (p), fresh);
    EXPECT_TRUE (menuText().contains ("Redo Mix"));

    EXPECT_TRUE (e->keyPressed (juce::KeyPress ('Z', ctrl | juce::ModifierKeys::shiftModifier, 0)));
    pumpMessages();
    EXPECT_EQ (document (p), changed);

    e->keyPressed (juce::KeyPress ('z', ctrl, 0));
    EXPECT_TRUE (e->keyPressed (juce::KeyPress ('y', ctrl, 0)));
    pumpMessages();
    EXPECT_EQ (document (p), changed);
}

// A new step drops what was undone; the history keeps its latest steps.
TEST (Undo, ANewStepDropsTheRedoAndTheOldestStepsGo)
{
    TarnwickAudioProcessor p;
    auto e = openEditor (p);
    auto& c = contentOf (*e);
    auto& history = p.getUndoHistory();

    for (size_t i = 0; i < UndoHistory::maxSteps + 20; ++i)
    {
        type (c.mixSlider, i % 2 == 0 ? 40.0 : 60.0);
        pumpMessages();
    }
    size_t undone = 0;
    while (history.undo())
        ++undone;
    EXPECT_EQ (undone, UndoHistory::maxSteps);

    history.redo();
    type (c.thresholdSliders[3], -6.0);
    pumpMessages();
    EXPECT_FALSE (history.canRedo());
}

// A crossover moved past its neighbour pushes the neighbour along: the move and the push are one
// step, and undo puts both back.
TEST (Undo, ACrossoverMoveAndThePushItCausesAreOneStep)
{
    TarnwickAudioProcessor p;
    auto e = openEditor (p);
    auto& c = contentOf (*e);
    const auto fresh = document (p);

    type (c.crossoverSliders[0], 1000.0);
    pumpMessages();
    ASSERT_FLOAT_EQ (getParam (p, "freqMid"), 1000.0f);

    EXPECT_TRUE (p.getUndoHistory().undo());
    pumpMessages();
    EXPECT_EQ (document (p), fresh);
    EXPECT_FALSE (p.getUndoHistory().canUndo());
}

// The window's menu, item by item, its keys and where a right-click opens it; the settings on
// the clipboard, hostile pastes; the drawer's place in the window and in the saved state.

#include "EditorTestUtils.h"
#include "ExpectedParameters.h"
#include "PresetTexts.h"

#include "editor/AnalyserDrawer.h"
#include "editor/WindowMenu.h"
#include "plugin/FactoryPresets.h"

#include <thread>

using namespace tarnwick_test;

namespace
{
    using namespace window_menu;

    /** Some setting far from the defaults, in both slots. */
    void setSomething (TarnwickAudioProcessor& p)
    {
        setParam (p, "threshLowMid", -31.0f);
        setParam (p, "freqMid", 700.0f);
        setParam (p, "mode", 1.0f);
        p.switchToSlot (ABSlot::B);
        setParam (p, "mix", 42.0f);
        p.switchToSlot (ABSlot::A);
    }

    juce::MouseEvent rightClickOn (juce::Component& c)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> at (2.0f, 2.0f);
        return { source, at, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::popupMenuClickModifier),
                 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1, false };
    }

    /** Closes the menus open now; true if there were any. A menu opens at once (asked for, its
        window exists before the call returns), so nothing is waited for: a menu's timer closes it
        when the process seems to have lost the focus, which a headless display without a window
        manager may well report. */
    bool menuWasOpen()
    {
        const bool open = juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages();
        return open;
    }
} // namespace

TEST (WindowMenu, EachFactoryPresetGivesExactlyItsValuesOneGestureEach)
{
    const auto texts = presetTexts (juce::File (TARNWICK_PRESET_SOURCES));
    const auto params = expectedParameters();
    TarnwickAudioProcessor p;
    auto editor = openEditor (p);  // the crossover knobs watch every change
    const auto& presets = tarnwick::factoryPresets();
    ASSERT_EQ (presets.size(), texts.size());

    for (size_t i = 0; i < presets.size(); ++i)
    {
        SCOPED_TRACE (presets[i].name);
        setSomething (p);
        GestureLog log;
        p.addListener (&log);
        editor->menuItemChosen (firstFactoryPreset + (int) i);
        p.removeListener (&log);

        const auto* text = findPreset (texts, presets[i].name);
        ASSERT_NE (text, nullptr);
        for (size_t k = 0; k < params.size(); ++k)
        {
            EXPECT_EQ (getParam (p, params[k].id), expectedValue (params[k], *text)) << params[k].id;
            EXPECT_EQ (log.begins[(int) k], 1) << params[k].id;
            EXPECT_EQ (log.ends[(int) k], 1) << params[k].id;
        }
    }
}

TEST (WindowMenu, ResetGivesEveryDefault)
{
    TarnwickAudioProcessor p;
    auto editor = openEditor (p);
    setSomething (p);
    editor->menuItemChosen (resetToDefaults);
    for (const auto& param : expectedParameters())
        EXPECT_EQ (getParam (p, param.id), param.defaultValue) << param.id;
}

TEST (WindowMenu, CopyThenPasteRoundTripsBothSlots)
{
    TarnwickAudioProcessor source, target;
    setSomething (source);
    auto from = openEditor (source);
    from->menuItemChosen (copySettings);

    auto to = openEditor (target);
    to->menuItemChosen (pasteSettings);
    EXPECT_EQ (to->getMessage(), juce::String());
    EXPECT_EQ (allValues (target), allValues (source));
    EXPECT_EQ (stateXml (saveState (target)), stateXml (saveState (source)));

    // The window's own size and drawer are not settings: a paste leaves them.
    target.setEditorScale (1.5f);
    target.setAnalyserOpen (true);
    EXPECT_TRUE (target.pasteSettings (source.getSettingsText()).wasOk());
    EXPECT_EQ (target.getEditorScale(), 1.5f);
    EXPECT_TRUE (target.isAnalyserOpen());
}

TEST (WindowMenu, AHostilePasteChangesNothingAndSaysWhy)
{
    TarnwickAudioProcessor p;
    setSomething (p);
    auto editor = openEditor (p);
    const auto before = stateXml (saveState (p));
    const auto good = p.getSettingsText();

    juce::String nested;
    for (int i = 0; i < 100000; ++i)
        nested << "<a>";

    const juce::String hostile[] = {
        "",
        "   \n ",
        "hello",
        "<TarnwickFullState activeSlot=\"A\">",  // cut short
        good.replace ("TarnwickFullState", "SomeoneElsesState"),
        good.replace ("activeSlot=\"A\"", "activeSlot=\"C\""),
        good.replace ("<SlotB>", "<SlotX>").replace ("</SlotB>", "</SlotX>"),
        "<!DOCTYPE a [<!ENTITY b \"bbbbbbbbbbbb\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;\">]><TarnwickFullState activeSlot=\"A\">&c;</TarnwickFullState>",
        nested,
        good + juce::String::repeatedString ("<x/>", 100000),
    };

    for (const auto& text : hostile)
    {
        SCOPED_TRACE (text.substring (0, 80));
        juce::SystemClipboard::copyTextToClipboard (text);
        editor->menuItemChosen (pasteSettings);
        EXPECT_EQ (stateXml (saveState (p)), before);
        EXPECT_TRUE (editor->getMessage().startsWith ("Not pasted: ")) << editor->getMessage();
    }

    // Dropped text goes the same way.
    editor->textDropped ("not a state", 10, 10);
    EXPECT_EQ (stateXml (saveState (p)), before);
    EXPECT_TRUE (editor->getMessage().startsWith ("Not pasted: "));
}

TEST (WindowMenu, WindowSizesAndTheDrawer)
{
    TarnwickAudioProcessor p;
    auto editor = openEditor (p);

    struct Size { int item, w, h; };
    for (const auto& s : { Size { firstWindowSize + 1, 910, 425 }, Size { firstWindowSize + 3, 1456, 680 },
                           Size { firstWindowSize + 2, 1092, 510 }, Size { firstWindowSize, 728, 340 } })
    {
        editor->menuItemChosen (s.item);
        EXPECT_EQ (editor->getWidth(), s.w);
        EXPECT_EQ (editor->getHeight(), s.h);
        EXPECT_EQ (p.getEditorScale(), windowScales[(size_t) (s.item - firstWindowSize)]);
    }

    // The drawer adds 728 x 180 at the window's scale; the panel keeps its place and size.
    editor->menuItemChosen (firstWindowSize + 2);
    editor->menuItemChosen (analyser);
    EXPECT_TRUE (editor->isAnalyserShown());
    EXPECT_TRUE (p.isAnalyserOpen());
    EXPECT_EQ (editor->getWidth(), 1092);
    EXPECT_EQ (editor->getHeight(), 780);
    const auto panel = contentOf (*editor).getBoundsInParent();
    EXPECT_EQ (panel, juce::Rectangle<int> (0, 0, 1092, 510));
    EXPECT_EQ (editor->getDrawer().getBoundsInParent(), juce::Rectangle<int> (0, 510, 1092, 270));
    EXPECT_DOUBLE_EQ (editor->getConstrainer()->getFixedAspectRatio(), 728.0 / 520.0);

    // A corner drag keeps the scale in step, and the menu's ticks follow.
    editor->setSize (1456, 1040);
    EXPECT_EQ (p.getEditorScale(), 2.0f);

    editor->menuItemChosen (analyser);
    EXPECT_FALSE (editor->isAnalyserShown());
    EXPECT_EQ (editor->getWidth(), 1456);
    EXPECT_EQ (editor->getHeight(), 680);
    EXPECT_DOUBLE_EQ (editor->getConstrainer()->getFixedAspectRatio(), 728.0 / 340.0);
}

TEST (WindowMenu, TheDrawerIsSavedAndRestoredWithTheSession)
{
    TarnwickAudioProcessor p;
    const auto closedState = saveState (p);
    p.setAnalyserOpen (true);
    const auto openState = saveState (p);
    EXPECT_TRUE (stateXml (openState).contains ("analyserOpen=\"1\""));
    EXPECT_FALSE (stateXml (closedState).contains ("analyserOpen")) << "a closed window's document is as it always was";

    TarnwickAudioProcessor reopened;
    ASSERT_TRUE (reopened.restoreState (openState.getData(), (int) openState.getSize()));
    auto editor = openEditor (reopened);
    EXPECT_TRUE (editor->isAnalyserShown());
    EXPECT_EQ (editor->getHeight(), 520);

    // A session saved closed (or before the analyser existed) closes it, the open window follows.
    ASSERT_TRUE (reopened.restoreState (closedState.getData(), (int) closedState.getSize()));
    runMessageLoopFor (400);
    EXPECT_FALSE (editor->isAnalyserShown());
    EXPECT_EQ (editor->getHeight(), 340);

    // A host restoring on a thread of its own: the window hears of it on the message thread.
    std::thread host ([&] { EXPECT_TRUE (reopened.restoreState (openState.getData(), (int) openState.getSize())); });
    host.join();
    EXPECT_FALSE (editor->isAnalyserShown()) << "no component is touched off the message thread";
    runMessageLoopFor (100);
    EXPECT_TRUE (editor->isAnalyserShown());
    EXPECT_EQ (editor->getHeight(), 520);

    // Settings alone (a factory preset, the clipboard) leave the window as it is.
    editor->showAnalyser (true);
    juce::MemoryBlock preset;
    p.getPresetState (preset);
    ASSERT_TRUE (reopened.restoreState (preset.getData(), (int) preset.getSize()));
    runMessageLoopFor (400);
    EXPECT_TRUE (editor->isAnalyserShown());
}

TEST (WindowMenu, TheMenuShowsWhatIsSetAndOpensFromTheBackgroundOnly)
{
    TarnwickAudioProcessor p;
    p.setEditorScale (1.5f);
    auto editor = openEditor (p);
    editor->setVisible (true);
    editor->addToDesktop (0);

    const auto menu = editor->createMenu();
    int presets = 0, ticked = 0;
    for (juce::PopupMenu::MenuItemIterator items (menu, true); items.next();)
    {
        const auto& item = items.getItem();
        presets += item.itemID >= firstFactoryPreset && item.itemID < firstWindowSize ? 1 : 0;
        if (item.isTicked)
        {
            ++ticked;
            EXPECT_EQ (item.itemID, firstWindowSize + 2);  // 150 %, and the analyser is closed
        }
    }
    EXPECT_EQ (presets, (int) tarnwick::factoryPresets().size());
    EXPECT_EQ (presets, 12);
    EXPECT_EQ (ticked, 1);

    // A right-click on a control is the control's; on the background it opens the menu.
    auto& content = contentOf (*editor);
    editor->mouseDown (rightClickOn (content.thresholdSliders[0]));
    EXPECT_FALSE (menuWasOpen());
    editor->mouseDown (rightClickOn (content));
    EXPECT_TRUE (menuWasOpen());
    editor->mouseDown (rightClickOn (content.bandNameLabels[2]));
    EXPECT_TRUE (menuWasOpen());

    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::F10Key, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (menuWasOpen());

    // The keyboard walks it: down to the third entry (the analyser), Enter chooses; Escape leaves.
    for (const bool choose : { false, true })
    {
        editor->showMenu (false);
        juce::Component* menuWindow = nullptr;
        for (auto* child : editor->getChildren())
            if (child->getName() == "menu")
                menuWindow = child;
        ASSERT_NE (menuWindow, nullptr);

        for (int i = 0; i < 3; ++i)
            menuWindow->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        menuWindow->keyPressed (juce::KeyPress (choose ? juce::KeyPress::returnKey : juce::KeyPress::escapeKey));
        runMessageLoopFor (30);
        EXPECT_EQ (editor->isAnalyserShown(), choose);
        EXPECT_FALSE (menuWasOpen());
    }

    EXPECT_TRUE (isMenuKey (juce::KeyPress ((juce::KeyPress::F1Key & ~0xff) | 0x67)));
    EXPECT_FALSE (isMenuKey (juce::KeyPress ('a')));
    EXPECT_FALSE (isMenuKey (juce::KeyPress (juce::KeyPress::F10Key)));
    editor->removeFromDesktop();
}

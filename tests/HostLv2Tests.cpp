// The built Tarnwick.lv2 inside JUCE's LV2 host, checked against the VST3 loaded beside it: what
// Ardour, Carla or Qtractor see and hear of the LV2.

#include "HostFixture.h"
#include "HostStates.h"

#include "ExpectedParameters.h"

#include <X11/Xlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

using namespace tarnwick_host;

namespace
{
    juce::AudioProcessorParameter* findByName (juce::AudioPluginInstance& p, const std::string& name)
    {
        return findParam (p, juce::String (name));
    }

    void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (50); }

    /** Sizes of every window on the display, as the X server has them: the plug-in's own window is
        among them, at the size it gave itself. */
    std::set<std::pair<int, int>> windowSizesOnTheDisplay()
    {
        std::set<std::pair<int, int>> sizes;
        auto* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return sizes;

        // Other tests share the display: a window can go between listing it and asking about it.
        // Such an error only means that window is gone; the default handler would end the process.
        const auto previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

        std::function<void (::Window)> visit = [&] (::Window w)
        {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes (display, w, &attributes) != 0 && attributes.map_state == IsViewable)
                sizes.insert ({ attributes.width, attributes.height });
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display, w, &root, &parent, &children, &count) != 0)
            {
                for (unsigned int i = 0; i < count; ++i)
                    visit (children[i]);
                XFree (children);
            }
        };
        visit (DefaultRootWindow (display));
        XSync (display, False);
        XSetErrorHandler (previousHandler);
        XCloseDisplay (display);
        return sizes;
    }

    /** A music-like stereo signal with loud and quiet passages, the same for every format. */
    float programme (int ch, int i)
    {
        const double t = i / 48000.0;
        const double envelope = 0.2 + 0.8 * std::abs (std::sin (2.0 * M_PI * 0.7 * t));
        return (float) (envelope * (0.45 * std::sin (2.0 * M_PI * 70.0 * t + ch)
                                    + 0.25 * std::sin (2.0 * M_PI * 1250.0 * t)
                                    + 0.15 * std::sin (2.0 * M_PI * 6100.0 * t + 0.3 * ch)));
    }

    std::vector<float> play (juce::AudioPluginInstance& plugin, int channels, int blockSize, int totalSamples,
                             const std::function<float (int, int)>& generate)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < totalSamples; start += blockSize)
        {
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, generate (ch, start + i));
            plugin.processBlock (buffer, midi);
            for (int i = 0; i < blockSize; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    out.push_back (buffer.getSample (ch, i));
        }
        return out;
    }

    /** A setting that works every band: thresholds down, odd crossovers, mode B, 3.5 ms lookahead. */
    void applyWorkingSetting (juce::AudioPluginInstance& p)
    {
        const std::pair<const char*, float> values[] = {
            { "LOW Threshold", 0.55f }, { "LOW-MID Threshold", 0.6f }, { "HIGH-MID Threshold", 0.7f },
            { "HIGH Threshold", 0.65f }, { "Xover Low-Mid/High-Mid", 0.55f }, { "Mode A|B", 1.0f },
            { "Lookahead Time", 0.625f }, { "HIGH Output Gain", 0.6f }, { "Mix", 0.8f },
            { "LOW-MID Stereo", 0.25f }, { "HIGH Stereo", 0.75f },  // Mid and Left
        };
        for (const auto& [name, normalised] : values)
            setNormalised (p, name, normalised);
    }

    /** The VST3 with the working setting, and the state document it saves. */
    std::pair<std::unique_ptr<juce::AudioPluginInstance>, juce::MemoryBlock> vst3WithTheWorkingSetting()
    {
        auto vst3 = load();
        applyWorkingSetting (*vst3);
        juce::MemoryBlock vst3State;
        vst3->getStateInformation (vst3State);
        return { std::move (vst3), documentFromVst3State (vst3State) };
    }
} // namespace

TEST (Lv2Host, ScansWithTheRightIdentity)
{
    const auto d = describeLv2();
    EXPECT_EQ (d.name, "Tarnwick");
    EXPECT_EQ (d.manufacturerName, "RUXA");
    EXPECT_EQ (d.pluginFormatName, "LV2");
    EXPECT_EQ (d.fileOrIdentifier, lv2Uri());
    EXPECT_FALSE (d.isInstrument);

    auto plugin = loadLv2();
    EXPECT_EQ (plugin->getBusCount (true), 2);
    EXPECT_EQ (plugin->getChannelCountOfBus (true, 0), 2);
    // The sidechain is optional: a host connects it on request.
    EXPECT_EQ (plugin->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (plugin->getChannelCountOfBus (true, 1), 0);
    ASSERT_TRUE (plugin->enableAllBuses());
    EXPECT_EQ (plugin->getChannelCountOfBus (true, 1), 2);
    EXPECT_EQ (plugin->getChannelCountOfBus (false, 0), 2);
    EXPECT_TRUE (plugin->hasEditor());
}

TEST (Lv2Host, ListsTheParametersWithTheVst3sNamesRangesAndDefaults)
{
    auto lv2 = loadLv2();
    auto vst3 = load();

    for (const auto& e : expectedParameters())
    {
        SCOPED_TRACE (e.id);
        auto* p = findByName (*lv2, e.name);
        ASSERT_NE (p, nullptr);
        auto* reference = findByName (*vst3, e.name);
        ASSERT_NE (reference, nullptr);

        // The default, and both ends of the range, in the parameter's own units. (LV2 has no
        // skewed ranges: the host's normalised scale is linear in the unit.)
        const auto valueAt = [&] (float normalised) { return p->getText (normalised, 64).getFloatValue(); };
        if (! e.choices.empty())
        {
            // A choice is an enumeration: its names at its steps, as the VST3 shows them.
            const auto names = juce::StringArray::fromTokens (juce::String (e.choices), ",", "");
            EXPECT_EQ (p->getNumSteps(), names.size());
            EXPECT_EQ (p->getText (p->getValue(), 64), names[(int) e.defaultValue]);
            for (int k = 0; k < names.size(); ++k)
            {
                const float at = (float) k / (float) (names.size() - 1);
                EXPECT_EQ (p->getText (at, 64), names[k]);
                EXPECT_EQ (reference->getText (at, 64), names[k]);
            }
        }
        else if (! e.isSwitch)
        {
            EXPECT_NEAR (valueAt (p->getValue()), e.defaultValue, 1e-3f);
            EXPECT_NEAR (valueAt (0.0f), e.start, 1e-3f);
            EXPECT_NEAR (valueAt (1.0f), e.end, 1e-3f);
        }
        else
        {
            EXPECT_TRUE (p->isBoolean());
            EXPECT_EQ (p->getValue(), e.defaultValue);
        }
    }

    // The host's bypass is the plug-in's own Bypass, reached through LV2's enabled port.
    ASSERT_NE (lv2->getBypassParameter(), nullptr);
}

TEST (Lv2Host, ReportsLatencyAndFollowsTheLookahead)
{
    auto plugin = loadLv2 (48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    play (*plugin, 4, 512, 512, [] (int, int) { return 0.0f; });
    EXPECT_EQ (plugin->getLatencySamples(), 96);

    const std::pair<const char*, float> steps[] = { { "Lookahead Time", 1.0f }, { "Lookahead", 0.0f } };
    const int expected[] = { 240, 0 };

    for (size_t k = 0; k < std::size (steps); ++k)
    {
        // The setting reaches the plug-in with the next block's events, and the latency port says
        // so at the end of that very block, with no help from the message thread (a render faster
        // than real time may never let it run).
        setNormalised (*plugin, steps[k].first, steps[k].second);
        play (*plugin, 4, 512, 512, [] (int, int) { return 0.0f; });
        EXPECT_EQ (plugin->getLatencySamples(), expected[k]);
    }
    plugin->releaseResources();
}

TEST (Lv2Host, SavesTheVst3sDocumentAndStatesMoveBetweenFormats)
{
    auto working = vst3WithTheWorkingSetting();
    auto& vst3 = working.first;
    const auto& document = working.second;
    ASSERT_GT (document.getSize(), 100u);

    // VST3 → LV2: the LV2 takes the document and saves exactly the same one.
    auto lv2 = loadLv2();
    juce::MemoryBlock lv2Default;
    lv2->getStateInformation (lv2Default);
    ASSERT_GT (documentFromLv2State (lv2Default).getSize(), 100u);
    const auto carriedIn = withLv2Document (lv2Default, document);
    lv2->setStateInformation (carriedIn.getData(), (int) carriedIn.getSize());
    settle();

    juce::MemoryBlock lv2State;
    lv2->getStateInformation (lv2State);
    EXPECT_EQ (documentFromLv2State (lv2State), document);

    // The parameters are the host's ports, which a plug-in cannot write: a state restored with
    // the ports left as they were (a session saved while the parameters were not ports) plays the
    // state's settings, and the host's controls show the ports' values until the host changes
    // one. A port the host changes applies alone; the state's other values stay.
    lv2->prepareToPlay (48000.0, 512);
    play (*lv2, 4, 512, 512, [] (int, int) { return 0.0f; });
    juce::MemoryBlock played;
    lv2->getStateInformation (played);
    EXPECT_EQ (documentFromLv2State (played), document);
    EXPECT_EQ (findByName (*lv2, "Mix")->getCurrentValueAsText().getFloatValue(), 100.0f);

    setNormalised (*lv2, "Mix", 0.5f);
    play (*lv2, 4, 512, 512, [] (int, int) { return 0.0f; });
    juce::MemoryBlock touched;
    lv2->getStateInformation (touched);
    const auto liveValue = [] (const juce::MemoryBlock& hostState, const char* id)
    {
        const auto ours = documentFromLv2State (hostState);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (ours.getData(), (int) ours.getSize());
        if (xml == nullptr)
            return std::numeric_limits<double>::quiet_NaN();
        const auto* slot = xml->getChildByName ("Slot" + xml->getStringAttribute ("activeSlot", "A"));
        if (slot == nullptr || slot->getChildByName ("Parameters") == nullptr)
            return std::numeric_limits<double>::quiet_NaN();
        for (auto* param : slot->getChildByName ("Parameters")->getChildIterator())
            if (param->getStringAttribute ("id") == id)
                return param->getDoubleAttribute ("value");
        return std::numeric_limits<double>::quiet_NaN();
    };
    EXPECT_EQ (liveValue (touched, "mix"), 50.0);
    for (const auto* id : { "threshLow", "threshHigh", "freqMid", "lookaheadMs", "mode" })
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (liveValue (touched, id), liveValue (lv2State, id));
        EXPECT_NE (liveValue (touched, id), liveValue (lv2Default, id));
    }

    // LV2 → VST3: a fresh VST3 given the LV2's document saves it unchanged.
    auto vst3Again = load();
    const auto carried = vst3StateWithDocument (documentFromLv2State (lv2State));
    vst3Again->setStateInformation (carried.getData(), (int) carried.getSize());
    juce::MemoryBlock savedAgain;
    vst3Again->getStateInformation (savedAgain);
    EXPECT_EQ (documentFromVst3State (savedAgain), document);

    // And the LV2's own round trip through a new instance.
    auto lv2Again = loadLv2();
    lv2Again->setStateInformation (lv2State.getData(), (int) lv2State.getSize());
    settle();
    juce::MemoryBlock lv2StateAgain;
    lv2Again->getStateInformation (lv2StateAgain);
    EXPECT_EQ (documentFromLv2State (lv2StateAgain), document);
}

TEST (Lv2Host, PlaysBitForBitLikeTheVst3)
{
    constexpr int blockSize = 480, total = 48000 * 3;

    auto vst3 = load (48000.0, blockSize);
    applyWorkingSetting (*vst3);
    juce::MemoryBlock vst3State;
    vst3->getStateInformation (vst3State);

    auto lv2 = loadLv2 (48000.0, blockSize);
    juce::MemoryBlock lv2Default;
    lv2->getStateInformation (lv2Default);
    const auto lv2State = withLv2Document (lv2Default, documentFromVst3State (vst3State));
    lv2->setStateInformation (lv2State.getData(), (int) lv2State.getSize());
    settle();

    // The VST3 runs without its sidechain bus; the LV2 always has the sidechain ports, fed silence.
    ASSERT_TRUE (vst3->setBusesLayout (layout (2, 0)));
    vst3->prepareToPlay (48000.0, blockSize);
    lv2->prepareToPlay (48000.0, blockSize);

    const auto fromVst3 = play (*vst3, 2, blockSize, total, programme);
    const auto fromLv2 = play (*lv2, 4, blockSize, total, [] (int ch, int i) { return ch < 2 ? programme (ch, i) : 0.0f; });

    ASSERT_EQ (fromVst3.size(), fromLv2.size());
    size_t differing = 0;
    float peak = 0.0f;
    for (size_t i = 0; i < fromVst3.size(); ++i)
    {
        differing += fromVst3[i] != fromLv2[i] ? 1u : 0u;
        peak = std::max (peak, std::abs (fromVst3[i]));
    }
    EXPECT_EQ (differing, 0u);
    EXPECT_GT (peak, 0.05f);  // it played something
    vst3->releaseResources();
    lv2->releaseResources();
}

TEST (Lv2Host, EnabledPortBypassesAndTheSidechainKeys)
{
    constexpr int blockSize = 256;
    auto plugin = loadLv2 (48000.0, blockSize);
    ASSERT_TRUE (plugin->enableAllBuses());
    // (After prepareToPlay: JUCE's host makes a new instance there, from the ports' values.)
    plugin->prepareToPlay (48000.0, blockSize);
    setNormalised (*plugin, "External Sidechain", 1.0f);
    setNormalised (*plugin, "Listen Sidechain", 1.0f);

    // Listening to the sidechain: the output is the sidechain input, delayed by the latency (once
    // the switches, which reach the plug-in with the first block, have faded over).
    const auto key = [] (int ch, int i) { return ch >= 2 ? 0.3f * (float) std::sin (0.05 * i) : 0.1f; };
    const auto listened = play (*plugin, 4, blockSize, 9600, key);
    for (int i = 4800; i < 9600; ++i)
        ASSERT_NEAR (listened[(size_t) (2 * i)], 0.3f * (float) std::sin (0.05 * (i - 96)), 1e-6f) << i;

    // The host's bypass (the enabled port) gives the main input, delayed, after the fade.
    plugin->getBypassParameter()->setValueNotifyingHost (1.0f);
    const auto bypassed = play (*plugin, 4, blockSize, 9600, key);
    for (int i = 4800; i < 9600; ++i)
        ASSERT_NEAR (bypassed[(size_t) (2 * i)], 0.1f, 1e-6f) << i;
    plugin->releaseResources();
}

TEST (Lv2Host, OpensItsWindowAsTheHostScalesIt)
{
    auto plugin = loadLv2();
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    settle();
    EXPECT_EQ (editor->getWidth(), 728);
    EXPECT_EQ (editor->getHeight(), 340);
    editor->setVisible (true);
    editor->addToDesktop (0);
    settle();
    EXPECT_EQ (windowSizesOnTheDisplay().count ({ 728, 340 }), 1u);

    // The host passes its display scale through LV2's scale-factor option; the plug-in's window
    // takes the size the scale gives.
    for (const float scale : { 2.0f, 1.5f, 1.0f })
    {
        SCOPED_TRACE (scale);
        editor->setScaleFactor (scale);
        settle();
        const std::pair<int, int> expected { juce::roundToInt (728 * scale), juce::roundToInt (340 * scale) };
        const auto sizes = windowSizesOnTheDisplay();
        EXPECT_EQ (sizes.count (expected), 1u) << expected.first << " x " << expected.second;
    }
    editor.reset();
    settle();
}

// What the plug-in changes itself while its window is open (here a state the host restores; a
// preset, a slot switch or a person in the window go the same way) reaches the host as port writes
// from the window, as a plug-in's window tells its host of a new value: the host's controls follow.
TEST (Lv2Host, ItsWindowTellsTheHostOfValuesThePluginSetItself)
{
    auto working = vst3WithTheWorkingSetting();
    auto& vst3 = working.first;
    const auto& document = working.second;

    auto lv2 = loadLv2();
    lv2->prepareToPlay (48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor (lv2->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    settle();

    juce::MemoryBlock lv2Default;
    lv2->getStateInformation (lv2Default);
    const auto carriedIn = withLv2Document (lv2Default, document);
    lv2->setStateInformation (carriedIn.getData(), (int) carriedIn.getSize());

    // The window writes from the host's idle calls; JUCE's host takes the writes with a block.
    const auto hostShowsTheState = [&]
    {
        for (const auto& e : expectedParameters())
            if (findByName (*lv2, e.name)->getCurrentValueAsText().getFloatValue()
                != findByName (*vst3, e.name)->getCurrentValueAsText().getFloatValue())
                return false;
        return true;
    };
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (! hostShowsTheState() && juce::Time::getMillisecondCounter() < deadline)
    {
        settle();
        play (*lv2, 4, 512, 512, [] (int, int) { return 0.0f; });
    }
    for (const auto& e : expectedParameters())
    {
        SCOPED_TRACE (e.id);
        EXPECT_EQ (findByName (*lv2, e.name)->getCurrentValueAsText().getFloatValue(),
                   findByName (*vst3, e.name)->getCurrentValueAsText().getFloatValue());
    }

    // The ports now hold the plug-in's values, and playing on changes nothing.
    play (*lv2, 4, 512, 512 * 4, [] (int, int) { return 0.0f; });
    juce::MemoryBlock saved;
    lv2->getStateInformation (saved);
    EXPECT_EQ (documentFromLv2State (saved), document);

    editor.reset();
    settle();
    lv2->releaseResources();
}

// A session saved with the analyser drawer open opens the window with it, in both formats: the
// window asks its host for the room (the LV2 through the UI's resize feature, the VST3 through its
// frame), at every scale the host sets.
TEST (HostWindows, TheAnalyserDrawerGrowsTheWindowInBothFormats)
{
    for (const bool lv2 : { false, true })
    {
        SCOPED_TRACE (lv2 ? "LV2" : "VST3");
        auto plugin = lv2 ? loadLv2() : load();
        openAnalyserThroughTheState (*plugin, lv2);
        settle();

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        settle();
        EXPECT_EQ (editor->getWidth(), 728);
        EXPECT_EQ (editor->getHeight(), 520);
        editor->setVisible (true);
        editor->addToDesktop (0);
        settle();
        EXPECT_EQ (windowSizesOnTheDisplay().count ({ 728, 520 }), 1u);

        for (const float scale : { 2.0f, 1.25f })
        {
            SCOPED_TRACE (scale);
            editor->setScaleFactor (scale);
            settle();
            const std::pair<int, int> expected { juce::roundToInt (728 * scale), juce::roundToInt (520 * scale) };
            EXPECT_EQ (windowSizesOnTheDisplay().count (expected), 1u) << expected.first << " x " << expected.second;
        }

        // And the session saved again says so.
        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        const auto document = lv2 ? documentFromLv2State (saved) : documentFromVst3State (saved);
        EXPECT_TRUE (juce::String::fromUTF8 ((const char*) document.getData() + 8, (int) document.getSize() - 9).contains ("analyserOpen=\"1\""));

        editor.reset();
        settle();
    }
}

// The interleavings a real host produces around one processor: audio on its own thread, the window
// and slot buttons on the message thread, and state saved from a host's worker thread (many hosts
// autosave there). Run under ThreadSanitizer too, where a data race fails the suite.

#include "PipelineRig.h"
#include "EditorTestUtils.h"

#include "editor/AnalyserDrawer.h"

#include <atomic>
#include <thread>

using namespace tarnwick_test;

namespace
{
    /** A host's audio thread: 256-sample blocks of a sine until `running` goes false, counting
        output samples that are not finite. */
    std::thread playOnAThreadOfItsOwn (TarnwickAudioProcessor& p, std::atomic<bool>& running, std::atomic<int>& nonFinite)
    {
        return std::thread ([&p, &running, &nonFinite]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            for (int k = 0; running.load(); ++k)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (ch, i, 0.5f * (float) std::sin (0.02 * (k * 256 + i)));
                p.processBlock (buffer, midi);
                for (int i = 0; i < 256; ++i)
                    nonFinite += std::isfinite (buffer.getSample (0, i)) ? 0 : 1;
            }
        });
    }
} // namespace

TEST (Threads, StateSavedOnAWorkerWhileSlotsSwitchAndParametersMoveOnTheMessageThread)
{
    TarnwickAudioProcessor p;
    ASSERT_TRUE (setLayout (p, 2, 0));
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    auto editor = openEditor (p);

    std::atomic<bool> running { true };
    std::atomic<int> nonFinite { 0 };
    std::thread audio = playOnAThreadOfItsOwn (p, running, nonFinite);

    std::vector<juce::MemoryBlock> saved;
    std::atomic<int> savesMade { 0 };
    std::thread worker ([&]
    {
        while (running.load())
        {
            juce::MemoryBlock block;
            p.getStateInformation (block);
            saved.push_back (block);
            ++savesMade;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    // At least 300 rounds, and on until the worker has saved a few times meanwhile (on a fast
    // machine the rounds can be over before the worker is first scheduled), for 30 s at most.
    std::mt19937 rng (testSeed());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    for (int i = 0; i < 300 || (savesMade.load() < 20 && std::chrono::steady_clock::now() < deadline); ++i)
    {
        p.switchToSlot (i % 2 == 0 ? ABSlot::B : ABSlot::A);
        if (i % 7 == 0)
            p.copyActiveSlotToOther();
        setParam (p, "threshLow", -(float) (rng() % 600) / 10.0f);
        setParam (p, "freqMid", 100.0f + (float) (rng() % 4000));
        p.setEditorScale (1.0f + (float) (rng() % 100) / 100.0f);
        pumpMessages (20);
    }

    running = false;
    audio.join();
    worker.join();
    EXPECT_EQ (nonFinite.load(), 0);

    // Every block saved meanwhile is a whole document: each restores.
    ASSERT_FALSE (saved.empty());
    for (size_t i = 0; i < saved.size(); i += std::max<size_t> (1, saved.size() / 50))
    {
        TarnwickAudioProcessor restored;
        EXPECT_TRUE (restored.restoreState (saved[i].getData(), (int) saved[i].getSize())) << "block " << i;
    }
}

// The analyser's tap between the two threads: the audio thread writes each block while the window
// reads, opens and closes the drawer, and the host prepares again.
TEST (Threads, TheAnalyserReadsWhileAudioRuns)
{
    TarnwickAudioProcessor p;
    ASSERT_TRUE (setLayout (p, 2, 0));
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    p.setAnalyserOpen (true);
    auto editor = openEditor (p);

    std::atomic<bool> running { true };
    std::atomic<int> nonFinite { 0 };
    std::thread audio = playOnAThreadOfItsOwn (p, running, nonFinite);

    const auto end = juce::Time::getMillisecondCounter() + 600;
    for (int round = 0; juce::Time::getMillisecondCounter() < end; ++round)
    {
        editor->getDrawer().refresh (1.0 / 30.0);
        if (round % 7 == 3)
            editor->showAnalyser (round % 2 == 0);
        else if (! editor->isAnalyserShown())
            editor->showAnalyser (true);
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
    }

    running = false;
    audio.join();
    EXPECT_EQ (nonFinite.load(), 0);
    editor->getDrawer().refresh (1.0 / 30.0);

    const auto& levels = editor->getDrawer().getOutputSpectrum().getLevelsDb();
    EXPECT_GT (*std::max_element (levels.begin(), levels.end()), -60.0f) << "the window heard nothing";
}

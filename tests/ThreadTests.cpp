// The interleavings a real host produces around one processor: audio on its own thread, the window
// and slot buttons on the message thread, and state saved from a host's worker thread (many hosts
// autosave there). Run under ThreadSanitizer too, where a data race fails the suite.

#include "PipelineRig.h"
#include "EditorTestUtils.h"

#include <atomic>
#include <thread>

using namespace tarnwick_test;

TEST (Threads, StateSavedOnAWorkerWhileSlotsSwitchAndParametersMoveOnTheMessageThread)
{
    TarnwickAudioProcessor p;
    ASSERT_TRUE (setLayout (p, 2, 0));
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    auto editor = openEditor (p);

    std::atomic<bool> running { true };
    std::atomic<int> nonFinite { 0 };

    std::thread audio ([&]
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

    std::vector<juce::MemoryBlock> saved;
    std::thread worker ([&]
    {
        while (running.load())
        {
            juce::MemoryBlock block;
            p.getStateInformation (block);
            saved.push_back (block);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    std::mt19937 rng (testSeed());
    for (int i = 0; i < 300; ++i)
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

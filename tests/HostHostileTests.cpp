// The built module under a host that misbehaves or is simply busy: values no knob can make through
// the parameter queue, preparation values no interface has, the bypass, and the interleavings of
// threads that real hosts produce (audio thread, message thread, a host's worker threads).

#include "HostFixture.h"

#include <atomic>
#include <limits>
#include <random>
#include <thread>

using namespace tarnwick_host;

namespace
{
    /** Processes one block of a steady tone; returns the largest magnitude on the main channels, or
        infinity if any sample is not finite. */
    float processTone (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer, int& position)
    {
        juce::MidiBuffer midi;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, 0.5f * (float) std::sin (0.031 * (position + i)));
        position += buffer.getNumSamples();
        plugin.processBlock (buffer, midi);

        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float x = buffer.getSample (ch, i);
                worst = std::isfinite (x) ? std::max (worst, std::abs (x)) : std::numeric_limits<float>::infinity();
            }
        return worst;
    }

    void settle (int milliseconds = 100) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

    bool isSwitch (juce::AudioProcessorParameter& p) { return p.getNumSteps() == 2; }
} // namespace

TEST (HostileHost, NonFiniteParameterValuesFromTheQueueNeverReachTheAudio)
{
    auto plugin = load (48000.0, 256);
    plugin->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    int position = 0;
    int checked = 0;

    for (auto* q : plugin->getParameters())
    {
        if (isSwitch (*q))
            continue;

        for (float poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() })
        {
            SCOPED_TRACE ((q->getName (100) + " = " + juce::String (poison)).toStdString());
            // An infinity may be clamped to the end of the range on the way in (+24 dB of input
            // gain is a legal setting), so the bound is what the loudest legal value can give.
            q->setValue (poison);
            EXPECT_LT (processTone (*plugin, buffer, position), 16.0f);

            q->setValue (q->getDefaultValue());
            float last = 0.0f;
            for (int k = 0; k < 20; ++k)
            {
                last = processTone (*plugin, buffer, position);
                ASSERT_LT (last, 16.0f);
            }
            EXPECT_LT (last, 1.0f);  // back to the tone as the defaults leave it

            settle (30);
            EXPECT_GE (plugin->getLatencySamples(), 0);
            EXPECT_LE (plugin->getLatencySamples(), 240);
            ++checked;
        }
    }

    EXPECT_EQ (checked, 23 * 3);  // every float parameter, each poison
    settle();
    EXPECT_EQ (plugin->getLatencySamples(), 96);
    plugin->releaseResources();
}

TEST (HostileHost, RatesNoInterfaceHasNeitherThrowNorPoison)
{
    const double rates[] = { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), 1.0e9 };

    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        auto plugin = load (48000.0, 256);
        EXPECT_NO_THROW (plugin->prepareToPlay (rate, 256));
        settle();
        EXPECT_GE (plugin->getLatencySamples(), 0);
        EXPECT_LE (plugin->getLatencySamples(), (int) std::round (0.005 * 768000.0));

        juce::AudioBuffer<float> buffer (2, 256);
        int position = 0;
        for (int k = 0; k < 50; ++k)
            ASSERT_LT (processTone (*plugin, buffer, position), 2.0f) << "block " << k;

        // And it recovers fully once the host prepares properly.
        plugin->releaseResources();
        plugin->prepareToPlay (48000.0, 256);
        settle();
        EXPECT_EQ (plugin->getLatencySamples(), 96);
        plugin->releaseResources();
    }
}

TEST (HostileHost, ToneThenBypassThenSilenceThenUnbypassIsExactSilence)
{
    const double fs = 48000.0;
    auto plugin = load (fs, 480);
    setNormalised (*plugin, "Lookahead Time", 1.0f);
    setNormalised (*plugin, "LOW Threshold", 0.5f);
    plugin->prepareToPlay (fs, 480);
    auto* bypass = plugin->getBypassParameter();

    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    for (int block = 0; block < 300; ++block)
    {
        const bool tone = block < 60;
        if (block == 50)
            bypass->setValueNotifyingHost (1.0f);
        if (block == 150)
            bypass->setValueNotifyingHost (0.0f);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 480; ++i)
                buffer.setSample (ch, i, tone ? 0.7f * (float) std::sin (2.0 * M_PI * 80.0 * (block * 480 + i) / fs) : 0.0f);
        plugin->processBlock (buffer, midi);

        if (block >= 150)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 480; ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), 0.0f) << "block " << block << " sample " << i;
    }
    plugin->releaseResources();
}

TEST (HostThreads, LookaheadAutomatedOnTheAudioThreadWhileAnotherThreadReadsTheLatency)
{
    auto plugin = load (48000.0, 128);
    plugin->prepareToPlay (48000.0, 128);
    settle();  // the host hears of the first latency through its message loop
    ASSERT_EQ (plugin->getLatencySamples(), 96);
    auto* lookaheadMs = findParam (*plugin, "Lookahead Time");
    ASSERT_NE (lookaheadMs, nullptr);

    std::atomic<bool> running { true };
    std::atomic<int> badReads { 0 }, reads { 0 }, nonFinite { 0 }, lastBadRead { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        std::mt19937 rng (7);
        int position = 0;
        for (int block = 0; block < 3000; ++block)
        {
            if (block % 5 == 0)
                lookaheadMs->setValue (std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));
            if (! std::isfinite (processTone (*plugin, buffer, position)))
                ++nonFinite;
        }
        lookaheadMs->setValue (0.75f);  // 4 ms
        processTone (*plugin, buffer, position);
        running = false;
    });

    std::thread reader ([&]
    {
        while (running.load())
        {
            const int latency = plugin->getLatencySamples();
            if (latency < 48 || latency > 240)
            {
                ++badReads;
                lastBadRead = latency;
            }
            ++reads;
        }
    });

    while (running.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    audio.join();
    reader.join();
    settle();
    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (badReads.load(), 0) << "last out of range: " << lastBadRead.load();
    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_EQ (plugin->getLatencySamples(), 192);
    plugin->releaseResources();
}

TEST (HostThreads, PreparedAndReleasedFromTheHostThreadBetweenRunsOfTheAudioThread)
{
    auto plugin = load (44100.0, 256);
    const double rates[] = { 44100.0, 48000.0, 96000.0, 22050.0 };
    const int sizes[] = { 256, 64, 1024, 17 };

    for (int round = 0; round < 12; ++round)
    {
        const double fs = rates[round % 4];
        const int blockSize = sizes[(round / 2) % 4];
        plugin->releaseResources();
        plugin->prepareToPlay (fs, blockSize);

        std::atomic<int> nonFinite { 0 };
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            int position = 0;
            for (int block = 0; block < 100; ++block)
                if (! std::isfinite (processTone (*plugin, buffer, position)))
                    ++nonFinite;
        });

        // The host's own thread keeps its message loop turning meanwhile.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        audio.join();
        EXPECT_EQ (nonFinite.load(), 0) << "round " << round;
        settle();
        EXPECT_EQ (plugin->getLatencySamples(), (int) std::round (0.002 * fs)) << "round " << round;
    }
    plugin->releaseResources();
}

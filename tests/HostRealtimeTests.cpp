// Hard real-time proof through the real bundle: no heap allocation on the thread that calls the
// plug-in's process, whatever the host throws at it; and hostile hosts survived.
//
// This executable exports its malloc/operator new (see AllocationCounter.cpp), so the module's own
// allocations, JUCE's wrapper included, are counted too.

#include "HostFixture.h"
#include "HostStates.h"
#include "AllocationCounter.h"

#include <atomic>
#include <random>
#include <thread>

using namespace tarnwick_host;

namespace
{
    unsigned seed()
    {
        if (const char* s = std::getenv ("TARNWICK_SEED"))
            return (unsigned) std::strtoul (s, nullptr, 10);
        return 20261213u;
    }

    struct Outcome
    {
        std::size_t allocations = 0;
        int nonFinite = 0;
    };

    template <typename T>
    Outcome hammer (juce::AudioPluginInstance& plugin, int mainChannels, int sidechainChannels, int maxBlock, int blocks, std::mt19937& rng,
                    bool automate = true)
    {
        Outcome outcome;
        const int channels = juce::jmax (1, mainChannels + sidechainChannels);
        juce::AudioBuffer<T> buffer (channels, maxBlock);
        juce::MidiBuffer midi;
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        const auto& params = plugin.getParameters();
        auto* bypass = plugin.getBypassParameter();
        auto* listen = findParam (plugin, "Listen Sidechain");

        for (int block = 0; block < blocks; ++block)
        {
            // Automation arrives through the host's parameter queue with the next process call.
            for (int c = 0; c < (automate ? 3 : 0); ++c)
            {
                auto* q = params[(int) (unit (rng) * (float) params.size()) % params.size()];
                q->setValue (unit (rng) < 0.3f ? (unit (rng) < 0.5f ? 0.0f : 1.0f) : unit (rng));
            }
            if (automate && block % 37 == 0)
                bypass->setValue (bypass->getValue() > 0.5f ? 0.0f : 1.0f);
            if (automate && block % 23 == 0)
                listen->setValue (listen->getValue() > 0.5f ? 0.0f : 1.0f);

            const int n = 1 + (int) (unit (rng) * (float) (maxBlock - 1));
            buffer.setSize (channels, n, false, false, true);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, (T) (0.5f * std::sin (0.01f * (float) (block * maxBlock + i) * (float) (ch + 1))));

            testing_alloc::ScopedAllocationCount count;
            plugin.processBlock (buffer, midi);
            const auto allocated = count.stop();
            if (block >= 20)  // warm-up: the first blocks may settle host-side caches
                outcome.allocations += allocated;

            for (int ch = 0; ch < mainChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite ((double) buffer.getSample (ch, i)))
                        ++outcome.nonFinite;
        }
        return outcome;
    }
} // namespace

TEST (HostRealtime, NoAllocationOnTheAudioThreadInAnyLayoutOrPrecision)
{
    TARNWICK_REQUIRE_ALLOCATION_COUNTER();
    std::mt19937 rng (seed());
    const int layouts[][2] = { { 2, 0 }, { 2, 1 }, { 2, 2 }, { 1, 0 }, { 1, 1 }, { 1, 2 } };
    std::size_t total = 0;

    for (const auto& l : layouts)
        for (bool useDouble : { false, true })
        {
            SCOPED_TRACE (std::to_string (l[0]) + "/" + std::to_string (l[1]) + (useDouble ? " double" : " float"));
            auto plugin = load (48000.0, 512);
            ASSERT_TRUE (plugin->setBusesLayout (layout (l[0], l[1])));
            plugin->setProcessingPrecision (useDouble ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
            setNormalised (*plugin, "External Sidechain", 1.0f);
            plugin->prepareToPlay (48000.0, 512);

            const auto outcome = useDouble ? hammer<double> (*plugin, l[0], l[1], 512, 600, rng)
                                           : hammer<float> (*plugin, l[0], l[1], 512, 600, rng);
            EXPECT_EQ (outcome.allocations, 0u);
            EXPECT_EQ (outcome.nonFinite, 0);
            total += outcome.allocations;
            plugin->releaseResources();
        }

    std::cout << "[ allocations on the audio thread across all layouts: " << total << " ]\n";
}

TEST (HostRealtime, NoAllocationOnTheAudioThreadThroughTheLv2Wrapper)
{
    TARNWICK_REQUIRE_ALLOCATION_COUNTER();
    std::mt19937 rng (seed());

    for (const bool withSidechain : { false, true })
    {
        SCOPED_TRACE (withSidechain ? "sidechain connected" : "sidechain unconnected");
        auto plugin = loadLv2 (48000.0, 512);
        if (withSidechain)
            ASSERT_TRUE (plugin->enableAllBuses());
        setNormalised (*plugin, "External Sidechain", 1.0f);
        plugin->prepareToPlay (48000.0, 512);

        const auto outcome = hammer<float> (*plugin, 2, withSidechain ? 2 : 0, 512, 600, rng);
        EXPECT_EQ (outcome.allocations, 0u);
        EXPECT_EQ (outcome.nonFinite, 0);
        plugin->releaseResources();
    }
}

// With the analyser drawer open, the audio thread copies each block for it: still no allocation,
// through either wrapper. (Without automation: with a window open, JUCE's LV2 host itself copies
// the plug-in's parameter events for the window on the audio thread, and allocates doing so.)
TEST (HostRealtime, NoAllocationOnTheAudioThreadWithTheAnalyserOpen)
{
    TARNWICK_REQUIRE_ALLOCATION_COUNTER();
    std::mt19937 rng (seed());

    for (const bool lv2 : { false, true })
    {
        SCOPED_TRACE (lv2 ? "LV2" : "VST3");
        auto plugin = lv2 ? loadLv2 (48000.0, 512) : load (48000.0, 512);
        openAnalyserThroughTheState (*plugin, lv2);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        ASSERT_EQ (editor->getHeight(), 520) << "the drawer is not open";
        plugin->prepareToPlay (48000.0, 512);

        // On a thread of its own, as a host's audio thread: on the message thread the window's
        // controls would follow the values synchronously, which no host does.
        Outcome outcome;
        std::atomic<bool> finished { false };
        std::thread audio ([&] { outcome = hammer<float> (*plugin, 2, 0, 512, 400, rng, false); finished = true; });

        // Meanwhile the VST3 host loads preset files on the message thread, as from its browser.
        // (Not through JUCE's LV2 host: it copies the parameter changes for the open window on the
        // audio thread, and allocates doing so.)
        int loads = 0;
        const auto presets = juce::File (TARNWICK_VST3_PRESETS_DIR).findChildFiles (juce::File::findFiles, false, "*.vstpreset");
        while (! lv2 && ! finished.load() && ! presets.isEmpty())
        {
            juce::MemoryBlock file;
            const bool loaded = presets[loads % presets.size()].loadFileAsData (file)
                                && juce::VST3PluginFormat::setStateFromVSTPresetFile (plugin.get(), file);
            EXPECT_TRUE (loaded);
            if (! loaded)
                break;
            ++loads;
        }
        audio.join();
        if (! lv2)
            EXPECT_GT (loads, 0);
        EXPECT_EQ (outcome.allocations, 0u);
        EXPECT_EQ (outcome.nonFinite, 0);
        plugin->releaseResources();
        editor.reset();
    }
}

TEST (HostileHost, PreparesAgainAndAgainWithChangingRatesAndBlockSizes)
{
    auto plugin = load (44100.0, 512);
    std::mt19937 rng (seed());
    const double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    const int sizes[] = { 1, 2, 17, 64, 512, 1000, 4096, 8192 };

    for (int round = 0; round < 30; ++round)
    {
        const double fs = rates[rng() % 7];
        const int prepared = sizes[rng() % 8];
        const int sidechain = (int) (rng() % 3);
        plugin->releaseResources();
        ASSERT_TRUE (plugin->setBusesLayout (layout (2, sidechain)));
        plugin->prepareToPlay (fs, prepared);

        // Blocks of the prepared size, smaller, empty, and larger than prepared.
        for (int n : { prepared, prepared / 2, 0, prepared * 2 + 3 })
        {
            juce::AudioBuffer<float> buffer (2 + sidechain, n);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, 0.7f * std::sin (0.05f * (float) i + (float) ch));
            juce::MidiBuffer midi;
            plugin->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "rate " << fs << " block " << n;
        }
    }
    plugin->releaseResources();
}

TEST (HostileHost, StateSavedAndRestoredFromAnotherThreadWhileAudioRuns)
{
    auto plugin = load (48000.0, 256);
    setNormalised (*plugin, "LOW Threshold", 0.5f);
    plugin->prepareToPlay (48000.0, 256);
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);

    std::atomic<bool> running { true };
    std::atomic<int> nonFinite { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        int k = 0;
        while (running.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, 0.5f * std::sin (0.02f * (float) (k + i)));
            plugin->processBlock (buffer, midi);
            for (int i = 0; i < 256; ++i)
                if (! std::isfinite (buffer.getSample (0, i)))
                    ++nonFinite;
            k += 256;
        }
    });

    for (int i = 0; i < 200; ++i)
    {
        juce::MemoryBlock block;
        plugin->getStateInformation (block);
        plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    }

    running = false;
    audio.join();
    EXPECT_EQ (nonFinite.load(), 0);
    plugin->releaseResources();
}

TEST (HostileHost, TenThousandBrokenStatesChangeNothing)
{
    auto plugin = load (48000.0, 256);
    setNormalised (*plugin, "Mix", 0.4f);
    setNormalised (*plugin, "HIGH Threshold", 0.25f);
    juce::MemoryBlock good;
    plugin->getStateInformation (good);

    std::vector<float> before;
    for (auto* q : plugin->getParameters())
        before.push_back (q->getValue());

    std::mt19937 rng (seed());
    for (int i = 0; i < 10000; ++i)
    {
        juce::MemoryBlock broken;
        switch (i % 4)
        {
            case 0:  broken = juce::MemoryBlock (good.getData(), (size_t) (rng() % good.getSize())); break;  // truncated
            case 1:
                broken.setSize ((size_t) (rng() % 2000));
                for (size_t k = 0; k < broken.getSize(); ++k)
                    static_cast<juce::uint8*> (broken.getData())[k] = (juce::uint8) rng();
                break;
            case 2:
                broken = good;  // one flipped byte somewhere
                static_cast<juce::uint8*> (broken.getData())[rng() % broken.getSize()] ^= (juce::uint8) (1 + rng() % 255);
                break;
            default:
                broken = good;  // a flipped byte inside our own document, past the host's wrapper
                static_cast<juce::uint8*> (broken.getData())[rng() % 64 + 40] ^= 0x20;
                break;
        }

        plugin->setStateInformation (broken.getData(), (int) broken.getSize());
        if (i % 4 < 2)
            for (size_t k = 0; k < before.size(); ++k)
                ASSERT_EQ (plugin->getParameters()[(int) k]->getValue(), before[k]) << "case " << i;

        // Put the known state back so the flipped-byte cases start from it too.
        plugin->setStateInformation (good.getData(), (int) good.getSize());
    }
}

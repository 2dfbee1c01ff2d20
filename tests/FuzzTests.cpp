// Thousands of blocks with random settings, block sizes, layouts and precisions: the output stays
// finite and bounded, and nothing is allocated on the audio path after preparation.

#include "PipelineRig.h"
#include "AllocationCounter.h"

using namespace tarnwick_test;

namespace
{
    // Counters for one fuzz run. The nonFinite and overBound counters count individual output
    // samples on the main channels, and allocations only count from block 10 onward.
    struct FuzzOutcome
    {
        std::size_t allocations = 0;
        int blocks = 0;
        int nonFinite = 0;
        int overBound = 0;
    };

    /** Picks extremes often: the ends of a range, its default, or anything in between. */
    float randomValue (juce::RangedAudioParameter& p, std::mt19937& rng)
    {
        // There are six outcomes: the normalised ends 0 and 1 and the default each come up one
        // time in six, and a uniform value comes up half the time.
        std::uniform_int_distribution<int> pick (0, 5);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        switch (pick (rng))
        {
            case 0:  return 0.0f;
            case 1:  return 1.0f;
            case 2:  return p.getDefaultValue();
            default: return unit (rng);
        }
    }

    // Builds a fresh processor and sets its layout and precision before preparing it. It then runs
    // numBlocks blocks driven only by rng, so the same seed replays the same run. Afterwards it
    // checks that the meters are finite.
    template <typename T>
    FuzzOutcome fuzz (int mainChannels, int sidechainChannels, double fs, int maxBlock, int numBlocks, unsigned seed)
    {
        FuzzOutcome outcome;
        TarnwickAudioProcessor p;
        EXPECT_TRUE (setLayout (p, mainChannels, sidechainChannels));
        p.setProcessingPrecision (std::is_same_v<T, double> ? juce::AudioProcessor::doublePrecision
                                                            : juce::AudioProcessor::singlePrecision);
        p.setRateAndBufferSizeDetails (fs, maxBlock);
        p.prepareToPlay (fs, maxBlock);

        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        const int totalChannels = mainChannels + sidechainChannels;
        juce::AudioBuffer<T> buffer (totalChannels, maxBlock);
        juce::MidiBuffer midi;
        // Starts at unity and only ever grows, so the bound stays loose after settings move back
        // down.
        double worstGainSoFar = 1.0;
        const auto& params = p.getParameters();

        auto dbGain = [&p] (const juce::String& id) { return std::pow (10.0, getParam (p, id) / 20.0); };

        for (int block = 0; block < numBlocks; ++block)
        {
            // New settings every few blocks; sometimes all at once, sometimes one.
            if (block % 3 == 0)
            {
                // One block in five, params.size() picks are made (repeats allowed); otherwise 1
                // to 4 picks.
                const int changes = unit (rng) < 0.2 ? params.size() : 1 + (int) (unit (rng) * 4);
                for (int c = 0; c < changes; ++c)
                {
                    // The % keeps the index in range should the product round up to size. Every
                    // parameter is taken to be ranged.
                    auto* q = dynamic_cast<juce::RangedAudioParameter*> (params[(int) (unit (rng) * params.size()) % params.size()]);
                    q->setValueNotifyingHost (randomValue (*q, rng));
                }
            }

            const char* bands[] = { "Low", "LowMid", "HighMid", "High" };
            // The loudest band's in and out gain product: +24 dB and +24 dB give 10^(48/20), about
            // 251.
            double bandWorst = 0.0;
            for (const juce::String band : bands)
                bandWorst = std::max (bandWorst, dbGain ("inGain" + band) * dbGain ("outGain" + band));
            // With autoGain on, outputGain is ignored, and the make-up is the largest
            // 10^(-thresh/20) instead; a -60 dB threshold gives 1000.
            double makeUp = getParam (p, "autoGain") > 0.5f ? 0.0 : dbGain ("outputGain");
            if (getParam (p, "autoGain") > 0.5f)
                for (const juce::String band : bands)
                    makeUp = std::max (makeUp, std::pow (10.0, -getParam (p, "thresh" + band) / 20.0));
            // std::max with 1.0 means attenuation never tightens the bound; the input, band and
            // make-up gains multiply.
            worstGainSoFar = std::max (worstGainSoFar, dbGain ("inputGain") * bandWorst * std::max (1.0, makeUp));

            // Block size: anything from 0 to the prepared size, favouring the odd ones.
            const int n = unit (rng) < 0.05 ? 0 : (unit (rng) < 0.1 ? maxBlock : (int) (unit (rng) * (maxBlock + 1)));
            // The last argument keeps the allocation, so any n up to maxBlock, including 0, reuses
            // the storage.
            buffer.setSize (totalChannels, n, false, false, true);

            // The kind is drawn from 0 to 4; the default case is a 0.3 sine whose phase carries
            // across blocks and whose frequency rises with the channel index.
            const int kind = (int) (unit (rng) * 5);
            double inputPeak = 0.0;
            for (int ch = 0; ch < totalChannels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    double v = 0.0;
                    switch (kind)
                    {
                        case 0:  v = 0.0; break;                                        // silence
                        case 1:  v = unit (rng) * 2.0 - 1.0; break;                     // full-scale noise
                        case 2:  v = 0.999; break;                                      // DC
                        case 3:  v = (i % 97 == 0) ? 1.0 : 0.0; break;                  // clicks
                        default: v = 0.3 * std::sin (0.001 * (block * maxBlock + i) * (1 + ch)); break;
                    }
                    buffer.setSample (ch, i, (T) v);
                    // The peak is taken after the cast to T, so it covers exactly what the
                    // processor receives, sidechain channels included.
                    inputPeak = std::max (inputPeak, std::abs ((double) (T) v));
                }

            {
                // Only processBlock is counted, and blocks before 10 are left out of the total.
                testing_alloc::ScopedAllocationCount count;
                p.processBlock (buffer, midi);
                if (block >= 10)
                    outcome.allocations += count.stop();
            }

            // Peak over the past lookahead window matters too: use a running maximum of the input.
            static thread_local double recentPeak = 0.0;
            // Decays by 0.99 a block: a full-scale click still counts about 0.605 fifty blocks
            // later. Being static thread_local, it carries over into the next fuzz call on the
            // same thread.
            recentPeak = std::max (inputPeak, recentPeak * 0.99);
            // The bound is 8 times the recent peak (floored at 1e-3) times the worst gain, plus
            // 1e-6; peak 1 at unity gain gives 8.000001.
            const double bound = 8.0 * std::max (recentPeak, 1e-3) * worstGainSoFar + 1e-6;

            // Only the main channels are checked; the sidechain channels are input only.
            for (int ch = 0; ch < mainChannels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const double y = (double) buffer.getSample (ch, i);
                    if (! std::isfinite (y))
                        ++outcome.nonFinite;
                    else if (std::abs (y) > bound)
                        ++outcome.overBound;
                }

            ++outcome.blocks;
        }

        for (int b = 0; b < 4; ++b)
        {
            EXPECT_TRUE (std::isfinite (p.getMeters().bandGainReductionDb[(size_t) b].load()));
            EXPECT_TRUE (std::isfinite (p.getMeters().bandLevelDb[(size_t) b].load()));
        }
        for (int s = 0; s < 2; ++s)
        {
            EXPECT_TRUE (std::isfinite (p.getMeters().inputLevelDb[(size_t) s].load()));
            EXPECT_TRUE (std::isfinite (p.getMeters().outputLevelDb[(size_t) s].load()));
        }

        return outcome;
    }
} // namespace

TEST (Fuzz, RandomSettingsBlockSizesLayoutsAndPrecisions)
{
    // Each run uses seed + run, so the runs differ but replay from the seed shown in the trace.
    const unsigned seed = testSeed();
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    const int layouts[][2] = { { 1, 0 }, { 1, 1 }, { 1, 2 }, { 2, 0 }, { 2, 1 }, { 2, 2 } };
    int run = 0;

    for (const auto& l : layouts)
        for (bool useDouble : { false, true })
        {
            // The run index picks the rate and block size, for example run 4 gives 192000 Hz with
            // 512-sample blocks.
            const double fs = rates[run % 5];
            const int maxBlock = run % 3 == 0 ? 64 : (run % 3 == 1 ? 512 : 1024);
            SCOPED_TRACE ("layout " + std::to_string (l[0]) + "/" + std::to_string (l[1]) + (useDouble ? " double" : " float")
                          + " fs " + std::to_string (fs) + " block " + std::to_string (maxBlock) + " seed " + std::to_string (seed));

            const auto outcome = useDouble ? fuzz<double> (l[0], l[1], fs, maxBlock, 400, seed + (unsigned) run)
                                           : fuzz<float> (l[0], l[1], fs, maxBlock, 400, seed + (unsigned) run);
            EXPECT_EQ (outcome.nonFinite, 0);
            EXPECT_EQ (outcome.overBound, 0);
            EXPECT_EQ (outcome.allocations, 0u);
            ++run;
        }
}

// The steps run in a fixed order, and each one leaves behind the state the next one starts from.
TEST (Robustness, HostileCallsDoNotCrashOrPoison)
{
    TarnwickAudioProcessor p;
    juce::MidiBuffer midi;

    // Audio before any preparation.
    juce::AudioBuffer<float> early (2, 256);
    early.clear();
    early.setSample (0, 3, 0.5f);
    // This call comes before any prepareToPlay.
    p.processBlock (early, midi);

    // A block longer than prepared, then empty blocks, then a layout change and a new preparation.
    p.setRateAndBufferSizeDetails (44100.0, 64);
    p.prepareToPlay (44100.0, 64);
    juce::AudioBuffer<float> big (2, 4096);
    for (int i = 0; i < 4096; ++i)
    {
        big.setSample (0, i, (float) std::sin (i * 0.05));
        big.setSample (1, i, 0.0f);
    }
    // This block is 4096 samples against the 64 that were prepared.
    p.processBlock (big, midi);
    juce::AudioBuffer<float> empty (2, 0);
    p.processBlock (empty, midi);

    // One main plus two sidechain channels makes three, matching the buffers that follow.
    ASSERT_TRUE (setLayout (p, 1, 2));
    setParam (p, "extSidechain", 1.0f);
    setParam (p, "listenSidechain", 1.0f);
    // Processing in the new layout before the host prepares again must still be safe.
    juce::AudioBuffer<float> wide (3, 128);
    wide.clear();
    p.processBlock (wide, midi);
    p.setRateAndBufferSizeDetails (192000.0, 8192);
    p.prepareToPlay (192000.0, 8192);
    juce::AudioBuffer<float> next (3, 8192);
    next.clear();
    p.processBlock (next, midi);

    // A host buffer with fewer channels than the layout claims.
    juce::AudioBuffer<float> narrow (1, 64);
    narrow.clear();
    // The buffer has one channel where the layout declares three.
    p.processBlock (narrow, midi);

    // A block of NaN does not poison the plug-in for good.
    juce::AudioBuffer<double> nanBlock (3, 512);
    p.setProcessingPrecision (juce::AudioProcessor::doublePrecision);
    // The precision changes first and the processor is then prepared again, this time without
    // setRateAndBufferSizeDetails.
    p.prepareToPlay (48000.0, 512);
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 512; ++i)
            nanBlock.setSample (ch, i, std::numeric_limits<double>::quiet_NaN());
    p.processBlock (nanBlock, midi);
    juce::AudioBuffer<double> clean (3, 512);
    for (int i = 0; i < 512; ++i)
        for (int ch = 0; ch < 3; ++ch)
            clean.setSample (ch, i, 0.1 * std::sin (i * 0.1));
    for (int k = 0; k < 20; ++k)
    {
        // The buffer is refilled before each block because processBlock overwrites it in place.
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 3; ++ch)
                clean.setSample (ch, i, 0.1 * std::sin (i * 0.1));
        p.processBlock (clean, midi);
    }
    // Only the last clean block, channel 0, is checked; the magnitude test shows the signal is not
    // muted after the NaN block.
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE (std::isfinite (clean.getSample (0, i))) << i;
    EXPECT_GT (clean.getMagnitude (0, 0, 512), 0.01);
    for (int b = 0; b < 4; ++b)
        EXPECT_TRUE (std::isfinite (p.getMeters().bandGainReductionDb[(size_t) b].load()));
}

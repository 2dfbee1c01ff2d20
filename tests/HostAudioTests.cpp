// The built module processing audio inside JUCE's VST3 host: what a DAW hears.

#include "HostFixture.h"

#include <cmath>

using namespace tarnwick_host;

namespace
{
    // This treats a threshold as linear over -60 to 0 dB. For example, -20 dB gives 40 / 60 ≈
    // 0.667, -30 gives 0.5 and -50 gives about 0.167.
    float normalisedThreshold (float dB) { return (dB + 60.0f) / 60.0f; }

    /** Runs `seconds` of a signal through the plug-in in host-sized blocks, returning channel 0. */
    template <typename Generator>
    std::vector<float> render (juce::AudioPluginInstance& plugin, int channels, int blockSize, int totalSamples,
                               Generator&& generate, const std::function<void (int)>& between = {})
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        // Only whole blocks are processed, so the total is rounded up. For example, 144000 samples
        // at 512 per block run as 282 blocks, which is 144384 samples.
        for (int start = 0; start < totalSamples; start += blockSize)
        {
            // between runs before each block is filled, with that block's first sample index, so
            // tests can change parameters at exact block boundaries.
            if (between)
                between (start);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, generate (ch, start + i));
            plugin.processBlock (buffer, midi);
            for (int i = 0; i < blockSize; ++i)
                out.push_back (buffer.getSample (0, i));
        }
        return out;
    }

    /** The module learns its latency when the host activates it; the host hears of it through an
        asynchronous restart request, so let the message loop deliver it. */
    void prepareAndSettle (juce::AudioPluginInstance& plugin, double fs, int blockSize)
    {
        plugin.prepareToPlay (fs, blockSize);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    float peakFrom (const std::vector<float>& x, size_t from)
    {
        // Starting from a later index skips the attack while the compressor settles.
        float p = 0.0f;
        for (size_t i = from; i < x.size(); ++i)
            p = std::max (p, std::abs (x[i]));
        return p;
    }
} // namespace

TEST (HostAudio, ReportsLatencyAndFollowsTheLookahead)
{
    auto plugin = load (48000.0, 512);
    prepareAndSettle (*plugin, 48000.0, 512);
    // 96 samples is 2 ms at 48 kHz, the default lookahead.
    EXPECT_EQ (plugin->getLatencySamples(), 96);

    setNormalised (*plugin, "Lookahead Time", 1.0f);  // 5 ms
    // A silent block lets the plug-in see the new lookahead on the audio side before the message
    // loop delivers the latency change. 5 ms at 48 kHz is 240 samples.
    render (*plugin, 2, 512, 512, [] (int, int) { return 0.0f; });
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (plugin->getLatencySamples(), 240);

    // With lookahead switched off, the reported latency must fall to zero.
    setNormalised (*plugin, "Lookahead", 0.0f);
    render (*plugin, 2, 512, 512, [] (int, int) { return 0.0f; });
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    plugin->releaseResources();
}

TEST (HostAudio, CompressesAToneToTheBandThreshold)
{
    const double fs = 48000.0;
    auto plugin = load (fs, 512);
    setNormalised (*plugin, "HIGH-MID Threshold", normalisedThreshold (-20.0f));
    // Soloing the band leaves only that band in the output, so the 700 Hz tone is measured against
    // its threshold alone.
    setNormalised (*plugin, "HIGH-MID Solo", 1.0f);
    plugin->prepareToPlay (fs, 512);

    // -10 dBFS, an amplitude of about 0.316, is 10 dB above the -20 dB threshold.
    const float amplitude = std::pow (10.0f, -10.0f / 20.0f);
    const auto out = render (*plugin, 2, 512, (int) fs * 3,
                             [&] (int, int i) { return amplitude * (float) std::sin (2.0 * M_PI * 700.0 * i / fs); });
    // Only the last of the three seconds counts, so the peak must land within 0.5 dB of the
    // threshold.
    EXPECT_NEAR (20.0f * std::log10 (peakFrom (out, (size_t) fs * 2)), -20.0f, 0.5f);
    plugin->releaseResources();
}

TEST (HostAudio, HostBypassGivesTheInputDelayedByTheReportedLatency)
{
    const double fs = 44100.0;
    auto plugin = load (fs, 256);
    // A low threshold makes the compressor act before the bypass, so a pass-through is really
    // different from the processed sound.
    setNormalised (*plugin, "LOW-MID Threshold", normalisedThreshold (-50.0f));
    prepareAndSettle (*plugin, fs, 256);
    const int latency = plugin->getLatencySamples();
    // 2 ms at 44.1 kHz is 88.2 samples, rounded to 88.
    EXPECT_EQ (latency, 88);

    auto input = [] (int ch, int i) { return 0.4f * (float) std::sin (0.013 * i + ch) * (float) std::sin (0.0007 * i); };
    const auto out = render (*plugin, 2, 256, 44100, input, [&] (int start)
    {
        if (start == 256 * 10)
            plugin->getBypassParameter()->setValueNotifyingHost (1.0f);
    });

    // The comparison starts 30 ms (about 1323 samples) after the bypass switched on at sample
    // 2560, leaving room for the crossfade.
    const int fadeEnd = 256 * 10 + (int) std::ceil (0.03 * fs);
    for (int i = fadeEnd; i < 44100; ++i)
        ASSERT_FLOAT_EQ (out[(size_t) i], input (0, i - latency)) << i;
    plugin->releaseResources();
}

TEST (HostAudio, ListensToAMonoSidechainOnBothChannels)
{
    const double fs = 48000.0;
    auto plugin = load (fs, 480);
    // This is a stereo main bus with a mono sidechain: buffer channels 0 and 1 are the main input
    // and channel 2 is the key.
    ASSERT_TRUE (plugin->setBusesLayout (layout (2, 1)));
    setNormalised (*plugin, "External Sidechain", 1.0f);
    setNormalised (*plugin, "Listen Sidechain", 1.0f);
    plugin->prepareToPlay (fs, 480);

    juce::AudioBuffer<float> buffer (3, 480);
    juce::MidiBuffer midi;
    std::vector<float> left, right;
    for (int block = 0; block < 10; ++block)
    {
        for (int i = 0; i < 480; ++i)
        {
            // The main input holds constant ±0.1, so any leak of it into the output would break
            // the sine comparison below.
            buffer.setSample (0, i, 0.1f);
            buffer.setSample (1, i, -0.1f);
            buffer.setSample (2, i, 0.5f * (float) std::sin (0.02 * (block * 480 + i)));
        }
        plugin->processBlock (buffer, midi);
        for (int i = 0; i < 480; ++i)
        {
            left.push_back (buffer.getSample (0, i));
            right.push_back (buffer.getSample (1, i));
        }
    }

    // The first 96 samples are skipped because they cover the 2 ms lookahead delay. After that,
    // both outputs must equal the mono key delayed by 96 samples.
    for (int i = 96; i < 4800; ++i)
    {
        const float expected = 0.5f * (float) std::sin (0.02 * (i - 96));
        ASSERT_NEAR (left[(size_t) i], expected, 1e-6f) << i;
        ASSERT_NEAR (right[(size_t) i], expected, 1e-6f) << i;
    }
    plugin->releaseResources();
}

TEST (HostAudio, DoublePrecisionProcessingMatchesSingle)
{
    const double fs = 48000.0;
    std::vector<double> results[2];

    for (int precision = 0; precision < 2; ++precision)
    {
        // A fresh instance for each precision keeps filter and envelope state from carrying over
        // between the two runs.
        auto plugin = load (fs, 512);
        ASSERT_TRUE (plugin->supportsDoublePrecisionProcessing());
        plugin->setProcessingPrecision (precision == 0 ? juce::AudioProcessor::singlePrecision
                                                       : juce::AudioProcessor::doublePrecision);
        setNormalised (*plugin, "LOW Threshold", normalisedThreshold (-30.0f));
        plugin->prepareToPlay (fs, 512);
        juce::MidiBuffer midi;

        for (int block = 0; block < 40; ++block)
        {
            auto fill = [&] (auto& buffer)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (ch, i, (float) (0.5 * std::sin (0.01 * (block * 512 + i))));
            };

            if (precision == 0)
            {
                juce::AudioBuffer<float> b (2, 512);
                fill (b);
                plugin->processBlock (b, midi);
                for (int i = 0; i < 512; ++i)
                    results[0].push_back (b.getSample (0, i));
            }
            else
            {
                juce::AudioBuffer<double> b (2, 512);
                fill (b);
                plugin->processBlock (b, midi);
                for (int i = 0; i < 512; ++i)
                    results[1].push_back (b.getSample (0, i));
            }
        }
        plugin->releaseResources();
    }

    ASSERT_EQ (results[0].size(), results[1].size());
    for (size_t i = 0; i < results[0].size(); ++i)
        ASSERT_NEAR (results[0][i], results[1][i], 1e-5) << i;
}

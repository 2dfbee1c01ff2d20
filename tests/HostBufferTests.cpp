// Hosts hand over as many samples per call as they like: none, one, an odd handful, one short of
// what they prepared for, exactly that, or more (Ardour splits its cycles at automation events and
// loop points; others ignore the size they announced). Through JUCE's VST3 and LV2 hosting, with
// the host's channel memory fenced by guard samples on both sides: every call must stay inside
// the host's buffers, and the output must be exactly what even blocks give. The sanitised build
// runs the same test with every access of the module checked.

#include "HostFixture.h"

#include <cmath>
#include <limits>

using namespace tarnwick_host;

namespace
{
    constexpr int preparedBlock = 512;
    constexpr int guard = 64;  // samples fenced off before and after every channel

    float programme (int ch, int i)
    {
        const double t = i / 48000.0;
        const double envelope = 0.2 + 0.8 * std::abs (std::sin (2.0 * M_PI * 0.9 * t));
        return ch >= 2 ? 0.0f  // the LV2's sidechain ports
                       : (float) (envelope * (0.5 * std::sin (2.0 * M_PI * 90.0 * t + ch) + 0.3 * std::sin (2.0 * M_PI * 2900.0 * t)));
    }

    /** Channel memory as a host owns it: each channel between two fences of a value no audio has. */
    class FencedBuffer
    {
    public:
        FencedBuffer (int channels, int capacity)
            : numChannels (channels), stride (capacity + 2 * guard), storage ((size_t) (channels * stride), fence)
        {
            for (int ch = 0; ch < channels; ++ch)
                pointers.push_back (storage.data() + ch * stride + guard);
        }

        /** A view of the first `samples` of every channel, as the host passes it on; everything
            around them, in every channel, is fence. */
        juce::AudioBuffer<float> view (int samples)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                std::fill (pointers[(size_t) ch] + samples, pointers[(size_t) ch] + stride - guard, fence);
            return { pointers.data(), numChannels, samples };
        }

        /** Fence that changed around the last view: a write past the buffer the host passed. */
        int brokenFences (int samples) const
        {
            int broken = 0;
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float* channel = pointers[(size_t) ch];
                for (int i = -guard; i < 0; ++i)
                    broken += isFence (channel[i]) ? 0 : 1;
                for (int i = samples; i < stride - guard; ++i)
                    broken += isFence (channel[i]) ? 0 : 1;
            }
            return broken;
        }

    private:
        static constexpr float fence = -12345.678f;
        static bool isFence (float v) { return v == fence; }

        int numChannels, stride;
        std::vector<float> storage;
        std::vector<float*> pointers;
    };

    /** Plays the programme in calls of the given sizes (cycling), returning both output channels
        interleaved, and counting the fences any call broke. */
    std::vector<float> playInCalls (juce::AudioPluginInstance& plugin, int channels, const std::vector<int>& sizes,
                                    int total, int& brokenFences)
    {
        const int largest = *std::max_element (sizes.begin(), sizes.end());
        FencedBuffer memory (channels, largest);
        juce::MidiBuffer midi;
        std::vector<float> out;
        brokenFences = 0;

        for (int start = 0, call = 0; start < total; ++call)
        {
            const int n = juce::jmin (sizes[(size_t) call % sizes.size()], total - start);
            auto buffer = memory.view (n);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, programme (ch, start + i));

            plugin.processBlock (buffer, midi);
            brokenFences += memory.brokenFences (n);

            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    out.push_back (buffer.getSample (ch, i));
            start += n;
        }
        return out;
    }

    void applySetting (juce::AudioPluginInstance& p)
    {
        const std::pair<const char*, float> values[] = {
            { "LOW Threshold", 0.6f }, { "LOW-MID Threshold", 0.55f }, { "HIGH-MID Threshold", 0.7f },
            { "HIGH Threshold", 0.6f }, { "Mode A|B", 1.0f }, { "Mix", 0.9f },
        };
        for (const auto& [name, normalised] : values)
            setNormalised (p, name, normalised);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    struct Format
    {
        const char* name;
        int channels;  // what the host passes: the LV2 always has its sidechain ports too
        std::unique_ptr<juce::AudioPluginInstance> (*load) (double, int);
    };

    class HostBuffers : public ::testing::TestWithParam<Format>
    {
    };
} // namespace

TEST_P (HostBuffers, AnyNumberOfSamplesPerCallStaysInsideTheHostsBuffersAndPlaysAsEvenBlocks)
{
    const auto& format = GetParam();
    constexpr int total = 48000;

    auto reference = format.load (48000.0, preparedBlock);
    auto plugin = format.load (48000.0, preparedBlock);
    if (std::string (format.name) == "VST3")
    {
        ASSERT_TRUE (reference->setBusesLayout (layout (2, 0)));
        ASSERT_TRUE (plugin->setBusesLayout (layout (2, 0)));
    }
    applySetting (*reference);
    applySetting (*plugin);
    reference->prepareToPlay (48000.0, preparedBlock);
    plugin->prepareToPlay (48000.0, preparedBlock);

    int brokenInEven = 0, brokenInUneven = 0;
    const auto even = playInCalls (*reference, format.channels, { preparedBlock }, total, brokenInEven);
    // None, one, a handful, one short of the prepared size, exactly it, and three times it.
    const auto uneven = playInCalls (*plugin, format.channels, { 0, 1, 7, 511, 0, preparedBlock, 3 * preparedBlock, 1, 7 },
                                     total, brokenInUneven);

    EXPECT_EQ (brokenInEven, 0);
    EXPECT_EQ (brokenInUneven, 0);
    ASSERT_EQ (uneven.size(), even.size());

    size_t differing = 0;
    float peak = 0.0f;
    for (size_t i = 0; i < even.size(); ++i)
    {
        differing += uneven[i] != even[i] ? 1u : 0u;
        peak = std::max (peak, std::abs (even[i]));
    }
    EXPECT_EQ (differing, 0u) << "of " << even.size();
    EXPECT_GT (peak, 0.05f);

    reference->releaseResources();
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostBuffers,
                          ::testing::Values (Format { "VST3", 2, &load }, Format { "LV2", 4, &loadLv2 }),
                          [] (const ::testing::TestParamInfo<Format>& info) { return std::string (info.param.name); });

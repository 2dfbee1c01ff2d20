// The band engine's output, bit for bit, pinned for a table of cases that between them take every
// path through it: both sample types, one, two and three key channels, mono bands, modes A and B
// and both mixed, bypassed bands among detecting ones and all bypassed, gains that glide, stereo
// placements, delays of a few samples, a band whose dynamics restart apart from the others, and
// blocks of 0, 1, 3, 63, 64, 65 and more samples.
//
// The engine is rewritten for speed from time to time. Every rewrite so far has kept the output's
// bits; one that does not must say why and by how much, and record the new values here. The
// plain model in BandTests checks the meaning; this checks that nothing moved at all.

#include "dsp/BandEngine.h"
#include "dsp/simd/Dispatch.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace
{
    struct Case
    {
        const char* name;
        bool doublePrecision;
        int numBands, mainChannels;
        int keyChannels[4];   // per band; 0 keys the band by itself
        int modes;            // 0: all A, 1: all B, 2: mixed across bands and blocks
        int bypass;           // 0: none, 1: now and then among detecting bands, 2: every band
        bool glides;          // band gains move every block
        bool placements;
        int lookahead;        // samples; -1 moves between 1 and 5
        bool poisoned;        // one infinite key sample in band 1: its dynamics start again, apart from the others
        std::uint64_t expected;
    };

    /** FNV-1a over bytes. */
    struct Hash
    {
        std::uint64_t value = 1469598103934665603ull;

        template <typename T>
        void add (const T& x)
        {
            unsigned char bytes[sizeof (T)];
            std::memcpy (bytes, &x, sizeof (T));
            for (auto byte : bytes)
                value = (value ^ byte) * 1099511628211ull;
        }
    };

    template <typename SampleType>
    std::uint64_t run (const Case& c)
    {
        constexpr double fs = 44100.0;
        std::mt19937 rng (1234u);
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        const int lengths[] = { 700, 0, 1, 3, 63, 64, 65, 517, 4, 128, 2048, 5 };

        BandEngine engine;
        engine.prepare (fs, c.numBands, c.mainChannels, 3);
        Hash hash;
        double phase = 0.0;

        for (int block = 0; block < 36; ++block)
        {
            const int n = lengths[block % 12];
            std::array<juce::AudioBuffer<SampleType>, 4> bands, keys;
            BandEngine::Signals<SampleType> signals[4];

            for (int b = 0; b < c.numBands; ++b)
            {
                const auto ub = (size_t) b;
                bands[ub].setSize (c.mainChannels, n);
                keys[ub].setSize (juce::jmax (1, c.keyChannels[b]), n);
                for (int i = 0; i < n; ++i)
                {
                    phase += 0.004;
                    const double level = (block + b) % 5 < 2 ? 0.9 : 0.03;
                    for (int ch = 0; ch < c.mainChannels; ++ch)
                        bands[ub].setSample (ch, i, (SampleType) (level * std::sin ((b + 1) * phase + 0.7 * ch) + 0.01 * (unit (rng) - 0.5)));
                    for (int ch = 0; ch < c.keyChannels[b]; ++ch)
                        keys[ub].setSample (ch, i, (SampleType) (level * std::sin (1.9 * (b + 1) * phase + ch) * (1.0 + 0.3 * ch)));
                }

                if (c.poisoned && b == 1 && block == 7)
                    keys[ub].setSample (0, n / 2, std::numeric_limits<SampleType>::infinity());

                BandProcessor::BlockSettings s;
                s.thresholdDb = -45.0 * unit (rng) - 3.0;
                s.lowerEdgeHz = b == 0 ? 20.0 : 120.0 * std::pow (10.0, b * 0.6);
                s.autoGain = (block + b) % 7 == 3;
                s.outputGainDb = (block / 4 + b) % 3 == 0 ? -6.0 + 12.0 * unit (rng) : 2.0;
                s.mixPercent = (block + b) % 6 == 5 ? 60.0 : 100.0;
                s.lookaheadSamples = c.lookahead >= 0 ? c.lookahead : 1 + (block / 3) % 5;
                s.modeB = c.modes == 1 || (c.modes == 2 && (b + block / 6) % 2 == 0);
                if (c.placements)
                    s.placement = static_cast<StereoPlacement> ((b + block / 5) % 5);
                engine.setBlockParameters (b, s);

                const bool bypassed = c.bypass == 2 || (c.bypass == 1 && (block + 3 * b) % 7 == 0);
                double inGain = 1.0, outGain = 1.0;
                if (c.glides)
                {
                    inGain = std::pow (10.0, (-9.0 + 18.0 * unit (rng)) / 20.0);
                    outGain = std::pow (10.0, (-9.0 + 18.0 * unit (rng)) / 20.0);
                }
                signals[b] = { &bands[ub], c.keyChannels[b] == 0 ? &bands[ub] : &keys[ub], bypassed, inGain, outGain };
            }

            engine.process (signals);

            for (int b = 0; b < c.numBands; ++b)
            {
                for (int ch = 0; ch < c.mainChannels; ++ch)
                    for (int i = 0; i < n; ++i)
                        hash.add (bands[(size_t) b].getSample (ch, i));
                hash.add (engine.gainReductionDb (b));
            }
        }

        return hash.value;
    }

    const Case cases[] = {
        { "four stereo bands, float, mode B",               false, 4, 2, { 0, 0, 0, 0 }, 1, 0, false, false, 240, false, 0x406c6ed494424b31ull },
        { "four stereo bands, double, mode B",              true,  4, 2, { 0, 0, 0, 0 }, 1, 0, false, false, 240, false, 0x48a1ac32929b4701ull },
        { "four stereo bands, float, mode A",               false, 4, 2, { 0, 0, 0, 0 }, 0, 0, false, false, 240, false, 0x8adde151d66910eaull },
        { "modes mixed, keys of 1, 2 and 3 channels",       false, 4, 2, { 1, 0, 2, 3 }, 2, 0, false, false, 100, false, 0xcd3c3073f63fd2e8ull },
        { "bypassed bands among detecting ones",            true,  4, 2, { 0, 1, 0, 2 }, 2, 1, false, false, 240, false, 0xf29cba26803cc0f5ull },
        { "every band bypassed",                            false, 4, 2, { 0, 0, 0, 0 }, 1, 2, false, false, 240, false, 0xc64337a3742c9d94ull },
        { "gains gliding every block, float",               false, 4, 2, { 0, 2, 0, 1 }, 2, 1, true,  false, 240, false, 0x5477094804867acfull },
        { "gains gliding every block, double",              true,  4, 2, { 0, 0, 0, 0 }, 1, 0, true,  false, 50, false, 0x5b493c7ea90b38aeull },
        { "stereo placements",                              false, 4, 2, { 0, 2, 1, 0 }, 2, 1, true,  true,  240, false, 0x3ab09f25191d8b58ull },
        { "mono bands",                                     false, 4, 1, { 0, 1, 0, 2 }, 2, 1, false, false, 240, false, 0xb4e889a13d6bc448ull },
        { "delays of one to five samples, float",           false, 4, 2, { 0, 0, 0, 0 }, 1, 0, false, false, -1, false, 0xa5b972666e87e850ull },
        { "delays of one to five samples, placed, double",  true,  4, 2, { 0, 0, 0, 0 }, 2, 0, true,  true,  -1, false, 0x7f5eb4c5844d0e5cull },
        { "no lookahead",                                   false, 4, 2, { 0, 0, 0, 0 }, 1, 0, false, false, 0, false, 0x9945deaf49406944ull },
        { "one band's dynamics restarted by an infinity",  false, 4, 2, { 0, 1, 0, 0 }, 1, 0, false, false, 240, true,  0xe63e00ce3b136e18ull },
        { "two bands",                                      false, 2, 2, { 0, 2, 0, 0 }, 2, 1, false, false, 240, false, 0xec910f03f1cd2b17ull },
    };
} // namespace

TEST (EngineBits, EveryPathGivesTheOutputItAlwaysGave)
{
    for (const bool wide : { false, true })
    {
        if (wide && ! simd::processorHasAvx2())
            continue;

        const simd::ScopedVectorWidth width (wide);

        for (const auto& c : cases)
        {
            const auto value = c.doublePrecision ? run<double> (c) : run<float> (c);
            EXPECT_EQ (value, c.expected) << c.name << (wide ? " (AVX2)" : " (SSE2)") << ": now 0x" << std::hex << value;
        }
    }
}

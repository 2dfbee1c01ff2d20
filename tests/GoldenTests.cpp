// A golden rendering: the plug-in's output for a handful of scenarios, kept in tests/data, so that
// speed work can prove it changed nothing (within 1e-9 of full scale).
//
// TARNWICK_WRITE_GOLDEN=1 rewrites the file from the current build instead of comparing.

#include "PipelineRig.h"

#include <fstream>

using namespace tarnwick_test;

namespace
{
    struct GoldenScenario
    {
        const char* name;
        double fs;
        int block;
        bool useDouble, modeB, sidechain, lookahead;
    };

    // The stored file is one flat run of every scenario's kept samples in this order, so adding,
    // removing or reordering a scenario makes the comparison meaningless until the file is
    // rewritten with TARNWICK_WRITE_GOLDEN.
    const GoldenScenario goldenScenarios[] = {
        { "A float 48k/512", 48000.0, 512, false, false, false, true },
        { "B float 48k/64", 48000.0, 64, false, true, false, true },
        { "B double 44.1k/333", 44100.0, 333, true, true, false, true },
        { "B float sidechain 48k/256", 48000.0, 256, false, true, true, true },
        { "A double no lookahead 96k/1024", 96000.0, 1024, true, false, false, false },
        { "B float 96k/32", 96000.0, 32, false, true, false, true },
    };

    // With a stride of 4, each scenario keeps 16384 / 4 = 4096 frames of 2 channels, so 8192
    // doubles; the six scenarios make 49152 doubles in all.
    constexpr int frames = 16384;
    constexpr int stride = 4;  // every 4th frame is kept

    /** Music-like material without the tools: kick, bass, hats and a pad, in closed form. */
    Signal material (double fs, int n, unsigned seed)
    {
        Signal s (2, n);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> white (-1.0, 1.0);
        double hat = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double t = i / fs;
            // beat is the position inside a 0.125 s cycle, running from 0 to 1, so the kick
            // retriggers eight times a second.
            const double beat = std::fmod (t, 0.125) / 0.125;
            // The kick's pitch falls from 50 + 120 = 170 Hz at the start of each beat towards 50
            // Hz.
            const double kick = 0.8 * std::sin (2.0 * M_PI * (50.0 + 120.0 * std::exp (-beat * 20.0)) * beat * 0.125) * std::exp (-beat * 6.0);
            const double bass = 0.3 * std::sin (2.0 * M_PI * 65.4 * t) * (0.6 + 0.4 * std::exp (-beat * 3.0));
            const double noise = white (rng);
            // The hats are the difference between successive noise samples, decaying within each
            // 62.5 ms cycle.
            const double hats = 0.2 * (noise - hat) * std::exp (-std::fmod (t, 0.0625) * 80.0);
            // The previous noise value carries into the next sample, so the output depends on the
            // exact order of draws from the seeded generator.
            hat = noise;
            const double pad = 0.1 * (std::sin (2.0 * M_PI * 261.6 * t) + std::sin (2.0 * M_PI * 329.6 * t));
            s.at (0, i) = kick + bass + hats + pad;
            // The right channel flips the hats and scales the pad by 0.8, so the two channels are
            // never identical.
            s.at (1, i) = kick + bass - hats + 0.8 * pad;
        }
        return s;
    }

    std::vector<double> render (const GoldenScenario& g)
    {
        // The rig gets two sidechain channels only when the scenario uses the external key.
        Rig rig (g.fs, 2, g.sidechain ? 2 : 0, g.useDouble);
        for (const char* id : { "threshLow", "threshLowMid", "threshHighMid", "threshHigh" })
            rig.set (id, -30.0f);
        rig.set ("mode", g.modeB ? 1.0f : 0.0f);
        rig.set ("extSidechain", g.sidechain ? 1.0f : 0.0f);
        rig.set ("lookahead", g.lookahead ? 1.0f : 0.0f);
        rig.set ("lookaheadMs", 3.7f);
        rig.set ("mix", 85.0f);
        rig.set ("autoGain", 1.0f);
        rig.prepare (g.block);
        const auto in = material (g.fs, frames, 11);
        const auto key = material (g.fs, frames, 12);
        // The key material is always generated, but it is passed only when the scenario uses the
        // sidechain.
        const auto out = rig.run (in, g.sidechain ? &key : nullptr, g.block);

        std::vector<double> kept;
        // Kept samples are interleaved left then right for each kept frame.
        for (int i = 0; i < frames; i += stride)
            for (int ch = 0; ch < 2; ++ch)
                kept.push_back (out.at (ch, i));
        return kept;
    }

    const char* goldenPath = TARNWICK_TEST_DATA "/golden-render.bin";
} // namespace

TEST (Golden, OutputMatchesTheReferenceRendering)
{
    std::vector<double> all;
    for (const auto& g : goldenScenarios)
    {
        const auto r = render (g);
        all.insert (all.end(), r.begin(), r.end());
    }

    // Writing the file and then skipping means a fresh reference is never compared against itself.
    if (std::getenv ("TARNWICK_WRITE_GOLDEN") != nullptr)
    {
        std::ofstream out (goldenPath, std::ios::binary);
        // The file is raw doubles in the machine's byte order, with no header or count.
        out.write (reinterpret_cast<const char*> (all.data()), (std::streamsize) (all.size() * sizeof (double)));
        GTEST_SKIP() << "wrote " << goldenPath;
    }

    std::ifstream in (goldenPath, std::ios::binary);
    ASSERT_TRUE (in.good()) << "missing " << goldenPath;
    std::vector<double> golden (all.size());
    in.read (reinterpret_cast<char*> (golden.data()), (std::streamsize) (golden.size() * sizeof (double)));
    // A file shorter than the current rendering fails here; any bytes past the requested count are
    // never read.
    ASSERT_EQ ((size_t) in.gcount(), golden.size() * sizeof (double));

    // This split is exact only because every scenario shares the same frames and stride.
    const size_t perScenario = all.size() / std::size (goldenScenarios);
    for (size_t s = 0; s < std::size (goldenScenarios); ++s)
    {
        SCOPED_TRACE (goldenScenarios[s].name);
        double worst = 0.0;
        size_t worstAt = 0;
        for (size_t i = s * perScenario; i < (s + 1) * perScenario; ++i)
        {
            const double d = std::abs (all[i] - golden[i]);
            if (d > worst)
            {
                worst = d;
                // worstAt is relative to the scenario. Kept sample k is frame (k / 2) * 4, on
                // channel k % 2. For example, 7 means frame 12, right channel.
                worstAt = i - s * perScenario;
            }
        }
        // The bound is absolute, in full-scale units.
        EXPECT_LE (worst, 1e-9) << "largest difference at kept sample " << worstAt;
        std::cout << "  " << goldenScenarios[s].name << ": largest difference " << worst << "\n";
    }
}

// Gains automated while a held tone plays. A gain the host moves must glide from the value the last
// block ended on to its new value across the block: a step at every block boundary is a buzz at
// the block rate. Each case compares the output with the same blocks' ideal straight-line fade,
// placed where that gain acts:
//
//   Input Gain        a factor, over the block's input samples, before everything else;
//   a band's gains    factors, over the block's output samples, on that band alone;
//   Output Gain       the make-up, in dB, over the block's samples inside the compressor's gain,
//                     which the lookahead's moving average then smooths like every gain it makes.
//
// The tone sits below the thresholds, so nothing but the automated gain moves the output.

#include "PipelineRig.h"

#include <cmath>
#include <random>

using namespace tarnwick_test;

namespace
{
    constexpr double fs = 48000.0;
    constexpr int blockSize = 512;
    constexpr double toneAmplitude = 0.1;  // -20 dBFS

    /** The value the host sets before each block: a fade from 0 to -12 dB over a second, then held. */
    std::vector<float> automation (int blocks)
    {
        std::vector<float> values;
        for (int k = 0; k < blocks; ++k)
            values.push_back ((float) (-12.0 * std::min (1.0, k * blockSize / fs)));
        return values;
    }

    /** Each block's value as the parameter holds it (snapped to its 0.1 dB steps). */
    std::vector<double> heldValues (TarnwickAudioProcessor& p, const juce::String& id, const std::vector<float>& values)
    {
        std::vector<double> held;
        for (float v : values)
        {
            setParam (p, id, v);
            held.push_back ((double) getParam (p, id));
        }
        setParam (p, id, values.front());
        return held;
    }

    /** The straight line across each block, from the previous block's value to this one's, per sample. */
    std::vector<double> lineThroughBlocks (const std::vector<double>& blockValues, bool asFactor, int total)
    {
        std::vector<double> line ((size_t) total);
        for (int i = 0; i < total; ++i)
        {
            const int k = i / blockSize, j = i % blockSize;
            const int n = std::min (blockSize, total - k * blockSize);
            const double to = blockValues[(size_t) k], from = k > 0 ? blockValues[(size_t) k - 1] : to;
            const double a = asFactor ? std::pow (10.0, from / 20.0) : from;
            const double b = asFactor ? std::pow (10.0, to / 20.0) : to;
            line[(size_t) i] = a + (b - a) * ((double) (j + 1) / (double) n);
        }
        return line;
    }

    /** The largest difference as a level relative to the tone, in dB. */
    double residualBelowTone (const Signal& a, const Signal& b)
    {
        double largest = 0.0;
        for (int ch = 0; ch < a.channels(); ++ch)
            for (int i = 0; i < a.samples(); ++i)
                largest = std::max (largest, std::abs (a.at (ch, i) - b.at (ch, i)));
        return toDb (largest / toneAmplitude);
    }

    Signal tone (int samples) { return sine (2, samples, 1000.0, toneAmplitude, fs); }

    struct Case
    {
        const char* parameter;
        bool lookahead;
        bool doublePrecision;
    };

    std::string caseName (const ::testing::TestParamInfo<Case>& info)
    {
        return std::string (info.param.parameter) + (info.param.lookahead ? "WithLookahead" : "WithoutLookahead")
               + (info.param.doublePrecision ? "Double" : "Float");
    }

    class AutomatedGain : public ::testing::TestWithParam<Case>
    {
    protected:
        std::unique_ptr<Rig> makeRig() const
        {
            auto rig = std::make_unique<Rig> (fs, 2, 0, GetParam().doublePrecision);
            rig->set ("lookahead", GetParam().lookahead ? 1.0f : 0.0f);
            return rig;
        }
    };
} // namespace

TEST_P (AutomatedGain, GlidesAlongTheBlocksStraightLine)
{
    const juce::String id (GetParam().parameter);
    constexpr int total = (int) fs * 3 / 2;
    const int blocks = (total + blockSize - 1) / blockSize;
    const auto input = tone (total);
    const auto values = automation (blocks);

    auto automated = makeRig();
    const auto held = heldValues (automated->processor, id, values);
    automated->prepare (blockSize);
    const auto output = automated->run (input, nullptr, blockSize, [&] (int start) { automated->set (id, values[(size_t) (start / blockSize)]); });

    Signal ideal (2, total);

    if (id == "inputGain")
    {
        // The faded tone through the same processor with the gain left alone.
        const auto line = lineThroughBlocks (held, true, total);
        Signal faded (2, total);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < total; ++i)
            {
                const double x = GetParam().doublePrecision ? input.at (ch, i) : (double) (float) input.at (ch, i);
                faded.at (ch, i) = x * line[(size_t) i];
            }
        auto still = makeRig();
        still->prepare (blockSize);
        ideal = still->run (faded);
    }
    else if (id == "outputGain")
    {
        // The untouched output, times the make-up's line in dB, averaged over the lookahead window.
        auto still = makeRig();
        still->prepare (blockSize);
        const auto untouched = still->run (input);
        const auto line = lineThroughBlocks (held, false, total);
        const int window = GetParam().lookahead ? (int) std::round (0.002 * fs) + 1 : 1;
        for (int i = 0; i < total; ++i)
        {
            double sum = 0.0;
            for (int j = i - window + 1; j <= i; ++j)
                sum += std::pow (10.0, (j >= 0 ? line[(size_t) j] : held.front()) / 20.0);
            for (int ch = 0; ch < 2; ++ch)
                ideal.at (ch, i) = untouched.at (ch, i) * sum / window;
        }
    }
    else
    {
        // A band's gain: the other bands untouched, this one's output times the line.
        const auto line = lineThroughBlocks (held, true, total);
        auto others = makeRig(), alone = makeRig();
        for (const char* solo : { "soloLow", "soloLowMid", "soloHigh" })
            others->set (solo, 1.0f);
        alone->set ("soloHighMid", 1.0f);
        others->prepare (blockSize);
        alone->prepare (blockSize);
        const auto rest = others->run (input), band = alone->run (input);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < total; ++i)
                ideal.at (ch, i) = rest.at (ch, i) + line[(size_t) i] * band.at (ch, i);
    }

    const double residual = residualBelowTone (output, ideal);
    std::cout << "[ " << id << " ] residual against the ideal fade: " << residual << " dB below the tone\n";
    EXPECT_LT (residual, -90.0);
}

INSTANTIATE_TEST_SUITE_P (
    Gains, AutomatedGain,
    ::testing::Values (Case { "inputGain", true, false }, Case { "inputGain", true, true },
                       Case { "outputGain", true, false }, Case { "outputGain", true, true },
                       Case { "outputGain", false, false },
                       Case { "outGainHighMid", true, false }, Case { "outGainHighMid", true, true },
                       Case { "inGainHighMid", true, false }),
    caseName);

TEST (AutomatedGain, TheFirstBlockAfterPreparationStartsAtItsValue)
{
    const auto input = tone (4 * blockSize);

    Rig reference;
    reference.set ("inputGain", -12.0f);
    reference.set ("outGainHighMid", -12.0f);
    reference.set ("outputGain", -12.0f);
    reference.prepare (blockSize);
    const auto expected = reference.run (input);

    // Played at 0 dB first, then prepared again with the new values: nothing glides from the old.
    Rig rig;
    rig.prepare (blockSize);
    rig.run (tone (2 * blockSize));
    rig.set ("inputGain", -12.0f);
    rig.set ("outGainHighMid", -12.0f);
    rig.set ("outputGain", -12.0f);
    rig.prepare (blockSize);
    const auto output = rig.run (input);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.samples(); ++i)
            ASSERT_EQ (output.at (ch, i), expected.at (ch, i)) << "sample " << i;
}

TEST (AutomatedGain, RandomValuesEveryBlockForTenSecondsStayFiniteAndBounded)
{
    std::mt19937 rng (testSeed());
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const juce::StringArray gains { "inputGain", "outputGain", "inGainLow", "outGainLow", "inGainLowMid", "outGainLowMid",
                                    "inGainHighMid", "outGainHighMid", "inGainHigh", "outGainHigh" };

    for (bool doublePrecision : { false, true })
    {
        SCOPED_TRACE (doublePrecision ? "double" : "float");
        Rig rig (fs, 2, 0, doublePrecision);
        rig.prepare (blockSize);
        const auto input = noise (2, (int) fs * 10, 0.01, testSeed());

        // Every gain anywhere in its +-24 dB, solo and auto gain flipping, each block anew.
        const auto output = rig.run (input, nullptr, blockSize, [&] (int)
        {
            for (const auto& id : gains)
                rig.set (id, -24.0f + 48.0f * unit (rng));
            rig.set ("soloHighMid", unit (rng) < 0.2f ? 1.0f : 0.0f);
            rig.set ("autoGain", unit (rng) < 0.5f ? 1.0f : 0.0f);
        });

        // At most every gain at its top at once (+96 dB), with a margin for the crossover's ringing.
        const double bound = 0.01 * std::pow (10.0, 96.0 / 20.0) * 4.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < output.samples(); ++i)
            {
                ASSERT_TRUE (std::isfinite (output.at (ch, i))) << "sample " << i;
                ASSERT_LE (std::abs (output.at (ch, i)), bound) << "sample " << i;
            }
    }
}

TEST (Solo, SwitchingABandInOrOutFadesInsteadOfClicking)
{
    // A low tone and a high-mid tone; soloing the high-mid band drops the low one. Without a fade the
    // low tone stops dead mid-cycle: a step larger than anything the two tones make by themselves.
    constexpr int total = (int) fs / 2;
    Signal input (2, total);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total; ++i)
            input.at (ch, i) = 0.3 * std::sin (2.0 * M_PI * 80.0 * i / fs + 1.0) + 0.05 * std::sin (2.0 * M_PI * 1000.0 * i / fs);

    for (int switchOn : { 1, 0 })
    {
        SCOPED_TRACE (switchOn ? "solo on" : "solo off");
        Rig rig;
        rig.set ("soloHighMid", switchOn ? 0.0f : 1.0f);
        rig.prepare (blockSize);
        const int switchAt = 40 * blockSize;
        const auto output = rig.run (input, nullptr, blockSize, [&] (int start)
        {
            if (start == switchAt)
                rig.set ("soloHighMid", switchOn ? 1.0f : 0.0f);
        });

        double steadyStep = 0.0, switchStep = 0.0;
        for (int i = 1; i < total; ++i)
        {
            const double step = std::abs (output.at (0, i) - output.at (0, i - 1));
            const bool nearTheSwitch = i >= switchAt - 100 && i < switchAt + 1000;
            auto& largest = nearTheSwitch ? switchStep : steadyStep;
            largest = std::max (largest, step);
        }
        // The fade adds its own slope, a fraction of the tones' own; a cut adds the low tone's whole value.
        EXPECT_LE (switchStep, steadyStep * 1.2) << "the switch stepped by " << switchStep;
    }
}

// The spectral flux detector: its analysis cadence, normalisation and the times it proposes.

#include "dsp/RadixFourFFT.h"
#include "dsp/SpectralFluxDetector.h"
#include "dsp/simd/Dispatch.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    /** The detector with its followers and the times they propose, sample by sample, as whoever
        runs a detector combines them (the band engine does the same four lanes at a time). */
    struct FollowedDetector : SpectralFluxDetector
    {
        SpectralFluxDetector::Followers<double> followers {};
        double attackMs = restingAttackMs, releaseMs = restingReleaseMs, minimumTimeMs = 0.1;

        void processSample (const double* values, int numChannels) noexcept
        {
            pushKey (values, numChannels);
            followers = followers.next (getFluxScaled(), getFluxNorm(), getCoefficients());
            const auto times = fluxTimes (followers.attackEnv, releasePower (followers.releaseEnv), minimumTimeMs);
            attackMs = times.attackMs;
            releaseMs = times.releaseMs;
        }

        double getSmoothedFlux() const noexcept { return followers.smoothed; }
    };

    void feed (FollowedDetector& d, int numSamples, const std::function<double (int)>& signal, int channels = 1)
    {
        double values[2];
        for (int i = 0; i < numSamples; ++i)
        {
            values[0] = values[1] = signal (i);
            d.processSample (values, channels);
        }
    }
} // namespace

TEST (Flux, WindowIsTheNormalisedHamming)
{
    SpectralFluxDetector d;
    d.prepare (44100.0, 1);
    const float* w = d.getWindow();
    double sum = 0.0;
    for (int k = 0; k < 1024; ++k)
        sum += w[k];
    EXPECT_NEAR (sum, 1024.0, 1e-2);
    // The raw window sums to 0.54 * 1024 - 0.46; normalisation scales it to sum to 1024.
    EXPECT_NEAR (w[0], 0.08 * 1024.0 / (0.54 * 1024.0 - 0.46), 1e-5);
    EXPECT_NEAR (w[511], (0.54 - 0.46 * std::cos (2.0 * M_PI * 511.0 / 1023.0)) * 1024.0 / (0.54 * 1024.0 - 0.46), 1e-5);
}

TEST (Flux, SilenceProposesTheLongestTimes)
{
    FollowedDetector d;
    d.prepare (44100.0, 2);
    d.minimumTimeMs = 0.5;
    feed (d, 4096, [] (int) { return 0.0; }, 2);
    EXPECT_EQ (d.getFluxNorm(), 0.0);
    EXPECT_EQ (d.attackMs, 80.0);
    EXPECT_EQ (d.releaseMs, 1000.0);
    EXPECT_EQ (d.getSmoothedFlux(), 0.0);
}

TEST (Flux, ASteadySineReadsNoFluxOnceTheWindowHoldsOnlyTheTone)
{
    FollowedDetector d;
    d.prepare (44100.0, 1);
    int n = 0;
    auto sine = [&n] (int) { return 0.5 * std::sin (2.0 * M_PI * 1000.0 * (n++) / 44100.0); };

    feed (d, 512, sine);
    EXPECT_EQ (d.getFluxNorm(), 1.0);       // first analysis against an empty spectrum
    feed (d, 512, sine);
    EXPECT_GT (d.getFluxNorm(), 0.2);       // window still half silence
    feed (d, 512, sine);
    feed (d, 512, sine);
    EXPECT_LT (d.getFluxNorm(), 0.02);

    feed (d, 44100, sine);
    EXPECT_LT (d.getFluxNorm(), 0.02);
    EXPECT_GT (d.attackMs, 70.0);
    EXPECT_GT (d.releaseMs, 900.0);
}

TEST (Flux, AClickAfterSilenceGivesFullFluxAndAShortAttack)
{
    struct Case { double fs, gain; };
    for (const auto& c : { Case { 44100.0, 93.9 }, Case { 48000.0, 98.0 } })
    {
        SCOPED_TRACE (c.fs);
        FollowedDetector d;
        d.prepare (c.fs, 1);
        d.minimumTimeMs = 0.5;
        EXPECT_NEAR (d.getFluxGain(), c.gain, 0.05);

        feed (d, 1024 + 100, [] (int) { return 0.0; });
        feed (d, 1, [] (int) { return 1.0; });
        feed (d, 512 - 100 - 1 - 1, [] (int) { return 0.0; });
        EXPECT_EQ (d.getFluxNorm(), 0.0);
        feed (d, 1, [] (int) { return 0.0; });  // the analysis runs on this sample

        EXPECT_DOUBLE_EQ (d.getFluxNorm(), 1.0);
        EXPECT_DOUBLE_EQ (d.getFluxScaled(), d.getFluxGain());
        EXPECT_NEAR (d.attackMs, std::max (0.5, 160.0 / d.getFluxGain()), 1e-9);
        EXPECT_NEAR (d.attackMs, 1.7, 0.08);
        EXPECT_EQ (d.releaseMs, std::clamp (2000.0 * std::pow (d.getFluxGain(), -0.8) - 160.0 / d.getFluxGain(), 0.5, 1000.0));
    }
}

TEST (Flux, MinimumTimeBoundsTheAttack)
{
    FollowedDetector d;
    d.prepare (44100.0, 1);
    d.minimumTimeMs = 25.0;
    feed (d, 1024, [] (int) { return 0.0; });
    feed (d, 512, [] (int i) { return i == 0 ? 1.0 : 0.0; });
    EXPECT_EQ (d.attackMs, 25.0);
    EXPECT_GE (d.releaseMs, 25.0);
}

TEST (Flux, AMonoKeyUsesOneHistoryRing)
{
    FollowedDetector mono, stereo;
    mono.prepare (48000.0, 1);
    stereo.prepare (48000.0, 2);
    EXPECT_EQ (mono.getNumHistoryRings(), 1);
    EXPECT_EQ (stereo.getNumHistoryRings(), 2);

    // A two-channel caller on a one-ring detector writes and analyses one channel only.
    double values[2] = { 0.3, 0.9 };
    mono.processSample (values, 2);
    EXPECT_EQ (mono.getActiveChannels(), 1);

    // With no key channels, one ring is still written.
    stereo.processSample (values, 0);
    EXPECT_EQ (stereo.getActiveChannels(), 1);

    SpectralFluxDetector zero;
    zero.prepare (48000.0, 0);
    EXPECT_EQ (zero.getNumHistoryRings(), 1);
}

TEST (Flux, AllocatesNothingAfterPreparation)
{
    TARNWICK_REQUIRE_ALLOCATION_COUNTER();
    FollowedDetector d;
    d.prepare (48000.0, 2);
    double values[2] = { 0.0, 0.0 };

    testing_alloc::ScopedAllocationCount count;
    for (int i = 0; i < 10000; ++i)
    {
        values[0] = std::sin (i * 0.01);
        values[1] = std::cos (i * 0.02);
        d.processSample (values, 2);
    }
    EXPECT_EQ (count.stop(), 0u);
}

//==============================================================================
// The analyser's transform must give exactly JUCE's numbers: the flux steers the timing and the
// knee, so a spectrum rounded differently would move the output.
TEST (FluxTransform, MatchesJuceBitForBit)
{
    juce::Random random (1234);

    struct Case { const char* name; std::function<float (int, int)> sample; };
    const Case cases[] = {
        { "silence",        [] (int, int) { return 0.0f; } },
        { "impulse",        [] (int k, int) { return k == 3 ? 1.0f : 0.0f; } },
        { "noise",          [&] (int, int) { return random.nextFloat() * 2.0f - 1.0f; } },
        { "tiny noise",     [&] (int, int) { return (random.nextFloat() - 0.5f) * 1e-30f; } },
        { "loud sine",      [] (int k, int) { return 1e4f * (float) std::sin (0.031 * k); } },
        { "windowed chirp", [] (int k, int n) { return (float) (std::sin (1e-4 * k * k) * (0.54 - 0.46 * std::cos (2 * M_PI * k / (n - 1)))); } },
    };

    // Both the SSE2 path and, where the processor has it, the AVX2 path; the analyser's size and a
    // few others (the smallest takes the scalar first stage).
    const bool wideAvailable = simd::processorHasAvx2();

    for (const bool wide : { false, true })
    {
        if (wide && ! wideAvailable)
            continue;

        const simd::ScopedVectorWidth width (wide);

        for (const int order : { 2, 4, 6, SpectralFluxDetector::fftOrder })
        {
            const int n = 1 << order;
            juce::dsp::FFT reference (order);
            RadixFourFFT fast (order);

            for (const auto& c : cases)
            {
                std::vector<float> input ((size_t) n), interleaved ((size_t) n * 2, 0.0f), re ((size_t) n), im ((size_t) n);
                for (int k = 0; k < n; ++k)
                    input[(size_t) k] = interleaved[(size_t) k] = c.sample (k, n);

                reference.performRealOnlyForwardTransform (interleaved.data(), false);
                fast.perform (input.data(), re.data(), im.data());

                int mismatches = 0;
                for (int j = 0; j <= n / 2; ++j)
                    // == on purpose: the sign of an exact zero may differ, nothing else
                    mismatches += (re[(size_t) j] != interleaved[(size_t) (2 * j)] || im[(size_t) j] != interleaved[(size_t) (2 * j + 1)]);

                EXPECT_EQ (mismatches, 0) << c.name << ", " << n << " points" << (wide ? " (AVX2)" : " (SSE2)");
            }
        }
    }
}

TEST (FluxTransform, RejectsSizesThatAreNotPowersOfFour)
{
    EXPECT_THROW (RadixFourFFT (9), std::invalid_argument);
    EXPECT_THROW (RadixFourFFT (0), std::invalid_argument);
    EXPECT_NO_THROW (RadixFourFFT (4));
}

// The band engine feeds the history a run at a time, up to a hop; that must be the sample-by-sample
// detector exactly, across hops, ring wraps and odd run lengths, with a stereo and a mono key.
TEST (Flux, RunsOfKeysEqualSampleBySampleFeeding)
{
    for (const int channels : { 1, 2 })
    {
        SpectralFluxDetector runs, single;
        runs.prepare (48000.0, 2);
        single.prepare (48000.0, 2);

        juce::Random random (99);
        std::vector<double> keys (2 * 700);
        double* const left = keys.data();
        double* const right = keys.data() + 700;

        for (int block = 0; block < 40; ++block)
        {
            const int n = random.nextInt (SpectralFluxDetector::hopSize + 1);
            for (int i = 0; i < n; ++i)
            {
                left[i] = std::sin (0.01 * (block * 700 + i)) * (block % 3 == 0 ? 0.01 : 0.7) + 0.01 * random.nextDouble();
                right[i] = 0.5 * left[i] + 0.1 * random.nextDouble();
            }

            const auto run = runs.pushKeys (keys.data(), 700, channels, n);
            ASSERT_LE (run.changesAt, n);

            for (int i = 0; i < n; ++i)
            {
                const double values[] = { left[i], right[i] };
                single.pushKey (values, channels);
                const bool seesNew = i >= run.changesAt;
                ASSERT_EQ (seesNew ? run.scaledAfter : run.scaledBefore, single.getFluxScaled()) << "block " << block << " sample " << i;
                ASSERT_EQ (seesNew ? run.normAfter : run.normBefore, single.getFluxNorm()) << "block " << block << " sample " << i;
            }

            EXPECT_EQ (run.scaledAfter, single.getFluxScaled());
        }

        EXPECT_GT (single.getFluxNorm(), 0.0);  // analyses did happen
    }
}

// The analysis against a plain one written from the definition: the last 1024 key samples of each
// channel (oldest first, silence before the first), windowed, transformed by JUCE's own FFT, the
// magnitudes in double summed over the channels, and the positive flux over the total. Exact, with
// both vector widths.
TEST (Flux, EachAnalysisIsThePlainComputationBitForBit)
{
    constexpr int size = SpectralFluxDetector::fftSize, bins = SpectralFluxDetector::numBins;

    for (const bool wide : { false, true })
    {
        if (wide && ! simd::processorHasAvx2())
            continue;

        const simd::ScopedVectorWidth width (wide);
        SCOPED_TRACE (wide ? "AVX2" : "SSE2");

        SpectralFluxDetector d;
        d.prepare (44100.0, 2);
        juce::dsp::FFT reference (SpectralFluxDetector::fftOrder);
        juce::Random random (7);
        std::vector<std::vector<float>> sent (2);
        std::vector<double> previous ((size_t) bins, 0.0);
        int analyses = 0;

        for (int i = 0; i < 9 * SpectralFluxDetector::hopSize + 100; ++i)
        {
            const double section = (i / 1500) % 2 == 0 ? 0.8 : 0.05;
            const double values[] = { section * std::sin (0.03 * i + 0.001 * i * (i % 97)) + 0.02 * random.nextDouble(),
                                      0.3 * std::sin (0.2 * i) + (i % 700 == 0 ? 0.9 : 0.0) };
            for (int ch = 0; ch < 2; ++ch)
                sent[(size_t) ch].push_back ((float) values[ch]);
            d.pushKey (values, 2);

            if ((i + 1) % SpectralFluxDetector::hopSize != 0)
                continue;

            std::vector<double> magnitudes ((size_t) bins, 0.0);
            for (int ch = 0; ch < 2; ++ch)
            {
                std::vector<float> buffer ((size_t) size * 2, 0.0f);
                for (int k = 0; k < size; ++k)
                {
                    const int at = i + 1 - size + k;
                    buffer[(size_t) k] = (at >= 0 ? sent[(size_t) ch][(size_t) at] : 0.0f) * d.getWindow()[k];
                }
                reference.performRealOnlyForwardTransform (buffer.data(), false);
                for (int j = 0; j < bins; ++j)
                {
                    const double re = buffer[(size_t) (2 * j)], im = buffer[(size_t) (2 * j + 1)];
                    magnitudes[(size_t) j] += std::sqrt (re * re + im * im);
                }
            }

            double total = 0.0, rise = 0.0;
            for (int j = 0; j < bins; ++j)
            {
                total += magnitudes[(size_t) j];
                rise += std::max (0.0, magnitudes[(size_t) j] - previous[(size_t) j]);
            }
            previous = magnitudes;

            ASSERT_EQ (d.getFluxNorm(), total > 1e-12 ? rise / total : 0.0) << "analysis " << analyses;
            ++analyses;
        }

        EXPECT_EQ (analyses, 9);
    }
}

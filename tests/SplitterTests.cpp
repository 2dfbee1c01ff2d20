// The four-band crossover against closed forms and an independent all-pass reference.

#include "dsp/FourBandSplitter.h"
#include "dsp/simd/Dispatch.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
    using Buffer = juce::AudioBuffer<double>;

    /** Cookbook second-order all-pass, Q = 1/sqrt 2, written out independently of the splitter. */
    struct ReferenceAllPass
    {
        // Divides by a0 so no division happens per sample. An all-pass has mirrored coefficients,
        // so b2 is 1, a1 equals b1, and a2 equals b0.
        ReferenceAllPass (double f, double fs)
        {
            const double w = 2.0 * M_PI * f / fs;
            // Since Q is 1/sqrt 2, alpha is sin(w)/sqrt 2. At 1 kHz and 48 kHz, w ≈ 0.1309 and
            // alpha ≈ 0.0923, so b0 = 0.9077/1.0923 ≈ 0.8310, the all-pass b0 checked in the
            // coefficient test.
            const double alpha = std::sin (w) / (2.0 * (1.0 / std::sqrt (2.0)));
            const double a0 = 1.0 + alpha;
            b0 = (1.0 - alpha) / a0;
            b1 = -2.0 * std::cos (w) / a0;
            b2 = 1.0;
            a1 = b1;
            a2 = b0;
        }

        // Each call filters one sample and shifts the two-sample histories of input and output.
        // The histories start at zero, so one instance serves one channel from its first sample.
        double operator() (double x)
        {
            // Direct form I: independent of the splitter's transposed form.
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1; x1 = x; y2 = y1; y1 = y;
            return y;
        }

        double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };

    // The four band outputs, in the order process hands them to the splitter, all sized alike.
    struct Bands
    {
        Bands (int channels, int samples)
        {
            for (auto& b : buffers)
                b.setSize (channels, samples);
        }

        void clear() { for (auto& b : buffers) b.clear(); }

        std::array<Buffer, 4> buffers;
    };

    // Uniform noise in [-1, 1) from a seeded Mersenne Twister, filled channel by channel, so the
    // same seed always rebuilds the same buffer.
    Buffer noise (int channels, int samples, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> dist (-1.0, 1.0);
        Buffer b (channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
                b.setSample (ch, i, dist (rng));
        return b;
    }

    void process (FourBandSplitter& s, const Buffer& in, Bands& out)
    {
        s.process (in, out.buffers[0], out.buffers[1], out.buffers[2], out.buffers[3]);
    }
} // namespace

// With all three crossovers at 1 kHz every section gets the same coefficients, so one set of
// expected values covers k = 0 to 2. Low and high pass share a1 and a2. Their b1 is twice b0
// (0.003916127 × 2 ≈ 0.007832253), negated for the high pass.
TEST (Splitter, CoefficientsAt48kHzAnd1kHz)
{
    FourBandSplitter s;
    s.prepare (48000.0, 1);
    s.setCrossovers (1000.0, 1000.0, 1000.0);

    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE (k);
        const auto& lp = s.lowPass (k);
        const auto& hp = s.highPass (k);
        EXPECT_NEAR (lp.a1, -1.815341083, 5e-10);
        EXPECT_NEAR (lp.a2, 0.831005589, 5e-10);
        EXPECT_NEAR (lp.b0, 0.003916127, 5e-10);
        EXPECT_NEAR (lp.b1, 0.007832253, 5e-10);
        EXPECT_EQ (lp.b2, lp.b0);
        EXPECT_NEAR (hp.b0, 0.911586668, 5e-10);
        EXPECT_NEAR (hp.b1, -1.823173336, 5e-10);
        EXPECT_EQ (hp.b2, hp.b0);
        EXPECT_EQ (hp.a1, lp.a1);
        EXPECT_EQ (hp.a2, lp.a2);

        if (k != 1)
        {
            // The all-pass numerator is the low pass's denominator reversed: its b0 equals the
            // low-pass a2, and its b1 equals the low-pass a1.
            const auto& ap = s.allPass (k);
            EXPECT_NEAR (ap.b0, 0.831005589, 5e-10);
            EXPECT_NEAR (ap.b1, -1.815341083, 5e-10);
            EXPECT_EQ (ap.b2, 1.0);
        }
    }
}

// The limits are 10 Hz at the bottom and 45% of the sample rate at the top. At 48 kHz that top is
// 0.45 × 48000 = 21600, so 30000 lands there while 1000 passes unchanged. Targets are held as log2
// values.
TEST (Splitter, ClampsToTenHertzAndFortyFivePercentOfTheRate)
{
    FourBandSplitter s;
    s.prepare (48000.0, 1);
    s.setCrossovers (5.0, 1000.0, 30000.0);
    EXPECT_DOUBLE_EQ (s.getTargetLog2Freq()[0], std::log2 (10.0));
    EXPECT_DOUBLE_EQ (s.getTargetLog2Freq()[1], std::log2 (1000.0));
    EXPECT_DOUBLE_EQ (s.getTargetLog2Freq()[2], std::log2 (21600.0));
}

// Summing the four bands must reproduce the input passed through all-passes at the three
// crossovers, to within 1e-9. The triples include coincident crossovers and the clamped top of
// 21600 Hz.
TEST (Splitter, BandsSumToTheInputThroughThreeAllPasses)
{
    const double fs = 48000.0;
    const double triples[][3] = { { 50, 200, 2000 }, { 100, 1000, 10000 }, { 500, 500, 500 },
                                  { 20, 20, 20000 }, { 1000, 5000, 5000 }, { 10, 21000, 21600 } };

    for (const auto& f : triples)
    {
        SCOPED_TRACE (std::to_string (f[0]) + " " + std::to_string (f[1]) + " " + std::to_string (f[2]));
        FourBandSplitter s;
        s.prepare (fs, 2);
        s.setCrossovers (f[0], f[1], f[2]);

        // 8192 samples of seed-7 noise on each of two channels.
        const int n = 8192;
        const auto in = noise (2, n, 7);
        Bands out (2, n);
        process (s, in, out);

        for (int ch = 0; ch < 2; ++ch)
        {
            // New reference filters for each channel, since each one keeps its own history.
            ReferenceAllPass ap1 (f[0], fs), ap2 (f[1], fs), ap3 (f[2], fs);
            double worst = 0.0;

            for (int i = 0; i < n; ++i)
            {
                const double expected = ap3 (ap2 (ap1 (in.getSample (ch, i))));
                double sum = 0.0;
                for (const auto& b : out.buffers)
                    sum += b.getSample (ch, i);
                worst = std::max (worst, std::abs (sum - expected));
            }

            // The largest absolute error over every sample of the channel must stay below 1e-9.
            EXPECT_LT (worst, 1e-9);
        }
    }
}

// The first setCrossovers after prepare jumps straight to its values and clears the pending snap.
// Later calls only move the target, which the audio then glides toward.
TEST (Splitter, SnapsAfterPreparationAndGlidesAfterwards)
{
    FourBandSplitter s;
    s.prepare (48000.0, 1);
    EXPECT_TRUE (s.isSnapPending());
    s.setCrossovers (100.0, 1000.0, 10000.0);
    EXPECT_FALSE (s.isSnapPending());
    EXPECT_EQ (s.getCurrentLog2Freq(), s.getTargetLog2Freq());

    // A later change only moves the target.
    s.setCrossovers (200.0, 1000.0, 10000.0);
    EXPECT_DOUBLE_EQ (s.getCurrentLog2Freq()[0], std::log2 (100.0));
}

// Each 32-sample sub-block moves the current log2 frequency by 1 - exp(-32/2400) of the remaining
// distance. 2400 samples is 50 ms at 48 kHz, giving a fraction of about 0.013245.
TEST (Splitter, GlideMovesAFixedFractionPerSubBlockAndLandsExactly)
{
    const double fs = 48000.0;
    FourBandSplitter s;
    s.prepare (fs, 1);
    s.setCrossovers (100.0, 1000.0, 10000.0);
    s.setCrossovers (400.0, 1000.0, 10000.0);

    const double start = std::log2 (100.0), target = std::log2 (400.0);
    // Silent input, so only the glide's movement matters here.
    Buffer in (1, 32);
    in.clear();
    Bands out (1, 32);

    process (s, in, out);
    const double fraction = (s.getCurrentLog2Freq()[0] - start) / (target - start);
    EXPECT_NEAR (fraction, 1.0 - std::exp (-32.0 / 2400.0), 1e-12);
    EXPECT_NEAR (fraction, 0.013245, 1e-6);

    // 50 ms in all (75 sub-blocks of 32): about 1/e of the step remains.
    for (int i = 1; i < 75; ++i)
        process (s, in, out);
    // After 75 sub-blocks the part left is exp(-75 × 32 / 2400) = exp(-1) of the original step.
    EXPECT_NEAR ((target - s.getCurrentLog2Freq()[0]) / (target - start), std::exp (-1.0), 1e-9);

    // Runs at most 2000 more blocks and stops once current equals target. The next check then
    // requires that landing to be exact rather than an endless approach.
    for (int i = 0; i < 2000 && s.getCurrentLog2Freq() != s.getTargetLog2Freq(); ++i)
        process (s, in, out);
    EXPECT_EQ (s.getCurrentLog2Freq()[0], target);  // exactly, not nearly

    // Once the glide has landed, the low section's coefficients must equal those computed directly
    // for the target, so the final step also recomputes them.
    FourBandSplitter::BiquadCoefficients lp, hp, ap;
    FourBandSplitter::computeCoefficients (target, fs, lp, hp, &ap);
    EXPECT_EQ (s.lowPass (0).b0, lp.b0);
}

// A 100-sample block processed whole must match, bit for bit, the same samples fed as 32, 32, 32
// and 4. This shows the glide advances per 32-sample sub-block, not per call.
TEST (Splitter, ABlockIsSplitIntoSubBlocksOf32)
{
    // Returns a splitter already mid-glide: it snaps to the first triple and targets the second,
    // where the middle crossover falls while the others rise.
    auto makeGliding = []
    {
        FourBandSplitter s;
        s.prepare (44100.0, 2);
        s.setCrossovers (80.0, 300.0, 3000.0);
        s.setCrossovers (160.0, 150.0, 6000.0);
        return s;
    };

    const auto in = noise (2, 100, 3);

    auto whole = makeGliding();
    Bands wholeOut (2, 100);
    process (whole, in, wholeOut);

    auto pieces = makeGliding();
    Bands piecesOut (2, 100);
    int pos = 0;
    for (int n : { 32, 32, 32, 4 })
    {
        Buffer part (2, n);
        for (int ch = 0; ch < 2; ++ch)
            part.copyFrom (ch, 0, in, ch, pos, n);
        Bands partOut (2, n);
        process (pieces, part, partOut);
        for (int b = 0; b < 4; ++b)
            for (int ch = 0; ch < 2; ++ch)
                piecesOut.buffers[(size_t) b].copyFrom (ch, pos, partOut.buffers[(size_t) b], ch, 0, n);
        pos += n;
    }

    for (int b = 0; b < 4; ++b)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ (wholeOut.buffers[(size_t) b].getSample (ch, i), piecesOut.buffers[(size_t) b].getSample (ch, i));

    EXPECT_EQ (whole.getCurrentLog2Freq(), pieces.getCurrentLog2Freq());
    // The per-sub-block fractions combine to 1 - exp(-100/2205), because the short final sub-block
    // of 4 moves by the exponential of its own length.
    const double expectedFraction = 1.0 - std::exp (-100.0 / (0.05 * 44100.0));
    // The third crossover goes from 3000 to 6000 Hz, one octave, so the log2 distance is 1 and the
    // division by 1.0 leaves the fraction itself.
    EXPECT_NEAR ((whole.getCurrentLog2Freq()[2] - std::log2 (3000.0)) / 1.0, expectedFraction, 1e-12);
}

// An empty block leaves the glide where it was. Channels beyond the prepared count keep their
// contents in every band. A splitter prepared for no channels still advances its glide when given
// samples.
TEST (Splitter, EmptyBlocksAndExtraChannelsAreLeftAlone)
{
    FourBandSplitter s;
    s.prepare (48000.0, 1);
    s.setCrossovers (100.0, 1000.0, 10000.0);
    s.setCrossovers (200.0, 1000.0, 10000.0);
    const auto before = s.getCurrentLog2Freq();

    Buffer empty (2, 0);
    Bands emptyOut (2, 0);
    process (s, empty, emptyOut);
    EXPECT_EQ (s.getCurrentLog2Freq(), before);

    // Two input channels into a one-channel splitter: channel 1 of every band keeps its contents.
    const auto in = noise (2, 64, 11);
    Bands out (2, 64);
    for (auto& b : out.buffers)
    {
        b.clear();
        // A marker value at channel 1, sample 5 of each band, which the one-channel splitter must
        // not overwrite.
        b.setSample (1, 5, 42.0);
    }
    process (s, in, out);
    for (const auto& b : out.buffers)
    {
        EXPECT_EQ (b.getSample (1, 5), 42.0);
        // Channel 0 was filtered, so its sample is no longer the cleared zero.
        EXPECT_NE (b.getSample (0, 5), 0.0);
    }

    // No channels at all, but samples: the glide still advances.
    FourBandSplitter unprepared;
    // Zero channels prepared, but 64 samples are passed below, so only the glide has work to do.
    unprepared.prepare (48000.0, 0);
    unprepared.setCrossovers (100.0, 1000.0, 10000.0);
    unprepared.setCrossovers (200.0, 1000.0, 10000.0);
    Buffer noChannels (0, 64);
    Bands none (0, 64);
    process (unprepared, noChannels, none);
    EXPECT_GT (unprepared.getCurrentLog2Freq()[0], std::log2 (100.0));
}

// Channels are filtered two at a time; a block with fewer channels than prepared must leave the
// channels it lacks exactly as they were, whichever pair they share.
TEST (Splitter, ChannelsABlockLacksKeepTheirState)
{
    // With missingFrom 1 the short block carries only channel 0. With 2 it carries channels 0 and
    // 1 and lacks only channel 2.
    for (const int missingFrom : { 1, 2 })
    {
        SCOPED_TRACE (missingFrom);
        FourBandSplitter skipping, steady;
        for (auto* s : { &skipping, &steady })
        {
            s->prepare (48000.0, 3);
            s->setCrossovers (150.0, 1500.0, 9000.0);
        }

        Bands out (3, 300), fewerOut (missingFrom, 300), steadyOut (3, 300);
        const auto first = noise (3, 300, 21), fewer = noise (missingFrom, 300, 22), last = noise (3, 300, 23);

        // One splitter sees first, then the short block, then last; the other sees only first and
        // last. The shared out buffer is written again by the last block, so only that block's
        // output is compared.
        process (skipping, first, out);
        process (skipping, fewer, fewerOut);
        process (skipping, last, out);

        process (steady, first, steadyOut);
        process (steady, last, steadyOut);

        for (int b = 0; b < 4; ++b)
            for (int ch = missingFrom; ch < 3; ++ch)
                for (int i = 0; i < 300; ++i)
                    ASSERT_EQ (out.buffers[(size_t) b].getSample (ch, i), steadyOut.buffers[(size_t) b].getSample (ch, i))
                        << "band " << b << " channel " << ch << " sample " << i;
    }
}

// Casting the double path's output to float must give exactly the float path's output, through a
// glide on both splitters.
TEST (Splitter, FloatAndDoubleAgree)
{
    FourBandSplitter sd, sf;
    sd.prepare (44100.0, 2);
    sf.prepare (44100.0, 2);
    for (auto* s : { &sd, &sf })
    {
        s->setCrossovers (60.0, 600.0, 6000.0);
        s->setCrossovers (120.0, 700.0, 5000.0);  // glide in both
    }

    // Double noise that is rounded to float below and widened back, so both paths get the same
    // input values.
    const auto in = noise (2, 3000, 5);
    juce::AudioBuffer<float> inF (2, 3000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 3000; ++i)
            inF.setSample (ch, i, (float) in.getSample (ch, i));

    // Feed the double path the exact float input so only the output rounding differs.
    Buffer inD (2, 3000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 3000; ++i)
            inD.setSample (ch, i, (double) inF.getSample (ch, i));

    Bands outD (2, 3000);
    std::array<juce::AudioBuffer<float>, 4> outF;
    for (auto& b : outF) b.setSize (2, 3000);

    sd.process (inD, outD.buffers[0], outD.buffers[1], outD.buffers[2], outD.buffers[3]);
    sf.process (inF, outF[0], outF[1], outF[2], outF[3]);

    for (int b = 0; b < 4; ++b)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 3000; ++i)
                ASSERT_EQ (outF[(size_t) b].getSample (ch, i), (float) outD.buffers[(size_t) b].getSample (ch, i));
}

// Counts heap allocations over 50 blocks with new crossovers each time, so retargeting and
// computing coefficients mid-glide must allocate nothing after prepare.
TEST (Splitter, AllocatesNothingAfterPreparation)
{
    TARNWICK_REQUIRE_ALLOCATION_COUNTER();
    FourBandSplitter s;
    s.prepare (48000.0, 2);
    const auto in = noise (2, 512, 1);
    Bands out (2, 512);

    // Counting starts after the buffers and noise are built, so only the loop's allocations count.
    testing_alloc::ScopedAllocationCount count;
    for (int i = 0; i < 50; ++i)
    {
        s.setCrossovers (100.0 + i * 10.0, 1000.0, 10000.0 - i * 50.0);
        process (s, in, out);
    }
    EXPECT_EQ (count.stop(), 0u);
}

// With AVX2 the tree runs two sections side by side in each vector; the 128-bit path runs one.
// Both must give the same bits for every channel count, through glides, a block with fewer
// channels, and a non-finite input that one lane has to recover from.
template <typename SampleType>
static std::vector<SampleType> splitAtWidth (bool wide, int channels)
{
    const simd::ScopedVectorWidth width (wide);
    FourBandSplitter s;
    s.prepare (44100.0, channels);
    // The seed depends only on the channel count, so both widths get the same crossovers, block
    // lengths, samples and infinity.
    std::mt19937 rng (5u + (unsigned) channels);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<SampleType> all;

    for (int block = 0; block < 12; ++block)
    {
        s.setCrossovers (80.0 + 40.0 * block, 900.0 + 90.0 * (block % 3), 12000.0 - 700.0 * block);
        // Block 4 carries a single channel, so the other prepared channels sit out one block.
        const int blockChannels = block == 4 ? 1 : channels;
        // The product of two draws lies in [-1, 1], so the cast gives 0 to 1800. Taken modulo 700
        // plus 1, that gives a block length from 1 to 700.
        const int n = 1 + (int) (dist (rng) * dist (rng) * 900.0 + 900.0) % 700;
        juce::AudioBuffer<SampleType> in (blockChannels, n);
        std::array<juce::AudioBuffer<SampleType>, 4> out;
        for (auto& b : out)
            b.setSize (channels, n);

        for (int ch = 0; ch < blockChannels; ++ch)
            for (int i = 0; i < n; ++i)
                in.setSample (ch, i, (SampleType) dist (rng));
        // Block 6 puts an infinity mid-block in its last channel; the later blocks show whether
        // that lane recovers the same way at both widths.
        if (block == 6)
            in.setSample (blockChannels - 1, n / 2, std::numeric_limits<SampleType>::infinity());

        s.process (in, out[0], out[1], out[2], out[3]);

        // Collects only the channels the block carried, since the others keep whatever the band
        // buffers held.
        for (auto& b : out)
            for (int ch = 0; ch < blockChannels; ++ch)
                all.insert (all.end(), b.getReadPointer (ch), b.getReadPointer (ch) + n);
    }

    return all;
}

TEST (Splitter, BothVectorWidthsGiveTheSameBits)
{
    if (! simd::processorHasAvx2())
        GTEST_SKIP() << "this processor has no AVX2: only the 128-bit path runs";

    // Channel counts 1 to 4 cover both odd and even counts, so sections that share a vector also
    // run with a lane left unfilled.
    for (const int channels : { 1, 2, 3, 4 })
    {
        SCOPED_TRACE (channels);
        const auto narrowD = splitAtWidth<double> (false, channels), wideD = splitAtWidth<double> (true, channels);
        const auto narrowF = splitAtWidth<float> (false, channels), wideF = splitAtWidth<float> (true, channels);
        ASSERT_EQ (narrowD.size(), wideD.size());
        ASSERT_EQ (narrowF.size(), wideF.size());
        // Compared as bits (a NaN from the infinity included), reporting the first that differs.
        const auto firstDifference = [] (const auto& a, const auto& b)
        {
            for (size_t i = 0; i < a.size(); ++i)
                if (std::memcmp (&a[i], &b[i], sizeof (a[i])) != 0)
                    return (long) i;
            // -1 means no element differed.
            return -1L;
        };
        EXPECT_EQ (firstDifference (narrowD, wideD), -1L) << "double";
        EXPECT_EQ (firstDifference (narrowF, wideF), -1L) << "float";
    }
}

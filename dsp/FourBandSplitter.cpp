/*
 * Splits each channel into four bands through a Linkwitz-Riley tree run in double precision, two
 * channels per vector. setCrossovers clamps requests and stores their log2 as targets, and right
 * after prepare or reset it snaps the coefficients straight to them. process otherwise glides the
 * current log2 frequencies toward the targets once per sub-block, recomputing coefficients through
 * updateCrossover, and passes each stretch of samples to runSegment. runSegment walks channel
 * pairs and runs either the two-lane kernel or, on x86 when simd::wideVectorsEnabled() reports
 * true, the four-lane AVX2 kernel on a copy of the pair's state, then writes the state back and
 * clears lanes that went non-finite. prepare must run first, since it sizes channelPairs and sets
 * the channel count process honours.
 */
#include "dsp/FourBandSplitter.h"
#include "dsp/simd/Dispatch.h"
#include "dsp/simd/Lanes.h"

#include <cmath>
#include <cstring>

void FourBandSplitter::ChannelPairState::clearNonFiniteLanes() noexcept
{
    // ChannelPairState is 32 Pairs: 4 in each half's Lr4State, 16 in bands and 8 in allPass. The
    // static_assert rejects any size that is not a whole number of Pairs, so the byte walk below
    // covers the struct exactly.
    constexpr int numValues = (int) (sizeof (ChannelPairState) / sizeof (Pair));
    static_assert (sizeof (ChannelPairState) == numValues * sizeof (Pair));
    auto* const bytes = reinterpret_cast<char*> (this);

    // v - v is 0 for a finite v and NaN for a NaN or an infinity: a lane sums to 0 exactly when
    // every value in it is finite.
    Pair sum {};
    for (int k = 0; k < numValues; ++k)
    {
        const auto v = simd::load<Pair> (bytes + k * (int) sizeof (Pair));
        sum += v - v;
    }

    // The usual case: every value in both lanes is finite, so nothing is written back.
    if (sum[0] == 0.0 && sum[1] == 0.0)
        return;

    // A lane whose sum is NaN loses every one of its 32 values and restarts from silence; the
    // other lane is stored back unchanged.
    const Pair keep = { sum[0] == 0.0 ? 1.0 : 0.0, sum[1] == 0.0 ? 1.0 : 0.0 };

    for (int k = 0; k < numValues; ++k)
    {
        auto v = simd::load<Pair> (bytes + k * (int) sizeof (Pair));
        v = Pair { keep[0] != 0.0 ? v[0] : 0.0, keep[1] != 0.0 ? v[1] : 0.0 };
        simd::store (v, bytes + k * (int) sizeof (Pair));
    }
}

void FourBandSplitter::ChannelPairState::takeFirstLaneFrom (const ChannelPairState& other) noexcept
{
    constexpr int numValues = (int) (sizeof (ChannelPairState) / sizeof (Pair));
    Pair values[numValues], others[numValues];
    // Copying into Pair arrays views the struct as the same 32 flat values counted in
    // clearNonFiniteLanes, one lane per channel.
    std::memcpy (values, this, sizeof (values));
    std::memcpy (others, &other, sizeof (others));

    for (int k = 0; k < numValues; ++k)
        values[k][0] = others[k][0];

    std::memcpy ((void*) this, values, sizeof (values));
}

//==============================================================================
void FourBandSplitter::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    const int n = juce::jmax (0, numChannels);

    preparedChannels = n;
    // (n + 1) / 2 pairs: 5 channels give 3, the last holding channel 4 in both lanes; 0 channels
    // give none.
    channelPairs.assign ((size_t) (n + 1) / 2, ChannelPairState {});

    // The next setCrossovers jumps straight to its targets instead of gliding from values set for
    // another sample rate.
    snapPending = true;
}

void FourBandSplitter::reset() noexcept
{
    std::fill (channelPairs.begin(), channelPairs.end(), ChannelPairState {});

    snapPending = true;
}

void FourBandSplitter::computeCoefficients (double log2Freq, double fs,
                                            BiquadCoefficients& lp, BiquadCoefficients& hp,
                                            BiquadCoefficients* ap) noexcept
{
    // Cookbook terms with alpha = sin(omega) / (2Q) and Q = 1/sqrt 2. At f = fs/4, omega = pi/2,
    // cs = 0, sn = 1, alpha is about 0.7071 and a0 about 1.7071, so a1 = 0, a2 is about 0.1716,
    // lp.b0 about 0.2929 and lp.b1 about 0.5858.
    const double omega = std::exp2 (log2Freq) * 6.283185307179586 / fs;
    const double cs = std::cos (omega);
    const double sn = std::sin (omega);
    const double alpha = sn / 1.4142135623730951;
    const double a0 = 1.0 + alpha;
    const double a1 = -2.0 * cs / a0;
    const double a2 = (1.0 - alpha) / a0;

    lp.b0 = (1.0 - cs) * 0.5 / a0;
    lp.b1 = (1.0 - cs) / a0;
    lp.b2 = lp.b0;
    lp.a1 = a1;
    lp.a2 = a2;

    hp.b0 = (1.0 + cs) * 0.5 / a0;
    hp.b1 = -(1.0 + cs) / a0;
    hp.b2 = hp.b0;
    hp.a1 = a1;
    hp.a2 = a2;

    // The all-pass of the same pole pair: its numerator is the denominator reversed (a2, a1, 1).
    if (ap != nullptr)
    {
        // Feedback terms equal the low- and high-pass ones, so the all-pass shares their poles and
        // matches the phase of that crossover's LR4 pair.
        ap->b0 = a2;
        ap->b1 = a1;
        ap->b2 = 1.0;
        ap->a1 = a1;
        ap->a2 = a2;
    }
}

void FourBandSplitter::updateCrossover (int k) noexcept
{
    switch (k)
    {
        // Crossovers 0 and 2 also build an all-pass, because the bands of each half pass the other
        // half's all-pass; crossover 1, the middle split, needs none.
        case 0:  computeCoefficients (currentLog2Freq[0], sampleRate, lp1, hp1, &ap1); break;
        case 1:  computeCoefficients (currentLog2Freq[1], sampleRate, lp2, hp2, nullptr); break;
        default: computeCoefficients (currentLog2Freq[2], sampleRate, lp3, hp3, &ap3); break;
    }
}

const FourBandSplitter::BiquadCoefficients& FourBandSplitter::lowPass (int k) const noexcept
{
    return k == 0 ? lp1 : (k == 1 ? lp2 : lp3);
}

const FourBandSplitter::BiquadCoefficients& FourBandSplitter::highPass (int k) const noexcept
{
    return k == 0 ? hp1 : (k == 1 ? hp2 : hp3);
}

const FourBandSplitter::BiquadCoefficients& FourBandSplitter::allPass (int k) const noexcept
{
    // Crossover 1 has no all-pass; any k other than 0 returns ap3.
    jassert (k != 1);
    return k == 0 ? ap1 : ap3;
}

void FourBandSplitter::setCrossovers (double f1, double f2, double f3) noexcept
{
    // A non-finite target would make every coefficient NaN for good; it is no frequency at all.
    if (! std::isfinite (f1 + f2 + f3))
        return;

    // Called every block; the logarithms are only needed when a frequency has moved.
    if (! snapPending && f1 == lastRequest[0] && f2 == lastRequest[1] && f3 == lastRequest[2])
        return;

    // Stored unclamped, so an identical raw request returns early above unless a snap is pending,
    // which prepare sets whenever the sample rate, and with it the upper clamp, may have changed.
    lastRequest = { f1, f2, f3 };

    // At 44100 Hz the ceiling is 19845 Hz; a request of 5 Hz becomes 10 Hz, whose log2 is about
    // 3.32.
    const double upper = 0.45 * sampleRate;
    const double freqs[3] = { f1, f2, f3 };

    for (int k = 0; k < 3; ++k)
    {
        double f = freqs[k];

        if (f < 10.0)
            f = 10.0;
        else if (f > upper)
            f = upper;

        targetLog2Freq[(size_t) k] = std::log2 (f);
    }

    // Without a snap only the targets change here, and process glides the coefficients toward
    // them.
    if (snapPending)
    {
        snapPending = false;

        for (int k = 0; k < 3; ++k)
        {
            currentLog2Freq[(size_t) k] = targetLog2Freq[(size_t) k];
            updateCrossover (k);
        }
    }
}

//==============================================================================
namespace
{
    using Pair = FourBandSplitter::Pair;
    using Coefficients = FourBandSplitter::BiquadCoefficients;

    // Transposed direct form II: y uses s1 left by the previous sample, and s1 is updated from the
    // old s2 before s2 is overwritten, so swapping the last two lines would change the filter.
    SIMD_INLINE Pair biquad (const Coefficients& c, FourBandSplitter::BiquadState& s, Pair x) noexcept
    {
        const Pair y = c.b0 * x + s.s1;
        s.s1 = s.s2 + c.b1 * x - c.a1 * y;
        s.s2 = c.b2 * x - c.a2 * y;
        return y;
    }

    SIMD_INLINE Pair lr4 (const Coefficients& c, FourBandSplitter::Lr4State& s, Pair x) noexcept
    {
        // One LR4 section is the same Butterworth biquad twice, each with its own state.
        return biquad (c, s.stage2, biquad (c, s.stage1, x));
    }

    /** Every coefficient set a segment uses, copied so that they stay in registers. */
    struct SegmentCoefficients
    {
        Coefficients lp1, hp1, ap1, lp2, hp2, lp3, hp3, ap3;
    };

    /** One pair of channels' input and its four bands' outputs over a segment. */
    template <typename SampleType>
    struct PairSignals
    {
        const SampleType* a;
        const SampleType* b;
        SampleType* bandA[4];
        SampleType* bandB[4];
    };

    /** The tree for one pair of channels, two lanes wide: the 128-bit path. */
    template <typename SampleType>
    SIMD_INLINE void splitPair (const SegmentCoefficients& c, FourBandSplitter::ChannelPairState& st,
                                const PairSignals<SampleType>& io, int numSamples) noexcept
    {
        // Each section's state in a local of its own keeps it in registers through the loop.
        auto low = st.lowHalf, high = st.highHalf;
        auto s0 = st.bands[0], s1 = st.bands[1], s2 = st.bands[2], s3 = st.bands[3];
        auto all0 = st.allPass[0], all1 = st.allPass[1], all2 = st.allPass[2], all3 = st.allPass[3];

        for (int i = 0; i < numSamples; ++i)
        {
            // Samples are widened to double whatever SampleType is, and narrowed only when written
            // to the bands.
            const Pair xi = { (double) io.a[i], (double) io.b[i] };
            const Pair lowHalf = lr4 (c.lp2, low, xi);
            const Pair highHalf = lr4 (c.hp2, high, xi);
            const Pair p0 = lr4 (c.lp1, s0, lowHalf);
            const Pair p1 = lr4 (c.hp1, s1, lowHalf);
            const Pair p2 = lr4 (c.lp3, s2, highHalf);
            const Pair p3 = lr4 (c.hp3, s3, highHalf);

            // Bands 0 and 1 from the low half take ap3 and bands 2 and 3 from the high half take
            // ap1, so every band carries the phase of all three crossovers.
            const Pair r[4] = { biquad (c.ap3, all0, p0), biquad (c.ap3, all1, p1),
                                biquad (c.ap1, all2, p2), biquad (c.ap1, all3, p3) };

            // (For a channel paired with itself both lanes hold the same value.)
            for (int b = 0; b < 4; ++b)
            {
                io.bandA[b][i] = (SampleType) r[b][0];
                io.bandB[b][i] = (SampleType) r[b][1];
            }
        }

        // The state is written back to st only once the loop ends; runSegment then decides which
        // lanes of it to keep.
        st = { low, high, { s0, s1, s2, s3 }, { all0, all1, all2, all3 } };
    }

   #if defined (__x86_64__) || defined (__i386__)
    /** Two sections side by side for a pair of channels: lanes 0 and 1 run the first section on
        channels a and b, lanes 2 and 3 the second. Each lane performs exactly the operations of
        the two-lane path, so the bits are the same; the tree needs half the instructions. */
    using Quad = simd::Float64x4;

    struct QuadCoefficients
    {
        Quad b0, b1, b2, a1, a2;

        SIMD_INLINE QuadCoefficients (const Coefficients& first, const Coefficients& second) noexcept
            : b0 { first.b0, first.b0, second.b0, second.b0 }, b1 { first.b1, first.b1, second.b1, second.b1 },
              b2 { first.b2, first.b2, second.b2, second.b2 }, a1 { first.a1, first.a1, second.a1, second.a1 },
              a2 { first.a2, first.a2, second.a2, second.a2 } {}
    };

    struct QuadState
    {
        Quad s1, s2;
    };

    SIMD_INLINE Quad join (Pair first, Pair second) noexcept { return __builtin_shufflevector (first, second, 0, 1, 2, 3); }
    SIMD_INLINE Pair firstHalf (Quad v) noexcept  { return __builtin_shufflevector (v, v, 0, 1); }
    SIMD_INLINE Pair secondHalf (Quad v) noexcept { return __builtin_shufflevector (v, v, 2, 3); }

    SIMD_INLINE QuadState join (const FourBandSplitter::BiquadState& first, const FourBandSplitter::BiquadState& second) noexcept
    {
        return { join (first.s1, second.s1), join (first.s2, second.s2) };
    }

    SIMD_INLINE void split (const QuadState& q, FourBandSplitter::BiquadState& first, FourBandSplitter::BiquadState& second) noexcept
    {
        first = { firstHalf (q.s1), firstHalf (q.s2) };
        second = { secondHalf (q.s1), secondHalf (q.s2) };
    }

    SIMD_INLINE Quad biquad (const QuadCoefficients& c, QuadState& s, Quad x) noexcept
    {
        const Quad y = c.b0 * x + s.s1;
        s.s1 = s.s2 + c.b1 * x - c.a1 * y;
        s.s2 = c.b2 * x - c.a2 * y;
        return y;
    }

    /** The tree for one pair of channels, four lanes wide: the halves side by side, then the bands
        of each half side by side, then their all-passes. Force-inlined into splitPairWide, which
        gives it its AVX2 target; it takes no vector by value, so no 256-bit value crosses from code
        compiled for one target into another (clang refuses that, and the ABI would differ). */
    template <typename SampleType>
    SIMD_INLINE void splitPairFourLanes (const SegmentCoefficients& c, FourBandSplitter::ChannelPairState& st,
                                         const PairSignals<SampleType>& io, int numSamples) noexcept
    {
        // Each QuadCoefficients puts its first set in lanes 0 and 1 and its second in lanes 2 and
        // 3, so halves runs lp2 beside hp2 on channels a and b.
        const QuadCoefficients halves (c.lp2, c.hp2), lowBands (c.lp1, c.hp1), highBands (c.lp3, c.hp3),
                               lowAllPass (c.ap3, c.ap3), highAllPass (c.ap1, c.ap1);

        QuadState halves1 = join (st.lowHalf.stage1, st.highHalf.stage1), halves2 = join (st.lowHalf.stage2, st.highHalf.stage2);
        QuadState low1 = join (st.bands[0].stage1, st.bands[1].stage1), low2 = join (st.bands[0].stage2, st.bands[1].stage2);
        QuadState high1 = join (st.bands[2].stage1, st.bands[3].stage1), high2 = join (st.bands[2].stage2, st.bands[3].stage2);
        QuadState lowAll = join (st.allPass[0], st.allPass[1]), highAll = join (st.allPass[2], st.allPass[3]);

        for (int i = 0; i < numSamples; ++i)
        {
            const double a = (double) io.a[i], b = (double) io.b[i];
            const Quad x = { a, b, a, b };
            const Quad h = biquad (halves, halves2, biquad (halves, halves1, x));  // low half, high half
            // Copying the low half into both halves of the vector lets lanes 0 and 1 run lp1 and
            // lanes 2 and 3 run hp1 on the same input.
            const Quad lowHalf = __builtin_shufflevector (h, h, 0, 1, 0, 1);
            const Quad highHalf = __builtin_shufflevector (h, h, 2, 3, 2, 3);
            const Quad r01 = biquad (lowAllPass, lowAll, biquad (lowBands, low2, biquad (lowBands, low1, lowHalf)));
            const Quad r23 = biquad (highAllPass, highAll, biquad (highBands, high2, biquad (highBands, high1, highHalf)));

            io.bandA[0][i] = (SampleType) r01[0];  io.bandB[0][i] = (SampleType) r01[1];
            io.bandA[1][i] = (SampleType) r01[2];  io.bandB[1][i] = (SampleType) r01[3];
            io.bandA[2][i] = (SampleType) r23[0];  io.bandB[2][i] = (SampleType) r23[1];
            io.bandA[3][i] = (SampleType) r23[2];  io.bandB[3][i] = (SampleType) r23[3];
        }

        // Each split undoes the matching join above in the same order, so every section's state
        // returns to the field it came from.
        split (halves1, st.lowHalf.stage1, st.highHalf.stage1);
        split (halves2, st.lowHalf.stage2, st.highHalf.stage2);
        split (low1, st.bands[0].stage1, st.bands[1].stage1);
        split (low2, st.bands[0].stage2, st.bands[1].stage2);
        split (high1, st.bands[2].stage1, st.bands[3].stage1);
        split (high2, st.bands[2].stage2, st.bands[3].stage2);
        split (lowAll, st.allPass[0], st.allPass[1]);
        split (highAll, st.allPass[2], st.allPass[3]);
    }

    // Only this wrapper carries the avx2 target; callers take it only when runSegment's wide flag
    // is set.
    template <typename SampleType>
    __attribute__ ((target ("avx2"))) void splitPairWide (const SegmentCoefficients& c, FourBandSplitter::ChannelPairState& st,
                                                          const PairSignals<SampleType>& io, int numSamples) noexcept
    {
        splitPairFourLanes (c, st, io, numSamples);
    }
   #endif
}

template <typename SampleType>
void FourBandSplitter::runSegment (const SampleType* const* in, SampleType* const* out0, SampleType* const* out1,
                                   SampleType* const* out2, SampleType* const* out3,
                                   int numChannels, int start, int numSamples) noexcept
{
    // A copy per segment, since process may recompute the member coefficients between segments.
    const SegmentCoefficients c { lp1, hp1, ap1, lp2, hp2, lp3, hp3, ap3 };
   #if defined (__x86_64__) || defined (__i386__)
    const bool wide = simd::wideVectorsEnabled();
   #endif

    // Channels go in pairs; an odd last channel runs in a pair with itself.
    for (int ch = 0; ch < numChannels; ch += 2)
    {
        // With 3 channels, ch 0 pairs with 1 and ch 2 with itself.
        const int other = ch + 1 < numChannels ? ch + 1 : ch;
        const PairSignals<SampleType> io { in[ch] + start, in[other] + start,
                                           { out0[ch] + start, out1[ch] + start, out2[ch] + start, out3[ch] + start },
                                           { out0[other] + start, out1[other] + start, out2[other] + start, out3[other] + start } };
        // The kernel works on a copy, so the choice below can still keep lane 1 of the stored
        // state.
        ChannelPairState result = channelPairs[(size_t) ch / 2];

       #if defined (__x86_64__) || defined (__i386__)
        if (wide)
            splitPairWide (c, result, io, numSamples);
        else
       #endif
            splitPair (c, result, io, numSamples);

        // With 4 prepared channels and a 3-channel input, ch 2 runs alone and pair 1's lane 1
        // belongs to channel 3, so only lane 0 is taken; with 3 prepared channels lane 1 is the
        // duplicate and the whole result is taken.
        auto& pair = channelPairs[(size_t) ch / 2];

        // A block with fewer channels than prepared ran channel ch in both lanes: the second lane's
        // own channel did not run and keeps its state.
        if (other == ch && ch + 1 < getNumChannels())
            pair.takeFirstLaneFrom (result);
        else
            pair = result;

        // Run after the write-back so that a NaN that entered during this segment is gone before
        // the next one.
        pair.clearNonFiniteLanes();
    }
}

template <typename SampleType>
void FourBandSplitter::process (const juce::AudioBuffer<SampleType>& input,
                                juce::AudioBuffer<SampleType>& band0, juce::AudioBuffer<SampleType>& band1,
                                juce::AudioBuffer<SampleType>& band2, juce::AudioBuffer<SampleType>& band3) noexcept
{
    const int numSamples = input.getNumSamples();

    if (numSamples <= 0)
        return;

    // Input channels beyond the prepared count are skipped, and prepared channels missing from the
    // input are not touched.
    const int numChannels = juce::jmin (input.getNumChannels(), getNumChannels());

    const SampleType* const* in = input.getArrayOfReadPointers();
    // With no channels to split, runSegment's loop never runs, so these pointers are never read.
    SampleType* const* out0 = numChannels > 0 ? band0.getArrayOfWritePointers() : nullptr;
    SampleType* const* out1 = numChannels > 0 ? band1.getArrayOfWritePointers() : nullptr;
    SampleType* const* out2 = numChannels > 0 ? band2.getArrayOfWritePointers() : nullptr;
    SampleType* const* out3 = numChannels > 0 ? band3.getArrayOfWritePointers() : nullptr;

    // With no glide in progress the whole block is one segment with fixed coefficients.
    if (currentLog2Freq == targetLog2Freq)
    {
        runSegment (in, out0, out1, out2, out3, numChannels, 0, numSamples);
        return;
    }

    int start = 0;

    while (start < numSamples)
    {
        const int n = juce::jmin (subBlockSize, numSamples - start);
        // One-pole factor for n samples with a 50 ms time constant: at 48000 Hz and n = 32, e =
        // exp(-32 / 2400), about 0.98676, so each sub-block closes about 1.32% of the remaining
        // gap.
        const double e = std::exp (-(double) n / (0.05 * sampleRate));

        for (int k = 0; k < 3; ++k)
        {
            auto& current = currentLog2Freq[(size_t) k];
            const double target = targetLog2Freq[(size_t) k];

            if (current != target)
            {
                // Moving in log2 makes the glide even per octave; a one-octave gap at 48000 Hz
                // needs about 691 sub-blocks, about 0.46 s, to come within the 0.0001 snap below.
                current = current + (1.0 - e) * (target - current);

                // Snapping ends the glide exactly, so currentLog2Freq == targetLog2Freq can become
                // true and the single-segment paths apply.
                if (std::abs (current - target) < 0.0001)
                    current = target;

                // Coefficients follow only the crossovers that moved; the others keep their sets.
                updateCrossover (k);
            }
        }

        runSegment (in, out0, out1, out2, out3, numChannels, start, n);
        start += n;

        // Once every crossover has arrived, the rest of the block runs as one segment instead of
        // 32-sample pieces.
        if (start < numSamples && currentLog2Freq == targetLog2Freq)
        {
            runSegment (in, out0, out1, out2, out3, numChannels, start, numSamples - start);
            return;
        }
    }
}

// Only float and double buffers are instantiated here, since process is defined in this file
// rather than in the header.
template void FourBandSplitter::process<float> (const juce::AudioBuffer<float>&, juce::AudioBuffer<float>&,
                                                juce::AudioBuffer<float>&, juce::AudioBuffer<float>&,
                                                juce::AudioBuffer<float>&) noexcept;
template void FourBandSplitter::process<double> (const juce::AudioBuffer<double>&, juce::AudioBuffer<double>&,
                                                 juce::AudioBuffer<double>&, juce::AudioBuffer<double>&,
                                                 juce::AudioBuffer<double>&) noexcept;

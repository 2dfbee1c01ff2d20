#include "dsp/FourBandSplitter.h"
#include "dsp/simd/Lanes.h"

#include <cmath>
#include <cstring>

void FourBandSplitter::ChannelPairState::clearNonFiniteLanes() noexcept
{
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

    if (sum[0] == 0.0 && sum[1] == 0.0)
        return;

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
    channelPairs.assign ((size_t) (n + 1) / 2, ChannelPairState {});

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

    lastRequest = { f1, f2, f3 };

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

    inline Pair biquad (const FourBandSplitter::BiquadCoefficients& c, FourBandSplitter::BiquadState& s, Pair x) noexcept
    {
        const Pair y = c.b0 * x + s.s1;
        s.s1 = s.s2 + c.b1 * x - c.a1 * y;
        s.s2 = c.b2 * x - c.a2 * y;
        return y;
    }

    inline Pair lr4 (const FourBandSplitter::BiquadCoefficients& c, FourBandSplitter::Lr4State& s, Pair x) noexcept
    {
        return biquad (c, s.stage2, biquad (c, s.stage1, x));
    }
}

template <typename SampleType>
void FourBandSplitter::runSegment (const SampleType* const* in, SampleType* const* out0, SampleType* const* out1,
                                   SampleType* const* out2, SampleType* const* out3,
                                   int numChannels, int start, int numSamples) noexcept
{
    // Copies of the coefficients keep them in registers across the loop.
    const auto l1 = lp1, h1 = hp1, a1 = ap1, l2 = lp2, h2 = hp2, l3 = lp3, h3 = hp3, a3 = ap3;

    // Channels go in pairs; an odd last channel runs in a pair with itself.
    for (int ch = 0; ch < numChannels; ch += 2)
    {
        const int other = ch + 1 < numChannels ? ch + 1 : ch;
        const auto& stored = channelPairs[(size_t) ch / 2];

        // Each section's state in a local of its own keeps it in registers through the loop.
        auto low = stored.lowHalf, high = stored.highHalf;
        auto s0 = stored.bands[0], s1 = stored.bands[1], s2 = stored.bands[2], s3 = stored.bands[3];
        auto all0 = stored.allPass[0], all1 = stored.allPass[1], all2 = stored.allPass[2], all3 = stored.allPass[3];

        const SampleType* xa = in[ch] + start;
        const SampleType* xb = in[other] + start;
        SampleType* y0a = out0[ch] + start;  SampleType* y0b = out0[other] + start;
        SampleType* y1a = out1[ch] + start;  SampleType* y1b = out1[other] + start;
        SampleType* y2a = out2[ch] + start;  SampleType* y2b = out2[other] + start;
        SampleType* y3a = out3[ch] + start;  SampleType* y3b = out3[other] + start;

        for (int i = 0; i < numSamples; ++i)
        {
            const Pair xi = { (double) xa[i], (double) xb[i] };
            const Pair lowHalf = lr4 (l2, low, xi);
            const Pair highHalf = lr4 (h2, high, xi);
            const Pair p0 = lr4 (l1, s0, lowHalf);
            const Pair p1 = lr4 (h1, s1, lowHalf);
            const Pair p2 = lr4 (l3, s2, highHalf);
            const Pair p3 = lr4 (h3, s3, highHalf);

            const Pair r0 = biquad (a3, all0, p0);
            const Pair r1 = biquad (a3, all1, p1);
            const Pair r2 = biquad (a1, all2, p2);
            const Pair r3 = biquad (a1, all3, p3);

            // (For a channel paired with itself both lanes hold the same value.)
            y0a[i] = (SampleType) r0[0];  y0b[i] = (SampleType) r0[1];
            y1a[i] = (SampleType) r1[0];  y1b[i] = (SampleType) r1[1];
            y2a[i] = (SampleType) r2[0];  y2b[i] = (SampleType) r2[1];
            y3a[i] = (SampleType) r3[0];  y3b[i] = (SampleType) r3[1];
        }

        const ChannelPairState result { low, high, { s0, s1, s2, s3 }, { all0, all1, all2, all3 } };
        auto& pair = channelPairs[(size_t) ch / 2];

        // A block with fewer channels than prepared ran channel ch in both lanes: the second lane's
        // own channel did not run and keeps its state.
        if (other == ch && ch + 1 < getNumChannels())
            pair.takeFirstLaneFrom (result);
        else
            pair = result;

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

    const int numChannels = juce::jmin (input.getNumChannels(), getNumChannels());

    const SampleType* const* in = input.getArrayOfReadPointers();
    SampleType* const* out0 = numChannels > 0 ? band0.getArrayOfWritePointers() : nullptr;
    SampleType* const* out1 = numChannels > 0 ? band1.getArrayOfWritePointers() : nullptr;
    SampleType* const* out2 = numChannels > 0 ? band2.getArrayOfWritePointers() : nullptr;
    SampleType* const* out3 = numChannels > 0 ? band3.getArrayOfWritePointers() : nullptr;

    if (currentLog2Freq == targetLog2Freq)
    {
        runSegment (in, out0, out1, out2, out3, numChannels, 0, numSamples);
        return;
    }

    int start = 0;

    while (start < numSamples)
    {
        const int n = juce::jmin (subBlockSize, numSamples - start);
        const double e = std::exp (-(double) n / (0.05 * sampleRate));

        for (int k = 0; k < 3; ++k)
        {
            auto& current = currentLog2Freq[(size_t) k];
            const double target = targetLog2Freq[(size_t) k];

            if (current != target)
            {
                current = current + (1.0 - e) * (target - current);

                if (std::abs (current - target) < 0.0001)
                    current = target;

                updateCrossover (k);
            }
        }

        runSegment (in, out0, out1, out2, out3, numChannels, start, n);
        start += n;

        if (start < numSamples && currentLog2Freq == targetLog2Freq)
        {
            runSegment (in, out0, out1, out2, out3, numChannels, start, numSamples - start);
            return;
        }
    }
}

template void FourBandSplitter::process<float> (const juce::AudioBuffer<float>&, juce::AudioBuffer<float>&,
                                                juce::AudioBuffer<float>&, juce::AudioBuffer<float>&,
                                                juce::AudioBuffer<float>&) noexcept;
template void FourBandSplitter::process<double> (const juce::AudioBuffer<double>&, juce::AudioBuffer<double>&,
                                                 juce::AudioBuffer<double>&, juce::AudioBuffer<double>&,
                                                 juce::AudioBuffer<double>&) noexcept;

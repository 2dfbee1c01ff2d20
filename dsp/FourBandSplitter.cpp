#include "dsp/FourBandSplitter.h"

#include <cmath>

namespace
{
    inline double biquad (const FourBandSplitter::BiquadCoefficients& c,
                          FourBandSplitter::BiquadState& s, double x) noexcept
    {
        const double y = c.b0 * x + s.s1;
        s.s1 = s.s2 + c.b1 * x - c.a1 * y;
        s.s2 = c.b2 * x - c.a2 * y;
        return y;
    }

    inline double lr4 (const FourBandSplitter::BiquadCoefficients& c,
                       FourBandSplitter::Lr4State& s, double x) noexcept
    {
        return biquad (c, s.stage2, biquad (c, s.stage1, x));
    }

    inline bool isFinite (const FourBandSplitter::BiquadState& s) noexcept
    {
        return std::isfinite (s.s1) && std::isfinite (s.s2);
    }

    inline bool isFinite (const FourBandSplitter::Lr4State& s) noexcept
    {
        return isFinite (s.stage1) && isFinite (s.stage2);
    }

    template <typename T>
    void resizeAndClear (std::vector<T>& v, int n)
    {
        v.assign ((size_t) n, T {});
    }
} // namespace

//==============================================================================
void FourBandSplitter::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    const int n = juce::jmax (0, numChannels);

    for (auto* v : { &lowHalfState, &highHalfState, &band0State, &band1State, &band2State, &band3State })
        resizeAndClear (*v, n);

    for (auto* v : { &band0AllPassState, &band1AllPassState, &band2AllPassState, &band3AllPassState })
        resizeAndClear (*v, n);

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

    if (ap != nullptr)
    {
        ap->b0 = a2;
        ap->b1 = a1;
        ap->b2 = a0 / a0;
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
template <typename SampleType>
void FourBandSplitter::runSegment (const SampleType* const* in, SampleType* const* out0, SampleType* const* out1,
                                   SampleType* const* out2, SampleType* const* out3,
                                   int numChannels, int start, int numSamples) noexcept
{
    // Copies of the coefficients keep them in registers across the loop.
    const auto l1 = lp1, h1 = hp1, a1 = ap1, l2 = lp2, h2 = hp2, l3 = lp3, h3 = hp3, a3 = ap3;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto low = lowHalfState[(size_t) ch], high = highHalfState[(size_t) ch];
        auto s0 = band0State[(size_t) ch], s1 = band1State[(size_t) ch];
        auto s2 = band2State[(size_t) ch], s3 = band3State[(size_t) ch];
        auto ap0 = band0AllPassState[(size_t) ch], apb1 = band1AllPassState[(size_t) ch];
        auto apb2 = band2AllPassState[(size_t) ch], apb3 = band3AllPassState[(size_t) ch];

        const SampleType* x = in[ch] + start;
        SampleType* y0 = out0[ch] + start;
        SampleType* y1 = out1[ch] + start;
        SampleType* y2 = out2[ch] + start;
        SampleType* y3 = out3[ch] + start;

        for (int i = 0; i < numSamples; ++i)
        {
            const double xi = (double) x[i];
            const double lowHalf = lr4 (l2, low, xi);
            const double highHalf = lr4 (h2, high, xi);
            const double p0 = lr4 (l1, s0, lowHalf);
            const double p1 = lr4 (h1, s1, lowHalf);
            const double p2 = lr4 (l3, s2, highHalf);
            const double p3 = lr4 (h3, s3, highHalf);

            y0[i] = (SampleType) biquad (a3, ap0, p0);
            y1[i] = (SampleType) biquad (a3, apb1, p1);
            y2[i] = (SampleType) biquad (a1, apb2, p2);
            y3[i] = (SampleType) biquad (a1, apb3, p3);
        }

        lowHalfState[(size_t) ch] = low;
        highHalfState[(size_t) ch] = high;
        band0State[(size_t) ch] = s0;
        band1State[(size_t) ch] = s1;
        band2State[(size_t) ch] = s2;
        band3State[(size_t) ch] = s3;
        band0AllPassState[(size_t) ch] = ap0;
        band1AllPassState[(size_t) ch] = apb1;
        band2AllPassState[(size_t) ch] = apb2;
        band3AllPassState[(size_t) ch] = apb3;

        // A NaN or infinity from the host would otherwise circulate in the recursions for good.
        if (! (isFinite (low) && isFinite (high) && isFinite (s0) && isFinite (s1) && isFinite (s2) && isFinite (s3)
               && isFinite (ap0) && isFinite (apb1) && isFinite (apb2) && isFinite (apb3)))
        {
            lowHalfState[(size_t) ch] = highHalfState[(size_t) ch] = {};
            band0State[(size_t) ch] = band1State[(size_t) ch] = band2State[(size_t) ch] = band3State[(size_t) ch] = {};
            band0AllPassState[(size_t) ch] = band1AllPassState[(size_t) ch] = {};
            band2AllPassState[(size_t) ch] = band3AllPassState[(size_t) ch] = {};
        }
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

    const int numChannels = juce::jmin (input.getNumChannels(), (int) lowHalfState.size());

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

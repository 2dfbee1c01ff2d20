/*
 * Keeps a ring of recent key samples for each channel and, every hopSize samples, measures how
 * much the summed magnitude spectrum of the active channels rose since the previous analysis.
 * pushKey and pushKeys share writePos and hopCounter, so they may be mixed freely. Both return
 * early until prepare() has sized the rings. Each analysis windows every active ring from its
 * oldest sample on, transforms it with RadixFourFFT, and adds its magnitudes into one spectrum.
 * The 128-bit or 256-bit helpers are chosen anew for every analysis.
 */
#include "dsp/SpectralFluxDetector.h"
#include "dsp/simd/Dispatch.h"

#include <cmath>

SpectralFluxDetector::SpectralFluxDetector() = default;
SpectralFluxDetector::~SpectralFluxDetector() = default;
SpectralFluxDetector::SpectralFluxDetector (SpectralFluxDetector&&) noexcept = default;
SpectralFluxDetector& SpectralFluxDetector::operator= (SpectralFluxDetector&&) noexcept = default;

void SpectralFluxDetector::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    fft = std::make_unique<RadixFourFFT> (fftOrder);

    window.assign ((size_t) fftSize, 0.0f);
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), (size_t) fftSize,
                                                             juce::dsp::WindowingFunction<float>::hamming, true);

    // The first fftSize floats hold the windowed input and the second fftSize the real parts,
    // since perform() needs fftSize floats each for re and im.
    fftBuffer.assign ((size_t) fftSize * 2, 0.0f);
    fftImaginary.assign ((size_t) fftSize, 0.0f);
    // At least one ring, so a detector prepared with zero channels still analyses one.
    numRings = juce::jmax (1, numChannels);
    history.assign ((size_t) numRings * (size_t) fftSize, 0.0f);
    previousMagnitudes.assign ((size_t) numBins, 0.0);
    currentMagnitudes.assign ((size_t) numBins, 0.0);

    // One-pole coefficients exp(-1 / (tau * fs)): at 48 kHz the 2 ms attack gives exp(-1/96),
    // about 0.9896.
    attackEnvCoeff = std::exp (-1.0 / (0.002 * sampleRate));
    releaseEnvCoeff = std::exp (-1.0 / (0.009 * sampleRate));
    floorCoeff = std::exp (-1.0 / sampleRate);
    smoothCoeff = std::exp (-1.0 / (0.5 * sampleRate));

    // At 48 kHz, 1 - exp(-1/9600) is about 1.04e-4, so the gain is about 98. The jmax floor keeps
    // a zero or tiny difference from dividing by zero.
    fluxGain = 1.0 / std::sqrt (juce::jmax (1e-12, 1.0 - std::exp (-1.0 / (0.2 * sampleRate))));

    reset();
}

void SpectralFluxDetector::reset() noexcept
{
    clearAnalysis();
    writePos = 0;
    hopCounter = 0;
}


void SpectralFluxDetector::pushKey (const double* values, int numChannels) noexcept
{
    if (numRings == 0)
        return; // never prepared: nothing to analyse into

    // Channels beyond numRings are ignored, and at least one channel is always written.
    activeChannels = juce::jmin (juce::jmax (1, numChannels), numRings);

    for (int ch = 0; ch < activeChannels; ++ch)
        history[(size_t) ch * fftSize + (size_t) writePos] = (float) values[ch];

    // Both counters advance before analyse(), which treats writePos as the slot after the newest
    // sample. writePos may therefore reach fftSize and only wraps afterwards.
    ++writePos;
    ++hopCounter;

    if (hopCounter >= hopSize)
        analyse();

    if (writePos > fftSize - 1)
        writePos = 0;
}

SpectralFluxDetector::RunValues SpectralFluxDetector::pushKeys (const double* keys, int channelStride, int numChannels,
                                                                int numSamples) noexcept
{
    jassert (numSamples <= hopSize);
    // Without an analysis, changesAt stays at numSamples and the before and after values are
    // equal.
    RunValues values { fluxScaled, fluxNorm, fluxScaled, fluxNorm, numSamples };

    if (numRings == 0)
        return values;

    activeChannels = juce::jmin (juce::jmax (1, numChannels), numRings);

    for (int n = 0; n < numSamples;)
    {
        // Each chunk stops at the run's end, the next hop or the ring's end, so the copy never
        // wraps. For example, with hopCounter 300, writePos 900 and 512 samples, chunks of 124 and
        // then 88 follow, and the analysis lands at changesAt 211.
        const int run = juce::jmin (numSamples - n, juce::jmin (hopSize - hopCounter, fftSize - writePos));

        for (int ch = 0; ch < activeChannels; ++ch)
        {
            float* ring = history.data() + (size_t) ch * fftSize + (size_t) writePos;
            const double* source = keys + (size_t) ch * (size_t) channelStride + n;
            for (int t = 0; t < run; ++t)
                ring[t] = (float) source[t];
        }

        writePos += run;
        hopCounter += run;

        // The hop's last sample is the first to see the new values.
        if (hopCounter >= hopSize)
        {
            analyse();
            values.changesAt = n + run - 1;
            values.scaledAfter = fluxScaled;
            values.normAfter = fluxNorm;
        }

        if (writePos > fftSize - 1)
            writePos = 0;

        n += run;
    }

    return values;
}

namespace
{
    /** magnitudes[j] += |re_j + i im_j|, computed in double, Pair's lanes of bins per step. The
        square root is correctly rounded however many bins share it, so the sums are the scalar
        loop's bits. */
    template <typename Pair, typename Floats>
    SIMD_INLINE void addMagnitudesIn (const float* re, const float* im, double* magnitudes, int numBins) noexcept
    {
        using namespace simd;
        // The number of double lanes in Pair; Floats must hold as many floats.
        constexpr int width = (int) (sizeof (Pair) / sizeof (double));
        int j = 0;

        for (; j + width <= numBins; j += width)
        {
            const auto r = __builtin_convertvector (load<Floats> (re + j), Pair);
            const auto i = __builtin_convertvector (load<Floats> (im + j), Pair);
            store (load<Pair> (magnitudes + j) + vsqrt (r * r + i * i), magnitudes + j);
        }

        // With numBins 513 and widths of 2 or 4, this scalar tail handles only bin 512.
        for (; j < numBins; ++j)
        {
            const double r = (double) re[j];
            const double i = (double) im[j];
            magnitudes[j] += std::sqrt (r * r + i * i);
        }
    }

    /** The ring from its oldest sample on, times the window. */
    SIMD_INLINE void applyWindow (const float* ring, const float* window, int start, int size, float* windowed) noexcept
    {
        // When start is 0, firstPart is the whole size and the second loop does nothing.
        const int firstPart = size - start;
        for (int k = 0; k < firstPart; ++k)
            windowed[k] = ring[start + k] * window[k];
        for (int k = firstPart; k < size; ++k)
            windowed[k] = ring[k - firstPart] * window[k];
    }

    // These are plain functions so analyse() can hold them in a function pointer. The wide
    // versions are compiled for the AVX2 target.
    void addMagnitudes (const float* re, const float* im, double* magnitudes, int numBins) noexcept
    {
        addMagnitudesIn<simd::Float64x2, simd::Float32x2> (re, im, magnitudes, numBins);
    }

    void windowNarrow (const float* ring, const float* w, int start, int size, float* windowed) noexcept
    {
        applyWindow (ring, w, start, size, windowed);
    }

   #if defined (__x86_64__) || defined (__i386__)
    // The same code for AVX2 (no FMA: the same roundings): eight samples and four bins per step.
    __attribute__ ((target ("avx2"))) void addMagnitudesWide (const float* re, const float* im, double* magnitudes, int numBins) noexcept
    {
        addMagnitudesIn<simd::Float64x4, simd::Float32x4> (re, im, magnitudes, numBins);
    }

    __attribute__ ((target ("avx2"))) void windowWide (const float* ring, const float* w, int start, int size, float* windowed) noexcept
    {
        applyWindow (ring, w, start, size, windowed);
    }
   #endif
}

void SpectralFluxDetector::analyse() noexcept
{
    hopCounter = 0;
    // Magnitudes accumulate over channels, so the sum starts from zero on each analysis.
    std::fill (currentMagnitudes.begin(), currentMagnitudes.end(), 0.0);

    // writePos may equal fftSize here (it wraps after the analysis); either way it is the slot just
    // after the newest sample, so the oldest sample sits at (writePos + k) mod fftSize for k = 0.
    const int start = writePos & (fftSize - 1);

    float* const windowed = fftBuffer.data();
    float* const spectrumRe = fftBuffer.data() + fftSize;
    float* const spectrumIm = fftImaginary.data();
    double* const magnitudes = currentMagnitudes.data();

    // The vector width is picked once per analysis, as the transform picks its own.
    auto applyWindowTo = windowNarrow;
    auto addMagnitudesTo = addMagnitudes;
   #if defined (__x86_64__) || defined (__i386__)
    if (simd::wideVectorsEnabled())
    {
        applyWindowTo = windowWide;
        addMagnitudesTo = addMagnitudesWide;
    }
   #endif

    for (int ch = 0; ch < activeChannels; ++ch)
    {
        const float* ring = history.data() + (size_t) ch * fftSize;
        applyWindowTo (ring, window.data(), start, fftSize, windowed);
        fft->perform (windowed, spectrumRe, spectrumIm);
        addMagnitudesTo (spectrumRe, spectrumIm, magnitudes, numBins);
    }

    double total = 0.0, rise = 0.0;

    for (int j = 0; j < numBins; ++j)
    {
        total += currentMagnitudes[(size_t) j];
        // Only bins that grew count toward the rise. Right after a reset the previous magnitudes
        // are zero, so rise equals total and fluxNorm is 1.
        rise += juce::jmax (0.0, currentMagnitudes[(size_t) j] - previousMagnitudes[(size_t) j]);
    }

    // previousMagnitudes now holds this analysis. The swapped-out vector is cleared at the start
    // of the next analysis.
    std::swap (previousMagnitudes, currentMagnitudes);

    // A total at or below 1e-12, as with silence, gives zero flux instead of dividing by nearly
    // nothing.
    fluxNorm = total > 1e-12 ? rise / total : 0.0;
    fluxScaled = fluxNorm * fluxGain;
}

// Leaves writePos and hopCounter untouched, so the hop schedule carries on from where it was.
void SpectralFluxDetector::clearAnalysis() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    std::fill (previousMagnitudes.begin(), previousMagnitudes.end(), 0.0);
    std::fill (currentMagnitudes.begin(), currentMagnitudes.end(), 0.0);
    fluxNorm = fluxScaled = 0.0;
}

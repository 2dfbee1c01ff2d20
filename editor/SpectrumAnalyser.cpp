/*
 * The constructor fills a Hann window and sizes every buffer, then setSampleRate works out, for
 * each log-spaced column, Gaussian weights over a run of FFT bins. push writes samples into a
 * circular history of fftSize samples. update runs analyse only when new samples have come, then
 * lets the displayed curve fall at no more than fallDbPerSecond. analyse reads the history oldest
 * first, windows and transforms it, turns magnitudes into power per bin, and sums each column's
 * weighted bins into a level in dB.
 */
#include "editor/SpectrumAnalyser.h"

#include <cmath>

namespace
{
    // A Gaussian in log2-frequency with sigma s has the area s * sqrt(2 pi) octaves; a sixth of an
    // octave, measured as a band, is 2^(1/12) - 2^(-1/12) of its centre frequency in hertz, which
    // is ln 2 times as many octaves at the limit. Equal areas make a tone read its full level.
    const double sixthOctaveBand = std::exp2 (1.0 / 12.0) - std::exp2 (-1.0 / 12.0);
    // About 0.1156 / (2.5066 * 0.6931), which is roughly 0.0665 octaves.
    const double sigmaOctaves = sixthOctaveBand / (std::sqrt (2.0 * juce::MathConstants<double>::pi) * std::log (2.0));
    // The weights stop three sigmas out, where the Gaussian has fallen to exp(-4.5), about 1 %.
    constexpr double sigmasEachSide = 3.0;
}

// transform is twice fftSize because JUCE's frequency-only transform works in a buffer of that
// length. power holds DC through Nyquist. There is always at least one column.
SpectrumAnalyser::SpectrumAnalyser (int numColumns)
    : window ((size_t) fftSize), history ((size_t) fftSize, 0.0f), transform ((size_t) (2 * fftSize), 0.0f),
      power ((size_t) (fftSize / 2 + 1), 0.0f), columns ((size_t) juce::jmax (1, numColumns)),
      analysed (columns.size(), floorDb), displayed (columns.size(), floorDb)
{
    // A periodic Hann window, since it divides by fftSize rather than fftSize - 1.
    for (int n = 0; n < fftSize; ++n)
        window[(size_t) n] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * n / fftSize));

    // Weights exist from the start, before any real rate is set.
    setSampleRate (48000.0);
}

double SpectrumAnalyser::frequencyOfColumn (double column, int numColumns) noexcept
{
    // With 100 columns, column 0 is centred at 20 * 1000^0.005, about 20.7 Hz; half-column offsets
    // keep the edges at exactly 20 Hz and 20 kHz.
    return lowestHz * std::pow (highestHz / lowestHz, (column + 0.5) / (double) numColumns);
}

double SpectrumAnalyser::columnOfFrequency (double hz, int numColumns) noexcept
{
    // This is the inverse of frequencyOfColumn; 20 Hz maps to -0.5, the left edge of column 0.
    return (double) numColumns * std::log (hz / lowestHz) / std::log (highestHz / lowestHz) - 0.5;
}

void SpectrumAnalyser::setSampleRate (double sampleRate)
{
    // A rate that is zero, negative or not finite falls back to 48000.
    rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 48000.0;
    const double binHz = rate / fftSize;
    const int lastBin = fftSize / 2 - 1;  // the Nyquist bin is left out, as is DC
    const int numColumns = (int) columns.size();

    for (int c = 0; c < numColumns; ++c)
    {
        auto& column = columns[(size_t) c];
        const double centre = frequencyOfColumn (c, numColumns);
        // The number of bins a sixth-octave band spans; at 48 kHz, with bins about 5.86 Hz wide,
        // that is about 19.7 bins at 1 kHz.
        column.binsPerBand = centre * sixthOctaveBand / binHz;

        // About a bin at the least, so that every column sees some bin.
        const double sigma = juce::jmax (sigmaOctaves, 0.75 * binHz / (centre * std::log (2.0)));
        const int first = juce::jmax (1, (int) std::ceil (centre * std::exp2 (-sigmasEachSide * sigma) / binHz));
        const int last = juce::jmin (lastBin, (int) std::floor (centre * std::exp2 (sigmasEachSide * sigma) / binHz));

        column.firstBin = first;
        column.weights.clear();
        column.weightSum = 0.0;

        // Where first passes last (columns above the last bin at a low rate), the weights stay
        // empty and analyse reads the floor.
        for (int k = first; k <= last; ++k)
        {
            const double octaves = std::log2 (k * binHz / centre) / sigma;
            const auto w = (float) std::exp (-0.5 * octaves * octaves);
            column.weights.push_back (w);
            column.weightSum += w;
        }
    }

    // Samples taken at the old rate would be weighed with the new bins, so the history is cleared.
    clear();
}

void SpectrumAnalyser::clear() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    writePos = 0;
    historyChanged = true;
    std::fill (analysed.begin(), analysed.end(), floorDb);
    std::fill (displayed.begin(), displayed.end(), floorDb);
}

void SpectrumAnalyser::push (const float* samples, int numSamples) noexcept
{
    historyChanged = historyChanged || numSamples > 0;
    for (int i = 0; i < numSamples; ++i)
    {
        const float v = samples[i];
        // A single NaN would otherwise spoil every bin for the next fftSize samples.
        history[(size_t) writePos] = std::isfinite (v) ? v : 0.0f;
        // Wrapping by mask works because fftSize is a power of two, and it leaves writePos on the
        // oldest sample.
        writePos = (writePos + 1) & (fftSize - 1);
    }
}

void SpectrumAnalyser::update (double elapsedSeconds) noexcept
{
    if (historyChanged)
        analyse();
    historyChanged = false;

    // At 60 frames a second this is about 0.33 dB a frame; a negative elapsed time counts as zero.
    const float fall = (float) (fallDbPerSecond * juce::jmax (0.0, elapsedSeconds));

    for (size_t c = 0; c < columns.size(); ++c)
    {
        const float target = juce::jlimit (floorDb, ceilingDb, analysed[c]);
        // The larger of the new level and the old level less the fall, so the curve rises at once
        // and falls slowly.
        displayed[c] = juce::jlimit (floorDb, ceilingDb, juce::jmax (target, displayed[c] - fall));
    }
}

void SpectrumAnalyser::analyse() noexcept
{
    // The history from oldest to newest, windowed.
    double windowPower = 0.0;
    for (int n = 0; n < fftSize; ++n)
    {
        const float w = window[(size_t) n];
        transform[(size_t) n] = history[(size_t) ((writePos + n) & (fftSize - 1))] * w;
        windowPower += (double) w * w;
    }
    // The upper half is cleared because the transform uses it as working space.
    std::fill (transform.begin() + fftSize, transform.end(), 0.0f);

    fft.performFrequencyOnlyForwardTransform (transform.data(), true);

    // Each bin's share of the signal's mean power (Parseval, one-sided).
    const double toPower = 2.0 / ((double) fftSize * windowPower);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = (float) ((double) transform[k] * transform[k] * toPower);

    for (size_t c = 0; c < columns.size(); ++c)
    {
        const auto& column = columns[c];
        double weighted = 0.0;
        for (size_t i = 0; i < column.weights.size(); ++i)
            weighted += (double) column.weights[i] * power[(size_t) column.firstBin + i];

        // The mean power per weighted bin, times the bins in a band, gives the band's power,
        // whatever sigma the column got.
        const double bandPower = column.weights.empty() ? 0.0 : weighted / column.weightSum * column.binsPerBand;
        // The tiny offset keeps silence finite (about -300 dB); update holds it to the floor.
        analysed[c] = (float) (10.0 * std::log10 (bandPower / 0.5 + 1e-30));
    }
}

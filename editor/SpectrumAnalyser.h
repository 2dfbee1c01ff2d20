#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

/**
    One signal's spectrum as the analyser drawer shows it: the last 8192 samples, Hann-windowed and
    transformed, read as the power in a sixth of an octave around each column's frequency, columns
    spaced logarithmically from 20 Hz to 20 kHz. Levels are in dB relative to a full-scale sine, so
    a sine at -12 dBFS reads -12 at its frequency, and pink noise reads level (a sixth of an octave
    holds the same power everywhere). The curve rises at once and falls slowly.

    The smoothing is a Gaussian in log-frequency whose area equals a rectangle a sixth of an octave
    wide; where that is narrower than the transform's bins (the lowest octaves) it widens to about a
    bin, so a tone there reads a little low rather than the curve breaking into teeth.

    Message thread only (no allocation after construction and setSampleRate).
*/
class SpectrumAnalyser
{
public:
    static constexpr int fftOrder = 13;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr double lowestHz = 20.0, highestHz = 20000.0;
    static constexpr float floorDb = -90.0f, ceilingDb = 0.0f;
    static constexpr float fallDbPerSecond = 20.0f;

    explicit SpectrumAnalyser (int numColumns);

    /** Works out the smoothing for a rate (allocates); the history is cleared. */
    void setSampleRate (double sampleRate);
    double getSampleRate() const noexcept { return rate; }

    /** Appends samples to the history (the last fftSize are analysed). A value that is not finite
        is taken as silence. */
    void push (const float* samples, int numSamples) noexcept;

    /** Analyses the history (when samples came since the last analysis: otherwise the analysis
        would be the same) and moves the displayed curve: up at once, down by at most the fall rate
        over `elapsedSeconds`. */
    void update (double elapsedSeconds) noexcept;

    /** The displayed level of each column in dB, held to [floorDb, ceilingDb]. */
    const std::vector<float>& getLevelsDb() const noexcept { return displayed; }

    /** The analysed level of each column in dB before the slow fall, not held to the axis. */
    const std::vector<float>& getAnalysedDb() const noexcept { return analysed; }

    int getNumColumns() const noexcept { return (int) displayed.size(); }

    /** The frequency at the centre of a column, and the (fractional) column of a frequency. */
    static double frequencyOfColumn (double column, int numColumns) noexcept;
    static double columnOfFrequency (double hz, int numColumns) noexcept;

    /** Silence everywhere: the curve at the floor, the history empty. */
    void clear() noexcept;

private:
    /** The history's spectrum, column by column, into `analysed`. */
    void analyse() noexcept;

    struct ColumnWeights
    {
        int firstBin = 0;
        std::vector<float> weights;
        double weightSum = 1.0, binsPerBand = 1.0;
    };

    juce::dsp::FFT fft { fftOrder };
    std::vector<float> window, history, transform, power;
    int writePos = 0;
    bool historyChanged = true;  // samples came since the last analysis
    double rate = 0.0;
    std::vector<ColumnWeights> columns;
    std::vector<float> analysed, displayed;
};

#pragma once

#include "dsp/RadixFourFFT.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

/**
    Measures how fast the spectrum of a key signal changes and proposes attack and release times.

    Every 512 samples the last 1024 key samples of each channel are windowed (normalised Hamming)
    and transformed; the positive spectral flux, summed over channels and normalised by the total
    magnitude, drives per-sample envelopes between analyses. High flux gives short times, steady
    spectra the longest (80 ms attack, up to 1000 ms release).

    The transform is RadixFourFFT, which computes exactly what juce::dsp::FFT's own engine computes
    for this size, at a fraction of the cost (see there).

    Contract: prepare() allocates (including a fresh FFT engine) and resets; processSample() is
    noexcept, allocation-free and runs on the audio thread.
*/
class SpectralFluxDetector
{
public:
    static constexpr int fftOrder = 10;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int hopSize = 512;
    static constexpr int numBins = fftSize / 2 + 1;

    SpectralFluxDetector();
    ~SpectralFluxDetector();

    SpectralFluxDetector (SpectralFluxDetector&&) noexcept;
    SpectralFluxDetector& operator= (SpectralFluxDetector&&) noexcept;

    void prepare (double newSampleRate, int numChannels);

    /** Feeds one key sample per channel; `values` must hold at least max(1, numChannels) entries.
        Updates the envelopes and smoothedFlux, then the proposed times. */
    void processSample (const double* values, int numChannels) noexcept
    {
        advance (values, numChannels);
        updateTimes();
    }

    /** The first half of processSample: history, analysis and envelopes, without the times. A
        caller that does not use the times this sample (mode A) saves their power function. */
    void advance (const double* values, int numChannels) noexcept;

    /** The second half: attackMs and releaseMs from the current envelopes. */
    void updateTimes() noexcept;

    /** Clears the analysis and envelopes if a non-finite key has reached them; allocation-free. */
    void recoverFromNonFinite() noexcept;

    double attackMs = 80.0;
    double releaseMs = 1000.0;
    double smoothedFlux = 0.0;
    double minimumTimeMs = 0.1;

    //==============================================================================
    double getFluxNorm() const noexcept { return fluxNorm; }
    double getFluxScaled() const noexcept { return fluxScaled; }
    double getFluxGain() const noexcept { return fluxGain; }
    int getNumHistoryRings() const noexcept { return numRings; }
    int getActiveChannels() const noexcept { return activeChannels; }
    const float* getWindow() const noexcept { return window.data(); }

private:
    void analyse() noexcept;

    double sampleRate = 44100.0;
    std::unique_ptr<RadixFourFFT> fft;
    std::vector<float> window;
    std::vector<float> fftBuffer;           // windowed input, then the spectrum's real parts
    std::vector<float> fftImaginary;        // the spectrum's imaginary parts
    std::vector<float> history;  // numRings rings of fftSize samples, ring r at [r * fftSize]
    int numRings = 0;
    std::vector<double> previousMagnitudes, currentMagnitudes;
    int writePos = 0;
    int hopCounter = 0;
    int activeChannels = 0;

    double attackEnvCoeff = 0, releaseEnvCoeff = 0, floorCoeff = 0, smoothCoeff = 0;
    double fluxNorm = 0, fluxScaled = 0;
    double attackEnv = 0, releaseEnv = 0, floorFollower = 0;
    double fluxGain = 1.0;
};

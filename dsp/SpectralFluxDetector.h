#pragma once

#include "dsp/RadixFourFFT.h"
#include "dsp/simd/DoubleMath.h"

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

    /** Back to the state prepare() leaves: empty history, no analysis, envelopes at rest.
        Allocation-free, for the audio thread. */
    void reset() noexcept;

    /** Feeds one key sample per channel; `values` must hold at least max(1, numChannels) entries.
        Updates the followers, then the proposed times. */
    void processSample (const double* values, int numChannels) noexcept
    {
        pushKey (values, numChannels);
        followers = followers.next (fluxScaled, fluxNorm, getCoefficients());
        proposeTimes (followers.attackEnv, followers.releaseEnv, minimumTimeMs, attackMs, releaseMs);
    }

    /** Writes one key sample per channel to the history and runs the analysis when a hop is due;
        the envelopes are left to the caller. */
    void pushKey (const double* values, int numChannels) noexcept;

    /** pushKey for a run of samples: channel ch of sample n at keys[ch * channelStride + n],
        numChannels >= 1. The flux values each sample sees (after the analysis that sample may have
        triggered) are written to scaledOut[n * stride] and normOut[n * stride]. The same history,
        analyses and values as calling pushKey sample by sample, in runs up to the next hop. */
    void pushKeys (const double* keys, int channelStride, int numChannels, int numSamples,
                   double* scaledOut, double* normOut, int stride) noexcept;

    /** The envelope smoothing constants, for one detector or (lane by lane) several. */
    template <typename V>
    struct Coefficients
    {
        V attack, oneMinusAttack, release, oneMinusRelease, floor, oneMinusFloor, smooth, oneMinusSmooth;
    };

    Coefficients<double> getCoefficients() const noexcept
    {
        return { attackEnvCoeff, 1.0 - attackEnvCoeff, releaseEnvCoeff, 1.0 - releaseEnvCoeff,
                 floorCoeff, 1.0 - floorCoeff, smoothCoeff, 1.0 - smoothCoeff };
    }

    /** The followers of the latest analysis: the attack and release envelopes rise at once and fall
        with 2 ms and 9 ms, the floor falls at once and rises with 1 s, and the smoothed flux follows
        the floor with 0.5 s. A value type, written once for one detector and for several side by
        side (the band engine runs four in the lanes of a vector). */
    template <typename V>
    struct Followers
    {
        V attackEnv, releaseEnv, floor, smoothed;

        /** The followers one sample on, given the analysis' scaled and normalised flux. */
        SIMD_INLINE Followers next (V scaled, V norm, const Coefficients<V>& c) const noexcept
        {
            using namespace simd;
            const V newFloor = vmin (norm, c.floor * floor + c.oneMinusFloor * norm);
            return { vmax (scaled, c.attack * attackEnv + c.oneMinusAttack * scaled),
                     vmax (scaled, c.release * releaseEnv + c.oneMinusRelease * scaled),
                     newFloor,
                     c.smooth * smoothed + c.oneMinusSmooth * newFloor };
        }
    };

    /** Attack and release proposals in ms from the envelopes, the shortest being `minimumMs`. (The
        band engine works the release out its own way, lane by lane; see BandProcessor.) */
    static void proposeTimes (double attack, double release, double minimumMs, double& attackOut, double& releaseOut) noexcept
    {
        const double a = proposeAttack (attack, minimumMs, attackOut);
        releaseOut = juce::jlimit (minimumMs, 1000.0, 2000.0 / std::pow (juce::jmax (release, 0.001), 0.8) - a);
    }

    /** The attack proposal; returns the unclamped 160 / max(attack, 0.001) that the release uses. */
    template <typename V>
    SIMD_INLINE static V proposeAttack (V attack, V minimumMs, V& attackOut) noexcept
    {
        using namespace simd;
        const V a = broadcast<V> (160.0) / vmax (attack, broadcast<V> (0.001));
        attackOut = vlimit (vmin (minimumMs, broadcast<V> (80.0)), broadcast<V> (80.0), a);
        return a;
    }

    /** Clears the analysis and envelopes if a non-finite key has reached them; allocation-free. */
    void recoverFromNonFinite() noexcept;

    Followers<double> followers {};
    double attackMs = 80.0;
    double releaseMs = 1000.0;
    double minimumTimeMs = 0.1;

    //==============================================================================
    double getSmoothedFlux() const noexcept { return followers.smoothed; }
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
    double fluxGain = 1.0;
};

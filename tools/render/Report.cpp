/*
 * Builds the plot's trace in bounded memory and prints the summary at the end of a render.
 * TraceBuilder collects input and output peaks by sample position and gain reduction by output
 * span, in frames of frameLength samples. ensureFrames grows the arrays. Past maxFrames it calls
 * mergePairs, which halves the frame count and doubles frameLength. finish converts the peaks to
 * dB in a RenderTrace.
 */
#include "Report.h"

#include "Sources.h"

#include "plugin/ParameterTable.h"

#include <cmath>
#include <iostream>

namespace tarnwick_render
{
    // One frame is 10 ms rounded to whole samples, with a minimum of one: 480 samples at 48 kHz,
    // 441 at 44.1 kHz.
    TraceBuilder::TraceBuilder (double rate) : sampleRate (rate), frameLength (std::max<juce::int64> (1, std::llround (0.01 * rate))) {}

    void TraceBuilder::addReduction (const std::array<float, 4>& values, juce::int64 outputEnd)
    {
        if (outputEnd <= reducedUpTo)
            return;  // still inside the latency: no output yet

        // ensureFrames has to run before first and last are computed, because a merge doubles
        // frameLength and moves every index. Example: frameLength 480, reducedUpTo 0 and outputEnd
        // 1000 cover frames 0 to 2. The next block starts again at frame 2, which keeps the larger
        // of the two values.
        ensureFrames ((size_t) ((outputEnd + frameLength - 1) / frameLength));
        const auto first = (size_t) (reducedUpTo / frameLength), last = (size_t) ((outputEnd - 1) / frameLength);
        for (size_t k = first; k <= last; ++k)
            for (size_t b = 0; b < 4; ++b)
                reduction[b][k] = std::max (reduction[b][k], values[b]);
        reducedUpTo = outputEnd;
    }

    RenderTrace TraceBuilder::finish (juce::int64 length)
    {
        ensureFrames ((size_t) ((length + frameLength - 1) / frameLength));
        // This is counted after ensureFrames, so it uses the possibly doubled frameLength and
        // never exceeds the frames allocated.
        const size_t frames = (size_t) ((length + frameLength - 1) / frameLength);

        RenderTrace t;
        t.frameSeconds = (double) frameLength / sampleRate;
        // Silent frames get a floor of -120 dB instead of minus infinity. A peak of 0.5 gives
        // about -6 dB.
        auto toDb = [] (float peak) { return peak > 0.0f ? 20.0f * std::log10 (peak) : -120.0f; };
        for (size_t k = 0; k < frames; ++k)
        {
            t.inputDb.push_back (toDb (inputPeak[k]));
            t.outputDb.push_back (toDb (outputPeak[k]));
            for (size_t b = 0; b < 4; ++b)
                t.gainReductionDb[b].push_back (reduction[b][k]);
        }
        return t;
    }

    void TraceBuilder::add (std::vector<float>& peaks, const float* x, int channels, juce::int64 position, int numFrames)
    {
        for (int i = 0; i < numFrames; ++i)
        {
            ensureFrames ((size_t) ((position + i) / frameLength) + 1);
            const auto idx = (size_t) ((position + i) / frameLength);  // frames may have merged
            for (int ch = 0; ch < channels; ++ch)
                peaks[idx] = std::max (peaks[idx], std::abs (x[(size_t) i * (size_t) channels + (size_t) ch]));
        }
    }

    void TraceBuilder::ensureFrames (size_t needed)
    {
        while (needed > maxFrames)
        {
            mergePairs();
            // Each merge halves the frames needed at the new length, rounding up, until they fit
            // within maxFrames.
            needed = (needed + 1) / 2;
        }
        if (needed > frameCount())
        {
            inputPeak.resize (needed, 0.0f);
            outputPeak.resize (needed, 0.0f);
            for (auto& r : reduction)
                r.resize (needed, 0.0f);
        }
    }

    void TraceBuilder::mergePairs()
    {
        // An odd last frame is paired with itself, so 5 frames become 3 and frame 2 comes from
        // frame 4 alone. Merging in place works because frame k is written only after frames 2k
        // and 2k+1 are read.
        const size_t half = (frameCount() + 1) / 2;
        for (size_t k = 0; k < half; ++k)
        {
            const size_t a = 2 * k, b = std::min (2 * k + 1, frameCount() - 1);
            inputPeak[k] = std::max (inputPeak[a], inputPeak[b]);
            outputPeak[k] = std::max (outputPeak[a], outputPeak[b]);
            for (auto& r : reduction)
                r[k] = std::max (r[a], r[b]);  // the most reduction in the merged frame
        }
        inputPeak.resize (half);
        outputPeak.resize (half);
        for (auto& r : reduction)
            r.resize (half);
        frameLength *= 2;
    }

    void printSummary (const RenderResult& r)
    {
        // 64 samples of latency at 48000 Hz print as 1.33 ms.
        std::cout << "latency: " << r.latency << " samples (" << juce::String (1000.0 * r.latency / r.sampleRate, 2) << " ms)\n"
                  << "length:  " << framesText (r.frames, r.sampleRate) << "\n"
                  << "input:   peak " << r.input.peakText() << ", RMS " << r.input.rmsText() << "\n"
                  << "output:  peak " << r.output.peakText() << ", RMS " << r.output.rmsText() << "\n"
                  << "gain reduction per band (largest / mean):\n";
        for (int b = 0; b < 4; ++b)
            std::cout << "  " << juce::String (tarnwick::bandNames[b]).paddedRight (' ', 9)
                      << juce::String (r.maxReduction[(size_t) b], 1).paddedLeft (' ', 6) << " dB / "
                      << juce::String (r.blocks > 0 ? r.sumReduction[(size_t) b] / r.blocks : 0.0, 1) << " dB\n";
    }

} // namespace tarnwick_render

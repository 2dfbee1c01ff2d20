#pragma once

#include "dsp/Lookahead.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

/**
    A set of circular sample delays, one per channel, for delays of 0 up to the lookahead maximum at
    one sample rate. Kept in double whatever the buffer type, so a delayed signal is the input's
    exact value.

    Each sample writes its input before reading the delayed one, so a delay of 0 passes the input
    through. Contract: prepare() allocates; everything else is allocation-free and noexcept.
*/
class DelayLine
{
public:
    /** Sizes the lines for `numChannels` channels at `sampleRate` and clears them. */
    void prepare (double sampleRate, int numChannels)
    {
        length = (int) std::ceil (maxLookaheadSeconds * sampleRate) + 1;
        channels = std::max (0, numChannels);
        lines.assign ((size_t) channels * (size_t) length, 0.0);
        writePos = 0;
    }

    /** Silence in every line; the sizes stay. */
    void reset() noexcept
    {
        std::fill (lines.begin(), lines.end(), 0.0);
        writePos = 0;
    }

    int getNumChannels() const noexcept { return channels; }
    int getLength() const noexcept { return length; }
    int getMaxDelay() const noexcept { return std::max (0, length - 1); }

    /** Walks `numSamples` samples of channel `ch` from the current write position in stretches in
        which neither the write nor the read position wraps around the line, calling
        fn (writeAt, readAt, offset, count) for each (offset counts from the walk's start). Call
        advance() once after walking every channel. */
    template <typename Fn>
    SIMD_INLINE void forEachStretch (int ch, int numSamples, int delay, Fn&& fn) noexcept
    {
        double* const line = lines.data() + (size_t) ch * (size_t) length;
        int w = writePos;

        for (int n = 0; n < numSamples;)
        {
            int rp = w - delay;
            if (rp < 0)
                rp += length;

            const int stretch = std::min ({ numSamples - n, length - w, length - rp });
            fn (line + w, static_cast<const double*> (line + rp), n, stretch);

            n += stretch;
            w += stretch;
            if (w == length)
                w = 0;
        }
    }

    /** Calls fn (first, second) on every pair of values the first two lines hold, in place: the
        stored signal rewritten as another pair of components. */
    template <typename Fn>
    void forEachPair (Fn&& fn) noexcept
    {
        if (channels < 2)
            return;
        double* const first = lines.data();
        double* const second = first + length;
        for (int i = 0; i < length; ++i)
            fn (first[i], second[i]);
    }

    /** Moves the write position on by `numSamples`, for all channels. */
    SIMD_INLINE void advance (int numSamples) noexcept
    {
        if (length > 0)
            writePos = (int) (((std::int64_t) writePos + numSamples) % length);
    }

    /** Delays the first `numChannels` channels of `data` in place by `delay` samples. */
    template <typename SampleType>
    void process (SampleType* const* data, int numChannels, int numSamples, int delay) noexcept
    {
        if (length == 0)
            return;

        delay = std::clamp (delay, 0, getMaxDelay());

        for (int ch = 0; ch < std::min (numChannels, channels); ++ch)
        {
            SampleType* const x = data[ch];
            forEachStretch (ch, numSamples, delay, [x] (double* writeAt, const double* readAt, int offset, int count)
            {
                for (int k = 0; k < count; ++k)
                {
                    writeAt[k] = (double) x[offset + k];
                    x[offset + k] = (SampleType) readAt[k];
                }
            });
        }

        advance (numSamples);
    }

private:
    std::vector<double> lines;  // channel-major: channel ch at [ch * length]
    int channels = 0;
    int length = 0;
    int writePos = 0;
};

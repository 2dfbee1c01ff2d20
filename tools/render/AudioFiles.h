#pragma once

// Audio files through libsndfile, the field's standard reader: WAV, RF64, W64, AIFF, FLAC, Ogg
// Vorbis, Opus and MP3 in; WAV (RF64 past 4 GB), FLAC, AIFF, Ogg Vorbis and Opus out. Read and
// written a block at a time, so no file is ever held in memory.

#include "RenderError.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

struct sf_private_tag;

namespace tarnwick_render
{
    /** An audio file open for reading, judged by what it holds: its length is the frames really
        there, whatever its header claims. */
    class AudioInput
    {
    public:
        /** Opens `file`, or throws a RenderError that says why, naming the file as `shownAs`. */
        AudioInput (const juce::File& file, const juce::String& shownAs);
        ~AudioInput();

        AudioInput (const AudioInput&) = delete;
        AudioInput& operator= (const AudioInput&) = delete;

        int getNumChannels() const noexcept { return channels; }
        double getSampleRate() const noexcept { return sampleRate; }
        juce::int64 getLengthInFrames() const noexcept { return frames; }

        /** The length the header claims, when it claims more than the file holds (a file cut short). */
        std::optional<juce::int64> getClaimedLength() const noexcept { return claimedFrames; }

        /** Reads up to `numFrames` interleaved frames; returns how many were read (0 at the end). */
        int read (float* interleaved, int numFrames);

    private:
        sf_private_tag* handle = nullptr;
        int channels = 0;
        double sampleRate = 0.0;
        juce::int64 frames = 0;
        std::optional<juce::int64> claimedFrames;
    };

    /** What a file name's extension asks for, and whether `bits` fits it. */
    struct OutputFormat
    {
        int sndfileFormat = 0;
        juce::String name;
    };

    /** The format for a target's extension with `bits` per sample (16, 24 or 32 = float, or 0 for the
        format's own default); a RenderError when there is none. */
    OutputFormat outputFormatFor (const juce::File& target, int bits, double sampleRate);

    /** An audio file being written onto an open file descriptor (which the caller closes). Every
        failure, on opening, writing or finishing, is a RenderError. */
    class AudioOutput
    {
    public:
        AudioOutput (int fileDescriptor, const OutputFormat& format, double sampleRate, int numChannels);
        ~AudioOutput();

        AudioOutput (const AudioOutput&) = delete;
        AudioOutput& operator= (const AudioOutput&) = delete;

        /** Writes interleaved frames. */
        void write (const float* interleaved, int numFrames);

        /** Finishes the file (headers, encoder tails). */
        void close();

    private:
        sf_private_tag* handle = nullptr;
        int channels = 0;
    };
} // namespace tarnwick_render

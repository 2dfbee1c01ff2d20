#pragma once

// Where the audio comes from and where results go: audio files and the demo phrase as sources read a
// block at a time; the rendered audio, the plot and the state written safely as sinks.

#include "AudioFiles.h"
#include "Report.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>

class TarnwickAudioProcessor;

namespace tarnwick_render
{
    /** Audio a block at a time: a file through libsndfile, or the demo phrase. */
    struct Source
    {
        juce::String name;
        int channels = 0;
        double sampleRate = 0.0;
        std::function<int (float* interleaved, int numFrames)> read;  // returns frames read, 0 at the end

        /** Reads until `numFrames` are in or the source has ended. */
        int readFully (float* interleaved, int numFrames);
    };

    /** An audio file opened as the tool reads one: mono or stereo at a sane rate, judged by what it
        holds (a file cut short is read for the frames it has, with a warning naming both lengths). */
    std::unique_ptr<AudioInput> openAudio (const juce::String& path, const char* what);

    Source sourceFor (AudioInput& input, const juce::String& name);

    /** The demo phrase, held in memory (it is ten seconds long). */
    Source phraseSource (const juce::AudioBuffer<float>& phrase, double sampleRate);

    juce::String framesText (juce::int64 frames, double sampleRate);

    /** Where rendered audio goes, a block of interleaved frames at a time. */
    using Sink = std::function<void (const float* interleaved, int numFrames)>;

    /** An audio file of the format the target's name asks for, filled by `fill` through the sink it
        is handed, written safely. */
    void writeAudioFile (const juce::File& target, int bits, double sampleRate, int channels,
                         const std::function<void (const Sink&)>& fill);

    void writePlot (const juce::File& target, const RenderTrace& trace);

    void writeState (TarnwickAudioProcessor&, const juce::File& target);
} // namespace tarnwick_render

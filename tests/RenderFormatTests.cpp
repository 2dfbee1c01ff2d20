// tarnwick-render with the files people have: every format read and written, files that lie about
// their length, a long file in bounded memory, and a folder of files with a broken one among them.

#include "PipelineRig.h"
#include "ProgramRun.h"

using namespace tarnwick_test;

namespace
{
    using Run = ProgramRun;

    // Runs the render tool at TARNWICK_RENDER_PATH with the given arguments through runProgram, so
    // each result carries the exit code, the interleaved output and the peak resident memory. No
    // extra environment is passed.
    Run runTool (const juce::StringArray& args)
    {
        juce::StringArray command { TARNWICK_RENDER_PATH };
        command.addArray (args);
        return runProgram (command);
    }

    /** The processor run directly on `in` with the settings the tests pass to the tool. */
    Audio direct (const Audio& in)
    {
        // The rig is built at the input's own rate and channel count, so each reference matches
        // the decoded file it is compared with rather than the original source signal.
        Rig rig ((double) in.sampleRate, in.channels);
        // These two values must stay in step with toolSettings below. If they differ, the tool and
        // the reference render with different thresholds and every comparison fails.
        rig.set ("threshLowMid", -24.0f);
        rig.set ("threshHigh", -30.0f);
        rig.prepare (512);
        // The input buffer is made latency frames longer than the input, so the delayed end of the
        // real signal still comes out of the processor. For example, 48000 frames with latency L
        // gives a buffer of 48000 + L.
        const int latency = rig.processor.getLatencySamples();
        Signal s (in.channels, in.length() + latency);
        // De-interleaves the input: frame i of channel ch sits at index i * channels + ch in
        // Audio.frames.
        for (int i = 0; i < in.length(); ++i)
            for (int ch = 0; ch < in.channels; ++ch)
                s.at (ch, i) = in.frames[(size_t) (i * in.channels + ch)];
        // Processed in 512-frame blocks, the same size that prepare was given.
        const auto out = rig.run (s, nullptr, 512);

        // The result keeps the input's length. Reading out at i + latency drops the first latency
        // frames, which lines the output up with the input the way the tool's output is expected
        // to be.
        Audio a { std::vector<float> (in.frames.size()), in.channels, in.sampleRate };
        for (int i = 0; i < in.length(); ++i)
            for (int ch = 0; ch < in.channels; ++ch)
                a.frames[(size_t) (i * in.channels + ch)] = (float) out.at (ch, i + latency);
        return a;
    }

    // The settings passed to the tool in every rendering test here. They match the values that
    // direct() sets on the rig.
    const juce::StringArray toolSettings { "--set", "threshLowMid=-24", "--set", "threshHigh=-30" };

    // Root mean square of all values. An empty vector divides by 1 and gives 0 rather than NaN.
    double rms (const std::vector<float>& x)
    {
        double sum = 0.0;
        for (float v : x)
            sum += (double) v * v;
        return std::sqrt (sum / (double) std::max<size_t> (1, x.size()));
    }
} // namespace

// Each case writes the music source in one format and renders it to another, adding --bits when
// one is given. The result is compared against direct() run on what libsndfile decodes from that
// input, so the input's own quantisation or lossy coding is not counted as the tool's error.
TEST (RenderFormats, EveryFormatInAndOutMatchesTheProcessorRunDirectly)
{
    struct Case
    {
        const char* in;
        int inFormat;
        const char* out;
        // Passed as --bits when not null. Null leaves the depth to the tool's choice for that
        // output format.
        const char* bits;
        double tolerance;  // per sample; the lossy outputs are judged by their error's RMS instead
        bool lossyOut;
    };
    // Each tolerance is one quantisation step of the output depth: 1/8388608 = 2^-23 for 24 bit
    // and 1/32768 = 2^-15 for 16 bit. Outputs given no --bits and a zero tolerance, such as the
    // float WAV and the WAV rendered from MP3, must match the reference exactly.
    const Case cases[] = {
        { "a.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "a-out.wav", nullptr, 0.0, false },
        { "b.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, "b-out.aiff", "24", 1.0 / 8388608.0, false },
        { "c.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, "c-out.flac", "16", 1.0 / 32768.0, false },
        { "d.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "d-out.wav", "24", 1.0 / 8388608.0, false },
        { "e.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "e-out.flac", nullptr, 1.0 / 8388608.0, false },
        { "f.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "f-out.ogg", nullptr, 0.0, true },
        { "g.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, "g-out.opus", nullptr, 0.0, true },
        { "h.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "h-out.wav", nullptr, 0.0, false },
    };

    TempDir tmp;
    // Two channels, one second at 48 kHz: 48000 frames.
    const auto source = music (2, 48000, 48000);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.in) + " -> " + c.out);
        ASSERT_TRUE (writeAudio (tmp.path (c.in), source, c.inFormat));

        juce::StringArray args { tmp.path (c.in), "-o", tmp.path (c.out) };
        args.addArray (toolSettings);
        if (c.bits != nullptr)
            args.addArray ({ "--bits", c.bits });
        const auto run = runTool (args);
        // On failure, the tool's own output is streamed into the assertion message.
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // What the tool read is what the library decodes from the input; the reference is the
        // processor run on exactly that.
        const auto decodedInput = readAudio (tmp.path (c.in));
        const auto expected = direct (decodedInput);
        const auto written = readAudio (tmp.path (c.out));
        ASSERT_EQ (written.channels, 2);
        EXPECT_EQ (written.sampleRate, 48000);

        if (c.lossyOut)
        {
            // A lossy encoder keeps the length within its frame and the sound, not the samples.
            ASSERT_GE (written.length(), expected.length() - 2048);
            // Only the overlapping frames are compared, since the encoder may pad or trim up to
            // 2048 frames.
            const size_t n = std::min (written.frames.size(), expected.frames.size());
            std::vector<float> error (n);
            for (size_t i = 0; i < n; ++i)
                error[i] = written.frames[i] - expected.frames[i];
            // The error's RMS must stay under a tenth of the reference's RMS, which is about 20 dB
            // down.
            EXPECT_LT (rms (error), 0.1 * rms (expected.frames));
            continue;
        }

        // Every non-lossy output must have exactly the input's frame count, which shows the
        // latency was removed with no leftover frames.
        ASSERT_EQ (written.length(), expected.length());
        for (size_t i = 0; i < expected.frames.size(); ++i)
            ASSERT_NEAR (written.frames[i], expected.frames[i], c.tolerance) << "value " << i;
    }
}

TEST (RenderFormats, InputsAreJudgedByWhatTheyHoldNotWhatTheirHeadersClaim)
{
    TempDir tmp;
    // Ten seconds of stereo at 48 kHz: 480000 frames, or 960000 floats.
    const auto source = music (2, 48000 * 10, 48000);
    ASSERT_TRUE (writeAudio (tmp.path ("full.wav"), source, SF_FORMAT_WAV | SF_FORMAT_FLOAT));

    // Cut at 0.1 s of its 10 s.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (juce::File (tmp.path ("full.wav")).loadFileAsData (bytes));
    // The header size is taken as whatever precedes the float samples: the file size minus 960000
    // * 4 bytes. This relies on the sample data ending the file.
    const auto headerBytes = bytes.getSize() - source.frames.size() * sizeof (float);
    // Keeps the header plus 4800 stereo float frames (0.1 s), while the header still states 480000
    // frames.
    juce::File (tmp.path ("cut.wav")).replaceWithData (bytes.getData(), headerBytes + 4800 * 2 * sizeof (float));

    // 44 bytes whose data chunk claims 4 GB.
    juce::MemoryBlock liar;
    {
        juce::MemoryOutputStream s (liar, false);
        // A RIFF size near 4 GB, then a 16-byte fmt chunk: format tag 3 (IEEE float), 2 channels,
        // 48000 Hz, byte rate 48000 * 8, block align 8, and 32 bits.
        s.write ("RIFF", 4); s.writeInt ((int) 0xFFFFFFF0); s.write ("WAVEfmt ", 8); s.writeInt (16);
        s.writeShort (3); s.writeShort (2); s.writeInt (48000); s.writeInt (48000 * 8); s.writeShort (8); s.writeShort (32);
        // The data chunk's declared size, with no sample bytes after it, so the file ends at 44
        // bytes.
        s.write ("data", 4); s.writeInt ((int) 0xFFFFFFE0);
    }
    juce::File (tmp.path ("liar.wav")).replaceWithData (liar.getData(), liar.getSize());

    // The frames each output must hold and the part of the warning each run must print. The liar's
    // claimed length is only checked through its "holds 0 frames" tail.
    struct Case { const char* file; int frames; const char* claim; };
    for (const auto& c : { Case { "cut.wav", 4800, "claims 480000 frames (10.000 s) but it holds 4800 frames (0.100 s)" },
                           Case { "liar.wav", 0, "but it holds 0 frames" } })
    {
        SCOPED_TRACE (c.file);
        const auto run = runTool ({ tmp.path (c.file), "-o", tmp.path ("out.wav") });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        // Exit code 0 together with this warning means a short input is rendered with what it
        // holds, not refused.
        EXPECT_TRUE (run.output.contains ("warning: " + tmp.path (c.file) + " is cut short")) << run.output;
        EXPECT_TRUE (run.output.contains (c.claim)) << run.output;
        const auto out = readAudio (tmp.path ("out.wav"));
        EXPECT_EQ (out.length(), c.frames);
       #if ! TARNWICK_SANITIZED
        // The 200 MB cap would be exceeded by any buffer sized from the liar's 4 GB claim. The
        // check is left out of sanitized builds, where sanitizer overhead inflates resident
        // memory.
        EXPECT_LT (run.peakKilobytes, 200 * 1024) << "nothing is sized by what a header claims";
       #endif
    }
}

TEST (RenderFormats, ALongFileRendersInBoundedMemory)
{
    TempDir tmp;
   #if TARNWICK_SANITIZED
    const int minutes = 1;
   #else
    const int minutes = 10;
   #endif
    const int fs = 48000;
    {
        // Written a second at a time: the test itself need not hold it either.
        SF_INFO info { 0, fs, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0 };
        // The SF_INFO fields are, in order: frames, samplerate, channels, format, sections and
        // seekable. At 16-bit PCM, ten minutes is 600 * 48000 * 2 * 2 = 115200000 bytes of
        // samples.
        SNDFILE* f = sf_open (tmp.path ("long.wav").toRawUTF8(), SFM_WRITE, &info);
        ASSERT_NE (f, nullptr);
        const auto second = music (2, fs, fs);
        // The same one-second block is written minutes * 60 times, and each write must report all
        // fs frames.
        for (int s = 0; s < minutes * 60; ++s)
            ASSERT_EQ (sf_writef_float (f, second.frames.data(), fs), fs);
        sf_close (f);
    }

    // --plot also writes a PNG covering the whole run, so plotting falls under the same memory
    // bound.
    auto args = juce::StringArray { tmp.path ("long.wav"), "-o", tmp.path ("long-out.wav"), "--plot", tmp.path ("long.png") };
    args.addArray (toolSettings);
    const auto run = runTool (args);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    SF_INFO info {};
    SNDFILE* f = sf_open (tmp.path ("long-out.wav").toRawUTF8(), SFM_READ, &info);
    ASSERT_NE (f, nullptr);
    // The output header must report 10 * 60 * 48000 = 28800000 frames, a product formed in
    // sf_count_t.
    EXPECT_EQ (info.frames, (sf_count_t) minutes * 60 * fs);
    sf_close (f);
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (juce::File (tmp.path ("long.png"))).isValid());

    // Printed so the figure appears in the test log whether or not the check below runs. As
    // floats, 28800000 frames * 2 channels * 4 bytes is 230 MB for each of the input and the
    // output.
    std::cout << "[ " << minutes << " min of 48 kHz stereo: peak resident memory " << run.peakKilobytes / 1024 << " MB ]\n";
   #if ! TARNWICK_SANITIZED
    // The whole file as floats, in and out, would be 460 MB.
    EXPECT_LT (run.peakKilobytes, 200 * 1024);
   #endif
}

TEST (RenderFormats, AFolderOfFilesRendersAroundABrokenOne)
{
    TempDir tmp;
    // 9600 frames is 0.2 s at 48 kHz.
    const auto source = music (2, 9600, 48000);
    for (auto* name : { "one.wav", "two.flac", "three.aiff" })
    {
        // Picks the libsndfile format from the extension: FLAC and AIFF as 24-bit PCM, anything
        // else as float WAV.
        const int format = juce::String (name).endsWith (".flac") ? SF_FORMAT_FLAC | SF_FORMAT_PCM_24
                           : juce::String (name).endsWith (".aiff") ? SF_FORMAT_AIFF | SF_FORMAT_PCM_24
                                                                    : SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        ASSERT_TRUE (writeAudio (tmp.path (name), source, format));
    }
    // Plain text under a .wav name, so the tool must fail it on its content.
    juce::File (tmp.path ("broken.wav")).replaceWithText ("not audio at all");

    // Another one.wav from another folder would land on the same output: reported, not raced.
    tmp.dir.getChildFile ("elsewhere").createDirectory();
    ASSERT_TRUE (writeAudio (tmp.path ("elsewhere/one.wav"), source, SF_FORMAT_WAV | SF_FORMAT_FLOAT));

    // Five inputs, rendered two at a time with -j 2. The trailing slash on -o names an output
    // folder, and each output keeps its input's file name, which is why elsewhere/one.wav collides
    // with one.wav.
    auto args = juce::StringArray { tmp.path ("one.wav"), tmp.path ("broken.wav"), tmp.path ("two.flac"),
                                    tmp.path ("three.aiff"), tmp.path ("elsewhere/one.wav"),
                                    "-o", tmp.path ("rendered") + "/", "-j", "2" };
    args.addArray (toolSettings);
    const auto run = runTool (args);

    // A single failed file makes the whole run exit nonzero, even though other files rendered.
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.output.contains ("FAILED  " + tmp.path ("broken.wav") + ": cannot read")) << run.output;
    EXPECT_TRUE (run.output.contains ("FAILED  " + tmp.path ("elsewhere/one.wav") + ": another input")) << run.output;
    // 3 of 5, because broken.wav and the second one.wav both fail.
    EXPECT_TRUE (run.output.contains ("rendered 3 of 5 files")) << run.output;
    for (auto* name : { "one.wav", "two.flac", "three.aiff" })
    {
        SCOPED_TRACE (name);
        const auto out = readAudio (tmp.path (juce::String ("rendered/") + name));
        // Each rendered file keeps the input's 9600-frame length.
        EXPECT_EQ (out.length(), 9600);
        EXPECT_EQ (out.channels, 2);
    }
    // A failed input leaves no output file behind.
    EXPECT_FALSE (juce::File (tmp.path ("rendered/broken.wav")).exists());
}

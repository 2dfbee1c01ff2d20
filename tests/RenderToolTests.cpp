// tarnwick-render as a user runs it: its output against the processor run directly, its errors,
// state files and the built-in demo.

#include "PipelineRig.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

using namespace tarnwick_test;

namespace
{
    // The result of one run through juce::ChildProcess. Unlike ProgramRun, it has no memory
    // figure.
    struct ToolRun
    {
        int exitCode = -1;
        juce::String output;
    };

    // Runs the tool, collecting stdout and stderr together, then waits up to 60 s for it to
    // finish. If the start fails, exitCode stays -1 and the output stays empty.
    ToolRun runTool (const juce::StringArray& args)
    {
        juce::StringArray command;
        command.add (TARNWICK_RENDER_PATH);
        command.addArray (args);
        juce::ChildProcess process;
        ToolRun r;
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return r;
        // All output is read before waiting, so the child is never left blocked on a full pipe
        // while the test waits.
        r.output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        // getExitCode returns an unsigned value, so it is cast to int for the comparisons.
        r.exitCode = (int) process.getExitCode();
        return r;
    }

    // Creates a unique directory under the temp folder and removes it, with everything inside, on
    // destruction. This clears each test's files even when an assertion returns early.
    struct TempDir
    {
        TempDir() : dir (juce::File::createTempFile ("tarnwick-render-test"))
        {
            dir.createDirectory();
        }
        ~TempDir() { dir.deleteRecursively(); }
        juce::String path (const char* name) const { return dir.getChildFile (name).getFullPathName(); }
        juce::File dir;
    };

    // Writes audio as a WAV file at the given depth, which defaults to 32. Any existing file is
    // deleted first, because a JUCE FileOutputStream opened on an existing file writes after its
    // current content.
    void writeWav (const juce::String& path, const juce::AudioBuffer<float>& audio, double fs, int bits = 32)
    {
        juce::File (path).deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (juce::File (path));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), fs, (unsigned) audio.getNumChannels(), bits, {}, 0));
        ASSERT_NE (writer, nullptr);
        // Once the writer exists it owns the stream, so the unique_ptr gives the stream up. The
        // writer's destruction at the end of the function deletes the stream and completes the
        // file.
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    // Reads any basic JUCE format into a buffer. It returns an empty buffer when no reader opens
    // the file, and reports the sample rate through fs when a pointer is given.
    juce::AudioBuffer<float> readWav (const juce::String& path, double* fs = nullptr)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (path)));
        juce::AudioBuffer<float> b;
        if (reader == nullptr)
            return b;
        b.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&b, 0, (int) reader->lengthInSamples, 0, true, true);
        if (fs != nullptr)
            *fs = reader->sampleRate;
        return b;
    }

    // Channel ch is a sine at 180 + 500 * ch Hz (180 and 680 Hz for stereo). It is scaled by an
    // envelope that swings between 0 and 1 at 3 Hz, for a peak of 0.6.
    juce::AudioBuffer<float> testSignal (int channels, int samples, double fs)
    {
        juce::AudioBuffer<float> b (channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
                b.setSample (ch, i, (float) (0.6 * std::sin (2.0 * M_PI * (180.0 + 500.0 * ch) * i / fs)
                                             * (0.5 + 0.5 * std::sin (2.0 * M_PI * 3.0 * i / fs))));
        return b;
    }
} // namespace

// Demands sample-exact equality for float and double processing, with and without latency
// compensation.
TEST (RenderTool, MatchesTheProcessorRunDirectly)
{
    TempDir tmp;
    const double fs = 44100.0;
    // 20000 samples at 44.1 kHz, written at writeWav's default depth of 32 bits.
    const auto input = testSignal (2, 20000, fs);
    writeWav (tmp.path ("in.wav"), input, fs);

    for (bool useDouble : { false, true })
        for (bool keepLatency : { false, true })
        {
            SCOPED_TRACE (std::string (useDouble ? "double" : "float") + (keepLatency ? ", keep latency" : ", aligned"));
            // Block size 300 is used on both sides, so the tool and the rig split the signal at
            // the same boundaries.
            juce::StringArray args { tmp.path ("in.wav"), "-o", tmp.path ("out.wav"), "--set", "threshLowMid=-24",
                                     "--set", "mode=on", "--set", "freqMid=800", "--block", "300" };
            if (useDouble) args.add ("--double");
            if (keepLatency) args.add ("--keep-latency");
            const auto run = runTool (args);
            ASSERT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE (run.output.contains ("set threshLowMid = -24.0 dB")) << run.output;
            EXPECT_TRUE (run.output.contains ("set freqMid = 800 Hz")) << run.output;
            EXPECT_TRUE (run.output.contains ("latency: 88 samples")) << run.output;

            const auto out = readWav (tmp.path ("out.wav"));
            ASSERT_EQ (out.getNumChannels(), 2);
            ASSERT_EQ (out.getNumSamples(), input.getNumSamples());

            // useDouble is passed to the rig alongside --double on the command line, so both sides
            // take the same processing precision.
            Rig rig (fs, 2, 0, useDouble);
            rig.set ("threshLowMid", -24.0f);
            rig.set ("mode", 1.0f);
            rig.set ("freqMid", 800.0f);
            rig.prepare (300);
            // With --keep-latency, the file holds the raw delayed output and is compared from
            // index 0. Otherwise the reference is read from i + 88, with 88 extra input frames so
            // it stays full length to the end.
            const int latency = keepLatency ? 0 : 88;
            Signal in (2, input.getNumSamples() + latency);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    in.at (ch, i) = input.getSample (ch, i);
            const auto direct = rig.run (in, nullptr, 300);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    ASSERT_EQ (out.getSample (ch, i), (float) direct.at (ch, i + latency)) << ch << " " << i;
        }
}

// Each bad invocation must fail with a single line starting with the tool's error prefix. It must
// also leave no output file and no .partial file behind.
TEST (RenderTool, BadInputGivesOneClearLineAndNoOutput)
{
    TempDir tmp;
    writeWav (tmp.path ("in.wav"), testSignal (2, 2000, 48000.0), 48000.0);
    // A mono key file at 44.1 kHz, so it mismatches the 48 kHz input when used as the sidechain.
    writeWav (tmp.path ("sc44.wav"), testSignal (1, 2000, 44100.0), 44100.0);
    writeWav (tmp.path ("three.wav"), testSignal (3, 2000, 48000.0), 48000.0);
    juce::File (tmp.path ("notaudio.wav")).replaceWithText ("this is not a wave file");
    juce::File (tmp.path ("bad.state")).replaceWithText ("VC2! but not really");
    {
        // A block built to send an XML reader into endless recursion: rejected, not a crash.
        const std::string loop = "<?xml version=\"1.0\"?><!DOCTYPE TarnwickFullState [<!ENTITY a \"&a;\">]>"
                                 "<TarnwickFullState activeSlot=\"A\">&a;</TarnwickFullState>";
        juce::File (tmp.path ("loop.state")).replaceWithData (stateBlockAround (loop).getData(), stateBlockAround (loop).getSize());
    }

    struct Case { const char* what; juce::StringArray args; const char* message; };
    // in and out are shared by all the cases, and out must stay absent after each of them.
    const juce::String in = tmp.path ("in.wav"), out = tmp.path ("out.wav");
    const Case cases[] = {
        { "missing input", { tmp.path ("nope.wav"), "-o", out }, "not found" },
        { "unreadable format", { tmp.path ("notaudio.wav"), "-o", out }, "cannot read" },
        { "three channels", { tmp.path ("three.wav"), "-o", out }, "3 channels" },
        { "sidechain rate", { in, "-o", out, "--sidechain", tmp.path ("sc44.wav") }, "sidechain runs at 44100" },
        { "unknown id", { in, "-o", out, "--set", "threshold=-3" }, "valid IDs: bypass, inputGain, threshLow" },
        { "not a number", { in, "-o", out, "--set", "threshLow=loud" }, "not a number" },
        { "bad switch", { in, "-o", out, "--set", "mode=maybe" }, "not a switch value" },
        { "rejected state", { in, "-o", out, "--state", tmp.path ("bad.state") }, "rejected the state" },
        { "hostile state", { in, "-o", out, "--state", tmp.path ("loop.state") }, "rejected the state" },
        { "output is input", { in, "-o", in }, "overwrite the input" },
        { "no output", { in }, "no output file" },
        { "unknown option", { in, "-o", out, "--loud" }, "unknown option" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = runTool (c.args);
        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // Trimming first means a trailing newline is not counted. indexOfChar returning -1 then
        // proves the message is exactly one line.
        EXPECT_TRUE (run.output.trim().startsWith ("tarnwick-render: error:")) << run.output;
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << run.output;
        EXPECT_FALSE (juce::File (out).exists());
        EXPECT_EQ (tmp.dir.findChildFiles (juce::File::findFiles, false, ".*.partial").size(), 0);
    }

    // The input survives an attempt to overwrite it.
    EXPECT_EQ (readWav (in).getNumSamples(), 2000);
}

// Tries every combination of a read file (input, sidechain or state), a write option and four
// aliases of that file. Each run must be refused before anything is written, and the three read
// files must keep their original bytes.
TEST (RenderTool, NeverWritesOverAFileItReadsOrAnotherFileItWrites)
{
    TempDir tmp;
    writeWav (tmp.path ("in.wav"), testSignal (2, 2000, 48000.0), 48000.0);
    writeWav (tmp.path ("key.wav"), testSignal (1, 2000, 48000.0), 48000.0);
    {
        // A default processor's saved state, so --state always has a valid file to read.
        TarnwickAudioProcessor p;
        const auto block = saveState (p);
        juce::File (tmp.path ("my.state")).replaceWithData (block.getData(), block.getSize());
    }

    // Four ways to name the same file: its path, a ./ path, a symbolic link, a hard link.
    auto aliases = [&tmp] (const char* name) -> std::vector<std::pair<const char*, juce::String>>
    {
        const auto file = tmp.dir.getChildFile (name);
        const auto link = tmp.dir.getChildFile (juce::String ("link-") + name);
        const auto hard = tmp.dir.getChildFile (juce::String ("hard-") + name);
        // The links are created on the first call for a name and reused afterwards, because the
        // lambda runs again for each write option.
        if (! link.exists())
            file.createSymbolicLink (link, true);
        if (! hard.exists())
        {
            // A hard link shares the file's inode under a different path, so comparing path
            // strings alone cannot detect the clash.
            EXPECT_EQ (::link (file.getFullPathName().toRawUTF8(), hard.getFullPathName().toRawUTF8()), 0);
        }
        // The ./ form is relative to the test's working directory, which the child process
        // inherits, so the tool must resolve it to the same file.
        return { { "path", file.getFullPathName() },
                 { "./ path", "./" + file.getRelativePathFrom (juce::File::getCurrentWorkingDirectory()) },
                 { "symbolic link", link.getFullPathName() },
                 { "hard link", hard.getFullPathName() } };
    };

    struct Read { const char* file; juce::StringArray extra; };
    const Read reads[] = { { "in.wav", {} }, { "key.wav", { "--sidechain", tmp.path ("key.wav") } },
                           { "my.state", { "--state", tmp.path ("my.state") } } };
    const char* writeOptions[] = { "-o", "--plot", "--save-state" };

    // Snapshots the bytes of the three read files, so each run can be checked to have left them
    // unchanged.
    auto contents = [&tmp]
    {
        std::vector<juce::MemoryBlock> all;
        for (auto* name : { "in.wav", "key.wav", "my.state" })
        {
            juce::MemoryBlock m;
            tmp.dir.getChildFile (name).loadFileAsData (m);
            all.push_back (m);
        }
        return all;
    };
    const auto before = contents();

    for (const auto& read : reads)
        for (auto* option : writeOptions)
            for (const auto& [form, alias] : aliases (read.file))
            {
                SCOPED_TRACE (juce::String (option) + " onto " + read.file + " by its " + form);
                // in.wav is always the main input. For the sidechain and state cases, read.extra
                // adds the other read file, and the write option then points at one alias of it.
                juce::StringArray args { tmp.path ("in.wav") };
                args.addArray (read.extra);
                args.addArray ({ option, alias });
                // Options other than -o still need an output file, so they get -o out.wav, which
                // must never appear either.
                if (juce::String (option) != "-o")
                    args.addArray ({ "-o", tmp.path ("out.wav") });

                const auto run = runTool (args);
                EXPECT_NE (run.exitCode, 0);
                EXPECT_TRUE (run.output.contains ("would overwrite")) << run.output;
                EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << run.output;
                EXPECT_FALSE (tmp.dir.getChildFile ("out.wav").exists());
                EXPECT_TRUE (contents() == before);
            }

    // Two write targets naming one file.
    const auto both = runTool ({ tmp.path ("in.wav"), "-o", tmp.path ("out.wav"), "--plot", "./" + juce::File (tmp.path ("out.wav")).getRelativePathFrom (juce::File::getCurrentWorkingDirectory()) });
    // Here -o names out.wav by its absolute path and --plot names it by a ./ path.
    EXPECT_NE (both.exitCode, 0);
    EXPECT_TRUE (both.output.contains ("name the same file")) << both.output;
    EXPECT_TRUE (contents() == before);
}

TEST (RenderTool, AWriteCutShortFailsAndLeavesTheOldFileWhole)
{
    TempDir tmp;
    writeWav (tmp.path ("in.wav"), testSignal (2, 24000, 48000.0), 48000.0);
    // Only 100 frames, so the render to small.wav stays under the size limit and only the write to
    // keep.wav hits it.
    writeWav (tmp.path ("tiny.wav"), testSignal (2, 100, 48000.0), 48000.0);  // its output fits under the limit
    // keep.wav is rendered with no limit. It is the file every case below must leave byte for byte
    // as it is.
    ASSERT_EQ (runTool ({ tmp.path ("in.wav"), "-o", tmp.path ("keep.wav") }).exitCode, 0);
    juce::MemoryBlock kept;
    ASSERT_TRUE (juce::File (tmp.path ("keep.wav")).loadFileAsData (kept));

    struct Case { const char* what; juce::StringArray args; };
    const Case cases[] = {
        { "-o", { tmp.path ("in.wav"), "-o", tmp.path ("keep.wav") } },
        { "--plot", { tmp.path ("tiny.wav"), "-o", tmp.path ("small.wav"), "--plot", tmp.path ("keep.wav") } },
        { "--save-state", { tmp.path ("tiny.wav"), "-o", tmp.path ("small.wav"), "--save-state", tmp.path ("keep.wav") } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A 2 KiB file-size limit (the shell counts 512-byte blocks), as a full disk or a quota
        // would cut the write short.
        juce::StringArray command { "/bin/sh", "-c", "ulimit -f 4 && exec \"$0\" \"$@\"", TARNWICK_RENDER_PATH };
        // The tool path becomes $0 and these arguments become $@. exec replaces the shell, so the
        // ulimit applies to the tool process itself.
        command.addArray (c.args);

        juce::ChildProcess process;
        ASSERT_TRUE (process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);

        // getExitCode is unsigned, hence the comparison with 0u.
        EXPECT_NE (process.getExitCode(), 0u);
        EXPECT_TRUE (output.contains ("tarnwick-render: error: cannot write " + tmp.path ("keep.wav"))) << output;
        juce::MemoryBlock now;
        ASSERT_TRUE (juce::File (tmp.path ("keep.wav")).loadFileAsData (now));
        // Equality with the earlier render shows that the failed write left the old keep.wav
        // whole.
        EXPECT_TRUE (now == kept);
        EXPECT_EQ (tmp.dir.findChildFiles (juce::File::findFiles, false, "*.partial").size(), 0);
    }
}

// Settings given with --set and saved with --save-state, then loaded back with --state, must
// reproduce the output bit for bit.
TEST (RenderTool, SavedStateReproducesTheSameOutput)
{
    TempDir tmp;
    writeWav (tmp.path ("in.wav"), testSignal (1, 9000, 48000.0), 48000.0);

    auto first = runTool ({ tmp.path ("in.wav"), "-o", tmp.path ("a.wav"), "--set", "threshHigh=-30", "--set", "autoGain=on",
                            "--set", "mix=75", "--save-state", tmp.path ("settings.state") });
    ASSERT_EQ (first.exitCode, 0) << first.output;

    // The saved block is what a DAW stores: the plug-in's own state document.
    juce::MemoryBlock block;
    ASSERT_TRUE (juce::File (tmp.path ("settings.state")).loadFileAsData (block));
    TarnwickAudioProcessor p;
    // The processor accepting the block and reading mix as 75 shows the file is the processor's
    // own state format.
    ASSERT_TRUE (p.restoreState (block.getData(), (int) block.getSize()));
    EXPECT_EQ (getParam (p, "mix"), 75.0f);

    auto second = runTool ({ tmp.path ("in.wav"), "-o", tmp.path ("b.wav"), "--state", tmp.path ("settings.state") });
    ASSERT_EQ (second.exitCode, 0) << second.output;

    const auto a = readWav (tmp.path ("a.wav")), b = readWav (tmp.path ("b.wav"));
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int i = 0; i < a.getNumSamples(); ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i));
}

TEST (RenderTool, DemoRunsEndToEnd)
{
    TempDir tmp;
    // With no input file, the tool renders its built-in demo into the folder named by -o.
    const auto run = runTool ({ "-o", tmp.path ("demo") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("the demo is in")) << run.output;

    double fs = 0;
    const auto in = readWav (tmp.path ("demo/demo-in.wav"), &fs);
    const auto out = readWav (tmp.path ("demo/demo-out.wav"));
    EXPECT_EQ (fs, 48000.0);
    EXPECT_EQ (in.getNumChannels(), 2);
    // 480000 samples is 10 s at 48 kHz.
    EXPECT_EQ (in.getNumSamples(), 480000);
    EXPECT_EQ (out.getNumSamples(), 480000);
    EXPECT_GT (out.getRMSLevel (0, 0, out.getNumSamples()), 0.01f);

    const auto image = juce::ImageFileFormat::loadFrom (juce::File (tmp.path ("demo/demo.png")));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1400);
    EXPECT_EQ (image.getHeight(), 720);

    // Every band did some work in the demo setting.
    for (const char* band : { "LOW ", "LOW-MID ", "HIGH-MID ", "HIGH " })
    {
        // Takes the text after a newline, two spaces and the band label, up to the next " dB", and
        // parses it as a number. For example, "\n  LOW 4.2 dB" gives 4.2. The trailing space in
        // each label stops "LOW " from matching "LOW-MID", and a missing line parses as 0 and
        // fails the check.
        const auto line = run.output.fromFirstOccurrenceOf ("\n  " + juce::String (band), false, false).upToFirstOccurrenceOf (" dB", false, false);
        EXPECT_GT (line.trim().getFloatValue(), 3.0f) << band;
    }
}

TEST (RenderTool, HelpAndManualPageShowEveryOption)
{
    const auto run = runTool ({ "--help" });
    EXPECT_EQ (run.exitCode, 0);
    // The manual page writes a dash as \- in its source.
    const auto manual = juce::File (TARNWICK_RENDER_MANUAL).loadFileAsString().replace ("\\-", "-");
    // Every option must appear both in the --help output and in the manual page.
    for (const char* option : { "--sidechain", "--set", "--state", "--save-state", "--block", "--double", "--plot",
                                "--keep-latency", "--bits", "--jobs", "--version", "--output" })
    {
        EXPECT_TRUE (run.output.contains (option)) << option;
        EXPECT_TRUE (manual.contains (option)) << option;
    }
    EXPECT_TRUE (run.output.contains ("examples:"));

    const auto version = runTool ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    // The trimmed output must be exactly the tool name followed by TARNWICK_VERSION_STRING.
    EXPECT_EQ (version.output.trim(), juce::String ("tarnwick-render ") + TARNWICK_VERSION_STRING);
}

TEST (SnapshotTool, RendersTheWindowAtBothScales)
{
    TempDir tmp;
    juce::ChildProcess process;
    // Runs the snapshot tool with its output folder set to shots inside the temp directory.
    ASSERT_TRUE (process.start (juce::StringArray { TARNWICK_SNAPSHOT_PATH, "-o", tmp.path ("shots"), "--gr", "3,6,9,12" },
                                juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    ASSERT_EQ (process.getExitCode(), 0u) << output;

    // The 2x image must be exactly twice the 1x size in each dimension: 728 x 340 becomes 1456 x
    // 680.
    for (const auto& [name, w, h] : { std::tuple { "shots/editor-1x.png", 728, 340 }, std::tuple { "shots/editor-2x.png", 1456, 680 } })
    {
        const auto image = juce::ImageFileFormat::loadFrom (juce::File (tmp.path (name)));
        ASSERT_TRUE (image.isValid()) << name;
        EXPECT_EQ (image.getWidth(), w);
        EXPECT_EQ (image.getHeight(), h);
    }
}

// Tarnwick inside the DAW Debian ships: Ardour 7, driven headless by its Lua session tool on the
// Dummy backend (tests/ardour/session.lua does the steps, each in a process of its own). For the VST3
// and the LV2 build: Ardour finds and inserts it, sets it up, renders exactly what tarnwick-render
// renders, saves and reloads it to the same bits, bypasses it to the input itself, lists the
// factory presets and loads one to exactly its values.
//
// Every step runs under gdb, so a crash comes with the crashing thread's backtrace and a hang with
// every thread's. A crash anywhere in our module fails the test, and so does a hang. Debian's Ardour
// 7.3 also crashes in its own code now and then (heap corruption, seen with no plug-in of ours
// loaded at all): such a step is run again, up to three times, and the test says so.

#include "PresetTexts.h"
#include "ProgramRun.h"

#include "plugin/settings/UserPresets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>

using namespace tarnwick_test;

namespace
{
    constexpr const char* ardourLibraries = "/usr/lib/ardour7";
    constexpr int stepTimeoutSeconds = 120;  // a step takes about five seconds
    constexpr int maxAttempts = 3;

    /** A home of its own for Ardour: its configuration, caches and plug-in folders, holding only the
        build under test and the test signal. */
    struct ArdourHome
    {
        TempDir root;

        juce::File home() const { return root.dir; }
        juce::File config() const { return root.dir.getChildFile (".config/ardour7"); }

        juce::StringArray environment() const
        {
            const auto h = home().getFullPathName();
            return { "HOME=" + h, "XDG_CONFIG_HOME=" + h + "/.config", "XDG_CACHE_HOME=" + h + "/.cache",
                     "XDG_DATA_HOME=" + h + "/.local/share", "LV2_PATH=" + h + "/.lv2", "VST3_PATH=" + h + "/.vst3",
                     "LANG=C.UTF-8", "LC_ALL=C.UTF-8" };
        }

        ArdourHome()
        {
            const juce::File scripts (TARNWICK_ARDOUR_SCRIPTS);
            config().getChildFile ("scripts").createDirectory();
            scripts.getChildFile ("test-signal.lua").copyFileTo (config().getChildFile ("scripts/test-signal.lua"));

            // The factory presets as the build installs them, beside a user's own (userPreset).
            const auto presets = home().getChildFile (".vst3/presets/RUXA/Tarnwick");
            presets.createDirectory();
            for (const auto& f : juce::File (TARNWICK_VST3_PRESETS_DIR).findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
                f.copyFileTo (presets.getChildFile (f.getFileName()));
            home().getChildFile (".lv2").createDirectory();
            juce::File (TARNWICK_VST3_BUNDLE).createSymbolicLink (home().getChildFile (".vst3/Tarnwick.vst3"), true);
            juce::File (TARNWICK_LV2_BUNDLE).createSymbolicLink (home().getChildFile (".lv2/Tarnwick.lv2"), true);
        }

        /** Ardour reads VST3 plug-ins from the cache its scanner writes (as after a user's rescan). */
        ProgramRun scanVst3() const
        {
            auto env = environment();
            env.add (juce::String ("LD_LIBRARY_PATH=") + ardourLibraries);
            return runProgram ({ juce::String (ardourLibraries) + "/ardour-vst3-scanner", "-q", "-f",
                                 home().getChildFile (".vst3/Tarnwick.vst3").getFullPathName() }, env);
        }
    };

    /** How one step went, over all its attempts. */
    struct StepResult
    {
        bool done = false;
        juce::String output;        // the last attempt's output: the script's lines and gdb's
        juce::String failure;       // why the step failed, with the evidence
        juce::StringArray notes;    // Ardour's own crashes that were survived

        juce::StringArray lines (const juce::String& tag) const
        {
            juce::StringArray found;
            for (const auto& line : juce::StringArray::fromLines (output))
                if (line.startsWith (tag + "\t"))
                    found.add (line.fromFirstOccurrenceOf ("\t", false, false));
            return found;
        }
    };

    /** The backtrace of the thread that received `signal`, from gdb's "thread apply all bt". */
    juce::String backtraceOfSignalledThread (const juce::String& output)
    {
        const auto lines = juce::StringArray::fromLines (output);
        juce::String threadNumber;
        for (const auto& line : lines)
            if (line.startsWith ("Thread ") && line.contains ("received signal"))
                threadNumber = line.fromFirstOccurrenceOf ("Thread ", false, false).upToFirstOccurrenceOf (" ", false, false);

        juce::String trace;
        bool inside = false;
        for (const auto& line : lines)
        {
            if (line.startsWith ("Thread "))
                inside = line.startsWith ("Thread " + threadNumber + " (");
            else if (inside && line.startsWith ("#"))
                trace << line << "\n";
        }
        return trace;
    }

    bool mentionsOurModule (const juce::String& text)
    {
        return text.contains ("Tarnwick.so") || text.contains ("libTarnwick.so");
    }

    /** Runs one step of session.lua under gdb, again after a crash in Ardour's own code. Before
        each attempt the session folder is put back as it was. */
    StepResult runStep (const ArdourHome& home, const juce::String& step, const juce::String& format,
                        const juce::File& session, const juce::String& argument = {})
    {
        TempDir snapshot;
        const auto saved = snapshot.dir.getChildFile ("session");
        if (session.isDirectory())
            session.copyDirectoryTo (saved);

        StepResult result;

        for (int attempt = 1; attempt <= maxAttempts; ++attempt)
        {
            session.deleteRecursively();
            if (saved.isDirectory())
                saved.copyDirectoryTo (session);

            // On a hang, timeout interrupts gdb, which then prints every thread's stack.
            juce::StringArray command { "timeout", "-s", "INT", "-k", "30", juce::String (stepTimeoutSeconds),
                                        "gdb", "-q", "-batch", "-return-child-result",
                                        "-ex", "set pagination off", "-ex", "set confirm off",
                                        "-ex", "handle SIGPIPE nostop noprint pass",
                                        "-ex", "run", "-ex", "thread apply all bt 40",
                                        "--args", "/bin/sh", "/usr/bin/ardour7-lua",
                                        juce::String (TARNWICK_ARDOUR_SCRIPTS) + "/session.lua",
                                        step, format, session.getFullPathName() };
            if (argument.isNotEmpty())
                command.add (argument);

            const auto run = runProgram (command, home.environment());
            result.output = run.output;
            result.done = run.output.contains ("\n" + step + "\tDONE");

            const bool hung = run.exitCode == 124 || run.output.contains ("received signal SIGINT");
            const bool crashed = ! hung && run.output.contains ("received signal SIG");
            const auto trace = backtraceOfSignalledThread (run.output);

            if (hung)
            {
                result.failure = "Ardour hung in step " + step + " (no answer in " + juce::String (stepTimeoutSeconds)
                                 + " s); its threads:\n" + run.output.fromFirstOccurrenceOf ("\nThread ", true, false).substring (0, 12000);
                return result;
            }

            if (crashed && mentionsOurModule (trace))
            {
                result.failure = "Ardour crashed inside Tarnwick in step " + step + ":\n" + trace;
                return result;
            }

            const auto where = trace.upToFirstOccurrenceOf ("\n", false, false);
            if (crashed && result.done)
            {
                result.notes.add ("step " + step + ": Ardour crashed in its own code while shutting down, after the step had finished ("
                                  + where + ")");
                return result;
            }

            if (result.done)
                return result;

            if (! crashed)
            {
                result.failure = "step " + step + " failed (exit code " + juce::String (run.exitCode) + "):\n" + run.output.getLastCharacters (6000);
                return result;
            }

            result.notes.add ("step " + step + ", attempt " + juce::String (attempt) + ": Ardour crashed in its own code ("
                              + where + "); running the step again");
        }

        result.failure = "step " + step + ": Ardour crashed in its own code " + juce::String (maxAttempts) + " times:\n"
                         + result.notes.joinIntoString ("\n");
        return result;
    }

    /** Everything the suite renders and reads for one format. */
    struct Scenario
    {
        juce::String format;
        juce::String insertArgument;              // control settings ("index=value"), or a preset
        juce::StringArray renderSettings;         // the same setting for tarnwick-render
        juce::String presetToLoad;
        juce::String latency;                     // samples, for the setting's lookahead at 48 kHz
    };

    const PresetText& preset (const std::vector<PresetText>& texts, const juce::String& name)
    {
        const auto* p = findPreset (texts, name);
        if (p == nullptr)
            throw std::runtime_error (("no preset " + name).toStdString());
        return *p;
    }

    /** The largest difference between two stereo renderings, from frame `from` on. */
    float largestDifference (const Audio& a, const Audio& b, int from)
    {
        float largest = 0.0f;
        const auto n = (size_t) juce::jmin (a.frames.size(), b.frames.size());
        for (size_t i = (size_t) from * 2; i < n; ++i)
            largest = juce::jmax (largest, std::abs (a.frames[i] - b.frames[i]));
        return largest;
    }

    /** A render the step bounced, one file per channel, as one stereo signal. */
    Audio bounced (const StepResult& step, const juce::String& name)
    {
        for (const auto& line : step.lines ("BOUNCED"))
        {
            const auto fields = juce::StringArray::fromTokens (line, "\t", "");
            if (fields.size() != 3 || fields[0] != name)
                continue;
            const auto left = readAudio (fields[1]), right = readAudio (fields[2]);
            if (left.channels != 1 || right.channels != 1 || left.length() != right.length())
                return {};
            Audio stereo { std::vector<float> ((size_t) left.length() * 2), 2, left.sampleRate };
            for (int i = 0; i < left.length(); ++i)
            {
                stereo.frames[(size_t) (2 * i)] = left.frames[(size_t) i];
                stereo.frames[(size_t) (2 * i + 1)] = right.frames[(size_t) i];
            }
            return stereo;
        }
        return {};
    }

    int firstSound (const Audio& a)
    {
        for (int i = 0; i < a.length(); ++i)
            for (int ch = 0; ch < a.channels; ++ch)
                if (a.frames[(size_t) (i * a.channels + ch)] != 0.0f)
                    return i;
        return a.length();
    }

    /** The parameter values the LV2 saved with the session: its state document, active slot. The
        session names the folder of the plug-in's latest state. */
    std::map<std::string, float> lv2SavedValues (const juce::File& session)
    {
        std::map<std::string, float> values;
        const auto sessionXml = juce::parseXML (session.getChildFile ("tarnwick.ardour"));
        if (sessionXml == nullptr)
            return values;

        juce::File stateFile;
        std::function<void (const juce::XmlElement&, const juce::XmlElement*)> find = [&] (const juce::XmlElement& e, const juce::XmlElement* parent)
        {
            if (e.hasTagName ("lv2") && e.hasAttribute ("state-dir") && parent != nullptr)
                stateFile = session.getChildFile ("plugins").getChildFile (parent->getStringAttribute ("id"))
                                .getChildFile (e.getStringAttribute ("state-dir")).getChildFile ("state.ttl");
            for (auto* child : e.getChildIterator())
                find (*child, &e);
        };
        find (*sessionXml, nullptr);

        const auto text = stateFile.loadFileAsString();
        const auto encoded = text.fromFirstOccurrenceOf ("tarnwick:StateString> \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        juce::MemoryBlock block;
        if (! block.fromBase64Encoding (encoded) || block.getSize() < 9)
            return values;

        // The block as the plug-in writes it: "VC2!", the text's length, the text, a zero.
        const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9));
        if (xml == nullptr)
            return values;

        const auto* slot = xml->getChildByName (xml->getStringAttribute ("activeSlot") == "B" ? "SlotB" : "SlotA");
        if (const auto* parameters = slot != nullptr ? slot->getChildByName ("Parameters") : nullptr)
            for (auto* p : parameters->getChildWithTagNameIterator ("PARAM"))
                values[p->getStringAttribute ("id").toStdString()] = (float) p->getDoubleAttribute ("value");
        return values;
    }

    /** What Ardour rendered is what tarnwick-render renders from the same input, sample for sample. */
    void expectTheToolRendersTheSame (const Scenario& scenario, const Audio& dry, const Audio& processed, const juce::File& folder)
    {
        SCOPED_TRACE ("what Ardour renders is what tarnwick-render renders from the same input, sample for sample");
        const auto input = folder.getChildFile ("dry.wav").getFullPathName();
        const auto output = folder.getChildFile ("rendered.wav").getFullPathName();
        ASSERT_TRUE (writeAudio (input, dry, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        juce::StringArray command { TARNWICK_RENDER_PATH, input, "-o", output };
        command.addArray (scenario.renderSettings);
        const auto render = runProgram (command);
        ASSERT_EQ (render.exitCode, 0) << render.output;
        const auto rendered = readAudio (output);
        ASSERT_EQ (rendered.length(), processed.length());
        EXPECT_EQ (largestDifference (processed, rendered, 0), 0.0f);
        EXPECT_GT (largestDifference (processed, dry, 0), 0.01f) << "the setting did nothing";
    }

    /** The plug-in's values after Ardour loaded a factory preset: the VST3's as Ardour's script
        printed them (normalised), the LV2's from the saved session's state. */
    void expectPresetValues (const Scenario& scenario, const PresetText& text, const StepResult& loaded, const juce::File& session)
    {
        const auto params = expectedParameters();

        if (scenario.format == "VST3")
        {
            const auto values = loaded.lines ("VALUE");
            ASSERT_EQ (values.size(), (int) params.size()) << loaded.output;
            for (size_t i = 0; i < params.size(); ++i)
            {
                SCOPED_TRACE (params[i].id);
                EXPECT_NEAR (values[(int) i].fromFirstOccurrenceOf ("\t", false, false).getFloatValue(),
                             normalisedValue (params[i], expectedValue (params[i], text)), 1e-6f);
            }
        }
        else
        {
            const auto values = lv2SavedValues (session);
            ASSERT_EQ (values.size(), params.size());
            for (const auto& param : params)
            {
                SCOPED_TRACE (param.id);
                EXPECT_NEAR (values.at (param.id), expectedValue (param, text), 1e-4f);
            }
        }
    }

    /** A preset of the user's own, as the plug-in's window saves it, in both formats. */
    PresetText userPreset (const ArdourHome& home)
    {
        const PresetText text { juce::CharPointer_UTF8 ("Glue \xc2\xbd"),
                                { { "threshLow", "-27.5" }, { "freqMid", "1234" }, { "mode", "on" }, { "mix", "61.5" },
                                  { "outputGain", "-1.5" } } };
        auto values = tarnwick::defaultValues();
        for (const auto& [id, value] : text.values)
        {
            const auto* row = tarnwick::findParameter (id.c_str());
            EXPECT_TRUE (row != nullptr && tarnwick::valueFromText (*row, value, values[(size_t) (row - tarnwick::parameterTable.data())]).wasOk());
        }
        const auto folders = UserPresets::Folders::under (home.home());
        for (const auto format : { UserPresets::Format::vst3, UserPresets::Format::lv2 })
            EXPECT_TRUE (UserPresets (folders, format).save (text.name, values, true).wasOk());
        return text;
    }

    class InArdour : public ::testing::TestWithParam<Scenario>
    {
    };
} // namespace

TEST_P (InArdour, ScansRendersReloadsBypassesAndLoadsPresets)
{
    ASSERT_TRUE (juce::File ("/usr/bin/ardour7-lua").existsAsFile()) << "Ardour 7 is not installed: run scripts/setup.sh";

    const auto& scenario = GetParam();
    const auto texts = presetTexts (juce::File (TARNWICK_PRESET_SOURCES));
    ArdourHome home;
    const auto own = userPreset (home);
    TempDir work;
    const auto session = work.dir.getChildFile ("session");

    const auto scan = home.scanVst3();
    ASSERT_EQ (scan.exitCode, 0) << scan.output;

    juce::StringArray survived;
    const auto step = [&] (const juce::String& name, const juce::String& argument = {})
    {
        auto result = runStep (home, name, scenario.format, session, argument);
        survived.addArray (result.notes);
        return result;
    };

    // The programme, recorded onto the track; then Tarnwick on it.
    const auto recorded = step ("record");
    ASSERT_TRUE (recorded.done) << recorded.failure;
    const auto dry = bounced (recorded, "dry");
    ASSERT_EQ (dry.channels, 2) << recorded.output;
    ASSERT_LT (firstSound (dry), dry.length() / 4) << "the recording is silent";

    const auto inserted = step ("insert", scenario.insertArgument);
    ASSERT_TRUE (inserted.done) << inserted.failure;

    {
        SCOPED_TRACE ("Ardour finds it by name and maker, and lists the factory presets and the user's own");
        ASSERT_EQ (inserted.lines ("FOUND").size(), 1) << inserted.output;
        EXPECT_TRUE (inserted.lines ("FOUND")[0].startsWith ("Tarnwick\tRUXA\t")) << inserted.lines ("FOUND")[0];
        const auto listed = inserted.lines ("PRESET");
        for (const auto& text : texts)
            EXPECT_TRUE (listed.contains (text.name)) << text.name << " is missing from " << listed.joinIntoString (", ")
                                                      << "\nWhat Ardour printed:\n" << inserted.output;
        EXPECT_TRUE (listed.contains (own.name)) << listed.joinIntoString (", ");
        // JUCE's LV2 also offers its one program, "Default", as a preset.
        EXPECT_EQ (listed.size() - (listed.contains ("Default") ? 1 : 0), (int) texts.size() + 1) << listed.joinIntoString (", ");
        EXPECT_EQ (inserted.lines ("LATENCY"), juce::StringArray (scenario.latency)) << "the setting's lookahead at 48 kHz";
    }

    const auto processed = bounced (inserted, "processed");
    ASSERT_EQ (processed.length(), dry.length()) << inserted.output;

    expectTheToolRendersTheSame (scenario, dry, processed, work.dir);

    {
        SCOPED_TRACE ("the saved session reloads, in a new process, to the same bits");
        const auto reloaded = step ("render", "reloaded");
        ASSERT_TRUE (reloaded.done) << reloaded.failure;
        const auto again = bounced (reloaded, "reloaded");
        ASSERT_EQ (again.length(), processed.length()) << reloaded.output;
        EXPECT_EQ (largestDifference (processed, again, 0), 0.0f);
    }

    {
        SCOPED_TRACE ("Ardour's bypass gives the input itself");
        const auto bypass = step ("bypass");
        ASSERT_TRUE (bypass.done) << bypass.failure;
        const auto bypassed = bounced (bypass, "bypassed");
        ASSERT_EQ (bypassed.length(), dry.length()) << bypass.output;
        EXPECT_EQ (largestDifference (bypassed, dry, 0), 0.0f);
    }

    {
        SCOPED_TRACE ("a factory preset loaded in Ardour reads back exactly its values");
        const auto loaded = step ("preset", scenario.presetToLoad);
        ASSERT_TRUE (loaded.done) << loaded.failure;
        expectPresetValues (scenario, preset (texts, scenario.presetToLoad), loaded, session);
    }

    {
        SCOPED_TRACE ("the user's own preset, saved as the window saves it, loads in Ardour to exactly its values");
        const auto loaded = step ("preset", own.name);
        ASSERT_TRUE (loaded.done) << loaded.failure;
        expectPresetValues (scenario, own, loaded, session);
    }

    for (const auto& note : survived)
        std::cout << "[ " << scenario.format << " ] " << note << "\n";
}

INSTANTIATE_TEST_SUITE_P (
    Formats, InArdour,
    ::testing::Values (
        // VST3: its controls, by Ardour's index: Input Gain +3 dB, LOW and LOW-MID thresholds -20 and
        // -24 dB, mode B.
        Scenario { "VST3", "1=0.5625 2=0.6666667 7=0.6 25=1",
                   { "--set", "inputGain=3", "--set", "threshLow=-20", "--set", "threshLowMid=-24", "--set", "mode=on" },
                   "Drum Bus Punch", "96" },
        // LV2: the same setting through its control ports. Ardour counts the latency, free-wheeling
        // and enabled ports first, so a parameter's index is three more than the VST3's.
        Scenario { "LV2", "4=3 5=-20 10=-24 28=1",
                   { "--set", "inputGain=3", "--set", "threshLow=-20", "--set", "threshLowMid=-24", "--set", "mode=on" },
                   "Gentle Glue", "96" }),
    [] (const ::testing::TestParamInfo<Scenario>& testInfo) { return testInfo.param.format.toStdString(); });

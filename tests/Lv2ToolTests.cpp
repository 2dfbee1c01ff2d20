// The built Tarnwick.lv2 as Debian's LV2 tools read and run it: lv2_validate against the LV2
// standard's own vocabulary, lv2info, serdi for the parameter descriptions, and lv2file rendering a
// file, compared with tarnwick-render on the same file and settings.

#include "ExpectedParameters.h"
#include "ProgramRun.h"

#include "plugin/settings/UserPresets.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace tarnwick_test;

namespace
{
    // The plug-in's identity for the LV2 tools. lv2info and lv2file are given it to pick the
    // plug-in, and each preset bundle written below names it in lv2:appliesTo so the tools tie the
    // preset to this plug-in.
    const juce::String uri ("https://ruxa.audio/plugins/tarnwick");

    /** The folder holding Tarnwick.lv2: the build tree's, or TARNWICK_LV2_DIR's (an unpacked package). */
    juce::File lv2Folder()
    {
        // The variable names the folder that holds the bundle, not the bundle itself. This lets
        // the same tests run against an unpacked package instead of the build tree.
        if (const char* p = std::getenv ("TARNWICK_LV2_DIR"))
            return juce::File (p);
        // The compiled-in path points at the bundle, so its parent is taken. That parent is the
        // folder LV2_PATH must list for the tools to scan it.
        return juce::File (TARNWICK_LV2_BUNDLE).getParentDirectory();
    }

    // Every description file read here lives under this folder. The Bundle line that lv2info must
    // print is built from this path as well.
    juce::File bundle() { return lv2Folder().getChildFile ("Tarnwick.lv2"); }

    /** The tool to compare with: the build tree's, or TARNWICK_RENDER's (an unpacked package's). */
    juce::String renderPath()
    {
        // As with lv2Folder, the environment wins over the build tree's path. This is how a
        // packaged binary gets compared instead.
        if (const char* p = std::getenv ("TARNWICK_RENDER"))
            return p;
        return TARNWICK_RENDER_PATH;
    }

    // LV2_PATH is a colon-separated search list. An extra folder goes after the plug-in's own:
    // with more = "/tmp/x/presets" this gives "LV2_PATH=<plug-in folder>:/tmp/x/presets". With
    // more empty, only the plug-in folder is listed.
    juce::String lv2Path (const juce::String& more = {})
    {
        return "LV2_PATH=" + lv2Folder().getFullPathName() + (more.isEmpty() ? "" : ":" + more);
    }

    juce::StringArray turtleFiles()
    {
        juce::StringArray files;
        // The search does not recurse, so only the description files at the bundle's top level are
        // found.
        for (const auto& f : bundle().findChildFiles (juce::File::findFiles, false, "*.ttl"))
            files.add (f.getFullPathName());
        // A case-sensitive sort gives the validator the files in the same order on every run.
        files.sort (false);
        return files;
    }

    /** One N-Triples statement, with the object's lexical form (literal quotes and type dropped). */
    struct Triple
    {
        juce::String subject, predicate, object;
    };

    std::vector<Triple> readTurtle (const juce::File& file)
    {
        // serdi rewrites Turtle as N-Triples, one statement per line, which the loop below can
        // split on spaces. The file's own URI is the base, so relative IRIs such as <settings.ttl>
        // come out absolute.
        const auto run = runProgram ({ "serdi", "-i", "turtle", "-o", "ntriples",
                                       file.getFullPathName(), "file://" + file.getFullPathName() });
        std::vector<Triple> triples;
        // A failing run yields no triples. Each caller's ASSERT_FALSE on an empty result then
        // stops the test there.
        if (run.exitCode != 0)
            return triples;

        for (const auto& line : juce::StringArray::fromLines (run.output))
        {
            const auto t = line.trim();
            // Only lines ending in "." are statements; blank or other lines are skipped.
            if (! t.endsWith ("."))
                continue;
            // Subjects and predicates are IRIs or blank-node labels, which hold no spaces, so the
            // first two spaces split them. The object can be a literal with spaces in it, so it
            // takes the whole remainder.
            const auto subject = t.upToFirstOccurrenceOf (" ", false, false);
            const auto rest = t.fromFirstOccurrenceOf (" ", false, false);
            const auto predicate = rest.upToFirstOccurrenceOf (" ", false, false);
            // This drops the statement's closing "." and the space before it.
            auto object = rest.fromFirstOccurrenceOf (" ", false, false).dropLastCharacters (1).trim();
            // A literal keeps what lies between its first quote and its last one, which drops a
            // datatype or language tag. For example, "0.5"^^<...#float> becomes 0.5. Escapes
            // inside the literal stay as serdi wrote them.
            if (object.startsWith ("\""))
                object = object.substring (1).upToLastOccurrenceOf ("\"", false, false);
            else
                object = object.trimCharactersAtStart ("<").trimCharactersAtEnd (">");
            // Brackets are stripped so that IRIs compare bare. Blank-node labels such as _:b1 pass
            // through unchanged, which lets objectOf follow a preset's port node from its lv2:port
            // statement.
            triples.push_back ({ subject.trimCharactersAtStart ("<").trimCharactersAtEnd (">"),
                                 predicate.trimCharactersAtStart ("<").trimCharactersAtEnd (">"), object });
        }
        return triples;
    }

    // Returns the object of the first matching statement, or an empty string if none matches. An
    // empty string reads as 0 through getFloatValue, so a missing minimum compares as zero.
    juce::String objectOf (const std::vector<Triple>& triples, const juce::String& subject, const juce::String& predicate)
    {
        for (const auto& t : triples)
            if (t.subject == subject && t.predicate == predicate)
                return t.object;
        return {};
    }

    // Joined with local names below, such as "symbol" or "ControlPort", to form full core IRIs
    // matching the ones readTurtle yields.
    const juce::String lv2Core ("http://lv2plug.in/ns/lv2core#");
} // namespace

TEST (Lv2Tools, DescriptionValidatesAgainstTheLv2Vocabulary)
{
    // All description files go to the validator in one run, so references between them can
    // resolve.
    juce::StringArray command { "lv2_validate" };
    command.addArray (turtleFiles());
    // Exactly four files are expected. On failure the message lists the files found, which shows a
    // lost or extra file.
    ASSERT_EQ (turtleFiles().size(), 4) << turtleFiles().joinIntoString (" ");
    const auto run = runProgram (command);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // The exit code alone does not settle it; the validator's summary must also report no errors.
    EXPECT_TRUE (run.output.contains ("Found 0 errors")) << run.output;
}

TEST (Lv2Tools, Lv2infoShowsTheUriThePortsTheLatencyAndTheSidechain)
{
    // lv2info finds the plug-in by URI only through LV2_PATH, so the environment entry is needed.
    const auto run = runProgram ({ "lv2info", uri }, { lv2Path() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto& text = run.output;
    EXPECT_TRUE (text.startsWith (uri));
    EXPECT_TRUE (text.contains ("Name:              Tarnwick"));
    EXPECT_TRUE (text.contains ("Author:            RUXA"));
    EXPECT_TRUE (text.contains ("Has latency:       yes, reported by port 8"));
    EXPECT_TRUE (text.contains ("Bundle:            file://" + bundle().getFullPathName()));
    EXPECT_TRUE (text.contains ("Class:  http://lv2plug.in/ns/extensions/ui#X11UI"));

    // Hosts list the factory presets from the bundle's data, without loading the plug-in.
    const auto presets = text.fromFirstOccurrenceOf ("Presets:", false, false).upToFirstOccurrenceOf ("Port 0:", false, false);
    // Each name must end its line inside the Presets section. That way a name that is only a
    // prefix of another cannot pass.
    for (const auto* name : { "Gentle Glue", "Transparent Peaks", "Drum Bus Punch", "Bass Tightener", "Vocal Control",
                              "Harsh Mids Tamer", "Broadcast Voice", "Sidechain Duck", "De-Esser", "Loud Master" })
        EXPECT_TRUE (presets.contains (juce::String (name) + "\n")) << name << "\n" << presets;

    struct Port
    {
        int index;
        const char* symbol;
        const char* name;
        std::vector<const char*> facts;  // lines lv2info must show for the port
    };
    // The fixed ports come first: stereo input, an optional stereo sidechain, the atom ports,
    // latency, and the freeWheeling and enabled control ports. Parameter ports start right after,
    // at index 11.
    const Port ports[] = {
        { 0, "audio_in_1", "Input L", { "lv2core#AudioPort", "lv2core#InputPort", "port-groups#left" } },
        { 1, "audio_in_2", "Input R", { "lv2core#AudioPort", "lv2core#InputPort", "port-groups#right" } },
        { 2, "audio_in_3", "Sidechain L", { "lv2core#AudioPort", "lv2core#isSideChain", "lv2core#connectionOptional" } },
        { 3, "audio_in_4", "Sidechain R", { "lv2core#AudioPort", "lv2core#isSideChain", "lv2core#connectionOptional" } },
        { 4, "audio_out_1", "Output L", { "lv2core#AudioPort", "lv2core#OutputPort" } },
        { 5, "audio_out_2", "Output R", { "lv2core#AudioPort", "lv2core#OutputPort" } },
        { 6, "in", "In", { "atom#AtomPort", "lv2core#InputPort", "Designation: http://lv2plug.in/ns/lv2core#control" } },
        { 7, "out", "Out", { "atom#AtomPort", "lv2core#OutputPort" } },
        { 8, "latency", "Latency", { "lv2core#ControlPort", "lv2core#OutputPort", "lv2core#reportsLatency",
                                     "Designation: http://lv2plug.in/ns/lv2core#latency" } },
        { 9, "freeWheeling", "Free Wheeling", { "Minimum:     0.000000", "Maximum:     1.000000", "Default:     0.000000",
                                                "Designation: http://lv2plug.in/ns/lv2core#freeWheeling" } },
        { 10, "enabled", "Enabled", { "Minimum:     0.000000", "Maximum:     1.000000", "Default:     1.000000",
                                      "lv2core#toggled", "Designation: http://lv2plug.in/ns/lv2core#enabled" } },
    };

    for (const auto& p : ports)
    {
        SCOPED_TRACE (p.symbol);
        // A port's section runs from its header to the next port's header. For the last port no
        // next header exists, so the section runs to the end of the output.
        const auto section = text.fromFirstOccurrenceOf ("\tPort " + juce::String (p.index) + ":\n", false, false)
                                 .upToFirstOccurrenceOf ("\tPort " + juce::String (p.index + 1) + ":\n", false, false);
        // The test stops at a missing port rather than checking the remaining facts against empty
        // text.
        ASSERT_TRUE (section.isNotEmpty());
        EXPECT_TRUE (section.contains ("Symbol:      " + juce::String (p.symbol) + "\n"));
        EXPECT_TRUE (section.contains ("Name:        " + juce::String (p.name) + "\n"));
        for (const auto* fact : p.facts)
            EXPECT_TRUE (section.contains (fact)) << fact << "\n" << section;
    }

    // Then every parameter, in the host's order, as a control input port: what hosts that drive
    // plug-ins through ports only (Audacity, lv2file, jalv) show and set.
    const auto parameters = expectedParameters();
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto& e = parameters[i];
        SCOPED_TRACE (e.id);
        // Parameter i is port 11 + i: the first parameter is Port 11, after the eleven fixed
        // ports.
        const auto index = 11 + (int) i;
        const auto section = text.fromFirstOccurrenceOf ("\tPort " + juce::String (index) + ":\n", false, false)
                                 .upToFirstOccurrenceOf ("\tPort " + juce::String (index + 1) + ":\n", false, false);
        ASSERT_TRUE (section.isNotEmpty());
        EXPECT_TRUE (section.contains ("lv2core#ControlPort")) << section;
        EXPECT_TRUE (section.contains ("lv2core#InputPort")) << section;
        EXPECT_TRUE (section.contains ("Symbol:      " + juce::String (e.id) + "\n")) << section;
        EXPECT_TRUE (section.contains ("Name:        " + juce::String (e.name) + "\n")) << section;
        // Six decimal places match lv2info's own form, as in the fixed ports' "Minimum:
        // 0.000000".
        EXPECT_TRUE (section.contains ("Minimum:     " + juce::String (e.start, 6) + "\n")) << section;
        EXPECT_TRUE (section.contains ("Maximum:     " + juce::String (e.end, 6) + "\n")) << section;
        EXPECT_TRUE (section.contains ("Default:     " + juce::String (e.defaultValue, 6) + "\n")) << section;
        EXPECT_EQ (section.contains ("lv2core#toggled"), e.isSwitch) << section;
        // Here only Hz parameters are expected to be logarithmic. The next test ties the same
        // property to skew < 1, so both pass only if the skewed parameters are exactly the Hz
        // ones.
        EXPECT_EQ (section.contains ("port-props#logarithmic"), e.label == "Hz") << section;
    }
    // No port may follow the last parameter's port.
    EXPECT_FALSE (text.contains ("\tPort " + juce::String (11 + (int) parameters.size()) + ":"));
}

TEST (Lv2Tools, TheDescriptionGivesEveryParameterAsTheVst3Does)
{
    const auto triples = readTurtle (bundle().getChildFile ("dsp.ttl"));
    ASSERT_FALSE (triples.empty());

    // Each parameter is described once, as a port: not also as a patch property, which would
    // show a host every control twice.
    for (const auto& t : triples)
    {
        // Checked on every statement in the description, whatever its subject.
        EXPECT_NE (t.predicate, "http://lv2plug.in/ns/ext/patch#writable");
        EXPECT_NE (t.object, lv2Core + "Parameter");
    }

    // Collects every subject with this symbol. The ASSERT below demands exactly one, which catches
    // both a missing and a duplicated port.
    const auto portWithSymbol = [&] (const std::string& symbol)
    {
        juce::StringArray subjects;
        for (const auto& t : triples)
            if (t.predicate == lv2Core + "symbol" && t.object == juce::String (symbol))
                subjects.add (t.subject);
        return subjects;
    };
    const auto hasObject = [&] (const juce::String& subject, const juce::String& predicate, const juce::String& object)
    {
        return std::any_of (triples.begin(), triples.end(), [&] (const Triple& t)
                            { return t.subject == subject && t.predicate == predicate && t.object == object; });
    };

    // Maps parameter labels to unit IRI suffixes. units.at throws for a label not listed here, and
    // the test then fails on the exception.
    const std::map<std::string, juce::String> units { { "dB", "units#db" }, { "Hz", "units#hz" },
                                                      { "ms", "units#ms" }, { "%", "units#pc" } };
    for (const auto& e : expectedParameters())
    {
        SCOPED_TRACE (e.id);
        const auto ports = portWithSymbol (e.id);
        ASSERT_EQ (ports.size(), 1);
        const auto& port = ports[0];
        EXPECT_TRUE (hasObject (port, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type", lv2Core + "ControlPort"));
        EXPECT_TRUE (hasObject (port, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type", lv2Core + "InputPort"));
        EXPECT_EQ (objectOf (triples, port, lv2Core + "name"), juce::String (e.name));
        // Exact float equality: each literal written must parse back to the very float the
        // parameter holds.
        EXPECT_EQ (objectOf (triples, port, lv2Core + "minimum").getFloatValue(), e.start);
        EXPECT_EQ (objectOf (triples, port, lv2Core + "maximum").getFloatValue(), e.end);
        EXPECT_EQ (objectOf (triples, port, lv2Core + "default").getFloatValue(), e.defaultValue);
        EXPECT_EQ (hasObject (port, lv2Core + "portProperty", lv2Core + "toggled"), e.isSwitch);
        EXPECT_EQ (hasObject (port, lv2Core + "portProperty", "http://lv2plug.in/ns/ext/port-props#logarithmic"),
                   e.skew < 1.0f);
        const auto unit = objectOf (triples, port, "http://lv2plug.in/ns/extensions/units#unit");
        // A parameter without a label must carry no unit at all.
        if (e.label.empty())
            EXPECT_TRUE (unit.isEmpty());
        else
            EXPECT_TRUE (unit.endsWith (units.at (e.label))) << unit;
    }
}

namespace
{
    /** Renders in.wav (written here) with tarnwick-render and with lv2file, as a host plays the
        plug-in (latency kept, 512-sample blocks), and expects the same samples, changed from the
        input (the settings reached the plug-in). */
    struct ToolAndLv2file
    {
        TempDir tmp;
        Audio source = music (2, 48000 * 4, 48000);

        ToolAndLv2file() { EXPECT_TRUE (writeAudio (tmp.path ("in.wav"), source, SF_FORMAT_WAV | SF_FORMAT_FLOAT)); }

        ProgramRun tool (const juce::StringArray& settings, const juce::StringArray& more = {}, const juce::StringArray& environment = {})
        {
            // The block size matches lv2file's -b 512. Keeping the latency keeps the tool's output
            // aligned with lv2file's, so samples compare one to one.
            juce::StringArray command { renderPath(), tmp.path ("in.wav"), "-o", tmp.path ("tool.wav"), "--block", "512",
                                        "--keep-latency" };
            command.addArray (more);
            command.addArray (settings);
            return runProgram (command, environment);
        }

        ProgramRun lv2file (const juce::StringArray& settings, const juce::String& moreLv2Path = {})
        {
            // In the sanitised build the plug-in needs the sanitiser's runtime, which lv2file
            // lacks: it is preloaded, and lv2file's own allocations left at exit are not ours.
            juce::StringArray environment { lv2Path (moreLv2Path) };
           #ifdef TARNWICK_ASAN_RUNTIME
            environment.addArray ({ "LD_PRELOAD=" TARNWICK_ASAN_RUNTIME, "ASAN_OPTIONS=detect_leaks=0" });
           #endif
            // The file's two channels feed the main inputs only. The sidechain ports stay
            // unconnected, which their connectionOptional property permits. The URI comes after
            // every option.
            juce::StringArray command { "lv2file", "-i", tmp.path ("in.wav"), "-o", tmp.path ("lv2.wav"),
                                        "-c", "1:audio_in_1", "-c", "2:audio_in_2", "-b", "512" };
            command.addArray (settings);
            command.add (uri);
            return runProgram (command, environment);
        }

        void expectTheSameSamples()
        {
            const auto fromTool = readAudio (tmp.path ("tool.wav"));
            const auto fromLv2 = readAudio (tmp.path ("lv2.wav"));
            ASSERT_EQ (fromLv2.channels, 2);
            ASSERT_EQ (fromLv2.sampleRate, 48000);
            // Both outputs must be exactly as long as the input, so neither renderer trimmed or
            // padded the latency.
            ASSERT_EQ (fromTool.length(), source.length());
            ASSERT_EQ (fromLv2.length(), source.length());

            // differing counts samples that are not bit-identical between the two renders. changed
            // counts samples that moved more than 1e-3 from the input.
            size_t differing = 0, changed = 0;
            for (size_t i = 0; i < fromTool.frames.size(); ++i)
            {
                // Exact comparison: the tool and the plug-in under lv2file must compute identical
                // floats.
                differing += fromLv2.frames[i] != fromTool.frames[i] ? 1u : 0u;
                changed += std::abs (fromLv2.frames[i] - source.frames[i]) > 1e-3f ? 1u : 0u;
            }
            EXPECT_EQ (differing, 0u);
            EXPECT_GT (changed, fromTool.frames.size() / 2);
        }

        /** A preset bundle of our own beside the plug-in's, for lv2file -P. */
        juce::File writePresetBundle (const juce::String& presetUri, const juce::String& label, const juce::String& body)
        {
            // The bundle gets a folder of its own. Its parent is returned, because LV2_PATH lists
            // folders that contain bundles.
            const auto presets = tmp.dir.getChildFile ("presets/test-settings.lv2");
            EXPECT_TRUE (presets.createDirectory());
            const juce::String prefixes ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                         "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n");
            // The manifest tells the tools a preset exists, what it applies to and which file
            // describes it. The settings file carries the label that lv2file -P matches.
            presets.getChildFile ("manifest.ttl").replaceWithText (
                prefixes + "<" + presetUri + "> a pset:Preset ; lv2:appliesTo <" + uri + "> ; rdfs:seeAlso <settings.ttl> .\n");
            presets.getChildFile ("settings.ttl").replaceWithText (
                prefixes + "<" + presetUri + "> a pset:Preset ; lv2:appliesTo <" + uri + "> ; rdfs:label \"" + label + "\" ;\n"
                + body + " .\n");
            return presets.getParentDirectory();
        }
    };
} // namespace

TEST (Lv2Tools, Lv2fileRendersWhatTheToolRenders)
{
    ToolAndLv2file run;

    // The settings, as the tool takes them and as a state document it saves.
    const auto tool = run.tool ({ "--set", "threshLowMid=-24", "--set", "threshHigh=-30", "--set", "mode=on",
                                  "--set", "freqMid=640", "--set", "lookaheadMs=3.5", "--set", "mix=85" },
                                { "--save-state", run.tmp.path ("settings.state") });
    ASSERT_EQ (tool.exitCode, 0) << tool.output;

    // lv2file takes the saved document as a preset's state.
    juce::MemoryBlock document;
    ASSERT_TRUE (juce::File (run.tmp.path ("settings.state")).loadFileAsData (document));
    // The document is stored Base64-encoded under the plug-in URI plus ":StateString", so lv2file
    // hands it back to the plug-in as that state property.
    const auto presets = run.writePresetBundle ("urn:tarnwick-test:settings", "Test settings",
        "    state:state [ <" + uri + ":StateString> \"" + document.toBase64Encoding() + "\" ]");

    // Listing first shows that the test bundle is found through LV2_PATH before anything is
    // rendered with it.
    const auto listed = runProgram ({ "lv2file", "-L", uri }, { lv2Path (presets.getFullPathName()) });
    EXPECT_TRUE (listed.output.contains ("Test settings")) << listed.output;

    // -P picks the preset by its rdfs:label.
    const auto lv2 = run.lv2file ({ "-P", "Test settings" }, presets.getFullPathName());
    ASSERT_EQ (lv2.exitCode, 0) << lv2.output;
    run.expectTheSameSamples();
}

// A host that drives plug-ins through ports alone sets each parameter in its own units.
TEST (Lv2Tools, Lv2fileSetsTheParametersThroughTheirPorts)
{
    ToolAndLv2file run;
    // Each value is in the parameter's own units. The stereo entries use the mode indices named in
    // the trailing comment.
    const std::pair<const char*, const char*> settings[] = {
        { "threshLow", "-30" }, { "threshHighMid", "-36.5" }, { "mode", "1" }, { "freqMid", "640" },
        { "lookaheadMs", "3.5" }, { "mix", "85" }, { "bypassHigh", "1" }, { "outGainLow", "4.2" },
        { "stereoLowMid", "1" }, { "stereoHighMid", "2" }, { "stereoLow", "4" },  // Mid, Side, Right
    };
    juce::StringArray toolSettings, portSettings;
    for (const auto& [id, value] : settings)
    {
        // The tool takes id=value, while lv2file's -p takes symbol:value.
        toolSettings.addArray ({ "--set", juce::String (id) + "=" + value });
        portSettings.addArray ({ "-p", juce::String (id) + ":" + value });
    }

    const auto tool = run.tool (toolSettings);
    ASSERT_EQ (tool.exitCode, 0) << tool.output;
    const auto lv2 = run.lv2file (portSettings);
    ASSERT_EQ (lv2.exitCode, 0) << lv2.output;
    run.expectTheSameSamples();
}

// A host that applies a preset by copying its port values, and drops its state (Audacity does),
// gets the preset's sound: each shipped preset carries every parameter's value.
TEST (Lv2Tools, AShippedPresetsPortValuesAloneGiveItsSound)
{
    // The shipped presets' data, read the way a host reads it, without loading the plug-in.
    const auto triples = readTurtle (bundle().getChildFile ("presets.ttl"));
    ASSERT_FALSE (triples.empty());
    const juce::String name ("Loud Master");

    // The subject whose label is the name is the preset node; if several match, the last one wins.
    juce::String preset;
    for (const auto& t : triples)
        if (t.predicate == "http://www.w3.org/2000/01/rdf-schema#label" && t.object == name)
            preset = t.subject;
    ASSERT_TRUE (preset.isNotEmpty());

    juce::StringArray ports;
    for (const auto& t : triples)
    {
        if (t.subject != preset || t.predicate != lv2Core + "port")
            continue;
        const auto symbol = objectOf (triples, t.object, lv2Core + "symbol");
        const auto value = objectOf (triples, t.object, "http://lv2plug.in/ns/ext/presets#value");
        // The value is written bare, as a Turtle numeric literal.
        ports.add ("[ lv2:symbol \"" + symbol + "\" ; pset:value " + value + " ]");
    }
    // One port value per parameter: a preset lacking any parameter would leave that port at
    // whatever value it had before.
    EXPECT_EQ (ports.size(), (int) expectedParameters().size());

    ToolAndLv2file run;
    // The tool applies the full preset by name, so its render is the preset's intended sound.
    const auto tool = run.tool ({ "--preset", name });
    ASSERT_EQ (tool.exitCode, 0) << tool.output;
    // The port nodes are joined into a single lv2:port object list.
    const auto presets = run.writePresetBundle ("urn:tarnwick-test:ports-only", "Ports only",
                                                "    lv2:port " + ports.joinIntoString (" , "));
    const auto lv2 = run.lv2file ({ "-P", "Ports only" }, presets.getFullPathName());
    ASSERT_EQ (lv2.exitCode, 0) << lv2.output;
    run.expectTheSameSamples();
}

// A preset the window saves into the user's LV2 folder is a bundle LV2 hosts find under its name,
// even where the name holds characters its folder's name cannot; it gives the sound the tool gives.
TEST (Lv2Tools, AUserPresetIsListedByItsNameAndGivesTheToolsSound)
{
    ToolAndLv2file run;
    const auto home = run.tmp.dir.getChildFile ("home");
    // The folders sit under a temporary home, so saving writes nothing into the real user's
    // folders.
    const auto folders = UserPresets::Folders::under (home);
    // The name holds a slash, a colon, quotes and a non-ASCII character, which the preset's folder
    // name cannot all carry.
    const juce::String name (juce::CharPointer_UTF8 ("Glue / 2: \"wide\" \xc2\xbd"));

    auto values = tarnwick::defaultValues();
    // Three values moved from their defaults give the preset a sound of its own.
    values[(size_t) tarnwick::param::threshHighMid] = -33.0f;
    values[(size_t) tarnwick::param::mode] = 1.0f;
    values[(size_t) tarnwick::param::freqLow] = 150.0f;
    ASSERT_TRUE (UserPresets (folders, UserPresets::Format::lv2).save (name, values, false).wasOk());

    // The full name must show in the listing, even though the bundle's folder name cannot hold it.
    const auto listed = runProgram ({ "lv2file", "-L", uri }, { lv2Path (folders.lv2.getFullPathName()) });
    EXPECT_TRUE (listed.output.contains (name)) << listed.output;

    // HOME points at the temporary home, so the tool looks for user presets there.
    const auto tool = run.tool ({ "--preset", name }, {}, { "HOME=" + home.getFullPathName() });
    ASSERT_EQ (tool.exitCode, 0) << tool.output;
    // lv2file reaches the same saved bundle through LV2_PATH on the user LV2 folder.
    const auto lv2 = run.lv2file ({ "-P", name }, folders.lv2.getFullPathName());
    ASSERT_EQ (lv2.exitCode, 0) << lv2.output;
    run.expectTheSameSamples();
}

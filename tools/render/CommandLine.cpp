/*
 * Turns the tool's argument list into an Options value and holds its help text. parseArguments
 * walks the arguments once, left to right, filling fields as each option appears and taking
 * anything that is not an option as an input path. After the loop it resolves a --preset name
 * against the factory presets and then against the user's saved presets, loading a user preset's
 * values into the options. Every malformed argument becomes a RenderError with exit status 2.
 * resolve maps paths as typed to files, relative to the working folder or the home folder.
 */
#include "CommandLine.h"

#include <cmath>
#include <thread>

namespace tarnwick_render
{
    const char* const usageText = R"(usage:
  tarnwick-render IN -o OUT [options]     render one file
  tarnwick-render IN... -o FOLDER/ [options] [-j N]
                                          render each input to a file of the same name in FOLDER
  tarnwick-render [-o FOLDER]            render the built-in demo (default folder ./tarnwick-demo/)

Reads WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis, Opus and MP3; writes by the output's extension:
.wav (RF64 past 4 GB), .flac, .aiff, .ogg, .opus. The output keeps the input's rate and channels.

options:
  -o, --output PATH       output file (or the folder to write into)
  -j, --jobs N            with several inputs: files rendered at a time (default: one per core)
  --sidechain SC.wav      key signal for the external sidechain (same sample rate as IN);
                          turns extSidechain on unless --set says otherwise
  --set ID=VALUE          set a parameter in its own units; repeatable. Values snap and clamp
                          as the parameter does. Switches take on/off, true/false or 1/0.
  --list-parameters       list every parameter: ID, name, range, step, default
  --preset NAME           start from a preset, the factory's or your own (see --list-presets),
                          before any --set
  --list-presets          list the factory presets, what each is for, and your own presets
  --state FILE            load a saved state block (as a DAW stores it) before any --set
  --save-state FILE       write the state after all settings are applied
  --block N               host block size in samples (default 512)
  --double                process in double precision
  --keep-latency          keep the plug-in's latency in the output, as a host would play it
                          (by default the output is time-aligned with the input)
  --bits 16|24|32         output sample format where the format has bit depths (default: 32-bit
                          float for WAV and AIFF, 24 for FLAC)
  --plot OUT.png          draw levels and per-band gain reduction over time
  --report FILE           also write the outcome as JSON ({"ok": ..., "message": ..., "exitCode": ...})
  --version               show the version
  -h, --help              show this help

examples:
  tarnwick-render mix.wav -o mix-out.wav --set threshLow=-24 --set mode=on --plot mix.png
  tarnwick-render vocal.wav -o ducked.wav --sidechain kick.wav --set threshLowMid=-30
  tarnwick-render song.wav -o song-out.wav --state preset.bin --block 128 --double
  tarnwick-render vocal.wav -o vocal-out.wav --preset "Vocal Control" --set outputGain=2
  tarnwick-render -o ~/tarnwick-demo
)";

    // Only a leading "~/" is expanded, so a bare "~" is taken as a name in the working folder.
    // getChildFile takes an absolute path as it stands.
    juce::File resolve (const juce::String& path)
    {
        if (path.startsWith ("~/"))
            return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (path.substring (2));
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    namespace
    {
        /** A whole number within limits, or a RenderError that says what the option takes. */
        int wholeNumber (const juce::String& text, int lowest, int highest, const juce::String& whatItTakes)
        {
            // The limits are checked on the parsed value before the cast, so out-of-range text
            // cannot overflow the int. The floor test refuses fractions: "2.5" fails, "4" passes.
            const auto v = tarnwick::parseStrictNumber (text);
            if (! v || *v < lowest || *v > highest || *v != std::floor (*v))
                throw RenderError { whatItTakes, 2 };
            return (int) *v;
        }
    } // namespace

    Options parseArguments (const juce::StringArray& args)
    {
        Options o;
        // hardware_concurrency may return 0 when the count is unknown, so 1 is the floor.
        o.jobs = (int) std::max (1u, std::thread::hardware_concurrency());
        juce::String presetName;

        // Advances i past the value it returns, so the loop does not read the value as an argument
        // of its own. An option at the very end of the list is an error rather than a read past
        // the array.
        auto needValue = [&args] (int& i) -> juce::String
        {
            if (i + 1 >= args.size())
                throw RenderError { "option " + args[i] + " needs a value (see --help)", 2 };
            return args[++i];
        };

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& a = args[i];

            // A later occurrence of a single-valued option overwrites the earlier one. Only --set
            // accumulates, and flags such as --help are merely recorded here.
            if (a == "-h" || a == "--help")                 o.help = true;
            else if (a == "--version")                      o.version = true;
            else if (a == "-j" || a == "--jobs")            o.jobs = wholeNumber (needValue (i), 1, 256, "-j takes a whole number of files at a time, from 1 to 256");
            else if (a == "-o" || a == "--output")          o.output = needValue (i);
            else if (a == "--sidechain")                    o.sidechain = needValue (i);
            else if (a == "--preset")                       presetName = needValue (i);
            else if (a == "--list-presets")                 o.listPresets = true;
            else if (a == "--list-parameters")              o.listParameters = true;
            else if (a == "--state")                        o.stateIn = needValue (i);
            else if (a == "--save-state")                   o.stateOut = needValue (i);
            else if (a == "--block")                        o.blockSize = wholeNumber (needValue (i), 1, 65536, "--block takes a whole number of samples from 1 to 65536");
            else if (a == "--double")                       o.useDouble = true;
            else if (a == "--keep-latency")                 o.keepLatency = true;
            else if (a == "--plot")                         o.plot = needValue (i);
            else if (a == "--report")                       o.report = needValue (i);
            else if (a == "--set")
            {
                const auto kv = needValue (i);
                // The split is at the first '=', so a value may itself contain '='. Both sides are
                // trimmed, and an empty ID or value is kept as given.
                if (! kv.containsChar ('='))
                    throw RenderError { "--set takes ID=VALUE, got '" + kv + "'", 2 };
                o.sets.emplace_back (kv.upToFirstOccurrenceOf ("=", false, false).trim(),
                                     kv.fromFirstOccurrenceOf ("=", false, false).trim());
            }
            else if (a == "--bits")
            {
                const auto v = needValue (i);
                // Compared as text, so "024" or "24.0" is refused.
                if (v != "16" && v != "24" && v != "32")
                    throw RenderError { "--bits takes 16, 24 or 32", 2 };
                o.bits = v.getIntValue();
            }
            else if (a.startsWith ("-") && a.length() > 1)
                throw RenderError { "unknown option " + a + " (see --help)", 2 };
            else
                o.inputs.add (a);
        }

        // Handled after the loop, so --preset and --state clash whichever order they came in.
        if (presetName.isNotEmpty())
        {
            if (o.stateIn.isNotEmpty())
                throw RenderError { "--preset and --state each give a complete setting: use one of them", 2 };
            // Factory presets are searched first, so a factory name wins over a user preset of the
            // same name.
            o.preset = tarnwick::findFactoryPreset (presetName);
            if (o.preset == nullptr)
            {
                // The user's own, as the plug-in's window saved them: the exact name, else the one
                // name that matches ignoring case.
                const UserPresets presets (UserPresets::Folders::ofUser(), UserPresets::Format::vst3);
                auto entry = presets.find (presetName);
                if (! entry.has_value())
                {
                    juce::StringArray alike;
                    // Each case-insensitive match overwrites entry, and all of them are collected
                    // in alike. With user presets "Drums" and "DRUMS", asking for "drums" matches
                    // both and is an error. With only "Drums", that one entry is used.
                    for (const auto& e : presets.list())
                        if (e.name.equalsIgnoreCase (presetName.trim()))
                        {
                            entry = e;
                            alike.add ("'" + e.name + "'");
                        }
                    if (alike.size() > 1)
                        throw RenderError { "'" + presetName + "' could be " + alike.joinIntoString (" or ") + ": give the exact name", 2 };
                }
                if (! entry.has_value())
                    throw RenderError { "no preset named '" + presetName + "' (see --list-presets)", 2 };
                // The values are read straight into the options. A preset that is found but does
                // not load is still an exit-status-2 error.
                if (const auto read = presets.load (*entry, o.userPresetValues); read.failed())
                    throw RenderError { "preset '" + entry->name + "' does not load: " + read.getErrorMessage(), 2 };
                // Only the name is kept and o.preset stays null, so hasPreset and presetName
                // report the user preset from here on.
                o.userPreset = entry->name;
            }
        }

        return o;
    }
} // namespace tarnwick_render

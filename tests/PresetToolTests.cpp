// The factory presets through tarnwick-render: --list-presets, --preset giving what the equivalent
// --set list gives, the errors, and the table of what each preset does to the demo phrase (the
// README's table), measured by the tool itself.

#include "ProgramRun.h"

#include "plugin/FactoryPresets.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarnwick_test;

namespace
{
    // Puts the tool's path in front of the arguments and runs it, returning its exit code and
    // output.
    ProgramRun render (juce::StringArray args)
    {
        args.insert (0, TARNWICK_RENDER_PATH);
        return runProgram (args);
    }

    /** The demo phrase as the tool synthesises it, and a kick on every half second to key the
        sidechain preset with, written once for all the tests here. */
    struct Material
    {
        // Holds the folder that the demo phrase and the kick are written to, for as long as the
        // shared Material lives.
        TempDir dir;
        juce::String demo, key;
        Material()
        {
            demo = dir.path ("demo/demo-in.wav");
            key = dir.path ("kick.wav");
            // With no input file, the tool synthesises the demo phrase into the demo folder, where
            // demo-in.wav is read from.
            render ({ "-o", dir.path ("demo") });

            // 10 s of interleaved stereo at 48 kHz, silent except for the kicks.
            Audio kick { std::vector<float> ((size_t) 480000 * 2), 2, 48000 };
            // Twenty kicks 24000 samples (0.5 s) apart, each 14400 samples (0.3 s) long. The
            // amplitude decays as e^-10t, and the phase's derivative gives a pitch of 50 +
            // 90·e^-25t Hz, falling from 140 Hz towards 50 Hz.
            for (int beat = 0; beat < 20; ++beat)
                for (int i = 0; i < 14400; ++i)
                {
                    const double t = i / 48000.0;
                    const auto s = (float) (0.9 * std::exp (-t * 10.0)
                                            * std::sin (2.0 * M_PI * (50.0 * t + 90.0 * (1.0 - std::exp (-t * 25.0)) / 25.0)));
                    // Frame k's left and right samples are at 2k and 2k+1, and both get the same
                    // value.
                    kick.frames[(size_t) (beat * 24000 + i) * 2] = kick.frames[(size_t) (beat * 24000 + i) * 2 + 1] = s;
                }
            writeAudio (key, kick, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        }
    };

    const Material& material()
    {
        // Built on first use and kept for every test here, so the demo is rendered and the kick
        // written only once.
        static const Material m;
        return m;
    }

    /** The figures the tool prints after a render. */
    struct Figures
    {
        // A figure missing from the tool's output stays NaN, so any comparison with it fails.
        float inPeak = NAN, inRms = NAN, outPeak = NAN, outRms = NAN;
        float largest[4] { NAN, NAN, NAN, NAN }, mean[4] { NAN, NAN, NAN, NAN };
    };

    Figures figuresFrom (const juce::String& output)
    {
        Figures f;
        // The trailing spaces keep "LOW " from matching the LOW-MID line.
        const char* bands[] = { "LOW ", "LOW-MID ", "HIGH-MID ", "HIGH " };
        for (const auto& line : juce::StringArray::fromLines (output))
        {
            const auto t = line.trim();
            const auto numbers = [&t]
            {
                juce::StringArray tokens;
                // Keeps only digits, signs, points and spaces, then splits on spaces. For "input:"
                // and "output:" the first two numbers are peak and RMS.
                tokens.addTokens (t.retainCharacters ("-0123456789. "), " ", "");
                tokens.removeEmptyStrings();
                return tokens;
            }();
            if (t.startsWith ("input:") && numbers.size() >= 2)
                f.inPeak = numbers[0].getFloatValue(), f.inRms = numbers[1].getFloatValue();
            else if (t.startsWith ("output:") && numbers.size() >= 2)
                f.outPeak = numbers[0].getFloatValue(), f.outRms = numbers[1].getFloatValue();
            // The hyphen in a band name survives as a token of its own, so the band lines' largest
            // and mean values are taken from the end.
            for (int b = 0; b < 4; ++b)
                if (t.startsWith (bands[b]) && numbers.size() >= 2)
                    f.largest[b] = numbers[numbers.size() - 2].getFloatValue(), f.mean[b] = numbers[numbers.size() - 1].getFloatValue();
        }
        return f;
    }
} // namespace

TEST (PresetTool, ListsEveryPresetWithItsPurpose)
{
    const auto run = render ({ "--list-presets" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto& presets = tarnwick::factoryPresets();
    ASSERT_GE (presets.size(), 8u);
    for (const auto& p : presets)
    {
        // Each preset name must be printed, followed by its purpose on the next line, indented
        // four spaces.
        EXPECT_TRUE (run.output.contains (p.name + "\n    " + p.purpose + "\n")) << p.name;
        EXPECT_TRUE (p.purpose.isNotEmpty()) << p.name;
    }
}

TEST (PresetTool, PresetGivesWhatItsSetListGives)
{
    TempDir tmp;
    for (const auto& p : tarnwick::factoryPresets())
    {
        SCOPED_TRACE (p.name);
        juce::StringArray withSets { material().demo, "-o", tmp.path ("sets.wav") };
        for (const auto& [id, value] : p.settings)
            withSets.addArray ({ "--set", id + "=" + value });
        // The lower-case name must still be accepted, and the tool echoes the preset's proper
        // name.
        juce::StringArray withPreset { material().demo, "-o", tmp.path ("preset.wav"), "--preset", p.name.toLowerCase() };
        // The sidechain preset is given the kick as its key in both runs, so the two renders see
        // the same key.
        if (p.name == "Sidechain Duck")
        {
            withSets.addArray ({ "--sidechain", material().key });
            withPreset.addArray ({ "--sidechain", material().key });
        }

        const auto a = render (withSets), b = render (withPreset);
        ASSERT_EQ (a.exitCode, 0) << a.output;
        ASSERT_EQ (b.exitCode, 0) << b.output;
        EXPECT_TRUE (b.output.contains ("preset " + p.name + "\n")) << b.output;

        juce::MemoryBlock x, y;
        ASSERT_TRUE (juce::File (tmp.path ("sets.wav")).loadFileAsData (x));
        ASSERT_TRUE (juce::File (tmp.path ("preset.wav")).loadFileAsData (y));
        // The two rendered files must be identical byte for byte.
        EXPECT_TRUE (x == y);
    }
}

TEST (PresetTool, RefusesAnUnknownPresetAndAPresetWithAState)
{
    TempDir tmp;
    const auto unknown = render ({ material().demo, "-o", tmp.path ("out.wav"), "--preset", "Warm Tape" });
    // An unknown preset name is refused with exit code 2.
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_TRUE (unknown.output.contains ("no preset named 'Warm Tape' (see --list-presets)")) << unknown.output;

    // A saved state to combine with a preset.
    ASSERT_EQ (render ({ material().demo, "-o", tmp.path ("a.wav"), "--save-state", tmp.path ("s.state") }).exitCode, 0);
    const auto both = render ({ material().demo, "-o", tmp.path ("out.wav"), "--preset", "De-Esser", "--state", tmp.path ("s.state") });
    EXPECT_EQ (both.exitCode, 2);
    EXPECT_TRUE (both.output.contains ("--preset and --state each give a complete setting")) << both.output;
    // The refused run must not write its output file.
    EXPECT_FALSE (juce::File (tmp.path ("out.wav")).exists());
}

// What each preset does to the demo phrase (the sidechain preset keyed by a kick every half
// second): mean gain reduction per band, and the change in RMS and peak level, in dB. The README
// shows this table; the bounds are generous, since it documents what a preset is for.
TEST (PresetTool, TheMeasuredTableHolds)
{
    struct Row
    {
        const char* preset;
        float mean[4];
        float rmsChange, peakChange;
    };
    // The expected mean reduction per band and the change in RMS and peak, all in dB. Each figure
    // is compared within 1 dB, and the peak change within 1.5 dB.
    const Row table[] = {
        { "Gentle Glue",       { 1.2f, 1.6f, 0.6f, 2.2f },  0.1f, -0.8f },
        { "Transparent Peaks", { 0.0f, 0.4f, 0.0f, 0.1f }, -0.4f, -1.7f },
        { "Drum Bus Punch",    { 4.1f, 1.3f, 0.0f, 0.8f },  0.1f,  0.0f },
        { "Bass Tightener",    { 0.1f, 0.5f, 0.0f, 0.0f },  1.5f,  0.4f },
        { "Vocal Control",     { 0.0f, 0.4f, 0.0f, 0.0f },  3.9f,  2.8f },
        { "Harsh Mids Tamer",  { 0.0f, 0.0f, 0.1f, 0.0f },  0.0f,  0.1f },
        { "Broadcast Voice",   { 5.2f, 2.6f, 0.0f, 5.9f },  4.5f,  9.2f },
        { "Sidechain Duck",    { 6.7f, 3.0f, 0.0f, 0.0f }, -6.0f, -3.8f },
        { "De-Esser",          { 0.0f, 0.0f, 0.0f, 3.0f }, -0.1f, -2.6f },
        { "Loud Master",       { 0.9f, 1.7f, 0.2f, 0.4f },  2.9f,  1.7f },
        { "Centre Low Hold",   { 0.0f, 0.1f, 0.0f, 0.0f }, -0.1f, -1.2f },
        { "Side Harshness Tamer", { 0.0f, 0.0f, 0.0f, 0.8f }, 0.0f, -1.3f },
    };

    TempDir tmp;
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.preset);
        juce::StringArray args { material().demo, "-o", tmp.path ("out.wav"), "--preset", row.preset };
        if (juce::String (row.preset) == "Sidechain Duck")
            args.addArray ({ "--sidechain", material().key });
        const auto run = render (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto f = figuresFrom (run.output);

        for (int b = 0; b < 4; ++b)
            EXPECT_NEAR (f.mean[b], row.mean[b], 1.0f) << "band " << b;
        // Each change is the output figure minus the input figure, as the tool prints them.
        EXPECT_NEAR (f.outRms - f.inRms, row.rmsChange, 1.0f);
        EXPECT_NEAR (f.outPeak - f.inPeak, row.peakChange, 1.5f);
    }
}

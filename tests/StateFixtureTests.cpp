// Saved states from release 1.0.0, kept in tests/data/states-1.0.0: the default, every factory
// preset, slot B active, crossovers out of order and odd values. Sessions in the field hold these
// bytes. Each must restore to exactly the parameters it restored to then, and render the same bits.
//
// TARNWICK_WRITE_STATE_FIXTURES=1 writes the default's and the presets' states from the current
// build, and the expectations of every fixture, instead of comparing (only for a new release's set).

#include "PipelineRig.h"

#include "plugin/FactoryPresets.h"

#include <fstream>

using namespace tarnwick_test;

namespace
{
    const juce::File fixtures (TARNWICK_TEST_DATA "/states-1.0.0");

    /** FNV-1a over the rendered samples' bytes: the same bits give the same number. */
    juce::uint64 fingerprint (const Signal& s)
    {
        juce::uint64 h = 14695981039346656037ull;
        for (const auto& channel : s.data)
            for (double v : channel)
            {
                const auto f = (float) v;
                unsigned char bytes[sizeof (float)];
                std::memcpy (bytes, &f, sizeof (f));
                for (auto b : bytes)
                    h = (h ^ b) * 1099511628211ull;
            }
        return h;
    }

    /** Two seconds of programme with loud and quiet passages, rendered through the restored state. */
    juce::String restoredValuesAndRender (const juce::MemoryBlock& state)
    {
        Rig rig;
        if (! rig.processor.restoreState (state.getData(), (int) state.getSize()))
            return "rejected";

        // Each value exactly as the engine reads it (nine significant digits name a float exactly).
        juce::StringArray values;
        for (auto* p : rig.processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                values.add (ranged->getParameterID() + "="
                            + juce::String::formatted ("%.9g", (double) rig.processor.getParameterState().getRawParameterValue (ranged->getParameterID())->load()));

        rig.prepare (512);
        Signal input (2, 96000);
        for (int i = 0; i < input.samples(); ++i)
        {
            const double t = i / 48000.0, envelope = 0.15 + 0.85 * std::abs (std::sin (2.0 * M_PI * 0.8 * t));
            for (int ch = 0; ch < 2; ++ch)
                input.at (ch, i) = envelope * (0.5 * std::sin (2.0 * M_PI * 70.0 * t + ch) + 0.25 * std::sin (2.0 * M_PI * 900.0 * t)
                                               + 0.12 * std::sin (2.0 * M_PI * 7300.0 * t + 0.5 * ch));
        }
        const auto output = rig.run (input);

        return "slot " + juce::String (rig.processor.getActiveSlot() == ABSlot::A ? "A" : "B") + " " + values.joinIntoString (" ")
               + " render " + juce::String::toHexString ((juce::int64) fingerprint (output));
    }

    void writeFixtures()
    {
        fixtures.createDirectory();
        auto save = [] (const juce::String& name, TarnwickAudioProcessor& p)
        {
            juce::MemoryBlock block;
            p.getStateInformation (block);
            fixtures.getChildFile (name + ".state").replaceWithData (block.getData(), block.getSize());
        };

        TarnwickAudioProcessor fresh;
        save ("default", fresh);
        for (const auto& preset : tarnwick::factoryPresets())
        {
            TarnwickAudioProcessor p;
            tarnwick::applyFactoryPreset (p.getSettings(), preset);
            save ("preset-" + tarnwick::presetFileName (preset).replaceCharacter (' ', '-').toLowerCase(), p);
        }
    }

    juce::Array<juce::File> fixtureFiles()
    {
        auto files = fixtures.findChildFiles (juce::File::findFiles, false, "*.state");
        files.sort();
        return files;
    }
} // namespace

TEST (StateFixtures, ReleaseStatesRestoreToTheSameParametersAndRenderTheSameBits)
{
    const auto expectations = fixtures.getChildFile ("expected.txt");

    if (std::getenv ("TARNWICK_WRITE_STATE_FIXTURES") != nullptr)
    {
        writeFixtures();
        juce::StringArray lines;
        for (const auto& f : fixtureFiles())
        {
            juce::MemoryBlock state;
            f.loadFileAsData (state);
            lines.add (f.getFileName() + " " + restoredValuesAndRender (state));
        }
        expectations.replaceWithText (lines.joinIntoString ("\n") + "\n");
        GTEST_SKIP() << "wrote " << fixtures.getFullPathName();
    }

    juce::StringArray expected;
    expected.addLines (expectations.loadFileAsString());
    expected.removeEmptyStrings();
    const auto files = fixtureFiles();
    ASSERT_EQ (expected.size(), files.size()) << "every fixture has one line of expectations";
    ASSERT_GE (files.size(), 14);

    for (const auto& f : files)
    {
        SCOPED_TRACE (f.getFileName().toStdString());
        juce::MemoryBlock state;
        ASSERT_TRUE (f.loadFileAsData (state));
        const auto line = f.getFileName() + " " + restoredValuesAndRender (state);
        EXPECT_TRUE (expected.contains (line)) << line;
    }
}

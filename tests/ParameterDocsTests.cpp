// The parameter table as users read it: tarnwick-render --list-parameters prints it from the
// plug-in's own table, and the README and the manual page carry the same rows. Each row is held to
// the tests' independent table (ExpectedParameters.h), so a parameter cannot change, or be
// documented differently, without a test saying so.

#include "ExpectedParameters.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

using namespace tarnwick_test;

namespace
{
    /** A number as the table prints it: no trailing zeros. */
    juce::String number (float v)
    {
        auto text = juce::String (v, 0);
        return text.containsChar ('.') ? text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".") : text;
    }

    juce::String withUnit (float v, const std::string& unit)
    {
        return number (v) + (unit.empty() ? "" : " " + juce::String (unit));
    }

    /** A row as a Markdown table holds it: a bar inside a cell ("Mode A|B") is escaped. */
    juce::String markdownRow (const juce::String& line)
    {
        juce::String row;
        for (int i = 0; i < line.length(); ++i)
        {
            const bool separator = i > 0 && i + 1 < line.length() && line[i - 1] == ' ' && line[i + 1] == ' ';
            row << (line[i] == '|' && ! separator ? "\\|" : juce::String::charToString (line[i]));
        }
        return "| " + row + " |";
    }
} // namespace

TEST (ParameterDocs, TheToolListsEveryParameterAndTheReadmeAndManualCarryTheSameTable)
{
    const auto run = runProgram ({ TARNWICK_RENDER_PATH, "--list-parameters" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    auto lines = juce::StringArray::fromLines (run.output.trim());
    ASSERT_EQ (lines[0], "ID | name | range | step | default");
    lines.remove (0);

    const auto expected = expectedParameters();
    ASSERT_EQ (lines.size(), (int) expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.id);
        const auto choices = juce::StringArray::fromTokens (juce::String (e.choices), ",", "");
        const auto row = e.isSwitch
            ? juce::String (e.id) + " | " + e.name + " | off, on | | " + (e.defaultValue > 0.5f ? "on" : "off")
            : ! choices.isEmpty()
            ? juce::String (e.id) + " | " + e.name + " | " + choices.joinIntoString (", ") + " | | " + choices[(int) e.defaultValue]
            : juce::String (e.id) + " | " + e.name + " | " + withUnit (e.start, e.label) + " to " + withUnit (e.end, e.label) + " | "
                  + number (e.interval) + (e.skew != 1.0f ? " (skewed)" : "") + " | " + withUnit (e.defaultValue, e.label);
        EXPECT_EQ (lines[(int) i], row);
    }

    const auto readme = juce::File (TARNWICK_README).loadFileAsString();
    const auto manual = juce::File (TARNWICK_RENDER_MANUAL).loadFileAsString().replace ("\\-", "-");
    for (const auto& line : lines)
    {
        EXPECT_TRUE (readme.contains (markdownRow (line))) << "README.md lacks the row: " << markdownRow (line);
        EXPECT_TRUE (manual.contains ("\n" + line + "\n")) << "the manual page lacks the row: " << line;
    }
}

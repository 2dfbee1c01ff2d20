/*
 * Turns the command line's parameter choices into processor settings and builds the rows of the
 * parameter listing. configure keeps a fixed order: a state file is restored first, then a factory
 * preset or, only when none is given, a user preset's values, then each --set through
 * applySetting. Because later steps overwrite earlier ones for the same parameter, a --set always
 * has the last word over a state or preset. applySetting echoes each accepted value as the
 * parameter reports it, and parameterTableLines reads the same table the valid IDs come from.
 */
#include "Setting.h"

#include "plugin/ParameterTable.h"

#include <iostream>

namespace tarnwick_render
{
    void applySetting (TarnwickAudioProcessor& p, const juce::String& id, const juce::String& text)
    {
        // Parsing and range checks happen inside setFromText; on failure only its error message is
        // used here.
        if (const auto set = p.getSettings().setFromText (id, text); set.failed())
        {
            const auto error = set.getErrorMessage();
            // A known ID means the value text was at fault, so the message stands alone; an
            // unknown ID gets every ID of the table appended, in table order.
            if (tarnwick::findParameter (id.toRawUTF8()) != nullptr)
                throw RenderError { error };

            juce::StringArray ids;
            for (const auto& row : tarnwick::parameterTable)
                ids.add (row.id);
            throw RenderError { error + "; valid IDs: " + ids.joinIntoString (", ") };
        }

        // Reached only after setFromText accepted the ID, so the echo shows the value as the
        // parameter now reports it rather than as typed, followed by its label as a unit.
        auto* param = p.getParameterState().getParameter (id);
        std::cout << "set " << id << " = " << param->getCurrentValueAsText();
        if (param->getLabel().isNotEmpty())
            std::cout << " " << param->getLabel();
        std::cout << "\n";
    }

    void configure (TarnwickAudioProcessor& p, const Options& o, bool hasSidechain)
    {
        if (o.stateIn.isNotEmpty())
        {
            // Read whole before restoring; a missing file and an unreadable one give the same
            // message.
            const auto file = resolve (o.stateIn);
            juce::MemoryBlock block;
            if (! file.existsAsFile() || ! file.loadFileAsData (block))
                throw RenderError { "state file not found: " + o.stateIn };
            if (! p.restoreState (block.getData(), (int) block.getSize()))
                throw RenderError { "the plug-in rejected the state in " + o.stateIn + " (not a Tarnwick state block)" };
            std::cout << "loaded state " << o.stateIn << "\n";
        }

        // A factory preset takes precedence: a user preset named alongside it is not applied.
        if (o.preset != nullptr)
        {
            if (const auto applied = tarnwick::applyFactoryPreset (p.getSettings(), *o.preset); applied.failed())
                throw RenderError { applied.getErrorMessage() };
            std::cout << "preset " << o.preset->name << "\n";
        }
        else if (o.userPreset.isNotEmpty())
        {
            p.getSettings().applyValues (o.userPresetValues);
            std::cout << "preset " << o.userPreset << "\n";
        }

        const juce::String sidechainSwitch (tarnwick::parameter (tarnwick::param::extSidechain).id);
        bool sidechainSetExplicitly = false;
        // Applied in command-line order, so of two --set for one ID the last one wins.
        for (const auto& [id, value] : o.sets)
        {
            applySetting (p, id, value);
            sidechainSetExplicitly = sidechainSetExplicitly || id == sidechainSwitch;
        }

        // With a key file the sidechain is switched on, unless some --set named its switch, in
        // which case that value is kept, even "off".
        if (hasSidechain && ! sidechainSetExplicitly)
            applySetting (p, sidechainSwitch, "on");
    }

    juce::StringArray parameterTableLines()
    {
        // Trims trailing zeros only from text that has a decimal point, so 0.50 becomes 0.5 and
        // 2.0 becomes 2, while 100 keeps its zeros.
        const auto number = [] (float v)
        {
            auto text = juce::String (v, 0);
            return text.containsChar ('.') ? text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".") : text;
        };

        juce::StringArray lines;
        for (const auto& row : tarnwick::parameterTable)
        {
            const juce::String unit (row.unit);
            const auto withUnit = [&] (float v) { return number (v) + (unit.isNotEmpty() ? " " + unit : juce::String()); };
            // Each row has five columns: ID, name, range, step and default. Toggles and choices
            // leave the step empty; a toggle counts as on when its default is above 0.5, and a
            // choice's default is an index into its names, truncated to an int.
            if (row.isToggle())
                lines.add (juce::String (row.id) + " | " + row.name + " | off, on | | " + (row.defaultValue > 0.5f ? "on" : "off"));
            else if (row.isChoice())
            {
                const auto names = tarnwick::choiceNames (row);
                lines.add (juce::String (row.id) + " | " + row.name + " | " + names.joinIntoString (", ") + " | | "
                           + names[(int) row.defaultValue]);
            }
            else
                lines.add (juce::String (row.id) + " | " + row.name + " | " + withUnit (row.start) + " to " + withUnit (row.end) + " | "
                           + number (row.interval) + (row.skew != 1.0f ? " (skewed)" : "") + " | " + withUnit (row.defaultValue));
        }
        return lines;
    }
} // namespace tarnwick_render

#pragma once

// The files a preset travels in, written and read with no processor:
//
//  - a VST3 preset (.vstpreset): a header ("VST3", a version, the component's class ID, where the
//    chunk list is), the chunks (the plug-in's state block as "Comp", a description as "Info"),
//    then the chunk list;
//  - an LV2 preset: Turtle text with every parameter's port value, for hosts that set ports only,
//    and the state block, for hosts that restore state.
//
// What is read may come from anywhere: every read checks sizes and offsets before it looks, says
// in a short sentence what is wrong, and hands back only the state block, which the state
// document's own screening then reads.
//
// Preset names are a person's words; file names are what a folder can hold. fileStemFor maps one
// to the other reversibly, so a name can never reach outside its folder.

#include "plugin/settings/ParameterText.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace tarnwick::preset_files
{
    /** The most characters a preset name may have. */
    inline constexpr int maxNameLength = 64;

    /** The longest file name stem, in bytes (the file systems' limit is 255). */
    inline constexpr int maxStemBytes = 200;

    /** The largest preset file read; ours are a few kilobytes. */
    inline constexpr juce::int64 maxFileSize = 1 << 20;

    /** The name as it will be kept (trimmed), or why it cannot be one. */
    juce::Result checkName (const juce::String& name);

    /** A file name stem for a checked name: '%', path separators, characters other systems refuse
        in file names and a leading dot are written as %XX, so "../x" becomes "%2E.%2Fx". */
    juce::String fileStemFor (const juce::String& name);

    /** The name a stem was made from (the reverse of fileStemFor); a stem written by someone else
        reads as it is, with only well-formed escapes of plain characters decoded. */
    juce::String nameFromStem (const juce::String& stem);

    //==============================================================================
    /** A .vstpreset holding a state block, with a comment shown by hosts' preset browsers. */
    juce::MemoryBlock vstPreset (const juce::MemoryBlock& stateBlock, const juce::String& comment);

    /** The state block a .vstpreset holds (its "Comp" chunk), or why there is none for us: not a
        VST3 preset, a preset of another plug-in, a damaged file. */
    juce::Result stateOfVstPreset (const void* data, size_t size, juce::MemoryBlock& stateBlock);

    //==============================================================================
    /** The prefixes an LV2 preset file uses (lv2, pset, rdfs, state). */
    juce::String turtlePrefixes();

    /** A preset's first lines: its subject, its type, the plug-in it is for, its name. */
    juce::String presetHeader (const juce::String& subject, const juce::String& pluginUri, const juce::String& name);

    /** A quoted Turtle string. */
    juce::String turtleString (const juce::String& text);

    /** A number as Turtle reads it back to the same float: the shortest exact form, always with a
        decimal point or exponent (so it is a decimal, not an integer). */
    juce::String turtleNumber (float value);

    /** Every parameter's value as the preset's ports (lv2:port [ lv2:symbol ; pset:value ], ...),
        for hosts that apply a preset to the ports alone. */
    juce::String turtlePorts (const ParameterValues& values);

    /** The state block as the preset's state (state:state [ <uri:StateString> "base64" ]). */
    juce::String turtleState (const juce::String& pluginUri, const juce::MemoryBlock& stateBlock);

    /** The two files of a one-preset LV2 bundle: its manifest, and preset.ttl. */
    juce::String lv2Manifest (const juce::String& pluginUri);
    juce::String lv2Preset (const juce::String& pluginUri, const juce::String& name, const ParameterValues& values,
                            const juce::MemoryBlock& stateBlock);

    /** The state block an LV2 preset's text holds for this plug-in, or why there is none. */
    juce::Result stateOfLv2Preset (const juce::String& text, const juce::String& pluginUri, juce::MemoryBlock& stateBlock);
} // namespace tarnwick::preset_files

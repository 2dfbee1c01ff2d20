#pragma once

#include "plugin/settings/ParameterText.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/**
    The user's own presets, kept where hosts look for presets, so each also shows in the host's own
    browser: a .vstpreset in ~/.vst3/presets/RUXA/Tarnwick/, and an LV2 bundle
    (~/.lv2/tarnwick-<name>.preset.lv2/, with manifest.ttl and preset.ttl). A preset is saved in
    the format that is running; the list holds both, so one saved in the VST3 is there in the
    LV2's window too.

    Every file is written whole or not at all (a hidden temporary file, then a rename), so another
    instance or a host listing meanwhile never reads half a preset. Every file read is a stranger's:
    size-capped, then screened as a saved state is. Each operation answers with what went wrong in
    one sentence, naming the file; a failure leaves every file as it was.

    Message thread (or a tool's main thread); nothing here is for the audio thread.
*/
class UserPresets
{
public:
    enum class Format
    {
        vst3,
        lv2
    };

    struct Folders
    {
        juce::File vst3;  // the folder of .vstpreset files
        juce::File lv2;   // the folder LV2 preset bundles go into

        /** The folders under a home folder. */
        static Folders under (const juce::File& home);

        /** The user's: under their home folder. */
        static Folders ofUser();
    };

    /** One preset by name, with every file that holds it (one per format it was saved in). */
    struct Entry
    {
        juce::String name;
        juce::Array<juce::File> files;
    };

    UserPresets (Folders folders, Format savedAs);

    /** Every user preset, by name in alphabetical order (ignoring case). A file named as a factory
        preset is the factory's and is not listed. Folders that do not exist list nothing. */
    std::vector<Entry> list() const;

    /** The preset of exactly this name, if there is one. */
    std::optional<Entry> find (const juce::String& name) const;

    /** Saves a setting (every parameter's value) under a name, replacing a preset of that name
        only when asked to. */
    juce::Result save (const juce::String& name, const tarnwick::ParameterValues& values, bool replaceExisting);

    /** A preset's setting, screened; its file in the running format where there is one. */
    juce::Result load (const Entry& entry, tarnwick::ParameterValues& values) const;

    /** Gives a preset a new name, in every format it was saved in. */
    juce::Result rename (const Entry& entry, const juce::String& newName);

    /** Deletes every file of the preset. */
    juce::Result remove (const Entry& entry);

    /** The folder the running format saves into. */
    juce::File folder() const { return savedAs == Format::vst3 ? folders.vst3 : folders.lv2; }

    /** The state block a preset file holds, screened into a setting: a .vstpreset, or an LV2
        bundle (or its preset.ttl). */
    static juce::Result read (const juce::File& file, tarnwick::ParameterValues& values);

private:
    /** Writes a preset file (a .vstpreset, or an LV2 bundle) whole. */
    static juce::Result writePreset (const juce::File& file, const juce::String& name, const tarnwick::ParameterValues& values);
    static bool deleteEntryFile (const juce::File& file);
    juce::File fileFor (Format format, const juce::String& name) const;

    Folders folders;
    Format savedAs;
};

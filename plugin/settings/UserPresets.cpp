#include "plugin/settings/UserPresets.h"

#include "plugin/FactoryPresets.h"
#include "plugin/settings/PresetFiles.h"
#include "plugin/settings/StateDocument.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace files = tarnwick::preset_files;

namespace
{
    const juce::String vst3Extension (".vstpreset");
    const juce::String bundlePrefix ("tarnwick-"), bundleSuffix (".preset.lv2");

    juce::Result failure (const juce::File& file, const juce::String& why)
    {
        return juce::Result::fail (file.getFileName() + ": " + why);
    }

    juce::String systemError() { return juce::String (std::strerror (errno)).toLowerCase(); }

    /** Writes a file whole or not at all: a hidden temporary file beside it, flushed to the disk,
        then renamed over it, which readers see happen at once. A failure leaves no trace. */
    juce::Result writeWhole (const juce::File& file, const void* data, size_t size)
    {
        const auto temporary = file.getSiblingFile ("." + file.getFileName() + ".tmp-"
                                                    + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        {
            juce::FileOutputStream out (temporary);
            if (out.failedToOpen())
                return failure (file, "cannot write (" + out.getStatus().getErrorMessage().toLowerCase() + ")");

            const bool written = out.write (data, size);
            out.flush();
            if (! written || out.getStatus().failed())
            {
                const auto why = out.getStatus().failed() ? out.getStatus().getErrorMessage().toLowerCase() : juce::String ("the disk may be full");
                temporary.deleteFile();
                return failure (file, "cannot write (" + why + ")");
            }
        }

        if (std::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
        {
            const auto why = systemError();
            temporary.deleteFile();
            return failure (file, "cannot write (" + why + ")");
        }
        return juce::Result::ok();
    }

    juce::Result writeWhole (const juce::File& file, const juce::String& text)
    {
        const auto utf8 = text.toStdString();
        return writeWhole (file, utf8.data(), utf8.size());
    }

    juce::Result makeFolder (const juce::File& folder)
    {
        if (folder.isDirectory())
            return juce::Result::ok();
        if (const auto made = folder.createDirectory(); made.failed())
            return juce::Result::fail ("cannot create " + folder.getFullPathName() + " (" + made.getErrorMessage().toLowerCase() + ")");
        return juce::Result::ok();
    }

    /** A file's bytes, at most the largest preset there is. */
    juce::Result readCapped (const juce::File& file, juce::MemoryBlock& data)
    {
        if (! file.existsAsFile())
            return failure (file, "not found");
        if (file.getSize() > files::maxFileSize)
            return failure (file, "too large for a preset");

        juce::FileInputStream in (file);
        if (in.failedToOpen())
            return failure (file, "cannot be read (" + in.getStatus().getErrorMessage().toLowerCase() + ")");
        data.reset();
        in.readIntoMemoryBlock (data, (ssize_t) files::maxFileSize + 1);
        if ((juce::int64) data.getSize() > files::maxFileSize)
            return failure (file, "too large for a preset");
        return juce::Result::ok();
    }

    juce::Result settingOf (const juce::File& file, const juce::MemoryBlock& stateBlock, tarnwick::ParameterValues& values)
    {
        tarnwick::state::Document document;
        if (const auto read = tarnwick::state::readBlock (stateBlock.getData(), (int) stateBlock.getSize(), document); read.failed())
            return failure (file, read.getErrorMessage());

        // A preset sets the live slot: of a whole session (a host's own preset), the slot that was live.
        const auto& slot = document.isPreset ? document.preset : (document.active == ABSlot::A ? document.slotA : document.slotB);
        values = tarnwick::state::valuesOf (slot);
        return juce::Result::ok();
    }

    bool isBundle (const juce::File& f)
    {
        const auto name = f.getFileName();
        return name.startsWith (bundlePrefix) && name.endsWith (bundleSuffix) && name.length() > bundlePrefix.length() + bundleSuffix.length();
    }

    UserPresets::Format formatOf (const juce::File& f)
    {
        return f.getFileName().endsWith (vst3Extension) ? UserPresets::Format::vst3 : UserPresets::Format::lv2;
    }

    juce::String nameOf (const juce::File& f)
    {
        const auto fileName = f.getFileName();
        if (fileName.endsWith (vst3Extension))
            return files::nameFromStem (fileName.dropLastCharacters (vst3Extension.length()));
        return files::nameFromStem (fileName.substring (bundlePrefix.length()).dropLastCharacters (bundleSuffix.length()));
    }
} // namespace

//==============================================================================
UserPresets::Folders UserPresets::Folders::ofUser()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return { home.getChildFile (".vst3/presets/RUXA/Tarnwick"), home.getChildFile (".lv2") };
}

UserPresets::UserPresets (Folders f, Format format) : folders (std::move (f)), savedAs (format) {}

std::vector<UserPresets::Entry> UserPresets::list() const
{
    juce::Array<juce::File> found;
    if (folders.vst3.isDirectory())
        for (const auto& f : folders.vst3.findChildFiles (juce::File::findFiles, false, "*" + vst3Extension))
            found.add (f);
    if (folders.lv2.isDirectory())
        for (const auto& f : folders.lv2.findChildFiles (juce::File::findDirectories, false, bundlePrefix + "*" + bundleSuffix))
            if (isBundle (f) && f.getChildFile ("manifest.ttl").existsAsFile())
                found.add (f);

    std::vector<Entry> entries;
    for (const auto& f : found)
    {
        const auto name = nameOf (f);
        if (f.getFileName().startsWithChar ('.') || name.trim().isEmpty() || tarnwick::findFactoryPreset (name) != nullptr)
            continue;

        const auto same = std::find_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.name == name; });
        if (same != entries.end())
            same->files.add (f);
        else
            entries.push_back ({ name, { f } });
    }

    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b)
    {
        const auto order = a.name.compareNatural (b.name, false);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    return entries;
}

std::optional<UserPresets::Entry> UserPresets::find (const juce::String& name) const
{
    const auto entries = list();
    for (const auto& e : entries)
        if (e.name == name.trim())
            return e;
    return std::nullopt;
}

juce::File UserPresets::fileFor (Format format, const juce::String& name) const
{
    const auto stem = files::fileStemFor (name);
    return format == Format::vst3 ? folders.vst3.getChildFile (stem + vst3Extension)
                                  : folders.lv2.getChildFile (bundlePrefix + stem + bundleSuffix);
}

juce::Result UserPresets::saveAs (Format format, const juce::String& name, const tarnwick::ParameterValues& values)
{
    const auto stateBlock = tarnwick::state::toBlock (*tarnwick::state::presetXml (tarnwick::state::slotOf (values)));
    const auto file = fileFor (format, name);

    if (format == Format::vst3)
    {
        if (const auto made = makeFolder (folders.vst3); made.failed())
            return made;
        const auto data = files::vstPreset (stateBlock, {});
        return writeWhole (file, data.getData(), data.getSize());
    }

    // The bundle's preset file first, then its manifest: until the manifest is there, hosts do not
    // see the bundle; once it is, both files are whole.
    const bool isNew = ! file.isDirectory();
    if (const auto made = makeFolder (file); made.failed())
        return made;

    auto written = writeWhole (file.getChildFile ("preset.ttl"), files::lv2Preset (JucePlugin_LV2URI, name, values, stateBlock));
    if (written.wasOk())
        written = writeWhole (file.getChildFile ("manifest.ttl"), files::lv2Manifest (JucePlugin_LV2URI));
    if (written.failed() && isNew)
        file.deleteRecursively();
    return written;
}

juce::Result UserPresets::save (const juce::String& name, const tarnwick::ParameterValues& values, bool replaceExisting)
{
    if (const auto checked = files::checkName (name); checked.failed())
        return checked;
    const auto trimmed = name.trim();
    if (tarnwick::findFactoryPreset (trimmed) != nullptr)
        return juce::Result::fail ("\"" + trimmed + "\" is a factory preset's name");

    const auto existing = find (trimmed);
    const bool sameName = existing.has_value();
    if (sameName && ! replaceExisting)
        return juce::Result::fail ("a preset named \"" + trimmed + "\" already exists");

    if (const auto saved = saveAs (savedAs, trimmed, values); saved.failed())
        return saved;

    // A preset replaced that was also saved in the other format: that file gets the new setting
    // too, so the one name never means two settings.
    if (sameName)
        for (const auto& f : existing->files)
            if (formatOf (f) != savedAs)
                if (const auto saved = saveAs (formatOf (f), trimmed, values); saved.failed())
                    return saved;
    return juce::Result::ok();
}

juce::Result UserPresets::read (const juce::File& file, tarnwick::ParameterValues& values)
{
    juce::MemoryBlock data, stateBlock;

    if (file.getFileName().endsWith (vst3Extension))
    {
        if (const auto read = readCapped (file, data); read.failed())
            return read;
        if (const auto found = files::stateOfVstPreset (data.getData(), data.getSize(), stateBlock); found.failed())
            return failure (file, found.getErrorMessage());
        return settingOf (file, stateBlock, values);
    }

    const auto presetFile = file.isDirectory() ? file.getChildFile ("preset.ttl") : file;
    if (const auto read = readCapped (presetFile, data); read.failed())
        return read;
    if (! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (data.getData()), (int) data.getSize()))
        return failure (presetFile, "not an LV2 preset");
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize());
    if (const auto found = files::stateOfLv2Preset (text, JucePlugin_LV2URI, stateBlock); found.failed())
        return failure (presetFile, found.getErrorMessage());
    return settingOf (presetFile, stateBlock, values);
}

juce::Result UserPresets::load (const Entry& entry, tarnwick::ParameterValues& values) const
{
    if (entry.files.isEmpty())
        return juce::Result::fail ("no preset named \"" + entry.name + "\"");

    auto file = entry.files.getFirst();
    for (const auto& f : entry.files)
        if (formatOf (f) == savedAs)
            file = f;
    return read (file, values);
}

juce::Result UserPresets::rename (const Entry& entry, const juce::String& newName)
{
    if (const auto checked = files::checkName (newName); checked.failed())
        return checked;
    const auto trimmed = newName.trim();
    if (trimmed == entry.name)
        return juce::Result::ok();
    if (tarnwick::findFactoryPreset (trimmed) != nullptr)
        return juce::Result::fail ("\"" + trimmed + "\" is a factory preset's name");
    if (find (trimmed).has_value())
        return juce::Result::fail ("a preset named \"" + trimmed + "\" already exists");

    // Every file is read before anything is written: a damaged one stops the rename untouched.
    std::vector<std::pair<Format, tarnwick::ParameterValues>> settings;
    for (const auto& f : entry.files)
    {
        tarnwick::ParameterValues values {};
        if (const auto read = UserPresets::read (f, values); read.failed())
            return read;
        settings.emplace_back (formatOf (f), values);
    }

    for (const auto& [format, values] : settings)
        if (const auto saved = saveAs (format, trimmed, values); saved.failed())
            return saved;
    return remove (entry);
}

juce::Result UserPresets::remove (const Entry& entry)
{
    for (const auto& f : entry.files)
        if (! (f.isDirectory() ? f.deleteRecursively() : f.deleteFile()))
            return failure (f, "cannot be deleted (" + systemError() + ")");
    return juce::Result::ok();
}

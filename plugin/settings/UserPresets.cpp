#include "plugin/settings/UserPresets.h"

#include "plugin/FactoryPresets.h"
#include "plugin/settings/PresetFiles.h"
#include "plugin/settings/StateDocument.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

    /** Writes a file whole or not at all: a new hidden file beside it, every byte written and
        synced to the disk, then renamed over it, which readers see happen at once; then the folder
        is synced, so the rename lasts too. A failure on the way (a full disk, a read-only folder)
        removes the new file and leaves the old one as it was. */
    juce::Result writeWhole (const juce::File& file, const void* data, size_t size)
    {
        const auto temporary = file.getSiblingFile ("." + file.getFileName() + ".tmp-"
                                                    + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        const auto path = temporary.getFullPathName();
        const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return failure (file, "cannot write (" + systemError() + ")");

        juce::String why;
        for (size_t done = 0; done < size && why.isEmpty();)
        {
            const auto wrote = ::write (fd, static_cast<const char*> (data) + done, size - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                why = wrote < 0 ? systemError() : juce::String ("the disk is full");
            else
                done += (size_t) wrote;
        }
        if (why.isEmpty() && ::fsync (fd) != 0)
            why = systemError();
        if (::close (fd) != 0 && why.isEmpty())
            why = systemError();
        if (why.isEmpty() && ::rename (path.toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
            why = systemError();

        if (why.isNotEmpty())
        {
            ::unlink (path.toRawUTF8());
            return failure (file, "cannot write (" + why + ")");
        }

        if (const int folder = ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0)
        {
            ::fsync (folder);
            ::close (folder);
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

    /** A file's bytes, at most the largest preset there is. Only a regular file is read: a named
        pipe or a device would block the message thread or never end. */
    juce::Result readCapped (const juce::File& file, juce::MemoryBlock& data)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return failure (file, errno == ENOENT ? juce::String ("not found") : "cannot be read (" + systemError() + ")");

        struct stat info {};
        auto result = juce::Result::ok();
        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
            result = failure (file, "not a file");
        else if ((juce::int64) info.st_size > files::maxFileSize)
            result = failure (file, "too large for a preset");
        else
        {
            data.setSize ((size_t) info.st_size);
            size_t done = 0;
            while (done < data.getSize())
            {
                const auto got = ::read (fd, static_cast<char*> (data.getData()) + done, data.getSize() - done);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                {
                    result = failure (file, got < 0 ? "cannot be read (" + systemError() + ")" : juce::String ("changed while being read"));
                    break;
                }
                done += (size_t) got;
            }
        }
        ::close (fd);
        return result;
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
UserPresets::Folders UserPresets::Folders::under (const juce::File& home)
{
    return { home.getChildFile (".vst3/presets/RUXA/Tarnwick"), home.getChildFile (".lv2") };
}

UserPresets::Folders UserPresets::Folders::ofUser()
{
    return under (juce::File::getSpecialLocation (juce::File::userHomeDirectory));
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

juce::Result UserPresets::writePreset (const juce::File& file, const juce::String& name, const tarnwick::ParameterValues& values)
{
    const auto stateBlock = tarnwick::state::toBlock (*tarnwick::state::presetXml (tarnwick::state::slotOf (values)));

    if (formatOf (file) == Format::vst3)
    {
        if (const auto made = makeFolder (file.getParentDirectory()); made.failed())
            return made;
        const auto data = files::vstPreset (stateBlock, {});
        return writeWhole (file, data.getData(), data.getSize());
    }

    const auto presetText = files::lv2Preset (JucePlugin_LV2URI, name, values, stateBlock);
    const auto manifestText = files::lv2Manifest (JucePlugin_LV2URI);

    // A bundle there already: each file replaced whole, so its manifest always names a whole
    // preset file (an unchanged manifest is left alone).
    if (file.isDirectory())
    {
        if (const auto written = writeWhole (file.getChildFile ("preset.ttl"), presetText); written.failed())
            return written;
        if (file.getChildFile ("manifest.ttl").loadFileAsString() == manifestText)
            return juce::Result::ok();
        return writeWhole (file.getChildFile ("manifest.ttl"), manifestText);
    }

    // A new bundle is made whole under a hidden name and renamed into place, so hosts scanning
    // meanwhile see all of it or none.
    if (const auto made = makeFolder (file.getParentDirectory()); made.failed())
        return made;
    const auto building = file.getSiblingFile ("." + file.getFileName() + ".tmp-"
                                               + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    if (const auto made = building.createDirectory(); made.failed())
        return juce::Result::fail ("cannot create " + building.getFullPathName() + " (" + made.getErrorMessage().toLowerCase() + ")");

    auto written = writeWhole (building.getChildFile ("preset.ttl"), presetText);
    if (written.wasOk())
        written = writeWhole (building.getChildFile ("manifest.ttl"), manifestText);
    if (written.wasOk() && ::rename (building.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
        written = failure (file, "cannot write (" + systemError() + ")");
    if (written.failed())
        building.deleteRecursively();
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
    if (existing.has_value() && ! replaceExisting)
        return juce::Result::fail ("a preset named \"" + trimmed + "\" already exists");

    // Replacing writes over the preset's own files, whatever their names; the running format gets a
    // file where it has none.
    juce::Array<juce::File> targets;
    if (existing.has_value())
        targets = existing->files;
    if (std::none_of (targets.begin(), targets.end(), [this] (const juce::File& f) { return formatOf (f) == savedAs; }))
        targets.insert (0, fileFor (savedAs, trimmed));

    for (const auto& target : targets)
    {
        if (const auto written = writePreset (target, trimmed, values); written.failed())
        {
            // The running format's file is the save itself; another file of the name that cannot
            // take the new setting goes, so the one name never means two settings.
            if (formatOf (target) == savedAs || ! deleteEntryFile (target))
                return written;
        }
    }
    return juce::Result::ok();
}

juce::Result UserPresets::read (const juce::File& file, tarnwick::ParameterValues& values)
{
    juce::MemoryBlock data, stateBlock;

    if (formatOf (file) == Format::vst3)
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

    // The running format's file, and of two such, the one we would write for the name.
    auto file = entry.files.getFirst();
    for (const auto& f : entry.files)
        if (formatOf (f) == savedAs && (formatOf (file) != savedAs || f == fileFor (savedAs, entry.name)))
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

    // An LV2 preset carries its name inside: its setting is read before anything is written, so a
    // damaged one stops the rename untouched.
    std::vector<std::pair<juce::File, tarnwick::ParameterValues>> bundles;
    for (const auto& f : entry.files)
    {
        if (formatOf (f) == Format::vst3)
            continue;
        tarnwick::ParameterValues values {};
        if (const auto read = UserPresets::read (f, values); read.failed())
            return read;
        bundles.emplace_back (f, values);
    }

    // Each new file is made beside the old one; should any step fail, the new ones go again and the
    // preset keeps its old name.
    juce::Array<juce::File> made;
    const auto undo = [&made] (const juce::Result& why)
    {
        for (const auto& f : made)
            f.isDirectory() ? f.deleteRecursively() : f.deleteFile();
        return why;
    };

    for (const auto& f : entry.files)
    {
        if (formatOf (f) != Format::vst3)
            continue;
        // A .vstpreset keeps its bytes (a host's own holds both slots): a second link under the
        // new name, which fails rather than replace a file there.
        const auto target = fileFor (Format::vst3, trimmed);
        if (::link (f.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            return undo (failure (target, "cannot write (" + systemError() + ")"));
        made.add (target);
    }

    for (const auto& [bundle, values] : bundles)
    {
        const auto target = fileFor (Format::lv2, trimmed);
        if (target.exists())
            return undo (failure (target, "already exists"));
        if (const auto written = writePreset (target, trimmed, values); written.failed())
            return undo (written);
        made.add (target);
    }

    return remove (entry);
}

bool UserPresets::deleteEntryFile (const juce::File& f)
{
    if (! f.isDirectory())
        return f.deleteFile();

    // A bundle is renamed out of hosts' sight first, so none ever lists half of one.
    const auto going = f.getSiblingFile ("." + f.getFileName() + ".gone-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    if (::rename (f.getFullPathName().toRawUTF8(), going.getFullPathName().toRawUTF8()) != 0)
        return false;
    going.deleteRecursively();
    return true;
}

juce::Result UserPresets::remove (const Entry& entry)
{
    for (const auto& f : entry.files)
        if (! deleteEntryFile (f))
            return failure (f, "cannot be deleted (" + systemError() + ")");
    return juce::Result::ok();
}

// The user's own presets: names that are a person's words and file names that stay in their
// folder; saving from the window of one format and loading in the window of the other; asking
// before replacing and deleting; hostile preset files refused with the file and the reason,
// changing nothing; writes that fail leaving nothing half written.

#include "AllocationCounter.h"
#include "EditorTestUtils.h"
#include "ProgramRun.h"

#include "editor/WindowMenu.h"
#include "plugin/settings/PresetFiles.h"

#include <atomic>
#include <csignal>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace tarnwick_test;
namespace files = tarnwick::preset_files;

namespace
{
    /** A pair of preset folders of the test's own, laid out as under a home folder. */
    struct PresetHome
    {
        TempDir root;
        UserPresets::Folders folders() const { return UserPresets::Folders::under (root.dir); }
        UserPresets store (UserPresets::Format f) const { return { folders(), f }; }
    };

    /** A processor as one format's wrapper makes it, its presets kept in `home`. */
    std::unique_ptr<TarnwickAudioProcessor> processorAs (juce::AudioProcessor::WrapperType type, const PresetHome& home)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        auto p = std::make_unique<TarnwickAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        p->setUserPresetFolders (home.folders());
        return p;
    }

    tarnwick::ParameterValues valuesOf (TarnwickAudioProcessor& p)
    {
        return tarnwick::state::valuesOf (p.getSettings().liveSlot());
    }

    /** Some setting far from the defaults. */
    tarnwick::ParameterValues someSetting (float shift)
    {
        auto v = tarnwick::defaultValues();
        v[(size_t) tarnwick::param::threshLow] = -27.5f + shift;
        v[(size_t) tarnwick::param::freqMid] = 1234.0f + shift;
        v[(size_t) tarnwick::param::mode] = 1.0f;
        v[(size_t) tarnwick::param::mix] = 61.5f;
        return v;
    }

    void setTo (TarnwickAudioProcessor& p, const tarnwick::ParameterValues& v) { p.getSettings().applyValues (v); }

    /** The names listed under "Your presets" in the window's menu. */
    juce::StringArray listedInMenu (TarnwickAudioProcessorEditor& editor)
    {
        juce::StringArray names;
        const auto menu = editor.createMenu();
        for (juce::PopupMenu::MenuItemIterator items (menu, true); items.next();)
        {
            const auto& item = items.getItem();
            if (item.itemID >= window_menu::firstUserPreset && item.itemID < window_menu::firstRename)
                names.add (item.text);
        }
        return names;
    }

    int menuIdOf (TarnwickAudioProcessorEditor& editor, int first, const juce::String& name)
    {
        const auto index = listedInMenu (editor).indexOf (name);
        return index < 0 ? -1 : first + index;
    }

    /** What a person does: Save preset..., types the name, presses Enter. */
    void saveFromWindow (TarnwickAudioProcessorEditor& editor, const juce::String& name)
    {
        editor.menuItemChosen (window_menu::savePreset);
        auto& dialog = editor.getPresetDialog();
        ASSERT_TRUE (dialog.isVisible());
        dialog.getNameField().setText (name, false);
        dialog.getNameField().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        pumpMessages();  // the field tells of Enter through a message
    }

    /** A limit on the size of files this process writes, as a full disk would stop them; the signal
        such a write raises is ignored meanwhile, so the write fails instead. */
    struct FileSizeLimit
    {
        explicit FileSizeLimit (rlim_t bytes)
        {
            getrlimit (RLIMIT_FSIZE, &saved);
            previousHandler = std::signal (SIGXFSZ, SIG_IGN);
            rlimit limited = saved;
            limited.rlim_cur = bytes;
            setrlimit (RLIMIT_FSIZE, &limited);
        }
        ~FileSizeLimit()
        {
            setrlimit (RLIMIT_FSIZE, &saved);
            std::signal (SIGXFSZ, previousHandler);
        }
        rlimit saved {};
        void (*previousHandler) (int) = nullptr;
    };

    juce::StringArray filesIn (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
            names.add (f.getRelativePathFrom (folder));
        names.sort (false);
        return names;
    }
} // namespace

//==============================================================================
TEST (PresetNames, MapToFileNamesReversiblyThatStayInTheirFolder)
{
    PresetHome home;
    auto store = home.store (UserPresets::Format::vst3);
    const auto values = someSetting (0.0f);

    const std::vector<juce::String> names { "Kick & Snare", "../../../etc/passwd", ".hidden", "..", ".", "a/b\\c:d*e?f\"g<h>i|j",
                                     "100% wet %2F",
                                     juce::String (juce::CharPointer_UTF8 ("\xc3\x9c" "n" "\xc3\xaf" "c" "\xc3\xb6" "d" "\xc3\xa9" " \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x8e\x9b")),
                                     "   spaced   ", "%", "x" };
    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (files::checkName (name).wasOk());
        const auto stem = files::fileStemFor (name.trim());
        EXPECT_FALSE (stem.containsAnyOf ("/\\"));
        EXPECT_FALSE (stem.startsWithChar ('.'));
        EXPECT_EQ (files::nameFromStem (stem), name.trim());

        ASSERT_TRUE (store.save (name, values, false).wasOk());
        const auto entry = store.find (name.trim());
        ASSERT_TRUE (entry.has_value());
        ASSERT_EQ (entry->files.size(), 1);
        EXPECT_EQ (entry->files[0].getParentDirectory(), home.folders().vst3) << entry->files[0].getFullPathName();
    }

    // Nothing escaped the folder, and nothing temporary is left.
    EXPECT_EQ (filesIn (home.root.dir).size(), 11 + 4) << filesIn (home.root.dir).joinIntoString ("\n");
    for (const auto& f : filesIn (home.folders().vst3))
        EXPECT_TRUE (f.endsWith (".vstpreset") && ! f.startsWithChar ('.')) << f;

    // Names that cannot be one, each with its reason; nothing is written for them.
    for (const auto& [name, why] : std::vector<std::pair<juce::String, juce::String>> {
             { "", "needs a name" },
             { "    ", "needs a name" },
             { juce::String::repeatedString ("x", files::maxNameLength + 1), "at most 64 characters" },
             { "tab\there", "control characters" },
             { "Vocal Control", "factory preset's name" } })
    {
        SCOPED_TRACE (name);
        const auto saved = store.save (name, values, true);
        EXPECT_TRUE (saved.failed());
        EXPECT_TRUE (saved.getErrorMessage().contains (why)) << saved.getErrorMessage();
    }
    EXPECT_EQ (filesIn (home.folders().vst3).size(), 11);
}

TEST (UserPresets, SavedInOneFormatListedAndLoadedInTheOtherRenamedAndDeleted)
{
    PresetHome home;
    auto vst3 = home.store (UserPresets::Format::vst3);
    auto lv2 = home.store (UserPresets::Format::lv2);

    ASSERT_TRUE (vst3.save ("Bus glue", someSetting (1.0f), false).wasOk());
    ASSERT_TRUE (lv2.save ("air/side", someSetting (2.0f), false).wasOk());
    EXPECT_TRUE (home.folders().vst3.getChildFile ("Bus glue.vstpreset").existsAsFile());
    EXPECT_TRUE (home.folders().lv2.getChildFile ("tarnwick-air%2Fside.preset.lv2/manifest.ttl").existsAsFile());
    EXPECT_TRUE (home.folders().lv2.getChildFile ("tarnwick-air%2Fside.preset.lv2/preset.ttl").existsAsFile());

    for (auto* store : { &vst3, &lv2 })
    {
        const auto listed = store->list();
        ASSERT_EQ (listed.size(), 2u);
        EXPECT_EQ (listed[0].name, "air/side");  // alphabetical, ignoring case
        EXPECT_EQ (listed[1].name, "Bus glue");

        tarnwick::ParameterValues loaded {};
        ASSERT_TRUE (store->load (listed[0], loaded).wasOk());
        EXPECT_EQ (loaded, someSetting (2.0f));
        ASSERT_TRUE (store->load (listed[1], loaded).wasOk());
        EXPECT_EQ (loaded, someSetting (1.0f));
    }

    // Saving over a name is refused unless asked for; replacing one that was saved in both
    // formats replaces both, so the name never means two settings.
    EXPECT_TRUE (lv2.save ("Bus glue", someSetting (3.0f), false).getErrorMessage().contains ("already exists"));
    ASSERT_TRUE (lv2.save ("Bus glue", someSetting (4.0f), true).wasOk());
    ASSERT_TRUE (vst3.save ("Bus glue", someSetting (5.0f), true).wasOk());
    const auto both = vst3.find ("Bus glue");
    ASSERT_TRUE (both.has_value());
    EXPECT_EQ (both->files.size(), 2);
    for (const auto& f : both->files)
    {
        tarnwick::ParameterValues loaded {};
        ASSERT_TRUE (UserPresets::read (f, loaded).wasOk());
        EXPECT_EQ (loaded, someSetting (5.0f)) << f.getFullPathName();
    }

    // Renamed in every format, then deleted in every format.
    EXPECT_TRUE (vst3.rename (*both, "air/side").getErrorMessage().contains ("already exists"));
    ASSERT_TRUE (vst3.rename (*both, "Glue ../2").wasOk());
    EXPECT_FALSE (vst3.find ("Bus glue").has_value());
    const auto renamed = lv2.find ("Glue ../2");
    ASSERT_TRUE (renamed.has_value());
    EXPECT_EQ (renamed->files.size(), 2);
    tarnwick::ParameterValues loaded {};
    ASSERT_TRUE (lv2.load (*renamed, loaded).wasOk());
    EXPECT_EQ (loaded, someSetting (5.0f));

    ASSERT_TRUE (lv2.remove (*renamed).wasOk());
    ASSERT_EQ (vst3.list().size(), 1u);
    EXPECT_EQ (filesIn (home.root.dir).joinIntoString ("|"),
               ".lv2|.lv2/tarnwick-air%2Fside.preset.lv2|.lv2/tarnwick-air%2Fside.preset.lv2/manifest.ttl|"
               ".lv2/tarnwick-air%2Fside.preset.lv2/preset.ttl|.vst3|.vst3/presets|.vst3/presets/RUXA|.vst3/presets/RUXA/Tarnwick");
}

// The factory presets installed beside the user's are the factory's, listed once, under the factory.
TEST (UserPresets, FactoryFilesInTheSameFolderAreNotTheUsers)
{
    PresetHome home;
    auto vst3 = home.store (UserPresets::Format::vst3);
    ASSERT_TRUE (home.folders().vst3.createDirectory().wasOk());
    const auto block = tarnwick::state::toBlock (*tarnwick::state::presetXml (tarnwick::state::slotOf (someSetting (0.0f))));
    const auto file = files::vstPreset (block, "factory");
    ASSERT_TRUE (home.folders().vst3.getChildFile ("Vocal Control.vstpreset").replaceWithData (file.getData(), file.getSize()));
    ASSERT_TRUE (vst3.save ("Mine", someSetting (0.0f), false).wasOk());

    const auto listed = vst3.list();
    ASSERT_EQ (listed.size(), 1u);
    EXPECT_EQ (listed[0].name, "Mine");
}

//==============================================================================
TEST (PresetWindow, SavedInTheVst3WindowLoadsInTheLv2WindowAndBack)
{
    PresetHome home;
    auto vst3 = processorAs (juce::AudioProcessor::wrapperType_VST3, home);
    auto lv2 = processorAs (juce::AudioProcessor::wrapperType_LV2, home);
    auto vst3Window = openEditor (*vst3);
    auto lv2Window = openEditor (*lv2);

    for (const auto& [from, to, fromWindow, toWindow, name, shift] :
         { std::tuple { vst3.get(), lv2.get(), vst3Window.get(), lv2Window.get(), juce::String (juce::CharPointer_UTF8 ("Kick / Snare \xc2\xbd")), 0.0f },
           std::tuple { lv2.get(), vst3.get(), lv2Window.get(), vst3Window.get(), juce::String (juce::CharPointer_UTF8 ("\xc3\x84rger..")), 7.0f } })
    {
        SCOPED_TRACE (name);
        setTo (*from, someSetting (shift));
        saveFromWindow (*fromWindow, name);
        EXPECT_EQ (fromWindow->getMessage(), "Saved \"" + name + "\"");
        const auto stem = files::fileStemFor (name);
        EXPECT_TRUE (from->wrapperType == juce::AudioProcessor::wrapperType_VST3
                         ? home.folders().vst3.getChildFile (stem + ".vstpreset").existsAsFile()
                         : home.folders().lv2.getChildFile ("tarnwick-" + stem + ".preset.lv2/preset.ttl").existsAsFile());

        ASSERT_TRUE (listedInMenu (*toWindow).contains (name)) << listedInMenu (*toWindow).joinIntoString (", ");

        // Loaded from the menu: the live slot gets exactly the setting, each parameter one gesture,
        // as one step of the window's history; the other slot is left alone.
        setTo (*to, tarnwick::defaultValues());
        to->switchToSlot (ABSlot::B);
        to->copyActiveSlotToOther();
        setParam (*to, "outputGain", -3.0f);
        const auto slotABefore = to->getSettings().snapshot().slotA;

        GestureLog log;
        to->addListener (&log);
        toWindow->menuItemChosen (menuIdOf (*toWindow, window_menu::firstUserPreset, name));
        to->removeListener (&log);
        EXPECT_EQ (valuesOf (*to), someSetting (shift));
        EXPECT_EQ (log.begins[tarnwick::param::threshLow], 1);
        EXPECT_EQ (log.ends[tarnwick::param::threshLow], 1);
        EXPECT_TRUE (to->getSettings().snapshot().slotA.isEquivalentTo (slotABefore));
        EXPECT_EQ (to->getActiveSlot(), ABSlot::B);

        EXPECT_EQ (to->getUndoHistory().getUndoName(), "Load " + name);
        to->getUndoHistory().undo();
        EXPECT_EQ (getParam (*to, "outputGain"), -3.0f);
        EXPECT_EQ (getParam (*to, "threshLow"), tarnwick::defaultValues()[tarnwick::param::threshLow]);
        to->switchToSlot (ABSlot::A);
    }
}

TEST (PresetWindow, AsksBeforeReplacingAndDeletingAndRenamesInPlace)
{
    PresetHome home;
    auto p = processorAs (juce::AudioProcessor::wrapperType_VST3, home);
    auto window = openEditor (*p);
    auto& dialog = window->getPresetDialog();
    const auto file = home.folders().vst3.getChildFile ("Mine.vstpreset");

    setTo (*p, someSetting (0.0f));
    saveFromWindow (*window, "Mine");
    juce::MemoryBlock first;
    ASSERT_TRUE (file.loadFileAsData (first));

    // The same name again: asked first. Escape keeps the file; Enter replaces it.
    setTo (*p, someSetting (9.0f));
    saveFromWindow (*window, "Mine");
    ASSERT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.getQuestion(), "Replace \"Mine\"?");
    EXPECT_TRUE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (dialog.isVisible());
    juce::MemoryBlock now;
    ASSERT_TRUE (file.loadFileAsData (now));
    EXPECT_EQ (now, first);

    saveFromWindow (*window, "Mine");
    EXPECT_TRUE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    tarnwick::ParameterValues loaded {};
    ASSERT_TRUE (UserPresets::read (file, loaded).wasOk());
    EXPECT_EQ (loaded, someSetting (9.0f));

    // Rename: the name field starts from the old name.
    window->menuItemChosen (menuIdOf (*window, window_menu::firstRename, "Mine"));
    ASSERT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.getNameField().getText(), "Mine");
    dialog.getNameField().setText ("Yours", false);
    dialog.accept();
    EXPECT_EQ (listedInMenu (*window), juce::StringArray ("Yours"));
    loaded = {};
    ASSERT_TRUE (p->getUserPresets().load (*p->getUserPresets().find ("Yours"), loaded).wasOk());
    EXPECT_EQ (loaded, someSetting (9.0f));

    // Delete: asked first; Escape keeps it, Enter deletes it.
    window->menuItemChosen (menuIdOf (*window, window_menu::firstDelete, "Yours"));
    EXPECT_EQ (dialog.getQuestion(), "Delete \"Yours\"?");
    dialog.cancel();
    EXPECT_EQ (listedInMenu (*window).size(), 1);
    window->menuItemChosen (menuIdOf (*window, window_menu::firstDelete, "Yours"));
    dialog.accept();
    EXPECT_TRUE (listedInMenu (*window).isEmpty());
    EXPECT_TRUE (filesIn (home.folders().vst3).isEmpty());

    // Escape in the name field leaves without saving.
    window->menuItemChosen (window_menu::savePreset);
    dialog.getNameField().setText ("Never", false);
    dialog.getNameField().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pumpMessages();
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_TRUE (filesIn (home.folders().vst3).isEmpty());
}

// Presets named by someone else (a host, a file manager) keep their names: replacing one writes
// over its own file, renaming a host's whole-session preset keeps every byte of it.
TEST (UserPresets, FilesNamedBySomeoneElseAreReplacedAndRenamedInPlace)
{
    PresetHome home;
    auto vst3 = home.store (UserPresets::Format::vst3);
    ASSERT_TRUE (home.folders().vst3.createDirectory().wasOk());

    // A host's own preset: a whole session (both slots), under a name with a '%' and a ':'.
    TarnwickAudioProcessor host;
    setTo (host, someSetting (6.0f));
    juce::MemoryBlock session;
    host.getStateInformation (session);
    const auto hostFile = files::vstPreset (session, {});
    const auto file = home.folders().vst3.getChildFile ("50% wet: %41.vstpreset");
    ASSERT_TRUE (file.replaceWithData (hostFile.getData(), hostFile.getSize()));

    const auto listed = vst3.find ("50% wet: %41");
    ASSERT_TRUE (listed.has_value());
    tarnwick::ParameterValues loaded {};
    ASSERT_TRUE (vst3.load (*listed, loaded).wasOk());
    EXPECT_EQ (loaded, someSetting (6.0f));

    // Renamed: the same bytes under the new name.
    ASSERT_TRUE (vst3.rename (*listed, "Half wet").wasOk());
    juce::MemoryBlock renamed;
    ASSERT_TRUE (home.folders().vst3.getChildFile ("Half wet.vstpreset").loadFileAsData (renamed));
    EXPECT_TRUE (renamed == hostFile);
    EXPECT_FALSE (file.exists());

    // Replaced: over its own file, so the name never means two settings.
    ASSERT_TRUE (file.replaceWithData (hostFile.getData(), hostFile.getSize()));
    ASSERT_TRUE (vst3.save ("50% wet: %41", someSetting (8.0f), true).wasOk());
    EXPECT_EQ (vst3.find ("50% wet: %41")->files.size(), 1);
    ASSERT_TRUE (UserPresets::read (file, loaded).wasOk());
    EXPECT_EQ (loaded, someSetting (8.0f));
}

// A named pipe where a preset file should be would block whoever opens it: it is refused at once.
TEST (UserPresets, APipeInThePresetFolderIsRefusedWithoutWaiting)
{
    PresetHome home;
    ASSERT_TRUE (home.folders().vst3.createDirectory().wasOk());
    const auto pipe = home.folders().vst3.getChildFile ("Pipe.vstpreset");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    auto vst3 = home.store (UserPresets::Format::vst3);
    const auto entry = vst3.find ("Pipe");
    ASSERT_TRUE (entry.has_value());
    tarnwick::ParameterValues loaded {};
    const auto read = vst3.load (*entry, loaded);
    EXPECT_EQ (read.getErrorMessage(), "Pipe.vstpreset: not a file");
}

// The .vstpreset reader against every damage: each header field at its extremes, and a good file
// cut at every length and with every byte changed. Nothing reads outside the file; what it finds
// is only ever a state block for the screening to judge.
TEST (PresetFiles, TheVstPresetReaderSurvivesEveryDamage)
{
    const auto block = tarnwick::state::toBlock (*tarnwick::state::presetXml (tarnwick::state::slotOf (someSetting (0.0f))));
    const auto good = files::vstPreset (block, "comment");
    juce::MemoryBlock found;
    ASSERT_TRUE (files::stateOfVstPreset (good.getData(), good.getSize(), found).wasOk());
    EXPECT_TRUE (found == block);

    const auto listOffset = (size_t) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (good.getData()) + 40);
    const auto with = [&good] (size_t at, juce::uint64 value, int bytes)
    {
        auto b = good;
        for (int i = 0; i < bytes; ++i)
            static_cast<juce::uint8*> (b.getData())[at + (size_t) i] = (juce::uint8) (value >> (8 * i));
        return b;
    };
    const std::vector<std::pair<juce::MemoryBlock, juce::String>> cases {
        { with (40, ~(juce::uint64) 0, 8), "list of chunks is missing" },
        { with (40, 4, 8), "list of chunks is missing" },
        { with (listOffset + 4, 0xffffffff, 4), "runs past its end" },
        { with (listOffset + 8 + 4, (juce::uint64) 1 << 63, 8), "runs past its end" },
        { with (listOffset + 8 + 12, 0, 8), "runs past its end" },
        { with (listOffset + 4, 0, 4), "holds no plug-in state" },
    };
    for (const auto& [data, why] : cases)
    {
        const auto read = files::stateOfVstPreset (data.getData(), data.getSize(), found);
        EXPECT_TRUE (read.getErrorMessage().contains (why)) << why << ": " << read.getErrorMessage();
    }

    // The state chunk pointing into the header: found, and the screening refuses it.
    const auto intoHeader = with (listOffset + 8 + 4, 0, 8);
    ASSERT_TRUE (files::stateOfVstPreset (intoHeader.getData(), intoHeader.getSize(), found).wasOk());
    tarnwick::state::Document document;
    EXPECT_TRUE (tarnwick::state::readBlock (found.getData(), (int) found.getSize(), document).failed());

    int accepted = 0;
    for (size_t length = 0; length < good.getSize(); ++length)
        accepted += files::stateOfVstPreset (good.getData(), length, found).wasOk() ? 1 : 0;
    EXPECT_EQ (accepted, 0) << "a cut file has no chunk list where its header says";

    for (size_t at = 0; at < good.getSize(); ++at)
    {
        auto damaged = good;
        static_cast<juce::uint8*> (damaged.getData())[at] ^= 0xa5;
        if (files::stateOfVstPreset (damaged.getData(), damaged.getSize(), found).wasOk())
            EXPECT_LE (found.getSize(), damaged.getSize());
    }
}

//==============================================================================
namespace
{
    juce::MemoryBlock goodVstPreset()
    {
        const auto block = tarnwick::state::toBlock (*tarnwick::state::presetXml (tarnwick::state::slotOf (someSetting (0.0f))));
        return files::vstPreset (block, {});
    }

    juce::String goodLv2Preset()
    {
        const auto block = tarnwick::state::toBlock (*tarnwick::state::presetXml (tarnwick::state::slotOf (someSetting (0.0f))));
        return files::lv2Preset (JucePlugin_LV2URI, "x", someSetting (0.0f), block);
    }

    juce::MemoryBlock bytes (const char* text) { return { text, std::strlen (text) }; }

    struct HostileFile
    {
        juce::String what, name;  // name: the preset's name as listed
        std::function<juce::MemoryBlock()> contents;
        juce::String why;         // part of the window's message
    };
} // namespace

// Every case is listed by the window and refused when chosen: the window names the file and why,
// and the settings, the other slot and the history are as they were.
TEST (PresetWindow, HostilePresetFilesChangeNothingAndSayWhich)
{
    const std::vector<HostileFile> cases {
        { "truncated .vstpreset", "truncated", [] { auto b = goodVstPreset(); b.setSize (b.getSize() / 2); return b; }, "list of chunks" },
        { "a .vstpreset of another plug-in", "other plug-in",
          [] { auto b = goodVstPreset(); static_cast<char*> (b.getData())[20] ^= 0x01; return b; }, "another plug-in" },
        { "not a preset at all", "garbage", [] { return bytes ("hello, I am a text file"); }, "not a VST3 preset" },
        { "huge", "huge", [] { auto b = goodVstPreset(); b.setSize ((size_t) files::maxFileSize + 4096, true); return b; }, "too large" },
        { "state chunk past the end", "past the end",
          [] { auto b = goodVstPreset(); auto* d = static_cast<char*> (b.getData());
               const auto list = juce::ByteOrder::littleEndianInt64 (d + 40);
               const juce::int64 huge = 1 << 30; std::memcpy (d + list + 8 + 12, &huge, 8); return b; }, "runs past its end" },
        { "a .vstpreset whose state is not ours", "foreign state",
          [] { return files::vstPreset (juce::MemoryBlock ("VC2!\x05\0\0\0<x/>\0", 14), {}); }, "not a Tarnwick state" },
    };

    PresetHome home;
    auto p = processorAs (juce::AudioProcessor::wrapperType_LV2, home);
    auto window = openEditor (*p);
    ASSERT_TRUE (home.folders().vst3.createDirectory().wasOk());

    setTo (*p, someSetting (3.0f));
    p->switchToSlot (ABSlot::B);
    setTo (*p, someSetting (4.0f));
    const auto before = p->getSettings().snapshot();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto data = c.contents();
        ASSERT_TRUE (home.folders().vst3.getChildFile (c.name + ".vstpreset").replaceWithData (data.getData(), data.getSize()));
        const auto id = menuIdOf (*window, window_menu::firstUserPreset, c.name);
        ASSERT_GE (id, 0);
        window->menuItemChosen (id);
        EXPECT_TRUE (window->getMessage().startsWith ("Not loaded: " + c.name + ".vstpreset: ")) << window->getMessage();
        EXPECT_TRUE (window->getMessage().contains (c.why)) << window->getMessage();
        const auto after = p->getSettings().snapshot();
        EXPECT_TRUE (after.slotA.isEquivalentTo (before.slotA));
        EXPECT_TRUE (after.slotB.isEquivalentTo (before.slotB));
        EXPECT_EQ (after.active, ABSlot::B);
        EXPECT_EQ (p->getUndoHistory().getUndoName(), "");
    }

    // LV2 bundles, in their own folder: the text is screened, and the size its state claims is
    // checked before anything is allocated for it.
    const auto good = goodLv2Preset();
    const std::vector<std::pair<std::string, juce::String>> lv2Cases {
        { good.replace (JucePlugin_LV2URI ">", "https://example.org/other>").toStdString(), "another plug-in" },
        { good.replace ("StateString> \"", "StateString> \"9999999.").toStdString(), "does not decode" },
        { good.replace (":StateString>", ":Other>").toStdString(), "no plug-in state" },
        { (good.upToFirstOccurrenceOf ("StateString> \"", true, false) + "AAAA").toStdString(), "does not end" },
        { "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n<> a pset:Preset ; \xff\xfe", "not an LV2 preset" },
    };
    for (size_t i = 0; i < lv2Cases.size(); ++i)
    {
        const auto name = "bundle " + juce::String ((int) i);
        SCOPED_TRACE (name);
        const auto bundle = home.folders().lv2.getChildFile ("tarnwick-" + name + ".preset.lv2");
        ASSERT_TRUE (bundle.createDirectory().wasOk());
        ASSERT_TRUE (bundle.getChildFile ("manifest.ttl").replaceWithText (files::lv2Manifest (JucePlugin_LV2URI)));
        const auto& text = lv2Cases[i].first;
        ASSERT_TRUE (bundle.getChildFile ("preset.ttl").replaceWithData (text.data(), text.size()));

        window->menuItemChosen (menuIdOf (*window, window_menu::firstUserPreset, name));
        EXPECT_TRUE (window->getMessage().startsWith ("Not loaded: preset.ttl: ")) << window->getMessage();
        EXPECT_TRUE (window->getMessage().contains (lv2Cases[i].second)) << window->getMessage();
        EXPECT_TRUE (p->getSettings().snapshot().slotB.isEquivalentTo (before.slotB));
    }
}

// A folder that cannot be written, or a write that fails half way: a one-line message, nothing
// half written, and an existing preset exactly as it was.
TEST (PresetWindow, WritesThatFailLeaveNothingHalfWritten)
{
    PresetHome home;
    auto p = processorAs (juce::AudioProcessor::wrapperType_VST3, home);
    auto window = openEditor (*p);

    // Where the folder should be, a file.
    ASSERT_TRUE (home.root.dir.getChildFile (".vst3").replaceWithText ("not a folder"));
    saveFromWindow (*window, "Blocked");
    EXPECT_TRUE (window->getMessage().startsWith ("Not saved: cannot create ")) << window->getMessage();
    ASSERT_TRUE (home.root.dir.getChildFile (".vst3").deleteFile());

    // The preset's own name taken by a folder: the rename at the end fails, and the temporary
    // file it would have replaced goes too.
    ASSERT_TRUE (home.folders().vst3.getChildFile ("Taken.vstpreset").createDirectory().wasOk());
    saveFromWindow (*window, "Taken");
    EXPECT_TRUE (window->getMessage().startsWith ("Not saved: Taken.vstpreset: cannot write")) << window->getMessage();
    EXPECT_EQ (filesIn (home.folders().vst3), juce::StringArray ("Taken.vstpreset"));

    // An LV2 bundle whose place is taken by a file.
    auto lv2 = processorAs (juce::AudioProcessor::wrapperType_LV2, home);
    auto lv2Window = openEditor (*lv2);
    ASSERT_TRUE (home.folders().lv2.createDirectory().wasOk());
    ASSERT_TRUE (home.folders().lv2.getChildFile ("tarnwick-Held.preset.lv2").replaceWithText ("a file"));
    saveFromWindow (*lv2Window, "Held");
    EXPECT_TRUE (lv2Window->getMessage().startsWith ("Not saved: tarnwick-Held.preset.lv2: cannot write")) << lv2Window->getMessage();
    EXPECT_EQ (home.folders().lv2.getChildFile ("tarnwick-Held.preset.lv2").loadFileAsString(), "a file");
    EXPECT_EQ (filesIn (home.folders().lv2).size(), 1);

    // A full disk (a limit on file sizes stands in for one): replacing a preset fails, and the
    // preset is exactly as it was, in both formats.
    for (auto* p2 : { p.get(), lv2.get() })
    {
        auto& w = p2 == p.get() ? *window : *lv2Window;
        setTo (*p2, someSetting (1.0f));
        saveFromWindow (w, "Kept");
        const auto entry = p2->getUserPresets().find ("Kept");
        ASSERT_TRUE (entry.has_value());
        const auto before = filesIn (home.root.dir);
        const auto fileBefore = [&] { juce::MemoryBlock b; entry->files[0].isDirectory() ? entry->files[0].getChildFile ("preset.ttl").loadFileAsData (b)
                                                                                          : entry->files[0].loadFileAsData (b); return b; };
        const auto bytes = fileBefore();

        setTo (*p2, someSetting (2.0f));
        auto saved = juce::Result::ok();
        {
            const FileSizeLimit full (1024);
            saved = p2->getUserPresets().save ("Kept", valuesOf (*p2), true);
        }
        EXPECT_TRUE (saved.getErrorMessage().contains ("cannot write")) << (p2 == p.get() ? "VST3: " : "LV2: ") << saved.getErrorMessage();
        EXPECT_EQ (filesIn (home.root.dir), before);
        EXPECT_TRUE (fileBefore() == bytes);
        tarnwick::ParameterValues loaded {};
        ASSERT_TRUE (p2->getUserPresets().load (*entry, loaded).wasOk());
        EXPECT_EQ (loaded, someSetting (1.0f));
    }
}

// Presets and the history live on the message thread: while the window loads presets, undoes and
// redoes them and saves new ones, the audio thread goes on without a single allocation.
TEST (PresetWindow, NoAllocationOnTheAudioThreadWhileTheWindowLoadsAndUndoes)
{
    TARNWICK_REQUIRE_ALLOCATION_COUNTER();

    for (const auto type : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2 })
    {
        PresetHome home;
        auto p = processorAs (type, home);
        auto window = openEditor (*p);
        setTo (*p, someSetting (0.0f));
        saveFromWindow (*window, "A");
        setTo (*p, someSetting (5.0f));
        saveFromWindow (*window, "B");
        p->prepareToPlay (48000.0, 512);

        std::atomic<bool> done { false };
        std::atomic<int> blocks { 0 };
        std::size_t allocations = 0;
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            for (int block = 0; ! done.load(); ++block)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (ch, i, 0.5f * std::sin (0.01f * (float) (block * 512 + i) * (float) (ch + 1)));
                testing_alloc::ScopedAllocationCount count;
                p->processBlock (buffer, midi);
                const auto allocated = count.stop();
                if (block >= 20)  // warm-up
                    allocations += allocated;
                blocks.store (block + 1);
            }
        });

        auto& history = p->getUndoHistory();
        for (int i = 0; i < 12; ++i)
        {
            window->menuItemChosen (menuIdOf (*window, window_menu::firstUserPreset, i % 2 == 0 ? "A" : "B"));
            window->menuItemChosen (window_menu::firstFactoryPreset + i % 10);
            EXPECT_TRUE (window->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
            history.undo();
            history.redo();
            if (i % 4 == 0)
                saveFromWindow (*window, "C " + juce::String (i));
            pumpMessages (20);
        }

        // Enough blocks to count, however fast or slow the machine; ten seconds at most.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (blocks.load() < 60 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        done = true;
        audio.join();

        EXPECT_GE (blocks.load(), 60);
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (p->getUserPresets().list().size(), 5u);
    }
}

//==============================================================================
// The tool finds the user's presets where the window saved them.
TEST (RenderToolPresets, ListsAndRendersWithTheUsersPresets)
{
    TempDir home;
    const auto folders = UserPresets::Folders::under (home.dir);
    ASSERT_TRUE (UserPresets (folders, UserPresets::Format::vst3).save ("Mine: tight", someSetting (0.0f), false).wasOk());
    ASSERT_TRUE (UserPresets (folders, UserPresets::Format::lv2).save ("Theirs", someSetting (1.0f), false).wasOk());
    const juce::StringArray env { "HOME=" + home.dir.getFullPathName() };

    const auto list = runProgram ({ TARNWICK_RENDER_PATH, "--list-presets" }, env);
    ASSERT_EQ (list.exitCode, 0) << list.output;
    EXPECT_TRUE (list.output.contains ("Vocal Control"));
    EXPECT_TRUE (list.output.contains ("\nYour presets:\nMine: tight\nTheirs\n")) << list.output;

    Audio silence { std::vector<float> (4800 * 2), 2, 48000 };
    ASSERT_TRUE (writeAudio (home.path ("in.wav"), silence, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    for (const auto& [name, shift] : { std::pair { juce::String ("mine: TIGHT"), 0.0f }, std::pair { juce::String ("Theirs"), 1.0f } })
    {
        SCOPED_TRACE (name);
        const auto run = runProgram ({ TARNWICK_RENDER_PATH, home.path ("in.wav"), "-o", home.path ("out.wav"), "--preset", name,
                                       "--save-state", home.path ("state.bin") }, env);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        juce::MemoryBlock block;
        ASSERT_TRUE (home.dir.getChildFile ("state.bin").loadFileAsData (block));
        tarnwick::state::Document document;
        ASSERT_TRUE (tarnwick::state::readBlock (block.getData(), (int) block.getSize(), document).wasOk());
        EXPECT_EQ (tarnwick::state::valuesOf (document.slotA), someSetting (shift));
    }

    const auto missing = runProgram ({ TARNWICK_RENDER_PATH, home.path ("in.wav"), "-o", home.path ("x.wav"), "--preset", "Nope" }, env);
    EXPECT_EQ (missing.exitCode, 2);
    EXPECT_TRUE (missing.output.contains ("no preset named 'Nope'")) << missing.output;
}

// A/B slots and the saved state block: what a host stores and hands back years later.

#include "ProcessorTestUtils.h"

#include "plugin/FactoryPresets.h"
#include "plugin/settings/ParameterText.h"

#include <clocale>
#include <optional>
#include <string>

using namespace tarnwick_test;

namespace
{
    // Returns the text between the first opening tag for the slot and the next closing tag,
    // without the tags. If the opening tag is missing, JUCE's fromFirstOccurrenceOf gives an empty
    // string.
    juce::String slotXml (const juce::String& xml, const char* slot)
    {
        const auto open = juce::String ("<") + slot + ">";
        const auto close = juce::String ("</") + slot + ">";
        return xml.fromFirstOccurrenceOf (open, false, false).upToFirstOccurrenceOf (close, false, false);
    }
} // namespace

// The block is four magic bytes, a little-endian 32-bit length, the XML text, and one trailing
// zero byte.
TEST (State, FreshInstanceWritesTheDocumentByteForByte)
{
    TarnwickAudioProcessor p;
    const auto mb = saveState (p);
    const auto* bytes = static_cast<const juce::uint8*> (mb.getData());

    // More than nine bytes, so the eight-byte header and the trailing zero fit with text between
    // them.
    ASSERT_GT (mb.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The length excludes the eight header bytes and the trailing zero: a 1009-byte block declares
    // 1000.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) mb.getSize() - 9);
    EXPECT_EQ (bytes[mb.getSize() - 1], 0);

    const auto xml = stateXml (mb);
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TarnwickFullState activeSlot=\"A\" editorScale=\"1.0\"><SlotA><Parameters>"))
        << xml;
    EXPECT_FALSE (xml.containsChar ('\n'));
    // Values are stored as real-world numbers, not normalised ones: threshLow 0 dB and mix 100.
    EXPECT_TRUE (xml.contains ("<PARAM id=\"threshLow\" value=\"0.0\"/>")) << xml;
    EXPECT_TRUE (xml.contains ("<PARAM id=\"mix\" value=\"100.0\"/>")) << xml;
    EXPECT_TRUE (xml.endsWith ("</SlotB></TarnwickFullState>"));
    // A fresh instance has identical slots.
    EXPECT_EQ (slotXml (xml, "SlotA"), slotXml (xml, "SlotB"));
    // Slot A's text must equal the live parameter tree written on a single line without a header,
    // so the live slot is saved straight from the tree.
    const auto treeXml = p.getParameterState().copyState().createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    EXPECT_EQ (slotXml (xml, "SlotA"), treeXml.trim());
}

// Switching stores the live values in the slot being left and loads the other. B starts at
// defaults (threshLow 0), and going back to A brings -20 back.
TEST (State, SwitchingSlotsSwapsTheLiveSettings)
{
    TarnwickAudioProcessor p;
    setParam (p, "threshLow", -20.0f);
    p.switchToSlot (ABSlot::B);
    EXPECT_EQ (p.getActiveSlot(), ABSlot::B);
    EXPECT_EQ (getParam (p, "threshLow"), 0.0f);
    p.switchToSlot (ABSlot::A);
    EXPECT_FLOAT_EQ (getParam (p, "threshLow"), -20.0f);
}

// Only threshLow differs between the slots, so switching reports exactly one change. Index 2 is
// threshLow's position in the host's list, and unchanged parameters send nothing.
TEST (State, SlotSwitchNotifiesTheHost)
{
    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.push_back (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<int> changed;
    } listener;

    TarnwickAudioProcessor p;
    setParam (p, "threshLow", -20.0f);
    p.addListener (&listener);
    p.switchToSlot (ABSlot::B);
    p.removeListener (&listener);
    ASSERT_EQ (listener.changed.size(), 1u);
    EXPECT_EQ (listener.changed[0], 2);
}

// Copying writes the live values into the other slot without switching. Later edits to A do not
// reach B, so B still holds mix 50.
TEST (State, CopyPutsTheLiveSettingsIntoTheOtherSlot)
{
    TarnwickAudioProcessor p;
    setParam (p, "mix", 50.0f);
    p.copyActiveSlotToOther();
    EXPECT_EQ (p.getActiveSlot(), ABSlot::A);
    setParam (p, "mix", 70.0f);
    p.switchToSlot (ABSlot::B);
    EXPECT_FLOAT_EQ (getParam (p, "mix"), 50.0f);
}

// Switching to the slot already live must not reload it: the 40 set after entering B stays, and
// the saved document is unchanged.
TEST (State, SwitchingToTheActiveSlotChangesNothing)
{
    TarnwickAudioProcessor p;
    setParam (p, "mix", 30.0f);
    p.switchToSlot (ABSlot::B);
    setParam (p, "mix", 40.0f);
    const auto before = allValues (p);
    const auto savedBefore = stateXml (saveState (p));
    p.switchToSlot (ABSlot::B);
    EXPECT_EQ (allValues (p), before);
    EXPECT_EQ (stateXml (saveState (p)), savedBefore);
}

TEST (State, SavingInSlotBWritesTheFreshEditsUnderSlotB)
{
    TarnwickAudioProcessor p;
    p.switchToSlot (ABSlot::B);
    setParam (p, "threshHigh", -33.3f);
    const auto xml = stateXml (saveState (p));
    EXPECT_TRUE (xml.contains ("activeSlot=\"B\""));
    // The edit made after entering B is saved. -33.3 held as a float prints as -33.2999992370605…,
    // so the saved text comes from the stored float.
    EXPECT_TRUE (slotXml (xml, "SlotB").contains ("<PARAM id=\"threshHigh\" value=\"-33.2999992370605"));
    EXPECT_TRUE (slotXml (xml, "SlotA").contains ("<PARAM id=\"threshHigh\" value=\"0.0\"/>"));
}

//==============================================================================
namespace
{
    /** A processor with something different in every slot, the scale and the active slot. */
    std::unique_ptr<TarnwickAudioProcessor> makeEditedProcessor()
    {
        auto p = std::make_unique<TarnwickAudioProcessor>();
        setParam (*p, "threshLow", -20.0f);
        setParam (*p, "freqMid", 777.0f);
        setParam (*p, "mode", 1.0f);
        // Edits before the switch land in A and edits after it land in B, which ends up live.
        p->switchToSlot (ABSlot::B);
        setParam (*p, "mix", 42.5f);
        setParam (*p, "lookaheadMs", 3.33f);
        setParam (*p, "bypassHighMid", 1.0f);
        p->setEditorScale (1.5f);
        return p;
    }
} // namespace

// Restoring brings back slot B as live, the 1.5 scale and every value, and saving again gives the
// same document. Switching to A then shows A's edits.
TEST (State, RestoreIntoAFreshInstanceGivesTheSameBlockBack)
{
    auto original = makeEditedProcessor();
    const auto saved = saveState (*original);

    TarnwickAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_EQ (restored.getActiveSlot(), ABSlot::B);
    EXPECT_EQ (restored.getEditorScale(), 1.5f);
    EXPECT_EQ (allValues (restored), allValues (*original));
    EXPECT_EQ (stateXml (saveState (restored)), stateXml (saved));

    restored.switchToSlot (ABSlot::A);
    EXPECT_FLOAT_EQ (getParam (restored, "threshLow"), -20.0f);
    EXPECT_FLOAT_EQ (getParam (restored, "freqMid"), 777.0f);
    EXPECT_EQ (getParam (restored, "mode"), 1.0f);
}

// Only parameters whose live value changes are reported. Live slot B differs from a fresh instance
// in three parameters, while A's edits go into the inactive slot and notify nothing.
TEST (State, RestoreNotifiesTheHostOfChangedParameters)
{
    auto original = makeEditedProcessor();
    const auto saved = saveState (*original);

    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.insert (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::set<int> changed;
    } listener;

    TarnwickAudioProcessor restored;
    restored.addListener (&listener);
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    restored.removeListener (&listener);
    EXPECT_EQ (listener.changed, (std::set<int> { 13, 31, 32 }));  // bypassHighMid, lookaheadMs, mix
}

TEST (State, ForgivingReadOfOddValues)
{
    const juce::String xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TarnwickFullState activeSlot=\"A\" editorScale=\"-3\">"
        "<SlotA><Parameters>"
        "<PARAM id=\"threshLow\" value=\"-99\"/>"          // clamped
        "<PARAM id=\"freqLow\" value=\"123.4\"/>"          // snapped
        "<PARAM id=\"mix\" value=\"nan\"/>"                // not finite: default
        "<PARAM id=\"inputGain\" value=\"loud\"/>"         // not a number: default
        "<PARAM id=\"noSuchThing\" value=\"5\"/>"          // ignored
        "<PARAM id=\"mode\" value=\"0.7\"/>"               // a switch snaps
        "</Parameters></SlotA>"
        "<SlotB><Parameters/></SlotB>"                     // every parameter missing: defaults
        "</TarnwickFullState>";
    const auto block = stateBlockAround (xml);

    TarnwickAudioProcessor p;
    // The scale is set to 1.25 first, so the ignored -3 in the document shows up as the old scale
    // surviving.
    p.setEditorScale (1.25f);
    p.setStateInformation (block.getData(), (int) block.getSize());

    // -99 clamps to the -60 lower end, 123.4 snaps to whole hertz as 123, the nan and the word
    // fall back to defaults of 100 and 0, and 0.7 on a switch rounds to 1.
    EXPECT_EQ (getParam (p, "threshLow"), -60.0f);
    EXPECT_EQ (getParam (p, "freqLow"), 123.0f);
    EXPECT_EQ (getParam (p, "mix"), 100.0f);
    EXPECT_EQ (getParam (p, "inputGain"), 0.0f);
    EXPECT_EQ (getParam (p, "mode"), 1.0f);
    EXPECT_EQ (p.getEditorScale(), 1.25f);  // a non-positive scale is ignored

    // What was read saves as it was read: a missing value is the default exactly as the parameter
    // holds it (through a skewed range the normalised default comes back a hair off, 2000.0004 Hz).
    const auto once = saveState (p);
    EXPECT_TRUE (stateXml (once).contains ("id=\"freqHigh\" value=\"2000.0\""));
    TarnwickAudioProcessor reread;
    ASSERT_TRUE (reread.restoreState (once.getData(), (int) once.getSize()));
    // Restoring what was saved and saving again gives identical bytes, so reading and writing do
    // not drift.
    EXPECT_EQ (saveState (reread), once);

    p.switchToSlot (ABSlot::B);
    TarnwickAudioProcessor fresh;
    // Slot B's parameter list was empty, so every value there is a fresh default.
    EXPECT_EQ (allValues (p), allValues (fresh));
}

// Each damaged block must be refused as a whole: parameters, live slot, scale and the saved
// document all stay as they were before the call.
TEST (State, MalformedBlocksChangeNothing)
{
    auto reference = makeEditedProcessor();
    const auto good = saveState (*reference);
    const auto goodXml = stateXml (good);

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases;

    auto bytes = [&] (const char* what, juce::MemoryBlock mb) { cases.emplace_back (what, std::move (mb)); };
    auto text = [&] (const char* what, const juce::String& xml) { bytes (what, stateBlockAround (xml)); };

    bytes ("empty", {});
    // Three bytes, shorter than the eight-byte header.
    bytes ("three bytes", juce::MemoryBlock (good.getData(), 3));
    {
        auto mb = good;
        static_cast<char*> (mb.getData())[0] = 'X';
        bytes ("wrong magic", mb);
    }
    bytes ("truncated", juce::MemoryBlock (good.getData(), good.getSize() / 2));
    {
        auto mb = good;
        // The second 32-bit word is the length field; claiming 100 bytes more than the block holds
        // must be refused.
        static_cast<juce::uint32*> (mb.getData())[1] = (juce::uint32) mb.getSize() + 100;
        bytes ("length past the end", mb);
    }
    {
        auto mb = good;
        // A length of zero declares no text at all.
        static_cast<juce::uint32*> (mb.getData())[1] = 0;
        bytes ("zero length", mb);
    }
    text ("not xml", "this is not xml at all");
    text ("wrong root", goodXml.replace ("TarnwickFullState", "SomethingElse"));
    text ("slot A missing", goodXml.replace ("SlotA", "SlotC"));
    text ("slot B missing", goodXml.replace ("SlotB", "SlotC"));
    // Renames the Parameters element inside slot A only, so slot B is still well formed.
    text ("slot without parameters", goodXml.replace ("<SlotA><Parameters>", "<SlotA><Params>").replace ("</Parameters></SlotA>", "</Params></SlotA>"));
    // A preset root whose child is not a Parameters element.
    text ("a preset without parameters", "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TarnwickPreset><Params/></TarnwickPreset>");
    text ("unknown active slot", goodXml.replace ("activeSlot=\"B\"", "activeSlot=\"C\""));
    text ("no active slot", goodXml.replace ("activeSlot=\"B\"", ""));
    {
        // A damaged block whose text ends inside a multi-byte UTF-8 sequence.
        juce::MemoryBlock mb;
        juce::MemoryOutputStream out (mb, false);
        const auto body = goodXml.dropLastCharacters (30);
        // writeInt writes little-endian, so this produces the same four magic bytes the first test
        // checks.
        out.writeInt (0x21324356);
        // The length counts the text plus the two stray bytes, but not the trailing zero.
        out.writeInt ((int) body.getNumBytesAsUTF8() + 2);
        out.write (body.toRawUTF8(), body.getNumBytesAsUTF8());
        // A lead byte and one continuation byte of a three-byte UTF-8 sequence, with the third
        // byte missing before the zero.
        out.writeByte ((char) 0xE2);
        out.writeByte ((char) 0x82);
        out.writeByte (0);
        out.flush();
        bytes ("broken UTF-8", mb);
    }

    for (const auto& [what, block] : cases)
    {
        SCOPED_TRACE (what);
        auto p = makeEditedProcessor();
        p->switchToSlot (ABSlot::A);  // something that differs from the saved document
        // An input gain and a scale that differ from the saved document, so any partly applied
        // restore would show.
        setParam (*p, "inputGain", 7.0f);
        p->setEditorScale (1.75f);

        const auto valuesBefore = allValues (*p);
        const auto stateBefore = stateXml (saveState (*p));

        p->setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (allValues (*p), valuesBefore);
        EXPECT_EQ (p->getActiveSlot(), ABSlot::A);
        EXPECT_EQ (p->getEditorScale(), 1.75f);
        EXPECT_EQ (stateXml (saveState (*p)), stateBefore);
    }

    TarnwickAudioProcessor p;
    // A null pointer with a nonzero size must leave a fresh processor at its defaults.
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (allValues (p), allValues (*std::make_unique<TarnwickAudioProcessor>()));
}

TEST (State, RandomGarbageNeverCrashesOrChangesAnything)
{
    // Seeded by testSeed, so a failing run can be repeated with the same garbage.
    std::mt19937 rng (testSeed());
    TarnwickAudioProcessor p;
    const auto before = allValues (p);
    const auto good = saveState (*makeEditedProcessor());

    for (int i = 0; i < 2000; ++i)
    {
        juce::MemoryBlock mb;
        if (i % 2 == 0)
        {
            mb.setSize ((size_t) (rng() % 400));
            for (size_t k = 0; k < mb.getSize(); ++k)
                static_cast<juce::uint8*> (mb.getData())[k] = (juce::uint8) rng();
            // Every fourth attempt starts random bytes with the right magic, so reading goes past
            // the header into the length and text checks.
            if (mb.getSize() >= 4 && (i % 4 == 0))
                std::memcpy (mb.getData(), "VC2!", 4);
        }
        else
        {
            // The length is rng() % (size - 1), from 0 to size - 2, so every truncation is short
            // of the full block.
            mb = juce::MemoryBlock (good.getData(), (size_t) (rng() % (good.getSize() - 1)));  // truncated
        }

        p.setStateInformation (mb.getData(), (int) mb.getSize());
    }

    // After all 2000 attempts the processor still holds its defaults with slot A live.
    EXPECT_EQ (allValues (p), before);
    EXPECT_EQ (p.getActiveSlot(), ABSlot::A);
}

//==============================================================================
// A preset is one slot's settings. Wherever it is loaded from (the host's preset browser, a preset
// file, the window's menu) it sets the live slot and leaves the other slot and which slot is live
// as the user left them: someone comparing their own settings in one slot with presets in the
// other keeps their own.

TEST (State, APresetSetsTheLiveSlotAndKeepsTheOther)
{
    const auto* preset = tarnwick::findFactoryPreset ("Loud Master");
    // A null result means no preset has that name, and the ASSERT stops before it is dereferenced.
    ASSERT_NE (preset, nullptr);

    // The preset block, as the shipped .vstpreset and LV2 preset files carry it.
    juce::MemoryBlock presetBlock;
    {
        TarnwickAudioProcessor writer;
        ASSERT_TRUE (tarnwick::applyFactoryPreset (writer.getSettings(), *preset).wasOk());
        // Writes only the live slot's parameters under a preset root, without slots or scale, as
        // the checks below confirm.
        writer.getPresetState (presetBlock);
    }
    const auto xml = stateXml (presetBlock);
    EXPECT_TRUE (xml.contains ("<TarnwickPreset><Parameters>")) << xml;
    EXPECT_FALSE (xml.contains ("Slot")) << "a preset names no slot";
    EXPECT_FALSE (xml.contains ("editorScale")) << "nor the window's size";

    struct Way
    {
        const char* name;
        std::function<void (TarnwickAudioProcessor&)> load;
    };
    // Three routes into the same preset; each must change only the live slot.
    const Way ways[] = {
        { "the host loads the preset file", [&] (TarnwickAudioProcessor& p) { p.setStateInformation (presetBlock.getData(), (int) presetBlock.getSize()); } },
        { "the window's menu", [&] (TarnwickAudioProcessor& p) { tarnwick::applyFactoryPreset (p.getSettings(), *preset); } },
        { "pasted as text", [&] (TarnwickAudioProcessor& p) { EXPECT_TRUE (p.pasteSettings (xml).wasOk()); } },
    };

    std::vector<juce::String> documents;
    for (const auto live : { ABSlot::A, ABSlot::B })
    {
        for (const auto& way : ways)
        {
            SCOPED_TRACE (std::string (way.name) + (live == ABSlot::A ? ", slot A live" : ", slot B live"));
            auto p = makeEditedProcessor();  // slot B live, different settings in each slot
            p->switchToSlot (live);
            // The analyser is opened so the test can show a preset load leaves it open.
            p->setAnalyserOpen (true);
            // Captures the slot that is not live before loading, to compare with afterwards.
            const auto other = slotXml (stateXml (saveState (*p)), live == ABSlot::A ? "SlotB" : "SlotA");

            way.load (*p);

            const auto after = stateXml (saveState (*p));
            EXPECT_EQ (p->getActiveSlot(), live);
            EXPECT_EQ (slotXml (after, live == ABSlot::A ? "SlotB" : "SlotA"), other) << "the other slot is kept";
            EXPECT_EQ (p->getEditorScale(), 1.5f);
            EXPECT_TRUE (p->isAnalyserOpen());

            // The expected values come from applying the same preset to a fresh instance.
            TarnwickAudioProcessor reference;
            tarnwick::applyFactoryPreset (reference.getSettings(), *preset);
            EXPECT_EQ (allValues (*p), allValues (reference)) << "the live slot holds the preset";

            // Only the B-live runs are kept, so every document compared below starts from the same
            // processor state.
            if (live == ABSlot::B)
                documents.push_back (after);
        }
    }

    // Every way gives the same result, to the byte.
    for (const auto& d : documents)
        EXPECT_EQ (d, documents.front());
}

// A whole-session block, with both slots and A live, replaces everything. A becomes live with the
// preset, and B goes back to the writer's untouched defaults.
TEST (State, APresetFromBeforePresetsHeldOneSlotStillLoadsWhole)
{
    // Presets of the first release carry a whole session (both slots, slot A live); they load as
    // they always did.
    const auto* preset = tarnwick::findFactoryPreset ("De-Esser");
    ASSERT_NE (preset, nullptr);
    TarnwickAudioProcessor writer;
    tarnwick::applyFactoryPreset (writer.getSettings(), *preset);
    const auto whole = saveState (writer);

    auto p = makeEditedProcessor();
    p->setStateInformation (whole.getData(), (int) whole.getSize());
    EXPECT_EQ (p->getActiveSlot(), ABSlot::A);
    EXPECT_EQ (allValues (*p), allValues (writer));
    p->switchToSlot (ABSlot::B);
    EXPECT_EQ (allValues (*p), allValues (*std::make_unique<TarnwickAudioProcessor>()));
}

// Numbers in sessions, presets, pasted settings and typed values are read the same whatever
// number locale the host runs in (some toolkits set the user's at start-up, and a comma locale
// must not turn every saved value into its default), and only as plain decimals.
TEST (State, NumbersReadAlikeInEveryLocale)
{
    // Saves the current numeric locale's name, tries comma-decimal locales in turn until one is
    // installed, and puts the saved one back on destruction.
    struct ScopedNumericLocale
    {
        // Copied into a std::string because the name setlocale returns may be overwritten by the
        // next setlocale call.
        std::string previous = std::setlocale (LC_NUMERIC, nullptr);
        bool set = false;

        ScopedNumericLocale()
        {
            // The assignment inside the condition records whether this name was installed, and the
            // loop stops at the first that is.
            for (const auto* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8" })
                if ((set = std::setlocale (LC_NUMERIC, name) != nullptr))
                    break;
        }

        ~ScopedNumericLocale() { std::setlocale (LC_NUMERIC, previous.c_str()); }
    };

    const auto saved = saveState (*makeEditedProcessor());

    // Signed decimals, surrounding spaces, an exponent and a leading dot are accepted. Comma
    // decimals, hex, doubled signs, empty text, inf, nan and trailing units are refused.
    const std::pair<const char*, std::optional<double>> texts[] = {
        { "0.5", 0.5 }, { " -2.25 ", -2.25 }, { "+3", 3.0 }, { "1e1", 10.0 }, { ".5", 0.5 },
        { "1,5", std::nullopt }, { "0x10", std::nullopt }, { "--1", std::nullopt }, { "+-1", std::nullopt },
        { "", std::nullopt }, { "inf", std::nullopt }, { "nan", std::nullopt }, { "2 dB", std::nullopt },
    };

    for (const bool commaLocale : { false, true })
    {
        SCOPED_TRACE (commaLocale ? "comma locale" : "C locale");
        // Held in an optional so the locale changes only in the comma pass and is restored when
        // that iteration ends.
        std::optional<ScopedNumericLocale> locale;
        if (commaLocale)
        {
            locale.emplace();
            ASSERT_TRUE (locale->set) << "no comma-decimal locale here (scripts/setup.sh generates de_DE.UTF-8)";
            // Confirms the decimal point really is a comma, so the pass tests what it claims to.
            ASSERT_EQ (std::string (std::localeconv()->decimal_point), ",");
        }

        for (const auto& [text, expected] : texts)
            EXPECT_EQ (tarnwick::parseStrictNumber (text), expected) << "'" << text << "'";

        TarnwickAudioProcessor restored;
        ASSERT_TRUE (restored.restoreState (saved.getData(), (int) saved.getSize()));
        // Restoring and saving back byte for byte in either locale shows that no saved value fell
        // back to its default while being read.
        EXPECT_EQ (saveState (restored), saved);
    }
}

// tarnwick-snapshot: renders the plug-in window to PNG files at scale 1 and 2, with meter values
// taken from a real processed signal (or given on the command line), and times full repaints; with
// --analyser, the window with its analyser drawer open, its curves from the same signal.

#include "editor/AnalyserDrawer.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include "plugin/FactoryPresets.h"

#include "DemoPhraseBuffer.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include <X11/Xlib.h>

namespace juce
{
    // JUCE's message loop, one message at a time (the modal loops are compiled out).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    const char* usage = R"(usage: tarnwick-snapshot [options]
  -o FOLDER              where to write editor-1x.png and editor-2x.png (default: current folder)
  --at SECONDS           take the meter values from the demo phrase at this time (default 1.55)
  --gr A,B,C,D           gain reduction per band in dB (instead of the demo's)
  --band-levels A,B,C,D  band levels in dB
  --input L,R            input meter in dB
  --output L,R           output meter in dB
  --analyser             the window with the analyser drawer open (editor-analyser-1x.png, -2x.png)
  --presets-menu         also the window at scale 1 with its presets menu open, listing two presets
                         of a user's own (editor-presets-menu.png)
  --bench N              time N full repaints with moving meters at each scale and print the medians
                         (with --analyser, also the drawer's own repaints)
)";

    // Splits on commas only, with no quoting, and insists on exactly `expected` parts, so "--gr
    // 3,4" fails with a message naming the text. Each part goes through getFloatValue, which gives
    // 0 for text that is not a number rather than failing.
    std::vector<float> parseList (const juce::String& text, int expected)
    {
        juce::StringArray parts;
        parts.addTokens (text, ",", "");
        if (parts.size() != expected)
            throw std::runtime_error ("expected " + std::to_string (expected) + " comma-separated numbers, got '" + text.toStdString() + "'");
        std::vector<float> v;
        for (auto& p : parts)
            v.push_back (p.getFloatValue());
        return v;
    }

    /** Plays the demo phrase through the processor up to `seconds`, leaving real meter values; an
        open analyser drawer reads along, 30 times a second of the phrase. */
    void playDemoUpTo (TarnwickAudioProcessor& p, double seconds, AnalyserDrawer* drawer)
    {
        // The phrase is built and played at a fixed 48 kHz, and the demo's parameter settings go
        // in before any audio, so the meters reflect that setting.
        const double fs = 48000.0;
        const auto phrase = tarnwick_tools::makeDemoPhraseBuffer (fs);
        for (const auto& setting : tarnwick_tools::demoSetting)
        {
            const auto set = p.getSettings().setFromText (tarnwick::parameter (setting.parameter).id, setting.value);
            if (set.failed())
                throw std::runtime_error (set.getErrorMessage().toStdString());
        }

        // Rate and block size are set and prepareToPlay is called before the first processBlock.
        const int block = 512;
        p.setRateAndBufferSizeDetails (fs, block);
        p.prepareToPlay (fs, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        // Only whole blocks are played: --at 1.55 gives 74400 samples, so 145 blocks (74240
        // samples) run and the last 160 are left out. A time past the phrase's end is clamped to
        // its length.
        const int end = std::min (phrase.getNumSamples(), (int) (seconds * fs));
        int sinceRefresh = 0;
        for (int start = 0; start + block <= end; start += block)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, phrase, ch, start, block);
            p.processBlock (buffer, midi);

            // sinceRefresh grows only while a drawer is given. The threshold is 1600 samples, so
            // at 512 a block the drawer refreshes after every fourth block, told that 2048
            // samples, about 0.043 s, have passed.
            if (drawer != nullptr && (sinceRefresh += block) >= (int) (fs / 30.0))
            {
                drawer->refresh ((double) sinceRefresh / fs);
                sinceRefresh = 0;
            }
        }
    }

    juce::Image render (TarnwickAudioProcessorEditor& editor)
    {
        // Cleared to transparent and sized to the editor as it stands at the moment of the call,
        // so each scale pass gets an image of the size setWindowScale left.
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        juce::Graphics g (image);
        editor.paintEntireComponent (g, false);
        return image;
    }

    double medianRepaintMs (TarnwickAudioProcessorEditor& editor, TarnwickAudioProcessorEditor::Content& content, int runs)
    {
        // The image is allocated once, outside the timing; each run draws onto it through a fresh
        // Graphics.
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        std::vector<double> times;
        for (int i = 0; i < runs; ++i)
        {
            // Moving meters: what the 30 Hz timer does while music plays.
            const float phase = (float) i * 0.37f;
            // Values change before the clock starts, so only the paint is timed. Over the runs the
            // gain reduction swings between 1 and 15 dB, band levels between -50 and -10 dB, input
            // between -22 and -2 dB and output between -24 and -4 dB.
            for (int b = 0; b < 4; ++b)
            {
                content.displayedGainReductionDb[(size_t) b] = 8.0f + 7.0f * std::sin (phase + (float) b);
                content.displayedBandLevelDb[(size_t) b] = -30.0f + 20.0f * std::sin (phase * 0.7f + (float) b);
            }
            for (int s = 0; s < 2; ++s)
            {
                content.displayedInputLevelDb[(size_t) s] = -12.0f + 10.0f * std::sin (phase * 1.3f + (float) s);
                content.displayedOutputLevelDb[(size_t) s] = -14.0f + 10.0f * std::sin (phase * 1.1f + (float) s);
            }

            juce::Graphics g (image);
            const auto start = std::chrono::steady_clock::now();
            editor.paintEntireComponent (g, false);
            times.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
        }
        // Median by sorting: five runs give the third time, and an even count gives the upper of
        // the two middle ones. main calls this only with a positive run count.
        std::sort (times.begin(), times.end());
        return times[times.size() / 2];
    }

    /** The drawer's own repaint at a device scale, as the 30 Hz tick asks for it. */
    double medianDrawerRepaintMs (AnalyserDrawer& drawer, float scale, int runs)
    {
        // Sized in device pixels, with the scale transform letting the drawer paint at its own
        // width and height: at scale 2 the image is twice as wide and twice as high.
        juce::Image image (juce::Image::ARGB, (int) (AnalyserDrawer::width * scale), (int) (AnalyserDrawer::height * scale), true);
        std::vector<double> times;
        for (int i = 0; i < runs; ++i)
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            const auto start = std::chrono::steady_clock::now();
            drawer.paintEntireComponent (g, false);
            times.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
        }
        std::sort (times.begin(), times.end());
        return times[times.size() / 2];
    }

    bool savePng (const juce::Image& image, const juce::File& file)
    {
        // Deleted first because a juce::FileOutputStream on an existing file writes from its end,
        // which would leave the old contents in front of the new PNG.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        return out.openedOk() && png.writeImageToStream (image, out);
    }
} // namespace

int main (int argc, char* argv[])
{
    // A window on the display (the menu) needs the window manager's atoms, which JUCE looks up
    // without creating them; on a bare display nothing has created them yet.
    if (auto* x = XOpenDisplay (nullptr))
    {
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            XInternAtom (x, name, False);
        // Left open: a display whose last client leaves may reset, and forget them again.
    }

    // Created after the X atoms are made, and kept for the whole run.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    try
    {
        juce::File folder = juce::File::getCurrentWorkingDirectory();
        double at = 1.55;
        int benchRuns = 0;
        bool analyser = false, presetsMenu = false;
        std::optional<std::vector<float>> gr, levels, input, output;

        for (int i = 0; i < args.size(); ++i)
        {
            // value() consumes the next argument by advancing i, so the loop then skips it; an
            // option given last with nothing after it throws. A repeated option keeps its last
            // value, -h ends the run at once even after other options, and a --bench of 0 or
            // unreadable text leaves timing off.
            auto value = [&] { if (i + 1 >= args.size()) throw std::runtime_error ("missing value after " + args[i].toStdString()); return args[++i]; };
            if (args[i] == "-h" || args[i] == "--help") { std::cout << usage; return 0; }
            else if (args[i] == "-o") folder = juce::File::getCurrentWorkingDirectory().getChildFile (value());
            else if (args[i] == "--at") at = value().getDoubleValue();
            else if (args[i] == "--gr") gr = parseList (value(), 4);
            else if (args[i] == "--band-levels") levels = parseList (value(), 4);
            else if (args[i] == "--input") input = parseList (value(), 2);
            else if (args[i] == "--output") output = parseList (value(), 2);
            else if (args[i] == "--bench") benchRuns = value().getIntValue();
            else if (args[i] == "--analyser") analyser = true;
            else if (args[i] == "--presets-menu") presetsMenu = true;
            else throw std::runtime_error ("unknown option " + args[i].toStdString());
        }

        // Created if needed; should that fail, the first savePng fails and the error names the
        // file it could not write.
        folder.createDirectory();
        TarnwickAudioProcessor processor;
        // Set on the processor before the editor is created and before the phrase plays.
        processor.setAnalyserOpen (analyser);

        // One window for both scales, open while the phrase plays: the drawer's curves are its own.
        std::unique_ptr<juce::AudioProcessorEditor> base (processor.createEditor());
        // A reference dynamic_cast throws std::bad_cast for any other editor type, which the catch
        // below turns into an error exit.
        auto& editor = dynamic_cast<TarnwickAudioProcessorEditor&> (*base);
        auto& content = editor.getPanel();
        // The drawer is handed over only with --analyser, so only then does it take in the phrase.
        playDemoUpTo (processor, at, analyser ? &editor.getDrawer() : nullptr);

        // Everything from here up to the save is redone for each scale, because the timing below
        // overwrites the displayed values with moving ones.
        for (float scale : { 1.0f, 2.0f })
        {
            editor.setWindowScale (scale);
            content.timerCallback();  // copy the published values, as the tick would
            for (int b = 0; b < 4; ++b)
            {
                // Command-line values replace the demo's after the copy: --gr 3,6,9,12 shows 3 dB
                // on the first band and 12 dB on the last.
                if (gr) content.displayedGainReductionDb[(size_t) b] = (*gr)[(size_t) b];
                if (levels) content.displayedBandLevelDb[(size_t) b] = (*levels)[(size_t) b];
            }
            for (int s = 0; s < 2; ++s)
            {
                if (input) content.displayedInputLevelDb[(size_t) s] = (*input)[(size_t) s];
                if (output) content.displayedOutputLevelDb[(size_t) s] = (*output)[(size_t) s];
            }

            // With --analyser the files are editor-analyser-1x.png and editor-analyser-2x.png,
            // otherwise editor-1x.png and editor-2x.png, so the two kinds never overwrite each
            // other.
            const juce::String name = juce::String (analyser ? "editor-analyser-" : "editor-") + (scale == 1.0f ? "1x.png" : "2x.png");
            const auto file = folder.getChildFile (name);
            if (! savePng (render (editor), file))
                throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
            std::cout << "wrote " << file.getFullPathName() << " (" << editor.getWidth() << " x " << editor.getHeight() << ")\n";

            // Runs after the save, so the saved image shows the demo's or the given values, not
            // the moving ones.
            if (benchRuns > 0)
            {
                std::cout << "median full repaint at scale " << scale << ": "
                          << juce::String (medianRepaintMs (editor, content, benchRuns), 2) << " ms over " << benchRuns << " frames\n";
                if (analyser)
                    std::cout << "median analyser drawer repaint at scale " << scale << ": "
                              << juce::String (medianDrawerRepaintMs (editor.getDrawer(), scale, benchRuns), 2) << " ms over "
                              << benchRuns << " frames\n";
            }
        }

        if (presetsMenu)
        {
            // The presets submenu, opened as the window's menu opens it, over the window at scale 1,
            // with two presets of a user's own (in a folder of the tool's, not this machine's).
            const juce::TemporaryFile home;
            // The TemporaryFile serves only as an unused path: the user preset folders are put
            // under it and the whole tree is deleted once the menu is captured.
            processor.setUserPresetFolders (UserPresets::Folders::under (home.getFile()));
            auto presetsStore = processor.getUserPresets();
            // Both presets start from the defaults and differ only in the low band's threshold,
            // -30 and -36 dB.
            auto values = tarnwick::defaultValues();
            for (const auto& [name, threshold] : { std::pair { "Kick tamer (live room)", -30.0f }, std::pair { "Podcast \u2013 Anna", -36.0f } })
            {
                values[(size_t) tarnwick::param::threshLow] = threshold;
                if (const auto saved = presetsStore.save (juce::CharPointer_UTF8 (name), values, true); saved.failed())
                    throw std::runtime_error (saved.getErrorMessage().toStdString());
            }
            // The window goes on the desktop at scale 1 so the menu has a real window to open
            // from.
            editor.setWindowScale (1.0f);
            editor.setVisible (true);
            editor.addToDesktop (0);
            juce::PopupMenu presets;
            const auto menu = editor.createMenu();
            // Only the top level is searched, without recursion, for an item called Presets that
            // has a submenu, which is copied out.
            for (juce::PopupMenu::MenuItemIterator items (menu, false); items.next();)
                if (items.getItem().text == "Presets" && items.getItem().subMenu != nullptr)
                    presets = *items.getItem().subMenu;
            // The menu is given the editor as its parent and aims at a one-pixel area 250 across
            // and 20 down from the window's top left on screen.
            presets.showMenuAsync (juce::PopupMenu::Options().withParentComponent (&editor)
                                       .withTargetScreenArea (editor.getScreenBounds().withSize (1, 1).translated (250, 20)));
            // The menu exists once asked for; only what is queued is delivered (a headless display
            // with no window manager can look like lost focus, which closes menus after a while).
            for (int i = 0; i < 50 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
            {
            }
            // A visible child named "menu" among the editor's own children, where
            // withParentComponent asked the menu to go, is the sign that it opened.
            const bool shown = std::any_of (editor.getChildren().begin(), editor.getChildren().end(),
                                            [] (auto* c) { return c->getName() == "menu" && c->isVisible(); });
            if (! shown)
                throw std::runtime_error ("the presets menu did not open");

            const auto file = folder.getChildFile ("editor-presets-menu.png");
            // Captured from the editor's local bounds at scale 1, with the open menu over the
            // window.
            if (! savePng (editor.createComponentSnapshot (editor.getLocalBounds()), file))
                throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
            std::cout << "wrote " << file.getFullPathName() << "\n";
            // Menus are dismissed before the window leaves the desktop, and the temporary preset
            // folder tree is removed last.
            juce::PopupMenu::dismissAllActiveMenus();
            editor.removeFromDesktop();
            home.getFile().deleteRecursively();
        }
        return 0;

    }
    catch (const std::exception& e)
    {
        // Bad options, missing values, a failed preset save, a wrong editor type, a menu that did
        // not open or an unwritten file all end here with exit status 1.
        std::cerr << "tarnwick-snapshot: error: " << e.what() << "\n";
        return 1;
    }
}

#pragma once

#include "editor/CrossoverOrder.h"
#include "editor/Panel.h"
#include "editor/PanelLayout.h"
#include "editor/PresetDialog.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class AnalyserDrawer;

//==============================================================================
/**
    The plug-in window: one fixed 728 x 340 panel, scaled uniformly (1.0 to 2.0) and centred in
    whatever size the host gives the window. The scale and whether the drawer is open live in the
    processor's WindowState, so a reopened window comes back as the last one was; an open window
    opens or closes its drawer when a restored session says so; its size stays the host's, and the
    scale it shows stays the stored one.

    Under the panel an analyser drawer can be opened (the window grows by 728 x 180 at its scale);
    a menu on the panel's background reaches it, the window's size, the factory presets and the
    settings. Closed, the window is exactly the panel. Message thread only.
*/
class TarnwickAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                           public juce::TextDragAndDropTarget,
                                           private WindowState::Listener
{
public:
    static constexpr int designWidth = panel_layout::width;
    static constexpr int designHeight = panel_layout::height;
    static constexpr int drawerHeight = 180;
    static constexpr double aspectRatio = 2.1411764705882352;

    explicit TarnwickAudioProcessorEditor (TarnwickAudioProcessor&);
    ~TarnwickAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    /** Opens or closes the analyser drawer, growing or shrinking the window at its scale. */
    void showAnalyser (bool shouldShow);
    bool isAnalyserShown() const noexcept;
    AnalyserDrawer& getDrawer() noexcept { return *drawer; }

    /** Sizes the window to a scale (1 to 2) of the panel, with the drawer if it is open. */
    void setWindowScale (float scale);

    /** The menu as it would open now, and what choosing an item does. */
    juce::PopupMenu createMenu();
    void menuItemChosen (int itemId);

    /** Opens the menu at the mouse (or, from the keyboard, at the panel's centre). */
    void showMenu (bool atMouse);

    /** Takes settings from a text (pasted or dropped), or says in the window why not. */
    void pasteSettingsFrom (const juce::String& text);

    /** The short message the window shows (a refused paste), or empty when none is showing. */
    juce::String getMessage() const;

    //==============================================================================
    // The user's presets: each asks in the window (a name, or replacing and deleting) and says in
    // the window how it went.

    /** Asks for a name, then saves the live slot under it (asking first before replacing). */
    void askToSavePreset();
    /** Saves under a name; with an existing one, asks first unless told to replace it. */
    void savePresetAs (const juce::String& name, bool replaceExisting);
    /** Loads a user preset into the live slot, one undo step. */
    void loadUserPreset (const juce::String& name);
    void askToRenamePreset (const juce::String& name);
    void askToDeletePreset (const juce::String& name);

    /** The question the window is asking, if it is asking one. */
    PresetDialog& getPresetDialog() noexcept { return presetDialog; }

    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;

    bool isInterestedInTextDrag (const juce::String&) override { return true; }
    void textDropped (const juce::String& text, int, int) override { pasteSettingsFrom (text); }

    //==============================================================================
    /** The panel (editor/Panel.h): every control of the fixed 728 x 340 design. */
    using Content = Panel;
    Content& getPanel() noexcept { return content; }

private:
    /** A restored session opened or closed the drawer: the window follows. */
    void windowStateChanged() override;

    /** The size limits and the aspect ratio for the panel, with the drawer while it is open. */
    void applySizeLimits();
    int designHeightShown() const noexcept { return designHeight + (isAnalyserShown() ? drawerHeight : 0); }
    /** The scale the window shows the design at, from its size. */
    float shownScale() const noexcept;

    /** A short message over the bottom of the panel, gone after a few seconds. */
    void showMessage (const juce::String& text);

    /** The size limits and the aspect ratio; of the sizes that keep the ratio, never one larger
        than was asked for. (A host that will not shrink its window after the drawer closes offers
        more height than the panel needs; kept to the ratio by width, the window would outgrow the
        host's and be cut off. Fitted inside, the panel shows whole.) */
    struct SizeLimits final : juce::ComponentBoundsConstrainer
    {
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous, const juce::Rectangle<int>& limits,
                          bool stretchingTop, bool stretchingLeft, bool stretchingBottom, bool stretchingRight) override;
    };

    /** The message label; it hides itself a few seconds after it was last shown. Its own timer, not
        a posted callback, so nothing outlives the window. */
    struct MessageLabel final : juce::Label, private juce::Timer
    {
        void show (const juce::String& text);
        void timerCallback() override;
    };

    static juce::String noPresetNamed (const juce::String& name);

    /** The user presets the menu listed when it was made, by item. */
    juce::StringArray listedUserPresets;
    PresetDialog presetDialog;

    SizeLimits sizeLimits;
    Content content;
    TarnwickAudioProcessor& processorRef;
    CrossoverOrder crossoverOrder;
    std::unique_ptr<AnalyserDrawer> drawer;
    MessageLabel message;
    bool storesScale = false;  // not while the window sizes itself from the stored scale

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarnwickAudioProcessorEditor)
};

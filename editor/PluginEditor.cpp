#include "editor/PluginEditor.h"
#include "editor/AnalyserDrawer.h"
#include "editor/Palette.h"
#include "editor/WindowMenu.h"
#include "plugin/FactoryPresets.h"

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick_palette;

//==============================================================================
// The processor's window is made here, on the window's side: the processor's own code never
// includes the window.
juce::AudioProcessorEditor* TarnwickAudioProcessor::createEditor()
{
    return new TarnwickAudioProcessorEditor (*this);
}

//==============================================================================
TarnwickAudioProcessorEditor::TarnwickAudioProcessorEditor (TarnwickAudioProcessor& p)
    : AudioProcessorEditor (p), content (p), processorRef (p), crossoverOrder (p), drawer (std::make_unique<AnalyserDrawer> (p))
{
    addAndMakeVisible (content);

    // Read before the limits are applied: applying them resizes, and every resize stores a scale.
    // A restored session may carry any positive scale; the window only knows 1x to 2x.
    const float scale = juce::jlimit (1.0f, 2.0f, p.getEditorScale());

    content.setBounds (0, 0, designWidth, designHeight);
    content.setWantsKeyboardFocus (true);  // the menu key reaches the window through the panel
    content.addMouseListener (this, true); // a right-click on the panel's background opens the menu

    drawer->setBounds (0, designHeight, designWidth, drawerHeight);
    drawer->onMenuRequested = [this] { showMenu (true); };
    addChildComponent (*drawer);
    drawer->setVisible (p.isAnalyserOpen());

    message.setColour (juce::Label::textColourId, strokeColour);
    message.setColour (juce::Label::backgroundColourId, bgColour.withAlpha (0.92f));
    message.setColour (juce::Label::outlineColourId, strokeColour.withAlpha (0.6f));
    message.setJustificationType (juce::Justification::centred);
    message.setFont (juce::Font (12.0f, juce::Font::bold));
    message.setInterceptsMouseClicks (false, false);
    addChildComponent (message);
    addChildComponent (presetDialog);

    applySizeLimits();
    setConstrainer (&sizeLimits);
    setResizable (true, true);

    setSize ((int) (scale * (float) designWidth), (int) (scale * (float) designHeightShown()));

    // The sizes above are whole pixels, so the scale resized() would work out from them is a hair
    // below the stored one, and a window reopened again and again would lose a pixel each time.
    // The stored scale is the one the window opened at; only the user's resizes change it.
    processorRef.setEditorScale (scale);
    storesScale = true;

    processorRef.getWindowState().addListener (this);
}

TarnwickAudioProcessorEditor::~TarnwickAudioProcessorEditor()
{
    processorRef.getWindowState().removeListener (this);
    content.removeMouseListener (this);
    processorRef.getUndoHistory().windowClosed();
}

void TarnwickAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (bgColour);
}

float TarnwickAudioProcessorEditor::shownScale() const noexcept
{
    return juce::jmin ((float) getWidth() / (float) designWidth, (float) getHeight() / (float) designHeightShown());
}

void TarnwickAudioProcessorEditor::resized()
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float designH = (float) designHeightShown();
    const float scale = shownScale();

    const auto transform = juce::AffineTransform::scale (scale)
                               .translated ((w - scale * (float) designWidth) * 0.5f, (h - scale * designH) * 0.5f);
    content.setTransform (transform);
    drawer->setTransform (transform);

    message.setBounds (juce::Rectangle<int> (560, 24).withCentre ({ designWidth / 2, designHeight - 30 }));
    message.setTransform (transform);
    presetDialog.setBounds (juce::Rectangle<int> (PresetDialog::width, PresetDialog::height).withCentre ({ designWidth / 2, designHeight / 2 }));
    presetDialog.setTransform (transform);

    if (storesScale)
        processorRef.setEditorScale (scale);
}

void TarnwickAudioProcessorEditor::applySizeLimits()
{
    const int h = designHeightShown();
    sizeLimits.setSizeLimits (designWidth, h, designWidth * 2, h * 2);
    sizeLimits.setFixedAspectRatio (isAnalyserShown() ? (double) designWidth / (double) h : aspectRatio);

    if (getConstrainer() == &sizeLimits)
        setBoundsConstrained (getBounds());
}

void TarnwickAudioProcessorEditor::SizeLimits::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                                           const juce::Rectangle<int>& limits, bool stretchingTop, bool stretchingLeft,
                                                           bool stretchingBottom, bool stretchingRight)
{
    const auto asked = bounds;
    ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, stretchingTop, stretchingLeft, stretchingBottom, stretchingRight);

    const double ratio = getFixedAspectRatio();
    if (ratio <= 0.0 || (bounds.getWidth() <= asked.getWidth() && bounds.getHeight() <= asked.getHeight()))
        return;

    // Grown past what was asked for: the largest size of the ratio inside it, within the limits.
    const int w = juce::jlimit (getMinimumWidth(), getMaximumWidth(), juce::jmin (asked.getWidth(), juce::roundToInt (asked.getHeight() * ratio)));
    const int h = juce::roundToInt (w / ratio);
    if (h < getMinimumHeight() || h > getMaximumHeight())
        return;

    // Where it sits: the edge that was not dragged stays where it was asked to be.
    bounds = { stretchingLeft ? asked.getRight() - w : asked.getX(), stretchingTop ? asked.getBottom() - h : asked.getY(), w, h };
}

void TarnwickAudioProcessorEditor::setWindowScale (float newScale)
{
    const float scale = juce::jlimit (1.0f, 2.0f, newScale);
    storesScale = false;
    setSize ((int) (scale * (float) designWidth), (int) (scale * (float) designHeightShown()));
    resized();
    processorRef.setEditorScale (scale);
    storesScale = true;
}

bool TarnwickAudioProcessorEditor::isAnalyserShown() const noexcept
{
    return drawer->isVisible();
}

void TarnwickAudioProcessorEditor::showAnalyser (bool shouldShow)
{
    processorRef.setAnalyserOpen (shouldShow);
    if (shouldShow == isAnalyserShown())
        return;

    const float scale = juce::jlimit (1.0f, 2.0f, processorRef.getEditorScale());
    storesScale = false;
    drawer->setVisible (shouldShow);
    applySizeLimits();
    storesScale = true;
    setWindowScale (scale);
}

void TarnwickAudioProcessorEditor::windowStateChanged()
{
    // A session restored while the window is open brings its drawer but not its size (the
    // window's size is the host's): the scale shown is stored back, so what is saved next is what
    // the user sees, and opening the drawer keeps the window's scale.
    // (Only when the stored scale would not give this size: the window's own changes store a
    // scale it opens at again, which the size's rounding must not wear down.)
    if (storesScale && (int) (processorRef.getEditorScale() * (float) designWidth) != getWidth())
        processorRef.setEditorScale (shownScale());

    if (processorRef.isAnalyserOpen() != isAnalyserShown())
        showAnalyser (processorRef.isAnalyserOpen());
}

//==============================================================================
namespace
{
    /** A file manager to show a folder in, where the system has one. */
    const juce::File fileManagerOpener ("/usr/bin/xdg-open");

    /** Opens a folder in the file manager, detached from the host: the folder as one argument
        (never through a shell), none of the host's open files passed on, and no child left for
        the host to reap (the middle process ends at once and is waited for here). */
    bool showInFileManager (const juce::File& folder)
    {
        const auto program = fileManagerOpener.getFullPathName().toStdString();
        const auto path = folder.getFullPathName().toStdString();
        char* const argv[] = { const_cast<char*> (program.c_str()), const_cast<char*> (path.c_str()), nullptr };

        const pid_t middle = ::fork();
        if (middle < 0)
            return false;
        if (middle == 0)
        {
            ::setsid();
            if (::fork() == 0)
            {
                ::close_range (3, ~0U, 0);
                ::execv (argv[0], argv);
            }
            ::_exit (0);
        }
        int status = 0;
        while (::waitpid (middle, &status, 0) < 0 && errno == EINTR) {}
        return true;
    }
} // namespace

juce::PopupMenu TarnwickAudioProcessorEditor::createMenu()
{
    window_menu::Contents contents;
    for (const auto& preset : tarnwick::factoryPresets())
        contents.factoryPresets.add (preset.name);

    listedUserPresets.clear();
    for (const auto& entry : processorRef.getUserPresets().list())
        listedUserPresets.add (entry.name);
    contents.userPresets = listedUserPresets;

    auto& history = processorRef.getUndoHistory();
    contents.currentScale = processorRef.getEditorScale();
    contents.analyserShown = isAnalyserShown();
    contents.undoName = history.getUndoName();
    contents.redoName = history.getRedoName();
    contents.canShowFolder = fileManagerOpener.existsAsFile();
    return window_menu::create (contents);
}

void TarnwickAudioProcessorEditor::menuItemChosen (int itemId)
{
    using namespace window_menu;
    const auto& presets = tarnwick::factoryPresets();
    auto& history = processorRef.getUndoHistory();
    const auto userPreset = [this] (int first, int id) { return listedUserPresets[id - first]; };
    const int listed = juce::jmin (listedUserPresets.size(), (int) userPresetLimit);
    const auto isUser = [listed] (int first, int id) { return id >= first && id < first + listed; };

    if (itemId >= firstFactoryPreset && itemId < firstFactoryPreset + (int) presets.size())
    {
        const auto& preset = presets[(size_t) (itemId - firstFactoryPreset)];
        history.perform ("Load " + preset.name, [&]
        {
            if (const auto applied = tarnwick::applyFactoryPreset (processorRef.getSettings(), preset); applied.failed())
                showMessage (applied.getErrorMessage());
        });
    }
    else if (isUser (firstUserPreset, itemId))
        loadUserPreset (userPreset (firstUserPreset, itemId));
    else if (isUser (firstRename, itemId))
        askToRenamePreset (userPreset (firstRename, itemId));
    else if (isUser (firstDelete, itemId))
        askToDeletePreset (userPreset (firstDelete, itemId));
    else if (itemId == savePreset)
        askToSavePreset();
    else if (itemId == showPresetFolder)
    {
        const auto folder = processorRef.getUserPresets().folder();
        if (const auto made = folder.createDirectory(); made.failed())
            showMessage ("Cannot create " + folder.getFullPathName());
        else if (! showInFileManager (folder))
            showMessage ("No file manager to show " + folder.getFullPathName());
    }
    else if (itemId >= firstWindowSize && itemId < firstWindowSize + (int) windowScales.size())
        setWindowScale (windowScales[(size_t) (itemId - firstWindowSize)]);
    else if (itemId == analyser)
        showAnalyser (! isAnalyserShown());
    else if (itemId == copySettings)
        juce::SystemClipboard::copyTextToClipboard (processorRef.getSettingsText());
    else if (itemId == pasteSettings)
        pasteSettingsFrom (juce::SystemClipboard::getTextFromClipboard());
    else if (itemId == resetToDefaults)
        history.perform ("Reset to defaults", [this] { processorRef.resetToDefaults(); });
    else if (itemId == undo)
        history.undo();
    else if (itemId == redo)
        history.redo();
}

void TarnwickAudioProcessorEditor::showMenu (bool atMouse)
{
    auto options = juce::PopupMenu::Options().withParentComponent (this);
    options = atMouse ? options.withMousePosition()
                      : options.withTargetScreenArea (content.getScreenBounds().withSizeKeepingCentre (1, 1));

    createMenu().showMenuAsync (options, [safe = juce::Component::SafePointer<TarnwickAudioProcessorEditor> (this)] (int itemId)
    {
        if (safe != nullptr && itemId != 0)
            safe->menuItemChosen (itemId);
    });
}

void TarnwickAudioProcessorEditor::pasteSettingsFrom (const juce::String& text)
{
    processorRef.getUndoHistory().perform ("Paste settings", [&]
    {
        if (const auto result = processorRef.pasteSettings (text); result.failed())
            showMessage ("Not pasted: " + result.getErrorMessage());
    });
}

//==============================================================================
juce::String TarnwickAudioProcessorEditor::noPresetNamed (const juce::String& name)
{
    return "no preset named \"" + name + "\"";
}

void TarnwickAudioProcessorEditor::askToSavePreset()
{
    presetDialog.askForName ("Save preset as", {}, "Save", [this] (const juce::String& name) { savePresetAs (name, false); });
}

void TarnwickAudioProcessorEditor::savePresetAs (const juce::String& name, bool replaceExisting)
{
    auto presets = processorRef.getUserPresets();
    const auto trimmed = name.trim();
    if (! replaceExisting)
        if (presets.find (trimmed).has_value())
        {
            presetDialog.askToConfirm ("Replace \"" + trimmed + "\"?", "Replace", [this, trimmed] { savePresetAs (trimmed, true); });
            return;
        }

    const auto values = tarnwick::state::valuesOf (processorRef.getSettings().liveSlot());
    if (const auto saved = presets.save (trimmed, values, replaceExisting); saved.failed())
        showMessage ("Not saved: " + saved.getErrorMessage());
    else
        showMessage ("Saved \"" + trimmed + "\"");
}

void TarnwickAudioProcessorEditor::loadUserPreset (const juce::String& name)
{
    const auto presets = processorRef.getUserPresets();
    const auto entry = presets.find (name);
    if (! entry.has_value())
    {
        showMessage ("Not loaded: " + noPresetNamed (name));
        return;
    }

    // Read and screened before anything changes: a file that fails leaves the settings alone.
    tarnwick::ParameterValues values {};
    if (const auto read = presets.load (*entry, values); read.failed())
    {
        showMessage ("Not loaded: " + read.getErrorMessage());
        return;
    }

    processorRef.getUndoHistory().perform ("Load " + entry->name, [&] { processorRef.getSettings().applyValues (values); });
}

void TarnwickAudioProcessorEditor::askToRenamePreset (const juce::String& name)
{
    presetDialog.askForName ("Rename \"" + name + "\" to", name, "Rename", [this, name] (const juce::String& newName)
    {
        auto presets = processorRef.getUserPresets();
        const auto entry = presets.find (name);
        const auto renamed = entry.has_value() ? presets.rename (*entry, newName) : juce::Result::fail (noPresetNamed (name));
        if (renamed.failed())
            showMessage ("Not renamed: " + renamed.getErrorMessage());
        else if (newName.trim() != name)
            showMessage ("Renamed to \"" + newName.trim() + "\"");
    });
}

void TarnwickAudioProcessorEditor::askToDeletePreset (const juce::String& name)
{
    presetDialog.askToConfirm ("Delete \"" + name + "\"?", "Delete", [this, name]
    {
        auto presets = processorRef.getUserPresets();
        const auto entry = presets.find (name);
        const auto removed = entry.has_value() ? presets.remove (*entry) : juce::Result::fail (noPresetNamed (name));
        showMessage (removed.failed() ? "Not deleted: " + removed.getErrorMessage() : "Deleted \"" + name + "\"");
    });
}

void TarnwickAudioProcessorEditor::showMessage (const juce::String& text)
{
    message.show (text);
}

void TarnwickAudioProcessorEditor::MessageLabel::show (const juce::String& text)
{
    setText (text, juce::dontSendNotification);
    setVisible (true);
    toFront (false);
    startTimer (4000);
}

void TarnwickAudioProcessorEditor::MessageLabel::timerCallback()
{
    stopTimer();
    setVisible (false);
}

juce::String TarnwickAudioProcessorEditor::getMessage() const
{
    return message.isVisible() ? message.getText() : juce::String();
}

void TarnwickAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    // The panel's background, its labels, or the margins around it: not a control.
    const auto* target = e.eventComponent;
    const bool background = target == this || target == &content || dynamic_cast<const juce::Label*> (target) != nullptr;

    if (e.mods.isPopupMenu() && background)
        showMenu (true);
}

bool TarnwickAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    auto& history = processorRef.getUndoHistory();

    // While the window has the keyboard focus: taken here whether or not there is a step.
    if (window_menu::isUndoKey (key))
    {
        history.undo();
        return true;
    }

    if (window_menu::isRedoKey (key))
    {
        history.redo();
        return true;
    }

    if (! window_menu::isMenuKey (key))
        return false;

    showMenu (false);
    return true;
}

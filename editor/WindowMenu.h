#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/**
    The window's menu (right-click on the panel's background, the context-menu key or Shift+F10):
    the presets (the factory's, then the user's own, and what can be done with those), the
    window's size, the analyser, copying and pasting the settings, and going back to the defaults.
    This is its shape; the editor carries the items out.
*/
namespace window_menu
{
    enum ItemId
    {
        firstFactoryPreset = 100,  // + the preset's index
        firstWindowSize = 200,     // + the index in windowScales
        analyser = 300,
        copySettings = 400,
        pasteSettings = 401,
        resetToDefaults = 500,
        undo = 600,
        redo = 601,
        savePreset = 700,
        showPresetFolder = 701,
        firstUserPreset = 1000,    // + the index in userPresets
        firstRename = 3000,        // + the index in userPresets
        firstDelete = 5000,        // + the index in userPresets
        userPresetLimit = 2000     // the most user presets the menu lists
    };

    inline constexpr std::array<float, 4> windowScales { 1.0f, 1.25f, 1.5f, 2.0f };

    /** What the menu shows. */
    struct Contents
    {
        juce::StringArray factoryPresets, userPresets;  // the user's in the order to list them
        float currentScale = 1.0f;
        bool analyserShown = false;
        juce::String undoName, redoName;  // what undo and redo would do (empty: nothing, greyed)
        bool canShowFolder = false;       // a file manager can be asked to show the presets' folder
    };

    /** The menu, with the present scale and the analyser's state ticked. */
    juce::PopupMenu create (const Contents& contents);

    /** The presets submenu alone. */
    juce::PopupMenu createPresets (const Contents& contents);

    /** True for the keys that open a context menu: the menu key, and Shift+F10. */
    bool isMenuKey (const juce::KeyPress& key) noexcept;

    /** Ctrl+Z undoes; Ctrl+Shift+Z and Ctrl+Y redo. */
    bool isUndoKey (const juce::KeyPress& key) noexcept;
    bool isRedoKey (const juce::KeyPress& key) noexcept;
} // namespace window_menu

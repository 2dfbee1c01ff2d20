#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/**
    The window's menu (right-click on the panel's background, the context-menu key or Shift+F10):
    the factory presets, the window's size, the analyser, copying and pasting the settings, and
    going back to the defaults. This is its shape; the editor carries the items out.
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
        redo = 601
    };

    inline constexpr std::array<float, 4> windowScales { 1.0f, 1.25f, 1.5f, 2.0f };

    /** The menu, with the present scale and the analyser's state ticked, and what undo and redo
        would take back or do again (empty: nothing, and the item is greyed). */
    juce::PopupMenu create (const juce::StringArray& factoryPresetNames, float currentScale, bool analyserShown,
                            const juce::String& undoName = {}, const juce::String& redoName = {});

    /** True for the keys that open a context menu: the menu key, and Shift+F10. */
    bool isMenuKey (const juce::KeyPress& key) noexcept;

    /** Ctrl+Z undoes; Ctrl+Shift+Z and Ctrl+Y redo. */
    bool isUndoKey (const juce::KeyPress& key) noexcept;
    bool isRedoKey (const juce::KeyPress& key) noexcept;
} // namespace window_menu

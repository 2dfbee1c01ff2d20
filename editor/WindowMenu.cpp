/*
 * Builds the panel's background menu from a Contents snapshot, and tells which keys mean undo,
 * redo or the menu. Each item ID is a fixed constant, or a range's base plus an index, so a chosen
 * ID minus its base gives back the position in the same list. create puts undo and redo, the
 * presets submenu, window sizes, the analyser, copying and pasting, and the reset together.
 */
#include "editor/WindowMenu.h"

#include <cmath>

namespace window_menu
{
    juce::PopupMenu createPresets (const Contents& contents)
    {
        juce::PopupMenu presets;
        presets.addSectionHeader ("Factory presets");
        for (int i = 0; i < contents.factoryPresets.size(); ++i)
            presets.addItem (firstFactoryPreset + i, contents.factoryPresets[i]);

        // User presets past userPresetLimit are left out of the menu.
        const int userCount = juce::jmin (contents.userPresets.size(), (int) userPresetLimit);
        juce::PopupMenu rename, remove;
        if (userCount > 0)
        {
            presets.addSectionHeader ("Your presets");
            for (int i = 0; i < userCount; ++i)
            {
                presets.addItem (firstUserPreset + i, contents.userPresets[i]);
                // The same index goes under three bases, so one list position serves loading,
                // renaming and deleting.
                rename.addItem (firstRename + i, contents.userPresets[i]);
                remove.addItem (firstDelete + i, contents.userPresets[i]);
            }
        }

        presets.addSeparator();
        presets.addItem (savePreset, "Save preset...");
        // The Rename and Delete submenus are disabled while there are no user presets to list.
        presets.addSubMenu ("Rename...", rename, userCount > 0);
        presets.addSubMenu ("Delete", remove, userCount > 0);
        presets.addItem (showPresetFolder, "Show folder", contents.canShowFolder);
        return presets;
    }

    juce::PopupMenu create (const Contents& contents)
    {
        juce::PopupMenu sizes;
        for (size_t i = 0; i < windowScales.size(); ++i)
        {
            const float scale = windowScales[i];
            // A scale of 1.25 is labelled "125 %"; the tick allows 0.005 of slack so a stored
            // float scale still matches its entry.
            sizes.addItem (firstWindowSize + (int) i, juce::String (juce::roundToInt (scale * 100.0f)) + " %", true,
                           std::abs (contents.currentScale - scale) < 0.005f);
        }

        juce::PopupMenu menu;
        // With nothing to undo, the item reads plain "Undo" and is disabled.
        menu.addItem (undo, contents.undoName.isEmpty() ? "Undo" : "Undo " + contents.undoName, contents.undoName.isNotEmpty());
        menu.addItem (redo, contents.redoName.isEmpty() ? "Redo" : "Redo " + contents.redoName, contents.redoName.isNotEmpty());
        menu.addSeparator();
        menu.addSubMenu ("Presets", createPresets (contents));
        menu.addSubMenu ("Window size", sizes);
        menu.addItem (analyser, "Analyser", true, contents.analyserShown);
        menu.addSeparator();
        menu.addItem (copySettings, "Copy settings");
        menu.addItem (pasteSettings, "Paste settings");
        menu.addSeparator();
        menu.addItem (resetToDefaults, "Reset to defaults");
        return menu;
    }

    bool isUndoKey (const juce::KeyPress& key) noexcept
    {
        // commandModifier is Cmd on macOS and Ctrl elsewhere.
        return key == juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0);
    }

    bool isRedoKey (const juce::KeyPress& key) noexcept
    {
        return key == juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0)
               || key == juce::KeyPress ('y', juce::ModifierKeys::commandModifier, 0);
    }

    bool isMenuKey (const juce::KeyPress& key) noexcept
    {
        // The menu key arrives as an extended key code, like the function keys (JUCE's Linux
        // keyboard handling, patched to pass it on).
        const int extendedKeyFlag = juce::KeyPress::F1Key & ~0xff;
        const int menuKey = extendedKeyFlag | 0x67;  // XK_Menu & 0xff

        return key.getKeyCode() == menuKey
               || (key.getKeyCode() == juce::KeyPress::F10Key && key.getModifiers().isShiftDown());
    }
} // namespace window_menu

#include "editor/WindowMenu.h"

#include <cmath>

namespace window_menu
{
    juce::PopupMenu create (const juce::StringArray& factoryPresetNames, float currentScale, bool analyserShown,
                            const juce::String& undoName, const juce::String& redoName)
    {
        juce::PopupMenu presets;
        for (int i = 0; i < factoryPresetNames.size(); ++i)
            presets.addItem (firstFactoryPreset + i, factoryPresetNames[i]);

        juce::PopupMenu sizes;
        for (size_t i = 0; i < windowScales.size(); ++i)
        {
            const float scale = windowScales[i];
            sizes.addItem (firstWindowSize + (int) i, juce::String (juce::roundToInt (scale * 100.0f)) + " %", true,
                           std::abs (currentScale - scale) < 0.005f);
        }

        juce::PopupMenu menu;
        menu.addItem (undo, undoName.isEmpty() ? "Undo" : "Undo " + undoName, undoName.isNotEmpty());
        menu.addItem (redo, redoName.isEmpty() ? "Redo" : "Redo " + redoName, redoName.isNotEmpty());
        menu.addSeparator();
        menu.addSubMenu ("Factory presets", presets);
        menu.addSubMenu ("Window size", sizes);
        menu.addItem (analyser, "Analyser", true, analyserShown);
        menu.addSeparator();
        menu.addItem (copySettings, "Copy settings");
        menu.addItem (pasteSettings, "Paste settings");
        menu.addSeparator();
        menu.addItem (resetToDefaults, "Reset to defaults");
        return menu;
    }

    bool isUndoKey (const juce::KeyPress& key) noexcept
    {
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

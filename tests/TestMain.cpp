// GoogleTest entry point for every test program, with JUCE initialised, so message-thread classes
// (parameter trees, components, timers) behave as they do inside a host.

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // JUCE's window code looks up the window manager's atoms without creating them. A desktop's
    // window manager has made them all; on the bare virtual display the tests run on they exist only
    // once some program has asked for them, and JUCE's LV2 host then sends X requests naming atom 0
    // when it embeds a plug-in's window, which ends the process. The connection stays open: a
    // virtual display with no clients resets, and its atoms go with it.
    if (auto* display = XOpenDisplay (nullptr))
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            XInternAtom (display, name, False);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}

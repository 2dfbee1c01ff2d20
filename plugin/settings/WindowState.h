#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

/**
    What the plug-in keeps of its window: the scale it was last shown at, and whether its analyser
    drawer is open. Saved with the session, so a reopened window, or a session opened years later,
    looks as it was left.

    The one owner of both. The window writes them as the user resizes it or opens the drawer; a
    restored session writes them on whichever thread the host restores on. Whoever shows them (the
    open window) listens, and hears of every change on the message thread, after the change; so
    nothing polls, and a restore from a host's worker thread never touches a component.
*/
class WindowState
{
public:
    WindowState();
    ~WindowState();

    float getScale() const noexcept { return scale.load(); }
    bool isAnalyserOpen() const noexcept { return analyserOpen.load(); }

    /** Any thread but the audio thread. Listeners hear of a change on the message thread. */
    void setScale (float newScale);
    void setAnalyserOpen (bool shouldBeOpen);

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void windowStateChanged() = 0;
    };

    /** Message thread. */
    void addListener (Listener*);
    void removeListener (Listener*);

private:
    void changed();

    std::atomic<float> scale { 1.0f };
    std::atomic<bool> analyserOpen { false };

    // The listeners live on the message thread; a change made elsewhere reaches them through a
    // posted call that holds this weakly, so a call still queued when we are gone does nothing.
    struct Listeners;
    std::shared_ptr<Listeners> listeners;

    JUCE_DECLARE_NON_COPYABLE (WindowState)
};

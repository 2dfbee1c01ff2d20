#include "plugin/settings/WindowState.h"

#include <atomic>

struct WindowState::Listeners
{
    juce::ListenerList<Listener> list;
    std::atomic<bool> notificationPosted { false };
};

WindowState::WindowState() : listeners (std::make_shared<Listeners>()) {}

WindowState::~WindowState() = default;

void WindowState::setScale (float newScale)
{
    if (scale.exchange (newScale) != newScale)
        changed();
}

void WindowState::setAnalyserOpen (bool shouldBeOpen)
{
    if (analyserOpen.exchange (shouldBeOpen) != shouldBeOpen)
        changed();
}

void WindowState::addListener (Listener* l)
{
    JUCE_ASSERT_MESSAGE_THREAD
    listeners->list.add (l);
}

void WindowState::removeListener (Listener* l)
{
    JUCE_ASSERT_MESSAGE_THREAD
    listeners->list.remove (l);
}

void WindowState::changed()
{
    // Always posted, even from the message thread: a listener that changed the state itself (the
    // window storing its own scale as it is resized) hears of it after it has finished. One
    // message at a time: changes made before it is delivered are heard together, and where no
    // message loop runs (a command-line tool) messages do not pile up.
    if (listeners->notificationPosted.exchange (true))
        return;

    const auto posted = juce::MessageManager::callAsync ([weak = std::weak_ptr<Listeners> (listeners)]
    {
        if (const auto l = weak.lock())
        {
            l->notificationPosted.store (false);
            l->list.call ([] (Listener& listener) { listener.windowStateChanged(); });
        }
    });

    if (! posted)
        listeners->notificationPosted.store (false);
}

// GoogleTest entry point for every test program, with JUCE initialised, so message-thread classes
// (parameter trees, components, timers) behave as they do inside a host.

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    /** A virtual display of this process's own. CTest runs every test in a process of its own, two
        at a time: on one shared display a test would see the other's windows among its own, and
        the X events of windows that overlap one another (there is no window manager to place them)
        can keep a test's event loop busy without end. With a display each, nothing one test puts
        on the screen reaches another. */
    class PrivateDisplay
    {
    public:
        /** Starts the server; false (with the reason on stderr) if it did not come up. */
        bool start()
        {
            int pipeFds[2];
            if (pipe (pipeFds) != 0)
                return fail ("no pipe for Xvfb");

            // Everything the child needs is made before the fork: it only calls async-signal-safe
            // functions until the exec.
            const auto fd = std::to_string (pipeFds[1]);
            const pid_t parent = getpid();
            const int devNull = open ("/dev/null", O_RDWR | O_CLOEXEC);
            server = fork();

            if (server == 0)
            {
                // The server goes with this process however it ends (a test killed at its time-out
                // included), so no display outlives its test.
                prctl (PR_SET_PDEATHSIG, SIGTERM);
                if (getppid() != parent)
                    _exit (1);

                close (pipeFds[0]);
                if (devNull >= 0)
                {
                    dup2 (devNull, STDIN_FILENO);
                    dup2 (devNull, STDOUT_FILENO);
                    dup2 (devNull, STDERR_FILENO);
                }
                // -noreset: the display keeps its atoms when its last client disconnects.
                execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24",
                        "-nolisten", "tcp", "-noreset", (char*) nullptr);
                _exit (127);
            }

            close (pipeFds[1]);
            if (devNull >= 0)
                close (devNull);

            if (server < 0)
            {
                close (pipeFds[0]);
                return fail ("cannot fork for Xvfb");
            }

            // The server writes its display number once it accepts connections; 30 s at most.
            std::string number;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
            for (;;)
            {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
                if (left <= 0)
                    break;
                pollfd readable { pipeFds[0], POLLIN, 0 };
                const int ready = poll (&readable, 1, (int) left);
                if (ready < 0 && errno == EINTR)
                    continue;
                char c = 0;
                if (ready <= 0 || read (pipeFds[0], &c, 1) != 1 || c == '\n')
                    break;
                number += c;
            }
            close (pipeFds[0]);

            if (number.empty() || number.find_first_not_of ("0123456789") != std::string::npos)
                return fail ("Xvfb did not start");

            setenv ("DISPLAY", (":" + number).c_str(), 1);
            return true;
        }

        ~PrivateDisplay()
        {
            if (server <= 0)
                return;
            kill (server, SIGTERM);
            waitpid (server, nullptr, 0);
        }

    private:
        static bool fail (const char* why)
        {
            std::fprintf (stderr, "%s: the window tests need a display of their own\n", why);
            return false;
        }

        pid_t server = -1;
    };

    bool xvfbInstalled()
    {
        const char* path = std::getenv ("PATH");
        if (path == nullptr)
            return false;
        const std::string dirs (path);
        for (size_t start = 0; start <= dirs.size();)
        {
            const auto end = std::min (dirs.find (':', start), dirs.size());
            if (access ((dirs.substr (start, end - start) + "/Xvfb").c_str(), X_OK) == 0)
                return true;
            start = end + 1;
        }
        return false;
    }
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Listing the tests (CTest does so at build time) needs no display.
    // Where Xvfb is not installed (a developer's desktop), the display the process was given is
    // used; where it is, a server that does not come up fails the run here rather than the window
    // tests far from the cause.
    std::unique_ptr<PrivateDisplay> display;
    if (! ::testing::GTEST_FLAG (list_tests) && xvfbInstalled())
    {
        display = std::make_unique<PrivateDisplay>();
        if (! display->start())
            return 1;
    }

    // JUCE's window code looks up the window manager's atoms without creating them. A desktop's
    // window manager has made them all; on the bare virtual display the tests run on they exist only
    // once some program has asked for them, and JUCE's LV2 host then sends X requests naming atom 0
    // when it embeds a plug-in's window, which ends the process.
    if (auto* x = XOpenDisplay (nullptr))
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            XInternAtom (x, name, False);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }
    return result;
}

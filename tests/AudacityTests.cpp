// Debian's Audacity 3.2, the audio editor most Linux users have, plays the built LV2 as they use it:
// it finds and registers Tarnwick, applies it to a file at its defaults, with factory presets from
// its preset menu and with a preset of its own that sets two parameters, and every exported file
// equals tarnwick-render's with the same settings. Audacity drives LV2 plug-ins through their
// control ports only, so this is the proof that ports reach the parameters. It never compensates a
// plug-in's latency: the tool keeps its latency to compare.
//
// Audacity runs headless under the test's own display, in a home of its own, driven through its
// scripting pipe (mod-script-pipe), on the test's own display. It starts twice: the first start registers the plug-ins (and
// its plug-in check leaves the pipe unusable), the second one is driven.

#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick_test;

namespace
{
    const juce::String pluginUri ("https://ruxa.audio/plugins/tarnwick");
    constexpr const char* scriptModule = "/usr/lib/audacity/modules/mod-script-pipe.so";

    // Audacity keeps each effect's settings under the Base64 of its ID, "Effect_LV2_RUXA_Tarnwick".
    const juce::String settingsGroup ("pluginsettings/base64\\:RWZmZWN0X0xWMl9SVVhBX1Rhcm53aWNr/private");

    juce::String renderPath() { return TARNWICK_RENDER_PATH; }

    /** A home of its own for Audacity: configuration, temporary files and an LV2 folder holding only
        the build under test. */
    struct AudacityHome
    {
        TempDir root;

        juce::File config() const { return root.dir.getChildFile (".config/audacity"); }
        juce::File temporary() const { return root.dir.getChildFile ("audacity-temp"); }

        juce::StringArray environment() const
        {
            const auto h = root.dir.getFullPathName();
            return { "HOME=" + h, "XDG_CONFIG_HOME=" + h + "/.config", "XDG_DATA_HOME=" + h + "/.local/share",
                     "XDG_CACHE_HOME=" + h + "/.cache", "LV2_PATH=" + h + "/.lv2", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                     "TZ=UTC" };
        }

        AudacityHome()
        {
            config().createDirectory();
            temporary().createDirectory();
            root.dir.getChildFile (".lv2").createDirectory();
            juce::File (TARNWICK_LV2_BUNDLE).createSymbolicLink (root.dir.getChildFile (".lv2/Tarnwick.lv2"), true);

            // The scripting module enabled, 32-bit float WAV export (so files compare exactly), its
            // temporary files here, and nothing that opens a dialog on start.
            config().getChildFile ("audacity.cfg").replaceWithText (
                "[GUI]\nShowSplashScreen=0\n"
                "[Update]\nDefaultUpdatesChecking=0\nUpdateNoticeShown=1\n"
                "[Module]\nmod-script-pipe=1\n"
                "[ModulePath]\nmod-script-pipe=" + juce::String (scriptModule) + "\n"
                "[Directories]\nTempDir=" + temporary().getFullPathName() + "\n"
                "[FileFormats/ExportFormat_SF1_Type]\nWAV_10000=6\n");
        }

        /** What the first start leaves for the second: the module enabled again (a first start
            marks it as new), and no crash recovery of the killed first start's project. */
        void prepareSecondStart (const juce::String& userPresetParameters) const
        {
            const auto cfg = config().getChildFile ("audacity.cfg");
            juce::StringArray kept;
            juce::String section;
            for (const auto& line : juce::StringArray::fromLines (cfg.loadFileAsString()))
            {
                if (line.startsWith ("["))
                    section = line;
                if (section == "[ActiveProjects]")
                    continue;
                kept.add (section == "[Module]" && line.startsWith ("mod-script-pipe=") ? "mod-script-pipe=1" : line);
            }
            cfg.replaceWithText (kept.joinIntoString ("\n") + "\n");
            temporary().deleteRecursively();
            temporary().createDirectory();

            // A preset of Audacity's own, as its preset menu saves one: every control port by name.
            const auto settings = config().getChildFile ("pluginsettings.cfg");
            settings.appendText ("\n[" + settingsGroup + "/UserPresets]\n[" + settingsGroup
                                 + "/UserPresets/Two settings]\nParameters=" + userPresetParameters + "\n");
        }
    };

    /** Audacity as a process of its own, killed with the test (even when the test is killed). */
    class RunningAudacity
    {
    public:
        RunningAudacity (const AudacityHome& home, const juce::File& log)
        {
            // Ours, with the home's variables in place of any of the same name (the first of two
            // would win), all built before fork: the child only calls what is safe there.
            auto env = environmentWith (home.environment());
            std::vector<char*> envp;
            for (auto& s : env)
                envp.push_back (s.data());
            envp.push_back (nullptr);

            const auto directory = home.root.dir.getFullPathName().toStdString();
            const auto logPath = log.getFullPathName().toStdString();
            const pid_t parent = getpid();

            pid = fork();
            if (pid == 0)
            {
                prctl (PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit (127);
                // Not from a folder holding an lv2/ folder: Audacity would scan it.
                if (chdir (directory.c_str()) != 0)
                    _exit (127);
                const int fd = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2 (fd, 1);
                dup2 (fd, 2);
                char* argv[] = { const_cast<char*> ("audacity"), nullptr };
                execvpe ("audacity", argv, envp.data());
                _exit (127);
            }
        }

        ~RunningAudacity() { stop(); }

        bool isRunning()
        {
            if (pid <= 0)
                return false;
            int status = 0;
            if (waitpid (pid, &status, WNOHANG) == pid)
                pid = -1;
            return pid > 0;
        }

        /** Asked to quit first, so what it has learnt (the plug-ins it registered) is written. */
        void stop()
        {
            if (pid <= 0)
                return;
            kill (pid, SIGTERM);
            for (int i = 0; i < 50 && isRunning(); ++i)
                juce::Thread::sleep (100);
            if (pid > 0)
            {
                kill (pid, SIGKILL);
                waitpid (pid, nullptr, 0);
                pid = -1;
            }
        }

    private:
        pid_t pid = -1;
    };

    /** Audacity's scripting pipe has one name per user, in /tmp: one driven Audacity at a time
        (another test run, in another build folder, waits for this one). */
    class PipeLock
    {
    public:
        PipeLock()
        {
            fd = ::open (("/tmp/audacity_script_pipe.lock." + juce::String ((int) getuid())).toRawUTF8(), O_RDWR | O_CREAT, 0600);
            const auto deadline = juce::Time::getMillisecondCounter() + 300000;
            while (fd >= 0 && ! (held = flock (fd, LOCK_EX | LOCK_NB) == 0) && juce::Time::getMillisecondCounter() < deadline)
                juce::Thread::sleep (200);
        }

        ~PipeLock()
        {
            if (fd >= 0)
                ::close (fd);
        }

        bool isHeld() const noexcept { return held; }

    private:
        int fd = -1;
        bool held = false;
    };

    /** Audacity's scripting pipe: a command out, its answer back, each within a time limit. */
    class ScriptPipe
    {
    public:
        static juce::String path (const char* direction)
        {
            return "/tmp/audacity_script_pipe." + juce::String (direction) + "." + juce::String ((int) getuid());
        }

        static void removeStalePipes()
        {
            for (const auto* direction : { "to", "from" })
                juce::File (path (direction)).deleteFile();
        }

        ~ScriptPipe()
        {
            if (to >= 0)
                ::close (to);
            if (from >= 0)
                ::close (from);
        }

        /** Waits for Audacity to open its ends of the pipe. */
        bool connect (RunningAudacity& audacity, int timeoutMs)
        {
            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
            while (juce::Time::getMillisecondCounter() < deadline && audacity.isRunning())
            {
                if (to < 0)
                    to = ::open (path ("to").toRawUTF8(), O_WRONLY | O_NONBLOCK);
                if (to >= 0 && from < 0)
                    from = ::open (path ("from").toRawUTF8(), O_RDONLY | O_NONBLOCK);
                if (to >= 0 && from >= 0)
                    return true;
                juce::Thread::sleep (100);
            }
            return false;
        }

        /** Sends one command; its answer ends with "BatchCommand finished: ..." and an empty line. */
        juce::String command (const juce::String& text, int timeoutMs)
        {
            send (text);
            if (auto answer = receive (timeoutMs))
                return *answer;
            return juce::String (pending) + "\n(no answer within " + juce::String (timeoutMs / 1000) + " s)";
        }

        /** Audacity answers a command sent before its project window is up with an empty line, and
            the next one properly: asks until it answers. */
        bool waitUntilReady (int timeoutMs)
        {
            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
            while (juce::Time::getMillisecondCounter() < deadline)
            {
                send ("GetInfo: Type=Tracks");
                if (const auto answer = receive (2000); answer && answer->contains ("BatchCommand finished: OK"))
                {
                    // Whatever the early commands left unanswered is not for later commands.
                    juce::Thread::sleep (500);
                    drain();
                    pending.clear();
                    return true;
                }
            }
            return false;
        }

    private:
        void send (const juce::String& text)
        {
            const auto line = (text + "\n").toStdString();
            size_t written = 0;
            const auto deadline = juce::Time::getMillisecondCounter() + 10000;
            while (written < line.size() && juce::Time::getMillisecondCounter() < deadline)
            {
                const auto n = ::write (to, line.data() + written, line.size() - written);
                if (n > 0)
                    written += (size_t) n;
                else
                    juce::Thread::sleep (10);
            }
        }

        /** The next complete answer, if one arrives in time. */
        std::optional<juce::String> receive (int timeoutMs)
        {
            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
            for (;;)
            {
                const auto finished = pending.find ("BatchCommand finished:");
                const auto end = finished == std::string::npos ? std::string::npos : pending.find ("\n\n", finished);
                if (end != std::string::npos)
                {
                    juce::String answer (pending.substr (0, end + 2));
                    pending.erase (0, end + 2);
                    return answer;
                }
                if (juce::Time::getMillisecondCounter() >= deadline)
                    return std::nullopt;
                drain (100);
            }
        }

        void drain (int waitMs = 0)
        {
            pollfd p { from, POLLIN, 0 };
            while (poll (&p, 1, waitMs) > 0)
            {
                char buffer[4096];
                const auto n = ::read (from, buffer, sizeof (buffer));
                if (n <= 0)
                    return;
                pending.append (buffer, (size_t) n);
                waitMs = 0;
            }
        }

        std::string pending;
        int to = -1, from = -1;
    };

    /** Every control input port by the name Audacity keys its settings with (spaces and slashes
        become underscores), at its default or as `changed` (by symbol) says. */
    juce::String portSettings (const std::map<juce::String, juce::String>& changed, const juce::String& lv2Folder)
    {
        const auto info = runProgram ({ "lv2info", pluginUri }, { "LV2_PATH=" + lv2Folder });
        juce::StringArray settings;
        juce::String name, symbol, value;
        bool hasControl = false, hasInput = false;

        const auto flush = [&]
        {
            if (hasControl && hasInput && name.isNotEmpty())
            {
                const auto it = changed.find (symbol);
                const auto key = name.replaceCharacters (" /\\:", "____");
                settings.add (key + "=\"" + (it != changed.end() ? it->second : value) + "\"");
            }
            name = symbol = value = {};
            hasControl = hasInput = false;
        };

        for (const auto& rawLine : juce::StringArray::fromLines (info.output))
        {
            const auto line = rawLine.trim();
            if (rawLine.startsWith ("\tPort "))
                flush();
            hasControl = hasControl || line.contains ("lv2core#ControlPort");
            hasInput = hasInput || line.contains ("lv2core#InputPort");
            if (line.startsWith ("Symbol:"))
                symbol = line.fromFirstOccurrenceOf (":", false, false).trim();
            else if (line.startsWith ("Name:") && rawLine.startsWith ("\t\t"))
                name = line.fromFirstOccurrenceOf (":", false, false).trim();
            else if (line.startsWith ("Default:"))
                value = line.fromFirstOccurrenceOf (":", false, false).trim();
        }
        flush();
        return settings.joinIntoString (" ");
    }

    bool sameSamples (const juce::String& a, const juce::String& b, juce::String& why)
    {
        const auto x = readAudio (a), y = readAudio (b);
        if (x.channels != y.channels || x.length() != y.length() || x.frames.empty())
        {
            why = "shapes differ: " + juce::String (x.channels) + " x " + juce::String ((int) x.length()) + " and "
                  + juce::String (y.channels) + " x " + juce::String ((int) y.length());
            return false;
        }
        size_t differing = 0;
        float largest = 0.0f;
        for (size_t i = 0; i < x.frames.size(); ++i)
        {
            differing += x.frames[i] != y.frames[i] ? 1u : 0u;
            largest = std::max (largest, std::abs (x.frames[i] - y.frames[i]));
        }
        why = juce::String ((int) differing) + " samples differ, by up to " + juce::String (largest);
        return differing == 0;
    }
} // namespace

TEST (InAudacity, AppliesTarnwickAtItsDefaultsWithPresetsAndWithItsOwnPreset)
{
    ASSERT_TRUE (juce::File (scriptModule).existsAsFile()) << "Audacity is not installed (scripts/setup.sh installs it)";

    const PipeLock lock;
    ASSERT_TRUE (lock.isHeld()) << "another Audacity was driven for five minutes";

    AudacityHome home;
    TempDir work;
    const auto source = music (2, 48000 * 4, 48000);
    ASSERT_TRUE (writeAudio (work.path ("in.wav"), source, SF_FORMAT_WAV | SF_FORMAT_FLOAT));

    // First start: Audacity finds and registers the plug-in.
    {
        ScriptPipe::removeStalePipes();
        RunningAudacity audacity (home, work.dir.getChildFile ("first-start.log"));
        const auto registry = home.config().getChildFile ("pluginregistry.cfg");
        const auto deadline = juce::Time::getMillisecondCounter() + 120000;
        while (! registry.loadFileAsString().contains ("Path=" + pluginUri) && audacity.isRunning()
               && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (200);
        juce::Thread::sleep (1000);
        audacity.stop();
        ASSERT_TRUE (registry.loadFileAsString().contains ("Path=" + pluginUri))
            << "Audacity did not register Tarnwick\n" << work.dir.getChildFile ("first-start.log").loadFileAsString();
    }

    // A preset of Audacity's own that sets two parameters, as its generic panel would.
    const std::map<juce::String, juce::String> twoSettings { { "threshLow", "-30" }, { "threshHighMid", "-40" } };
    home.prepareSecondStart (portSettings (twoSettings, home.root.dir.getChildFile (".lv2").getFullPathName()));

    struct Scenario
    {
        const char* name;
        juce::String effectCommand;   // what Audacity is asked to apply
        juce::StringArray toolSettings;
    };
    const Scenario scenarios[] = {
        { "defaults", "Tarnwick:", {} },
        { "two-settings", "Tarnwick: Use_Preset=\"User Preset:Two settings\"",
          { "--set", "threshLow=-30", "--set", "threshHighMid=-40" } },
        { "loud-master", "Tarnwick: Use_Preset=\"Factory Preset:Loud Master\"", { "--preset", "Loud Master" } },
        { "de-esser", "Tarnwick: Use_Preset=\"Factory Preset:De-Esser\"", { "--preset", "De-Esser" } },
    };

    ScriptPipe::removeStalePipes();
    RunningAudacity audacity (home, work.dir.getChildFile ("audacity.log"));
    ScriptPipe pipe;
    ASSERT_TRUE (pipe.connect (audacity, 60000)) << work.dir.getChildFile ("audacity.log").loadFileAsString();
    ASSERT_TRUE (pipe.waitUntilReady (60000)) << work.dir.getChildFile ("audacity.log").loadFileAsString();

    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.name);
        const auto out = work.path (juce::String (s.name) + "-audacity.wav");
        for (const auto& command : { "Import2: Filename=\"" + work.path ("in.wav") + "\"", juce::String ("SelectAll:"),
                                     s.effectCommand, "Export2: Filename=\"" + out + "\" NumChannels=2",
                                     juce::String ("SelectAll:"), juce::String ("RemoveTracks:") })
        {
            const auto answer = pipe.command (command, 120000);
            ASSERT_TRUE (answer.contains ("BatchCommand finished: OK")) << command << "\n" << answer;
        }

        juce::StringArray render { renderPath(), work.path ("in.wav"), "-o", work.path (juce::String (s.name) + "-tool.wav"),
                                   "--keep-latency" };
        render.addArray (s.toolSettings);
        const auto tool = runProgram (render);
        ASSERT_EQ (tool.exitCode, 0) << tool.output;

        juce::String why;
        EXPECT_TRUE (sameSamples (out, work.path (juce::String (s.name) + "-tool.wav"), why)) << why;
    }

    // The settings reached the plug-in: the scenarios sound different from each other.
    juce::String why;
    EXPECT_FALSE (sameSamples (work.path ("defaults-audacity.wav"), work.path ("two-settings-audacity.wav"), why));
    EXPECT_FALSE (sameSamples (work.path ("loud-master-audacity.wav"), work.path ("de-esser-audacity.wav"), why));
}

#pragma once

// Running programs as a user does (our tool, Debian's LV2 and packaging tools) and reading and
// writing the audio files they exchange, through libsndfile.

#include <juce_core/juce_core.h>

#include <sndfile.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace tarnwick_test
{
    struct TempDir
    {
        TempDir() : dir (juce::File::createTempFile ("tarnwick-test")) { dir.createDirectory(); }
        ~TempDir() { dir.deleteRecursively(); }
        juce::String path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName(); }
        juce::File dir;
    };

    struct ProgramRun
    {
        int exitCode = -1;
        juce::String output;  // standard output and error, interleaved
        long peakKilobytes = 0;
    };

    /** Our environment with `extraEnvironment` ("NAME=value") in place of any entry of the same name
        (of two entries, the first would win). */
    inline std::vector<std::string> environmentWith (const juce::StringArray& extraEnvironment)
    {
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            const auto name = entry.substr (0, entry.find ('=') + 1);
            bool replaced = false;
            for (const auto& x : extraEnvironment)
                replaced = replaced || x.toStdString().rfind (name, 0) == 0;
            if (! replaced)
                entries.push_back (entry);
        }
        for (const auto& x : extraEnvironment)
            entries.push_back (x.toStdString());
        return entries;
    }

    /** Runs `command` (a path or a name looked up in PATH, then its arguments) as its own process,
        with `extraEnvironment` ("NAME=value") added to ours. Reports its exit code (128 + signal if
        it was killed), its output and its peak resident memory. */
    inline ProgramRun runProgram (const juce::StringArray& command, const juce::StringArray& extraEnvironment = {})
    {
        TempDir logDir;
        const auto log = logDir.path ("log");

        std::vector<std::string> argStorage, envStorage = environmentWith (extraEnvironment);
        for (const auto& a : command)
            argStorage.push_back (a.toStdString());

        const auto pointers = [] (std::vector<std::string>& strings)
        {
            std::vector<char*> p;
            for (auto& s : strings)
                p.push_back (s.data());
            p.push_back (nullptr);
            return p;
        };
        auto argv = pointers (argStorage);
        auto envp = pointers (envStorage);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, log.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        ProgramRun r;
        pid_t pid = 0;
        if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
        {
            int status = 0;
            rusage usage {};
            wait4 (pid, &status, 0, &usage);
            r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            r.peakKilobytes = usage.ru_maxrss;
        }
        posix_spawn_file_actions_destroy (&actions);
        r.output = juce::File (log).loadFileAsString();
        return r;
    }

    /** Interleaved frames and what they are. */
    struct Audio
    {
        std::vector<float> frames;
        int channels = 0;
        int sampleRate = 0;
        int length() const { return channels > 0 ? (int) frames.size() / channels : 0; }
    };

    inline bool writeAudio (const juce::String& path, const Audio& a, int format)
    {
        SF_INFO info {};
        info.samplerate = a.sampleRate;
        info.channels = a.channels;
        info.format = format;
        SNDFILE* f = sf_open (path.toRawUTF8(), SFM_WRITE, &info);
        if (f == nullptr)
            return false;
        const bool ok = sf_writef_float (f, a.frames.data(), a.length()) == a.length();
        return sf_close (f) == 0 && ok;
    }

    inline Audio readAudio (const juce::String& path)
    {
        SF_INFO info {};
        Audio a;
        SNDFILE* f = sf_open (path.toRawUTF8(), SFM_READ, &info);
        if (f == nullptr)
            return a;
        a.channels = info.channels;
        a.sampleRate = info.samplerate;
        a.frames.resize ((size_t) info.frames * (size_t) info.channels);
        a.frames.resize ((size_t) sf_readf_float (f, a.frames.data(), info.frames) * (size_t) info.channels);
        sf_close (f);
        return a;
    }

    /** A stereo-or-more music-like signal: two tones and a pulsing upper partial. */
    inline Audio music (int channels, int length, int sampleRate)
    {
        Audio a { std::vector<float> ((size_t) length * (size_t) channels), channels, sampleRate };
        for (int i = 0; i < length; ++i)
            for (int ch = 0; ch < channels; ++ch)
                a.frames[(size_t) (i * channels + ch)] = (float) (0.5 * std::sin (2.0 * M_PI * (110.0 + 330.0 * ch) * i / sampleRate)
                                                                  + 0.2 * std::sin (2.0 * M_PI * 3100.0 * i / sampleRate)
                                                                        * std::sin (2.0 * M_PI * 2.0 * i / sampleRate));
        return a;
    }
} // namespace tarnwick_test

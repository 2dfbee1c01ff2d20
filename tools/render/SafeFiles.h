#pragma once

// How the render tool touches the user's files: it never writes over a file it reads, and a file
// it writes either arrives whole, synced to disk, or not at all (the old one left as it was).

#include "RenderError.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick_render
{
    /** Whether two paths name the same file: by their absolute paths with links resolved, or, where
        both exist, by identity (device and inode), which also catches hard links. */
    bool isSameFile (const juce::File& a, const juce::File& b);

    /** A path the tool reads or writes, with what it is for ("the input", "--plot", ...). */
    struct NamedFile
    {
        juce::File file;
        juce::String role;
    };

    /** Throws a RenderError naming the first clash between a file to be written and one that is read
        or also written; returns when every write target is a file of its own. */
    void checkNoClash (const std::vector<NamedFile>& reads, const std::vector<NamedFile>& writes);

    /** An output stream onto a file descriptor that remembers its first failure (a short or failed
        write or seek), so that what a writer finishes in its destructor is judged too: the outcome
        is read after the stream is gone. The descriptor stays open. */
    class CheckedFileStream final : public juce::OutputStream
    {
    public:
        struct Outcome
        {
            bool failed = false;
            juce::String error;
        };

        CheckedFileStream (int fileDescriptor, std::shared_ptr<Outcome> outcome);
        ~CheckedFileStream() override;

        void flush() override;
        bool setPosition (juce::int64 newPosition) override;
        juce::int64 getPosition() override { return position; }
        bool write (const void* data, size_t numBytes) override;

    private:
        bool writeOut (const char* data, size_t numBytes);
        void fail (const char* what);

        int fd;
        std::shared_ptr<Outcome> outcome;
        juce::int64 position = 0;
        juce::MemoryBlock pending;
        size_t pendingBytes = 0;
    };

    /** Writes `target` through a temporary file beside it. `write` fills the open descriptor (a
        RenderError if it cannot); then the file is synced and closed (both checked), renamed over the
        target and the folder synced. On any failure the temporary file is removed, the target is
        untouched, and a RenderError says why. */
    void writeFileSafely (const juce::File& target, const std::function<void (int fd)>& write);

    /** The same, for a writer that works on an output stream (which it may keep and hand on). */
    void writeStreamSafely (const juce::File& target, const std::function<bool (std::unique_ptr<juce::OutputStream>)>& write);
} // namespace tarnwick_render

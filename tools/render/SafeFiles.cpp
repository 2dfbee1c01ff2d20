/*
 * Guards the tool's writes. It detects when two paths name the same file, and it writes each
 * output through a temporary file that replaces the target only after everything has reached the
 * disk. writeStreamSafely wraps the temporary file's descriptor in a CheckedFileStream, which
 * buffers up to 64 KiB and shares an Outcome with the caller to record the first write or seek
 * error. writeFileSafely then syncs, closes and renames. On any failure it removes the temporary
 * file and throws RenderError.
 */
#include "SafeFiles.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick_render
{
    namespace
    {
        /** The absolute path with every link resolved; for a file that does not exist yet, its
            folder's resolved path plus its name. */
        juce::String resolvedPath (const juce::File& f)
        {
            char buffer[PATH_MAX];

            // realpath resolves links and ./ parts only for paths that exist, so a file not yet
            // created is resolved through its folder. If that fails too, the path is compared as
            // given.
            if (::realpath (f.getFullPathName().toRawUTF8(), buffer) != nullptr)
                return juce::String::fromUTF8 (buffer);

            if (::realpath (f.getParentDirectory().getFullPathName().toRawUTF8(), buffer) != nullptr)
                return juce::File (juce::String::fromUTF8 (buffer)).getChildFile (f.getFileName()).getFullPathName();

            return f.getFullPathName();
        }

        juce::String errorText() { return juce::String::fromUTF8 (std::strerror (errno)); }
    } // namespace

    bool isSameFile (const juce::File& a, const juce::File& b)
    {
        struct stat sa, sb;
        // When both files exist, the same device and inode mean the same file, whatever path,
        // symbolic link or hard link leads to it.
        if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
            return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;

        return resolvedPath (a) == resolvedPath (b);
    }

    void checkNoClash (const std::vector<NamedFile>& reads, const std::vector<NamedFile>& writes)
    {
        // Each write is compared with every read and with every earlier write, so each pair is
        // checked once. The first clash throws with the default exit status 1.
        for (size_t w = 0; w < writes.size(); ++w)
        {
            for (const auto& r : reads)
                if (isSameFile (writes[w].file, r.file))
                    throw RenderError { writes[w].role + " would overwrite " + r.role + " (" + r.file.getFullPathName() + ")" };

            for (size_t o = 0; o < w; ++o)
                if (isSameFile (writes[w].file, writes[o].file))
                    throw RenderError { writes[w].role + " and " + writes[o].role + " name the same file ("
                                        + writes[w].file.getFullPathName() + ")" };
        }
    }

    //==============================================================================
    CheckedFileStream::CheckedFileStream (int fileDescriptor, std::shared_ptr<Outcome> o)
        : fd (fileDescriptor), outcome (std::move (o)), pending (1 << 16)
    {
    }

    CheckedFileStream::~CheckedFileStream()
    {
        // The destructor writes the last buffered bytes. An error from this flush reaches the
        // caller only through the shared outcome.
        flush();
    }

    void CheckedFileStream::fail (const char* what)
    {
        if (! outcome->failed)
        {
            // Only the first error is recorded, and later failures leave its message in place.
            outcome->failed = true;
            outcome->error = juce::String (what) + " failed: " + errorText();
        }
    }

    bool CheckedFileStream::writeOut (const char* data, size_t numBytes)
    {
        while (numBytes > 0)
        {
            // ::write may write only part of the data. The loop steps past what was written and
            // retries on EINTR. A zero return counts as a failure, so the loop cannot spin.
            const auto written = ::write (fd, data, numBytes);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
            {
                fail ("write");
                return false;
            }

            data += written;
            numBytes -= (size_t) written;
        }

        return true;
    }

    void CheckedFileStream::flush()
    {
        // After a failure, pending bytes are discarded rather than kept for a later flush.
        if (pendingBytes > 0 && ! outcome->failed)
            writeOut (static_cast<const char*> (pending.getData()), pendingBytes);

        pendingBytes = 0;
    }

    bool CheckedFileStream::setPosition (juce::int64 newPosition)
    {
        flush();

        if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
        {
            fail ("seek");
            return false;
        }

        position = newPosition;
        return ! outcome->failed;
    }

    bool CheckedFileStream::write (const void* data, size_t numBytes)
    {
        if (outcome->failed)
            return false;

        // position counts every byte accepted, buffered or not, so it runs ahead of the file until
        // the next flush.
        position += (juce::int64) numBytes;

        if (pendingBytes + numBytes > pending.getSize())
        {
            flush();

            // A write larger than the whole buffer bypasses it. It goes straight to the
            // descriptor, after the pending bytes already flushed.
            if (numBytes > pending.getSize())
                return writeOut (static_cast<const char*> (data), numBytes);
        }

        std::memcpy (static_cast<char*> (pending.getData()) + pendingBytes, data, numBytes);
        pendingBytes += numBytes;
        return true;
    }

    //==============================================================================
    void writeFileSafely (const juce::File& target, const std::function<void (int fd)>& write)
    {
        const auto folder = target.getParentDirectory();
        const auto cannotWrite = [&target] (const juce::String& why) { return RenderError { "cannot write " + target.getFullPathName() + " (" + why + ")" }; };

        if (! folder.isDirectory())
            throw cannotWrite ("folder does not exist: " + folder.getFullPathName());

        // The temporary file lives in the target's folder, so the rename stays on one filesystem
        // and replaces the target in one step. O_EXCL makes creation fail rather than reuse a file
        // that already exists.
        const auto temp = folder.getChildFile ("." + target.getFileName() + "." + juce::String ((int) ::getpid()) + ".partial");
        const int fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            throw cannotWrite ("cannot create a file in " + folder.getFullPathName() + ": " + errorText());

        std::optional<juce::String> failure;
        try
        {
            write (fd);
        }
        catch (const RenderError& e)
        {
            failure = e.message;
        }

        // Sync, close and rename run in that order, each only while nothing has failed. The
        // descriptor is closed even after a failure, and only the first failure's text is
        // reported.
        if (! failure && ::fsync (fd) != 0)
            failure = "sync failed: " + errorText();

        if (::close (fd) != 0 && ! failure)
            failure = "close failed: " + errorText();

        if (! failure && ::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            failure = "rename failed: " + errorText();

        // On failure the temporary file is removed and the target is not replaced.
        if (failure)
        {
            ::unlink (temp.getFullPathName().toRawUTF8());
            throw cannotWrite (*failure);
        }

        // The rename itself must reach the disk too.
        const int dirFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // If the folder cannot be opened, its sync is skipped without error.
        if (dirFd >= 0)
        {
            ::fsync (dirFd);
            ::close (dirFd);
        }
    }

    void writeStreamSafely (const juce::File& target, const std::function<bool (std::unique_ptr<juce::OutputStream>)>& write)
    {
        writeFileSafely (target, [&write] (int fd)
        {
            auto outcome = std::make_shared<CheckedFileStream::Outcome>();
            const bool wrote = write (std::make_unique<CheckedFileStream> (fd, outcome));

            // Every stream handed out is gone by now, so whatever it finished on its way is judged.
            if (outcome->failed)
                throw RenderError { outcome->error };
            // The stream's own error is checked first, so its specific message wins over this
            // generic one.
            if (! wrote)
                throw RenderError { "the data could not be written" };
        });
    }
} // namespace tarnwick_render

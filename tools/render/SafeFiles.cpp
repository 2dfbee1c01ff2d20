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
        if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
            return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;

        return resolvedPath (a) == resolvedPath (b);
    }

    std::optional<juce::String> findClash (const std::vector<NamedFile>& reads, const std::vector<NamedFile>& writes)
    {
        for (size_t w = 0; w < writes.size(); ++w)
        {
            for (const auto& r : reads)
                if (isSameFile (writes[w].file, r.file))
                    return writes[w].role + " would overwrite " + r.role + " (" + r.file.getFullPathName() + ")";

            for (size_t o = 0; o < w; ++o)
                if (isSameFile (writes[w].file, writes[o].file))
                    return writes[w].role + " and " + writes[o].role + " name the same file ("
                           + writes[w].file.getFullPathName() + ")";
        }

        return std::nullopt;
    }

    //==============================================================================
    CheckedFileStream::CheckedFileStream (int fileDescriptor, std::shared_ptr<Outcome> o)
        : fd (fileDescriptor), outcome (std::move (o)), pending (1 << 16)
    {
    }

    CheckedFileStream::~CheckedFileStream()
    {
        flush();
    }

    void CheckedFileStream::fail (const char* what)
    {
        if (! outcome->failed)
        {
            outcome->failed = true;
            outcome->error = juce::String (what) + " failed: " + errorText();
        }
    }

    bool CheckedFileStream::writeOut (const char* data, size_t numBytes)
    {
        while (numBytes > 0)
        {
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

        position += (juce::int64) numBytes;

        if (pendingBytes + numBytes > pending.getSize())
        {
            flush();

            if (numBytes > pending.getSize())
                return writeOut (static_cast<const char*> (data), numBytes);
        }

        std::memcpy (static_cast<char*> (pending.getData()) + pendingBytes, data, numBytes);
        pendingBytes += numBytes;
        return true;
    }

    //==============================================================================
    std::optional<juce::String> writeFileSafely (const juce::File& target,
                                                 const std::function<std::optional<juce::String> (int fd)>& write)
    {
        const auto folder = target.getParentDirectory();
        if (! folder.isDirectory())
            return "folder does not exist: " + folder.getFullPathName();

        const auto temp = folder.getChildFile ("." + target.getFileName() + "." + juce::String ((int) ::getpid()) + ".partial");
        const int fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return "cannot create a file in " + folder.getFullPathName() + ": " + errorText();

        auto failure = write (fd);

        if (! failure && ::fsync (fd) != 0)
            failure = "sync failed: " + errorText();

        if (::close (fd) != 0 && ! failure)
            failure = "close failed: " + errorText();

        if (! failure && ::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            failure = "rename failed: " + errorText();

        if (failure)
        {
            ::unlink (temp.getFullPathName().toRawUTF8());
            return "cannot write " + target.getFullPathName() + " (" + *failure + ")";
        }

        // The rename itself must reach the disk too.
        const int dirFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0)
        {
            ::fsync (dirFd);
            ::close (dirFd);
        }

        return std::nullopt;
    }

    std::optional<juce::String> writeStreamSafely (const juce::File& target,
                                                   const std::function<bool (std::unique_ptr<juce::OutputStream>)>& write)
    {
        return writeFileSafely (target, [&write] (int fd) -> std::optional<juce::String>
        {
            auto outcome = std::make_shared<CheckedFileStream::Outcome>();
            const bool wrote = write (std::make_unique<CheckedFileStream> (fd, outcome));

            // Every stream handed out is gone by now, so whatever it finished on its way is judged.
            if (outcome->failed)
                return outcome->error;
            if (! wrote)
                return juce::String ("the data could not be written");
            return std::nullopt;
        });
    }
} // namespace tarnwick_render

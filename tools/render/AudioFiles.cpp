/*
 * Wraps libsndfile for the renderer's file input and output. AudioInput opens a file for reading
 * and records its channel count, rate and frame count, plus a longer length when its header claims
 * one. It then hands out float frames block by block through read. outputFormatFor turns a
 * target's extension, a bit depth and a sample rate into a libsndfile format code and a display
 * name, and refuses combinations it cannot write. AudioOutput takes that format and an already
 * open descriptor and writes interleaved float blocks. Writing must be finished with close, the
 * only place a failure to finish the file is reported; otherwise the destructor closes without
 * checking.
 */
#include "AudioFiles.h"

#include <sndfile.h>

namespace tarnwick_render
{
    namespace
    {
        // Gives the bytes per stored sample for an uncompressed subtype, so the header's byte
        // count can be turned into frames. It returns 0 for subtypes whose size in bytes says
        // nothing about their frame count.
        int bytesPerSample (int format)
        {
            switch (format & SF_FORMAT_SUBMASK)
            {
                case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 1;
                case SF_FORMAT_PCM_16: return 2;
                case SF_FORMAT_PCM_24: return 3;
                case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
                case SF_FORMAT_DOUBLE: return 8;
                default: return 0;  // compressed: no fixed size
            }
        }

        /** libsndfile reads a file cut short for the frames that exist, and notes in its log what the
            header claimed ("data : 3840000 (should be 38297)" for WAV, "SSND" for AIFF). */
        std::optional<juce::int64> claimedFrames (SNDFILE* f, const SF_INFO& info)
        {
            // With 0 bytes per sample the product is 0 and the function gives up, so a compressed
            // file never reports a claimed length.
            const int frameBytes = bytesPerSample (info.format) * info.channels;
            if (frameBytes <= 0)
                return std::nullopt;

            // Zero-filled, so any part libsndfile leaves unwritten reads as the end of the text.
            char log[8192] = {};
            sf_command (f, SFC_GET_LOG_INFO, log, sizeof (log));

            for (const auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (log)))
            {
                const auto t = line.trim();
                // A chunk line counts only if it carries the "(should be" remark, which marks a
                // header size that disagrees with the data on disk.
                if ((t.startsWith ("data") || t.startsWith ("SSND")) && t.contains ("(should be"))
                {
                    // The number after the colon is the header's byte count, and getLargeIntValue
                    // stops at the first non-digit. For example, a 16-bit stereo file (4 bytes a
                    // frame) whose line claims 400000 bytes gives 100000 frames.
                    const auto claimedBytes = t.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
                    const auto claimed = claimedBytes / frameBytes;
                    // A claim no larger than the frames really present is not a cut-short file, so
                    // it is passed over and the scan goes on.
                    if (claimed > info.frames)
                        return claimed;
                }
            }

            return std::nullopt;
        }
    } // namespace

    AudioInput::AudioInput (const juce::File& file, const juce::String& shownAs)
    {
        SF_INFO info {};
        // info starts zeroed for reading, and sf_open fills it with what the file holds.
        handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

        // With a null handle, sf_strerror reports why the last open failed.
        if (handle == nullptr)
            throw RenderError { "cannot read " + shownAs + ": " + juce::String::fromUTF8 (sf_strerror (nullptr)) };

        channels = info.channels;
        sampleRate = (double) info.samplerate;
        frames = (juce::int64) info.frames;
        // Qualified with the namespace because the member of the same name would otherwise hide
        // the helper inside this constructor.
        claimedFrames = tarnwick_render::claimedFrames (handle, info);

        // Float samples in -1..1 whatever the file holds, as the rest of the tool expects.
        sf_command (handle, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    }

    AudioInput::~AudioInput()
    {
        if (handle != nullptr)
            sf_close (handle);
    }

    // sf_readf_float counts frames, not samples, so the buffer must hold numFrames times the
    // channel count floats. A count below numFrames means the end was reached.
    int AudioInput::read (float* interleaved, int numFrames)
    {
        return (int) sf_readf_float (handle, interleaved, numFrames);
    }

    //==============================================================================
    OutputFormat outputFormatFor (const juce::File& target, int bits, double sampleRate)
    {
        const auto ext = target.getFileExtension().toLowerCase();
        // 16 and 24 pick integer PCM. Any other value, 32 or the default 0, gives 32-bit float.
        const auto pcm = [bits] { return bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT; };

        // An empty extension also means WAV, so an output named without one is written as WAV.
        if (ext == ".wav" || ext == ".wave" || ext == "")
            return OutputFormat { SF_FORMAT_RF64 | pcm(), "WAV" };  // RF64 only past 4 GB (see AudioOutput)

        if (ext == ".aif" || ext == ".aiff")
            return OutputFormat { SF_FORMAT_AIFF | pcm(), "AIFF" };

        if (ext == ".flac")
        {
            // Only 32 is refused. Both 0 and 24 become 24-bit below, FLAC's default.
            if (bits == 32)
            {
                throw RenderError { "FLAC holds 16 or 24 bits, not 32-bit float (use --bits 16 or 24)" };
            }
            return OutputFormat { SF_FORMAT_FLAC | (bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24), "FLAC" };
        }

        if (ext == ".ogg" || ext == ".oga" || ext == ".opus")
        {
            if (bits != 0)
            {
                throw RenderError { juce::String (ext == ".opus" ? "Opus" : "Ogg Vorbis") + " has no bit depth; leave out --bits" };
            }
            if (ext == ".opus")
            {
                // The rates are compared exactly, so 44100 Hz, or a rate off by a fraction, is
                // refused before any file is made.
                if (sampleRate != 48000.0 && sampleRate != 24000.0 && sampleRate != 16000.0 && sampleRate != 12000.0
                    && sampleRate != 8000.0)
                {
                    throw RenderError { "Opus runs at 48, 24, 16, 12 or 8 kHz, not " + juce::String (sampleRate) + " Hz" };
                }
                return OutputFormat { SF_FORMAT_OGG | SF_FORMAT_OPUS, "Opus" };
            }
            return OutputFormat { SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis" };
        }

        // Reached for any extension not matched above, including upper-case ones only after
        // lowering, so ".WAV" is still accepted.
        throw RenderError { "cannot tell the output format from '" + target.getFileName()
                 + "' (use .wav, .flac, .aiff, .ogg or .opus)" };
    }

    AudioOutput::AudioOutput (int fd, const OutputFormat& format, double sampleRate, int numChannels)
        : channels (numChannels)
    {
        SF_INFO info {};
        // SF_INFO holds an integer rate, so a fractional rate is truncated here.
        info.samplerate = (int) sampleRate;
        info.channels = numChannels;
        info.format = format.sndfileFormat;

        // The format is checked against the channel count and rate before anything goes to the
        // descriptor.
        if (! sf_format_check (&info))
            throw RenderError { format.name + " cannot hold " + juce::String (numChannels) + " channels at " + juce::String (sampleRate) + " Hz" };

        // SF_FALSE leaves the descriptor open when sf_close runs, so its owner still closes it.
        handle = sf_open_fd (fd, SFM_WRITE, &info, SF_FALSE);

        if (handle == nullptr)
            throw RenderError { juce::String::fromUTF8 (sf_strerror (nullptr)) };

        // A plain WAV unless the file outgrows what a WAV header can count (4 GB).
        if ((format.sndfileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64)
            sf_command (handle, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);

        // Out-of-range samples are clipped in integer formats rather than wrapped.
        sf_command (handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }

    AudioOutput::~AudioOutput()
    {
        // Closed here only when a failure cut the writing short: the file is abandoned anyway.
        if (handle != nullptr)
            sf_close (handle);
    }

    void AudioOutput::write (const float* interleaved, int numFrames)
    {
        // A short write counts as a failure, because the whole block must reach the file.
        if (sf_writef_float (handle, interleaved, numFrames) != numFrames)
            throw RenderError { juce::String::fromUTF8 (sf_strerror (handle)) };
    }

    void AudioOutput::close()
    {
        // sf_write_sync flushes buffered data. sf_close then finishes headers and encoder state
        // and returns nonzero if that fails.
        sf_write_sync (handle);
        const int status = sf_close (handle);
        // The handle is cleared before the status is checked, so the destructor does not close it
        // a second time when close throws.
        handle = nullptr;

        if (status != 0)
            throw RenderError { juce::String::fromUTF8 (sf_error_number (status)) };
    }
} // namespace tarnwick_render

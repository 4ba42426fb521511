/*
 * Converts blocks of per-channel double samples into the chosen container and sample format
 * through libsndfile, and keeps a float copy of each block as the file will hold it. The
 * constructor checks the format, opens the file, turns off the PEAK chunk and copies the input's
 * tags and chunks, reporting in notes what it cannot keep. With an empty target nothing is opened,
 * but write() still quantises, dithers, clips and fills the copy, so clipping can be measured
 * without a file. Deferred write errors surface only through close(); the destructor closes
 * without checking.
 */
#include "tools/render/SoundFileWriter.h"

#include "tools/render/RenderError.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>

namespace korvane
{

namespace
{

[[noreturn]] void fail(const juce::String& message)
{
    throw RenderError(message.toStdString());
}

// Gives a readable name for a libsndfile string id in the dropped-metadata note; any id not listed
// reads as "text".
const char* stringFieldName(int id)
{
    switch (id)
    {
    case SF_STR_TITLE:
        return "title";
    case SF_STR_COPYRIGHT:
        return "copyright";
    case SF_STR_SOFTWARE:
        return "software";
    case SF_STR_ARTIST:
        return "artist";
    case SF_STR_COMMENT:
        return "comment";
    case SF_STR_DATE:
        return "date";
    case SF_STR_ALBUM:
        return "album";
    case SF_STR_LICENSE:
        return "license";
    case SF_STR_TRACKNUMBER:
        return "track number";
    case SF_STR_GENRE:
        return "genre";
    default:
        return "text";
    }
}

} // namespace

// Dither is kept on only for integer output, because float samples are never rounded.
SoundFileWriter::SoundFileWriter(const juce::File& target, const juce::String& nameForMessages,
                                 const OutputFormat& outputFormat, double sampleRate, int numChannels,
                                 bool dither, const AudioMetadata& carry, juce::StringArray& notes)
    : name_(nameForMessages), format_(outputFormat), channels_(numChannels),
      ditherOn_(dither && !outputFormat.sample.isFloat)
{
    // Each channel gets its own fixed seed, so channels draw different sequences and a render
    // repeats exactly; ch + 1 keeps channel 0 from a zero state, which xorshift would never leave.
    for (int ch = 0; ch < channels_; ++ch)
        ditherState_.push_back(0x9e3779b97f4a7c15ull * static_cast<juce::uint64>(ch + 1));
    // Gives written() one buffer per channel; write() resizes each one to the block length.
    writtenData_.resize(static_cast<size_t>(channels_));

    // A default File means measuring: file_ stays null, no metadata is carried, and write() skips
    // only the libsndfile calls.
    if (target == juce::File())
        return; // measuring only
    SF_INFO info{};
    // libsndfile takes an integer rate, so 44100.4 Hz is written as 44100.
    info.samplerate = static_cast<int>(std::lround(sampleRate));
    info.channels = channels_;
    info.format = format_.sndfileFormat();
    // Rejects combinations libsndfile cannot write before any file is created.
    if (sf_format_check(&info) == 0)
        fail("cannot write a " + format_.description() + " file");
    file_ = sf_open(target.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (file_ == nullptr)
        fail("cannot write " + name_ + ": " + juce::String(sf_strerror(nullptr)));
    if (format_.rf64)
        sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // libsndfile's PEAK chunk for float data carries the time of writing, so two renders of one
    // file would differ; readers take the peak from the samples anyway.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Runs before any write(), while the new file still has no audio.
    carryMetadata(carry, notes);
}

SoundFileWriter::~SoundFileWriter()
{
    // Errors here are ignored; only close() reports them.
    if (file_ != nullptr)
        sf_close(file_);
}

void SoundFileWriter::carryMetadata(const AudioMetadata& carry, juce::StringArray& notes)
{
    const auto where = containerName(format_.container);
    juce::StringArray dropped;
    // A tag refused for this container is noted by name instead of aborting the render.
    for (const auto& [id, text] : carry.strings)
        if (sf_set_string(file_, id, text.c_str()) != SF_ERR_NO_ERROR)
            dropped.add(juce::String(stringFieldName(id)) + " tag");
    if (!carry.bext.empty())
    {
        // A copy, because sf_command needs a writable pointer and carry is const.
        auto bext = carry.bext;
        // The || short-circuits, so broadcast info is attempted only for WAV.
        if (format_.container != Container::wav ||
            sf_command(file_, SFC_SET_BROADCAST_INFO, bext.data(), static_cast<int>(bext.size())) != SF_TRUE)
            dropped.add("broadcast-WAV (bext) chunk");
    }
    if (!carry.ixml.empty())
    {
        auto bytes = carry.ixml;
        SF_CHUNK_INFO chunk{};
        std::memcpy(chunk.id, "iXML", 4);
        chunk.id_size = 4;
        chunk.data = bytes.data();
        chunk.datalen = static_cast<unsigned>(bytes.size());
        // FLAC is ruled out before sf_set_chunk is tried.
        if (format_.container == Container::flac || sf_set_chunk(file_, &chunk) != SF_ERR_NO_ERROR)
            dropped.add("iXML chunk");
    }
    // Joins for prose: {"a", "b", "c"} gives "a, b and c", {"a"} gives "a", and an empty list
    // gives "".
    auto listed = [](const juce::StringArray& items)
    {
        return items.size() < 2 ? items.joinIntoString("")
                                : juce::StringArray(items.begin(), items.size() - 1).joinIntoString(", ") +
                                      " and " + items[items.size() - 1];
    };
    if (!dropped.isEmpty())
        notes.add("the input's " + listed(dropped) + " cannot be kept in " + where + " and " +
                  (dropped.size() == 1 ? "was" : "were") + " dropped");
    // A single item not ending in "s" takes "is"; a single item such as "cue points" takes "are".
    if (!carry.notCarried.isEmpty())
        notes.add("the input's " + listed(carry.notCarried) + " " +
                  (carry.notCarried.size() == 1 && !carry.notCarried[0].endsWith("s") ? "is" : "are") +
                  " not carried over");
}

double SoundFileWriter::nextDither(int channel)
{
    // xorshift64*: two uniform values a frame; their difference is triangular on (-1, 1).
    auto& s = ditherState_[static_cast<size_t>(channel)];
    auto uniform = [&s]
    {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        // Keeps the top bits of the scrambled product, scaled into [0, 1).
        return static_cast<double>((s * 0x2545f4914f6cdd1dull) >> 11) * (1.0 / 9007199254740992.0);
    };
    const double a = uniform();
    // Two draws a call advance the state twice; the result is added to x * scale, so the dither
    // spans just under ±1 LSB.
    return a - uniform();
}

void SoundFileWriter::write(const double* const* data, int numFrames)
{
    // Returns before the pointers are rebuilt, so written() still shows the previous block.
    if (numFrames <= 0)
        return;
    const auto frames = static_cast<size_t>(numFrames), n = static_cast<size_t>(channels_);
    // Rebuilt on every call because resize may move each buffer.
    writtenPointers_.clear();
    for (auto& w : writtenData_)
    {
        w.resize(frames);
        writtenPointers_.push_back(w.data());
    }

    // Preset to numFrames so that measuring, which writes nothing, passes the check at the end.
    sf_count_t done = numFrames;
    if (!format_.sample.isFloat)
    {
        const int bits = format_.sample.bits;
        // At 16 bits: scale 32768, highest 32767, lowest -32768.
        const double scale = std::ldexp(1.0, bits - 1), highest = scale - 1.0, lowest = -scale;
        // At 16 bits justify is 65536, so sample 1000 goes to libsndfile as 65536000; at 32 bits
        // it is 1.
        const juce::int64 justify = juce::int64{1} << (32 - bits); // libsndfile takes left-justified ints
        ints_.resize(frames * n);
        for (size_t ch = 0; ch < n; ++ch)
            for (size_t i = 0; i < frames; ++i)
            {
                const double x = data[ch][i];
                // NaN and infinity become silence and are not counted as clipped.
                double q =
                    std::isfinite(x)
                        ? std::nearbyint(x * scale + (ditherOn_ ? nextDither(static_cast<int>(ch)) : 0.0))
                        : 0.0;
                // x = 1.0 at 16 bits rounds to 32768, above highest, so it is stored as 32767 and
                // counted.
                if (q > highest || q < lowest)
                {
                    ++clipped_;
                    q = q > highest ? highest : lowest;
                }
                // libsndfile wants interleaved frames: all channels of frame i sit together.
                ints_[i * n + ch] = static_cast<int>(static_cast<juce::int64>(q) * justify);
                // The copy holds the quantised value, so 32767 reads back as 32767 / 32768.
                writtenData_[ch][i] = static_cast<float>(q / scale);
            }
        if (file_ != nullptr)
            done = sf_writef_int(file_, ints_.data(), numFrames);
    }
    else if (format_.sample.bits == 32)
    {
        floats_.resize(frames * n);
        for (size_t ch = 0; ch < n; ++ch)
            for (size_t i = 0; i < frames; ++i)
                floats_[i * n + ch] = writtenData_[ch][i] = static_cast<float>(data[ch][i]);
        if (file_ != nullptr)
            done = sf_writef_float(file_, floats_.data(), numFrames);
    }
    else
    {
        doubles_.resize(frames * n);
        for (size_t ch = 0; ch < n; ++ch)
            for (size_t i = 0; i < frames; ++i)
            {
                // The file keeps full double precision, while the copy still holds float.
                doubles_[i * n + ch] = data[ch][i];
                writtenData_[ch][i] = static_cast<float>(data[ch][i]);
            }
        if (file_ != nullptr)
            done = sf_writef_double(file_, doubles_.data(), numFrames);
    }
    // sf_writef_* returns the frames actually written; any shortfall is an error.
    if (done != numFrames)
        fail("writing " + name_ + " failed: " + juce::String(sf_strerror(file_)) + " (is the disk full?)");
}

void SoundFileWriter::close()
{
    if (file_ == nullptr)
        return;
    // Flushes first so that a write error still pending in libsndfile shows in sf_error.
    sf_write_sync(file_);
    const int error = sf_error(file_);
    // Read before sf_close, after which the handle cannot be queried.
    const juce::String message = sf_strerror(file_);
    const int closed = sf_close(file_);
    // Cleared before fail() can throw, so the destructor does not close the handle a second time.
    file_ = nullptr;
    if (error != SF_ERR_NO_ERROR || closed != 0)
        fail("writing " + name_ + " failed: " + message + " (is the disk full?)");
}

} // namespace korvane

/*
 * Opens an audio file through libsndfile after checking that it exists, is not a folder and can be
 * read, then records its rate, channels, container family, depth and a printable description. For
 * RIFF/WAVE and AIFF files it also walks the chunks itself to learn the length the header claims,
 * so lengthNote can compare that claim with what read actually delivered. read turns each block
 * into per-channel floats (and doubles when asked), counts frames and marks the end at the first
 * short read. Strings, a bext chunk and an iXML chunk are copied out when the file opens; cue,
 * instrument and cart data are only noted as present.
 */
#include "tools/render/SoundFileReader.h"

#include "tools/render/RenderError.h"

#include <sndfile.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace korvane
{

namespace
{

[[noreturn]] void fail(const juce::String& message)
{
    throw RenderError(message.toStdString());
}

// The sizes a writer puts in the header when it cannot go back to fill in the real one: ffmpeg's
// and others' 0xFFFFFFFF, sox's 0x7FFFF000, and 0.
bool isPlaceholderSize(juce::uint32 bytes)
{
    // A size of 0 is a placeholder here and also sets HeaderLength::empty, which lets lengthNote
    // accept a file that truly holds no audio.
    return bytes == 0 || bytes == 0x7ffff000u || bytes == 0x7fffffffu || bytes == 0xffffffffu;
}

// frames is the header's claim in sample frames; when placeholder is set the claim is unusable and
// the caller drops it.
struct HeaderLength
{
    juce::int64 frames = 0;
    bool placeholder = false;
    bool empty = false; // a data size of 0: a pipe's placeholder, or a file that holds no audio
};

// The length a RIFF/WAVE or AIFF header claims, read from its chunks: libsndfile already reads to
// the real end of the data, but keeps the claim to itself, and the user deserves to hear when the
// two disagree.
std::optional<HeaderLength> claimedLength(const juce::File& file)
{
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return std::nullopt;
    char magic[4], kind[4];
    if (in.read(magic, 4) != 4)
        return std::nullopt;
    const bool riff = std::memcmp(magic, "RIFF", 4) == 0, form = std::memcmp(magic, "FORM", 4) == 0;
    if (!riff && !form)
        return std::nullopt;
    // Skips the RIFF/FORM size; only the data or SSND chunk sizes matter here.
    in.readInt();
    if (in.read(kind, 4) != 4)
        return std::nullopt;
    if (riff ? std::memcmp(kind, "WAVE", 4) != 0
             : (std::memcmp(kind, "AIFF", 4) != 0 && std::memcmp(kind, "AIFC", 4) != 0))
        return std::nullopt;

    juce::uint32 blockAlign = 0;
    std::optional<HeaderLength> aiffFrames;
    while (!in.isExhausted())
    {
        char id[4];
        if (in.read(id, 4) != 4)
            break;
        // RIFF stores chunk sizes little-endian and AIFF big-endian; read as unsigned, a
        // 0xFFFFFFFF size stays large instead of going negative.
        const auto size = static_cast<juce::uint32>(riff ? in.readInt() : in.readIntBigEndian());
        const auto start = in.getPosition();
        if (riff && std::memcmp(id, "fmt ", 4) == 0)
        {
            // fmt holds format tag (2 bytes), channels (2), rate (4) and byte rate (4), then block
            // align, the bytes of one frame across all channels.
            in.skipNextBytes(12);
            blockAlign = static_cast<juce::uint16>(in.readShort());
        }
        else if (riff && std::memcmp(id, "data", 4) == 0)
        {
            // A data chunk seen before fmt gives no frame size to divide by, so no claim is made.
            if (blockAlign == 0)
                return std::nullopt;
            // Example: stereo 24-bit has blockAlign 6, so a data size of 600 claims 100 frames.
            return HeaderLength{static_cast<juce::int64>(size / blockAlign), isPlaceholderSize(size),
                                size == 0};
        }
        else if (!riff && std::memcmp(id, "COMM", 4) == 0)
        {
            // COMM begins with a 16-bit channel count, then the 32-bit frame count, which AIFF
            // states directly rather than as bytes.
            in.readShort();
            aiffFrames = HeaderLength{static_cast<juce::uint32>(in.readIntBigEndian()), false};
        }
        else if (!riff && std::memcmp(id, "SSND", 4) == 0)
        {
            if (aiffFrames)
            {
                // SSND's size includes its 8-byte offset and block-size fields, so the placeholder
                // may appear raw or after those 8 bytes are taken off; a size of 8 leaves 0, which
                // is both placeholder and empty.
                aiffFrames->placeholder = isPlaceholderSize(size) || isPlaceholderSize(size - 8);
                aiffFrames->empty = size <= 8; // the offset and block size alone
            }
            // Without an earlier COMM this returns nothing, so no claim is made.
            return aiffFrames;
        }
        // Chunks are padded to an even length: a size of 7 puts the next chunk 8 bytes on. A
        // failed seek ends the walk.
        if (!in.setPosition(start + size + (size & 1u)))
            break;
    }
    return aiffFrames;
}

} // namespace

SoundFileReader::SoundFileReader(const juce::File& source, const juce::String& nameForMessages)
    : name_(nameForMessages)
{
    if (!source.exists())
        fail("cannot open " + name_ + ": no such file");
    if (source.isDirectory())
        fail("cannot open " + name_ + ": it is a folder");
    if (!source.hasReadAccess())
        fail("cannot open " + name_ + ": no permission to read it");

    SF_INFO info{};
    file_ = sf_open(source.getFullPathName().toRawUTF8(), SFM_READ, &info);
    // With a null handle sf_strerror reports why the last open failed.
    if (file_ == nullptr)
        fail(name_ + " is not an audio file that can be read (WAV, RF64, W64, AIFF or FLAC): " +
             juce::String(sf_strerror(nullptr)));
    rate_ = info.samplerate;
    numChannels_ = info.channels;
    describeFormat(info.format);

    // A FLAC stream written to a pipe has no total; libsndfile then says "as long as can be".
    if (info.frames >= 0 && info.frames < SF_COUNT_MAX)
        declared_ = expected_ = info.frames;
    // For WAV and AIFF the chunk walk replaces libsndfile's count as the declared length, while
    // expected_ keeps libsndfile's count for progress; a placeholder claim leaves no declared
    // length at all.
    if (const auto claim = claimedLength(source))
    {
        declaredIsPlaceholder_ = claim->placeholder;
        declaredEmpty_ = claim->empty;
        declared_ = claim->placeholder ? std::nullopt : std::optional<juce::int64>(claim->frames);
    }
    readMetadata();
}

SoundFileReader::~SoundFileReader()
{
    if (file_ != nullptr)
        sf_close(file_);
}

void SoundFileReader::describeFormat(int format)
{
    const int major = format & SF_FORMAT_TYPEMASK, subtype = format & SF_FORMAT_SUBMASK;
    juce::String majorName;
    switch (major)
    {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
        majorName = "WAV";
        family_ = Container::wav;
        break;
    case SF_FORMAT_RF64:
        majorName = "RF64";
        family_ = Container::wav;
        break;
    case SF_FORMAT_W64:
        majorName = "W64";
        family_ = Container::wav;
        break;
    case SF_FORMAT_AIFF:
        majorName = "AIFF";
        family_ = Container::aiff;
        break;
    case SF_FORMAT_FLAC:
        majorName = "FLAC";
        family_ = Container::flac;
        break;
    // Other containers take libsndfile's own name up to its first space and leave family_ empty.
    default:
    {
        SF_FORMAT_INFO fi{};
        fi.format = major;
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi);
        majorName =
            fi.name != nullptr ? juce::String(fi.name).upToFirstOccurrenceOf(" ", false, false) : "audio";
    }
    }

    // Reset before the switch, so only the listed integer subtypes use the integer read path, and
    // only 32-bit PCM and double are marked wide.
    floatData_ = true;
    wide_ = false;
    switch (subtype)
    {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        natural_ = {8, false};
        precision_ = 8;
        floatData_ = false;
        break;
    case SF_FORMAT_PCM_16:
        natural_ = {16, false};
        precision_ = 16;
        floatData_ = false;
        break;
    case SF_FORMAT_PCM_24:
        natural_ = {24, false};
        precision_ = 24;
        floatData_ = false;
        break;
    case SF_FORMAT_PCM_32:
        natural_ = {32, false};
        precision_ = 32;
        floatData_ = false;
        wide_ = true;
        break;
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        // Stored as 16-bit words by default, but the dither decision sees 14 bits of precision.
        natural_ = {16, false};
        precision_ = 14;
        floatData_ = false;
        break;
    case SF_FORMAT_FLOAT:
        natural_ = {32, true};
        precision_ = 32;
        break;
    case SF_FORMAT_DOUBLE:
        natural_ = {64, true};
        precision_ = 64;
        wide_ = true;
        break;
    default:
        // Other subtypes keep floatData_ set and are read as doubles; OUT defaults to 24-bit
        // integer for them.
        natural_ = {24, false};
        precision_ = 32;
        break; // ADPCM, lossy codecs: no depth of their own
    }
    if (subtype == SF_FORMAT_ULAW || subtype == SF_FORMAT_ALAW)
        formatText_ = majorName + (subtype == SF_FORMAT_ULAW ? " mu-law" : " A-law");
    else if (subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_16 ||
             subtype == SF_FORMAT_PCM_24 || subtype == SF_FORMAT_PCM_32 || subtype == SF_FORMAT_FLOAT ||
             subtype == SF_FORMAT_DOUBLE)
        formatText_ =
            majorName + " " + juce::String(natural_.bits) + "-bit" + (natural_.isFloat ? " float" : "");
    else
    {
        // Encoded subtypes are named by libsndfile, or "encoded" when it has no name.
        SF_FORMAT_INFO fi{};
        fi.format = subtype;
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi);
        formatText_ =
            majorName + " " + (fi.name != nullptr ? juce::String(fi.name) : juce::String("encoded"));
    }
}

void SoundFileReader::readMetadata()
{
    // Every non-empty string libsndfile holds for the file is kept with its id.
    for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id)
        if (const char* text = sf_get_string(file_, id); text != nullptr && *text != '\0')
            meta_.strings.emplace_back(id, text);

    // A struct with room for 16384 bytes of coding history.
    SF_BROADCAST_INFO_VAR(16384) bext{};
    if (sf_command(file_, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE)
    {
        // libsndfile takes back exactly the fixed part and the coding history it holds.
        const auto size = std::max(sizeof(SF_BROADCAST_INFO),
                                   offsetof(SF_BROADCAST_INFO, coding_history) + bext.coding_history_size);
        // Copies at least the fixed struct and then only the used part of the history, never past
        // the buffer: the fixed struct already holds 256 history bytes, so a 100-byte history
        // copies just the fixed struct.
        const auto* bytes = reinterpret_cast<const char*>(&bext);
        meta_.bext.assign(bytes, bytes + std::min(size, sizeof bext));
    }

    SF_CHUNK_INFO chunk{};
    // Looks up the first iXML chunk; its datalen sizes the buffer before the data is copied in.
    std::memcpy(chunk.id, "iXML", 4);
    chunk.id_size = 4;
    if (auto* it = sf_get_chunk_iterator(file_, &chunk);
        it != nullptr && sf_get_chunk_size(it, &chunk) == SF_ERR_NO_ERROR)
    {
        meta_.ixml.resize(chunk.datalen);
        chunk.data = meta_.ixml.data();
        // A failed copy leaves no partial iXML behind.
        if (sf_get_chunk_data(it, &chunk) != SF_ERR_NO_ERROR)
            meta_.ixml.clear();
    }

    // These three are only noted by name in notCarried; their contents are not kept.
    juce::uint32 cues = 0;
    if (sf_command(file_, SFC_GET_CUE_COUNT, &cues, sizeof cues) == SF_TRUE && cues > 0)
        meta_.notCarried.add("cue points");
    SF_INSTRUMENT instrument{};
    if (sf_command(file_, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE)
        meta_.notCarried.add("instrument and loop data");
    SF_CART_INFO cart{};
    if (sf_command(file_, SFC_GET_CART_INFO, &cart, sizeof cart) == SF_TRUE)
        meta_.notCarried.add("the cart chunk");
}

int SoundFileReader::read(float* const* dest, double* const* wideDest, int numFrames)
{
    // Once a short read has marked the end, later calls return 0 without touching libsndfile.
    if (ended_ || numFrames <= 0)
        return 0;
    const auto frames = static_cast<size_t>(numFrames), n = static_cast<size_t>(numChannels_);
    sf_count_t got = 0;
    if (!floatData_)
    {
        // Left-justified 32-bit integers, exact for every depth.
        intBuffer_.resize(frames * n);
        got = sf_readf_int(file_, intBuffer_.data(), numFrames);
        for (size_t ch = 0; ch < n; ++ch)
            for (size_t i = 0; i < static_cast<size_t>(got); ++i)
            {
                // sf_readf_int returns samples left-justified in 32 bits, so one scale fits every
                // depth: 16-bit -32768 arrives as -2147483648 and becomes exactly -1.0.
                const double v = intBuffer_[i * n + ch] * (1.0 / 2147483648.0);
                dest[ch][i] = static_cast<float>(v);
                if (wideDest != nullptr)
                    wideDest[ch][i] = v;
            }
    }
    else
    {
        // Read as doubles so 64-bit files keep full precision in wideDest.
        doubleBuffer_.resize(frames * n);
        got = sf_readf_double(file_, doubleBuffer_.data(), numFrames);
        for (size_t ch = 0; ch < n; ++ch)
            for (size_t i = 0; i < static_cast<size_t>(got); ++i)
            {
                const double v = doubleBuffer_[i * n + ch];
                dest[ch][i] = static_cast<float>(v);
                if (wideDest != nullptr)
                    wideDest[ch][i] = v;
            }
    }
    total_ += got;
    // Any short read ends the stream; a decode error is kept for lengthNote, while a clean end
    // leaves decodeError_ empty.
    if (got < numFrames)
    {
        ended_ = true;
        if (sf_error(file_) != SF_ERR_NO_ERROR)
            decodeError_ = sf_strerror(file_);
    }
    return static_cast<int>(got);
}

juce::String SoundFileReader::lengthNote() const
{
    const auto samples = [](juce::int64 n) { return juce::String(n) + (n == 1 ? " sample" : " samples"); };
    // Before the end (a sidechain longer than the input) nothing is known yet.
    if (!ended_)
        return {};
    // A header that says "no data" about a file with no data is simply right.
    if (declaredIsPlaceholder_ && declaredEmpty_ && total_ == 0)
        return {};
    // Example: a placeholder header with 1000 frames read gives "read to the end of its data: 1000
    // samples".
    if (declaredIsPlaceholder_)
        return "the header of " + name_ +
               " gives no length (as a file written to a pipe does); read to the end "
               "of its data: " +
               samples(total_);
    // Only a shortfall is reported: a header of 48000 with 30000 read is "cut short", with any
    // decode error added in parentheses; more data than declared gives no note unless decoding
    // failed.
    if (declared_ && total_ < *declared_)
        return name_ + " is cut short: its header declares " + samples(*declared_) + " but it holds " +
               samples(total_) + (decodeError_.isNotEmpty() ? " (" + decodeError_ + ")" : juce::String()) +
               "; rendered what is there";
    if (decodeError_.isNotEmpty())
        return name_ + " could not be decoded to its end (" + decodeError_ + "); rendered the first " +
               samples(total_);
    return {};
}

} // namespace korvane

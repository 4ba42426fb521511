// What the renderer reads and writes: the real length of the data whatever the header says,
// integers that come back bit for bit, clipping and dither that are reported, pipes, metadata.
#include "RenderRig.h"
#include "Signals.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace korvane::test
{
namespace
{

// Sample rate handed to sine, write and toneAmplitude throughout the tests below.
constexpr double sr = 48000.0;

// Full-scale noise with both extremes of the integer range in it, left-justified as libsndfile
// hands samples over: the cases a lopsided float-to-integer scale gets wrong.
RenderRig::Ints extremeNoise(int length, int bits)
{
    // For 16 bits: top is 32767, bottom -32768 and justify 65536, so top leaves as 2147418112 and
    // bottom as exactly INT_MIN; for 32 bits justify is 1 and the range is int's own.
    const juce::int64 top = (juce::int64{1} << (bits - 1)) - 1, bottom = -(juce::int64{1} << (bits - 1));
    const juce::int64 justify = juce::int64{1} << (32 - bits);
    RenderRig::Ints channels;
    // Two channels from two seeds, so they differ and a swap of channels would show.
    for (unsigned seed : {1u, 2u})
    {
        const auto x = noise(length, 1.0, seed);
        std::vector<int> c;
        for (int i = 0; i < length; ++i)
        {
            // Scaling by top + 1 maps noise's [-1, 1) onto the integer range, and the clamp keeps
            // a value that rounds up to top + 1 inside the range.
            auto v = std::clamp<juce::int64>(
                std::llround(x[static_cast<size_t>(i)] * static_cast<double>(top + 1)), bottom, top);
            // Every 97th sample is forced to an extreme, alternating by parity: i = 0 and 194 get
            // top, i = 97 and 291 get bottom, so each channel holds both many times.
            if (i % 97 == 0)
                v = i % 2 == 0 ? top : bottom;
            c.push_back(static_cast<int>(v * justify));
        }
        channels.push_back(c);
    }
    return channels;
}

// Sets the 32-bit size field that follows the first occurrence of a chunk ID.
void patchChunkSize(const juce::File& file, const char* id, juce::uint32 size)
{
    juce::MemoryBlock data;
    ASSERT_TRUE(file.loadFileAsData(data));
    auto* bytes = static_cast<char*>(data.getData());
    // The scan stops where fewer than eight bytes remain, so the ID and its size field both fit;
    // the size is written little-endian as WAV stores it, so 0x7ffff000 becomes 00 f0 ff 7f.
    for (size_t i = 0; i + 8 <= data.getSize(); ++i)
        if (std::memcmp(bytes + i, id, 4) == 0)
        {
            for (int b = 0; b < 4; ++b)
                bytes[i + 4 + static_cast<size_t>(b)] = static_cast<char>((size >> (8 * b)) & 0xffu);
            // Writes the whole patched block back over the file; the ASSERTs here only return from
            // this void helper, so the calling test carries on after one fails.
            ASSERT_TRUE(file.replaceWithData(data.getData(), data.getSize()));
            return;
        }
    FAIL() << "no " << id << " chunk";
}

TEST(RenderFormats, TheDataIsReadToItsRealEndWhateverTheHeaderSays)
{
    RenderRig rig;
    const auto tone = sine(1000.0, 0.5, sr, 48000);
    struct Case
    {
        const char* file;
        int format;
        juce::uint32 dataSize; // 0: leave the header alone
        double keptFraction;   // of the file's bytes
        int samplesInFile;     // what a reader can get out of it
        const char* note;
    };
    // Pipe cases keep every byte but carry a placeholder data size, so all 48000 samples must come
    // out; cut cases lose the end of the file while the header still declares 48000, so fewer must
    // come out and a note must say so.
    const Case cases[] = {
        // ffmpeg and sox write these when their output is a pipe.
        {"pipe-ffmpeg.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0xffffffffu, 1.0, 48000, "gives no length"},
        {"pipe-sox.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0x7ffff000u, 1.0, 48000, "gives no length"},
        {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0, 0.6, -1,
         "is cut short: its header declares 48000 samples"},
        {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0, 0.5, -1,
         "is cut short: its header declares 48000 samples"},
        {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0, 0.5, -1,
         "is cut short: its header declares 48000 samples"},
    };
    for (const auto& c : cases)
    {
        RenderRig::Ints ints(1);
        // The half-scale tone becomes left-justified 32-bit integers, which libsndfile reduces to
        // each case's depth on writing.
        for (float v : tone)
            ints[0].push_back(static_cast<int>(std::lround(v * 2147483647.0)));
        rig.writeInts(c.file, ints, c.format);
        if (c.dataSize != 0)
            patchChunkSize(rig.file(c.file), "data", c.dataSize);
        // Truncation comes after writing: cut.wav keeps 0.6 of about 144000 data bytes plus
        // header, roughly 28800 24-bit samples, between the bounds 22800 and 28800 checked below.
        if (c.keptFraction < 1.0)
            std::filesystem::resize_file(
                rig.path(c.file), static_cast<std::uintmax_t>(
                                      c.keptFraction * static_cast<double>(rig.file(c.file).getSize())));

        // mix=0 is one of the dry settings, so only the length of the input matters here; --json
        // puts inputSamples in the report.
        const auto r = rig.run({c.file, "out.wav", "--set", "mix=0", "--json"});
        ASSERT_EQ(r.exitCode, 0) << c.file << ": " << r.err;
        const int read = r.json()["inputSamples"];
        // A samplesInFile of -1 selects the range check used for cut files.
        if (c.samplesInFile > 0)
            EXPECT_EQ(read, c.samplesInFile) << c.file;
        else
        {
            // About the share of the file kept, less the header (and FLAC's unfinished last frame).
            EXPECT_LT(read, 48000.0 * c.keptFraction) << c.file;
            EXPECT_GT(read, 48000.0 * c.keptFraction - 6000.0) << c.file;
        }
        // The note is matched as a substring of stderr, so the words around it, such as the file's
        // name, are left free.
        EXPECT_NE(r.err.find(c.note), std::string::npos) << c.file << ": " << r.err;
        // The output holds what was read and a few samples of tail, no padding of silence.
        const auto out = rig.read("out.wav");
        // At least every sample read and fewer than 1000 more: the output neither drops input nor
        // grows toward the length the header declares.
        EXPECT_GE(out.length(), read) << c.file;
        EXPECT_LT(out.length(), read + 1000) << c.file;
        // The byte cap is 2 * 48000 * 2 + 4096 = 196096, far below what padding out to a declared
        // data size of 0xffffffff would take.
        EXPECT_LT(rig.file("out.wav").getSize(), 2 * 48000 * 2 + 4096) << c.file;
    }

    // A file that holds no audio and says so is no pipe's placeholder: nothing to note.
    for (const auto& [file, format] : {std::pair{"empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                       std::pair{"empty.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}})
    {
        // Ints(2) is two empty channels, so writeInts writes a header with zero frames.
        rig.writeInts(file, RenderRig::Ints(2), format);
        const auto r = rig.run({file, "out.wav", "--json"});
        ASSERT_EQ(r.exitCode, 0) << file << ": " << r.err;
        EXPECT_EQ(static_cast<int>(r.json()["inputSamples"]), 0) << file;
        // stderr must be wholly empty, holding neither a note nor any other line.
        EXPECT_EQ(r.err, "") << file;
    }
}

TEST(RenderFormats, ADryRenderGivesBackEveryIntegerBitForBit)
{
    RenderRig rig;
    struct Case
    {
        const char* name;
        int format;
        int bits;
    };
    const Case cases[] = {
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8},
        {"16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
        {"24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
        {"32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32},
        {"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 8},
        {"16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16},
        {"24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24},
        {"32.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 32},
        {"8.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 8},
        {"16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16},
        {"24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24},
    };
    for (const auto& c : cases)
    {
        // 9000 samples per channel holding both integer extremes, left-justified for this case's
        // depth.
        const auto in = extremeNoise(9000, c.bits);
        rig.writeInts(c.name, in, c.format);
        const juce::String outName = juce::String("out-") + c.name;
        // Both ways of asking for a dry render are checked, each at two block sizes.
        for (const char* dry : {"mix=0", "bypass=on"})
        {
            // 512 leaves a last block of 296 samples out of 9000; 61 gives 147 full blocks and a
            // last one of 33, so both ragged ends must come through unchanged.
            for (const char* block : {"512", "61"})
            {
                const auto r =
                    rig.run({c.name, outName.toStdString(), "--set", dry, "--block", block, "--json"});
                ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
                // A dry render at the input's own depth must not dither, since any dither would
                // change the bits.
                EXPECT_FALSE(static_cast<bool>(r.json()["dither"])) << c.name;
                const auto out = rig.readInts(outName);
                // The libsndfile format code read back must equal the input's, container and depth
                // both.
                EXPECT_EQ(out.sndfileFormat, c.format) << c.name << " keeps its format and depth";
                ASSERT_EQ(out.channels.size(), 2u);
                // Tail samples past the input are allowed; only the first in[ch].size() samples
                // are compared.
                ASSERT_GE(out.channels[0].size(), in[0].size()) << c.name;
                // Differences are counted rather than asserted one by one, so a single line
                // reports the whole case.
                int differences = 0;
                for (size_t ch = 0; ch < 2; ++ch)
                    for (size_t i = 0; i < in[ch].size(); ++i)
                        differences += out.channels[ch][i] != in[ch][i];
                EXPECT_EQ(differences, 0) << c.name << " with " << dry << ", block " << block;
            }
        }
    }
}

TEST(RenderFormats, ClippingIsReportedAndTheReportDescribesTheWrittenFile)
{
    RenderRig rig;
    // A tone at -1 dBFS in 24 bits, the input for both outputs.
    const auto tone = sine(1000.0, fromDb(-1.0), sr, 24000);
    rig.write("in.wav", {tone, tone}, sr, 24);

    struct Case
    {
        const char* out;
        std::vector<std::string> extra;
        bool clips;
    };
    // The same settings written once to a 24-bit file, which must clip, and once with --float,
    // which must not.
    const Case cases[] = {{"clipped.wav", {}, true}, {"float.wav", {"--float"}, false}};
    for (const auto& c : cases)
    {
        // Output at its top marking with little compression: well over full scale.
        std::vector<std::string> args{"in.wav", c.out, "--set", "output=0", "--set", "input=-30", "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = rig.run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto json = r.json();
        // writtenPeakDb describes the file as written and processorPeakDb the signal before
        // writing; the two part only when the file clips.
        const double writtenPeak = json["clipped"]["writtenPeakDb"];
        const double processorPeak = json["clipped"]["processorPeakDb"];
        EXPECT_GT(processorPeak, 3.0) << c.out;
        // The level report and the clip report must agree on the peak exactly, not just within a
        // tolerance.
        EXPECT_EQ(static_cast<double>(json["outputLevels"]["peakDb"]), writtenPeak) << c.out;

        // What the report says of the output is what the file holds.
        const auto out = rig.read(c.out);
        // Peak in dB of the louder of the two channels, as read back through JUCE.
        const double filePeak = 20.0 * std::log10(std::max(peak(out.channels[0]), peak(out.channels[1])));
        EXPECT_NEAR(writtenPeak, filePeak, 0.01) << c.out;
        if (c.clips)
        {
            EXPECT_GT(static_cast<juce::int64>(json["clipped"]["samples"]), 1000) << c.out;
            // A clipped integer file peaks at full scale: 0 dB within 0.01.
            EXPECT_NEAR(writtenPeak, 0.0, 0.01);
            EXPECT_NE(r.err.find("samples were clipped in the WAV 24-bit file"), std::string::npos) << r.err;
        }
        else
        {
            EXPECT_EQ(static_cast<juce::int64>(json["clipped"]["samples"]), 0) << c.out;
            // Float data keeps values above full scale, so the written peak equals the
            // processor's, which is over 3 dB.
            EXPECT_NEAR(writtenPeak, processorPeak, 0.01) << "a float file keeps the peaks";
        }
    }
}

TEST(RenderFormats, DitherGoesInOnlyWhenTheDepthIsReduced)
{
    RenderRig rig;
    // A 1 kHz tone at a third of a 16-bit step: rounding alone makes it vanish; with TPDF dither it
    // survives under noise of half a step RMS (rounding's 1/12 plus the dither's 1/6 of a step squared).
    const double lsb = 1.0 / 32768.0;
    const auto tone = sine(1000.0, lsb / 3.0, sr, 48000);
    // Written at 24 bits so the tone of a third of a 16-bit step survives in the input; the cut to
    // 16 bits happens in the render.
    rig.write("quiet.wav", {tone}, sr, 24);

    struct Case
    {
        std::vector<std::string> extra;
        bool dithered;
    };
    // --bits 16 alone must turn dither on; adding --no-dither must keep it off at the same depth.
    const Case cases[] = {{{"--bits", "16"}, true}, {{"--bits", "16", "--no-dither"}, false}};
    for (const auto& c : cases)
    {
        std::vector<std::string> args{"quiet.wav", "out.wav", "--set", "mix=0", "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = rig.run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(static_cast<bool>(r.json()["dither"]), c.dithered);
        const auto out = rig.read("out.wav");
        ASSERT_EQ(out.bitsPerSample, 16);
        // Dithered, the noise level and the tone's survival are checked; undithered, every sample
        // is at most a third of a step, under the half step needed to round to one step, so every
        // sample and the peak are exactly 0.
        if (c.dithered)
        {
            // The error is the written 16-bit signal minus the exact input tone, sample by sample.
            std::vector<float> error(tone.size());
            for (size_t i = 0; i < tone.size(); ++i)
                error[i] = out.channels[0][i] - tone[i];
            // A tolerance of 0.05 step, a tenth of the expected RMS.
            EXPECT_NEAR(rms(error) / lsb, 0.5, 0.05) << "triangular dither of one step each way";
            // The tone's measured amplitude over all 48000 samples against the input's, in dB: 0
            // means the tone is neither lost nor scaled.
            EXPECT_NEAR(toDb(toneAmplitude(out.channels[0], 1000.0, sr, 0, 48000) / (lsb / 3.0)), 0.0, 0.5)
                << "the tone lives on in the dithered file";
        }
        else
            EXPECT_EQ(peak(out.channels[0]), 0.0) << "undithered, a third of a step rounds to nothing";
    }
}

TEST(RenderFormats, StdinToStdoutRendersAsFileToFile)
{
    RenderRig rig;
    // A tone on the left and noise on the right, so the two channels differ.
    const auto tone = sine(440.0, 0.7, sr, 30000);
    const auto buzz = noise(30000, 0.3, 7);
    struct Case
    {
        const char* in;
        int bits;
        std::vector<std::string> type; // for stdout
        const char* fileOut;
    };
    // The FLAC case names its type for stdout with --type flac; the WAV case names none.
    const Case cases[] = {{"in.wav", 24, {}, "file.wav"}, {"in.flac", 16, {"--type", "flac"}, "file.flac"}};
    for (const auto& c : cases)
    {
        rig.write(c.in, {tone, buzz}, sr, c.bits);
        // The same preset and options for both runs; only the input and output names differ.
        std::vector<std::string> args{"--preset", "Drum Bus NY Parallel", "--json"};
        auto fileArgs = args, pipeArgs = args;
        fileArgs.insert(fileArgs.end(), {c.in, c.fileOut});
        pipeArgs.insert(pipeArgs.end(), {"-", "-"});
        pipeArgs.insert(pipeArgs.end(), c.type.begin(), c.type.end());

        const auto file = rig.run(fileArgs);
        ASSERT_EQ(file.exitCode, 0) << file.err;
        // The second argument sets the child's stdin to the input file and its stdout to a file
        // named piped in the scratch folder, and '-' '-' has the renderer use them.
        const auto piped = rig.run(pipeArgs, {c.in, "piped"});
        ASSERT_EQ(piped.exitCode, 0) << piped.err;
        // The report goes to stderr, out of the audio's way.
        EXPECT_EQ(juce::JSON::parse(juce::String(piped.err))["input"].toString(), "-") << piped.err;
        juce::MemoryBlock a, b;
        rig.file(c.fileOut).loadFileAsData(a);
        rig.file("piped").loadFileAsData(b);
        // More than 30000 bytes, so two empty files cannot pass as equal.
        EXPECT_GT(a.getSize(), 30000u);
        // Equality covers header and data, so the renderer must write the same header to a stream
        // as to a named file.
        EXPECT_TRUE(a == b) << c.in << ": the same bytes through pipes as through files";
    }
}

TEST(RenderFormats, AStreamIsReadOnceAndRendersAsTheSameBytesFromDisk)
{
    RenderRig rig;
    // Different in each channel, so a swap or a shift of a byte shows.
    const auto left = noise(20000, 0.9, 3), right = sine(440.0, 0.4, sr, 20000);
    RenderRig::Ints ints(2);
    for (size_t i = 0; i < left.size(); ++i)
    {
        // Full-scale 32-bit integers, which writeInts cuts down to each case's depth.
        ints[0].push_back(static_cast<int>(std::lround(left[i] * 2147483647.0)));
        ints[1].push_back(static_cast<int>(std::lround(right[i] * 2147483647.0)));
    }
    // One named FIFO in the scratch folder, made once and reused by every FIFO case.
    ASSERT_EQ(::mkfifo(rig.path("stream").c_str(), 0600), 0);

    struct Case
    {
        const char* file;
        int format;
        bool asDevStdin; // a pipe on stdin named /dev/stdin, as a shell's <(command) is, else the FIFO
    };
    const Case cases[] = {
        {"16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
        {"24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false},
        {"32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, false},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
        {"24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, true},
    };
    for (const auto& c : cases)
    {
        rig.writeInts(c.file, ints, c.format);
        // The reference render from disk, whose stderr and output bytes the streamed render must
        // match.
        const auto fromDisk = rig.run({c.file, "disk.wav", "--preset", "Drum Bus NY Parallel"});
        ASSERT_EQ(fromDisk.exitCode, 0) << c.file << ": " << fromDisk.err;

        RenderRig::Result streamed;
        if (c.asDevStdin)
        {
            int ends[2];
            // O_CLOEXEC keeps both ends out of the child, and the dup2 onto descriptor 0 gives it
            // the read end without that flag; a write end left in the child would keep the pipe
            // from ever reaching its end.
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            RenderRig::Streams streams;
            streams.stdinDescriptor = ends[0];
            const auto started =
                rig.start({"/dev/stdin", "streamed.wav", "--preset", "Drum Bus NY Parallel"}, streams);
            ::close(ends[0]);
            // The parent closed its read end above, so a child that dies makes the write fail at
            // once instead of blocking until the deadline.
            const auto data = rig.bytes(c.file);
            EXPECT_TRUE(RenderRig::feedPipe(ends[1], data.getData(), data.getSize(), 30.0)) << c.file;
            ::close(ends[1]);
            // The write end was closed just before, which gives the child end of file; only then
            // can it finish.
            streamed = rig.finish(started, 30.0);
        }
        else
        {
            const auto started = rig.start({"stream", "streamed.wav", "--preset", "Drum Bus NY Parallel"});
            // feedFifo waits for the child to open the FIFO, then writes every byte, all within 30
            // s.
            EXPECT_TRUE(rig.feedFifo("stream", rig.bytes(c.file), started, 30.0)) << c.file;
            streamed = rig.finish(started, 30.0);
        }
        ASSERT_EQ(streamed.exitCode, 0) << c.file << ": " << streamed.err;
        // A stream gives no file size to measure against, so a 'cut short' note there would be
        // false; the notes must equal those of the disk run.
        EXPECT_EQ(streamed.err, fromDisk.err) << c.file << ": the same notes, and no false 'cut short'";
        EXPECT_TRUE(rig.bytes("streamed.wav") == rig.bytes("disk.wav"))
            << c.file << (c.asDevStdin ? " through /dev/stdin" : " through a FIFO");
    }
}

TEST(RenderFormats, JsonBesideTheAudioOnStdoutIsOneWholeObject)
{
    RenderRig rig;
    // A pipe's header: the note on it goes into the JSON's notes, not after the object.
    RenderRig::Ints ints(2);
    for (float v : sine(1000.0, 0.5, sr, 4800))
    {
        ints[0].push_back(static_cast<int>(std::lround(v * 2147483647.0)));
        // The right channel copies the left sample for sample.
        ints[1].push_back(ints[0].back());
    }
    rig.writeInts("piped-in.wav", ints, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The data size becomes the pipe placeholder, so the renderer notes that stdin's header gives
    // no length.
    patchChunkSize(rig.file("piped-in.wav"), "data", 0xffffffffu);
    const char* note = "the header of stdin gives no length";

    // The audio goes to out.wav through stdout, which leaves stderr for the report alone.
    const auto json = rig.run({"-", "-", "--preset", "Vocal Smooth", "--json"}, {"piped-in.wav", "out.wav"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto text = juce::String(json.err).trim();
    // Trimmed stderr must be one object with braces at both ends and no note lines around it.
    EXPECT_TRUE(text.startsWithChar('{') && text.endsWithChar('}')) << json.err;
    EXPECT_EQ(text.indexOf("korvane-render:"), -1) << "nothing but the object: " << json.err;
    const auto report = juce::JSON::parse(text);
    ASSERT_TRUE(report.isObject()) << json.err;
    bool noted = false;
    // The note may carry more text after its opening words, so startsWith is used.
    for (const auto& n : *report["notes"].getArray())
        noted = noted || n.toString().startsWith(note);
    EXPECT_TRUE(noted) << json.err;

    // Without --json the table and the notes as lines, as before.
    const auto table = rig.run({"-", "-", "--preset", "Vocal Smooth"}, {"piped-in.wav", "out.wav"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_NE(table.err.find(std::string("korvane-render: note: ") + note), std::string::npos) << table.err;
}

TEST(RenderFormats, ARenderRepeatsByteForByte)
{
    RenderRig rig;
    const auto tone = sine(1000.0, 0.5, sr, 9600);
    rig.write("in.wav", {tone, noise(9600, 0.2, 5)}, sr, 24);
    // Two float containers and one dithered 16-bit WAV; the last can repeat only if the dither's
    // noise comes out the same in every run.
    const char* outputs[] = {"float.wav", "float.aiff", "dithered.wav"};
    auto render = [&](const juce::String& prefix)
    {
        for (const char* out : outputs)
        {
            const auto r = rig.run({"in.wav", (prefix + out).toStdString(), "--preset", "Vocal Smooth",
                                    juce::String(out).startsWith("float") ? "--float" : "--bits=16"});
            ASSERT_EQ(r.exitCode, 0) << out << ": " << r.err;
        }
    };
    render("a-");
    // Anything that stamps the time of writing into the file (seconds) differs after this.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    render("b-");
    // The whole of each file is compared between the two runs, header included.
    for (const juce::String out : outputs)
        EXPECT_TRUE(rig.bytes("a-" + out) == rig.bytes("b-" + out)) << out;
}

TEST(RenderFormats, MetadataIsCarriedOverOrItsLossNoted)
{
    RenderRig rig;
    {
        // Written through libsndfile directly so the file carries a title, a bext chunk and an
        // iXML chunk; write passes no metadata.
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* f = sf_open(rig.path("tagged.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        sf_set_string(f, SF_STR_TITLE, "Take 7");
        SF_BROADCAST_INFO bext{};
        std::strcpy(bext.description, "Korvane test take");
        std::strcpy(bext.originator, "rig");
        // 48000 * 3600 = 172800000 samples, one hour at 48 kHz.
        bext.time_reference_low = 48000u * 3600u;
        ASSERT_EQ(sf_command(f, SFC_SET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
        char xml[] = "<BWFXML><PROJECT>korvane</PROJECT></BWFXML>";
        SF_CHUNK_INFO chunk{};
        std::memcpy(chunk.id, "iXML", 4);
        chunk.id_size = 4;
        chunk.data = xml;
        // The length leaves out the string literal's closing NUL.
        chunk.datalen = sizeof xml - 1;
        ASSERT_EQ(sf_set_chunk(f, &chunk), SF_ERR_NO_ERROR);
        std::vector<float> x = sine(1000.0, 0.1, sr, 4800);
        sf_writef_float(f, x.data(), static_cast<sf_count_t>(x.size()));
        sf_close(f);
    }

    struct Case
    {
        const char* out;
        bool keepsChunks;
    };
    // WAV output must keep bext and iXML and FLAC must drop them with a note; both must keep the
    // title.
    for (const auto& c : {Case{"out.wav", true}, Case{"out.flac", false}})
    {
        const auto r = rig.run({"tagged.wav", c.out});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        SF_INFO info{};
        SNDFILE* f = sf_open(rig.path(c.out).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        const char* title = sf_get_string(f, SF_STR_TITLE);
        // A missing title compares as the empty string instead of handing null to the comparison.
        EXPECT_STREQ(title != nullptr ? title : "", "Take 7") << c.out;
        SF_BROADCAST_INFO bext{};
        const bool hasBext = sf_command(f, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE;
        SF_CHUNK_INFO chunk{};
        std::memcpy(chunk.id, "iXML", 4);
        chunk.id_size = 4;
        // A non-null iterator means a chunk with the iXML ID was found.
        const bool hasIxml = sf_get_chunk_iterator(f, &chunk) != nullptr;
        sf_close(f);
        EXPECT_EQ(hasBext, c.keepsChunks) << c.out;
        EXPECT_EQ(hasIxml, c.keepsChunks) << c.out;
        if (c.keepsChunks)
        {
            EXPECT_STREQ(bext.description, "Korvane test take");
            EXPECT_EQ(bext.time_reference_low, 48000u * 3600u)
                << "OUT lines up with IN, so the time stamp holds";
            // WAV keeps everything, so there is nothing to note at all.
            EXPECT_EQ(r.err, "");
        }
        else
            EXPECT_NE(
                r.err.find(
                    "the input's broadcast-WAV (bext) chunk and iXML chunk cannot be kept in FLAC and were "
                    "dropped"),
                std::string::npos)
                << r.err;
    }
}

} // namespace
} // namespace korvane::test

#include "Renderer.h"

#include "GainReductionPlot.h"
#include "LevelStats.h"
#include "RenderError.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace korvane
{

namespace
{

[[noreturn]] void fail(const juce::String& message)
{
    throw RenderError(message.toStdString());
}

juce::String quoted(const juce::String& asTyped)
{
    return "'" + asTyped + "'";
}

// Two spellings of one file: the same canonical path, or (when both exist) the same inode.
bool sameFile(const juce::File& a, const juce::File& b)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path pa(a.getFullPathName().toStdString()), pb(b.getFullPathName().toStdString());
    if (fs::exists(pa, error) && fs::exists(pb, error) && fs::equivalent(pa, pb, error))
        return true;
    const auto ca = fs::weakly_canonical(pa, error);
    const auto cb = fs::weakly_canonical(pb, error);
    return !error && ca == cb;
}

void checkDestination(const juce::File& file, const juce::String& asTyped)
{
    if (file.isDirectory())
        fail(quoted(asTyped) + " is a folder; give a file name");
    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory())
        fail("cannot write " + quoted(asTyped) + ": the folder " + folder.getFullPathName() +
             " does not exist");
    if (file.exists() && !file.hasWriteAccess())
        fail("cannot write " + quoted(asTyped) + ": it is read-only");
    if (!folder.hasWriteAccess())
        fail("cannot write " + quoted(asTyped) + ": no permission to write in " + folder.getFullPathName());
}

// A Ctrl-C or kill in the middle of a render must not leave a hidden temporary file behind.
char pendingTemporaries[2][4096];

extern "C" void removeTemporariesAndExit(int signalNumber)
{
    for (auto& path : pendingTemporaries)
        if (path[0] != '\0')
            ::unlink(path);
    std::_Exit(128 + signalNumber);
}

class TemporaryGuard
{
  public:
    TemporaryGuard()
    {
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            std::signal(s, removeTemporariesAndExit);
    }
    ~TemporaryGuard()
    {
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            std::signal(s, SIG_DFL);
        for (auto& path : pendingTemporaries)
            path[0] = '\0';
    }
    void watch(int slot, const juce::File& file)
    {
        const auto path = file.getFullPathName().toStdString();
        if (path.size() < sizeof(pendingTemporaries[slot]))
            std::memcpy(pendingTemporaries[slot], path.c_str(), path.size() + 1);
    }
    void release(int slot) { pendingTemporaries[slot][0] = '\0'; }
};

// A bar on stderr for long files, redrawn at most once per percent, only when a person watches.
class ProgressBar
{
  public:
    ProgressBar(double seconds) : enabled(seconds > 4.0 && ::isatty(STDERR_FILENO) == 1) {}
    ~ProgressBar() { finish(); }

    void show(double fraction)
    {
        if (!enabled)
            return;
        const int percent = juce::jlimit(0, 100, static_cast<int>(fraction * 100.0));
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        constexpr int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\rrendering [%s%s] %3d%%",
                     std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(width - filled), '.').c_str(), percent);
        std::fflush(stderr);
    }

    void finish()
    {
        if (enabled && lastPercent >= 0)
            std::fprintf(stderr, "\r%60s\r", "");
        lastPercent = -1;
        enabled = false;
    }

  private:
    bool enabled;
    int lastPercent = -1;
};

} // namespace

Renderer::Renderer(KorvaneProcessor& processorToUse, const RenderOptions& optionsToUse)
    : processor(processorToUse), options(optionsToUse)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    inFile = cwd.getChildFile(options.input);
    outFile = cwd.getChildFile(options.output);
    if (options.sidechain.isNotEmpty())
        sidechainFile = cwd.getChildFile(options.sidechain);
    if (options.grPlot.isNotEmpty())
        plotFile = cwd.getChildFile(options.grPlot);
}

Renderer::~Renderer() = default;

void Renderer::checkPaths()
{
    if (sameFile(inFile, outFile))
        fail("OUT " + quoted(options.output) + " is the input file; choose another name");
    if (sidechainFile != juce::File() && sameFile(sidechainFile, outFile))
        fail("OUT " + quoted(options.output) + " is the sidechain file; choose another name");
    checkDestination(outFile, options.output);
    if (plotFile != juce::File())
    {
        if (sameFile(plotFile, outFile) || sameFile(plotFile, inFile) ||
            (sidechainFile != juce::File() && sameFile(plotFile, sidechainFile)))
            fail("--gr-plot " + quoted(options.grPlot) + " names one of the audio files");
        if (!options.grPlot.endsWithIgnoreCase(".png"))
            fail("--gr-plot writes a PNG picture; give a name ending in .png, not " + quoted(options.grPlot));
        checkDestination(plotFile, options.grPlot);
    }
}

std::unique_ptr<juce::AudioFormatReader>
Renderer::openReader(const juce::File& file, const juce::String& role, juce::AudioFormat** formatOut)
{
    const auto name = quoted(role);
    if (!file.exists())
        fail("cannot open " + name + ": no such file");
    if (file.isDirectory())
        fail("cannot open " + name + ": it is a folder");
    if (!file.hasReadAccess())
        fail("cannot open " + name + ": no permission to read it");

    // By content, not by extension: each format is asked in turn to read the file.
    for (juce::AudioFormat* format :
         {static_cast<juce::AudioFormat*>(&wav), static_cast<juce::AudioFormat*>(&aiff),
          static_cast<juce::AudioFormat*>(&flac)})
    {
        auto stream = file.createInputStream();
        if (stream == nullptr)
            fail("cannot open " + name + ": it could not be read");
        // On failure the stream stays ours (deleteStreamIfOpeningFails = false); on success the reader
        // owns it.
        if (auto* r = format->createReaderFor(stream.get(), false))
        {
            stream.release();
            if (formatOut != nullptr)
                *formatOut = format;
            return std::unique_ptr<juce::AudioFormatReader>(r);
        }
    }
    fail(name + " is not a WAV, AIFF or FLAC file that can be read");
}

Renderer::OutputChoice Renderer::chooseOutput() const
{
    OutputChoice c;
    if (options.floatOutput)
    {
        c.format = const_cast<juce::WavAudioFormat*>(&wav);
        c.bitsPerSample = 32;
        c.floatData = true;
    }
    else
    {
        c.format = inputFormat;
        const auto depths = c.format->getPossibleBitDepths();
        const int wanted = static_cast<int>(reader->bitsPerSample);
        // A depth the format cannot write becomes the next one up (or the deepest it has).
        c.bitsPerSample = depths.getLast();
        for (int d : depths)
            if (d >= wanted)
            {
                c.bitsPerSample = d;
                break;
            }
        c.floatData = c.format == &wav && c.bitsPerSample == 32; // JUCE writes 32-bit WAV as float
    }
    const juce::String formatName = c.format == &wav ? "WAV" : (c.format == &aiff ? "AIFF" : "FLAC");
    c.description = formatName + " " + juce::String(c.bitsPerSample) + "-bit" + (c.floatData ? " float" : "");
    return c;
}

void Renderer::open()
{
    checkPaths();
    reader = openReader(inFile, options.input, &inputFormat);
    const int channels = static_cast<int>(reader->numChannels);
    if (channels < 1 || channels > 2)
        fail("'" + options.input + "' has " + juce::String(channels) +
             " channels; korvane-render takes mono or stereo");
    if (reader->sampleRate < 8000.0 || reader->sampleRate > 384000.0)
        fail("'" + options.input + "' is at " + juce::String(reader->sampleRate, 0) +
             " Hz; korvane-render takes 8000 to 384000 Hz");

    if (sidechainFile != juce::File())
    {
        sidechainReader = openReader(sidechainFile, options.sidechain, nullptr);
        const int sc = static_cast<int>(sidechainReader->numChannels);
        if (sc < 1 || sc > 2)
            fail("sidechain '" + options.sidechain + "' has " + juce::String(sc) +
                 " channels; the sidechain takes mono or stereo");
        if (sidechainReader->sampleRate != reader->sampleRate)
            fail("sidechain '" + options.sidechain + "' is at " +
                 juce::String(sidechainReader->sampleRate, 0) + " Hz but the input is at " +
                 juce::String(reader->sampleRate, 0) + " Hz");
    }

    const auto out = chooseOutput();
    if (!out.format->getFileExtensions().contains(outFile.getFileExtension(), true))
        fail(options.floatOutput
                 ? "--float writes a WAV file; name OUT with .wav, not '" + options.output + "'"
                 : "OUT '" + options.output + "' must be a " +
                       out.format->getFileExtensions().joinIntoString(" or ") +
                       " file like the input (or use --float for a 32-bit float WAV)");

    // The buses a host would offer: main in and out as the file, the sidechain as its file.
    auto layout = processor.getBusesLayout();
    const auto mainSet = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.getReference(0) = mainSet;
    layout.outputBuses.getReference(0) = mainSet;
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference(1) =
            sidechainReader == nullptr
                ? juce::AudioChannelSet::disabled()
                : (sidechainReader->numChannels == 1 ? juce::AudioChannelSet::mono()
                                                     : juce::AudioChannelSet::stereo());
    if (!processor.setBusesLayout(layout))
        fail("the processor refused a " + mainSet.getDescription() + " layout");
}

RenderReport Renderer::run(const juce::String& presetName)
{
    jassert(reader != nullptr); // open() first
    const auto out = chooseOutput();
    const double sampleRate = reader->sampleRate;
    const int channels = static_cast<int>(reader->numChannels);
    const int sidechainChannels =
        sidechainReader != nullptr ? static_cast<int>(sidechainReader->numChannels) : 0;
    const juce::int64 inputLength = reader->lengthInSamples;
    const int block = options.blockSize;

    processor.setRateAndBufferSizeDetails(sampleRate, block);
    processor.prepareToPlay(sampleRate, block);
    const int latency = processor.getLatencySamples();
    const juce::int64 skip = options.keepLatency ? 0 : latency;
    const juce::int64 minimumProcessed = inputLength + latency;
    const juce::int64 maximumProcessed = minimumProcessed + std::lround(maxTailSeconds * sampleRate);

    TemporaryGuard guard;
    juce::TemporaryFile temporary(outFile, juce::TemporaryFile::useHiddenFile);
    guard.watch(0, temporary.getFile());
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<juce::FileOutputStream>(temporary.getFile());
        if (!stream->openedOk())
            fail("cannot write '" + options.output + "': " + stream->getStatus().getErrorMessage());
        writer.reset(out.format->createWriterFor(stream.get(), sampleRate, static_cast<unsigned>(channels),
                                                 out.bitsPerSample, {}, 0));
        if (writer == nullptr)
            fail("cannot write a " + out.description + " file at " + juce::String(sampleRate, 0) + " Hz");
        stream.release(); // owned by the writer now
    }

    RenderReport report;
    report.inputFile = options.input;
    report.outputFile = options.output;
    report.preset = presetName;
    report.format = out.description;
    report.trackPath = processor.isTrackActive();
    report.latencyCompensated = !options.keepLatency;
    report.sampleRate = sampleRate;
    report.channels = channels;
    report.inputSamples = inputLength;
    report.latencySamples = latency;
    report.historyDecimation = processor.telemetry.historyDecimation();
    report.historyOffsetSamples = static_cast<int>(skip);

    LevelStats inputStats(channels, sampleRate), outputStats(channels, sampleRate);
    juce::AudioBuffer<float> storage(channels + sidechainChannels, block);
    juce::AudioBuffer<float> sidechainStorage(std::max(1, sidechainChannels), block);
    juce::MidiBuffer midi;
    std::vector<HistoryPoint> drain(1024);
    ProgressBar progress(static_cast<double>(inputLength) / sampleRate);

    const int maxTailSamples = static_cast<int>(std::lround(maxTailSeconds * sampleRate));
    const int silenceWindow = std::max(64, static_cast<int>(std::lround(0.01 * sampleRate)));
    juce::AudioBuffer<float> tail(channels, maxTailSamples + block);
    int tailCount = 0, tailEnd = 0;
    juce::int64 written = 0;
    auto write = [&](const float* const* data, int start, int count)
    {
        if (count <= 0)
            return;
        const float* from[2] = {data[0] + start, channels > 1 ? data[1] + start : nullptr};
        if (!writer->writeFromFloatArrays(from, channels, count))
            fail("writing '" + options.output + "' failed (is the disk full?)");
        outputStats.add(from, count);
        written += count;
    };

    const auto started = juce::Time::getHighResolutionTicks();
    juce::int64 processTicks = 0;
    juce::int64 processed = 0;
    while (processed < maximumProcessed)
    {
        const int n = static_cast<int>(std::min<juce::int64>(block, maximumProcessed - processed));
        storage.clear();
        float* const* io = storage.getArrayOfWritePointers();
        if (processed < inputLength)
        {
            const int fromFile = static_cast<int>(std::min<juce::int64>(n, inputLength - processed));
            if (!reader->read(io, channels, processed, fromFile))
                fail("reading '" + options.input + "' failed at sample " + juce::String(processed));
            inputStats.add(io, fromFile);
        }
        if (sidechainReader != nullptr)
        {
            // Past its end the reader supplies silence.
            sidechainReader->read(sidechainStorage.getArrayOfWritePointers(), sidechainChannels, processed,
                                  n);
            for (int ch = 0; ch < sidechainChannels; ++ch)
                storage.copyFrom(channels + ch, 0, sidechainStorage, ch, 0, n);
        }

        juce::AudioBuffer<float> view(io, channels + sidechainChannels, n);
        const auto before = juce::Time::getHighResolutionTicks();
        processor.processBlock(view, midi);
        processTicks += juce::Time::getHighResolutionTicks() - before;
        for (int got;
             (got = processor.telemetry.readHistory(drain.data(), static_cast<int>(drain.size()))) > 0;)
            report.history.insert(report.history.end(), drain.begin(), drain.begin() + got);

        // The block in three parts: latency to drop, output up to the input's end, and tail, which
        // is held back until we know where it falls silent.
        const int dropped = static_cast<int>(juce::jlimit<juce::int64>(0, n, skip - processed));
        const int headEnd =
            static_cast<int>(juce::jlimit<juce::int64>(dropped, n, minimumProcessed - processed));
        write(io, dropped, headEnd - dropped);
        for (int i = headEnd; i < n; ++i, ++tailCount)
        {
            bool loud = false;
            for (int ch = 0; ch < channels; ++ch)
            {
                tail.setSample(ch, tailCount, io[ch][i]);
                loud = loud || std::abs(io[ch][i]) >= tailSilence;
            }
            if (loud)
                tailEnd = tailCount + 1;
        }
        processed += n;
        progress.show(static_cast<double>(processed) /
                      static_cast<double>(std::max<juce::int64>(1, minimumProcessed)));

        if (processed >= minimumProcessed && tailCount - tailEnd >= silenceWindow)
            break;
    }
    // The tail ends with its last sample above the silence level, whatever the block size.
    write(tail.getArrayOfWritePointers(), 0, tailEnd);
    writer.reset(); // flushes and closes the temporary file
    report.renderSeconds =
        juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks() - started);
    report.processSeconds = juce::Time::highResolutionTicksToSeconds(processTicks);
    progress.finish();

    report.outputSamples = written;
    report.inputPeakDb = inputStats.peakDb();
    report.inputRmsDb = inputStats.rmsDb();
    report.inputLoudness = inputStats.integratedLoudness();
    report.outputPeakDb = outputStats.peakDb();
    report.outputRmsDb = outputStats.rmsDb();
    report.outputLoudness = outputStats.integratedLoudness();

    // Gain reduction over the records that cover the input, on the processor's own timeline.
    double deepest = 0.0, sum = 0.0;
    int counted = 0;
    for (size_t r = 0; r < report.history.size(); ++r)
    {
        const juce::int64 start = static_cast<juce::int64>(r) * report.historyDecimation;
        if (start + report.historyDecimation <= latency || start >= inputLength + latency)
            continue;
        const double gr = -static_cast<double>(report.history[r].grDb);
        deepest = std::max(deepest, gr);
        sum += gr;
        ++counted;
    }
    report.gainReductionMaxDb = deepest;
    report.gainReductionAverageDb = counted > 0 ? sum / counted : 0.0;

    std::unique_ptr<juce::TemporaryFile> plotTemporary;
    if (plotFile != juce::File())
    {
        plotTemporary = std::make_unique<juce::TemporaryFile>(plotFile, juce::TemporaryFile::useHiddenFile);
        guard.watch(1, plotTemporary->getFile());
        if (!GainReductionPlot(report).writePng(plotTemporary->getFile()))
            fail("cannot write the picture '" + options.grPlot + "'");
    }

    if (!temporary.overwriteTargetFileWithTemporary())
        fail("cannot move the finished file into place as '" + options.output + "'");
    guard.release(0);
    if (plotTemporary != nullptr && !plotTemporary->overwriteTargetFileWithTemporary())
        fail("cannot move the finished picture into place as '" + options.grPlot + "'");
    guard.release(1);

    if (!out.floatData && report.outputPeakDb > 0.0)
        report.notes.add("the output peaks at " + juce::String(report.outputPeakDb, 2) +
                         " dBFS and was clipped in the " + out.description + " file; --float keeps it");
    if (!options.floatOutput && out.bitsPerSample != static_cast<int>(reader->bitsPerSample))
        report.notes.add(out.description.upToFirstOccurrenceOf(" ", false, false) + " cannot be written at " +
                         juce::String(reader->bitsPerSample) + " bits; OUT is " + out.description);
    if (processor.parameters.getRawParameterValue("ext")->load() >= 0.5f && sidechainReader == nullptr)
        report.notes.add(
            "the external sidechain is on but no --sidechain file was given; the compressor listens "
            "to the input");
    return report;
}

} // namespace korvane

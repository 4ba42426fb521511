#include "Renderer.h"

#include "GainReductionPlot.h"
#include "LevelStats.h"
#include "ParameterTable.h"
#include "RenderError.h"
#include "SoundFileWriter.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace korvane
{

namespace
{

[[noreturn]] void fail(const juce::String& message, int code = RenderError::failure)
{
    throw RenderError(message.toStdString(), code);
}

juce::String quoted(const juce::String& asTyped)
{
    return "'" + asTyped + "'";
}

juce::String shownName(const juce::String& asTyped)
{
    return asTyped == "-" ? juce::String("stdin") : quoted(asTyped);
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

// Drawing text goes through the framework's shared font caches; one picture at a time.
std::mutex plotLock;

// A bar on stderr for long files, redrawn at most once per percent, only when a person watches.
class ProgressBar
{
  public:
    ProgressBar(double seconds, bool allowed)
        : enabled(allowed && seconds > 4.0 && ::isatty(STDERR_FILENO) == 1)
    {
    }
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

// The input at full precision over the span the processor's latency still holds. A 32-bit integer
// or a double does not survive the trip through float; a sample that the processor leaves exactly
// as it came in is written as it was read, so a dry render of such a file nulls bit for bit.
class PassThrough
{
  public:
    PassThrough(int numChannels, int span, bool needed)
        : capacity(needed ? span : 0), floats(static_cast<size_t>(numChannels)),
          wides(static_cast<size_t>(numChannels))
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            floats[static_cast<size_t>(ch)].resize(static_cast<size_t>(capacity));
            wides[static_cast<size_t>(ch)].resize(static_cast<size_t>(capacity));
        }
        for (auto& w : wides)
            widePointers.push_back(w.data());
    }

    // Where the reader puts the wide samples of the next block (nullptr when not needed).
    double* const* wideScratch(int numFrames)
    {
        if (capacity == 0)
            return nullptr;
        scratch.resize(wides.size());
        scratchPointers.clear();
        for (auto& s : scratch)
        {
            s.resize(static_cast<size_t>(numFrames));
            scratchPointers.push_back(s.data());
        }
        return scratchPointers.data();
    }

    void push(const float* const* read, int numFrames)
    {
        if (capacity == 0)
            return;
        for (size_t ch = 0; ch < floats.size(); ++ch)
            for (int i = 0; i < numFrames; ++i)
            {
                const auto slot = static_cast<size_t>((pushed + i) % capacity);
                floats[ch][slot] = read[ch][i];
                wides[ch][slot] = scratch[ch][static_cast<size_t>(i)];
            }
        pushed += numFrames;
    }

    // The value to write for output sample y that the processor made from input sample j.
    double resolve(size_t ch, juce::int64 j, float y) const
    {
        if (j < 0 || j >= pushed || j < pushed - capacity)
            return y;
        const auto slot = static_cast<size_t>(j % capacity);
        return floats[ch][slot] == y ? wides[ch][slot] : y;
    }

  private:
    juce::int64 capacity, pushed = 0;
    std::vector<std::vector<float>> floats;
    std::vector<std::vector<double>> wides, scratch;
    std::vector<double*> widePointers, scratchPointers;
};

} // namespace

struct Renderer::Levels
{
    LevelStats input, output;
    float processorPeak = 0.0f;
    juce::int64 sidechainSamples = 0;
};

Renderer::Renderer(KorvaneProcessor& processorToUse, const RenderOptions& optionsToUse, Job jobToDo)
    : processor(processorToUse), options(optionsToUse), job(std::move(jobToDo))
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (job.input != "-")
        inFile = cwd.getChildFile(job.input);
    if (options.sidechain.isNotEmpty())
        sidechainFile = cwd.getChildFile(options.sidechain);
    if (job.grPlot.isNotEmpty())
        plotFile = cwd.getChildFile(job.grPlot);
}

Renderer::~Renderer() = default;

void Renderer::open()
{
    const auto name = shownName(job.input);
    reader = std::make_unique<SoundFileReader>(
        job.input == "-" ? inputCopy.stdinCopy() : inputCopy.fileToRead(inFile, name), name);
    const int channels = reader->channels();
    if (channels < 1 || channels > 2)
        fail(shownName(job.input) + " has " + juce::String(channels) +
             " channels; korvane-render takes mono or stereo");
    if (reader->sampleRate() < 8000.0 || reader->sampleRate() > 384000.0)
        fail(shownName(job.input) + " is at " + juce::String(reader->sampleRate(), 0) +
             " Hz; korvane-render takes 8000 to 384000 Hz");
    if (job.input == "-" && options.streamType.isNotEmpty() &&
        reader->container() != containerForType(options.streamType))
        fail("stdin is " + reader->description() + ", not " + options.streamType.toUpperCase() +
             " as --type says");

    chooseOutput();
    resolveOutputName();
    checkPaths();

    if (sidechainFile != juce::File())
    {
        const auto sidechainName = quoted(options.sidechain);
        sidechainReader = std::make_unique<SoundFileReader>(
            sidechainCopy.fileToRead(sidechainFile, sidechainName), sidechainName);
        const int sc = sidechainReader->channels();
        if (sc < 1 || sc > 2)
            fail("sidechain " + quoted(options.sidechain) + " has " + juce::String(sc) +
                 " channels; the sidechain takes mono or stereo");
        if (sidechainReader->sampleRate() != reader->sampleRate())
            fail("sidechain " + quoted(options.sidechain) + " is at " +
                 juce::String(sidechainReader->sampleRate(), 0) + " Hz but the input is at " +
                 juce::String(reader->sampleRate(), 0) + " Hz");
    }
    setBuses();
}

void Renderer::chooseOutput()
{
    // The container: OUT's extension, --type for stdout and --out-dir, else the input's own.
    const auto inputContainer = reader->container().value_or(Container::wav);
    if (job.output.isEmpty() || job.output == "-" || job.outDir.isNotEmpty())
        out.container =
            options.streamType.isNotEmpty() ? *containerForType(options.streamType) : inputContainer;
    else if (juce::File::getCurrentWorkingDirectory().getChildFile(job.output).isDirectory())
        fail(quoted(job.output) + " is a folder; give a file name");
    else if (const auto c = containerForExtension(job.output))
        out.container = *c;
    else
        fail("cannot tell OUT's format from " + quoted(job.output) + "; name it .wav, .aiff or .flac",
             RenderError::usage);

    const auto where = containerName(out.container);
    if (options.floatOutput)
    {
        out.sample = {32, true};
        if (!canHold(out.container, out.sample))
            fail(where + " holds integers only; use --bits 16 or 24, or name OUT .wav or .aiff",
                 RenderError::usage);
    }
    else if (options.bits != 0)
    {
        out.sample = {options.bits, false};
        if (!canHold(out.container, out.sample))
            fail(where + " holds at most 24 bits; use --bits 24, or name OUT .wav or .aiff",
                 RenderError::usage);
    }
    else
    {
        out.sample = reader->sampleFormat();
        if (!canHold(out.container, out.sample))
        {
            out.sample = {24, false};
            formatNotes.add(where + " holds at most 24-bit integers; OUT is " + out.description() +
                            " (the input is " + reader->description() + ")");
        }
    }
    // Plain WAV unless the render could pass its 4 GB limit (or its length is unknown).
    if (out.container == Container::wav)
    {
        const auto frames = reader->expectedFrames();
        const double bytes =
            frames ? (static_cast<double>(*frames) + (maxTailSeconds + 1.0) * reader->sampleRate()) *
                         reader->channels() * out.sample.bits / 8.0
                   : 0.0;
        out.rf64 = !frames || bytes > 4.0e9;
    }
    // Requantising to fewer bits than the input carries: TPDF dither, unless asked not to.
    dither = options.dither && !out.sample.isFloat && out.sample.bits < reader->precisionBits();
}

void Renderer::resolveOutputName()
{
    if (job.outDir.isEmpty())
        return;
    // The input's own name in the folder; its extension if that already names the format.
    const auto name = juce::File::createFileWithoutCheckingPath("/" + job.input).getFileName();
    const auto keeps = containerForExtension(name) == out.container;
    const auto base = juce::File::createFileWithoutCheckingPath("/" + name).getFileNameWithoutExtension();
    job.output =
        juce::File::addTrailingSeparator(job.outDir) + (keeps ? name : base + extensionFor(out.container));
}

void Renderer::checkPaths()
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const bool writesFile = job.output.isNotEmpty() && job.output != "-";
    if (writesFile)
    {
        outFile = cwd.getChildFile(job.output);
        if (job.input != "-" && sameFile(inFile, outFile))
            fail("OUT " + quoted(job.output) + " is the input file; choose another name");
        if (sidechainFile != juce::File() && sameFile(sidechainFile, outFile))
            fail("OUT " + quoted(job.output) + " is the sidechain file; choose another name");
        OutputFile::checkDestination(outFile, job.output);
    }
    if (plotFile != juce::File())
    {
        if ((writesFile && sameFile(plotFile, outFile)) || (job.input != "-" && sameFile(plotFile, inFile)) ||
            (sidechainFile != juce::File() && sameFile(plotFile, sidechainFile)))
            fail("--gr-plot " + quoted(job.grPlot) + " names one of the audio files");
        if (!job.grPlot.endsWithIgnoreCase(".png"))
            fail("--gr-plot writes a PNG picture; give a name ending in .png, not " + quoted(job.grPlot));
        OutputFile::checkDestination(plotFile, job.grPlot);
    }
    if (options.noClobber)
        for (const auto& [file, asTyped] : {std::pair{outFile, job.output}, std::pair{plotFile, job.grPlot}})
            if (file != juce::File() && file.exists())
                fail(quoted(asTyped) + " exists; skipped (--no-clobber)", 0);

    if (job.output.isNotEmpty())
        audioOut = std::make_unique<OutputFile>(job.output, options.noClobber);
    if (plotFile != juce::File())
        plotOut = std::make_unique<OutputFile>(job.grPlot, options.noClobber);
}

void Renderer::setBuses()
{
    // The buses a host would offer: main in and out as the file, the sidechain as its file.
    auto layout = processor.getBusesLayout();
    const auto mainSet =
        reader->channels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.getReference(0) = mainSet;
    layout.outputBuses.getReference(0) = mainSet;
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference(1) =
            sidechainReader == nullptr ? juce::AudioChannelSet::disabled()
                                       : (sidechainReader->channels() == 1 ? juce::AudioChannelSet::mono()
                                                                           : juce::AudioChannelSet::stereo());
    if (!processor.setBusesLayout(layout))
        fail("the processor refused a " + mainSet.getDescription() + " layout");
}

RenderReport Renderer::startReport(const juce::String& presetName) const
{
    RenderReport report;
    report.inputFile = job.input;
    report.outputFile = job.output;
    report.sidechainFile = options.sidechain;
    report.preset = presetName;
    report.inputFormat = reader->description();
    report.format = out.description();
    report.dithered = dither;
    report.blockSize = options.blockSize;
    report.trackPath = processor.isTrackActive();
    report.latencyCompensated = !options.keepLatency;
    report.sampleRate = reader->sampleRate();
    report.channels = reader->channels();
    report.latencySamples = latency;
    report.historyDecimation = processor.telemetry.historyDecimation();
    report.historyOffsetSamples = options.keepLatency ? 0 : latency;
    for (const auto* spec : params::all)
    {
        const auto* p = processor.parameters.getParameter(spec->id);
        const auto text = p->getCurrentValueAsText();
        report.parameters.push_back({spec->id, text,
                                     processor.parameters.getRawParameterValue(spec->id)->load(),
                                     text == p->getText(p->getDefaultValue(), 64)});
    }
    return report;
}

RenderReport Renderer::run(const juce::String& presetName)
{
    jassert(reader != nullptr); // open() first
    const double sampleRate = reader->sampleRate();
    processor.setRateAndBufferSizeDetails(sampleRate, options.blockSize);
    processor.prepareToPlay(sampleRate, options.blockSize);
    latency = processor.getLatencySamples();
    auto report = startReport(presetName);

    Levels levels{LevelStats(reader->channels(), sampleRate), LevelStats(reader->channels(), sampleRate)};
    const auto started = juce::Time::getHighResolutionTicks();
    {
        SoundFileWriter writer(audioOut != nullptr ? audioOut->file() : juce::File(),
                               audioOut != nullptr ? audioOut->name() : juce::String(), out, sampleRate,
                               reader->channels(), dither, reader->metadata(), report.notes);
        renderAudio(writer, report, levels);
        writer.close();
        report.clippedSamples = writer.clippedSamples();
    }
    report.renderSeconds =
        juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks() - started);

    report.inputSamples = reader->framesRead();
    report.inputPeakDb = levels.input.peakDb();
    report.inputRmsDb = levels.input.rmsDb();
    report.inputLoudness = levels.input.integratedLoudness();
    report.outputPeakDb = levels.output.peakDb();
    report.outputRmsDb = levels.output.rmsDb();
    report.outputLoudness = levels.output.integratedLoudness();
    report.processorPeakDb = levels.processorPeak > 0.0f
                                 ? 20.0 * std::log10(static_cast<double>(levels.processorPeak))
                                 : -std::numeric_limits<double>::infinity();
    measureGainReduction(report);
    addNotes(report, levels.sidechainSamples);
    if (plotOut != nullptr)
        writePlot(report, plotOut->file());
    return report;
}

std::vector<std::unique_ptr<OutputFile>> Renderer::takeOutputs()
{
    std::vector<std::unique_ptr<OutputFile>> finished;
    for (auto* file : {&audioOut, &plotOut})
        if (*file != nullptr)
            finished.push_back(std::move(*file));
    return finished;
}

void Renderer::renderAudio(SoundFileWriter& writer, RenderReport& report, Levels& levels)
{
    const double sampleRate = reader->sampleRate();
    const int channels = reader->channels();
    const int sidechainChannels = sidechainReader != nullptr ? sidechainReader->channels() : 0;
    const int block = options.blockSize;
    const juce::int64 skip = options.keepLatency ? 0 : latency;
    const int maxTailSamples = static_cast<int>(std::lround(maxTailSeconds * sampleRate));
    const int silenceWindow = std::max(64, static_cast<int>(std::lround(0.01 * sampleRate)));

    juce::AudioBuffer<float> storage(channels + sidechainChannels, block);
    juce::AudioBuffer<float> tail(channels, maxTailSamples + block);
    std::vector<std::vector<double>> values(static_cast<size_t>(channels),
                                            std::vector<double>(static_cast<size_t>(maxTailSamples + block)));
    std::vector<const double*> valuePointers;
    for (auto& v : values)
        valuePointers.push_back(v.data());
    juce::MidiBuffer midi;
    std::vector<HistoryPoint> drain(1024);
    PassThrough passThrough(channels, latency + block, reader->widerThanFloat());
    const auto expected = reader->expectedFrames();
    // Several renders at once would draw over each other's bars.
    ProgressBar progress(expected ? static_cast<double>(*expected) / sampleRate : 0.0,
                         !options.quiet && !options.isBatch());

    // The processor's output at its time t came from input sample t - latency.
    juce::int64 written = 0;
    auto write = [&](const float* const* data, int start, int count, juce::int64 processorTime)
    {
        if (count <= 0)
            return;
        for (size_t ch = 0; ch < static_cast<size_t>(channels); ++ch)
            for (int i = 0; i < count; ++i)
            {
                const float y = data[ch][start + i];
                levels.processorPeak = std::max(levels.processorPeak, std::isfinite(y) ? std::abs(y) : 0.0f);
                values[ch][static_cast<size_t>(i)] = passThrough.resolve(ch, processorTime + i - latency, y);
            }
        writer.write(valuePointers.data(), count);
        levels.output.add(writer.written(), count);
        written += count;
    };

    // The input's length is known only when the reader reaches the real end of its data.
    bool inputEnded = false;
    juce::int64 minimumProcessed = 0, maximumProcessed = 0;
    int tailCount = 0, tailEnd = 0;
    bool tailSettled = false;
    juce::int64 processTicks = 0;
    for (juce::int64 processed = 0;;)
    {
        const int n =
            inputEnded ? static_cast<int>(std::min<juce::int64>(block, maximumProcessed - processed)) : block;
        if (n <= 0)
            break;
        storage.clear();
        float* const* io = storage.getArrayOfWritePointers();
        if (!inputEnded)
        {
            const int got = reader->read(io, passThrough.wideScratch(block), n);
            levels.input.add(io, got);
            passThrough.push(io, got);
            if (reader->atEnd())
            {
                inputEnded = true;
                minimumProcessed = processed + got + latency;
                maximumProcessed = minimumProcessed + maxTailSamples;
            }
        }
        if (sidechainReader != nullptr && !sidechainReader->atEnd())
            levels.sidechainSamples +=
                sidechainReader->read(io + channels, nullptr, n); // silence past its end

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
            inputEnded ? static_cast<int>(juce::jlimit<juce::int64>(dropped, n, minimumProcessed - processed))
                       : n;
        write(io, dropped, headEnd - dropped, processed + dropped);
        // Sample by sample, so the end is found at the same sample whatever the block size: what
        // comes after the first quiet window, even if it rises again, is not looked at.
        for (int i = headEnd; i < n && !tailSettled; ++i, ++tailCount)
        {
            bool loud = false;
            for (int ch = 0; ch < channels; ++ch)
            {
                tail.setSample(ch, tailCount, io[ch][i]);
                loud = loud || std::abs(io[ch][i]) >= tailSilence;
            }
            if (loud)
                tailEnd = tailCount + 1;
            tailSettled = tailCount + 1 - tailEnd >= silenceWindow;
        }
        processed += n;
        if (expected && *expected > 0)
            progress.show(static_cast<double>(processed) / static_cast<double>(*expected + latency));
        if (tailSettled)
            break;
    }
    // The tail ends with its last sample above the silence level before that window.
    write(tail.getArrayOfWritePointers(), 0, tailEnd, minimumProcessed);
    progress.finish();
    report.outputSamples = written;
    report.processSeconds = juce::Time::highResolutionTicksToSeconds(processTicks);
}

void Renderer::measureGainReduction(RenderReport& report) const
{
    // Over the records that cover the input, on the processor's own timeline.
    double deepest = 0.0, sum = 0.0;
    int counted = 0;
    for (size_t r = 0; r < report.history.size(); ++r)
    {
        const juce::int64 start = static_cast<juce::int64>(r) * report.historyDecimation;
        if (start + report.historyDecimation <= latency || start >= report.inputSamples + latency)
            continue;
        const double gr = -static_cast<double>(report.history[r].grDb);
        deepest = std::max(deepest, gr);
        sum += gr;
        ++counted;
    }
    report.gainReductionMaxDb = deepest;
    report.gainReductionAverageDb = counted > 0 ? sum / counted : 0.0;
}

void Renderer::writePlot(const RenderReport& report, const juce::File& temporary) const
{
    const std::lock_guard<std::mutex> lock(plotLock);
    if (!GainReductionPlot(report).writePng(temporary))
        fail("cannot write the picture " + quoted(job.grPlot));
}

void Renderer::addNotes(RenderReport& report, juce::int64 sidechainSamples) const
{
    // The sidechain's file is spoken of as heard only when the external sidechain is on.
    const bool external = processor.parameters.getRawParameterValue("ext")->load() >= 0.5f;
    const bool heard = sidechainReader != nullptr && external;
    if (sidechainReader != nullptr && !external)
        report.notes.add("the sidechain " + quoted(options.sidechain) +
                         " was not used: the external sidechain is off (ext), so the compressor listens "
                         "to the input");
    if (heard && sidechainSamples < report.inputSamples)
        report.notes.add("the sidechain " + quoted(options.sidechain) + " is shorter than the input (" +
                         juce::String(static_cast<double>(sidechainSamples) / report.sampleRate, 2) +
                         " s of " + juce::String(report.inputSeconds(), 2) +
                         " s); the detector heard silence after its end");
    if (const auto note = reader->lengthNote(); note.isNotEmpty())
        report.notes.add(note);
    if (heard)
        if (const auto note = sidechainReader->lengthNote(); note.isNotEmpty())
            report.notes.add("sidechain: " + note);
    report.notes.addArray(formatNotes);
    if (report.clippedSamples > 0)
        report.notes.add(juce::String(report.clippedSamples) + " samples were clipped in the " +
                         out.description() + " file (the processor's output peaks at " +
                         juce::String(report.processorPeakDb, 2) + " dBFS); --float keeps them");
    if (external && sidechainReader == nullptr)
        report.notes.add(
            "the external sidechain is on but no --sidechain file was given; the compressor listens "
            "to the input");
}

} // namespace korvane

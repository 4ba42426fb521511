/*
 * Renders one job: it streams an audio file or stdin through KorvaneProcessor block by block,
 * writes the result, and fills a RenderReport. The calls go in order: constructor, open, run,
 * takeOutputs. The constructor resolves paths against the working directory. open opens the
 * readers, chooses the output format and name, checks the paths and sets the buses. run prepares
 * the processor, streams audio through renderAudio into a SoundFileWriter, then fills in levels,
 * gain reduction, notes and the optional plot. PassThrough keeps wide input samples so untouched
 * output is written exactly as read, and ProgressBar draws on a terminal's stderr.
 */
#include "tools/render/Renderer.h"

#include "processor/ParameterTable.h"
#include "tools/render/GainReductionPlot.h"
#include "tools/render/LevelStats.h"
#include "tools/render/RenderError.h"
#include "tools/render/SoundFileWriter.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace korvane
{

namespace
{

// Every failure leaves as a RenderError. The default code marks a failed render; callers pass
// RenderError::usage for command-line mistakes and 0 for --no-clobber skips.
[[noreturn]] void fail(const juce::String& message, int code = RenderError::failure)
{
    throw RenderError(message.toStdString(), code);
}

juce::String quoted(const juce::String& asTyped)
{
    return "'" + asTyped + "'";
}

// Error text calls '-' stdin and quotes any other path as the user typed it.
juce::String shownName(const juce::String& asTyped)
{
    return asTyped == "-" ? juce::String("stdin") : quoted(asTyped);
}

// Two spellings of one file: the same canonical path, or (when both exist) the same inode.
bool sameFile(const juce::File& a, const juce::File& b)
{
    namespace fs = std::filesystem;
    // The error_code overloads keep these filesystem calls from throwing. If the existence or
    // equivalence test fails, the path comparison below decides.
    std::error_code error;
    const fs::path pa(a.getFullPathName().toStdString()), pb(b.getFullPathName().toStdString());
    if (fs::exists(pa, error) && fs::exists(pb, error) && fs::equivalent(pa, pb, error))
        return true;
    // weakly_canonical resolves the existing prefix of a path whose file does not exist yet, such
    // as a new OUT. So 'a/../in.wav' and 'in.wav' compare equal.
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
    // Enabled only when the caller allows it, the input is longer than four seconds and stderr is
    // a terminal. Redirected stderr therefore gets no carriage returns.
    ProgressBar(double seconds, bool allowed)
        : enabled_(allowed && seconds > 4.0 && ::isatty(STDERR_FILENO) == 1)
    {
    }
    // The destructor clears the bar even when rendering throws partway through.
    ~ProgressBar() { finish(); }

    void show(double fraction)
    {
        if (!enabled_)
            return;
        // The fraction is clamped to 0–100 percent, and the bar is redrawn only when the whole
        // percent changes.
        const int percent = juce::jlimit(0, 100, static_cast<int>(fraction * 100.0));
        if (percent == lastPercent_)
            return;
        lastPercent_ = percent;
        constexpr int width = 40;
        // For example, 37% fills 14 of 40 cells, because 37*40/100 truncates to 14, leaving 26
        // dots.
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\rrendering [%s%s] %3d%%",
                     std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(width - filled), '.').c_str(), percent);
        std::fflush(stderr);
    }

    void finish()
    {
        // lastPercent_ >= 0 means something was drawn, and that line is blanked with 60 spaces.
        // Afterwards the bar stays disabled, so a second call, including the one from the
        // destructor, does nothing.
        if (enabled_ && lastPercent_ >= 0)
            std::fprintf(stderr, "\r%60s\r", "");
        lastPercent_ = -1;
        enabled_ = false;
    }

  private:
    bool enabled_;
    int lastPercent_ = -1;
};

// The input at full precision over the span the processor's latency still holds. A 32-bit integer
// or a double does not survive the trip through float; a sample that the processor leaves exactly
// as it came in is written as it was read, so a dry render of such a file nulls bit for bit.
class PassThrough
{
  public:
    // When not needed, capacity is 0 and every method returns early. Otherwise the ring holds span
    // frames (latency plus one block), enough to still hold the input sample behind any output of
    // the current block.
    PassThrough(int numChannels, int span, bool needed)
        : capacity_(needed ? span : 0), floats_(static_cast<size_t>(numChannels)),
          wides_(static_cast<size_t>(numChannels))
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            floats_[static_cast<size_t>(ch)].resize(static_cast<size_t>(capacity_));
            wides_[static_cast<size_t>(ch)].resize(static_cast<size_t>(capacity_));
        }
        for (auto& w : wides_)
            widePointers_.push_back(w.data());
    }

    // Where the reader puts the wide samples of the next block (nullptr when not needed).
    double* const* wideScratch(int numFrames)
    {
        if (capacity_ == 0)
            return nullptr;
        // Scratch is sized to this block and handed to the reader, which fills it alongside the
        // float buffer; push then copies it into the ring.
        scratch_.resize(wides_.size());
        scratchPointers_.clear();
        for (auto& s : scratch_)
        {
            s.resize(static_cast<size_t>(numFrames));
            scratchPointers_.push_back(s.data());
        }
        return scratchPointers_.data();
    }

    // Must follow each read with the frames actually read, because it takes the wide samples from
    // the scratch of wideScratch. The slot is the absolute frame index modulo capacity: with
    // capacity 576, frame 600 lands in slot 24.
    void push(const float* const* read, int numFrames)
    {
        if (capacity_ == 0)
            return;
        for (size_t ch = 0; ch < floats_.size(); ++ch)
            for (int i = 0; i < numFrames; ++i)
            {
                const auto slot = static_cast<size_t>((pushed_ + i) % capacity_);
                floats_[ch][slot] = read[ch][i];
                wides_[ch][slot] = scratch_[ch][static_cast<size_t>(i)];
            }
        pushed_ += numFrames;
    }

    // The value to write for output sample y that the processor made from input sample j.
    double resolve(size_t ch, juce::int64 j, float y) const
    {
        // Output made before the first input, beyond the last pushed frame, or from a frame
        // already overwritten in the ring keeps the processor's float value.
        if (j < 0 || j >= pushed_ || j < pushed_ - capacity_)
            return y;
        const auto slot = static_cast<size_t>(j % capacity_);
        // The wide value is used only when the processor's output equals the float that was read.
        // Any change made by the processor, however small, keeps y.
        return floats_[ch][slot] == y ? wides_[ch][slot] : y;
    }

  private:
    juce::int64 capacity_, pushed_ = 0;
    std::vector<std::vector<float>> floats_;
    std::vector<std::vector<double>> wides_, scratch_;
    std::vector<double*> widePointers_, scratchPointers_;
};

} // namespace

// Filled during renderAudio and read by run. It holds the level statistics of what was read and of
// what was written, the largest finite absolute sample the processor produced, and the frames read
// from the sidechain.
struct Renderer::Levels
{
    LevelStats input, output;
    float processorPeak = 0.0f;
    juce::int64 sidechainSamples = 0;
};

// Relative names resolve against the working directory at construction. Input '-', no sidechain or
// no plot leaves a default juce::File, which later checks compare against juce::File().
Renderer::Renderer(KorvaneProcessor& processorToUse, const RenderOptions& optionsToUse, Job jobToDo)
    : processor_(processorToUse), options_(optionsToUse), job_(std::move(jobToDo))
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (job_.input != "-")
        inFile_ = cwd.getChildFile(job_.input);
    if (options_.sidechain.isNotEmpty())
        sidechainFile_ = cwd.getChildFile(options_.sidechain);
    if (job_.grPlot.isNotEmpty())
        plotFile_ = cwd.getChildFile(job_.grPlot);
}

Renderer::~Renderer() = default;

// Order matters: chooseOutput reads the reader's format, resolveOutputName needs the chosen
// container, checkPaths needs the final name, and setBuses needs the sidechain's channel count.
void Renderer::open()
{
    const auto name = shownName(job_.input);
    reader_ = std::make_unique<SoundFileReader>(
        job_.input == "-" ? inputCopy_.stdinCopy() : inputCopy_.fileToRead(inFile_, name), name);
    const int channels = reader_->channels();
    // Only 1 or 2 channels and rates from 8000 to 384000 Hz are accepted; anything else fails
    // before any output file is created.
    if (channels < 1 || channels > 2)
        fail(shownName(job_.input) + " has " + juce::String(channels) +
             " channels; korvane-render takes mono or stereo");
    if (reader_->sampleRate() < 8000.0 || reader_->sampleRate() > 384000.0)
        fail(shownName(job_.input) + " is at " + juce::String(reader_->sampleRate(), 0) +
             " Hz; korvane-render takes 8000 to 384000 Hz");
    // Stdin has no extension, so a given --type is checked against the container the reader
    // detected there.
    if (job_.input == "-" && options_.streamType.isNotEmpty() &&
        reader_->container() != containerForType(options_.streamType))
        fail("stdin is " + reader_->description() + ", not " + options_.streamType.toUpperCase() +
             " as --type says");

    chooseOutput();
    resolveOutputName();
    checkPaths();

    if (sidechainFile_ != juce::File())
    {
        const auto sidechainName = quoted(options_.sidechain);
        sidechainReader_ = std::make_unique<SoundFileReader>(
            sidechainCopy_.fileToRead(sidechainFile_, sidechainName), sidechainName);
        const int sc = sidechainReader_->channels();
        if (sc < 1 || sc > 2)
            fail("sidechain " + quoted(options_.sidechain) + " has " + juce::String(sc) +
                 " channels; the sidechain takes mono or stereo");
        // Rates must match exactly: a 44100 Hz sidechain with a 48000 Hz input fails here.
        if (sidechainReader_->sampleRate() != reader_->sampleRate())
            fail("sidechain " + quoted(options_.sidechain) + " is at " +
                 juce::String(sidechainReader_->sampleRate(), 0) + " Hz but the input is at " +
                 juce::String(reader_->sampleRate(), 0) + " Hz");
    }
    setBuses();
}

// Picks the container, sample format, RF64 and dither. An explicit --float or --bits that the
// container cannot hold is a usage error. An inherited format that does not fit falls back to
// 24-bit integer, with a note.
void Renderer::chooseOutput()
{
    // The container: OUT's extension, --type for stdout and --out-dir, else the input's own.
    const auto inputContainer = reader_->container().value_or(Container::wav);
    // Analysis (empty output), stdout and --out-dir have no extension to go by, so --type decides,
    // else the input's container, else WAV.
    if (job_.output.isEmpty() || job_.output == "-" || job_.outDir.isNotEmpty())
        out_.container =
            options_.streamType.isNotEmpty() ? *containerForType(options_.streamType) : inputContainer;
    else if (juce::File::getCurrentWorkingDirectory().getChildFile(job_.output).isDirectory())
        fail(quoted(job_.output) + " is a folder; give a file name");
    else if (const auto c = containerForExtension(job_.output))
        out_.container = *c;
    else
        fail("cannot tell OUT's format from " + quoted(job_.output) + "; name it .wav, .aiff or .flac",
             RenderError::usage);

    const auto where = containerName(out_.container);
    if (options_.floatOutput)
    {
        out_.sample = {32, true};
        if (!canHold(out_.container, out_.sample))
            fail(where + " holds integers only; use --bits 16 or 24, or name OUT .wav or .aiff",
                 RenderError::usage);
    }
    else if (options_.bits != 0)
    {
        out_.sample = {options_.bits, false};
        if (!canHold(out_.container, out_.sample))
            fail(where + " holds at most 24 bits; use --bits 24, or name OUT .wav or .aiff",
                 RenderError::usage);
    }
    else
    {
        out_.sample = reader_->sampleFormat();
        if (!canHold(out_.container, out_.sample))
        {
            // Dropping to 24-bit integer here, rather than failing, lets the render go on.
            // formatNotes_ reaches the report through addNotes.
            out_.sample = {24, false};
            formatNotes_.add(where + " holds at most 24-bit integers; OUT is " + out_.description() +
                             " (the input is " + reader_->description() + ")");
        }
    }
    // Plain WAV unless the render could pass its 4 GB limit (or its length is unknown).
    if (out_.container == Container::wav)
    {
        const auto frames = reader_->expectedFrames();
        // Estimate: frames plus the tail allowance and one spare second, times channels and bytes
        // per sample. Before the tail term, 3 hours of 48 kHz stereo 24-bit is 518.4 M frames × 6
        // bytes ≈ 3.11e9 bytes (plain WAV), and 4 hours ≈ 4.15e9 (RF64).
        const double bytes =
            frames ? (static_cast<double>(*frames) + (maxTailSeconds + 1.0) * reader_->sampleRate()) *
                         reader_->channels() * out_.sample.bits / 8.0
                   : 0.0;
        out_.rf64 = !frames || bytes > 4.0e9;
    }
    // Requantising to fewer bits than the input carries: TPDF dither, unless asked not to.
    dither_ = options_.dither && !out_.sample.isFloat && out_.sample.bits < reader_->precisionBits();
}

// Only for --out-dir. The input's extension is kept when it already maps to the output container,
// so 'vox.wav' rendered to WAV stays 'DIR/vox.wav'. Otherwise it is replaced with the container's
// extension.
void Renderer::resolveOutputName()
{
    if (job_.outDir.isEmpty())
        return;
    // The input's own name in the folder; its extension if that already names the format.
    const auto name = juce::File::createFileWithoutCheckingPath("/" + job_.input).getFileName();
    const auto keeps = containerForExtension(name) == out_.container;
    const auto base = juce::File::createFileWithoutCheckingPath("/" + name).getFileNameWithoutExtension();
    job_.output =
        juce::File::addTrailingSeparator(job_.outDir) + (keeps ? name : base + extensionFor(out_.container));
}

// Runs before anything is written. OUT may not be the input or the sidechain, and the plot may not
// be any of the audio files. sameFile catches spellings such as './in.wav' against 'in.wav'.
void Renderer::checkPaths()
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const bool writesFile = job_.output.isNotEmpty() && job_.output != "-";
    if (writesFile)
    {
        outFile_ = cwd.getChildFile(job_.output);
        if (job_.input != "-" && sameFile(inFile_, outFile_))
            fail("OUT " + quoted(job_.output) + " is the input file; choose another name");
        if (sidechainFile_ != juce::File() && sameFile(sidechainFile_, outFile_))
            fail("OUT " + quoted(job_.output) + " is the sidechain file; choose another name");
        OutputFile::checkDestination(outFile_, job_.output);
    }
    if (plotFile_ != juce::File())
    {
        if ((writesFile && sameFile(plotFile_, outFile_)) ||
            (job_.input != "-" && sameFile(plotFile_, inFile_)) ||
            (sidechainFile_ != juce::File() && sameFile(plotFile_, sidechainFile_)))
            fail("--gr-plot " + quoted(job_.grPlot) + " names one of the audio files");
        if (!job_.grPlot.endsWithIgnoreCase(".png"))
            fail("--gr-plot writes a PNG picture; give a name ending in .png, not " + quoted(job_.grPlot));
        OutputFile::checkDestination(plotFile_, job_.grPlot);
    }
    // Under --no-clobber, an existing OUT or plot ends this job with code 0, a skip rather than a
    // failure.
    if (options_.noClobber)
        for (const auto& [file, asTyped] :
             {std::pair{outFile_, job_.output}, std::pair{plotFile_, job_.grPlot}})
            if (file != juce::File() && file.exists())
                fail(quoted(asTyped) + " exists; skipped (--no-clobber)", 0);

    // OutputFile objects are made only after every check above has passed; takeOutputs hands them
    // over once the render is done.
    if (job_.output.isNotEmpty())
        audioOut_ = std::make_unique<OutputFile>(job_.output, options_.noClobber);
    if (plotFile_ != juce::File())
        plotOut_ = std::make_unique<OutputFile>(job_.grPlot, options_.noClobber);
}

void Renderer::setBuses()
{
    // The buses a host would offer: main in and out as the file, the sidechain as its file.
    auto layout = processor_.getBusesLayout();
    // Mono files get mono main buses. The only other count that gets past open is 2, which gets
    // stereo.
    const auto mainSet =
        reader_->channels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.getReference(0) = mainSet;
    layout.outputBuses.getReference(0) = mainSet;
    // With no sidechain file the sidechain bus is disabled; otherwise it matches that file's
    // channel count. A layout with a single input bus skips this.
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference(1) =
            sidechainReader_ == nullptr
                ? juce::AudioChannelSet::disabled()
                : (sidechainReader_->channels() == 1 ? juce::AudioChannelSet::mono()
                                                     : juce::AudioChannelSet::stereo());
    if (!processor_.setBusesLayout(layout))
        fail("the processor refused a " + mainSet.getDescription() + " layout");
}

// Called after prepareToPlay, so the latency and Track state are those of the prepared processor.
// run fills in levels, timings and history later.
RenderReport Renderer::startReport(const juce::String& presetName) const
{
    RenderReport report;
    report.inputFile = job_.input;
    report.outputFile = job_.output;
    report.sidechainFile = options_.sidechain;
    report.preset = presetName;
    report.inputFormat = reader_->description();
    report.format = out_.description();
    report.dithered = dither_;
    report.blockSize = options_.blockSize;
    report.trackPath = processor_.isTrackActive();
    report.latencyCompensated = !options_.keepLatency;
    report.sampleRate = reader_->sampleRate();
    report.channels = reader_->channels();
    report.latencySamples = latency_;
    report.historyDecimation = processor_.telemetry.historyDecimation();
    // With latency compensated, history record r lines up with output sample r*decimation -
    // latency; with --keep-latency, the offset is 0.
    report.historyOffsetSamples = options_.keepLatency ? 0 : latency_;
    for (const auto* spec : params::all)
    {
        const auto* p = processor_.parameters.getParameter(spec->id);
        const auto text = p->getCurrentValueAsText();
        report.parameters.push_back({spec->id, text,
                                     processor_.parameters.getRawParameterValue(spec->id)->load(),
                                     text == p->getText(p->getDefaultValue(), 64)});
    }
    return report;
}

// Needs open() first. It prepares the processor at the input's rate with --block as the buffer
// size, then reads the latency that the report and renderAudio rely on.
RenderReport Renderer::run(const juce::String& presetName)
{
    jassert(reader != nullptr); // open() first
    const double sampleRate = reader_->sampleRate();
    processor_.setRateAndBufferSizeDetails(sampleRate, options_.blockSize);
    processor_.prepareToPlay(sampleRate, options_.blockSize);
    latency_ = processor_.getLatencySamples();
    auto report = startReport(presetName);

    Levels levels{LevelStats(reader_->channels(), sampleRate), LevelStats(reader_->channels(), sampleRate)};
    const auto started = juce::Time::getHighResolutionTicks();
    {
        // The writer is scoped here so that it is closed and its clipped count read before timing
        // stops. With no audio output it gets an empty file and name.
        SoundFileWriter writer(audioOut_ != nullptr ? audioOut_->file() : juce::File(),
                               audioOut_ != nullptr ? audioOut_->name() : juce::String(), out_, sampleRate,
                               reader_->channels(), dither_, reader_->metadata(), report.notes);
        renderAudio(writer, report, levels);
        writer.close();
        report.clippedSamples = writer.clippedSamples();
    }
    // Covers reading, processing and writing, but not the measurements, notes and plot that
    // follow.
    report.renderSeconds =
        juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks() - started);

    report.inputSamples = reader_->framesRead();
    report.inputPeakDb = levels.input.peakDb();
    report.inputRmsDb = levels.input.rmsDb();
    report.inputLoudness = levels.input.integratedLoudness();
    report.outputPeakDb = levels.output.peakDb();
    report.outputRmsDb = levels.output.rmsDb();
    report.outputLoudness = levels.output.integratedLoudness();
    // Linear to dB: a peak of 0.5 gives about -6.02 dBFS, and a silent output gives minus
    // infinity.
    report.processorPeakDb = levels.processorPeak > 0.0f
                                 ? 20.0 * std::log10(static_cast<double>(levels.processorPeak))
                                 : -std::numeric_limits<double>::infinity();
    measureGainReduction(report);
    addNotes(report, levels.sidechainSamples);
    if (plotOut_ != nullptr)
        writePlot(report, plotOut_->file());
    return report;
}

// Moves out whichever outputs exist. After this the renderer holds none, so a second call returns
// an empty vector.
std::vector<std::unique_ptr<OutputFile>> Renderer::takeOutputs()
{
    std::vector<std::unique_ptr<OutputFile>> finished;
    for (auto* file : {&audioOut_, &plotOut_})
        if (*file != nullptr)
            finished.push_back(std::move(*file));
    return finished;
}

void Renderer::renderAudio(SoundFileWriter& writer, RenderReport& report, Levels& levels)
{
    const double sampleRate = reader_->sampleRate();
    const int channels = reader_->channels();
    const int sidechainChannels = sidechainReader_ != nullptr ? sidechainReader_->channels() : 0;
    const int block = options_.blockSize;
    // The number of leading processor samples to drop for latency compensation; 0 with
    // --keep-latency.
    const juce::int64 skip = options_.keepLatency ? 0 : latency_;
    const int maxTailSamples = static_cast<int>(std::lround(maxTailSeconds * sampleRate));
    // The tail ends after 10 ms of quiet, but never less than 64 samples: 48000 Hz gives 480 and
    // 8000 Hz gives 80.
    const int silenceWindow = std::max(64, static_cast<int>(std::lround(0.01 * sampleRate)));

    // One buffer holds the main channels followed by the sidechain channels, matching the bus
    // order set in setBuses.
    juce::AudioBuffer<float> storage(channels + sidechainChannels, block);
    // tail holds output that is held back until the end is found. values is the double copy given
    // to the writer, sized for the largest write, which is the tail.
    juce::AudioBuffer<float> tail(channels, maxTailSamples + block);
    std::vector<std::vector<double>> values(static_cast<size_t>(channels),
                                            std::vector<double>(static_cast<size_t>(maxTailSamples + block)));
    std::vector<const double*> valuePointers;
    for (auto& v : values)
        valuePointers.push_back(v.data());
    juce::MidiBuffer midi;
    std::vector<HistoryPoint> drain(1024);
    // The span is latency plus one block, because output written in a block comes from input at
    // most latency samples older than that block.
    PassThrough passThrough(channels, latency_ + block, reader_->widerThanFloat());
    const auto expected = reader_->expectedFrames();
    // Several renders at once would draw over each other's bars.
    ProgressBar progress(expected ? static_cast<double>(*expected) / sampleRate : 0.0,
                         !options_.quiet && !options_.isBatch());

    // The processor's output at its time t came from input sample t - latency.
    juce::int64 written = 0;
    // processorTime is the processor's sample index of data[start]; subtracting the latency gives
    // the input frame that PassThrough looks up.
    auto write = [&](const float* const* data, int start, int count, juce::int64 processorTime)
    {
        if (count <= 0)
            return;
        for (size_t ch = 0; ch < static_cast<size_t>(channels); ++ch)
            for (int i = 0; i < count; ++i)
            {
                const float y = data[ch][start + i];
                // Non-finite output counts as 0 toward the processor peak.
                levels.processorPeak = std::max(levels.processorPeak, std::isfinite(y) ? std::abs(y) : 0.0f);
                values[ch][static_cast<size_t>(i)] = passThrough.resolve(ch, processorTime + i - latency_, y);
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
        // Before the end, each pass reads a full block. Afterwards, silence is fed in blocks up to
        // maximumProcessed, and the last block may be short.
        const int n =
            inputEnded ? static_cast<int>(std::min<juce::int64>(block, maximumProcessed - processed)) : block;
        if (n <= 0)
            break;
        storage.clear();
        float* const* io = storage.getArrayOfWritePointers();
        if (!inputEnded)
        {
            // Near the end, got can be less than n. storage was cleared, so the rest of the block
            // is silence.
            const int got = reader_->read(io, passThrough.wideScratch(block), n);
            levels.input.add(io, got);
            passThrough.push(io, got);
            if (reader_->atEnd())
            {
                inputEnded = true;
                // Processor time at which the delayed input ends: 1000 frames read with latency 64
                // gives 1064. The tail may run up to maxTailSamples past that point.
                minimumProcessed = processed + got + latency_;
                maximumProcessed = minimumProcessed + maxTailSamples;
            }
        }
        // The sidechain is not read past its end; its channels stay cleared, so the detector hears
        // silence.
        if (sidechainReader_ != nullptr && !sidechainReader_->atEnd())
            levels.sidechainSamples +=
                sidechainReader_->read(io + channels, nullptr, n); // silence past its end

        // Wraps storage's pointers with this pass's length, so a short final block is processed as
        // n samples.
        juce::AudioBuffer<float> view(io, channels + sidechainChannels, n);
        const auto before = juce::Time::getHighResolutionTicks();
        processor_.processBlock(view, midi);
        processTicks += juce::Time::getHighResolutionTicks() - before;
        // After every block, drains all the history the telemetry has queued, up to 1024 records
        // at a time, into the report.
        for (int got;
             (got = processor_.telemetry.readHistory(drain.data(), static_cast<int>(drain.size()))) > 0;)
            report.history.insert(report.history.end(), drain.begin(), drain.begin() + got);

        // The block in three parts: latency to drop, output up to the input's end, and tail, which
        // is held back until we know where it falls silent.
        const int dropped = static_cast<int>(juce::jlimit<juce::int64>(0, n, skip - processed));
        // Block 512, latency 64: the first block drops samples 0–63 and writes 448. Once the input
        // has ended, samples at or past minimumProcessed go to the tail scan instead of the
        // writer.
        const int headEnd =
            inputEnded ? static_cast<int>(juce::jlimit<juce::int64>(dropped, n, minimumProcessed - processed))
                       : n;
        write(io, dropped, headEnd - dropped, processed + dropped);
        // Sample by sample, so the end is found at the same sample whatever the block size: what
        // comes after the first quiet window, even if it rises again, is not looked at.
        for (int i = headEnd; i < n && !tailSettled; ++i, ++tailCount)
        {
            // A frame is loud if any channel reaches tailSilence; tailEnd is one past the last
            // loud frame of the tail.
            bool loud = false;
            for (int ch = 0; ch < channels; ++ch)
            {
                tail.setSample(ch, tailCount, io[ch][i]);
                loud = loud || std::abs(io[ch][i]) >= tailSilence;
            }
            if (loud)
                tailEnd = tailCount + 1;
            // Settles once silenceWindow frames have passed since the last loud one. With a window
            // of 480 and the last loud frame at tail index 99, it settles at index 579.
            tailSettled = tailCount + 1 - tailEnd >= silenceWindow;
        }
        processed += n;
        // Processor time is measured against the file's length plus the latency, so the bar
        // reaches 100% when the last delayed input sample has been processed.
        if (expected && *expected > 0)
            progress.show(static_cast<double>(processed) / static_cast<double>(*expected + latency_));
        // Without a settle, the loop ends at maximumProcessed and the tail is cut after its last
        // loud frame.
        if (tailSettled)
            break;
    }
    // The tail ends with its last sample above the silence level before that window.
    write(tail.getArrayOfWritePointers(), 0, tailEnd, minimumProcessed);
    progress.finish();
    // Counts everything written: the input's length, plus the latency under --keep-latency, plus
    // the kept tail.
    report.outputSamples = written;
    report.processSeconds = juce::Time::highResolutionTicksToSeconds(processTicks);
}

// Record r covers processor samples from r*decimation onward. Records entirely inside the latency,
// or starting after the input's end plus the latency, are skipped. With decimation 64 and latency
// 64, record 0 is skipped and record 1 counts.
void Renderer::measureGainReduction(RenderReport& report) const
{
    // Over the records that cover the input, on the processor's own timeline.
    double deepest = 0.0, sum = 0.0;
    int counted = 0;
    for (size_t r = 0; r < report.history.size(); ++r)
    {
        const juce::int64 start = static_cast<juce::int64>(r) * report.historyDecimation;
        if (start + report.historyDecimation <= latency_ || start >= report.inputSamples + latency_)
            continue;
        // Negated so that the report carries reduction as a positive amount.
        const double gr = -static_cast<double>(report.history[r].grDb);
        deepest = std::max(deepest, gr);
        sum += gr;
        ++counted;
    }
    report.gainReductionMaxDb = deepest;
    report.gainReductionAverageDb = counted > 0 ? sum / counted : 0.0;
}

// Holds plotLock so only one renderer draws at a time. A failed PNG write fails the whole job.
void Renderer::writePlot(const RenderReport& report, const juce::File& temporary) const
{
    const std::lock_guard<std::mutex> lock(plotLock);
    if (!GainReductionPlot(report).writePng(temporary))
        fail("cannot write the picture " + quoted(job_.grPlot));
}

// The ext parameter counts as on at 0.5 or above.
void Renderer::addNotes(RenderReport& report, juce::int64 sidechainSamples) const
{
    // The sidechain's file is spoken of as heard only when the external sidechain is on.
    const bool external = processor_.parameters.getRawParameterValue("ext")->load() >= 0.5f;
    const bool heard = sidechainReader_ != nullptr && external;
    if (sidechainReader_ != nullptr && !external)
        report.notes.add("the sidechain " + quoted(options_.sidechain) +
                         " was not used: the external sidechain is off (ext), so the compressor listens "
                         "to the input");
    // Only a sidechain that was actually heard is checked for length: 2 s of sidechain against a 5
    // s input reads '2.00 s of 5.00 s'.
    if (heard && sidechainSamples < report.inputSamples)
        report.notes.add("the sidechain " + quoted(options_.sidechain) + " is shorter than the input (" +
                         juce::String(static_cast<double>(sidechainSamples) / report.sampleRate, 2) +
                         " s of " + juce::String(report.inputSeconds(), 2) +
                         " s); the detector heard silence after its end");
    if (const auto note = reader_->lengthNote(); note.isNotEmpty())
        report.notes.add(note);
    if (heard)
        if (const auto note = sidechainReader_->lengthNote(); note.isNotEmpty())
            report.notes.add("sidechain: " + note);
    // Format notes from chooseOutput follow the length notes. The clipping note quotes the
    // processor's peak, showing how far the output went past the format's range.
    report.notes.addArray(formatNotes_);
    if (report.clippedSamples > 0)
        report.notes.add(juce::String(report.clippedSamples) + " samples were clipped in the " +
                         out_.description() + " file (the processor's output peaks at " +
                         juce::String(report.processorPeakDb, 2) + " dBFS); --float keeps them");
    // The switch is on but no file was given, and the note reports that the compressor listens to
    // the input.
    if (external && sidechainReader_ == nullptr)
        report.notes.add(
            "the external sidechain is on but no --sidechain file was given; the compressor listens "
            "to the input");
}

} // namespace korvane

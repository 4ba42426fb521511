#pragma once

#include "processor/KorvaneProcessor.h"
#include "tools/render/InputCopy.h"
#include "tools/render/OutputFile.h"
#include "tools/render/RenderOptions.h"
#include "tools/render/RenderReport.h"
#include "tools/render/SoundFileReader.h"
#include "tools/render/SoundFormat.h"

#include <memory>
#include <vector>

namespace korvane
{

class LevelStats;
class SoundFileWriter;

// One file's render: streams IN through a prepared processor in host-sized blocks and writes OUT.
// Every check that can fail runs before the first sample is processed. OUT (and the plot) are
// finished in temporary files that the caller puts in place only after the report went out, so a
// failed run leaves an existing OUT untouched and no partial file behind. Throws RenderError; one
// with exit code 0 means "skipped" (--no-clobber found OUT).
class Renderer
{
  public:
    struct Job
    {
        juce::String input;  // as typed; "-" is stdin
        juce::String output; // as typed; "-" is stdout; empty writes no audio
        juce::String outDir; // instead of output: OUT is this folder and the input's name
        juce::String grPlot;
    };

    Renderer(KorvaneProcessor& processorToUse, const RenderOptions& optionsToUse, Job jobToDo);
    ~Renderer();

    // Opens and checks every file, chooses the output format, sets the processor's buses; nothing is
    // written yet.
    void open();
    // Renders into the temporary files of OUT and the plot, and returns the report. The settings
    // the processor holds when this is called are the ones rendered.
    RenderReport run(const juce::String& presetName);
    // After run: the finished files, for the caller to commit once the report is out. Dropped
    // uncommitted, they are removed.
    std::vector<std::unique_ptr<OutputFile>> takeOutputs();

    // The file name OUT got (with --out-dir, the input's name in that folder).
    juce::String outputName() const { return job_.output; }

    // The tail after the input (and the latency) ends at its last sample at or above -120 dBFS,
    // once 10 ms in a row have stayed below. The processor tells hosts 25 s, the slowest release it
    // can be in the middle of; but with silence going in, the output itself dies away within a
    // fraction of a second (DC blockers and filter ringing), so offline we stop there and cap the
    // search at maxTailSeconds rather than append seconds of digital near-silence to every file.
    static constexpr float tailSilence = 1.0e-6f;
    static constexpr double maxTailSeconds = 2.0;

  private:
    struct Levels;

    void resolveOutputName();
    void checkPaths();
    void chooseOutput();
    void setBuses();
    RenderReport startReport(const juce::String& presetName) const;
    void renderAudio(SoundFileWriter& writer, RenderReport& report, Levels& levels);
    void measureGainReduction(RenderReport& report) const;
    void writePlot(const RenderReport& report, const juce::File& temporary) const;
    void addNotes(RenderReport& report, juce::int64 sidechainSamples) const;

    KorvaneProcessor& processor_;
    RenderOptions options_;
    Job job_;
    juce::File inFile_, outFile_, sidechainFile_, plotFile_; // as named; inFile is empty for stdin
    InputCopy inputCopy_, sidechainCopy_;
    std::unique_ptr<SoundFileReader> reader_, sidechainReader_;
    std::unique_ptr<OutputFile> audioOut_, plotOut_;
    OutputFormat out_;
    bool dither_ = false;
    juce::StringArray formatNotes_;
    int latency_ = 0;
};

} // namespace korvane

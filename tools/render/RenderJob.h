#pragma once

#include "processor/KorvaneProcessor.h"
#include "tools/render/RenderOptions.h"
#include "tools/render/RenderReport.h"
#include "tools/render/Renderer.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace korvane
{

// Brings the command line's settings into a processor, in the order the README promises: preset,
// then --track and --sidechain, then each --set. Returns the preset's name for the report. Throws
// RenderError for anything it cannot use.
juce::String applySettings(KorvaneProcessor& processor, const RenderOptions& options);

// One input's render from start to end, on its own processor, whatever thread runs it.
struct RenderOutcome
{
    std::optional<RenderReport> report;
    // The finished files, to commit once the report is out; dropped, they are removed.
    std::vector<std::unique_ptr<OutputFile>> outputs;
    juce::String message; // the error, or why the file was skipped
    int exitCode = 0;     // 0 rendered or skipped, else RenderError's code
    bool skipped = false;
};

// The framework's shared state (message queue, timers, fonts) is guarded by frameworkLock while a
// processor is made, set up and destroyed; the render itself runs unlocked.
RenderOutcome renderOne(const RenderOptions& options, Renderer::Job job, std::mutex& frameworkLock);

} // namespace korvane

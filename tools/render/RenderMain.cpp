// korvane-render: the plug-in's processor over audio files, from the command line.
#include "tools/render/CommandLine.h"
#include "tools/render/ParameterSetup.h"
#include "tools/render/RenderError.h"
#include "tools/render/RenderJob.h"
#include "tools/render/RenderOptions.h"
#include "tools/render/StandardStreams.h"
#include "tools/render/TemporaryFiles.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace korvane;

namespace
{

[[noreturn]] void fail(const juce::String& message, int code = RenderError::failure)
{
    throw RenderError(message.toStdString(), code);
}

void print(FILE* stream, const juce::String& text)
{
    std::fputs(text.toRawUTF8(), stream);
}

void note(const juce::String& text)
{
    print(stderr, "korvane-render: note: " + text + "\n");
}

// Text promised to a stdout that was closed when the program started would vanish into the
// /dev/null standing in for it; that is refused before any work, as a failed write would be after.
void refuseClosedStdout(FILE* stream, const juce::String& what, const juce::String& remedy = {})
{
    if (stream == stdout && StandardStreams::wasClosed(STDOUT_FILENO))
        fail("cannot write " + what + ": stdout is closed" + remedy);
}

// A report that cannot be written (a full disk, a closed pipe) is a failure like any other.
void finishReport(FILE* stream)
{
    if (std::fflush(stream) != 0 || std::ferror(stream) != 0)
        fail(juce::String("cannot write the report: ") + juce::String(std::strerror(errno)));
}

// The report goes to stdout, or to stderr when the audio takes stdout.
FILE* reportStream(const RenderOptions& options)
{
    return options.output == "-" ? stderr : stdout;
}

int listings(const RenderOptions& options, KorvaneProcessor& processor)
{
    refuseClosedStdout(stdout, "the listing");
    print(stdout, ParameterSetup(processor).describeListings(options.listPresets, options.listParams));
    finishReport(stdout);
    return 0;
}

int renderSingle(const RenderOptions& options)
{
    FILE* stream = reportStream(options);
    if (!options.quiet)
        refuseClosedStdout(stream, "the report", "; -q renders without one");
    Renderer::Job job{
        options.inputs[0], options.analyseOnly ? juce::String() : options.output, {}, options.grPlot};

    std::mutex frameworkLock;
    const auto outcome = renderOne(options, job, frameworkLock);
    if (outcome.skipped)
    {
        if (!options.quiet)
            note(outcome.message);
        return 0;
    }
    if (!outcome.report)
        fail(outcome.message, outcome.exitCode);
    if (!options.quiet)
    {
        print(stream, options.json ? outcome.report->toJson().toString() + "\n" : outcome.report->toTable());
        // The JSON holds the notes; printed after it on the same stream they would spoil it.
        if (!options.json || stream != stderr)
            for (const auto& n : outcome.report->notes)
                note(n);
    }
    // The report first: a run that cannot deliver it fails with OUT as it was.
    finishReport(stream);
    for (auto& file : outcome.outputs)
        file->commit();
    return 0;
}

int renderBatch(const RenderOptions& options)
{
    if (!options.quiet)
        refuseClosedStdout(stdout, "the reports", "; -q renders without them");
    if (options.outDir.isNotEmpty())
    {
        const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile(options.outDir);
        if (!dir.isDirectory())
            fail("--out-dir '" + options.outDir + "' is not a folder");
    }
    // Two inputs of one name would write the same OUT.
    juce::StringArray names;
    for (const auto& in : options.inputs)
    {
        const auto name = juce::File::createFileWithoutCheckingPath("/" + in).getFileNameWithoutExtension();
        if (names.contains(name))
            fail("two inputs are named '" + name + "'; their outputs would overwrite each other",
                 RenderError::usage);
        names.add(name);
    }

    const int count = options.inputs.size();
    const int workers = std::clamp(
        options.jobs > 0 ? options.jobs : static_cast<int>(std::thread::hardware_concurrency()), 1, count);
    std::vector<std::optional<RenderOutcome>> outcomes(static_cast<size_t>(count));
    std::mutex frameworkLock, resultLock;
    std::condition_variable finished, reported;
    // Finished files wait for their report before they are put in place; the workers stay at most
    // this many files ahead of the reports, so few wait at once.
    const int lookahead = 2 * workers;
    int reportedCount = 0;
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back(
            [&]
            {
                for (int i; (i = next++) < count;)
                {
                    {
                        std::unique_lock<std::mutex> lock(resultLock);
                        reported.wait(lock, [&] { return i < reportedCount + lookahead; });
                    }
                    Renderer::Job job{
                        options.inputs[i], {}, options.analyseOnly ? juce::String() : options.outDir, {}};
                    auto outcome = renderOne(options, job, frameworkLock);
                    const std::lock_guard<std::mutex> lock(resultLock);
                    outcomes[static_cast<size_t>(i)] = std::move(outcome);
                    finished.notify_one();
                }
            });

    // Reports in the order the inputs were given, each as soon as it and those before it are done.
    int failures = 0;
    bool reportFailed = false;
    for (int i = 0; i < count; ++i)
    {
        RenderOutcome outcome;
        {
            std::unique_lock<std::mutex> lock(resultLock);
            finished.wait(lock, [&] { return outcomes[static_cast<size_t>(i)].has_value(); });
            outcome = std::move(*outcomes[static_cast<size_t>(i)]);
        }
        const auto& input = options.inputs[i];
        auto failed = [&](const juce::String& message)
        {
            ++failures;
            print(stderr, "korvane-render: " + input + ": " + message + "\n");
            if (options.json && !options.quiet)
                print(stdout, JsonObject().text("input", input).text("error", message).toString(true) + "\n");
        };
        if (outcome.report)
        {
            if (!options.quiet)
            {
                print(stdout, options.json ? outcome.report->toJson().toString(true) + "\n"
                                           : outcome.report->toLine());
                for (const auto& n : outcome.report->notes)
                    note(input + ": " + n);
            }
            // Each file goes into place once its report is out; after a report failed, none does.
            reportFailed = reportFailed || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
            if (!reportFailed)
                try
                {
                    for (auto& file : outcome.outputs)
                        file->commit();
                }
                catch (const RenderError& e)
                {
                    failed(e.what());
                }
        }
        else if (outcome.skipped)
        {
            if (!options.quiet)
                note(input + ": " + outcome.message);
        }
        else
            failed(outcome.message);
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
            reportFailed = true;
        outcome.outputs.clear(); // uncommitted files are removed here
        {
            const std::lock_guard<std::mutex> lock(resultLock);
            ++reportedCount;
        }
        reported.notify_all();
    }
    for (auto& t : threads)
        t.join();
    if (reportFailed)
        finishReport(stdout);
    return failures > 0 ? RenderError::failure : 0;
}

int run(const juce::StringArray& args)
{
    const auto options = RenderOptions::parse(args);
    if (options.help || options.version)
    {
        refuseClosedStdout(stdout, options.help ? "the help" : "the version");
        print(stdout, options.help ? RenderOptions::usageText() + "\n"
                                   : "korvane-render " + RenderReport::version() + "\n");
        finishReport(stdout);
        return 0;
    }

    // Settings are checked once, before any file is touched.
    KorvaneProcessor probe;
    applySettings(probe, options);
    if (options.listPresets || options.listParams)
        return listings(options, probe);
    return options.isBatch() ? renderBatch(options) : renderSingle(options);
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything opens a descriptor, the framework's message socket above all.
    StandardStreams::claim();
    TemporaryFiles::removeOnSignal();
    // The processor's asynchronous updater needs a message manager; nothing here opens a window.
    const juce::ScopedJuceInitialiser_GUI framework;
    return CommandLine::runTool("korvane-render", argc, argv, run);
}

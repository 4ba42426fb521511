/*
 * Runs one input's render on a fresh processor and turns every exception into a RenderOutcome
 * instead of letting it escape. A RenderError keeps its message and exit code, and any other
 * exception becomes a failure with code 1. The framework lock is held while the processor is made
 * and set up, and again while it is destroyed.
 */
#include "tools/render/RenderJob.h"

#include "processor/ParameterIds.h"
#include "tools/render/ParameterSetup.h"
#include "tools/render/RenderError.h"

namespace korvane
{

juce::String applySettings(KorvaneProcessor& processor, const RenderOptions& options)
{
    ParameterSetup setup(processor);
    juce::String presetName = "Default";
    if (options.preset.isNotEmpty())
        presetName = setup.applyPreset(options.preset);
    if (options.track)
        setup.setPlain(ids::track, 1.0f);
    if (options.sidechain.isNotEmpty())
        setup.setPlain(ids::ext, 1.0f);
    // Each --set comes last, so it overrides the preset, --track and --sidechain.
    for (const auto& [id, text] : options.sets)
        setup.applySet(id, text);
    return presetName;
}

RenderOutcome renderOne(const RenderOptions& options, Renderer::Job job, std::mutex& frameworkLock)
{
    RenderOutcome outcome;
    std::unique_ptr<KorvaneProcessor> processor;
    try
    {
        juce::String presetName;
        {
            const std::lock_guard<std::mutex> lock(frameworkLock);
            processor = std::make_unique<KorvaneProcessor>();
            presetName = applySettings(*processor, options);
        }
        Renderer renderer(*processor, options, std::move(job));
        renderer.open();
        outcome.report = renderer.run(presetName);
        outcome.outputs = renderer.takeOutputs();
    }
    catch (const RenderError& e)
    {
        outcome.message = e.what();
        outcome.exitCode = e.exitCode;
        // An exit code of 0 marks the input as skipped, not failed.
        outcome.skipped = e.exitCode == 0;
    }
    catch (const std::exception& e)
    {
        outcome.message = juce::String("unexpected failure: ") + e.what();
        outcome.exitCode = RenderError::failure;
    }
    // By now the Renderer, which was scoped inside the try, is gone, so the processor is destroyed
    // under the lock after success and after failure alike.
    const std::lock_guard<std::mutex> lock(frameworkLock);
    processor.reset();
    return outcome;
}

} // namespace korvane

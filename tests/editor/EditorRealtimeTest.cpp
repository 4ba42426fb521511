// The editor adds nothing to the audio thread's work: with an editor open and busy on the message
// thread (frames, paints, knob drags, clicks, the analyzer toggle, a host's state reload), the block
// path still neither allocates nor locks.
#include "AudioThreadWatch.h"
#include "Signals.h"
#include "editor/SkinEditor.h"
#include "processor/KorvaneProcessor.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace korvane
{
namespace
{

TEST(RealTime, AnOpenEditorAddsNothingToTheAudioThread)
{
    // Zeroes the counters so that counts from earlier tests in the same binary do not carry in.
    test::resetAudioThreadCounts();
    KorvaneProcessor processor;
    constexpr int block = 256;
    processor.setRateAndBufferSizeDetails(48000.0, block);
    processor.prepareToPlay(48000.0, block);
    SkinEditor editor(processor);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            // Built before the loop and outside the watched scope, so its allocation is not
            // counted.
            const auto tone = test::sine(1000.0, 0.8, 48000.0, block);
            juce::AudioBuffer<float> buffer(2, block);
            juce::MidiBuffer midi;
            while (!stop)
            {
                // Refilled every block because processBlock writes its output into the same
                // buffer.
                buffer.copyFrom(0, 0, tone.data(), block);
                buffer.copyFrom(1, 0, tone.data(), block);
                // Only processBlock runs inside the scope, so the copies above are not counted.
                const test::AudioThreadScope scope;
                processor.processBlock(buffer, midi);
                blocks.fetch_add(1);
            }
        });

    // Taken once here, then reloaded every 30 iterations while audio runs.
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    auto& knob = editor.getKnob(SkinEditor::inputKnob);
    const auto at = [&](float x, float y)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y},
                                juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &knob,
                                &knob, now, {x, y}, now, 1, false);
    };
    double clock = 1.0;
    // At least 120 frames, and more until the audio thread has run 200 blocks, so the two threads
    // overlap for real work.
    for (int i = 0; i < 120 || blocks < 200; ++i)
    {
        editor.advanceFrame(clock, clock);
        clock += 1.0 / 60.0;
        knob.mouseDown(at(50.0f, 50.0f));
        knob.mouseDrag(at(50.0f + static_cast<float>(i % 40), 50.0f));
        knob.mouseUp(at(50.0f + static_cast<float>(i % 40), 50.0f));
        // Cycles through ratio buttons 0 to 4.
        editor.getRatioButton(i % 5).onClick();
        if (i % 10 == 0)
            editor.setAnalyzerVisible(!editor.isAnalyzerVisible());
        if (i % 30 == 0)
            processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        (void)editor.createComponentSnapshot(editor.getLocalBounds(), true, i % 2 == 0 ? 1.0f : 2.0f);
    }
    stop = true;
    audio.join();

    // Without any block processed, zero counts below would prove nothing.
    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(test::allocationsOnAudioThread(), 0);
    EXPECT_EQ(test::locksOnAudioThread(), 0);
}

} // namespace
} // namespace korvane

// GoogleTest main that holds the framework's initialiser, so message-thread objects (the
// processor's asynchronous updater, parameter attachments) work inside tests.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}

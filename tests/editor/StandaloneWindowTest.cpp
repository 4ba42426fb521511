// The built standalone app on a real (virtual) X display: its window holds the editor at the
// editor's size, follows a saved analyzer state, and the app closes cleanly on an interrupt.
#include "processor/KorvaneProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <csignal>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace korvane::test
{
namespace
{

// The chrome JUCE's standalone window puts around the editor: a one-pixel border on every side
// (the window is not resizable), its 26-pixel title bar, and the 30-pixel notice that audio input
// is muted, which it shows until the user unmutes.
constexpr int borderPixels = 1, titleBarPixels = 26, muteNoticePixels = 30;

juce::String runAndRead(const juce::StringArray& command)
{
    juce::ChildProcess child;
    if (!child.start(command))
        return {};
    return child.readAllProcessOutput();
}

// Size of the top-level window called "Korvane", as xwininfo reports it:
//     0x200006 "Korvane": ("Korvane" "Korvane")  1161x554+380+323  +380+323
std::optional<juce::Rectangle<int>> findKorvaneWindow()
{
    const juce::String tree = runAndRead({"xwininfo", "-root", "-tree"});
    const juce::String marker = "\"Korvane\": (\"Korvane\" \"Korvane\")";
    if (!tree.contains(marker))
        return std::nullopt;
    const auto size =
        tree.fromFirstOccurrenceOf(marker, false, false).trimStart().upToFirstOccurrenceOf("+", false, false);
    const int width = size.upToFirstOccurrenceOf("x", false, false).getIntValue();
    const int height = size.fromFirstOccurrenceOf("x", false, false).getIntValue();
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return juce::Rectangle<int>(width, height);
}

struct AppRun
{
    std::optional<juce::Rectangle<int>> window;
    bool exitedCleanly = false;
    juce::String settingsAfter;
};

// Starts the app with HOME in a fresh folder holding the given saved plug-in state (none when
// empty), waits for its window to reach the expected size, interrupts it as Ctrl-C would and waits
// for it to finish.
AppRun runStandalone(const juce::MemoryBlock& savedState, juce::Rectangle<int> expectedSize)
{
    AppRun run;
    const juce::TemporaryFile home;
    const auto config = home.getFile().getChildFile(".config");
    EXPECT_TRUE(config.createDirectory());
    const auto settingsFile = config.getChildFile("Korvane.settings");
    if (savedState.getSize() > 0)
    {
        juce::PropertiesFile::Options options;
        juce::PropertiesFile settings(settingsFile, options);
        settings.setValue("filterState", savedState.toBase64Encoding());
        EXPECT_TRUE(settings.save());
    }

    const std::string homeVariable = "HOME=" + home.getFile().getFullPathName().toStdString();
    // In a sanitizer build, the system's audio plug-in libraries the app loads and unloads leave
    // blocks that LeakSanitizer reports at exit and turns into a failing status; the editor's own
    // memory is checked by the tests that run it in process.
    std::vector<std::string> environment{homeVariable, "ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("HOME=", 0) != 0 && std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0)
            environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& v : environment)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string app = KORVANE_STANDALONE_APP;
    char* argv[] = {app.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, app.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
    {
        ADD_FAILURE() << "cannot start " << app;
        return run;
    }

    // The window appears first at a default size and takes its content's size as it opens, later on
    // a busy or sanitizer-slowed machine: wait until it shows the expected size and holds it for half
    // a second, for at most 60 s; the test then compares whatever size was seen last.
    int steady = 0;
    for (int i = 0; i < 600 && steady < 5; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run.window = findKorvaneWindow();
        steady = run.window && *run.window == expectedSize ? steady + 1 : 0;
    }
    // Then quit the way a terminal's Ctrl-C does.
    kill(pid, SIGINT);
    int status = 0;
    for (int i = 0; i < 200; ++i)
    {
        if (waitpid(pid, &status, WNOHANG) == pid)
        {
            run.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (i == 199)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    run.settingsAfter = settingsFile.loadFileAsString();
    home.getFile().deleteRecursively();
    return run;
}

TEST(StandaloneWindow, HoldsTheEditorAtItsSizeAndClosesCleanly)
{
    const int chromeHeight = 2 * borderPixels + titleBarPixels + muteNoticePixels;
    const auto closed = runStandalone({}, {1159 + 2 * borderPixels, 496 + chromeHeight});
    ASSERT_TRUE(closed.window.has_value()) << "no window called Korvane appeared";
    EXPECT_EQ(closed.window->getWidth(), 1159 + 2 * borderPixels);
    EXPECT_EQ(closed.window->getHeight(), 496 + chromeHeight);
    EXPECT_TRUE(closed.exitedCleanly);
    // The window saved its position on the way out: it was closed, not killed.
    EXPECT_TRUE(closed.settingsAfter.contains("windowX")) << closed.settingsAfter;

    // A project saved with the analyzer shown opens the taller editor.
    KorvaneProcessor processor;
    processor.parameters.state.setProperty("analyzer", true, nullptr);
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    const auto open = runStandalone(state, {1159 + 2 * borderPixels, 736 + chromeHeight});
    ASSERT_TRUE(open.window.has_value());
    EXPECT_EQ(open.window->getWidth(), 1159 + 2 * borderPixels);
    EXPECT_EQ(open.window->getHeight(), 736 + chromeHeight);
    EXPECT_TRUE(open.exitedCleanly);
}

} // namespace
} // namespace korvane::test

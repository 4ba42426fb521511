#include "presets/PresetDesktop.h"

#if JUCE_LINUX || JUCE_BSD
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace korvane
{

void SystemPresetDesktop::chooseFile(const PresetDialogRequest& request, ChosenFile onChosen)
{
    fileChooser_ = std::make_unique<juce::FileChooser>(request.title, request.initialFileOrFolder,
                                                       request.pattern, true);
    fileChooser_->launchAsync(request.flags,
                              [onChosen = std::move(onChosen)](const juce::FileChooser& chooser)
                              { onChosen(chooser.getResult()); });
}

void SystemPresetDesktop::confirmReplace(const juce::File& existing, Answer onAnswer)
{
    juce::AlertWindow::showOkCancelBox(
        juce::MessageBoxIconType::QuestionIcon, "Replace preset?",
        "\"" + existing.getFileName() + "\" already exists. Do you want to replace it?", "Replace", "Cancel",
        nullptr,
        juce::ModalCallbackFunction::create([onAnswer = std::move(onAnswer)](int result)
                                            { onAnswer(result != 0); }));
}

void SystemPresetDesktop::revealFolder(const juce::File& folder)
{
#if JUCE_LINUX || JUCE_BSD
    // The framework would hand the path to a shell's parser. Here it reaches xdg-open as one argument;
    // the shell only puts xdg-open in the background and exits at once, so nothing is left to reap.
    const juce::String path = folder.getFullPathName();
    const char* const argv[] = {"/bin/sh",        "-c",   "xdg-open \"$1\" >/dev/null 2>&1 &", "sh",
                                path.toRawUTF8(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
#else
    folder.startAsProcess();
#endif
}

} // namespace korvane

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace korvane
{

// What a file dialog should show.
struct PresetDialogRequest
{
    juce::String title;
    juce::File initialFileOrFolder;
    juce::String pattern;
    int flags = 0; // juce::FileBrowserComponent flags
};

// What the preset store asks of the desktop: file dialogs, one question, the file browser. All of it
// returns at once and answers later, on the message thread. The plug-in uses SystemPresetDesktop;
// tests substitute one that records the requests and answers when told.
class PresetDesktop
{
  public:
    using ChosenFile = std::function<void(const juce::File& chosen)>; // the empty File when cancelled
    using Answer = std::function<void(bool yes)>;

    virtual ~PresetDesktop() = default;

    virtual void chooseFile(const PresetDialogRequest& request, ChosenFile onChosen) = 0;
    // Whether an existing preset file may be replaced.
    virtual void confirmReplace(const juce::File& existing, Answer onAnswer) = 0;
    virtual void revealFolder(const juce::File& folder) = 0;
};

// The system's own dialogs and file browser. Destroying it drops the callback of a dialog still open.
class SystemPresetDesktop final : public PresetDesktop
{
  public:
    void chooseFile(const PresetDialogRequest& request, ChosenFile onChosen) override;
    void confirmReplace(const juce::File& existing, Answer onAnswer) override;
    void revealFolder(const juce::File& folder) override;

  private:
    // The dialog that is open; opening another replaces it.
    std::unique_ptr<juce::FileChooser> fileChooser_;
};

} // namespace korvane

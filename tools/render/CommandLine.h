#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>

namespace korvane
{

// The command-line conventions korvane-render and korvane-snapshot share: options as "--opt value"
// or "--opt=value", "--" ending the options, and anything else (a lone "-" included) positional.
// Every refusal is a usage error (exit 2) that points at --help.
class CommandLine
{
  public:
    explicit CommandLine(const juce::StringArray& arguments) : args_(arguments) {}

    // Moves to the next option, collecting positional arguments on the way; false at the end.
    bool nextOption();
    const juce::String& option() const noexcept { return name_; }

    // The option's value; a missing or empty one is refused ("" would quietly mean "none").
    juce::String value();
    // For options that take no value: refuses "--opt=value", else sets target.
    void flag(bool& target, bool setTo = true) const;
    // The value as ID=TEXT, the form of --set.
    std::pair<juce::String, juce::String> assignment();
    // Refuses the current option as unknown, suggesting the nearest of the known names.
    [[noreturn]] void unknownOption(const juce::StringArray& knownNames) const;

    const juce::StringArray& positional() const noexcept { return positionalArgs_; }

    [[noreturn]] static void usageError(const juce::String& message);
    // A tool's main: runs body on argv[1..], and turns what it throws into one line on stderr,
    // "TOOL: message", and the error's exit code.
    static int runTool(const char* toolName, int argc, char** argv,
                       const std::function<int(const juce::StringArray&)>& body);
    // ID=TEXT split at its first "=", or a usage error naming the option and its form.
    static std::pair<juce::String, juce::String> splitAssignment(const juce::String& option,
                                                                 const juce::String& text);

  private:
    const juce::StringArray& args_;
    juce::StringArray positionalArgs_;
    juce::String name_, inlineValue_;
    bool hasInlineValue_ = false, optionsEnded_ = false;
    int index_ = -1;
};

} // namespace korvane

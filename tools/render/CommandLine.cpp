#include "CommandLine.h"

#include "RenderError.h"
#include "Suggestions.h"

#include <cstdio>

namespace korvane
{

bool CommandLine::nextOption()
{
    while (++index < args.size())
    {
        const juce::String& arg = args[index];
        if (optionsEnded || !arg.startsWith("-") || arg == "-")
        {
            positionalArgs.add(arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }
        hasInlineValue = arg.startsWith("--") && arg.containsChar('=');
        name = hasInlineValue ? arg.upToFirstOccurrenceOf("=", false, false) : arg;
        inlineValue = hasInlineValue ? arg.fromFirstOccurrenceOf("=", false, false) : juce::String();
        return true;
    }
    return false;
}

juce::String CommandLine::value()
{
    if (!hasInlineValue && index + 1 >= args.size())
        usageError(name + " needs a value");
    const auto v = hasInlineValue ? inlineValue : args[++index];
    if (v.trim().isEmpty())
        usageError(name + " needs a value, not an empty text");
    return v;
}

void CommandLine::flag(bool& target, bool setTo) const
{
    if (hasInlineValue)
        usageError(name + " takes no value");
    target = setTo;
}

std::pair<juce::String, juce::String> CommandLine::assignment()
{
    return splitAssignment(name, value());
}

void CommandLine::unknownOption(const juce::StringArray& knownNames) const
{
    usageError("unknown option " + name + didYouMean(name, knownNames));
}

void CommandLine::usageError(const juce::String& message)
{
    throw RenderError(message.toStdString() + " (see --help)", RenderError::usage);
}

int CommandLine::runTool(const char* toolName, int argc, char** argv,
                         const std::function<int(const juce::StringArray&)>& body)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    try
    {
        return body(args);
    }
    catch (const RenderError& e)
    {
        std::fprintf(stderr, "%s: %s\n", toolName, e.what());
        return e.exitCode;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s: unexpected failure: %s\n", toolName, e.what());
        return RenderError::failure;
    }
}

std::pair<juce::String, juce::String> CommandLine::splitAssignment(const juce::String& option, const juce::String& text)
{
    if (!text.containsChar('=') || text.startsWithChar('='))
        usageError(option + " takes ID=TEXT, for example " + option + " ratio=8, not '" + text + "'");
    return {text.upToFirstOccurrenceOf("=", false, false).trim(), text.fromFirstOccurrenceOf("=", false, false)};
}

} // namespace korvane

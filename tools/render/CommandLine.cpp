/*
 * Walks an argument list one option at a time. nextOption advances an index, collects positional
 * arguments on the way, and records the current option's name and any "=value" part. value, flag,
 * assignment or unknownOption then consume or refuse that option, and value may also step the
 * index past the following argument. Every refusal goes through usageError, which throws a usage
 * RenderError. runTool catches what its body throws and turns it into one stderr line and an exit
 * code.
 */
#include "tools/render/CommandLine.h"

#include "tools/render/RenderError.h"
#include "tools/render/Suggestions.h"

#include <cstdio>

namespace korvane
{

bool CommandLine::nextOption()
{
    while (++index_ < args_.size())
    {
        const juce::String& arg = args_[index_];
        if (optionsEnded_ || !arg.startsWith("-") || arg == "-")
        {
            positionalArgs_.add(arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded_ = true;
            continue;
        }
        // Only long options split at "=": "--ratio=4" gives the name "--ratio" and the value "4",
        // while "-r=4" stays whole as the name.
        hasInlineValue_ = arg.startsWith("--") && arg.containsChar('=');
        name_ = hasInlineValue_ ? arg.upToFirstOccurrenceOf("=", false, false) : arg;
        inlineValue_ = hasInlineValue_ ? arg.fromFirstOccurrenceOf("=", false, false) : juce::String();
        return true;
    }
    return false;
}

juce::String CommandLine::value()
{
    // Without an inline value the following argument is taken as the value even if it starts with
    // "-". index_ is advanced past it so nextOption will not see it again.
    if (!hasInlineValue_ && index_ + 1 >= args_.size())
        usageError(name_ + " needs a value");
    const auto v = hasInlineValue_ ? inlineValue_ : args_[++index_];
    // Whitespace-only text counts as empty, so both "--out=" and "--out ' '" are refused.
    if (v.trim().isEmpty())
        usageError(name_ + " needs a value, not an empty text");
    return v;
}

void CommandLine::flag(bool& target, bool setTo) const
{
    if (hasInlineValue_)
        usageError(name_ + " takes no value");
    target = setTo;
}

std::pair<juce::String, juce::String> CommandLine::assignment()
{
    return splitAssignment(name_, value());
}

void CommandLine::unknownOption(const juce::StringArray& knownNames) const
{
    usageError("unknown option " + name_ + didYouMean(name_, knownNames));
}

void CommandLine::usageError(const juce::String& message)
{
    throw RenderError(message.toStdString() + " (see --help)", RenderError::usage);
}

int CommandLine::runTool(const char* toolName, int argc, char** argv,
                         const std::function<int(const juce::StringArray&)>& body)
{
    juce::StringArray args;
    // argv[0], the program's own name, is skipped, and every argument is decoded as UTF-8.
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
        // Any other standard exception becomes the generic failure code, with the message prefixed
        // so it reads as unexpected.
        std::fprintf(stderr, "%s: unexpected failure: %s\n", toolName, e.what());
        return RenderError::failure;
    }
}

std::pair<juce::String, juce::String> CommandLine::splitAssignment(const juce::String& option,
                                                                   const juce::String& text)
{
    // "ratio=8" gives ("ratio", "8"). The ID is trimmed, but the text after the first "=" is kept
    // as typed, so "a=b=c" gives ("a", "b=c"). Text with no "=", or with an empty ID as in "=8",
    // is refused.
    if (!text.containsChar('=') || text.startsWithChar('='))
        usageError(option + " takes ID=TEXT, for example " + option + " ratio=8, not '" + text + "'");
    return {text.upToFirstOccurrenceOf("=", false, false).trim(),
            text.fromFirstOccurrenceOf("=", false, false)};
}

} // namespace korvane

#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace korvane
{

// A JSON object written in the order its members were added, with every number printed at a stated
// number of decimals and trailing zeros dropped: 87.4, never 87.40000000000001.
class JsonObject
{
  public:
    JsonObject& text(const juce::String& key, const juce::String& value);
    JsonObject& number(const juce::String& key, double value, int decimals); // null when not finite
    // A single-precision value as the shortest decimal that reads back to the same float.
    JsonObject& shortest(const juce::String& key, float value);
    JsonObject& integer(const juce::String& key, juce::int64 value);
    JsonObject& boolean(const juce::String& key, bool value);
    JsonObject& null(const juce::String& key);
    JsonObject& object(const juce::String& key, const JsonObject& value);
    JsonObject& texts(const juce::String& key, const juce::StringArray& values);

    // Indented by four spaces, or all on one line (for one object a line).
    juce::String toString(bool oneLine = false) const;

    static juce::String formatNumber(double value, int decimals);

  private:
    juce::String write(bool oneLine, int indent) const;

    struct Member
    {
        juce::String key;
        juce::String literal;               // the value's JSON text, unless it is an object
        std::shared_ptr<JsonObject> nested; // shared: members are copied with the object
    };
    std::vector<Member> members_;
};

} // namespace korvane

/*
 * Builds a JSON object as a list of members; each adder turns its value into final JSON text at
 * once. Only nested objects are kept as JsonObject copies, and they are written recursively. write
 * joins the members in the order added, either on one line or indented four spaces per level,
 * quoting every key and text through quotedJson. Keys are not checked for duplicates: each add
 * appends another member.
 */
#include "tools/render/JsonObject.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace korvane
{

namespace
{

juce::String quotedJson(const juce::String& s)
{
    juce::String out = "\"";
    for (auto p = s.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        switch (c)
        {
        case '"':
            out << "\\\"";
            break;
        case '\\':
            out << "\\\\";
            break;
        case '\n':
            out << "\\n";
            break;
        case '\r':
            out << "\\r";
            break;
        case '\t':
            out << "\\t";
            break;
        default:
            if (c < 0x20)
                out << "\\u" << juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 4);
            else
                out << juce::String::charToString(c);
        }
    }
    return out + "\"";
}

} // namespace

juce::String JsonObject::formatNumber(double value, int decimals)
{
    if (!std::isfinite(value))
        return "null";
    char buffer[64];
    // 87.4 at 2 decimals prints "87.40" and trims to "87.4", and 3.0 becomes "3.00", then "3". The
    // dot check keeps a 0-decimal "100" from losing its zeros. -0.001 at 2 decimals gives "-0.00",
    // then "-0", which is returned as "0".
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    juce::String s(buffer);
    if (s.containsChar('.'))
        s = s.trimCharactersAtEnd("0").trimCharactersAtEnd(".");
    return s == "-0" ? juce::String("0") : s;
}

JsonObject& JsonObject::text(const juce::String& key, const juce::String& value)
{
    members_.push_back({key, quotedJson(value), nullptr});
    return *this;
}

JsonObject& JsonObject::number(const juce::String& key, double value, int decimals)
{
    members_.push_back({key, formatNumber(value, decimals), nullptr});
    return *this;
}

JsonObject& JsonObject::shortest(const juce::String& key, float value)
{
    // JSON has no infinity or NaN, so these become null before to_chars sees them.
    if (!std::isfinite(value))
        return null(key);
    char buffer[32];
    // to_chars with no precision writes the shortest text that reads back to the same float, which
    // always fits in 32 characters.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    members_.push_back({key, juce::String(buffer, static_cast<size_t>(end - buffer)), nullptr});
    return *this;
}

JsonObject& JsonObject::integer(const juce::String& key, juce::int64 value)
{
    members_.push_back({key, juce::String(value), nullptr});
    return *this;
}

JsonObject& JsonObject::boolean(const juce::String& key, bool value)
{
    members_.push_back({key, value ? "true" : "false", nullptr});
    return *this;
}

JsonObject& JsonObject::null(const juce::String& key)
{
    members_.push_back({key, "null", nullptr});
    return *this;
}

JsonObject& JsonObject::object(const juce::String& key, const JsonObject& value)
{
    // The value is copied now, so later changes to the passed object are not written.
    members_.push_back({key, {}, std::make_shared<JsonObject>(value)});
    return *this;
}

JsonObject& JsonObject::texts(const juce::String& key, const juce::StringArray& values)
{
    juce::StringArray quoted;
    for (const auto& v : values)
        quoted.add(quotedJson(v));
    members_.push_back({key, "[" + quoted.joinIntoString(", ") + "]", nullptr});
    return *this;
}

juce::String JsonObject::toString(bool oneLine) const
{
    return write(oneLine, 0);
}

juce::String JsonObject::write(bool oneLine, int indent) const
{
    // An empty object is "{}" in both forms, with no line break inside.
    if (members_.empty())
        return "{}";
    const juce::String inner = oneLine ? juce::String() : juce::String::repeatedString(" ", indent + 4);
    const juce::String outer = oneLine ? juce::String() : juce::String::repeatedString(" ", indent);
    juce::String out = oneLine ? "{" : "{\n";
    for (size_t i = 0; i < members_.size(); ++i)
    {
        const auto& m = members_[i];
        out << inner << quotedJson(m.key) << ": "
            << (m.nested != nullptr ? m.nested->write(oneLine, indent + 4) : m.literal);
        if (i + 1 < members_.size())
            out << (oneLine ? ", " : ",\n");
    }
    // In indented form the closing brace goes on its own line at the parent's indent.
    return out + (oneLine ? "}" : "\n" + outer + "}");
}

} // namespace korvane

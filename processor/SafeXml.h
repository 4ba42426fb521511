#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// XML that comes from outside the plug-in (host projects, preset files users trade) is read here and
// nowhere else. The framework's own reader can loop forever on some damaged documents, so the text is
// parsed by pugixml, which runs in time and memory linear in its input, and only the elements and
// attributes are handed on as the framework's XmlElement. Text, comments and processing instructions
// carry nothing we read and are dropped.
namespace korvane::safexml
{

// Deeper documents are refused: ours are two levels deep, and the framework's tree classes recurse.
inline constexpr int maxDepth = 64;

// The root element of the UTF-8 text, or nullptr for anything that is not a well-formed document
// within maxDepth.
std::unique_ptr<juce::XmlElement> parse(const char* utf8, std::size_t length);
std::unique_ptr<juce::XmlElement> parse(const juce::String& text);

// The bytes of a file: UTF-8 up to the first zero byte or, after a byte-order mark, UTF-16.
std::unique_ptr<juce::XmlElement> parseFileContent(const void* data, std::size_t size);

// The leading decimal number of an attribute value, read as the framework would (white space, then an
// optional sign, digits, a point and an exponent; no number reads 0), but without its reader's
// integer overflow on long digit runs and independent of the C locale. Numbers beyond the double
// range read as infinities, the smallest ones as 0. "inf" and "nan" read as such.
double readNumber(const juce::String& text) noexcept;

// A finite number as the shortest text that reads back to the same double.
juce::String numberText(double value);

// The framework's XML-in-binary state layout: magic 0x21324356, a little-endian length, then the
// text. Takes min(size - 8, length) bytes, up to the first zero byte, as the framework does; returns
// nullptr for a blob it cannot use.
std::unique_ptr<juce::XmlElement> fromStateBlob(const void* data, int sizeInBytes);

} // namespace korvane::safexml

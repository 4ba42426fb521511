#include "processor/SafeXml.h"

#include "processor/ParameterLaws.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace korvane::safexml
{

namespace
{

// The framework's UTF-8 conversion overruns its buffer on some malformed sequences, so every string
// is checked first: each byte that does not start a well-formed sequence (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF) becomes U+FFFD.
juce::String utf8(const char* text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::string clean;
    for (std::size_t i = 0; bytes[i] != 0;)
    {
        const unsigned char b = bytes[i];
        int length = 0;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte
        if (b < 0x80)
            length = 1;
        else if (b >= 0xc2 && b <= 0xdf)
            length = 2;
        else if (b >= 0xe0 && b <= 0xef)
        {
            length = 3;
            low = b == 0xe0 ? 0xa0 : 0x80;
            high = b == 0xed ? 0x9f : 0xbf;
        }
        else if (b >= 0xf0 && b <= 0xf4)
        {
            length = 4;
            low = b == 0xf0 ? 0x90 : 0x80;
            high = b == 0xf4 ? 0x8f : 0xbf;
        }
        bool wellFormed = length > 0;
        for (int k = 1; wellFormed && k < length; ++k)
        {
            const unsigned char c = bytes[i + static_cast<std::size_t>(k)];
            wellFormed = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xbf);
        }
        if (wellFormed)
        {
            clean.append(text + i, static_cast<std::size_t>(length));
            i += static_cast<std::size_t>(length);
        }
        else
        {
            clean.append("\xef\xbf\xbd");
            ++i;
        }
    }
    return juce::String::fromUTF8(clean.data(), static_cast<int>(clean.size()));
}

// Copies one element's attributes. The first of duplicated attributes wins, as with the framework's
// reader; names the framework would not accept are skipped.
void copyAttributes(const pugi::xml_node& from, juce::XmlElement& to)
{
    for (const auto& attribute : from.attributes())
    {
        const auto name = utf8(attribute.name());
        if (juce::XmlElement::isValidXmlName(name) && !to.hasAttribute(name))
            to.setAttribute(juce::Identifier(name), utf8(attribute.value()));
    }
}

} // namespace

std::unique_ptr<juce::XmlElement> parseBuffer(const void* text, std::size_t length,
                                              pugi::xml_encoding encoding)
{
    if (text == nullptr || length == 0)
        return nullptr;
    pugi::xml_document document;
    // Character references and the five predefined entities are expanded; entities a document
    // type declares never are (so no input can grow in memory or reach a file), and nothing outside
    // the buffer is read.
    const auto result = document.load_buffer(text, length, pugi::parse_escapes, encoding);
    if (!result)
        return nullptr;
    const pugi::xml_node rootNode = document.document_element();
    const auto rootName = utf8(rootNode.name());
    if (rootNode.empty() || !juce::XmlElement::isValidXmlName(rootName))
        return nullptr;

    auto root = std::make_unique<juce::XmlElement>(rootName);
    copyAttributes(rootNode, *root);

    // Depth-first with an explicit stack, so no input can exhaust the call stack here.
    struct Pending
    {
        pugi::xml_node source;
        juce::XmlElement* target;
        int depth;
    };
    std::vector<Pending> pending{{rootNode, root.get(), 1}};
    while (!pending.empty())
    {
        const Pending item = pending.back();
        pending.pop_back();
        for (const auto& child : item.source.children())
        {
            if (child.type() != pugi::node_element)
                continue;
            if (item.depth >= maxDepth)
                return nullptr;
            const auto name = utf8(child.name());
            if (!juce::XmlElement::isValidXmlName(name))
                continue;
            auto* element = item.target->createNewChildElement(name);
            copyAttributes(child, *element);
            pending.push_back({child, element, item.depth + 1});
        }
    }
    return root;
}

double readNumber(const juce::String& text) noexcept
{
    return laws::leadingNumber(text.toRawUTF8());
}

juce::String numberText(double value)
{
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof(text), value);
    return error == std::errc() ? juce::String(text, static_cast<size_t>(end - text)) : juce::String("0");
}

std::unique_ptr<juce::XmlElement> parse(const char* text, std::size_t length)
{
    return parseBuffer(text, length, pugi::encoding_utf8);
}

std::unique_ptr<juce::XmlElement> parseFileContent(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (bytes == nullptr)
        return nullptr;
    const bool utf16 =
        size >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff));
    if (utf16)
        return parseBuffer(data, size, pugi::encoding_auto);
    return parse(static_cast<const char*>(data), ::strnlen(static_cast<const char*>(data), size));
}

std::unique_ptr<juce::XmlElement> parse(const juce::String& text)
{
    const auto raw = text.toRawUTF8();
    return parse(raw, std::strlen(raw));
}

std::unique_ptr<juce::XmlElement> fromStateBlob(const void* data, int sizeInBytes)
{
    constexpr std::uint32_t magicXmlNumber = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != magicXmlNumber)
        return nullptr;
    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (length <= 0)
        return nullptr;
    const char* text = static_cast<const char*>(data) + 8;
    const auto available = static_cast<std::size_t>(juce::jmin(sizeInBytes - 8, length));
    return parse(text, ::strnlen(text, available));
}

} // namespace korvane::safexml

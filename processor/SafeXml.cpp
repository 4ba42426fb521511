#include "SafeXml.h"

#include <pugixml.hpp>

#include <cstring>
#include <utility>
#include <vector>

namespace korvane::safexml
{

namespace
{

juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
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

std::unique_ptr<juce::XmlElement> parse(const char* text, std::size_t length)
{
    if (text == nullptr || length == 0)
        return nullptr;
    pugi::xml_document document;
    // Entities beyond the five predefined ones and character references are never expanded, and
    // nothing outside the buffer is read.
    const auto result = document.load_buffer(text, length, pugi::parse_escapes, pugi::encoding_utf8);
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

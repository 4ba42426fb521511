/*
 * Tests the number reading and writing and the XML parsing that state restore relies on.
 * `readNumber` should read text the way the framework does but saturate instead of overflowing.
 * `numberText` must give text that `readNumber` turns back into the same double. `parse` keeps
 * only elements and attributes, and refuses input nested deeper than `safexml::maxDepth`.
 */
#include "processor/SafeXml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane
{
namespace
{

TEST(SafeXml, ReadsNumbersAsTheFrameworkWouldWithoutItsOverflow)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Reading stops at the first character that cannot continue a decimal number, so the trailing
    // " dB" is ignored and "0x10" reads as the leading 0. Exponents too large or too small for a
    // double give plus or minus infinity or zero rather than wrapping.
    const std::pair<const char*, double> cases[] = {
        {"0.5", 0.5},     {"  -2e3 dB", -2000.0},  {"+7", 7.0},   {"abc", 0.0},
        {"", 0.0},        {".25", 0.25},           {"0x10", 0.0}, {"1e999999999999", inf},
        {"-1e400", -inf}, {"1e-99999999999", 0.0}, {"inf", inf},  {"100", 100.0},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(safexml::readNumber(text), expected) << text;
    // NaN never compares equal to itself, so it is checked with `isnan` rather than in the table.
    EXPECT_TRUE(std::isnan(safexml::readNumber("nan")));
    // A megabyte of digits is read in linear time, not refused.
    EXPECT_EQ(safexml::readNumber("1" + juce::String::repeatedString("0", 1 << 20) + "e-1048576"), 1.0);
}

TEST(SafeXml, NumberTextReadsBackExactly)
{
    // Covers whole numbers, negatives, a tiny value and zero, each of which must survive
    // numberText then readNumber bit for bit.
    for (double v : {0.199982, 0.625916, 53.1, 2000.0, -35.0, 1e-5, 0.0})
        EXPECT_EQ(safexml::readNumber(safexml::numberText(v)), v) << v;
}

TEST(SafeXml, KeepsElementsAndAttributesInOrderAndDropsTheRest)
{
    const auto xml = safexml::parse(juce::String(
        "<?xml version=\"1.0\"?><!-- c --><Root a=\"1\" a=\"2\" b=\"&lt;&#233;&gt;\">text<?pi x?>"
        "<One x=\"1\"><Deep/></One><![CDATA[<Not/>]]><Two/></Root>"));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Root");
    // The attribute a appears twice, and the first occurrence wins.
    EXPECT_EQ(xml->getStringAttribute("a"), "1");
    EXPECT_EQ(xml->getStringAttribute("b"), juce::String::fromUTF8("<\xc3\xa9>"));
    // The comment, the processing instruction, the text and the CDATA section produce no elements,
    // so the `<Not/>` inside CDATA is not a child.
    ASSERT_EQ(xml->getNumChildElements(), 2);
    EXPECT_EQ(xml->getChildElement(0)->getTagName(), "One");
    EXPECT_EQ(xml->getChildElement(0)->getChildElement(0)->getTagName(), "Deep");
    EXPECT_EQ(xml->getChildElement(1)->getTagName(), "Two");

    // Exactly maxDepth nested elements parse; wrapping them in one more element exceeds the limit
    // and the whole parse returns null.
    const auto atLimit = juce::String::repeatedString("<a>", safexml::maxDepth) +
                         juce::String::repeatedString("</a>", safexml::maxDepth);
    EXPECT_NE(safexml::parse(atLimit), nullptr);
    EXPECT_EQ(safexml::parse("<b>" + atLimit + "</b>"), nullptr);
}

} // namespace
} // namespace korvane

/*
 * Tests how `KorvaneProcessor` saves and restores its state. The blob is four magic bytes, a
 * 32-bit length, UTF-8 XML and a terminating zero. Each restore either applies a Korvane document
 * or, when it refuses the input, leaves every parameter as it was and leaves
 * `telemetry.stateLoads` at zero. The helpers build blobs in two ways: `blobOf` goes through the
 * framework's XML writer, while `rawBlob` and the hand-built streams wrap arbitrary bytes,
 * including malformed text.
 */
#include "ProcessorRig.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace korvane
{
namespace
{

juce::MemoryBlock blobOf(const juce::String& xml)
{
    juce::MemoryBlock block;
    // parseXML is dereferenced without a check, so only well-formed text may be passed here;
    // damaged text goes through rawBlob instead.
    juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(xml), block);
    return block;
}

// Builds one PARAM child per id, in ids::all order, with values taken from the parallel table
// below. Mix takes mixValue instead of its table entry. Any id named in skip as "|id|" is left
// out.
juce::String allParams(const juce::String& skip = {}, const juce::String& mixValue = "37")
{
    juce::String children;
    const char* values[] = {"0.3", "0.7", "0.2", "0.9", "2",  "0", "0", "37", "1",
                            "1",   "1",   "500", "1",   "-6", "1", "1", "1"};
    for (int i = 0; i < 17; ++i)
    {
        // The pipes around the id stop a short id from matching inside a longer one in the skip
        // list.
        if (skip.contains(juce::String("|") + ids::all[i] + "|"))
            continue;
        const juce::String value = juce::String(ids::all[i]) == ids::mix ? mixValue : juce::String(values[i]);
        children << "<PARAM id=\"" << ids::all[i] << "\" value=\"" << value << "\"/>";
    }
    return children;
}

TEST(State, SaveRightAfterConstructionHoldsTheDefaults)
{
    KorvaneProcessor p;
    juce::MemoryBlock block;
    p.getStateInformation(block);
    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    // Eight header bytes plus the terminating zero make nine, so anything larger carries XML.
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(bytes[0], 0x56);
    EXPECT_EQ(bytes[1], 0x43);
    EXPECT_EQ(bytes[2], 0x32);
    EXPECT_EQ(bytes[3], 0x21);
    std::uint32_t length;
    std::memcpy(&length, bytes + 4, 4);
    // The stored length counts only the XML bytes, excluding the eight header bytes and the final
    // zero.
    EXPECT_EQ(length, block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);

    const auto xml =
        juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Korvane");
    // With no root properties set yet, the root has no attributes and only the 17 PARAM children.
    EXPECT_EQ(xml->getNumAttributes(), 0);
    EXPECT_EQ(xml->getNumChildElements(), 17);
    EXPECT_EQ(xml->getChildByAttribute("id", ids::mix)->getDoubleAttribute("value"), 100.0);
    EXPECT_EQ(xml->getChildByAttribute("id", ids::link)->getDoubleAttribute("value"), 1.0);
    EXPECT_NEAR(xml->getChildByAttribute("id", ids::input)->getDoubleAttribute("value"), 0.199982, 1e-6);
}

TEST(State, RoundTripRestoresEveryValueAndTheRootProperties)
{
    KorvaneProcessor a;
    const auto source = blobOf("<Korvane>" + allParams() + "</Korvane>");
    a.setStateInformation(source.getData(), static_cast<int>(source.getSize()));
    // Root properties set after the restore must be written by the next save and read back by the
    // second instance.
    a.parameters.state.setProperty("analyzer", true, nullptr);
    a.parameters.state.setProperty("histSpan", 20, nullptr);
    a.parameters.state.setProperty("preset", "Vocal Smooth", nullptr);
    juce::MemoryBlock block;
    a.getStateInformation(block);

    KorvaneProcessor b;
    b.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    for (const char* id : ids::all)
        EXPECT_EQ(b.parameters.getRawParameterValue(id)->load(),
                  a.parameters.getRawParameterValue(id)->load())
            << id;
    // 500 is the value allParams writes for scfHz, confirming that the table values themselves
    // arrive.
    EXPECT_EQ(b.parameters.getRawParameterValue(ids::scfHz)->load(), 500.0f);
    EXPECT_EQ(b.parameters.state.getProperty("histSpan"), juce::var(20));
    EXPECT_EQ(b.parameters.state.getProperty("preset").toString(), "Vocal Smooth");
    EXPECT_TRUE(static_cast<bool>(b.parameters.state.getProperty("analyzer")));
    // Only the single restore into b counts; a's own restore is on a's telemetry.
    EXPECT_EQ(b.telemetry.stateLoads(), 1);
}

juce::MemoryBlock saved(KorvaneProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// Hosts compare state bytes to tell whether a project has changed: a state this version saved,
// restored and saved again must be the same bytes, whatever instance it is restored into.
TEST(State, SavingARestoredStateGivesTheSameBytes)
{
    struct Case
    {
        const char* what;
        std::function<void(KorvaneProcessor&)> set;
    };
    // Returns a setter seeded with a fixed value, so the same seed always gives the same parameter
    // values and root properties.
    auto randomValues = [](int seed)
    {
        return [seed](KorvaneProcessor& p)
        {
            juce::Random random(seed);
            for (auto* parameter : p.getParameters())
                parameter->setValueNotifyingHost(random.nextFloat());
            p.parameters.state.setProperty("histSpan", 20, nullptr);
            p.parameters.state.setProperty("preset", "Vocal Smooth", nullptr);
        };
    };
    const Case cases[] = {
        {"defaults", [](KorvaneProcessor&) {}},
        {"typed values",
         [](KorvaneProcessor& p)
         {
             const auto blob = blobOf("<Korvane>" + allParams() + "</Korvane>");
             p.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
         }},
        {"random 1", randomValues(1)},
        {"random 2", randomValues(2)},
        {"random 3", randomValues(3)},
    };
    for (const auto& c : cases)
    {
        KorvaneProcessor source;
        c.set(source);
        const auto first = saved(source);
        // The used instance already holds other values and root properties. Because its resaved
        // bytes must still equal first, the restore must leave nothing of that earlier state
        // behind, even when first holds only defaults.
        KorvaneProcessor fresh, used;
        randomValues(99)(used);
        for (auto* restored : {&fresh, &used})
        {
            restored->setStateInformation(first.getData(), static_cast<int>(first.getSize()));
            const auto again = saved(*restored);
            // Both blobs are printed as text so a failure shows where the bytes differ.
            EXPECT_EQ(again, first) << c.what << "\n" << first.toString() << "\n" << again.toString();
        }
    }
}

TEST(State, ValuesAreStoredAsTheShortestDecimalsThatRestoreThem)
{
    KorvaneProcessor p;
    const auto block = saved(p);
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(xml, nullptr);
    // Whole numbers keep a trailing ".0", while 0.199982 is written with just the digits needed to
    // restore the same float.
    const std::pair<const char*, const char*> expected[] = {{ids::scfHz, "200.0"},
                                                            {ids::input, "0.199982"},
                                                            {ids::mix, "100.0"},
                                                            {ids::ratio, "0.0"},
                                                            {ids::link, "1.0"}};
    for (const auto& [id, text] : expected)
        EXPECT_EQ(xml->getChildByAttribute("id", id)->getStringAttribute("value"), text) << id;

    // The long forms earlier states hold restore the same values.
    KorvaneProcessor q;
    // These longer decimals are what a save that writes every digit would hold. They must give
    // exactly the same floats as the short forms.
    const auto old = blobOf("<Korvane><PARAM id=\"input\" value=\"0.1999820023775101\"/>"
                            "<PARAM id=\"scfhz\" value=\"200.0000152587891\"/></Korvane>");
    q.setStateInformation(old.getData(), static_cast<int>(old.getSize()));
    for (const char* id : {ids::input, ids::scfHz})
        EXPECT_EQ(q.parameters.getRawParameterValue(id)->load(),
                  p.parameters.getRawParameterValue(id)->load())
            << id;
}

TEST(State, UnusableBlobsChangeNothing)
{
    KorvaneProcessor p;
    // The normalized 0.42 is the marker that every refused blob must leave untouched.
    p.parameters.getParameter(ids::mix)->setValueNotifyingHost(0.42f);
    juce::MemoryBlock good = blobOf("<Korvane>" + allParams() + "</Korvane>");
    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };
    juce::MemoryBlock wrongMagic = good;
    // Only the first magic byte is changed; the length and XML stay valid.
    static_cast<char*>(wrongMagic.getData())[0] = 0x55;
    // Only the header remains: no XML and no terminating zero.
    juce::MemoryBlock eightBytes(good.getData(), 8);
    juce::MemoryBlock zeroLength = good;
    // The four length bytes are zeroed, so the header claims an empty document.
    std::memset(static_cast<char*>(zeroLength.getData()) + 4, 0, 4);
    const Case cases[] = {
        {"wrong magic", wrongMagic},
        {"8 bytes", eightBytes},
        {"zero length", zeroLength},
        {"other root", blobOf("<Other>" + allParams() + "</Other>")},
        {"not xml", juce::MemoryBlock("\x56\x43\x32\x21\x05\x00\x00\x00<<<<<\0", 14)},
    };
    for (const auto& c : cases)
    {
        p.setStateInformation(c.blob.getData(), static_cast<int>(c.blob.getSize()));
        EXPECT_NEAR(p.parameters.getParameter(ids::mix)->getValue(), 0.42f, 1e-6) << c.name;
        EXPECT_EQ(p.telemetry.stateLoads(), 0) << c.name;
    }
}

// The framework's binary layout around text that may not be XML at all.
juce::MemoryBlock rawBlob(const juce::String& text)
{
    juce::MemoryBlock block;
    // false makes the stream overwrite block rather than append to it.
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(text.getNumBytesAsUTF8()));
    out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte(0);
    // Flushing trims block to the bytes written. Without it, block is returned before the stream's
    // destructor has run.
    out.flush();
    return block;
}

// Host projects come from disk and can be damaged in any way. None of these may hang or crash the
// host (the framework's own reader loops forever on the first); each is refused whole or read as far
// as it is well-formed XML. A hang here shows up as the test's CTest timeout.
TEST(State, DamagedXmlIsRefusedOrReadButNeverHangs)
{
    // Far deeper than the parser's depth limit, so this document must be refused rather than
    // recursed through.
    const juce::String deep =
        juce::String::repeatedString("<a>", 200000) + juce::String::repeatedString("</a>", 200000);
    // Each entity repeats the one before it eight times, so d would expand to 10 × 8 × 8 × 8 =
    // 5120 characters if it were ever expanded.
    const juce::String laughs =
        "<!DOCTYPE Korvane [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]>";
    struct Case
    {
        const char* name;
        juce::String text;
        // 42 is the raw mix value that the normalized 0.42 set below produces. 37 is what
        // allParams writes, so 37 means the document was read.
        float mixAfter; // 42 when the blob must be refused
    };
    // The first literal is split between "<?" and "?>" so that the two question marks cannot form
    // a trigraph.
    const Case cases[] = {
        {"empty instruction then text",
         "<Korvane><?"
         "?>9" +
             allParams() + "</Korvane>",
         42.0f},
        {"instruction then text", "<Korvane><?x y?>9" + allParams() + "</Korvane>", 37.0f},
        {"unterminated instruction", "<Korvane><?x " + allParams(), 42.0f},
        {"nested 200000 deep", "<Korvane>" + allParams() + deep + "</Korvane>", 42.0f},
        {"entity bomb, never expanded", laughs + "<Korvane>" + allParams() + "<x v=\"&d;\"/></Korvane>",
         37.0f},
        {"unclosed root", "<Korvane>" + allParams(), 42.0f},
        {"mismatched end tag", "<Korvane>" + allParams() + "</Other>", 42.0f},
    };
    for (const auto& c : cases)
    {
        KorvaneProcessor p;
        p.parameters.getParameter(ids::mix)->setValueNotifyingHost(0.42f);
        const auto blob = rawBlob(c.text);
        p.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        EXPECT_NEAR(p.parameters.getRawParameterValue(ids::mix)->load(), c.mixAfter, 1e-4) << c.name;
        // A refused blob must not count as a load, and a read one counts exactly once.
        EXPECT_EQ(p.telemetry.stateLoads(), c.mixAfter == 42.0f ? 0 : 1) << c.name;
    }
}

// Text that is not valid UTF-8 reaches the tree as U+FFFD rather than through the framework's
// converter, which overruns its buffer on some malformed sequences.
TEST(State, MalformedUtf8BecomesReplacementCharacters)
{
    KorvaneProcessor p;
    // Built byte by byte: a juce::String would already have re-encoded the malformed text.
    juce::MemoryBlock bytes;
    {
        // The literal is split before B so that B is not taken as part of the preceding hex
        // escape.
        const char head[] = "<Korvane preset=\"A\xf0\xed\xa0\x80"
                            "B\">";
        const auto tail = allParams() + "</Korvane>";
        juce::MemoryOutputStream out(bytes, false);
        out.writeInt(0x21324356);
        // sizeof(head) includes the literal's own terminating zero, which is not part of the XML.
        out.writeInt(static_cast<int>(sizeof(head) - 1 + tail.getNumBytesAsUTF8()));
        out.write(head, sizeof(head) - 1);
        out.write(tail.toRawUTF8(), tail.getNumBytesAsUTF8());
        out.writeByte(0);
    }
    p.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
    EXPECT_EQ(p.telemetry.stateLoads(), 1);
    // A lone lead byte and an encoded surrogate are not UTF-8: one replacement per byte.
    EXPECT_EQ(p.parameters.state.getProperty("preset").toString(),
              juce::String::fromUTF8("A\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
                                     "B"));
}

// Inputs the fuzzer once crashed on, replayed as the harness feeds them: text is wrapped in the
// binary layout unless it already starts with the magic number.
TEST(State, FuzzerFindingsRestoreSafely)
{
    // The folder comes from the KORVANE_FUZZ_REGRESSIONS definition and holds one file per input,
    // named state-*.
    const juce::File folder(KORVANE_FUZZ_REGRESSIONS);
    const auto files = folder.findChildFiles(juce::File::findFiles, false, "state-*");
    // An empty or misplaced folder fails here instead of passing with nothing checked.
    ASSERT_FALSE(files.isEmpty()) << folder.getFullPathName();
    for (const auto& file : files)
    {
        juce::MemoryBlock data;
        ASSERT_TRUE(file.loadFileAsData(data));
        juce::MemoryBlock blob;
        // Input that already begins with the magic bytes is used as it stands; anything else is
        // wrapped the same way rawBlob does.
        if (data.getSize() >= 4 && std::memcmp(data.getData(), "\x56\x43\x32\x21", 4) == 0)
            blob = data;
        else
        {
            juce::MemoryOutputStream out(blob, false);
            out.writeInt(0x21324356);
            out.writeInt(static_cast<int>(data.getSize()));
            out.write(data.getData(), data.getSize());
            out.writeByte(0);
        }
        KorvaneProcessor p;
        p.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        // The only requirement is that every parameter ends finite; whether the input was applied
        // or refused is not checked.
        for (auto* parameter : p.getParameters())
            EXPECT_TRUE(std::isfinite(parameter->getValue())) << file.getFileName();
    }
}

TEST(State, RootTagInAnotherCaseIsAccepted)
{
    KorvaneProcessor p;
    // The root tag is matched without regard to case.
    const auto blob = blobOf("<KORVANE>" + allParams() + "</KORVANE>");
    p.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_EQ(p.parameters.getRawParameterValue(ids::mix)->load(), 37.0f);
    EXPECT_EQ(p.telemetry.stateLoads(), 1);
}

TEST(State, MissingParametersGetTheirDefaultsAndTheHostIsTold)
{
    // Records the index of each parameter whose change is reported to listeners.
    struct Counter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
        {
            changed.add(index);
        }
        // Must be overridden to make the listener concrete; other changes are ignored here.
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        juce::Array<int> changed;
    } counter;

    KorvaneProcessor p;
    p.parameters.getParameter(ids::match)->setValueNotifyingHost(1.0f);
    p.parameters.getParameter(ids::track)->setValueNotifyingHost(1.0f);
    // The listener is added only after the two parameters are set, so only changes made by the
    // restore are recorded.
    p.addListener(&counter);
    const auto blob = blobOf("<Korvane>" + allParams("|match|track|") + "</Korvane>");
    p.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    p.removeListener(&counter);
    // match and track were 1 before the restore and are absent from the blob, so they fall back to
    // their defaults of 0.
    EXPECT_EQ(p.parameters.getRawParameterValue(ids::match)->load(), 0.0f);
    EXPECT_EQ(p.parameters.getRawParameterValue(ids::track)->load(), 0.0f);
    EXPECT_EQ(p.parameters.getRawParameterValue(ids::mix)->load(), 37.0f);
    // The parameters at indices 15 and 16 must have been reported among those changes.
    EXPECT_TRUE(counter.changed.contains(15));
    EXPECT_TRUE(counter.changed.contains(16));
}

TEST(State, NonFiniteValuesBecomeDefaultsAndUnknownIdsAreKept)
{
    for (const char* bad : {"nan", "inf", "-inf"})
    {
        KorvaneProcessor p;
        const auto blob =
            blobOf("<Korvane>" + allParams({}, bad) + "<PARAM id=\"future\" value=\"3\"/></Korvane>");
        p.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        // The non-finite mix falls back to its default of 100, while the other values, such as
        // input at 0.3, are still applied.
        EXPECT_EQ(p.parameters.getRawParameterValue(ids::mix)->load(), 100.0f) << bad;
        EXPECT_EQ(p.parameters.getRawParameterValue(ids::input)->load(), 0.3f);

        juce::MemoryBlock again;
        p.getStateInformation(again);
        const auto xml =
            juce::AudioProcessor::getXmlFromBinary(again.getData(), static_cast<int>(again.getSize()));
        // The unknown PARAM must survive into the next save with its text unchanged.
        ASSERT_NE(xml->getChildByAttribute("id", "future"), nullptr);
        EXPECT_EQ(xml->getChildByAttribute("id", "future")->getStringAttribute("value"), "3");
    }
}

} // namespace
} // namespace korvane

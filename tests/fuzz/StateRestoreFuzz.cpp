// libFuzzer harness: a host hands the plug-in any bytes as a saved state. Restoring must finish, never
// crash, and leave every parameter finite and within its range.
//
// The input is the XML text, wrapped in the framework's binary layout, so the fuzzer spends its time
// on the XML rather than on finding the magic number; an input starting with the magic bytes is
// passed on as it stands, header and all.
#include "processor/KorvaneProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

// Made once and never destroyed: the fuzzer exits from inside its loop, and the framework's
// shutdown must not race the static destructors.
korvane::KorvaneProcessor& processor()
{
    static auto* juce = new juce::ScopedJuceInitialiser_GUI;
    static auto* p = new korvane::KorvaneProcessor;
    juce::ignoreUnused(juce);
    return *p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& p = processor();
    juce::MemoryBlock blob;
    if (size >= 4 && std::memcmp(data, "\x56\x43\x32\x21", 4) == 0)
        blob.append(data, size);
    else
    {
        juce::MemoryOutputStream out(blob, false);
        out.writeInt(0x21324356);
        out.writeInt(static_cast<int>(size));
        out.write(data, size);
        out.writeByte(0);
    }
    p.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));

    for (auto* parameter : p.getParameters())
    {
        const float v = parameter->getValue();
        if (!std::isfinite(v) || v < 0.0f || v > 1.0f)
            std::abort();
    }
    juce::MemoryBlock saved;
    p.getStateInformation(saved);
    return 0;
}

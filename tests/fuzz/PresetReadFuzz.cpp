// libFuzzer harness: users trade preset files, so readPresetFile sees any bytes. Reading must finish,
// never crash, and either refuse the file leaving the records untouched, or fill them with values
// inside the parameters' ranges.
#include "presets/PresetFile.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace
{

const juce::File& scratchFile()
{
    static auto* juce = new juce::ScopedJuceInitialiser_GUI; // never destroyed, as in the state harness
    juce::ignoreUnused(juce);
    static const juce::File file =
        juce::File("/dev/shm").isDirectory()
            ? juce::File("/dev/shm").getChildFile("korvane-fuzz-" + juce::String(getpid()) + ".kvpreset")
            : juce::File::createTempFile(".kvpreset");
    return file;
}

bool within(float v, const korvane::params::Spec& spec)
{
    return std::isfinite(v) && v >= spec.minimum && v <= spec.maximum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto& file = scratchFile();
    if (!file.replaceWithData(data, size))
        std::abort();
    korvane::PresetSettings s;
    korvane::PresetExtSettings e;
    if (korvane::readPresetFile(file, s, e))
    {
        namespace params = korvane::params;
        // Knob positions are taken as stored (the parameters limit them when applied), but must be
        // numbers; everything the reader limits itself must be within range.
        const bool ok = std::isfinite(s.input) && std::isfinite(s.output) && std::isfinite(s.attack) &&
                        std::isfinite(s.release) && s.ratio >= 0 && s.ratio <= 4 &&
                        within(s.mix, params::mix) && within(s.scfHz, params::scfHz) &&
                        (s.link == 0 || s.link == 1) && within(e.extDb, params::extDb);
        if (!ok)
            std::abort();
    }
    else if (!(s == korvane::PresetSettings{}) || !(e == korvane::PresetExtSettings{}))
        std::abort();
    return 0;
}

/*
 * Maps the 0..1 knob positions of the level, attack and release dials and the sidechain filter to
 * the values the panel prints, with inverses for typed entry, and reads numbers and ratio choices
 * out of typed text. The level, attack and release inverses return a position within 0..1 for any
 * input, NaN included.
 */
#include "processor/ParameterLaws.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace korvane::laws
{

namespace
{
constexpr double lowerSegmentEnd = 0.2470134077614349;
constexpr double lowerSlope = 97.1676;
constexpr double lowerOffset = -60.0017;
} // namespace

double levelDb(double x) noexcept
{
    if (x <= 0.0)
        return -std::numeric_limits<double>::infinity();
    // Linear in dB below the segment end: 0.1 gives 0.1 * 97.1676 - 60.0017, about -50.3 dB.
    if (x <= lowerSegmentEnd)
        return x * lowerSlope + lowerOffset;
    // Above it, 48 dB span the rest of the travel: 0.625 gives -18 dB, and 1.0 or more gives 0 dB.
    return (std::min(x, 1.0) - 1.0) * 48.0;
}

double positionForLevelDb(double d) noexcept
{
    if (std::isnan(d))
        return 0.0;
    if (d > 0.0)
        d = -d;
    // Here -12 dB gives 0.75; levels below -36 dB use the lower segment's inverse, and -inf or
    // anything at or below its offset gives 0.
    if (d >= -36.0)
        return d / 48.0 + 1.0;
    if (d <= lowerOffset)
        return 0.0;
    return (d - lowerOffset) / lowerSlope;
}

double attackDial(double x) noexcept
{
    // The bottom 0.0098 of travel rests at 1; above it a small quadratic bend rides on a linear
    // rise, so 0.5 gives about 4.0 and 1.0 gives 7.
    if (x <= 0.0098)
        return 1.0;
    const double a = std::min(1.0, (x - 0.0098) / 0.9902);
    return (a * 0.01972 * (1.0 - a) + a) * 6.0 + 1.0;
}

double positionForAttackDial(double v) noexcept
{
    if (!(v > 1.0))
        return 0.0;
    if (v >= 7.0)
        return 1.0;
    // Bisection holds because the dial rises monotonically over this interval; 40 halvings leave
    // it under 1e-12 wide.
    double low = 0.0098, high = 1.0;
    for (int i = 0; i < 40; ++i)
    {
        const double m = (low + high) * 0.5;
        if (v > attackDial(m))
            low = m;
        else
            high = m;
    }
    return (low + high) * 0.5;
}

double releaseDial(double x) noexcept
{
    return std::clamp(x, 0.0, 1.0) * 6.0 + 1.0;
}

double positionForReleaseDial(double v) noexcept
{
    if (std::isnan(v))
        return 0.0;
    return std::clamp((v - 1.0) / 6.0, 0.0, 1.0);
}

float scfHzFromNormalised(float p) noexcept
{
    return 53.1f * std::pow(2000.0f / 53.1f, p);
}

float normalisedFromScfHz(float hz) noexcept
{
    return std::log(hz / 53.1f) / std::log(2000.0f / 53.1f);
}

double leadingNumber(const char* text) noexcept
{
    // strtod in the "C" locale: a host's locale may use a decimal comma.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (text == nullptr)
        return 0.0;
    const char* digits = text;
    while (*digits == ' ' || (*digits >= '\t' && *digits <= '\r') || *digits == '-' || *digits == '+')
        ++digits;
    // strtod would read hexadecimal, so a 0x prefix after white space and signs reads 0.
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        return 0.0;
    // If the "C" locale could not be created, plain strtod uses the process locale.
    return cLocale != static_cast<locale_t>(nullptr) ? strtod_l(text, nullptr, cLocale)
                                                     : std::strtod(text, nullptr);
}

int ratioIndexFromText(std::string_view text) noexcept
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i + 3 <= text.size(); ++i)
        if (lower(text[i]) == 'a' && lower(text[i + 1]) == 'l' && lower(text[i + 2]) == 'l')
            return 4;

    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long value = 0;
    // Digits stop being read once the value reaches 1000, so long runs cannot overflow; "8000"
    // falls to the default.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 1000; ++i)
        value = value * 10 + (text[i] - '0');
    // A minus sign makes -8 miss every case; "12:1" reads 12 and picks index 2, while "120" or no
    // digits gives 0, which is 4:1.
    switch (negative ? -value : value)
    {
    case 8:
        return 1;
    case 12:
        return 2;
    case 20:
        return 3;
    default:
        return 0;
    }
}

} // namespace korvane::laws

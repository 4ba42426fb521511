/*
 * Maps coefficient names to fields of ModelCoefficients so a record can be set key by key, and
 * holds the built-in key/value table that the default constructor applies over the member
 * initialisers. setCoefficient tries single-valued names first, then the names accepted but not
 * stored, then indexed names made of a prefix and an element number. The first full match stores
 * the value and returns true; anything else returns false with the record unchanged. The default
 * constructor replays the built-in rows through setCoefficient in table order.
 */
#include "engine/ModelCoefficients.h"

namespace korvane
{

namespace
{

// One settable single-valued field: its key and where it lives.
struct PlainKey
{
    const char* name;
    // A pointer to a double member, so one loop can write any listed field through this->*field.
    double ModelCoefficients::*field;
};

using C = ModelCoefficients;

// Every single-valued field has a key of its own name.
constexpr PlainKey plainKeys[] = {
    {"v0", &C::v0},
    {"dv", &C::dv},
    {"idle", &C::idle},
    {"idleAll", &C::idleAll},
    {"kneeAll", &C::kneeAll},
    {"tauAmax", &C::tauAmax},
    {"tauAmin", &C::tauAmin},
    {"gamA", &C::gamA},
    {"tauRmax", &C::tauRmax},
    {"tauRmin", &C::tauRmin},
    {"gamR", &C::gamR},
    {"dVt", &C::dVt},
    {"dI0", &C::dI0},
    {"rMax", &C::rMax},
    {"asym", &C::asym},
    {"kRall", &C::kRall},
    {"tauRmaxAll", &C::tauRmaxAll},
    {"tauRminAll", &C::tauRminAll},
    {"gamRAll", &C::gamRAll},
    {"tauAmaxAll", &C::tauAmaxAll},
    {"tauAminAll", &C::tauAminAll},
    {"gamAAll", &C::gamAAll},
    {"dVtAll", &C::dVtAll},
    {"dI0All", &C::dI0All},
    {"asymAll", &C::asymAll},
    {"rMaxAll", &C::rMaxAll},
    {"detKpow", &C::detKpow},
    {"zMaxAll", &C::zMaxAll},
    {"zSatAll", &C::zSatAll},
    {"zThrAll", &C::zThrAll},
    {"zPowAll", &C::zPowAll},
    {"tauZ1aAll", &C::tauZ1aAll},
    {"tauZ1All", &C::tauZ1All},
    {"tauZupAll", &C::tauZupAll},
    {"tauZdnAll", &C::tauZdnAll},
    {"zrSatAll", &C::zrSatAll},
    {"tauZrUpAll", &C::tauZrUpAll},
    {"tauZrDnAll", &C::tauZrDnAll},
    {"kRsAll", &C::kRsAll},
    {"kRzAll", &C::kRzAll},
    {"kRz", &C::kRz},
    {"kZb", &C::kZb},
    {"zSatN", &C::zSatN},
    {"kapAll", &C::kapAll},
    {"gapScale", &C::gapScale},
    {"gapT", &C::gapT},
    {"gapT2", &C::gapT2},
    {"zGapAll", &C::zGapAll},
    {"tauPkAll", &C::tauPkAll},
    {"tauPkUpAll", &C::tauPkUpAll},
    {"tauX", &C::tauX},
    {"tauY", &C::tauY},
    {"zGain", &C::zGain},
    {"tauZ", &C::tauZ},
    {"capGrow", &C::capGrow},
    {"clipGateDb", &C::clipGateDb},
};

// Keys of values that no stage reads: accepted, nothing stored.
constexpr std::string_view unreadKeys[] = {"zGainAll", "zThr"};

// One settable array: the key prefix, an accessor to its first element and the element count that
// bounds the number after the prefix.
struct IndexedKey
{
    const char* prefix;
    // Captureless lambdas convert to this plain function pointer, which lets the table be a simple
    // aggregate.
    double* (*elements)(C&);
    int count;
};

// Tried in this order; the longer "lnRhoAll" precedes "lnRho".
const IndexedKey indexedKeys[] = {
    {"gapC", [](C& c) { return c.gapC.data(); }, 12},
    {"railDb", [](C& c) { return c.railDb.data(); }, 5},
    {"preFadeDb", [](C& c) { return c.preFadeDb.data(); }, 6},
    {"preFadeV", [](C& c) { return c.preFadeV.data(); }, 6},
    {"preSatU", [](C& c) { return c.preSatU.data(); }, 2},
    {"preSatM", [](C& c) { return c.preSatM.data(); }, 2},
    {"clipT", [](C& c) { return c.clipT.data(); }, 2},
    {"clipN", [](C& c) { return c.clipN.data(); }, 2},
    {"lnRhoAll", [](C& c) { return c.lnRhoAll.data(); }, 13},
    {"lnRho", [](C& c) { return c.lnRho.data(); }, 13},
    {"kA", [](C& c) { return c.kA.data(); }, 5},
    {"kTz", [](C& c) { return c.kTz.data(); }, 5},
    {"kZ", [](C& c) { return c.kZ.data(); }, 5},
    {"a", [](C& c) { return c.a.data(); }, 5},
    {"b", [](C& c) { return c.b.data(); }, 5},
};

// One to three decimal digits, no leading zero except "0" itself; -1 when malformed.
int parseElementNumber(std::string_view digits) noexcept
{
    // At most three digits, so n never exceeds 999 and cannot overflow an int.
    if (digits.empty() || digits.size() > 3)
        return -1;
    // Rejecting leading zeros stops "lnRho01" from naming the same element as "lnRho1".
    if (digits.size() > 1 && digits[0] == '0')
        return -1;
    int n = 0;
    for (char ch : digits)
    {
        // Any non-digit, including a sign, fails, so "gapC-1" is rejected.
        if (ch < '0' || ch > '9')
            return -1;
        // "12" builds 1 and then 12.
        n = n * 10 + (ch - '0');
    }
    return n;
}

} // namespace

// The constructor discards setCoefficient's result, so a row whose key matches nothing leaves the
// record as it was. The rows overwrite the member initialisers field by field, and a key appearing
// twice would keep its later value.
const std::array<ModelCoefficients::BuiltInRow, 110> ModelCoefficients::builtInTable = {{
    {"lnRho0", -13.899999999999995},
    {"lnRho1", -8.019373274800344},
    {"lnRho2", -3.5050970296325357},
    {"lnRho3", -0.6898044647842531},
    {"lnRho4", 0.6628854960796111},
    {"lnRho5", 1.5725465509841225},
    {"lnRho6", 2.2892048529815403},
    {"lnRho7", 2.8909119017840106},
    {"lnRho8", 3.4144220200252446},
    {"lnRho9", 3.9008507651491384},
    {"lnRho10", 4.373529317734153},
    {"lnRho11", 4.879087015427644},
    {"lnRho12", 4.879087015427644},
    {"idle", 0.04616370064247185},
    {"idleAll", -0.3279667483895728},
    {"a1", 0.03945363201049328},
    {"a2", 0.061029576712562913},
    {"a3", 0.08591920570107578},
    {"a4", 0.059425720446766},
    {"a0", 0},
    {"b1", 0.5609620496268649},
    {"b2", 0.3510405749084858},
    {"b3", 0.1687407335703864},
    {"b4", 0.47884310685464204},
    {"tauAmax", 0.00579285920005745},
    {"tauAmin", 6.380056841726062e-07},
    {"gamA", 1.3032158311307955},
    {"tauRmax", 0.8528038986594949},
    {"tauRmin", 0.04972424049170216},
    {"gamR", 0.9889068265123929},
    {"dVt", 0.03373812018018808},
    {"dI0", 82.46790112597944},
    {"asym", -0.04998836240154492},
    {"kA1", 1.048561638633677},
    {"kA2", 1.036637165473016},
    {"kA3", 1.226048051766215},
    {"kA4", 1.2369402200665032},
    {"kRall", 0.6109821236898387},
    {"kapAll", 0.3188152398535573},
    {"gapScale", 0.5025483097736124},
    {"gapT", 0.0655},
    {"gapT2", 0.07829488097371912},
    {"zGapAll", -0.11206695469326013},
    {"zMaxAll", 0.803632128621128},
    {"zSatAll", 0.012451642870611523},
    {"zThrAll", 0.022304152747636658},
    {"zPowAll", 1.8957248825258561},
    {"tauZ1aAll", 0.0005977114548426027},
    {"tauZ1All", 0.04098212113877026},
    {"tauZupAll", 2.664712110163017},
    {"tauZdnAll", 3.1677948892842576},
    {"kRzAll", 0.7871899958762849},
    {"zrSatAll", 9.03493289866205e-07},
    {"tauZrUpAll", 3.813838720952428},
    {"tauZrDnAll", 1.7060487830377924},
    {"kRsAll", 0.5783759131756452},
    {"tauPkAll", 0.0003356495834751039},
    {"tauPkUpAll", 0},
    {"detKpow", 1.0602480223697128},
    {"rMax", 5127843.650920118},
    {"zGain", 0.7614158716159916},
    {"tauZ", 1.3794134135692757},
    {"kZ1", 0.8293353812355029},
    {"kZ2", 0.8090093220273625},
    {"kZ3", 0.6323773806800256},
    {"kZ4", 1},
    {"kRz", 15.43850364967822},
    {"tauX", 6.598513407652077},
    {"tauY", 2.412007973467801},
    {"kZb", 3.089660369500744},
    {"zSatN", 0.3276881426455725},
    {"kTz1", 1},
    {"kTz2", 1.1898139672520966},
    {"kTz3", 1},
    {"gapC0", 3.659334812350456},
    {"gapC1", 0.9664532118535984},
    {"gapC2", 0.5400469824351675},
    {"gapC3", 0.20351473147617885},
    {"gapC4", 0.1494637371937916},
    {"gapC5", 0.10362853009186303},
    {"gapC6", 0.07563742624991199},
    {"gapC7", 0.059464619725989064},
    {"gapC8", 0.05645783555598304},
    {"gapC9", 0.03899119565660827},
    {"gapC10", 0.009495576488591574},
    {"gapC11", 0.006890646125353228},
    {"lnRhoAll0", -9},
    {"lnRhoAll1", -2.4804196571997927},
    {"lnRhoAll2", -1.6600329080343075},
    {"lnRhoAll3", -0.3984731563825358},
    {"lnRhoAll4", 0.5981138124605132},
    {"lnRhoAll5", 1.4134248193934569},
    {"lnRhoAll6", 2.1689711392410045},
    {"lnRhoAll7", 2.8056476851974446},
    {"lnRhoAll8", 3.364178958756619},
    {"lnRhoAll9", 3.96204},
    {"lnRhoAll10", 4.53036},
    {"lnRhoAll11", 5.0742},
    {"lnRhoAll12", 5.59676},
    {"kneeAll", 0.0332891902997491},
    {"tauRmaxAll", 1.181874012903462},
    {"tauRminAll", 0.07133196125286576},
    {"gamRAll", 0.9713958122254063},
    {"tauAmaxAll", 0.004282507534295422},
    {"tauAminAll", 5.857701231325445e-08},
    {"gamAAll", 1.4197122309593213},
    {"dVtAll", 0.04810973511292897},
    {"dI0All", 91.157967897963},
    {"asymAll", -0.044560514413092174},
    {"rMaxAll", 3988.102866110645},
}};

ModelCoefficients::ModelCoefficients() noexcept
{
    // Applied on top of the member initialisers; the private Raw constructor skips this loop and
    // keeps the initialisers alone.
    for (const auto& row : builtInTable)
        setCoefficient(row.key, row.value);
}

bool ModelCoefficients::setCoefficient(std::string_view key, double value) noexcept
{
    // Exact, case-sensitive comparison against each plain key in turn; the first match wins.
    for (const auto& plain : plainKeys)
    {
        if (key == plain.name)
        {
            // Writes through the member pointer into this record.
            this->*plain.field = value;
            return true;
        }
    }

    // These keys report success but store nothing.
    for (const std::string_view unread : unreadKeys)
        if (key == unread)
            return true;

    // A prefix match whose suffix fails to parse or is out of range falls through to later
    // prefixes. "lnRhoAll3" therefore reaches lnRhoAll[3] even when tested against "lnRho", whose
    // suffix "All3" fails to parse.
    for (const auto& indexed : indexedKeys)
    {
        const std::string_view prefix(indexed.prefix);
        if (!key.starts_with(prefix))
            continue;
        // The suffix after the prefix, e.g. "gapC11" gives 11, which is below 12 and so is stored.
        const int n = parseElementNumber(key.substr(prefix.size()));
        // The upper bound is exclusive: "railDb5" parses to 5, which is not below 5, so it is
        // rejected.
        if (n >= 0 && n < indexed.count)
        {
            indexed.elements(*this)[n] = value;
            return true;
        }
    }
    // No table matched, so nothing was written.
    return false;
}

} // namespace korvane

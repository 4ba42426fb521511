#pragma once

#include <array>
#include <limits>
#include <string_view>

namespace korvane
{

// The data that fixes one instance of the FET gain-cell model: the FET resistance curve, the
// detector and timing network, the ALL-mode variants and the distortion stages. Arrays indexed by
// ratio use the order 4:1, 8:1, 12:1, 20:1, ALL. A NaN marks a value that is not given; the
// stages that read it resolve the stated fallback, never the record itself.
struct ModelCoefficients
{
    static constexpr double notGiven = std::numeric_limits<double>::quiet_NaN();

    double v0 = 0.0;
    double dv = 0.02;
    std::array<double, 13> lnRho{-9, -6, -2.75, -0.8, 0.65, 1.62, 2.37, 3.04, 3.6, 4.1, 4.3, 4.5, 4.7};
    double idle = 0.05;
    double idleAll = -0.45;
    std::array<double, 13> lnRhoAll{notGiven, notGiven, notGiven, notGiven, notGiven, notGiven, notGiven,
                                    notGiven, notGiven, notGiven, notGiven, notGiven, notGiven};
    double kneeAll = notGiven;
    std::array<double, 5> railDb{38.96, 40.35, 40.7, 40.36, 42.98};
    std::array<double, 5> a{0, 0.04234, 0.06656, 0.09244, 0.11777};
    std::array<double, 5> b{1, 0.5877, 0.3744, 0.2313, 0.2861};
    double tauAmax = 0.0088;
    double tauAmin = 0.00038;
    double gamA = 1.0;
    double tauRmax = 1.92;
    double tauRmin = 0.064;
    double gamR = 1.0;
    double dVt = 0.003;
    double dI0 = 20.0;
    double rMax = 0.0;
    double asym = 0.0;
    std::array<double, 5> kA{1, 1.2, 1.3, 1.4, 2.5};
    std::array<double, 5> kTz{1, 1, 1, 1, 1};
    double kRall = 0.43;
    double tauRmaxAll = notGiven;
    double tauRminAll = notGiven;
    double gamRAll = notGiven;
    double tauAmaxAll = notGiven;
    double tauAminAll = notGiven;
    double gamAAll = notGiven;
    double dVtAll = notGiven;
    double dI0All = notGiven;
    double asymAll = notGiven;
    double rMaxAll = notGiven;
    double detKpow = 1.0;
    double zMaxAll = 0.85;
    double zSatAll = 0.017;
    double zThrAll = 0.014;
    double zPowAll = 1.0;
    double tauZ1aAll = 0.015;
    double tauZ1All = 0.2;
    double tauZupAll = 3.0;
    double tauZdnAll = 3.0;
    double zrSatAll = 0.02;
    double tauZrUpAll = 1.6;
    double tauZrDnAll = 4.0;
    double kRsAll = 0.0;
    double kRzAll = 0.0;
    double kRz = 0.0;
    double kZb = 0.0;
    double zSatN = 0.0;
    double kapAll = 1.0;
    double gapScale = 0.25;
    double gapT = 0.096;
    double gapT2 = 0.08;
    double zGapAll = 0.0;
    double tauPkAll = 0.01;
    double tauPkUpAll = 0.0;
    std::array<double, 12> gapC{3.34,  0.86,  0.49,  0.25,  0.176, 0.137,
                                0.117, 0.078, 0.058, 0.049, 0.029, 0.02};
    double tauX = 0.0;
    double tauY = 0.67;
    double zGain = 0.8;
    double tauZ = 1.76;
    std::array<double, 5> kZ{1, 1, 1, 1, 1};
    std::array<double, 6> depthDb{-9, -12, -15, -18, -22, -26};  // no key: not settable by name
    std::array<double, 6> depthV{1, 0.85, 0.72, 0.5, 0.27, 0.2}; // no key: not settable by name
    double capGrow = 0.08;
    std::array<double, 6> preFadeDb{-28, -31, -34, -37, -40, -43};
    std::array<double, 6> preFadeV{1, 0.894, 0.668, 0.556, 0.411, 0.34};
    std::array<double, 2> clipT{0.57, 0.35};
    std::array<double, 2> clipN{10, 8};
    double clipGateDb = 3.0;
    std::array<double, 2> preSatU{24, notGiven};
    std::array<double, 2> preSatM{5, 5};

    // Construction defaults only, without the built-in table.
    static ModelCoefficients constructionDefaults() noexcept { return ModelCoefficients(Raw{}); }

    // Construction defaults with the built-in table applied: what every model starts with.
    ModelCoefficients() noexcept;

    // Stores value into the field named by key ("idle", "lnRho12", "gapC0", ...). Unknown or
    // malformed keys return false and change nothing. Keys are case-sensitive. "zGainAll" and
    // "zThr" name values no stage reads: they are accepted (true) and change nothing, so stored
    // coefficient sets that carry them still load.
    bool setCoefficient(std::string_view key, double value) noexcept;

    // Number of doubles in the record (arrays counted element by element).
    static constexpr int valueCount = 156;

    struct BuiltInRow
    {
        const char* key;
        double value;
    };
    static const std::array<BuiltInRow, 110> builtInTable;

  private:
    struct Raw
    {
    };
    explicit ModelCoefficients(Raw) noexcept {}
};

} // namespace korvane

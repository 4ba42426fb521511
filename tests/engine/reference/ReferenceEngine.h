#pragma once

// A plain model of the compressor engine, written from docs/gain-cell-model.md and nothing else:
// one sample at a time, double precision, every power, division and Newton step as the equations
// state them, no chunks, no vectors, no precomputed tables beyond the ones the model itself defines
// (the gain-cell tables, built here from the resistance curve). It shares no code with the engine;
// it reads only the engine's data: the coefficient record, the knob-law, scale, detector, shaper and
// HF tables, and the stored minimum-phase filters. It is slow on purpose and exists to be compared
// with the fast engine.

#include "engine/CompressorSettings.h"
#include "engine/ModelCoefficients.h"

#include <array>
#include <vector>

namespace korvane::reference
{

// The gain-cell tables of one family (ratio modes or ALL), on the shared voltage grid.
struct Family
{
    std::vector<float> gain, depth, fade;
    double maxGain = 1.0;
    double referenceVoltage = 0.0;
};

struct Tables
{
    static constexpr int size = 4096;
    double xMin = 0.0, step = 1.0;
    std::array<Family, 2> family; // 0: ratio modes, 1: ALL
    std::array<double, 5> rail{};

    explicit Tables(const ModelCoefficients& c);
    double position(double v) const;
    double lookup(const std::vector<float>& t, double v) const;
    double slope(const std::vector<float>& t, double v) const;
};

// The per-setting constants of one model.
struct Constants
{
    int r = 0;
    bool all = false;
    double gainIn = 1.0, gainOut = 1.0;
    double tauA = 0.0, kAtt = 0.0, kRel = 0.0;
    double I = 1.0, J = 1.0;
    double Ud = 0.0, Vd = 0.0, kR = 0.0, asym = 0.0;
    double kX = 0.0, kY = 0.0, kZt = 0.0, zDrive = 0.0, zSat = 0.0;
    double kPkFall = 0.0, kPkRise = 1.0;
    double rateZup = 0.0, rateZdn = 0.0, rateZ1a = 0.0, rateZ1 = 0.0, rateZrUp = 0.0, rateZrDn = 0.0;
    double gapRate = 0.0;
    double vIdle = 0.0, knee = 0.0, kap = 1.0, aR = 0.0, bR = 1.0, P = 1.0, kz = 0.0, Gmax = 1.0;
    std::array<double, 13> shaper{};
    double x2 = 0.0, kq = 0.0, evenFloor = 1.0;
    double rail = 0.0;
    bool limiter = false;
    double limiterU = 1.0, limiterM = 1.0;
    bool clip = false;
    double gRail = 1.0, clipTop = 1.0, clipSpan = 1.0, clipScale = 1.0, clipN = 1.0;
};

Constants constantsFor(const ModelCoefficients& c, const Tables& t, const CompressorSettings& s, double F);

struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;
    void design(double w0, double q);
    double run(double x);
};

struct FirstOrder
{
    double b0 = 1, b1 = 0, a1 = 0, xPrev = 0, yPrev = 0;
    void highPass(double fc, double fs);
    void shelf(double fz, double fp, double fs);
    double run(double x);
};

// One gain-cell model: one channel, or two sharing one control voltage.
class Model
{
  public:
    void setLowLatency(bool on) { lowLatency_ = on; }
    void prepare(double fs);
    void applySettings(const CompressorSettings& s);
    void setSidechainOptions(double scfHz, bool punch, bool ext, double extDb);
    void setHf(bool on);
    void setMatch(double gain);
    void reset();
    void process(float* ch0, float* ch1, int n, const float* extLeft, const float* extRight, float* trace);
    void copyStateFrom(const Model& o);
    void copyChannelFrom(const Model& o, int src, int dst);

    double idleGain() const { return tables_.lookup(family().gain, k_.vIdle); }
    double gainReductionDb() const;
    int latency() const { return latency_; }
    int halfLength() const { return Gh_; }
    int factor() const { return factor_; }
    const std::vector<double>& taps() const { return h_; }
    const CompressorSettings& settings() const { return settings_; }

  private:
    static constexpr int ringSize = 1024; // every history below is read at most this far back

    struct Channel
    {
        std::array<double, ringSize> main{}, sidechain{}, oversampled{};
        std::array<float, ringSize> raw{};
        Biquad inputDc, sidechainDc, outputDc;
        FirstOrder sidechainHighPass, hfHighPass;
        std::array<FirstOrder, 3> punch;
    };

    const Family& family() const { return tables_.family[k_.all ? 1 : 0]; }
    void designSidechainFilters();
    double dynamics(double L, double absAfterEven);
    double shape(double x, double depth, double blend, double clipAmount) const;
    double hfGainReduction(double gRef) const;

    ModelCoefficients c_;
    Tables tables_{c_};
    Constants k_;
    CompressorSettings settings_;
    int previousRatio_ = -1;
    bool lowLatency_ = false;
    double fs_ = 48000.0, F_ = 192000.0;
    int factor_ = 4, Gh_ = 43, latency_ = 86, Jlen_ = 88;
    std::vector<double> h_;
    std::array<Channel, 2> ch_;
    std::vector<double> hfHistory_;
    long base_ = 0; // base-rate samples written since reset (ring index modulo ringSize)
    long over_ = 0; // oversampled steps written since reset
    int hfPos_ = 0; // base position in the HF history, wraps at Jlen
    bool running_ = false;

    // Control state.
    double d_ = 0, e_ = 0, x_ = 0, pk_ = 0, z1_ = 0, zr_ = 0, gLast_ = 1;
    // Ramps: value, target, step, counter.
    struct Ramp
    {
        double value = 1, target = 1, step = 0;
        int counter = 0;
        void advance();
        void rampTo(double t, int length);
        void jump(double t) { value = target = t, counter = 0; }
    };
    Ramp gin_, gout_, match_;
    int gainRampLength_ = 2400, matchRampLength_ = 480;
    double engaged_ = 1;
    double scfHz_ = 0, extGain_ = 1, scFade_ = 0, scTarget_ = 0;
    bool punch_ = false, ext_ = false;
    double hfValue_ = 0, hfTarget_ = 0;
};

// A primary and a shadow model, crossfading every ratio change.
class Core
{
  public:
    void setLowLatency(bool on);
    void prepare(double fs, int maxBlock);
    void applySettings(const CompressorSettings& s, bool active);
    void setOptions(const EngineOptions& o);
    void setMatch(double gain);
    void reset();
    void process(float* l, float* r, int n, const float* extL, const float* extR, float* trace);
    void copyStateFrom(const Core& o);
    void copyChannelFrom(const Core& o, int src, int dst);
    double gainReductionDb() const { return primary_.gainReductionDb(); }
    const Model& primary() const { return primary_; }
    bool running() const { return running_; }

  private:
    void startCrossfade(const CompressorSettings& s);

    Model primary_, shadow_;
    bool running_ = false, pending_ = false;
    int remaining_ = 0, fadeLen_ = 240, extra_ = 88;
    CompressorSettings primarySettings_, shadowSettings_, pendingSettings_;
    std::array<std::vector<float>, 2> scratch_;
};

// Three cores, the stereo link, the dry path and the mix.
class Engine
{
  public:
    Engine();
    void setLowLatency(bool on);
    void setSettings(const CompressorSettings& s);
    void setOptions(const EngineOptions& o);
    void setMatchGain(double gain);
    void prepare(double fs, int maxBlock);
    void process(float* l, float* r, int n, const float* extL, const float* extR, float* trace);
    int latency() const { return linked_.primary().latency(); }

  private:
    void wet(float* l, float* r, int n, const float* extL, const float* extR, float* trace);
    double traceValue(const Core& c, float g) const;

    Core linked_, left_, right_;
    EngineOptions options_;
    CompressorSettings settings_;
    bool lowLatency_ = false, running_ = false;
    double fs_ = 48000;
    double lambda_ = 1, linkTarget_ = 1;
    int linkDelay_ = 0, fade50_ = 2400, scratch_ = 64;
    double mix_ = 1, mixTarget_ = 1, mixStep_ = 0;
    int mixCounter_ = 0;
    double gout_ = 1, goutTarget_ = 1, goutStep_ = 0, G0_ = 1;
    int goutCounter_ = 0;
    double h_ = 1, hTarget_ = 1;
    double L_ = 1, LTarget_ = 1, LStep_ = 0;
    int LCounter_ = 0;
    double t_ = 1;
    std::vector<double> taps2_;
    std::array<std::vector<float>, 2> dryHistory_; // the dry input, newest last
};

} // namespace korvane::reference

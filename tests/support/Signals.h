#pragma once

#include <cstddef>
#include <vector>

namespace korvane::test
{

// Generators
std::vector<float> sine(double frequencyHz, double amplitude, double sampleRate, int numSamples,
                        double phase = 0.0);
std::vector<float> impulse(int numSamples, int position, float amplitude = 1.0f);
// Sine that is silent outside [start, start + length).
std::vector<float> burst(double frequencyHz, double amplitude, double sampleRate, int numSamples, int start,
                         int length);
// Drum-like hits: a decaying 180 Hz body with a click, every `period` samples from period / 4.
std::vector<float> drumHits(int numSamples, int period, float amplitude, double sampleRate = 48000.0);

// Measurements (over [begin, end), end = -1 meaning the whole buffer)
double rms(const std::vector<float>& x, int begin = 0, int end = -1);
double peak(const std::vector<float>& x, int begin = 0, int end = -1);
double toDb(double gain);
double fromDb(double db);
// Amplitude of the component at frequencyHz by single-bin DFT over [begin, end).
double toneAmplitude(const std::vector<float>& x, double frequencyHz, double sampleRate, int begin, int end);
// Lag (0..maxLag) maximising the cross-correlation of y against x.
int delayByCrossCorrelation(const std::vector<float>& x, const std::vector<float>& y, int maxLag);
// Index of the largest magnitude sample.
int peakIndex(const std::vector<float>& x);

} // namespace korvane::test

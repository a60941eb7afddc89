// The reverb's decay-curve model: what the reverb editors draw. Each reverb type has a measured
// reference decay (a linear build-up ramp, then 4000-sample exponential segments) at one
// reference setting; the model stretches that reference in time by the reverb time, room size and
// decay, and shapes it with first-order filters for the high-pass, low-pass, high ratio and low
// ratio. It works at a fixed 44100 Hz whatever the host's rate, in single-precision floats, and is
// pure computation: no device access, no threads. The curve (one point per millisecond, in dB) is
// built by setParameters; the setters recompute only the derived scalars or one filter, so a
// redraw after every value change does not rebuild it.
#pragma once

#include <vector>

#include "jreverb/reverb_table.h"

namespace JREVERB_NAMESPACE {

// The settings, in setParameters' order. Diffusion, spare and mix are kept but enter no
// computation; the editors pass 32 as the spare value.
struct ReverbGraphSettings {
    int16 type;  // 0 hall, 1 room, 2 plate
    int16 reverbTime;
    int16 initialDelay;
    int16 diffusion;
    int16 roomSize;
    int16 decay;
    int16 highPass;
    int16 lowPass;
    int16 highRatio;
    int16 lowRatio;
    int16 spare;
    int16 mix;
};

struct ReverbDecaySegment {
    int32 amplitude;
    float rate;  // per sample, natural-log units
};

// One type's measured reference: the ramp, the segments (each 4000 samples) and the settings it
// was measured at.
struct ReverbDecayTable {
    int32 rampSamples;
    float rampSlope;  // per sample
    const ReverbDecaySegment* segments;
    int32 segmentCount;
    int32 referenceSize;
    int32 referenceTime;
    int32 referenceDecay;
};
inline constexpr int32 kSegmentSamples = 4000;
inline constexpr double kModelRate = 44100.0;
// The level of a silent point (dB).
inline constexpr float kSilentDb = -100.0f;

// The reference of a type (the hall's for any type but 1 and 2).
const ReverbDecayTable& reverbDecayTable(int32 type);

// H(z) = (c0 + c1 z^-1) / (1 - c2 z^-1).
struct FirstOrderFilter {
    float c0 = 1.0f;
    float c1 = 0.0f;
    float c2 = 0.0f;
};
FirstOrderFilter lowPassFilter(float cutoff);
FirstOrderFilter highPassFilter(float cutoff);
// The 800 Hz shelf of a low ratio (1 ... 14; 10 is flat).
FirstOrderFilter lowShelfFilter(int32 lowRatio);
// The magnitude at f Hz (dB at 44100 Hz); -100 where the response vanishes.
float magnitudeDb(const FirstOrderFilter& filter, float f);

class ReverbGraphModel {
public:
    ReverbGraphModel() = default;

    // Copies the settings (the computed ones held to the setters' ranges) and rebuilds the curve
    // of their type, then the decay scalars and the four filters.
    void setParameters(const ReverbGraphSettings& settings);

    // Each clamps its argument to its range and updates what depends on it.
    void setReverbTime(int32 index);    // 0 ... 69
    void setRoomSize(int32 size);       // 0 ... 31
    void setDecay(int32 decay);         // 0 ... 63
    void setHighRatio(int32 ratio);     // 1 ... 10: the high damping
    void setLowRatio(int32 ratio);      // 1 ... 14: the low shelf
    void setHighPass(int32 index);      // 0 ... 52
    void setLowPass(int32 index);       // 34 ... 60
    void setInitialDelay(int32 index);  // 0 ... 127: the delay in ms

    // The envelope's display values (0 ... 1) on a grid of step ms, shifted so that a point falls
    // on the knee; 0 before the initial delay. Nothing for n <= 0.
    void computeDecayCurve(float* out, float stepMs, int32 n) const;
    // Decay times (ms) over three decades from 20 Hz; answers the initial delay in ms.
    float computeEnvelope(float* out, int32 n) const;
    // The high-pass and low-pass response (1.0 at 0 dB, 0 at -30 dB and below) over three decades
    // from 20 Hz.
    void computeResponse(float* out, int32 n) const;

    // Seconds of a type's reverb time at a size: the base time stretched 3.5 % a size step from
    // the reference size, rounded to whole milliseconds.
    static float reverbTime(int32 type, int32 size, int32 timeIndex);
    // The reference level (dB) at i ms.
    static float levelAt(const ReverbDecayTable& table, int32 ms);
    // The display value at t ms after the initial delay.
    float valueAt(float t) const;

    const ReverbGraphSettings& settings() const { return settings_; }
    const std::vector<float>& curve() const { return curve_; }
    int32 pointCount() const { return static_cast<int32>(curve_.size()); }
    float referenceMs() const { return referenceMs_; }
    float initialDelayMs() const { return initialDelayMs_; }
    float rampMs() const { return rampMs_; }
    float lastRatePerMs() const { return lastRatePerMs_; }
    float ratio() const { return ratio_; }
    float knee() const { return knee_; }
    float rampScale() const { return rampScale_; }
    float tailScale() const { return tailScale_; }
    float tailOffset() const { return tailOffset_; }
    const FirstOrderFilter& highDamping() const { return highDamping_; }
    const FirstOrderFilter& lowShelf() const { return lowShelf_; }
    const FirstOrderFilter& highPass() const { return highPass_; }
    const FirstOrderFilter& lowPass() const { return lowPass_; }

private:
    void updateDecay();

    ReverbGraphSettings settings_{};
    const ReverbDecayTable* table_ = nullptr;
    std::vector<float> curve_;
    float referenceMs_ = 0.0f;
    float initialDelayMs_ = 0.0f;
    float rampMs_ = 0.0f;
    float lastRatePerMs_ = 0.0f;
    float ratio_ = 0.0f;
    float knee_ = 0.0f;
    float rampScale_ = 0.0f;
    float tailScale_ = 0.0f;
    float tailOffset_ = 0.0f;
    FirstOrderFilter highDamping_;
    FirstOrderFilter lowShelf_;
    FirstOrderFilter highPass_;
    FirstOrderFilter lowPass_;
};

}  // namespace JREVERB_NAMESPACE

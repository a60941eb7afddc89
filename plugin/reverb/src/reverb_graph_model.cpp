/*
 * Computes the curves of the reverb graph: level over time, decay time per frequency band and
 * filter response. Each type has a stored decay shape, which setParameters samples into a table of
 * dB levels, one per millisecond. The single setters leave that table alone: time, size and decay
 * recompute the scales that map graph time onto it, and the filter settings replace only their own
 * filter. setParameters has to run first, because it selects the shape and fills the table.
 */
#include "jreverb/reverb_graph_model.h"

#include <algorithm>
#include <cmath>

namespace JREVERB_NAMESPACE {

namespace {

constexpr double kPi = 3.14159265358979323846;
// dB per natural-log unit: 20 / ln 10.
constexpr double kDbPerNeper = 8.685889638;
// Milliseconds per sample and per segment at 44100 Hz.
constexpr double kMsPerSample = 0.022675;
// 4000 samples x 0.022675 ms.
constexpr double kMsPerSegment = 90.7;

// Pairs of start amplitude and decay rate per sample, each lasting 4000 samples. A segment ends
// about where the next begins: 21268 x exp(-8.585911e-05 x 4000) is about 15086. Changing one
// value alone puts a step into the curve.
constexpr ReverbDecaySegment kHallSegments[] = {
    {21268, -8.585911e-05f}, {15086, -5.561609e-05f}, {12077, -3.675003e-05f}, {10426, -2.859895e-05f}, {9299, -9.654691e-05f},
    {6320, -0.0001023373f},  {4197, -7.413425e-05f},  {3120, -0.000141996f},   {1768, -0.0001444703f},  {992, -3.194689e-05f},
    {873, -8.717215e-05f},   {616, -3.38471e-05f},    {538, -6.976134e-05f},   {407, -6.090552e-05f},   {319, -2.296696e-05f},
    {291, -5.450054e-05f},   {234, -1.770651e-05f},   {218, -8.159232e-06f},   {211, -2.620852e-05f},
};
constexpr ReverbDecaySegment kRoomSegments[] = {
    {24015, -0.000244f}, {9051, -0.000323f}, {2489, -0.00032f}, {691, -0.000324f}, {189, -0.000318f},
};
constexpr ReverbDecaySegment kPlateSegments[] = {
    {19763, -9.93e-05f}, {13284, -9.64e-05f}, {9033, -7.37e-05f}, {6726, -6.61e-05f}, {5162, -8.21e-05f}, {3716, -7.45e-05f},
    {2757, -5.86e-05f},  {2180, -5.95e-05f},  {1717, -4.51e-05f}, {1433, -6.58e-05f}, {1101, -5.76e-05f}, {874, -4.96e-05f},
    {716, -5.45e-05f},   {575, -4.87e-05f},   {473, -6.03e-05f},  {371, -3.59e-05f},  {321, -5.68e-05f},  {255, -3.09e-05f},
    {225, -4.64e-05f},   {186, -1.49e-05f},   {175, -1.62e-05f},  {163, -3.74e-05f},  {140, -2.2e-05f},
};

// Ramp length times slope gives the first segment's amplitude (hall: 8199 x 2.593975 = 21268), so
// build-up and decay meet without a jump. The segment counts 19, 5 and 23 have to match the arrays
// above.
constexpr ReverbDecayTable kTables[kReverbTypeCount] = {
    {8199, 2.593975f, kHallSegments, 19, 30, 26, 51},
    {2808, 8.55235f, kRoomSegments, 5, 19, 2, 26},
    {1219, 16.21247f, kPlateSegments, 23, 15, 25, 0},
};

// The reference size of each type: a size of that many steps gives the base time unchanged.
constexpr int32 kNeutralSize[kReverbTypeCount] = {30, 19, 15};

int32 clampInt(int32 v, int32 lo, int32 hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Everything but room and plate becomes the hall, so the result can index the per-type tables.
int32 validType(int32 type)
{
    return type == kRoom || type == kPlate ? type : kHall;
}

}  // namespace

const ReverbDecayTable& reverbDecayTable(int32 type)
{
    return kTables[validType(type)];
}

// ---- filters

FirstOrderFilter lowPassFilter(float cutoff)
{
    // The lower the cutoff, the closer the pole p is to 1; the input factor 1 - p keeps the gain
    // at 0 Hz at 1.
    const auto p = static_cast<float>(std::exp(-2.0 * kPi * cutoff / kModelRate));
    return {1.0f - p, 0.0f, p};
}

FirstOrderFilter highPassFilter(float cutoff)
{
    const auto p = static_cast<float>(std::exp(-2.0 * kPi * cutoff / kModelRate));
    const float b = 1.0f - (1.0f - p) / 2.0f;
    // The opposite input coefficients cancel at 0 Hz, so a constant level is blocked.
    return {b, -b, b};
}

// A first-order shelf around 800 Hz whose gain at 0 Hz is lowRatio / 10. A ratio of 10 is flat; 5
// is about -6 dB, so a = 2 and the second form is used, which cuts by the same factor the first
// would boost.
FirstOrderFilter lowShelfFilter(int32 lowRatio)
{
    const double linear = lowRatio * 0.1;
    // The logarithm has no value for a ratio of 0 or less, so silence stands in.
    const double gain = linear <= 0.0 ? static_cast<double>(kSilentDb) : 20.0 * std::log10(linear);
    const double t = std::tan(kPi * 800.0 / kModelRate);
    const double a = std::pow(10.0, std::fabs(gain) / 20.0);
    if (gain >= 0.0)
        return {static_cast<float>((1.0 + a * t) / (1.0 + t)), static_cast<float>((a * t - 1.0) / (1.0 + t)),
                static_cast<float>((1.0 - t) / (1.0 + t))};
    return {static_cast<float>((1.0 + t) / (1.0 + a * t)), static_cast<float>((t - 1.0) / (1.0 + a * t)),
            static_cast<float>((1.0 - a * t) / (1.0 + a * t))};
}

// Evaluates the squared magnitude of (c0 + c1/z) / (1 - c2/z) at f, hence 10 and not 20 times the
// logarithm. A zero, infinite or NaN result gives kSilentDb.
float magnitudeDb(const FirstOrderFilter& filter, float f)
{
    const double w = 2.0 * kPi * f / kModelRate;
    const double c = std::cos(w);
    const double c0 = filter.c0, c1 = filter.c1, c2 = filter.c2;
    const double denominator = 1.0 - 2.0 * c2 * c + c2 * c2;
    const double r = (c0 * c0 + c1 * c1 + 2.0 * c0 * c1 * c) / denominator;
    if (!(r > 0.0) || !std::isfinite(r)) return kSilentDb;
    return static_cast<float>(10.0 * std::log10(r));
}

// ---- the model

float ReverbGraphModel::reverbTime(int32 type, int32 size, int32 timeIndex)
{
    // Each size step below the neutral one shortens the time by 3.5 %, each step above lengthens
    // it by 3.5 %, compounded: hall size 28 turns 2 s into 2 x 0.965^2 = 1.862 s, rounded to whole
    // milliseconds.
    const int32 c = kNeutralSize[validType(type)] - size;
    const double factor = c > 0 ? std::pow(0.965, c) : std::pow(1.035, -c);
    const auto t = static_cast<float>(factor * reverbTimeBase(timeIndex));
    const double ms = std::trunc(static_cast<double>(t) * 1000.0 + 0.5);
    return static_cast<float>(ms * 0.001);
}

float ReverbGraphModel::levelAt(const ReverbDecayTable& table, int32 ms)
{
    const auto d = static_cast<int32>(std::trunc(ms * 0.001 * kModelRate));
    double level = 0.0;
    if (d <= table.rampSamples) {
        level = static_cast<double>(table.rampSlope) * d;
    } else {
        const int32 past = d - table.rampSamples;
        // Times past the last segment stay in it and go on decaying at its rate. Hall sample 13199
        // is 5000 past the ramp, so segment 1 applies, 1000 samples in: about 14270, or 83 dB.
        const int32 g = std::min(static_cast<int32>(past * 0.00025), table.segmentCount - 1);
        const ReverbDecaySegment& s = table.segments[g];
        level = s.amplitude * std::exp(static_cast<double>(s.rate) * (past - kSegmentSamples * g));
    }
    if (!(level > 0.0)) return kSilentDb;
    return static_cast<float>(20.0 * std::log10(level));
}

void ReverbGraphModel::setParameters(const ReverbGraphSettings& settings)
{
    settings_ = settings;
    // The values the computation takes, held to the setters' ranges: a setting outside them (a
    // garbled value) would stretch the curve without bound.
    const auto hold = [](int16& v, int32 lo, int32 hi) { v = static_cast<int16>(clampInt(v, lo, hi)); };
    hold(settings_.reverbTime, 0, kReverbTimeCount - 1);
    hold(settings_.initialDelay, 0, kInitialDelayCount - 1);
    hold(settings_.roomSize, 0, 31);
    hold(settings_.decay, 0, 63);
    hold(settings_.highPass, 0, 52);
    hold(settings_.lowPass, 34, 60);
    hold(settings_.highRatio, 1, 10);
    hold(settings_.lowRatio, 1, 14);
    table_ = &reverbDecayTable(settings.type);
    const ReverbDecayTable& t = *table_;
    const auto count = static_cast<int32>(t.segmentCount * kMsPerSegment + t.rampSamples * kMsPerSample);
    // One entry per millisecond of ramp and segments, 1909 for the hall. At least three are needed
    // for the extrapolation of entry 0.
    curve_.assign(static_cast<std::size_t>(std::max(count, 3)), 0.0f);
    for (std::size_t i = 1; i < curve_.size(); ++i) curve_[i] = levelAt(t, static_cast<int32>(i));
    // The ramp starts at amplitude 0, which has no finite dB level, so entry 0 continues the line
    // through entries 1 and 2.
    curve_[0] = 2.0f * curve_[1] - curve_[2];
    rampMs_ = static_cast<float>(t.rampSamples * kMsPerSample);
    lastRatePerMs_ = static_cast<float>(t.segments[t.segmentCount - 1].rate * 0.001 * kModelRate);
    referenceMs_ = reverbTime(validType(settings.type), t.referenceSize, t.referenceTime) * 1000.0f;
    ratio_ = rampMs_ / referenceMs_;
    // Needs table_, rampMs_, referenceMs_ and ratio_ from the lines above.
    updateDecay();
    lowShelf_ = lowShelfFilter(settings_.lowRatio);
    highDamping_ = lowPassFilter(highRatioCutoffAt(settings_.highRatio));
    highPass_ = highPassFilter(frequencyAt(settings_.highPass));
    lowPass_ = lowPassFilter(frequencyAt(settings_.lowPass));
}

// Derives the mapping from graph time to table time. The knee, where build-up turns into decay,
// maps to rampMs_, and the full reverb time maps to referenceMs_; at the type's reference settings
// both scales are 1 as long as ratio_ is at most 0.4.
void ReverbGraphModel::updateDecay()
{
    if (!table_) return;
    const float rt = reverbTime(validType(settings_.type), settings_.roomSize, settings_.reverbTime) * 1000.0f;
    const auto k = static_cast<float>(std::exp((settings_.decay - table_->referenceDecay) * 0.044));
    // A decay 10 steps above the reference makes the build-up's share about 1.55 times as long.
    // The cap of 0.4 also keeps the divisor 1 - x at 0.6 or more.
    const float x = std::min(ratio_ * k, 0.4f);
    knee_ = rt * x;
    tailScale_ = (1.0f - ratio_) * (referenceMs_ / rt) / (1.0f - x);
    rampScale_ = rampMs_ / knee_;
    // Chosen so that the tail's line passes through rampMs_ at the knee, where the build-up ends.
    tailOffset_ = rampMs_ - knee_ * tailScale_;
}

void ReverbGraphModel::setReverbTime(int32 index)
{
    settings_.reverbTime = static_cast<int16>(clampInt(index, 0, kReverbTimeCount - 1));
    updateDecay();
}

void ReverbGraphModel::setRoomSize(int32 size)
{
    settings_.roomSize = static_cast<int16>(clampInt(size, 0, 31));
    updateDecay();
}

void ReverbGraphModel::setDecay(int32 decay)
{
    settings_.decay = static_cast<int16>(clampInt(decay, 0, 63));
    updateDecay();
}

void ReverbGraphModel::setHighRatio(int32 ratio)
{
    settings_.highRatio = static_cast<int16>(clampInt(ratio, 1, 10));
    highDamping_ = lowPassFilter(highRatioCutoffAt(settings_.highRatio));
}

void ReverbGraphModel::setLowRatio(int32 ratio)
{
    settings_.lowRatio = static_cast<int16>(clampInt(ratio, 1, 14));
    lowShelf_ = lowShelfFilter(settings_.lowRatio);
}

void ReverbGraphModel::setHighPass(int32 index)
{
    settings_.highPass = static_cast<int16>(clampInt(index, 0, 52));
    highPass_ = highPassFilter(frequencyAt(settings_.highPass));
}

void ReverbGraphModel::setLowPass(int32 index)
{
    settings_.lowPass = static_cast<int16>(clampInt(index, 34, 60));
    lowPass_ = lowPassFilter(frequencyAt(settings_.lowPass));
}

// The delay only shifts the curves in time, so the decay scales stay as they are.
void ReverbGraphModel::setInitialDelay(int32 index)
{
    settings_.initialDelay = static_cast<int16>(clampInt(index, 0, kInitialDelayCount - 1));
    initialDelayMs_ = initialDelayAt(settings_.initialDelay);
}

// t counts from the end of the initial delay. Returns a height of 0 ... 1 in the tail, and 0 as
// long as no table or knee exists.
float ReverbGraphModel::valueAt(float t) const
{
    if (curve_.empty() || !(knee_ > 0.0f)) return 0.0f;
    const bool building = t <= knee_;
    float r = building ? t * rampScale_ : tailScale_ * t + tailOffset_;
    // Written as a negation so that NaN is also turned into 0.
    if (!(r >= 0.0f)) r = 0.0f;
    const auto count = static_cast<int32>(curve_.size());
    // Limiting r before the cast avoids converting a float too large for int32, which is
    // undefined.
    const auto i = static_cast<int32>(std::min(r, static_cast<float>(count)));
    float v;
    if (i < count - 1) {
        const float a = curve_[static_cast<std::size_t>(i)];
        v = a + (r - static_cast<float>(i)) * (curve_[static_cast<std::size_t>(i) + 1] - a);
    } else {
        // Past the table the level falls on in a straight dB line at the last segment's rate.
        v = curve_.back() + (r - static_cast<float>(count)) * lastRatePerMs_ * static_cast<float>(kDbPerNeper);
    }
    if (building) {
        const auto rampPoint = std::min(static_cast<std::size_t>(rampMs_), curve_.size() - 1);
        const float peakDb = curve_[rampPoint];
        if (peakDb == kSilentDb || v == kSilentDb) return 0.0f;
        // The build-up is shown as linear amplitude relative to the peak, so it reaches about 1 at
        // the knee.
        return static_cast<float>(std::pow(10.0, v / 20.0) / std::pow(10.0, peakDb / 20.0));
    }
    // The tail is shown in dB: 90 gives 1, 60 gives 0.5, and 30 or less gives 0.
    return std::clamp((v - 30.0f) / 60.0f, 0.0f, 1.0f);
}

void ReverbGraphModel::computeDecayCurve(float* out, float stepMs, int32 n) const
{
    if (!out || n <= 0) return;
    if (!(stepMs > 0.0f)) {
        for (int32 e = 0; e < n; ++e) out[e] = 0.0f;
        return;
    }
    const float a = knee_ + initialDelayMs_;
    // Shifts the sampling grid so that one point falls on the knee and the peak is not missed.
    // With a step of 40, knee 130 and delay 20, c is 30 and point 3 gives 120 - 20 + 30 = 130.
    const float c = a - std::trunc(a / stepMs) * stepMs;
    for (int32 e = 0; e < n; ++e) {
        const float f = static_cast<float>(e) * stepMs - initialDelayMs_ + c;
        out[e] = f < 0.0f ? 0.0f : valueAt(f);
    }
}

float ReverbGraphModel::computeEnvelope(float* out, int32 n) const
{
    if (!out || n <= 0) return initialDelayMs_;
    const float rt = reverbTime(validType(settings_.type), settings_.roomSize, settings_.reverbTime) * 1000.0f;
    for (int32 i = 0; i < n; ++i) {
        // 6.907755279 is ln 1000, so the n bands run in equal ratios from 20 Hz towards 20 kHz,
        // which itself is not reached.
        const auto f = static_cast<float>(20.0 * std::exp(i * 6.907755279 / n));
        const float m = magnitudeDb(lowShelf_, f) + magnitudeDb(highDamping_, f);
        const float g = m == kSilentDb ? 0.0f : static_cast<float>(std::pow(10.0, m / 20.0));
        // The filters' gain scales the reverb time: -6 dB about halves a band's decay. The delay
        // is added unscaled.
        out[i] = g * rt + initialDelayMs_;
    }
    return initialDelayMs_;
}

void ReverbGraphModel::computeResponse(float* out, int32 n) const
{
    if (!out || n <= 0) return;
    // Multiplying by this factor steps through the same three decades from 20 Hz as
    // computeEnvelope.
    const double factor = std::pow(10.0, 3.0 / n);
    double f = 20.0;
    for (int32 i = 0; i < n; ++i, f *= factor) {
        const float db = magnitudeDb(highPass_, static_cast<float>(f)) + magnitudeDb(lowPass_, static_cast<float>(f));
        // 0 dB gives 1, -15 dB gives 0.5, and -30 dB or less gives 0.
        out[i] = std::max(0.0f, db + 30.0f) / 30.0f;
    }
}

}  // namespace JREVERB_NAMESPACE

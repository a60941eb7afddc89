/*
 * Turns the strip's stepped parameters into filter coefficients, compressor constants and the
 * response curves read back from them. A change enters StripCompCore::oldSetParameter, is
 * converted to a real value through the storage or the table, and reruns just the band design or
 * compressor update that depends on it. The designs write normalised biquads, which magnitudeDb
 * evaluates as a frequency response, while getCompressorOutput computes the static compression
 * curve. Update order matters, as the makeup gain is derived from a threshold computed first.
 */
#include "jstrip/strip_core.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#include "jstrip/strip_plugin.h"
#include "jstrip/strip_table.h"

namespace JSTRIP_NAMESPACE {

namespace {

constexpr double kPi = 3.14159265358979323846;

// 10^(x/20), 0 when x is exactly -100 (the designs' "off" level).
double dbToGain(double x)
{
    return x == -100.0 ? 0.0 : std::pow(10.0, x / 20.0);
}

// Evaluates the transfer function on the unit circle at w radians per sample. a1 and a2 are stored
// already negated, so the denominator subtracts them; each design must keep that sign.
std::complex<double> response(const BiquadCoefficients& c, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = std::polar(1.0, -2.0 * w);
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 - c.a1 * z1 - c.a2 * z2);
}

// One row of the high-frequency Q correction.
struct QCorrection {
    double rateBelow;  // the row holds below this sample rate
    double frequencyAbove;
    double c0, c1, c2;
};
// Searched from the top, so the rows must stay in rising order of rateBelow. A rate equal to a
// limit falls to the next row: 44100 uses the first, 48000 the second.
constexpr QCorrection kQCorrections[] = {
    {48000.0, 2000.0, 1.25513, 0.0301, 0.00004817},
    {88200.0, 2000.0, 1.25686, 0.02143, 0.00004103},
    {96000.0, 4000.0, 1.29486, 0.0317, 0.00002462},
    {1e300, 4000.0, 1.21531, 0.02382, 0.00002004},
};

}  // namespace

double magnitudeDb(const BiquadCoefficients* sections, std::size_t count, double f, double fs)
{
    const double w = 2.0 * kPi * f / fs;
    std::complex<double> h(1.0, 0.0);
    for (std::size_t i = 0; i < count; ++i) h *= response(sections[i], w);
    const double m2 = std::norm(h);
    // The negated test also catches NaN. A perfect null, whose logarithm would be minus infinity,
    // reads as -100 too.
    if (!(m2 > 0.0) || !std::isfinite(m2)) return -100.0;
    return 10.0 * std::log10(m2);
}

// ---- EqSection

double correctedPeakQ(double fs, double f, double q)
{
    for (const QCorrection& row : kQCorrections) {
        if (fs >= row.rateBelow) continue;
        if (f <= row.frequencyAbove) return q;
        // The factor shrinks as frequency and Q rise. At 44100 Hz, 10000 Hz and Q 1 it is 1.25513
        // - 0.4817 = 0.773, so Q becomes 0.773; at 3000 Hz it is 1.111, and a factor above 1
        // leaves Q alone.
        const double k = row.c0 - row.c1 * std::log2(q) - row.c2 * f;
        return k <= 1.0 ? std::max(q * k, 0.1) : q;
    }
    return q;
}

void EqSection::setPeak(double fs, double f, double gainDb, double q, double propQ, double levelReferenceDb)
{
    q = correctedPeakQ(fs, f, q);
    // The level above the reference narrows the bell: propQ 0 gives k = 1 and a constant Q, while
    // 12 dB over the reference with propQ 0.5 gives p = 3.98 and k = 2.0, doubling the effective
    // Q.
    const double p = dbToGain(std::fabs(gainDb) - levelReferenceDb);
    const double k = std::pow(p, propQ);
    const double h = std::pow(10.0, std::fabs(gainDb) / 20.0);
    const double t = std::tan(kPi * f / fs);
    const double d = t / (q * k);
    const double c = 1.0 + t * t;
    const double g = t * t - 1.0;
    BiquadCoefficients n;
    // Boost and cut swap numerator and denominator, so opposite gains give curves that cancel. At
    // 0 dB h is 1 and the response is flat.
    if (gainDb >= 0.0) {
        const double norm = c + d;
        n = {(c + d * h) / norm, 2.0 * g / norm, (c - d * h) / norm, -2.0 * g / norm, (d - c) / norm};
    } else {
        const double norm = c + d * h;
        n = {(c + d) / norm, 2.0 * g / norm, (c - d) / norm, -2.0 * g / norm, (d * h - c) / norm};
    }
    c_ = n;
}

void EqSection::setLowShelf(double fs, double f, double gainDb, double option, double levelReferenceDb)
{
    const double h = std::fabs(gainDb) == -100.0 ? 0.0 : std::pow(10.0, std::fabs(gainDb) / 20.0);
    const double m = dbToGain(levelReferenceDb);
    const double t = std::tan(kPi * f / fs);
    // The option blends two ways of moving the corner: at 1 the reference level alone scales it,
    // at 0 the gain alone.
    const double v = std::tan(std::atan(std::pow(m, option) * t)) * std::pow(h, 1.0 - option);
    // First-order shelf: gain at DC is h for a boost and 1/h for a cut, and 1 at Nyquist either
    // way.
    if (gainDb >= 0.0) c_ = {h * (1.0 + v) / (h + v), -h * (1.0 - v) / (h + v), 0.0, (h - v) / (h + v), 0.0};
    else {
        const double x = v / h;
        c_ = {(1.0 + x) / (1.0 + v), -(1.0 - x) / (1.0 + v), 0.0, (1.0 - v) / (1.0 + v), 0.0};
    }
}

void EqSection::setHighShelf(double fs, double f, double gainDb, double option, double levelReferenceDb)
{
    const double l = dbToGain(gainDb);
    const double m = std::pow(10.0, levelReferenceDb / 20.0);
    const double t = std::tan(kPi * f / fs);
    const double base = std::tan(std::atan(std::pow(1.0 / m, option) * t));
    // The gain enters u with opposite exponents in the two branches, so +g and -g dB share the
    // same u and their curves mirror each other.
    if (gainDb < 0.0) {
        const double u = base * std::pow(l, 1.0 - option);
        c_ = {(l + u) / (1.0 + u), (u - l) / (1.0 + u), 0.0, (1.0 - u) / (1.0 + u), 0.0};
    } else {
        const double u = base * std::pow(l, -(1.0 - option));
        c_ = {l * (1.0 + u) / (1.0 + l * u), -l * (1.0 - u) / (1.0 + l * u), 0.0, (1.0 - l * u) / (1.0 + l * u), 0.0};
    }
}

double EqSection::getMagnitudeDb(double f, double fs) const
{
    return magnitudeDb(&c_, 1, f, fs);
}

// ---- BiquadCascade

BiquadCascade::BiquadCascade()
{
    setOrder(2);
}

void BiquadCascade::setOrder(int32 order)
{
    if (order < 0) order = 0;
    // Redesigning at the same order keeps the filter memory, so a change of frequency does not
    // restart the filter.
    if (order == order_ && !sections_.empty()) return;
    order_ = order;
    sections_.assign(static_cast<std::size_t>(order / 2 + order % 2), BiquadCoefficients{});
    state_.assign(sections_.size() * 4, 0.0);
}

// High-pass, with its zeros at DC. Pole pairs fill the leading sections and an odd order ends with
// a first-order one.
void BiquadCascade::setButterworth(int32 order, double f, double fs)
{
    setOrder(order);
    const double t = std::tan(kPi * f / fs);
    for (int32 k = 0; k < order / 2; ++k) {
        const double m = std::cos((order + 1 + 2 * k) * kPi / (2.0 * order));
        const double n = 1.0 - 2.0 * m * t + t * t;
        sections_[static_cast<std::size_t>(k)] = {1.0 / n, -2.0 / n, 1.0 / n, 2.0 * (1.0 - t * t) / n, -(1.0 + 2.0 * m * t + t * t) / n};
    }
    if (order % 2) sections_.back() = {1.0 / (1.0 + t), -1.0 / (1.0 + t), 0.0, (1.0 - t) / (1.0 + t), 0.0};
}

void BiquadCascade::setLowPass(double f, double q, double fs)
{
    setOrder(2);
    const double t = std::tan(kPi * f / fs);
    const double n = t * t + t / q + 1.0;
    sections_[0] = {t * t / n, 2.0 * t * t / n, t * t / n, 2.0 * (1.0 - t * t) / n, -(t * t + 1.0 - t / q) / n};
}

// Running average y += c * (x - y) written as a biquad: gain at DC is 1, and c = 1 passes the
// input through.
void BiquadCascade::setOnePole(double c)
{
    setOrder(1);
    sections_[0] = {c, 0.0, 0.0, 1.0 - c, 0.0};
}

void BiquadCascade::setOnePoleFromFrequency(double f, double fs)
{
    setOnePole(1.0 - std::exp(-2.0 * kPi * f / fs));
}

void BiquadCascade::clear()
{
    std::fill(sections_.begin(), sections_.end(), BiquadCoefficients{});
    resetState();
}

void BiquadCascade::resetState()
{
    std::fill(state_.begin(), state_.end(), 0.0);
}

double BiquadCascade::getMagnitudeDb(double f, double fs) const
{
    return magnitudeDb(sections_.data(), sections_.size(), f, fs);
}

// ---- LevelDetector

LevelDetector::LevelDetector(double fs) : fs_(fs)
{
    smoothA_.setOnePoleFromFrequency(smoothing_, fs_);
    smoothB_.setOnePoleFromFrequency(smoothing_, fs_);
    lowPass_.setLowPass(smoothing_, 0.707106781, fs_);
}

void LevelDetector::reset()
{
    smoothA_.resetState();
    smoothB_.resetState();
    lowPass_.resetState();
    sum_ = 0.0;
    level_ = 0.0;
}

// ---- StripCompCore

StripCompCore::StripCompCore(jf::JEffect* effect, bool stereo)
    : JOldPluginCore(effect), stereo_(stereo), outputLevel_(44100.0), gainReduction_(44100.0)
{
    StripCompCore::oldSetSampleRate(44100.0);
}

StripCompCore::~StripCompCore() = default;

void StripCompCore::process(float** inputs, float** outputs, int32 frames)
{
    if (!inputs || !outputs || frames <= 0) return;
    const int32 channels = stereo_ ? 2 : 1;
    // memcpy must not be given overlapping memory, so a channel processed in place is skipped, as
    // is one with a null pointer.
    for (int32 c = 0; c < channels; ++c)
        if (inputs[c] && outputs[c] && inputs[c] != outputs[c])
            std::memcpy(outputs[c], inputs[c], static_cast<std::size_t>(frames) * sizeof(float));
}

// The step is the integer part of v. It is looked up in the storage when that has device memory,
// otherwise in the table.
double StripCompCore::real(int32 index, float v)
{
    const int32 step = jf::truncToInt32(v);
    if (storage_ && storage_->getDeviceMemory()) return stripRealValue(storage_, index, step);
    return tableRealValue(index, step);
}

// v carries a step number, not a 0 to 1 position. A case must store its value before it reruns the
// design, which reads the fields.
void StripCompCore::oldSetParameter(int32 index, float v)
{
    const int32 step = jf::truncToInt32(v);
    switch (index) {
    case kLowFrequency:
        lowFrequency_ = real(index, v);
        designLow();
        break;
    case kLowGain:
        lowGain_ = real(index, v);
        designLow();
        break;
    case kLowOption:
        lowOption_ = step * 0.01;
        designLow();
        break;
    case kLowLevelReference:
        lowReference_ = real(index, v);
        designLow();
        break;
    case kMidFrequency:
        midFrequency_ = real(index, v);
        designMid();
        break;
    case kMidGain:
        midGain_ = real(index, v);
        designMid();
        break;
    case kMidQ: {
        const double q = real(index, v);
        if (q > 0.0 && std::isfinite(q)) midQ_ = q;  // a Q of 0 or below keeps the previous design
        designMid();
        break;
    }
    case kMidPropQ:
        midPropQ_ = step * 0.01;
        designMid();
        break;
    case kMidLevelReference:
        midReference_ = real(index, v);
        designMid();
        break;
    case kHighFrequency:
        highFrequency_ = real(index, v);
        designHigh();
        break;
    case kHighGain:
        highGain_ = real(index, v);
        designHigh();
        break;
    case kHighOption:
        highOption_ = step * 0.01;
        designHigh();
        break;
    case kHighLevelReference:
        highReference_ = real(index, v);
        designHigh();
        break;
    case kTotalGain:
        overallLevel_ = real(index, v);
        break;
    case kDrive:
        driveThreshold_ = -0.2 * step;
        // Threshold first: the makeup gain is computed from it, and also limits it to 0 dB.
        updateThreshold();
        updateMakeupGain();
        break;
    case kAttack:
        // Milliseconds to a per-sample step at 44100 Hz: 10 ms gives 1 / 441 = 0.00227. A time of
        // 0 gives infinity, which updateTimeConstants caps at 1.
        attack_ = 1.0 / (real(index, v) * 0.001 * 44100.0);
        updateTimeConstants();
        break;
    case kRelease:
        release_ = 1.0 / (real(index, v) * 0.001 * 44100.0);
        updateTimeConstants();
        break;
    case kRatio: {
        const double ratio = real(index, v);
        // Slope of the reduction: ratio 4 gives 0.75, ratio 1 gives 0 and no compression.
        if (ratio > 0.0 && std::isfinite(ratio)) ratioTerm_ = 1.0 - 1.0 / ratio;  // a ratio of 0 or below keeps the curve
        updateMakeupGain();
        break;
    }
    case kKnee:
        knee_ = static_cast<int16>(jf::truncToInt32(real(index, v)));
        break;
    case kThresholdOffset:
        thresholdOffset_ = real(index, v);
        updateThreshold();
        updateMakeupGain();
        break;
    case kMakeupRatio:
        makeupRatio_ = real(index, v);
        updateMakeupGain();
        break;
    case kSideChainFrequency:
        sideFrequency_ = real(index, v);
        designSideChain();
        break;
    case kSideChainGain:
        sideGain_ = real(index, v);
        designSideChain();
        break;
    case kSideChainQ: {
        const double q = real(index, v);
        if (q > 0.0 && std::isfinite(q)) sideQ_ = q;
        designSideChain();
        break;
    }
    case kSideChainPropQ:
        sidePropQ_ = step * 0.01;
        designSideChain();
        break;
    case kSideChainLevelReference:
        sideReference_ = real(index, v);
        designSideChain();
        break;
    case kEqualizerBypass:
        eqBypass_ = static_cast<int16>(jf::truncToInt32(real(index, v)));
        break;
    case kCompressorBypass:
        compBypass_ = static_cast<int16>(jf::truncToInt32(real(index, v)));
        break;
    default:
        break;
    }
}

// attack_ and release_ stay in 44100 Hz units and are only rescaled, so repeated rate changes do
// not accumulate.
void StripCompCore::oldSetSampleRate(double rate)
{
    fs_ = rate;
    updateTimeConstants();
    for (BiquadCascade& c : highPass_) c.setButterworth(1, 10.0, fs_);
}

void StripCompCore::reset()
{
    outputLevel_.reset();
    gainReduction_.reset();
}

JDAX_VoxcellStorage* StripCompCore::getStorage()
{
    return storage_;
}

void StripCompCore::setStorage(JDAX_VoxcellStorage* storage)
{
    storage_ = storage;
}

// sections_ is laid out by channel, then band, so the second channel's low band is at index 3.
void StripCompCore::designLow()
{
    for (int c = 0; c < 2; ++c) sections_[3 * c].setLowShelf(fs_, lowFrequency_, lowGain_, lowOption_, lowReference_);
}

void StripCompCore::designMid()
{
    for (int c = 0; c < 2; ++c) sections_[3 * c + 1].setPeak(fs_, midFrequency_, midGain_, midQ_, midPropQ_, midReference_);
}

void StripCompCore::designHigh()
{
    for (int c = 0; c < 2; ++c) sections_[3 * c + 2].setHighShelf(fs_, highFrequency_, highGain_, highOption_, highReference_);
}

void StripCompCore::designSideChain()
{
    for (EqSection& s : sideChain_) s.setPeak(fs_, sideFrequency_, sideGain_, sideQ_, sidePropQ_, sideReference_);
}

void StripCompCore::updateThreshold()
{
    const double td = driveThreshold_;
    const double to = thresholdOffset_;
    double c = to + td;
    // The whole sum is scaled by the drive: offset -10 with drive -3.1 gives -13.1 * 0.5 = -6.55.
    // At -6.2 the factor reaches 1 and joins the plain sum without a jump.
    if (to < 0.0 && td >= -6.2) c = td * (to + td) / -6.2;  // the negative offset fades in over the first 6.2 dB of drive
    threshold_ = std::max(c, -54.0);
}

void StripCompCore::updateMakeupGain()
{
    threshold_ = std::clamp(threshold_, -54.0, 0.0);
    // Gives back a share of the reduction a 0 dB input would get: threshold -20, ratio term 0.75
    // and makeup ratio 1 give 10^0.75, or +15 dB.
    makeupGain_ = std::pow(10.0, ratioTerm_ * threshold_ * makeupRatio_ / -20.0);
}

void StripCompCore::updateTimeConstants()
{
    attackScaled_ = std::min(attack_ * 44100.0 / fs_, 1.0);
    releaseScaled_ = std::min(release_ * 44100.0 / fs_, 1.0);
}

double StripCompCore::getMagnitude(double frequency, int32 band)
{
    // Keeps the query below Nyquist: at 44100 Hz the cap is 21168 Hz.
    const double f = std::min(frequency, 0.48 * fs_);
    switch (band) {
    case 1:
        return sections_[0].getMagnitudeDb(f, fs_);
    case 2:
        return sections_[1].getMagnitudeDb(f, fs_);
    case 3:
        return sections_[2].getMagnitudeDb(f, fs_);
    default:
        return sections_[0].getMagnitudeDb(f, fs_) + sections_[1].getMagnitudeDb(f, fs_) + sections_[2].getMagnitudeDb(f, fs_);
    }
}

double StripCompCore::getBandFrequency(int32 band) const
{
    switch (band) {
    case 1:
        return lowFrequency_;
    case 2:
        return midFrequency_;
    case 3:
        return highFrequency_;
    default:
        return -1.0;
    }
}

double StripCompCore::getBandGain(int32 band) const
{
    switch (band) {
    case 1:
        return lowGain_;
    case 2:
        return midGain_;
    case 3:
        return highGain_;
    default:
        return -1.0;
    }
}

double StripCompCore::getCompressorOutput(double inputDb)
{
    const double t = threshold_;
    const double r = ratioTerm_;
    // Overshoot in units of 20 dB. The floor of -1.5 lies below the widest knee's start at -1.3,
    // so it never alters the curve.
    const double c = std::max(inputDb - t, -30.0) / 20.0;
    double e = 1.0;
    // With the threshold at 0 the knee setting is ignored, since a soft knee would already reduce
    // levels below 0 dB.
    if (t == 0.0) {
        if (c > 0.0) e = std::pow(10.0, -r * c);
    } else if (knee_ == 0) {
        // Knee 0 spans 26 dB either side of the threshold. The quadratic meets the straight line
        // at c = 1.3, where 2.6 * 2.6 * 0.19231 = 1.3.
        if (c > 1.3) e = std::pow(10.0, -r * c);
        else if (c > -1.3) e = std::pow(10.0, -r * (c + 1.3) * (c + 1.3) * 0.19231);
    } else if (knee_ == 1) {
        if (c > 0.5) e = std::pow(10.0, -r * c);
        else if (c > -0.5) e = std::pow(10.0, -r * (c + 0.5) * (c + 0.5) * 0.5);
    } else if (c > 0.0) {
        // Hard knee: threshold -20, r 0.75 and input -10 give c = 0.5, a change of -7.5 dB and an
        // output of -17.5 dB.
        e = std::pow(10.0, -r * c);
    }
    lastGainChange_ = 20.0 * std::log10(e);
    return inputDb + lastGainChange_;
}

}  // namespace JSTRIP_NAMESPACE

// The channel strip's response model, StripCompCore: the unit's DSP does the audio work, so the
// core passes audio through and mirrors the strip's parameters into filter designs (bilinear
// second- and first-order sections) and compressor state, from which the editor draws the
// equaliser curve per band and summed, the compressor's static curve and the band handles.
//
// Sections compute y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2], so their
// transfer function is (b0 + b1 z^-1 + b2 z^-2) / (1 - a1 z^-1 - a2 z^-2).
#pragma once

#include <vector>

#include "jframework/model_core.h"
#include "jstrip/table_format.h"

namespace JSTRIP_NAMESPACE {

class JDAX_VoxcellStorage;

struct BiquadCoefficients {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// The magnitude of sections multiplied, in dB (10 log10 |H|^2; -100 when |H|^2 is not a positive
// finite number), at frequency f for sample rate fs.
double magnitudeDb(const BiquadCoefficients* sections, std::size_t count, double f, double fs);

class EqSection {
public:
    // The mid band and the side chain: a peak with high-frequency Q correction and a bandwidth that
    // narrows with the gain above the level reference by the proportional-Q amount.
    void setPeak(double fs, double f, double gainDb, double q, double propQ, double levelReferenceDb);
    // First-order shelves: the boost or cut below (low) or above (high) f.
    void setLowShelf(double fs, double f, double gainDb, double option, double levelReferenceDb);
    void setHighShelf(double fs, double f, double gainDb, double option, double levelReferenceDb);
    double getMagnitudeDb(double f, double fs) const;

    const BiquadCoefficients& coefficients() const { return c_; }

private:
    BiquadCoefficients c_;
    double state_[4] = {0.0, 0.0, 0.0, 0.0};
};

// The Q a peak design uses after the high-frequency correction of its sample rate.
double correctedPeakQ(double fs, double f, double q);

class BiquadCascade {
public:
    BiquadCascade();
    // Reallocates and clears when the order changes.
    void setOrder(int32 order);
    int32 getOrder() const { return order_; }
    // A Butterworth high-pass of order n at f.
    void setButterworth(int32 order, double f, double fs);
    void setLowPass(double f, double q, double fs);
    void setOnePole(double c);
    void setOnePoleFromFrequency(double f, double fs);
    void clear();
    void resetState();
    // The second-order sections, then the first-order one of an odd order.
    const std::vector<BiquadCoefficients>& sections() const { return sections_; }
    double getMagnitudeDb(double f, double fs) const;

private:
    int32 order_ = 0;
    std::vector<BiquadCoefficients> sections_;
    std::vector<double> state_;
};

class LevelDetector {
public:
    explicit LevelDetector(double fs);
    void reset();
    double level() const { return level_; }

private:
    double fs_;
    double smoothing_ = 2.0;
    BiquadCascade smoothA_, smoothB_, lowPass_;
    double sum_ = 0.0, level_ = 0.0;
};

class StripCompCore : public jf::JOldPluginCore {
public:
    StripCompCore(jf::JEffect* effect, bool stereo);
    ~StripCompCore() override;

    // Copies each input channel to its output (one channel mono, two stereo).
    void process(float** inputs, float** outputs, int32 frames) override;
    // (parameter index, plain value): updates the model.
    void oldSetParameter(int32 index, float value) override;
    // Stores fs, recomputes the time constants and sets both 10 Hz high-passes.
    void oldSetSampleRate(double rate) override;
    // Resets both level detectors.
    virtual void reset();
    virtual JDAX_VoxcellStorage* getStorage();
    virtual void setStorage(JDAX_VoxcellStorage* storage);
    // The equaliser's magnitude in dB at frequency (limited to 0.48 fs): band 1 the low shelf,
    // 2 the mid peak, 3 the high shelf, any other the sum of the three.
    virtual double getMagnitude(double frequency, int32 band);

    // Bands 1 (low shelf), 2 (mid) and 3 (high shelf); -1 for any other.
    double getBandFrequency(int32 band) const;
    double getBandGain(int32 band) const;
    // The static compressor curve: the output level in dB of an input level in dB.
    double getCompressorOutput(double inputDb);

    // The model's state, for the editor's graphs and the tests.
    double sampleRate() const { return fs_; }
    double threshold() const { return threshold_; }
    double ratioTerm() const { return ratioTerm_; }
    double makeupGain() const { return makeupGain_; }
    int16 kneeType() const { return knee_; }
    double attackCoefficient() const { return attackScaled_; }
    double releaseCoefficient() const { return releaseScaled_; }
    double lastGainChange() const { return lastGainChange_; }
    double overallLevel() const { return overallLevel_; }
    int16 equalizerBypass() const { return eqBypass_; }
    int16 compressorBypass() const { return compBypass_; }
    const EqSection& lowShelf() const { return sections_[0]; }
    const EqSection& midPeak() const { return sections_[1]; }
    const EqSection& highShelf() const { return sections_[2]; }
    const EqSection& sideChain() const { return sideChain_[0]; }
    const BiquadCascade& highPass() const { return highPass_[0]; }

private:
    // The real value of parameter index at step v: through the storage's memory when there is
    // one, else the plug-in's tables.
    double real(int32 index, float v);
    void designLow();
    void designMid();
    void designHigh();
    void designSideChain();
    void updateThreshold();
    void updateMakeupGain();
    void updateTimeConstants();

    bool stereo_;
    double fs_ = 44100.0;
    double lowFrequency_ = 100.0, lowGain_ = 0.0, lowOption_ = 0.5, lowReference_ = 18.0;
    double midFrequency_ = 200.0, midGain_ = 0.0, midQ_ = 1.0, midPropQ_ = 0.5, midReference_ = 18.0;
    double highFrequency_ = 200.0, highGain_ = 0.0, highOption_ = 0.5, highReference_ = 18.0;
    double overallLevel_ = 0.0;
    double sideFrequency_ = 200.0, sideGain_ = 0.0, sideQ_ = 1.0, sidePropQ_ = 0.5, sideReference_ = 18.0;
    double driveThreshold_ = 0.0, thresholdOffset_ = 0.0, threshold_ = 0.0;
    double ratioTerm_ = 0.0;
    int16 knee_ = 0;
    double makeupRatio_ = 0.0, makeupGain_ = 1.0;
    double attack_ = 0.0, release_ = 0.0, attackScaled_ = 0.0, releaseScaled_ = 0.0;
    double lastGainChange_ = 0.0;
    int16 eqBypass_ = 0, compBypass_ = 0;
    // low, mid, high of the left channel, then of the right.
    EqSection sections_[6];
    EqSection sideChain_[2];
    BiquadCascade highPass_[2];
    LevelDetector outputLevel_;
    LevelDetector gainReduction_;
    JDAX_VoxcellStorage* storage_ = nullptr;
};

}  // namespace JSTRIP_NAMESPACE

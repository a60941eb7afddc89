// The channel-strip form of the host widget: DaxVoxcellEditor builds the strip's framework objects
// of the effect-editor build (jstrip_fx: effect, storage, core and panel from the strip's factory,
// a KADE_Manager of its own), observes the strip's addresses 107 ... 127 and the morph preset's
// name 206 on the edited strip channel (22 observations), follows the strip's meters through the
// model service and switches between the mono and the stereo strip.
#pragma once

#include <memory>

#include "fxstrip/daxeditor.h"
#include "jstrip/kade.h"
#include "jstrip/strip_core.h"
#include "jstrip/strip_editor.h"
#include "jstrip/strip_plugin.h"

namespace fxstrip {

// The observed addresses: the strip's parameters and the morph preset's name.
inline constexpr uint16 kFirstStripAddress = 107;
inline constexpr uint16 kLastStripAddress = 127;
inline constexpr uint16 kMorphNameAddress = 206;
// The meter words of strip channel c: the gain reduction at 48 + 2c, the levels at 64 + 2c' and
// 66 + 2c' (c' the even channel of a stereo pair).
inline constexpr int32 kGainReductionWord = 48;
inline constexpr int32 kLevelWord = 64;
// The values of the effect's VU buffer: gain reduction, left (or mono) level, right level.
inline constexpr int32 kStripMeterValues = 3;

}  // namespace fxstrip

class DaxVoxcellEditor : public DaxEditor {
    Q_OBJECT
public:
    explicit DaxVoxcellEditor(QWidget* parent = nullptr);
    ~DaxVoxcellEditor() override;

    // The base, then the memory's model service for the meters.
    void setParmBank(IZuParmBank* memory) override;
    // The base; the meter observer on the model service; the 22 observations moved from the
    // previous channel to this one, each parameter's definition and value read from the unit.
    void setChannel(int channel) override;
    // The storage's stereo flag and the panel's meter layout.
    void setStereoMode(int stereo) override;
    // 206, the morph preset's name: the panel refreshes its preset selection.
    void onOtherAddressChanged(uint16 address, int32 value) override;
    // The three meter values into the effect's VU buffer, then a redraw.
    void onMeter(const int32* words, int32 count) override;

    static float levelMeterToNormalized(int32 word);
    static float gainReductionToNormalized(int32 word);

    jstrip_fx::JDAX_VoxcellEditor* panel() const;
    jstrip_fx::JDAX_VoxcellStorage* storage() const { return storage_; }
    jstrip_fx::KADE_Manager* kadeManager() const { return kade_.get(); }
    MeterObserver* meterObserver() const { return meterObserver_.get(); }
    IModelService* modelService() const { return modelService_; }
    bool isStereo() const { return stereo_ != 0; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void unadviseStrip(uint16 channel);

    jstrip_fx::JDAX_VoxcellStorage* storage_ = nullptr;
    std::unique_ptr<jstrip_fx::KADE_Manager> kade_;
    std::unique_ptr<MeterObserver> meterObserver_;
    IModelService* modelService_ = nullptr;
    int stereo_ = 0;
};

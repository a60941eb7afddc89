// One unit inside the hardware pane:
//   JemoraZuHardwareInstanceController  the sub-controller "hardware0" to "hardware2" of the pane
//                                       (htpanes/jemorazucomponent.h): the values of the four
//                                       pages and the page parts that make and fill them
//                                       (htpanes/hwsetup.h), the user's changes turned into writes
//                                       to the unit, the unit's own changes shown, and the unit's
//                                       reverb editor embedded as a pane window
//   JemoraReverbRoutingMatrix           the reverb routing matrix: 8 rows of an output name, its
//                                       return level knob and its destination mark
//   CMyValStrRep                        the text conversion of a level value (197, 198, 130)
//
// Threads: the host calls the controller on its user-interface thread; the IO module gives it the
// units' changes from its routing (setValueIfChanged and the set...FromUnit operations), which hold
// "LockValues" while they touch the values, as createValues does. Matrix row selections caused by
// knob turns are queued in the IO module and done from its idle handler.
#pragma once

#include <atomic>

#include "htext/fthread.h"
#include "htext/pvalue.h"
#include "htext/unitaccess.h"
#include "htpanes/hwsetup.h"
#include "vst3host/hostintegration.h"

struct IZuParmBank;

namespace Quellmark {

class JemoraZuComponent;

// The text conversion of a unit parameter's values (on channel 0 of the pane's memory of the unit
// slot).
class CMyValStrRep final : public IValueStringRepresentation {
public:
    CMyValStrRep(IZuParmBank* memory, uint16 paramId) : memory_(memory), paramId_(paramId) {}
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    // The value taken as a number, truncated: the parameter's text of it.
    tresult valueToString(const FVariant* value, IHostString* text) override;
    // The text (8-bit texts widened through the system code page) parsed as the parameter's value;
    // the value takes it, notified.
    tresult stringToValue(IValue* value, const FVariant* text) override;
    void setParmBank(IZuParmBank* memory) { memory_ = memory; }
    uint16 paramId() const { return paramId_; }

private:
    ~CMyValStrRep() = default;
    std::atomic<uint32> refs_{1};
    IZuParmBank* memory_;
    uint16 paramId_;
};

class JemoraReverbRoutingMatrix final : public IMatrixDef {
public:
    static constexpr int32 kRows = 8;
    explicit JemoraReverbRoutingMatrix(IZuParmBank* memory);
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    // "name": the row's name; "value": the text of the row's knob (one buffer for every
    // instance); 0, else 1.
    tresult getText(int32 row, const char8* column, const char16** text) override;
    // "value" of a row with a knob: parsed as a reverb return level (150); the knob takes it,
    // notified (the level is written); 0, else 1.
    tresult setText(int32 row, const char8* column, const char16* text) override;
    // "state" of a row with a knob: its mark.
    tresult getFlag(int32 row, const char8* column, int32* on) override;
    // "state" of a row with a knob: on makes the row the destination (4500 = row + 1, notified)
    // and marks it; off changes nothing.
    tresult setFlag(int32 row, const char8* column, int32 on) override;

    // The rows (a name borrowed from the unit's entry or the default texts; the knob the
    // container's).
    void clearRows();
    void setRow(int32 row, const char16* name, IValue* knob, bool marked);
    void setMark(int32 row, bool marked);
    bool mark(int32 row) const;
    IValue* knob(int32 row) const;
    const char16* rowName(int32 row) const;
    void setValues(PValueContainer* values) { values_ = values; }
    void setParmBank(IZuParmBank* memory) { memory_ = memory; }

private:
    ~JemoraReverbRoutingMatrix() = default;
    struct Row {
        const char16* name = nullptr;
        IValue* knob = nullptr;
        uint8 mark = 0;
    };
    std::atomic<uint32> refs_{1};
    Row rows_[kRows];
    PValueContainer* values_ = nullptr;
    IZuParmBank* memory_;
};

class JemoraZuHardwareInstanceController final : public IPluginBase, public IPlugController, public ICloseWindowNotification {
public:
    // One reference (the pane's).
    JemoraZuHardwareInstanceController(JemoraZuComponent* pane, uint64 unitId);

    // FUnknown and IPlugController give the IPlugController part; anything else kNoInterface.
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    // E_UNEXPECTED without the pane or its IO module; otherwise the lock, the values and the page
    // parts; 0.
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;
    tresult getValue(const char8* name, IValue** value) override;
    // The user's changes (see the source's table); always 0.
    tresult valueChanged(IValue* value, int32 tag) override;
    // The reverb pane's window closed.
    void windowClosed(IHostWindow* window) override;

    // --- what the pane and the IO module call -----------------------------------------------------
    void createValues();
    void refreshFromUnit();
    // The reverb type, time and routing rows again from the unit record.
    void refreshReverbFromUnit();
    // A unit parameter the IO module routes here (129, 130, 150 to 159, 171 to 180, 197, 198).
    void onUnitParameter(int32 paramId, int32 value);
    void setValueIfChanged(int32 tag, int32 value);
    void setIoModeFromUnit(int32 mode);
    void setVeloraFromUnit(int32 value);
    void setExternalTypeFromUnit(int32 value);
    // The master-level row (analog 0 to 3, digital 4 to 7) showing the entry's name takes value.
    void setMasterLevelOfOutput(const CVekDevInfo::OutputSlot& entry, int32 value);
    // Selects the row of the matrix value (row 0 when the row is past the matrix's rows).
    void selectMatrixRow(int32 row, int32 matrixTag);
    void attachReverbPane(FUnknown* pane);
    void detachReverbPane();
    void openReverbWindow();
    void closeReverbWindow();
    void connectReverbPane(bool on);
    // Whether the shown page's matrix went from no rows to some or back since the last call (page
    // 1 the reverb matrix, 2 either master-level matrix); the counts are remembered in any case.
    bool rowsChanged(int32 page);
    // The four parts and both matrices re-pointed to the pane's memory of the unit's slot.
    void setParmBank();

    uint64 unitId() const { return unitId_; }
    void setUnitId(uint64 unitId) { unitId_ = unitId; }
    FUnknown* reverbPane() const { return reverbPane_; }
    bool reverbWindowOpen() const { return reverbWindow_ != nullptr; }
    PValueContainer* values() const { return values_; }
    // The integer of a value by tag (-1 when there is none).
    int32 valueOf(int32 tag);
    CHWSetupMasterLevelController* masterLevels() const { return masterLevel_; }
    CHWSetupRevRoutingController* reverbRouting() const { return revRouting_; }
    CHWSetupSettingController* settings() const { return settings_; }

private:
    ~JemoraZuHardwareInstanceController();
    WIX_RHO* module() const;
    CHWSetup* setup() const;
    CVekDevInfo* unit() const;
    void queueRowSelection(int32 row, int32 matrixTag);

    std::atomic<uint32> refs_{1};
    uint64 unitId_;
    FUnknown* context_ = nullptr;
    IHostWindow* reverbWindow_ = nullptr;
    PValueContainer* values_ = nullptr;
    FUnknown* reverbPane_ = nullptr;
    CHWSetupHeadphoneController* headphones_ = nullptr;
    CHWSetupRevRoutingController* revRouting_ = nullptr;
    CHWSetupMasterLevelController* masterLevel_ = nullptr;
    CHWSetupSettingController* settings_ = nullptr;
    JemoraZuComponent* pane_;
    FLock* lock_ = nullptr;
    IZuParmBank* memory_ = nullptr;  // the pane's of the unit's slot
};

}  // namespace Quellmark

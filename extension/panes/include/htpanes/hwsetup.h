// The hardware pane's setup model and page parts:
//   CHWSetup                       the IO module's one model of the units' outputs: it builds each
//                                  unit's eight output entries from the host's output busses and
//                                  control-room channels, follows the control room, and carries out
//                                  every write of a pane setting to the unit's parameter memory
//   CHWSetupHeadphoneController    the headphones page: sources 3000, 3001 and levels 3002, 3003
//   CHWSetupRevRoutingController   the reverb routing page: the matrix 3100 with its knobs 3101 to
//                                  3108, type 3109, time 3110 and the destination 4500
//   CHWSetupMasterLevelController  the master levels page: the matrices 3200, 3201 (each a
//                                  CHWSetupMasterLevelMatrix) with their knobs 3202 to 3209, and
//                                  the reset 3210
//   CHWSetupSettingController      the settings page: 4100 to 4107
// A hardware controller (htpanes/hwcontroller.h) owns the four parts of its unit; each part makes
// its values in the controller's container and reads ranges, defaults and value texts from the
// pane's memory of the controller's unit slot. Writes to a unit go through the unit record's own
// memory, with sending, and only when the unit's value differs (a repeated host notification
// writes nothing).
//
// Threads: the host's user-interface thread, and the IO module's routing of the units' changes,
// which the hardware controller serialises with its "LockValues" lock.
#pragma once

#include <atomic>
#include <vector>

#include "htext/fstring.h"
#include "htext/pvalue.h"
#include "htext/unitaccess.h"
#include "vst3host/hostintegration.h"

struct IZuParmBank;

namespace Quellmark {

class WIX_RHO;
class JemoraZuHardwareInstanceController;
class JemoraReverbRoutingMatrix;
class CMyValStrRep;

// The page values' tags.
inline constexpr int32 kPhonesSourceTag = 3000;  // 3000, 3001
inline constexpr int32 kPhonesLevelTag = 3002;   // 3002, 3003
inline constexpr int32 kReverbMatrixTag = 3100;
inline constexpr int32 kReverbLevelTag = 3101;  // 3101 to 3108
inline constexpr int32 kReverbTypeTag = 3109;
inline constexpr int32 kReverbTimeTag = 3110;
inline constexpr int32 kReverbDestinationTag = 4500;
inline constexpr int32 kAnalogMatrixTag = 3200;
inline constexpr int32 kDigitalMatrixTag = 3201;
inline constexpr int32 kAnalogLevelTag = 3202;   // 3202 to 3205
inline constexpr int32 kDigitalLevelTag = 3206;  // 3206 to 3209
inline constexpr int32 kResetMasterLevelTag = 3210;
inline constexpr int32 kLabelIoModeTag = 4100;
inline constexpr int32 kLabelVeloraTag = 4101;
inline constexpr int32 kLabelExternalTypeTag = 4102;
inline constexpr int32 kIoModeTag = 4103;
inline constexpr int32 kVeloraTag = 4104;
inline constexpr int32 kExternalTypeTag = 4105;
inline constexpr int32 kMasterLevelMeterTag = 4106;
inline constexpr int32 kSwitchSettingsTag = 4107;
// The master level every knob of the reset takes (0 dB).
inline constexpr int32 kResetMasterLevel = 103;
// The last entry of both headphone source lists: the phones play nothing.
inline constexpr const char8* kNoHeadphoneSource = "No Select (Mute)";
// The eight texts the lists and matrices show before the unit's outputs are known.
extern const char8* const kDefaultOutputNames[8];
// The driver's name of the External FX mode.
inline constexpr const char8* kExternalFxModeName = "External FX";

// --- the model -----------------------------------------------------------------------------------

class CHWSetup {
public:
    explicit CHWSetup(WIX_RHO* module) : module_(module) {}
    CHWSetup(const CHWSetup&) = delete;
    CHWSetup& operator=(const CHWSetup&) = delete;

    // Every unit's entries made again from the host (see the source for the steps).
    void rebuild();
    // Whether some unit's host output busses (at most 8 looked at) or control-room channels are not
    // all among its entries, or the control room's current channel moved (then followed).
    bool outputsChanged();
    // The unit's entries of its host output busses and control-room channels, and its meter source
    // (PatchOutputMeter).
    void collectOutputs(CVekDevInfo* unit);
    // Marks the entry that receives the reverb return (PatchFxSend), the first when none matches.
    void readReverbDestination(CVekDevInfo* unit);
    // Follows a moved control-room channel: the reverb level and the destination go with it; true
    // when an entry followed.
    bool followControlRoomChannel(CVekDevInfo* unit);

    // The pane's writes (nothing without the unit, its memory or the IO module).
    void setHeadphoneSource(int32 phones, uint64 unitId, int32 entry);
    void setHeadphoneLevel(int32 value, int32 phones, uint64 unitId);
    void setReverbType(JemoraZuHardwareInstanceController* controller, int32 type);
    void setReverbTypeOfUnit(int32 type, uint64 unitId);
    // Writes FxRevType, caches it and queues one reverb-pane reload (none while one is pending).
    void applyReverbType(CVekDevInfo* unit, int32 type);
    void setReverbTime(int32 value, uint64 unitId);
    void setReverbLevel(JemoraZuHardwareInstanceController* controller, int32 entry, int32 value);
    void setReverbDestination(uint64 unitId, int32 entry);
    // ChSendBusFLevel = 0 on channels 0 to 19 (a unit going into the External FX mode).
    void clearChannelFxSends(uint64 unitId);
    // Tells the input-channel controllers of the unit's host channels whether its reverb pane is
    // open.
    void markReverbPaneShown(uint64 unitId, bool shown);
    // The unit's host output bus named as bus, or null.
    FUnknown* findBusByName(FUnknown* bus, uint64 unitId);
    // The control room's channel the unit's control-room entry remembers, or null.
    FUnknown* controlRoomChannelOf(uint64 unitId);

private:
    CVekDevInfo* unitOf(uint64 unitId);
    WIX_RHO* module_;
};

// Writes value to the unit's parameter (channel 0, with sending) when the unit's value differs;
// true when it wrote.
bool writeIfDifferent(IZuParmBank* memory, uint16 paramId, int32 value, uint16 channel = 0);
// A list value's texts from the parameter's value texts 0 to its maximum (each at most 255
// characters, UTF-8; reading stops at the first failure); false when the range is unknown.
bool valueTexts(IZuParmBank* memory, uint16 paramId, std::vector<String>& out);
// The parameter's default (0 when unknown).
int32 parameterDefault(IZuParmBank* memory, uint16 paramId);
// A wide text as the host's lists take it (UTF-8).
String hostText(const char16* text);
// A matrix value of the definition made through the container's provider and listed under tag
// and name, with rows and row 0 selected; null when the host makes none.
IValue* createMatrixValue(PValueContainer* values, int32 tag, const char8* name, IMatrixDef* definition, int32 rows);
// The matrix value shows rows (selected one of them) and reads its cells again.
void setMatrixRows(IValue* matrix, int32 rows, int32 selected);

// --- the page parts ------------------------------------------------------------------------------

class CHWSetupHeadphoneController {
public:
    CHWSetupHeadphoneController(PValueContainer* values, IZuParmBank* memory);
    ~CHWSetupHeadphoneController();
    CHWSetupHeadphoneController(const CHWSetupHeadphoneController&) = delete;
    CHWSetupHeadphoneController& operator=(const CHWSetupHeadphoneController&) = delete;
    // "phonesSource0" and "phonesSource1" with the default output names.
    void createSourceValues();
    // "phonesLevel0" and "phonesLevel1", each with its text conversion.
    void createLevelValues();
    // The source list of 3000 or 3001: the unit's named entries, then "No Select (Mute)"; the
    // value takes the remembered entry (notified; a forgotten one is the mute entry).
    void fillSourceList(int32 tag, CVekDevInfo* unit, int32 remembered);
    void setLevelDefault();
    void setValues(PValueContainer* values) { values_ = values; }
    void setParmBank(IZuParmBank* memory);

private:
    PValueContainer* values_;
    IZuParmBank* memory_;
    CMyValStrRep* levelTexts_[2] = {};
};

// One of the master-level page's matrices: 4 rows of a name and the row's knob value.
class CHWSetupMasterLevelMatrix final : public IMatrixDef {
public:
    explicit CHWSetupMasterLevelMatrix(IZuParmBank* memory);
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    // "name": the row's name when set; "value": the text of the row's knob (one buffer for every
    // matrix of this kind); 0, else 1.
    tresult getText(int32 row, const char8* column, const char16** text) override;
    // "value": the text parsed as a master level (171); the knob takes it, notified; 0, else 1.
    tresult setText(int32 row, const char8* column, const char16* text) override;
    tresult getFlag(int32, const char8*, int32*) override { return kResultFalse; }
    tresult setFlag(int32, const char8*, int32) override { return kResultFalse; }

    static constexpr int32 kRows = 4;
    void clearRows();
    void setRow(int32 row, const char16* name, IValue* knob);
    const char16* rowName(int32 row) const;
    IValue* knob(int32 row) const;
    void setParmBank(IZuParmBank* memory) { memory_ = memory; }

private:
    ~CHWSetupMasterLevelMatrix() = default;
    struct Row {
        char16 name[128] = {};
        IValue* knob = nullptr;  // the container's
    };
    std::atomic<uint32> refs_{1};
    Row rows_[kRows];
    IZuParmBank* memory_;
};

class CHWSetupMasterLevelController {
public:
    CHWSetupMasterLevelController(PValueContainer* values, IZuParmBank* memory);
    ~CHWSetupMasterLevelController();
    CHWSetupMasterLevelController(const CHWSetupMasterLevelController&) = delete;
    CHWSetupMasterLevelController& operator=(const CHWSetupMasterLevelController&) = delete;
    void createMatrices();
    void createKnobValues();
    // Both matrices cleared, then the analog and the digital rows from the unit's entries.
    void fillRows(CVekDevInfo* unit);
    // Every knob not at 103 to 103, notified.
    void resetLevels();
    // The row 0 to 7 (analog 0 to 3, digital 4 to 7) whose name equals text; -1 when none.
    int32 rowIndexOfName(const char16* text) const;
    const char16* rowName(int32 row) const;
    // Whether either matrix went from no rows to some or back since the counts were remembered.
    bool rowCountsChanged() const;
    void rememberRowCounts();
    int32 rowCount(bool digital) const { return digital ? digitalRows_ : analogRows_; }
    void setValues(PValueContainer* values) { values_ = values; }
    void setParmBank(IZuParmBank* memory);

private:
    void fill(CVekDevInfo* unit, bool digital);
    PValueContainer* values_;
    IZuParmBank* memory_;
    CHWSetupMasterLevelMatrix* analog_;
    CHWSetupMasterLevelMatrix* digital_;
    int32 analogRows_ = 0, digitalRows_ = 0;
    int32 rememberedAnalog_ = 0, rememberedDigital_ = 0;
};

class CHWSetupRevRoutingController {
public:
    CHWSetupRevRoutingController(PValueContainer* values, IZuParmBank* memory);
    ~CHWSetupRevRoutingController();
    CHWSetupRevRoutingController(const CHWSetupRevRoutingController&) = delete;
    CHWSetupRevRoutingController& operator=(const CHWSetupRevRoutingController&) = delete;
    // The matrix with the default rows (row 0 marked), "reverbDestination" and "reverbType".
    void createMatrix();
    void createTimeValue();
    void createLevelValues();
    // The matrix rows from the unit's named entries (name, level, destination mark).
    void fillRows(CVekDevInfo* unit);
    // Each row marked when "reverbDestination" is its row + 1.
    void markRows();
    // The time list made again for the current reverb type, at value (not notified).
    void setReverbTimeList(int32 value);
    // Whether the matrix went from no rows to some or back since the count was remembered.
    bool rowCountChanged() const { return (rows_ == 0) != (remembered_ == 0); }
    void rememberRowCount() { remembered_ = rows_; }
    int32 rowCount() const { return rows_; }
    JemoraReverbRoutingMatrix* matrix() const { return matrix_; }
    void setValues(PValueContainer* values);
    void setParmBank(IZuParmBank* memory);

private:
    static const char16* defaultRowName(int32 row);
    PValueContainer* values_;
    IZuParmBank* memory_;
    JemoraReverbRoutingMatrix* matrix_;
    CMyValStrRep* timeText_ = nullptr;
    int32 rows_ = 0;
    int32 remembered_ = 0;
};

class CHWSetupSettingController {
public:
    CHWSetupSettingController(PValueContainer* values, WIX_RHO* module);
    CHWSetupSettingController(const CHWSetupSettingController&) = delete;
    CHWSetupSettingController& operator=(const CHWSetupSettingController&) = delete;
    void createValues(uint64 unitId);
    // The unit's mode names, "switchSettings" by its model, Velora, external type and the meter.
    void setUnitSettings(uint64 unitId);
    void updateModeStates(uint64 unitId, int32 mode);
    // A mode, Velora mode or external type the unit reported.
    void setIoModeFromUnit(uint64 unitId, int32 mode);
    void setVeloraFromUnit(int32 value);
    void setExternalTypeFromUnit(int32 value);
    // The user's changes.
    void applyIoMode(uint64 unitId);
    void applyVelora(uint64 unitId);
    void applyExternalType(uint64 unitId);
    void applyMeter(uint64 unitId);
    int32 lastIoMode() const { return lastIoMode_; }
    void setValues(PValueContainer* values) { values_ = values; }

private:
    void fillIoModes(uint64 unitId);
    IValue* valueOf(int32 tag) const;
    void setState(int32 tag, bool enabled);
    void setInt(int32 tag, int32 value, bool notify);
    int32 intOf(int32 tag) const;
    PValueContainer* values_;
    WIX_RHO* module_;
    int32 lastIoMode_ = -1;
    int32 lastVelora_ = -1;
    int32 lastExternalType_ = -1;
};

}  // namespace Quellmark

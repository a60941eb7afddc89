// The controllers of the plug-ins:
//   NQRParameter, NQRZuParameter   a storage parameter as a host parameter (id = storage index)
//   NQRZuMeterParameter            meter record i as the read-only parameter 0x10000000 + i
//   JVst3ControllerWrapper         the edit controller around the processor's framework effect
//                                  (reached through "ConnectEffectPointer"): the storage's
//                                  parameters, host edits to the effect, the editor views, the
//                                  edit gestures of editors and of unit changes, a 20 ms timer
//   JZuVst3ControllerWrapper       the system's controller: host edits written to the unit, the
//                                  linked switches (228 = 107 AND 119), the morph position's
//                                  dependent edits, the unit's changes reported as host edits,
//                                  the meter parameters, IJemoraPluginController and
//                                  IExternalEffectUsingWIX
// Host calls and the timer run on the host's user-interface thread. The unit's changes arrive on
// the parameter memory's thread: they are queued (address, channel, value, a copy of the text;
// the last value of each address only) under the controller's mutex and handled by the timer, so no host call and no editor call is
// made on that thread. The mutex also guards the lists of edits in progress and their times.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "fenestra/frame.h"
#include "jframework/model_devicestorage.h"
#include "jframework/model_effect.h"
#include "jframework/model_factory.h"
#include "quellmark/editcontroller.h"
#include "quellmark/jemora.h"
#include "quellmark/observers.h"

namespace Quellmark {

class JVst3EditorViewWrapper;

// A storage parameter: id = its index; title, units, flags (automatable unless the descriptor's
// flags have 0x8; bypass with 0x10), step count and default from the descriptor; text and
// conversions through the storage.
class NQRParameter : public Vst::Parameter {
public:
    NQRParameter(int32 index, jframework::JParameterStorageBase* storage);
    void toString(Vst::ParamValue valueNormalized, Vst::String128 string) const override;
    bool fromString(const TChar* string, Vst::ParamValue& valueNormalized) const override;
    Vst::ParamValue toPlain(Vst::ParamValue valueNormalized) const override;
    Vst::ParamValue toNormalized(Vst::ParamValue plainValue) const override;
    int32 getIndex() const { return index_; }

protected:
    int32 index_;
    jframework::JParameterStorageBase* storage_;
};

// The class of the device-mapped parameters.
class NQRZuParameter final : public NQRParameter {
public:
    using NQRParameter::NQRParameter;
};

// Meter record i: id 0x10000000 + i, read-only, 0 .. 1; its text the record's converter text;
// parsing always fails; plain and normalised values are one.
class NQRZuMeterParameter final : public Vst::Parameter {
public:
    NQRZuMeterParameter(int32 meter, jframework::JT4RParameterStorage* storage);
    void toString(Vst::ParamValue valueNormalized, Vst::String128 string) const override;
    bool fromString(const TChar*, Vst::ParamValue&) const override { return false; }

private:
    int32 meter_;
    jframework::JT4RParameterStorage* storage_;
};

class JVst3ControllerWrapper : public Vst::EditController, public Fenestra::CBaseObject {
public:
    static constexpr int32 kTimerPeriodMs = 20;
    static constexpr uint32 kWheelEditMs = 2000;  // edits marked by the wheel end this long after the last mark
    static constexpr uint32 kTouchEditMs = 250;   // edits of unit changes end this long after the last touch

    JVst3ControllerWrapper();
    // Releases the plug-in's factory and the timer.
    ~JVst3ControllerWrapper() override;
    QM_FOBJECT_REFCOUNT

    // The base's (kResultFalse when initialised already), then the 20 ms timer starts.
    tresult initialize(FUnknown* context) override;
    // The timer stopped; touched and begun edits ended; storage and effect let go; the editor
    // list cleared; then the base's.
    tresult terminate() override;
    // "ConnectEffectPointer" binds the effect and its storage (kResultFalse without a pointer),
    // "DisconnectEffectPointer" lets them go; the base handles "TextMessage".
    tresult notify(Vst::IMessage* message) override;

    tresult setParamNormalized(Vst::ParamID id, Vst::ParamValue value) override;
    // A view for "editor" (exactly), with the plug-in's editor; null for any other name or when
    // the factory gives no editor.
    IPlugView* createView(FIDString name) override;

    void addEditor(Vst::EditorView* view) override;
    void removeEditor(Vst::EditorView* view) override;

    // The controller's own operations (editor side and memory handler).
    tresult getParameterInfoById(Vst::ParamID id, Vst::ParameterInfo& info);
    tresult sendBinary(FIDString id, Vst::AttrID attribute, const void* data, uint32 size);
    virtual void buildParameters(jframework::JT4RParameterStorage* storage);
    void setParamFromEditorRaw(Vst::ParamID id, float value) { setParamFromEditor(id, value); }
    virtual void setEffect(jframework::JEffect* effect);
    virtual void setStorage(jframework::JT4RParameterStorage* storage);
    // setParamNormalized of this controller, then performEdit.
    void setParamFromEditor(Vst::ParamID id, float value);
    // The edit controller's own setParamNormalized (nothing to the unit), then performEdit.
    virtual void setParamNoDevice(Vst::ParamID id, float value);
    virtual void beginEditFromEditor(Vst::ParamID id);
    void endEditFromEditor(Vst::ParamID id);
    void endAllEditorEdits();
    void markRelease();
    virtual void touchEdit(Vst::ParamID id);
    void endTouchedEdit(Vst::ParamID id);
    void endAllTouchedEdits();
    bool queryEffectFeature(int32 kind, int32 value);
    bool queryEffectObject(int32 kind, void* out);

    // The timer's "timer fired": the edits whose time is up end; queued unit changes are handled.
    Fenestra::CMessageResult notify(Fenestra::CBaseObject* sender, Fenestra::CMessageText message) override;
    // The work of one tick (the timer's, or a test's).
    virtual void onTimer();

    jframework::JEffect* getEffect() const { return effect_; }
    jframework::JT4RParameterStorage* getStorage() const { return storage_; }
    jframework::JNqrFactory* getFactory() const { return factory_; }
    const std::vector<JVst3EditorViewWrapper*>& getEditors() const { return editors_; }
    Fenestra::CFenestraTimer* getTimer() const { return timer_; }
    std::vector<Vst::ParamID> begunEdits() const;
    std::vector<Vst::ParamID> touchedEdits() const;

protected:
    bool inList(const std::vector<Vst::ParamID>& list, Vst::ParamID id) const;
    static void removeFrom(std::vector<Vst::ParamID>& list, Vst::ParamID id);

    jframework::JNqrFactory* factory_;
    jframework::JEffect* effect_ = nullptr;
    jframework::JT4RParameterStorage* storage_ = nullptr;
    std::vector<JVst3EditorViewWrapper*> editors_;
    std::vector<Vst::ParamID> begun_;
    std::vector<Vst::ParamID> touched_;
    mutable std::recursive_mutex mutex_;
    uint32 releaseTime_ = 0;
    uint32 touchTime_ = 0;
    Fenestra::CFenestraTimer* timer_ = nullptr;
};

class JZuVst3ControllerWrapper final : public JVst3ControllerWrapper,
                                       public IExternalEffectUsingWIX,
                                       public IJemoraPluginController,
                                       public JZuMemHandler {
public:
    JZuVst3ControllerWrapper() = default;
    ~JZuVst3ControllerWrapper() override;
    QM_FOBJECT_REFCOUNT
    // IExternalEffectUsingWIX and IJemoraPluginController, then the base's.
    tresult queryInterface(const TUID iid, void** obj) override;

    tresult initialize(FUnknown* context) override;
    tresult terminate() override;
    // The values from the unit's memory (the stream is not read): 118 first, then the map.
    tresult setComponentState(IBStream* state) override;
    // The unit written, the linked switches kept together, meters into the effect's meter buffer.
    tresult setParamNormalized(Vst::ParamID id, Vst::ParamValue value) override;
    IPlugView* createView(FIDString name) override;

    void buildParameters(jframework::JT4RParameterStorage* storage) override;
    void setStorage(jframework::JT4RParameterStorage* storage) override;
    void setParamNoDevice(Vst::ParamID id, float value) override;
    void beginEditFromEditor(Vst::ParamID id) override;
    void touchEdit(Vst::ParamID id) override;
    void onTimer() override;

    // IExternalEffectUsingWIX
    tresult connectExternalEffect() override;
    tresult getFactor(float& factor) override;
    // IJemoraPluginController
    Vst::IComponentHandler* getComponentHandler() override { return componentHandler_; }

    // A change of the unit (the parameter memory's thread): queued for the timer; kResultFalse
    // without a storage.
    tresult onMemoryChanged(int32 address, int32 channel, int32 value, const char16_t* text) override;
    // One queued change, handled as the timer does (the user-interface thread).
    tresult handleMemoryChange(int32 address, int32 channel, int32 value, const char16_t* text);

    std::size_t queuedChanges() const;

private:
    struct Change {
        int32 address;
        int32 channel;
        int32 value;
        std::u16string text;
        bool hasText;
    };
    // The parameter id of a device address, or -1.
    int32 idOfAddress(uint16 address) const;
    // The gestures of the addresses linked to address: touched (true) or begun by the editor.
    void linkedEdits(uint16 address, bool touch);
    float plainOf(int32 index) const;

    JZuMemObserver* memObserver_ = nullptr;
    std::vector<Change> changes_;
};

}  // namespace Quellmark

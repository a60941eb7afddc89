// The T4R layer's host adapters: JT4RWrapper ties a framework effect (owned), its device-bound
// parameter storage (not owned) and its editor (owned) to the Qt widget that hosts them, which
// implements JT4RHostWidget. An edit from a control goes to the unit's parameter memory through
// the widget when its parameter has a device address, else to the effect. JT4RTextAnalyzer
// checks typed texts with the storage's parser. Everything runs on the GUI thread.
#pragma once

#include "jframework/gui_editor.h"
#include "jframework/gui_textedit.h"
#include "jframework/host_wrappers.h"
#include "jframework/model_devicestorage.h"
#include "jframework/model_effect.h"

class QWidget;

namespace fxstrip {

using jframework_fx::int32;
using jframework_fx::JBitmapImp;
using jframework_fx::JBitmapKey;
using jframework_fx::JEditorWrapper;
using jframework_fx::JEffect;
using jframework_fx::JEffectWrapper;
using jframework_fx::JGuiEditor;
using jframework_fx::JMatrixMenuImp;
using jframework_fx::JT4RParameterStorage;
using jframework_fx::JTextEditImp;
using jframework_fx::JTimeInfo;

// What the layer needs of the widget that hosts an effect editor.
class JT4RHostWidget {
public:
    // The widget the editor draws in (the text fields' parent).
    virtual QWidget* hostWidget() = 0;
    // Writes a device value of the unit's parameter memory on the storage's channel.
    virtual void setDeviceValue(int32 address, int32 value) = 0;

protected:
    ~JT4RHostWidget() = default;
};

class JT4RWrapper : public JEffectWrapper, public JEditorWrapper {
public:
    explicit JT4RWrapper(JT4RHostWidget* host);
    // The editor is closed and deleted, then the effect; the storage is forgotten.
    ~JT4RWrapper() override;
    JT4RWrapper(const JT4RWrapper&) = delete;
    JT4RWrapper& operator=(const JT4RWrapper&) = delete;

    // What the effect calls.
    void notifyEditor(int32 kind, void* data) override;
    bool queryEditor(int32 kind, void* out) override;
    void refreshParameter(int32 index) override;
    // Zeros, with the transport flags "playing" (2).
    void getTimeInfo(JTimeInfo* out) override;

    // What the editor calls.
    bool queryEffectExtra(int32 kind, int32 value) override;
    bool queryEffectObject(int32 kind, void* out) override;
    // Without a storage nothing; a parameter without a device address goes to the effect
    // (JEffect::setHostParameter), any other to the widget as the plain value + 0.5 truncated.
    void setParameterFromEditor(int32 index, float normalized) override;
    void resizeEditor(int32 width, int32 height) override;
    void notifyHost(int32 kind, void* data) override;
    // The storage's image list gives the resource path; an id without one gives no bitmap.
    JBitmapImp* createBitmapImp(JBitmapKey id) override;
    JMatrixMenuImp* createMatrixMenuImp() override;
    JTextEditImp* createTextEditImp() override;
    void* getModuleHandle() override;
    Fenestra::CFrame* getFrame() override;

    // A different effect or editor replaces (closes and deletes) the present one.
    void setEffect(JEffect* effect);
    void setStorage(JT4RParameterStorage* storage);
    void setEditor(JGuiEditor* editor);

    JEffect* getEffect() const { return effect_; }
    JT4RParameterStorage* getStorage() const { return storage_; }
    JGuiEditor* getEditor() const { return editor_; }

private:
    JT4RHostWidget* host_;
    JEffect* effect_ = nullptr;
    JT4RParameterStorage* storage_ = nullptr;
    JGuiEditor* editor_ = nullptr;
};

// The typed-text check of a parameter's text edit: valid when the storage's parser reads the
// text, and then its value.
class JT4RTextAnalyzer : public jframework_fx::JTextAnalyzer {
public:
    JT4RTextAnalyzer(int32 index, JT4RParameterStorage* storage);
    bool isValid(char* text, bool modifiable) override;
    // The value the last successful isValid read (the storage's parse of `text` otherwise).
    float toValue(const char* text) override;

private:
    int32 index_;
    JT4RParameterStorage* storage_;
    float value_ = 0.0f;
};

}  // namespace fxstrip

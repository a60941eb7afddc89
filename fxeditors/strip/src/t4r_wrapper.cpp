/*
 * Connects a strip's editor, effect and parameter storage with the widget that hosts them. An edit
 * is looked up in the storage: a parameter with a device address becomes a write at the host, one
 * without goes to the effect. The wrapper owns the editor and the effect and closes and deletes
 * the old one when another is set, but it only keeps a pointer to the storage.
 */
#include "fxstrip/t4r_wrapper.h"

#include <cmath>
#include <cstring>

#include "fxstrip/t4r_canvas.h"
#include "fxstrip/t4r_input.h"

namespace fxstrip {

JT4RWrapper::JT4RWrapper(JT4RHostWidget* host) : host_(host) {}

JT4RWrapper::~JT4RWrapper()
{
    // The editor goes first, while the effect and the storage it may call are still there.
    setEditor(nullptr);
    setEffect(nullptr);
    storage_ = nullptr;
}

void JT4RWrapper::notifyEditor(int32 kind, void* data)
{
    if (editor_) (void)editor_->onNotify(kind, data);  // an editor that ignores a notification answers false
}

bool JT4RWrapper::queryEditor(int32 kind, void* out)
{
    return editor_ && editor_->queryObject(kind, out);
}

void JT4RWrapper::refreshParameter(int32) {}

void JT4RWrapper::getTimeInfo(JTimeInfo* out)
{
    if (!out) return;
    // Everything but the flags reads as zero.
    std::memset(out, 0, sizeof *out);
    out->flags = jframework_fx::kTimeInfoPlaying;
}

bool JT4RWrapper::queryEffectExtra(int32 kind, int32 value)
{
    return effect_ && effect_->queryFeature(kind, value);
}

bool JT4RWrapper::queryEffectObject(int32 kind, void* out)
{
    return effect_ && effect_->queryObject(kind, out);
}

void JT4RWrapper::setParameterFromEditor(int32 index, float normalized)
{
    if (!storage_) return;
    const jframework_fx::JDeviceAddress address = storage_->getAddress(index);
    // Such a parameter has no place in the unit, so it changes in the effect only and the host
    // sees no write.
    if (address == jframework_fx::kNoDeviceAddress) {
        if (effect_) effect_->setHostParameter(index, normalized);
        return;
    }
    // The cast cuts off the fraction, so the added half rounds values from 0 up to the nearest:
    // 63.6 becomes 64.1 and then 64.
    const double plain = static_cast<double>(storage_->toPlain(index, normalized)) + 0.5;
    // Converting a NaN or a value outside int32 would be undefined, so such an edit is dropped
    // without a write.
    if (!std::isfinite(plain) || plain < INT32_MIN || plain > INT32_MAX) return;  // no device value
    if (host_) host_->setDeviceValue(address, static_cast<int32>(plain));
}

void JT4RWrapper::resizeEditor(int32, int32) {}

void JT4RWrapper::notifyHost(int32, void*) {}

JBitmapImp* JT4RWrapper::createBitmapImp(JBitmapKey id)
{
    const char* path = storage_ ? storage_->getImagePath(id) : nullptr;
    return path ? new JT4RBitmapImp(id, path) : nullptr;
}

JMatrixMenuImp* JT4RWrapper::createMatrixMenuImp()
{
    return new JT4RMatrixMenuImp;
}

JTextEditImp* JT4RWrapper::createTextEditImp()
{
    return new JT4RTextEditImp;
}

void* JT4RWrapper::getModuleHandle()
{
    return nullptr;
}

Fenestra::CFrame* JT4RWrapper::getFrame()
{
    return nullptr;
}

void JT4RWrapper::setEffect(JEffect* effect)
{
    // Setting the present effect again must not delete it. The member changes before the old
    // effect closes, so calls made during close() already meet the new one.
    if (effect == effect_) return;
    JEffect* old = effect_;
    effect_ = effect;
    if (old) {
        old->close();
        delete old;
    }
}

void JT4RWrapper::setStorage(JT4RParameterStorage* storage)
{
    storage_ = storage;
}

void JT4RWrapper::setEditor(JGuiEditor* editor)
{
    if (editor == editor_) return;
    JGuiEditor* old = editor_;
    // Changed before close(), so a notification sent meanwhile no longer reaches the closing
    // editor.
    editor_ = editor;
    if (old) {
        old->close();
        delete old;
    }
}

// ---- typed texts

JT4RTextAnalyzer::JT4RTextAnalyzer(int32 index, JT4RParameterStorage* storage) : index_(index), storage_(storage) {}

bool JT4RTextAnalyzer::isValid(char* text, bool)
{
    float value = 0.0f;
    if (!storage_ || !text || !storage_->textToValue(index_, text, &value)) return false;
    // Kept as the fallback for toValue(); a text that fails leaves the last good value in place.
    value_ = value;
    return true;
}

float JT4RTextAnalyzer::toValue(const char* text)
{
    float value = 0.0f;
    if (storage_ && text && storage_->textToValue(index_, text, &value)) return value;
    return value_;
}

}  // namespace fxstrip

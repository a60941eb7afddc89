/*
 * Plays the host's side of an effect and its editor for tests and records the calls it receives.
 * The effect wrapper answers from preset fields and can pass notifications on to a callback. The
 * editor wrapper forwards edits and queries to an optional effect, and requests for pictures,
 * menus and text boxes to an optional platform object. The two observers gather values under a
 * mutex and hand out copies, so a reader never holds a reference into a list that is still
 * growing.
 */
#include "jframework/testing/testing_hosts.h"

#include <cstring>

#include "jframework/model_core.h"
#include "jframework/testing/testing_gui.h"

namespace JFRAMEWORK_NAMESPACE::testing {

void RecordingEffectWrapper::notifyEditor(int32 kind, void* data)
{
    // The payload is decoded during the call, because data may point to something that no longer
    // exists when the test reads the record. A suspended flag of true is kept as 1.0; null data or
    // an unlisted kind leaves 0.0.
    double value = 0.0;
    if (data) {
        switch (kind) {
        case kNotifySampleRate:
            std::memcpy(&value, data, sizeof value);
            break;
        case kNotifyBlockSize:
        case kNotifyMeterDelay:
        case kNotifyParameterRefresh: {
            int32 v = 0;
            std::memcpy(&v, data, sizeof v);
            value = v;
            break;
        }
        case kNotifySuspended: {
            bool v = false;
            std::memcpy(&v, data, sizeof v);
            value = v ? 1.0 : 0.0;
            break;
        }
        default:
            break;
        }
    }
    // Recorded before the callback runs, so a callback that looks at the notifications already
    // finds this one.
    notifications.push_back({kind, data, value});
    if (editor) editor(kind, data);
}

bool RecordingEffectWrapper::queryEditor(int32 kind, void* out)
{
    queries.emplace_back(kind, out);
    return queryAnswer;
}

void RecordingEffectWrapper::refreshParameter(int32 index)
{
    refreshes.push_back(index);
}

void RecordingEffectWrapper::getTimeInfo(JTimeInfo* out)
{
    ++timeInfoCalls;
    if (out) *out = timeInfo;
}

std::vector<int32> RecordingEffectWrapper::kinds() const
{
    std::vector<int32> k;
    for (const HostNotification& n : notifications) k.push_back(n.kind);
    return k;
}

void RecordingEffectWrapper::clear()
{
    // Only the records are dropped; the preset answers and the editor callback stay as the test
    // set them.
    notifications.clear();
    queries.clear();
    refreshes.clear();
    timeInfoCalls = 0;
}

bool RecordingEditorWrapper::queryEffectExtra(int32 kind, int32 value)
{
    extraQueries.emplace_back(kind, value);
    return effect ? effect->queryFeature(kind, value) : false;
}

bool RecordingEditorWrapper::queryEffectObject(int32 kind, void* out)
{
    objectQueries.push_back(kind);
    return effect ? effect->queryObject(kind, out) : false;
}

void RecordingEditorWrapper::setParameterFromEditor(int32 index, float normalized)
{
    edits.emplace_back(index, normalized);
    if (effect) effect->setHostParameter(index, normalized);
}

void RecordingEditorWrapper::resizeEditor(int32 width, int32 height)
{
    sizes.emplace_back(width, height);
}

void RecordingEditorWrapper::notifyHost(int32 kind, void*)
{
    notifications.push_back(kind);
}

JBitmapImp* RecordingEditorWrapper::createBitmapImp(const char* resourceName)
{
    // A std::string must not be built from null, so a null name is recorded as an empty one; the
    // platform still gets the original pointer.
    bitmapRequests.emplace_back(resourceName ? resourceName : "");
    return platform ? platform->createBitmapImp(resourceName) : nullptr;
}

JMatrixMenuImp* RecordingEditorWrapper::createMatrixMenuImp()
{
    ++menuRequests;
    return platform ? platform->createMatrixMenuImp() : nullptr;
}

JTextEditImp* RecordingEditorWrapper::createTextEditImp()
{
    ++textEditRequests;
    return platform ? platform->createTextEditImp() : nullptr;
}

HRESULT RecordingMemObserver::OnValueChanged(UINT16 paramId, UINT16 channel, INT32 value, const char16_t* text)
{
    {
        // The lock covers only the list. A core that reads changes() from setParameter below would
        // otherwise block on a mutex its own thread holds.
        std::lock_guard<std::mutex> lock(mutex_);
        changes_.push_back({paramId, channel, value, text ? std::u16string(text) : std::u16string()});
    }
    if (storage) {
        // What the host layer's memory handler does; it never calls back into the memory.
        const int32 index = storage->indexOfAddress(paramId);
        if (index >= 0 && index < storage->getParameterCount()) {
            storage->setPlainValue(index, static_cast<float>(value));
            if (JPluginCore* core = storage->getNotifyTarget()) core->setParameter(index, static_cast<float>(value));
        }
    }
    return S_OK;
}

std::vector<MemoryChange> RecordingMemObserver::changes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_;
}

HRESULT RecordingMeterObserver::OnMeter(const INT32* values, INT32 count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Null values or a count of zero or less make both iterators equal, so nothing is read and an
    // empty batch still marks the call.
    batches_.emplace_back(values, values + (values && count > 0 ? count : 0));
    return S_OK;
}

std::vector<std::vector<int32>> RecordingMeterObserver::batches() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return batches_;
}

}  // namespace JFRAMEWORK_NAMESPACE::testing

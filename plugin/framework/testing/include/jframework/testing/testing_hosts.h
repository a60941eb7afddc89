// Recording doubles of the framework's host interfaces and of the observers a plug-in hands to
// the parameter memory, for the framework's tests and the tests of the layers above it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "jframework/host_wrappers.h"
#include "jframework/model_devicestorage.h"
#include "jframework/model_effect.h"

namespace JFRAMEWORK_NAMESPACE::testing {

class RecordingPlatform;

// One notification the effect sent, with what its data pointed to at the time (the sample rate
// for kind 5, the int32 of kinds 6, 10 and 12, the flag of kind 9; 0 otherwise).
struct HostNotification {
    int32 kind;
    void* data;
    double value;
};

class RecordingEffectWrapper : public JEffectWrapper {
public:
    void notifyEditor(int32 kind, void* data) override;
    bool queryEditor(int32 kind, void* out) override;
    void refreshParameter(int32 index) override;
    void getTimeInfo(JTimeInfo* out) override;

    std::vector<int32> kinds() const;
    void clear();

    std::vector<HostNotification> notifications;
    std::vector<std::pair<int32, void*>> queries;
    std::vector<int32> refreshes;
    int timeInfoCalls = 0;
    // What getTimeInfo copies out and queryEditor answers.
    JTimeInfo timeInfo{};
    bool queryAnswer = false;
    // Stands for the open editor: called with every notification.
    std::function<void(int32 kind, void* data)> editor;
};

class RecordingEditorWrapper : public JEditorWrapper {
public:
    bool queryEffectExtra(int32 kind, int32 value) override;
    bool queryEffectObject(int32 kind, void* out) override;
    void setParameterFromEditor(int32 index, float normalized) override;
    void resizeEditor(int32 width, int32 height) override;
    void notifyHost(int32 kind, void* data) override;
    // Each request is recorded; with a platform it is answered with the recording platform
    // layer's object, else with null.
    JBitmapImp* createBitmapImp(const char* resourceName) override;
    JMatrixMenuImp* createMatrixMenuImp() override;
    JTextEditImp* createTextEditImp() override;
    // The module and frame set below (both null unless a test sets them).
    void* getModuleHandle() override { return moduleHandle; }
    Fenestra::CFrame* getFrame() override { return frame; }

    void* moduleHandle = nullptr;
    Fenestra::CFrame* frame = nullptr;
    // The connected effect (the queries and edits reach it as the VST3 view's do), or null.
    JEffect* effect = nullptr;
    // The recording platform layer (testing_gui.h) that creates the platform objects, or null.
    RecordingPlatform* platform = nullptr;
    std::vector<std::pair<int32, int32>> extraQueries;
    std::vector<int32> objectQueries;
    std::vector<std::pair<int32, float>> edits;
    std::vector<std::pair<int32, int32>> sizes;
    std::vector<int32> notifications;
    std::vector<std::string> bitmapRequests;
    int menuRequests = 0;
    int textEditRequests = 0;
};

// Reference counted as COM objects are; stays alive at 0 (tests own it).
template <typename Interface>
class CountedObserver : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
    ULONG refCount() const { return refs_.load(); }

private:
    std::atomic<ULONG> refs_{0};
};

struct MemoryChange {
    uint16 paramId;
    uint16 channel;
    int32 value;
    std::u16string text;
};

// Records every change it is told of (from any thread). With a storage set it also does what
// the host layer's memory handler does: the changed address's parameter takes the value and the
// storage's notify target (the core) hears of it.
class RecordingMemObserver : public CountedObserver<IMemObserver> {
public:
    HRESULT STDMETHODCALLTYPE OnValueChanged(UINT16 paramId, UINT16 channel, INT32 value, const char16_t* text) override;
    std::vector<MemoryChange> changes() const;

    JT4RParameterStorage* storage = nullptr;

private:
    mutable std::mutex mutex_;
    std::vector<MemoryChange> changes_;
};

class RecordingMeterObserver : public CountedObserver<IMeterObserver> {
public:
    HRESULT STDMETHODCALLTYPE OnMeter(const INT32* values, INT32 count) override;
    std::vector<std::vector<int32>> batches() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<int32>> batches_;
};

}  // namespace JFRAMEWORK_NAMESPACE::testing

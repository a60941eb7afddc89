// The family's VST3 plug-ins embedded in the host's windows: the channel-strip editor of an input
// channel and the reverb editor of a unit, each loaded by the extension itself through the host's
// class manager and shown in a window of the template editorTemplate names.
//   CustomPaneVstPlugin                 one plug-in: its component (with its audio processor) and
//                                       its edit controller, connected to each other, the class id
//                                       loaded and the second id its presets carry
//   CustomPaneVstPlugin::Handler        the controller's component handler: edits queued under
//                                       "parameterChangesLock", handed to the processor on the
//                                       host's idle calls, the processor's output values back to
//                                       the controller
//   CustomPanePluginEditController      the pane window's controller: its "editor" view (the
//                                       plug-in's) and "presets" view (the host's preset browser),
//                                       and the browser's clients
// Everything runs on the host's user-interface thread but performEdit, which the plug-in's editor
// may call from its own code.
#pragma once

#include <atomic>

#include "htext/fthread.h"
#include "htext/parameterchanges.h"
#include "quellmark/fuid.h"
#include "quellmark/hostclass.h"
#include "quellmark/jemora.h"
#include "vst3host/hostintegration.h"
#include "vst3host/hostpanes.h"
#include "vst3host/messaging.h"
#include "vst3host/processing.h"

namespace Quellmark {

// The template of a pane window for the host: "JemoraVstEditor" for "Ostrel" below 5.0 and any
// other product below 5.5, "JemoraVstEditor55" from there on; the version is the number after the
// last blank of the version text. Null (no window) when the product, the version text or its blank
// is missing.
const char8* editorTemplateFor(const char8* product, const char8* versionText);

// The processing a pane's processor is set up with: offline (2), 32-bit samples, blocks of at most
// 64 samples at 48000 Hz; no audio ever passes.
inline constexpr int32 kPaneProcessMode = 2;
inline constexpr int32 kPaneMaxBlock = 64;
inline constexpr double kPaneSampleRate = 48000.0;

class CustomPaneVstPlugin final : public FUnknown {
public:
    class Handler;

    CustomPaneVstPlugin();

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return ++refs_; }
    uint32 release() override;

    // Makes the plug-in of classId through the host's class manager and sets it up: the component
    // initialised, active as a pane (IJemoraPlugin::setActive), its processor set up and not
    // processing; its controller (when the component names one) made the same way, the two
    // connected, given a new Handler and the component's state. False, holding nothing, when the
    // component cannot be made or initialised; a missing controller is no failure.
    bool load(FUnknown* context, const FUID& classId, const FUID& secondClassId);
    // The vendor and plug-in name of the pane's presets (borrowed: static texts).
    void setNames(const char8* vendor, const char8* name)
    {
        vendor_ = vendor;
        name_ = name;
    }
    const char8* vendor() const { return vendor_; }
    const char8* pluginName() const { return name_; }

    // The window's template for the host the pane was loaded in (editorTemplateFor).
    const char8* editorTemplate() const;
    // A new window of editorTemplate (one reference) showing a new CustomPanePluginEditController
    // of this pane; null when the loader or the template is missing or the loader makes none.
    IHostWindow* openWindow(IHostTemplateLoader* loader);

    // The component's IJemoraPlugin (one reference), or null when it answers none.
    IJemoraPlugin* jemoraPlugin() const;
    Vst::IComponent* component() const { return component_; }
    Vst::IEditController* controller() const { return controller_; }
    Vst::IAudioProcessor* processor() const { return processor_; }
    IHostObjectProvider* provider() const { return provider_; }
    const FUID& classId() const { return classId_; }
    const FUID& secondClassId() const { return secondClassId_; }

    // Presets (files of the second class id; the snapshot carries the loaded class id).
    // The state saved into a new memory stream; the current item remembered with it.
    bool takeSnapshot();
    // The item read through the host's media streams; the file must carry the second class id.
    bool loadPresetFromItem(QmMedia::IMediaItem* item);
    // The snapshot loaded back; its item becomes the current one again.
    bool restoreSnapshot();
    // The attributes of a new preset set and the state written into the item.
    bool savePresetToItem(QmMedia::IMediaItem* item, QmMedia::IMediaAttributes* attributes);
    // The current preset item (no reference added), or null.
    QmMedia::IMediaItem* currentItem() const { return currentItem_; }

private:
    ~CustomPaneVstPlugin();
    void setCurrentItem(QmMedia::IMediaItem* item);
    // What the pane holds of the plug-in let go, in the order a host ends a plug-in (also after a
    // failed load).
    void unload();

    std::atomic<uint32> refs_{1};
    FUnknown* context_ = nullptr;              // one reference
    IHostObjectProvider* provider_ = nullptr;  // one reference (the context's)
    HostClassInstance componentClass_;         // the component with the manager that made it
    HostClassInstance controllerClass_;        // the controller the same way
    Vst::IComponent* component_ = nullptr;     // componentClass_'s (no reference of its own)
    Vst::IEditController* controller_ = nullptr;
    Vst::IAudioProcessor* processor_ = nullptr;  // one reference
    Vst::IConnectionPoint* componentPoint_ = nullptr;
    Vst::IConnectionPoint* controllerPoint_ = nullptr;
    Handler* handler_ = nullptr;  // the controller's (no reference of the pane's)
    FUID classId_;
    FUID secondClassId_;
    QmMedia::IMediaItem* currentItem_ = nullptr;   // one reference
    IBStream* snapshot_ = nullptr;                 // one reference
    QmMedia::IMediaItem* snapshotItem_ = nullptr;  // one reference
    const char8* vendor_ = nullptr;
    const char8* name_ = nullptr;
};

class CustomPaneVstPlugin::Handler final : public Vst::IComponentHandler, public IIdleHandler {
public:
    // Registers itself with the host's idle manager (when the provider gives one).
    explicit Handler(CustomPaneVstPlugin* pane);

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return ++refs_; }
    uint32 release() override;

    tresult beginEdit(Vst::ParamID) override { return kResultOk; }
    // One point (offset 0, the value) appended to the id's input queue, under the lock.
    tresult performEdit(Vst::ParamID id, Vst::ParamValue valueNormalized) override;
    tresult endEdit(Vst::ParamID) override { return kResultOk; }
    tresult restartComponent(int32) override { return kResultOk; }

    // The queued input changes through the processor's process (no audio), the last value of
    // each output queue to the controller, both lists emptied.
    void onIdle() override;

    // The pane goes: the handler touches it no more.
    void detach();

    // What is queued (for tests; under the lock).
    int32 queuedParameterCount();

private:
    ~Handler();

    std::atomic<uint32> refs_{1};
    CustomPaneVstPlugin* pane_;         // not held: the pane holds the controller that holds this
    IHostIdleManager* idle_ = nullptr;  // one reference
    Vst::ParameterChanges* input_;      // one reference
    Vst::ParameterChanges* output_;     // one reference
    Vst::ProcessContext context_{};     // 48000 Hz
    Vst::ProcessData data_{};           // mode 2, both lists, the context, no buffers, 0 samples
    FLock parameterChangesLock_{"parameterChangesLock"};
};

}  // namespace Quellmark

namespace Quellmark {

class CustomPanePluginEditController final : public IPlugController,
                                             public IViewBuilder,
                                             public QmMedia::IMediaSelectClient,
                                             public QmMedia::IMediaCreateClient {
public:
    // Holds the context and the pane (one reference each).
    CustomPanePluginEditController(FUnknown* context, CustomPaneVstPlugin* pane);

    // FUnknown and IPlugController give the IPlugController part; IViewBuilder and the two clients
    // their own.
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return ++refs_; }
    uint32 release() override;

    // IPlugController: the window has no values of its own.
    tresult getValue(const char8* name, IValue** value) override;
    tresult valueChanged(IValue*, int32) override { return kResultFalse; }

    // IViewBuilder: "editor" the plug-in's editor view; "presets" the host's preset browser's view
    // (the browser made on first use, with this controller as its clients, the folder
    // "Presets/VST Presets/<vendor>/<name>/" and the key "HT470HardwarePane<vendor>/<name>").
    tresult createView(FIDString name, const ViewRect* rect, IPlugView** view) override;

    // IMediaSelectClient
    int32 unused3() override { return 0; }
    const char8* getCurrentIdentification() override;
    TBool takeSnapshot() override { return pane_->takeSnapshot(); }
    TBool loadItem(QmMedia::IMediaItem* item) override { return pane_->loadPresetFromItem(item); }
    TBool restoreSnapshot() override { return pane_->restoreSnapshot(); }

    // IMediaCreateClient
    TBool createItem(QmMedia::IMediaItem* item, QmMedia::IMediaAttributes* attributes) override
    {
        return pane_->savePresetToItem(item, attributes);
    }

    CustomPaneVstPlugin* pane() const { return pane_; }
    // The browser once made (no reference added), or null.
    IHostMediaBrowser* browser() const { return browser_; }

private:
    ~CustomPanePluginEditController();
    // The host's browser, made and set up on first use; null when the host gives none.
    IHostMediaBrowser* presetBrowser();

    std::atomic<uint32> refs_{1};
    FUnknown* context_;                     // one reference
    CustomPaneVstPlugin* pane_;             // one reference
    IHostMediaBrowser* browser_ = nullptr;  // one reference
};

}  // namespace Quellmark

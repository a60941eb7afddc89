// The embedded plug-in panes (htpanes/custompane.h).
#include "htpanes/custompane.h"

#include <cstring>
#include <new>

#include "htext/attributes.h"
#include "htpanes/wixrho.h"
#include "quellmark/presetfile.h"

namespace Quellmark {

using namespace Vst;

namespace {

// Runs a plug-in's component and controller for a pane. load() creates and connects them,
// openWindow() shows them through a host template, and the snapshot and preset methods move their
// state through PresetFile. Edits made in the controller are queued in Handler, whose idle call
// hands them to the processor and carries output values back to the controller. Handler points
// back at the pane without holding a reference, so unload() has to detach it before the plug-in's
// objects go.
constexpr const char8* kEditorTemplate = "JemoraVstEditor";
constexpr const char8* kEditorTemplate55 = "JemoraVstEditor55";
constexpr const char8* kOstrel = "Ostrel";

// Asks object for I (one reference), or null.
template <class I>
I* query(FUnknown* object)
{
    void* p = nullptr;
    if (!object || object->queryInterface(I::iid, &p) != kResultOk) return nullptr;
    return static_cast<I*>(p);
}

// Clearing the pointer makes a second call harmless, so unload() can run on a half-loaded pane and
// once more from the destructor.
template <class T>
void releaseAndClear(T*& object)
{
    if (object) object->release();
    object = nullptr;
}

// A new memory stream of the host's, as its IBStream (one reference); null without one.
IBStream* newMemoryStream(IHostObjectProvider* provider)
{
    FUnknown* made = createHostObject(provider, IHostMemoryStream::iid);
    IBStream* stream = query<IBStream>(made);
    // query() took a reference of its own, so the one from creation is dropped whether or not the
    // object is a stream.
    if (made) made->release();
    return stream;
}

}  // namespace

// A missing product name or an unreadable version gives null, and openWindow() then opens nothing.
const char8* editorTemplateFor(const char8* product, const char8* versionText)
{
    double version = 0;
    if (!product || !hostVersionNumber(versionText, &version)) return nullptr;
    // At version 5.1, Ostrel already gets the newer template while any other product still gets
    // the older one; from 5.5 on both get the newer.
    const double newLayoutFrom = std::strcmp(product, kOstrel) == 0 ? 5.0 : 5.5;
    return version < newLayoutFrom ? kEditorTemplate : kEditorTemplate55;
}

// --- CustomPaneVstPlugin --------------------------------------------------------------------------

CustomPaneVstPlugin::CustomPaneVstPlugin() = default;

// unload() leaves the current item and the snapshot alone, so they outlast a reload and have to be
// released here.
CustomPaneVstPlugin::~CustomPaneVstPlugin()
{
    unload();
    setCurrentItem(nullptr);
    releaseAndClear(snapshot_);
    releaseAndClear(snapshotItem_);
}

tresult CustomPaneVstPlugin::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!iidEqual(iid, FUnknown::iid)) return kNoInterface;
    *obj = static_cast<FUnknown*>(this);
    addRef();
    return kResultOk;
}

uint32 CustomPaneVstPlugin::release()
{
    // The count is kept in a local because refs_ is gone after the delete.
    const uint32 n = --refs_;
    if (n == 0) delete this;
    return n;
}

// Takes the plug-in down in reverse: the connection is cut while both ends still exist, processing
// and activity stop before the interfaces are released, and the context goes last. It copes with
// any member being null, which is why load() also uses it to clean up after a failure.
void CustomPaneVstPlugin::unload()
{
    if (componentPoint_ && controllerPoint_) {
        (void)componentPoint_->disconnect(controllerPoint_);  // ends either way
        (void)controllerPoint_->disconnect(componentPoint_);
    }
    releaseAndClear(componentPoint_);
    releaseAndClear(controllerPoint_);
    // This must come before the controller drops the handler, which may destroy it. detach() takes
    // the handler's lock, so an idle pass under way finishes first and later ones find no pane.
    if (handler_) handler_->detach();
    if (controller_) (void)controller_->setComponentHandler(nullptr);  // the controller lets the handler go
    handler_ = nullptr;
    if (processor_) (void)processor_->setProcessing(false);  // it may not have processed at all
    if (component_) (void)component_->setActive(false);
    releaseAndClear(processor_);
    // The component and the controller are borrowed from the class holders, so they are only
    // cleared here; the holders' release() below gives them up.
    component_ = nullptr;
    controller_ = nullptr;
    controllerClass_.release();
    componentClass_.release();
    releaseAndClear(provider_);
    releaseAndClear(context_);
}

// Only a missing context or a component that cannot be created makes this fail. The processor,
// controller, connection and handler are optional, and the other methods check for them or pass
// them on as null.
bool CustomPaneVstPlugin::load(FUnknown* context, const FUID& classId, const FUID& secondClassId)
{
    unload();
    if (!context) return false;
    context->addRef();
    context_ = context;
    provider_ = query<IHostObjectProvider>(context);

    char8 text[FUID::kTextLength + 1] = {};
    classId.toString(text);
    if (!componentClass_.create(context_, kHostClassAttributeUID, text, IComponent::iid)) {
        unload();
        return false;
    }
    component_ = static_cast<IComponent*>(componentClass_.get());
    classId_ = classId;
    secondClassId_ = secondClassId;

    if (IJemoraPlugin* plugin = jemoraPlugin()) {
        (void)plugin->setActive(true);  // a plug-in without a storage stays as it is
        plugin->release();
    }
    processor_ = query<IAudioProcessor>(component_);
    if (processor_) {
        // Mode, sample size and rate must agree with the process data that Handler fills in its
        // constructor.
        ProcessSetup setup{kPaneProcessMode, kSample32, kPaneMaxBlock, kPaneSampleRate};
        (void)processor_->setupProcessing(setup);  // a refusal leaves the plug-in's own set-up
        (void)processor_->setProcessing(false);
    }

    // Without a controller class controller_ stays null: no handler is made, so nothing drives the
    // processor from idle time, and the "editor" view is refused.
    TUID controllerId = {};
    if (component_->getControllerClassId(controllerId) == kResultOk) {
        FUID(controllerId).toString(text);
        if (controllerClass_.create(context_, kHostClassAttributeUID, text, IEditController::iid)) {
            controller_ = static_cast<IEditController*>(controllerClass_.get());
            componentPoint_ = query<IConnectionPoint>(component_);
            controllerPoint_ = query<IConnectionPoint>(controller_);
            if (componentPoint_ && controllerPoint_) {
                (void)componentPoint_->connect(controllerPoint_);  // a plug-in that refuses runs unconnected
                (void)controllerPoint_->connect(componentPoint_);
            }
            // handler_ is a plain pointer without a reference, good only until unload() takes the
            // handler from the controller. A refused handler is detached first, so that it cannot
            // reach the pane if something else still holds it.
            auto* handler = new (std::nothrow) Handler(this);
            if (handler) {
                if (controller_->setComponentHandler(handler) == kResultOk) handler_ = handler;
                else handler->detach();
                handler->release();  // the controller holds it
            }
        }
    }

    if (provider_ && controller_) {
        if (IBStream* state = newMemoryStream(provider_)) {
            // Writing leaves the stream at its end; without the seek the controller would find
            // nothing to read.
            if (component_->getState(state) == kResultOk && state->seek(0, IBStream::kIBSeekSet, nullptr) == kResultOk)
                (void)controller_->setComponentState(state);  // the controller keeps its defaults otherwise
            state->release();
        }
    }
    return true;
}

IJemoraPlugin* CustomPaneVstPlugin::jemoraPlugin() const
{
    return query<IJemoraPlugin>(component_);
}

const char8* CustomPaneVstPlugin::editorTemplate() const
{
    IHostProductInfo* product = query<IHostProductInfo>(context_);
    if (!product) return nullptr;
    const char8* name = editorTemplateFor(product->getProductName(), product->getVersionText());
    // The name is one of this file's constants or null, not text owned by the product object, so
    // it stays good after the release.
    product->release();
    return name;
}

IHostWindow* CustomPaneVstPlugin::openWindow(IHostTemplateLoader* loader)
{
    const char8* templateName = editorTemplate();
    if (!loader || !templateName) return nullptr;
    // The edit controller takes its own reference on the pane, so the pane lives at least as long
    // as the window keeps the controller.
    auto* controller = new (std::nothrow) CustomPanePluginEditController(context_, this);
    if (!controller) return nullptr;
    IHostWindow* window = nullptr;
    if (loader->createWindow(templateName, controller, &window) != kResultOk) window = nullptr;
    controller->release();  // the window holds it
    return window;
}

void CustomPaneVstPlugin::setCurrentItem(QmMedia::IMediaItem* item)
{
    // The new item is referenced before the old one is released, so setting the same item again
    // cannot destroy it in between.
    if (item) item->addRef();
    releaseAndClear(currentItem_);
    currentItem_ = item;
}

bool CustomPaneVstPlugin::takeSnapshot()
{
    // The old snapshot goes first: if taking a new one fails, there is none, and restoreSnapshot()
    // returns false instead of bringing back an older state.
    releaseAndClear(snapshot_);
    releaseAndClear(snapshotItem_);
    if (!component_) return false;
    IBStream* stream = newMemoryStream(provider_);
    if (!stream) return false;
    if (!PresetFile::savePreset(stream, classId_, component_, controller_)) {
        stream->release();
        return false;
    }
    snapshot_ = stream;
    // The item is remembered with the state, so that a restore also brings back which preset the
    // pane shows as current, even if that is none.
    snapshotItem_ = currentItem_;
    if (snapshotItem_) snapshotItem_->addRef();
    return true;
}

bool CustomPaneVstPlugin::restoreSnapshot()
{
    if (!snapshot_ || !component_) return false;
    // The snapshot is kept after a restore, and the current item changes only once the state has
    // loaded.
    if (!PresetFile::loadPreset(snapshot_, classId_, component_, controller_)) return false;
    setCurrentItem(snapshotItem_);
    return true;
}

bool CustomPaneVstPlugin::loadPresetFromItem(QmMedia::IMediaItem* item)
{
    if (!item || !component_) return false;
    auto* streams = static_cast<IHostMediaStreams*>(createHostObject(provider_, IHostMediaStreams::iid));
    if (!streams) return false;
    IBStream* stream = nullptr;
    bool loaded = false;
    if (streams->openRead(item, kMediaStreamRead, &stream) == kResultOk && stream) {
        // Presets in items go by secondClassId_, here and in savePresetToItem(), while snapshots
        // go by classId_ in both directions. Each pair must keep to the same id.
        loaded = PresetFile::loadPreset(stream, secondClassId_, component_, controller_);
        (void)streams->close(stream);  // a read stream has nothing to commit
    }
    streams->release();
    if (loaded) setCurrentItem(item);
    return loaded;
}

bool CustomPaneVstPlugin::savePresetToItem(QmMedia::IMediaItem* item, QmMedia::IMediaAttributes* attributes)
{
    if (!item || !component_) return false;
    if (attributes) {
        // The host lists the preset under the plug-ins' category, with the plug-in's name and vendor.
        constexpr int32 kShown = 2;
        (void)attributes->setAttribute("Fx|HT470|OnlyRT|External|DSPBased", FVariant(""), kShown);  // the item is written either way
        (void)attributes->setAttribute("PlugInName", FVariant(name_ ? name_ : ""), kShown);
        (void)attributes->setAttribute("PlugInVendor", FVariant(vendor_ ? vendor_ : ""), kShown);
    }
    auto* streams = static_cast<IHostMediaStreams*>(createHostObject(provider_, IHostMediaStreams::iid));
    if (!streams) return false;
    IBStream* stream = nullptr;
    bool saved = false;
    if (streams->openWrite(item, kMediaStreamWrite, &stream) == kResultOk && stream) {
        // The result is provisional. In the line after next, close() stands left of the && so that
        // it runs even when saving failed; swapped, a failed save would leave the stream open.
        saved = PresetFile::savePreset(stream, secondClassId_, component_, controller_);
        // A stream whose commit failed left the item as it was: the save did not happen.
        saved = streams->close(stream) == kResultOk && saved;
    }
    streams->release();
    if (saved) setCurrentItem(item);
    return saved;
}

// --- CustomPaneVstPlugin::Handler -----------------------------------------------------------------

CustomPaneVstPlugin::Handler::Handler(CustomPaneVstPlugin* pane) : pane_(pane), input_(new ParameterChanges), output_(new ParameterChanges)
{
    context_.sampleRate = kPaneSampleRate;
    data_.processMode = kPaneProcessMode;
    data_.symbolicSampleSize = kSample32;
    // The process data points at the handler's own queues and context, which live as long as it
    // does, so this is set once. No audio buffers or sample count are filled in: the process call
    // is there to carry parameters.
    data_.inputParameterChanges = input_;
    data_.outputParameterChanges = output_;
    data_.processContext = &context_;
    idle_ = pane ? static_cast<IHostIdleManager*>(createHostObject(pane->provider(), IHostIdleManager::iid)) : nullptr;
    // idle_ is kept only when registering worked, so the destructor removes the handler only where
    // it was added.
    if (idle_ && idle_->addIdleHandler(this) != kResultOk) releaseAndClear(idle_);
}

CustomPaneVstPlugin::Handler::~Handler()
{
    if (idle_) (void)idle_->removeIdleHandler(this);  // gone either way
    releaseAndClear(idle_);
    input_->release();
    output_->release();
}

tresult CustomPaneVstPlugin::Handler::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    // The two interfaces are separate bases with different addresses, so each needs its own cast.
    // FUnknown is always answered through IComponentHandler, which keeps the object's identity the
    // same for every caller.
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IComponentHandler::iid)) *obj = static_cast<IComponentHandler*>(this);
    else if (iidEqual(iid, IIdleHandler::iid)) *obj = static_cast<IIdleHandler*>(this);
    else return kNoInterface;
    addRef();
    return kResultOk;
}

uint32 CustomPaneVstPlugin::Handler::release()
{
    const uint32 n = --refs_;
    if (n == 0) delete this;
    return n;
}

// Only the way back to the pane is cut. The handler may live on while others hold it; edits still
// queued are dropped by its next idle call.
void CustomPaneVstPlugin::Handler::detach()
{
    FGuard guard(parameterChangesLock_);
    pane_ = nullptr;
}

tresult CustomPaneVstPlugin::Handler::performEdit(ParamID id, ParamValue valueNormalized)
{
    FGuard guard(parameterChangesLock_);
    // After detach() an edit is accepted and dropped, so a controller that outlives the pane sees
    // no error.
    if (!pane_ || (!pane_->processor() && !pane_->controller())) return kResultOk;
    int32 index = 0;
    auto* queue = static_cast<ParameterValueQueue*>(input_->addParameterData(id, index));
    if (!queue) return kOutOfMemory;
    int32 point = 0;
    // An edit takes effect at sample offset 0 and waits in input_ for the next idle call. The lock
    // keeps it from landing in a queue that onIdle() is just reading or clearing.
    return queue->appendPoint(0, valueNormalized, point);
}

void CustomPaneVstPlugin::Handler::onIdle()
{
    FGuard guard(parameterChangesLock_);
    if (pane_) {
        // This runs on every idle call, even with no edit waiting, so the plug-in can report
        // output values on its own account.
        if (IAudioProcessor* processor = pane_->processor()) (void)processor->process(data_);  // its answer changes nothing here
        if (IEditController* controller = pane_->controller()) {
            for (int32 i = 0; i < output_->getParameterCount(); ++i) {
                IParamValueQueue* queue = output_->getParameterData(i);
                const int32 points = queue ? queue->getPointCount() : 0;
                int32 offset = 0;
                ParamValue value = 0;
                // Only the last point counts, since the controller shows a state and not a curve:
                // of 0.2, 0.5 and 0.7 in one queue it gets 0.7.
                if (points > 0 && queue->getPoint(points - 1, offset, value) == kResultOk)
                    (void)controller->setParamNormalized(queue->getParameterId(), value);  // a refused value stays the controller's
            }
        }
    }
    // Both queues are emptied even without a pane. Otherwise the same edits would be processed
    // again on the next call and old output values sent once more.
    input_->clearQueue();
    output_->clearQueue();
}

int32 CustomPaneVstPlugin::Handler::queuedParameterCount()
{
    FGuard guard(parameterChangesLock_);
    return input_->getParameterCount();
}

}  // namespace Quellmark

namespace Quellmark {

using namespace Vst;

// --- CustomPanePluginEditController ---------------------------------------------------------------

CustomPanePluginEditController::CustomPanePluginEditController(FUnknown* context, CustomPaneVstPlugin* pane)
    : context_(context), pane_(pane)
{
    // Both references are held until the destructor, so the methods can use pane_ without checking
    // it.
    if (context_) context_->addRef();
    pane_->addRef();
}

CustomPanePluginEditController::~CustomPanePluginEditController()
{
    if (browser_) {
        // The browser holds no reference on its clients: it must not call this one any more.
        (void)browser_->setCreateClient(nullptr);
        (void)browser_->setSelectClient(nullptr);
        browser_->release();
    }
    // This may be the pane's last reference, so it comes after the browser is done with, and
    // nothing may touch pane_ afterwards.
    pane_->release();
    if (context_) context_->release();
}

tresult CustomPanePluginEditController::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPlugController::iid)) *obj = static_cast<IPlugController*>(this);
    else if (iidEqual(iid, IViewBuilder::iid)) *obj = static_cast<IViewBuilder*>(this);
    else if (iidEqual(iid, QmMedia::IMediaSelectClient::iid)) *obj = static_cast<QmMedia::IMediaSelectClient*>(this);
    else if (iidEqual(iid, QmMedia::IMediaCreateClient::iid)) *obj = static_cast<QmMedia::IMediaCreateClient*>(this);
    else return kNoInterface;
    addRef();
    return kResultOk;
}

uint32 CustomPanePluginEditController::release()
{
    const uint32 n = --refs_;
    if (n == 0) delete this;
    return n;
}

tresult CustomPanePluginEditController::getValue(const char8*, IValue** value)
{
    if (value) *value = nullptr;
    return kResultFalse;
}

// Returns null while the pane has no current item; loading or saving a preset through an item sets
// one.
const char8* CustomPanePluginEditController::getCurrentIdentification()
{
    QmMedia::IMediaItem* item = pane_->currentItem();
    return item ? item->getIdentification() : nullptr;
}

IHostMediaBrowser* CustomPanePluginEditController::presetBrowser()
{
    // The browser is made on first use and then kept, so later "presets" views come from the same
    // one.
    if (browser_) return browser_;
    browser_ = static_cast<IHostMediaBrowser*>(createHostObject(pane_->provider(), IHostMediaBrowser::iid));
    if (!browser_) return nullptr;
    (void)browser_->setCreateClient(this);  // a browser that refuses a client only offers less
    (void)browser_->setSelectClient(this);
    const char8* vendor = pane_->vendor() ? pane_->vendor() : "";
    const char8* name = pane_->pluginName() ? pane_->pluginName() : "";
    // With vendor "V" and name "P" the folder becomes "Presets/VST Presets/V/P/" and the key
    // "HT470HardwarePaneV/P"; the key has no closing slash. A missing vendor or name counts as
    // empty text.
    String folder("Presets/VST Presets/");
    String key("HT470HardwarePane");
    for (const char8* part : {vendor, "/", name, "/"}) (void)folder.append(part);  // a failed append leaves a shorter folder
    for (const char8* part : {vendor, "/", name}) (void)key.append(part);
    (void)browser_->setFolder(folder.text8());
    (void)browser_->setKey(key.text8());
    return browser_;
}

tresult CustomPanePluginEditController::createView(FIDString name, const ViewRect* rect, IPlugView** view)
{
    if (!view) return kInvalidArgument;
    *view = nullptr;
    if (!name) return kResultFalse;
    // "editor" is the plug-in's own view and needs a controller, while "presets" comes from the
    // host's browser. Any other name gives kResultFalse with the view left null.
    if (std::strcmp(name, "editor") == 0) {
        IEditController* controller = pane_->controller();
        *view = controller ? controller->createView("editor") : nullptr;
        return *view ? kResultOk : kResultFalse;
    }
    if (std::strcmp(name, "presets") == 0) {
        IHostMediaBrowser* browser = presetBrowser();
        return browser ? browser->createView(rect, view) : kResultFalse;
    }
    return kResultFalse;
}

}  // namespace Quellmark

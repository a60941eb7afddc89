// The processor and controller wrappers in the stand-in host with the test effect (jmtestfx,
// jmtestfx_s), the service module and ParmBank in process on a bed with a simulated HT470DS, on
// the machine's manual clock (the controller's 20 ms timer runs on this thread's messages).
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "jmgdiplus/testing.h"
#include "jmwin32/testing.h"
#include "qtwin/testing.h"
#include "quellmark/editorview.h"
#include "quellmark/effectwrapper.h"
#include "quellmark/jemora.h"
#include "quellmark/testing/modules.h"
#include "sim/machine.h"
#include "testservice.h"
#include "vst3host/classes.h"
#include "vst3host/editorhost.h"
#include "vst3host/host.h"
#include "vst3host/streams.h"

#ifdef JM_HAVE_PARMBANK
#include "parmbank/testing/unit_bed.h"
#endif

namespace {

using namespace Quellmark;
using namespace Quellmark::Vst;
using namespace std::chrono_literals;
using Quellmark::testing::ask;
using Quellmark::testing::dispatchWaiting;
using Quellmark::testing::passMs;

// The module paths are macros set by the build. The fixture loads the three modules in this order
// and finds them again by index.
const std::string kMono = JMTESTFX_MODULE;
const std::string kStereo = JMTESTFX_S_MODULE;
const std::string kService = JMTESTSERVICE_MODULE;
// The first meter's parameter number; meter i has kMeter0 + i. The base lies far above the
// effect's own parameters, which start at 0.
constexpr ParamID kMeter0 = 0x10000000;

// A connection peer that records the messages it is sent and whether it was still the
// processor's peer at the time.
class RecordingPeer final : public IConnectionPoint {
public:
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // The peers in these tests are local variables, so the reference calls do nothing and the peer
    // has to outlive its connection.
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult connect(IConnectionPoint*) override { return kResultOk; }
    tresult disconnect(IConnectionPoint*) override { return kResultOk; }
    // Writes one entry to each vector per message, so that ids[i] and sizes[i] belong together.
    tresult notify(IMessage* message) override
    {
        ids.emplace_back(message->getMessageID());
        const void* data = nullptr;
        uint32 size = 0;
        // A message without the "Ptr4" attribute is recorded with size 0, which the tests can tell
        // from a pointer of sizeof(void*) bytes.
        sizes.push_back(message->getAttributes()->getBinary("Ptr4", data, size) == kResultOk ? size : 0);
        return kResultOk;
    }
    std::vector<std::string> ids;
    std::vector<uint32> sizes;
};

#ifdef JM_HAVE_PARMBANK

// SetUp loads the modules and notes the live object count; a test makes its plug-in with
// makePlugin or its component by hand; TearDown gives everything back and then compares the
// counts. Members are destroyed in reverse order, so the bank holder at the end goes while the bed
// still exists.
class Wrappers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp at once, but TearDown still runs. This is why TearDown
        // tests live and service for null before it uses them.
        ASSERT_TRUE(bed.ready()) << bed.error();
        std::string error;
        ASSERT_TRUE(classes.addModule(kMono, &error)) << error;
        ASSERT_TRUE(classes.addModule(kStereo, &error)) << error;
        ASSERT_TRUE(classes.addModule(kService, &error)) << error;
        mono = classes.modules()[0].get();
        stereo = classes.modules()[1].get();
        // The state lives inside the service module. The tests reach it through the export, so
        // that they and the plug-ins see the same counters.
        auto stateOf =
            reinterpret_cast<jmtestservice::StateFunction>(GetProcAddress(classes.modules()[2]->handle(), jmtestservice::kStateExport));
        ASSERT_NE(stateOf, nullptr);
        service = stateOf();
        // The state can carry values over from an earlier test. reset leaves serviceRefs and
        // gettersLive alone, because they count references that really exist; TearDown expects
        // both at 0.
        service->reset();
        // The counter is the mono module's own. Objects of the stereo module are not part of the
        // comparison in TearDown.
        live = reinterpret_cast<int32 (*)()>(GetProcAddress(mono->handle(), "JmTestFxLiveObjects"));
        coreCalls = reinterpret_cast<int (*)(const char*)>(GetProcAddress(mono->handle(), "JmTestFxCoreCalls"));
        ASSERT_NE(live, nullptr);
        ASSERT_NE(coreCalls, nullptr);
        liveBefore = live();
    }
    void TearDown() override
    {
        // The references handed out by jemora() go first. If one were left, the component would
        // survive plugin.reset() and show up as a live object.
        for (FUnknown* h : held) h->release();
        plugin.reset();
        // Timer messages posted before the timers stopped go to the modules' code: before they unload.
        dispatchWaiting();
        if (live) {
            EXPECT_EQ(live(), liveBefore) << "SDK objects left alive";
        }
        if (service) {
            EXPECT_EQ(service->serviceRefs.load(), 0) << "the service was not released";
            EXPECT_EQ(service->gettersLive.load(), 0) << "a service getter was not handed back";
        }
        EXPECT_EQ(classes.outstanding(), 0u);
        EXPECT_TRUE(bed.violations().empty());
    }

    // The insert class and the "Private" class share a name and differ in category. The result is
    // dereferenced unchecked, so the module has to hold an insert class under the name of its
    // first class.
    const vst3host::ClassInfo& insertClass(const vst3host::Module& m) { return *m.findClass(m.classes()[0].name, kVstAudioEffectClass); }
    // The class manager goes along, because the plug-in finds the service getter through it during
    // initialize. A failed creation ends only this helper: gtest's ASSERT doesn't stop the calling
    // test.
    void makePlugin(const vst3host::Module& m)
    {
        std::string error;
        plugin = vst3host::Plugin::create(m, insertClass(m), &error, &classes);
        ASSERT_TRUE(plugin) << error;
    }
    // The processor's IJemoraPlugin, released at the end of the test.
    IJemoraPlugin* jemora()
    {
        // The reference from ask is parked in held and dropped in TearDown. Each call adds one
        // more, so a test must not release the pointer itself.
        IJemoraPlugin* p = ask<IJemoraPlugin>(plugin->component(), IJemoraPlugin::iid);
        if (p) held.push_back(p);
        return p;
    }
    std::vector<FUnknown*> held;
    // The unit's bank on the HT470DS (the test's reference; released at the end of the test).
    IZuParmBank* unitBank()
    {
        // The bank is connected on first use and the same pointer is given afterwards, so that one
        // Disconnect and one Release at the end are enough.
        if (!bank_) {
            EXPECT_EQ(bed.connectedParmBank("HT470DS", &bank_), S_OK);
            banks_.reset(new BankHolder{bed, bank_});
        }
        return bank_;
    }

    parmbank::testing::UnitBed bed{qtwin::testing::testMachine()};
    vst3host::ClassManager classes;
    const vst3host::Module* mono = nullptr;
    const vst3host::Module* stereo = nullptr;
    jmtestservice::State* service = nullptr;
    int32 (*live)() = nullptr;
    int (*coreCalls)(const char*) = nullptr;
    int32 liveBefore = 0;
    std::unique_ptr<vst3host::Plugin> plugin;

private:
    // Gives the bank back through bed.run. Disconnect comes before Release, since the bank may be
    // gone after its last reference.
    struct BankHolder {
        parmbank::testing::UnitBed& bed;
        IZuParmBank* bank;
        ~BankHolder()
        {
            bed.run([this] {
                (void)bank->Disconnect();  // the unit stays; nothing to check
                bank->Release();
            });
        }
    };
    IZuParmBank* bank_ = nullptr;
    // Declared after the bed, so that it is destroyed before it: the holder's destructor still
    // needs bed.run.
    std::unique_ptr<BankHolder> banks_;
};

TEST_F(Wrappers, WithoutTheServiceInitializeFailsAndLeavesNothing)
{
    // Has to be set before the plug-in is created, because the processor asks for the service in
    // initialize. No bank and no attach may follow from the failed try.
    service->noService = true;
    std::string error;
    EXPECT_FALSE(vst3host::Plugin::create(*mono, insertClass(*mono), &error, &classes));
    EXPECT_EQ(service->banksCreated.load(), 0);
    EXPECT_EQ(service->attaches.load(), 0);

    // By hand: kResultFalse, and the processor has no storage left.
    auto* component = static_cast<IComponent*>(mono->createInstance(insertClass(*mono).cid, IComponent::iid));
    ASSERT_NE(component, nullptr);
    vst3host::HostContext context;
    context.setClassManager(&classes);
    EXPECT_EQ(component->initialize(context.unknown()), kResultFalse);
    IJemoraPlugin* p = ask<IJemoraPlugin>(component, IJemoraPlugin::iid);
    ASSERT_NE(p, nullptr);
    // The value -1 means that no storage is bound. The failed initialize leaves the processor
    // answering as it did before the call.
    EXPECT_EQ(p->getEffectKind(), -1);
    EXPECT_EQ(p->connectParmBank(nullptr, 0, 0), kResultFalse);
    p->release();
    component->release();
    EXPECT_EQ(service->banksCreated.load(), 0);
}

TEST_F(Wrappers, InitializeBindsTheServiceAndTerminateGivesEverythingBack)
{
    // Before initialize: no storage.
    auto* component = static_cast<IComponent*>(mono->createInstance(insertClass(*mono).cid, IComponent::iid));
    ASSERT_NE(component, nullptr);
    IJemoraPlugin* p = ask<IJemoraPlugin>(component, IJemoraPlugin::iid);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getEffectKind(), -1);
    EXPECT_EQ(p->getPaneKind(), 0);
    // Before initialize each of these calls has to answer without a storage: a failure or a null,
    // and no crash.
    EXPECT_EQ(p->setActive(true), kResultFalse);
    EXPECT_EQ(p->connectParmBank(nullptr, 0, 0), kResultFalse);
    EXPECT_EQ(p->getComponentHandler(), nullptr);

    vst3host::HostContext context;
    context.setClassManager(&classes);
    ASSERT_EQ(component->initialize(context.unknown()), kResultOk);
    // The second call is refused and changes nothing: the counts below still show one bank and one
    // attach.
    EXPECT_EQ(component->initialize(context.unknown()), kResultFalse) << "a second initialize";
    EXPECT_EQ(service->banksCreated.load(), 1);
    EXPECT_EQ(service->attaches.load(), 1);
    EXPECT_EQ(service->lastAttached.load(), p) << "the service got the processor's IJemoraPlugin";
    EXPECT_EQ(service->lastAttachedKind.load(), 0);
    EXPECT_EQ(service->lastAttachedPane.load(), 0);
    EXPECT_EQ(service->serviceRefs.load(), 1) << "the processor keeps one reference";
    EXPECT_EQ(service->gettersLive.load(), 0) << "the getter is handed back at once";
    EXPECT_EQ(p->getEffectKind(), 0);
    // The same call failed before initialize; now there is a storage to set active.
    EXPECT_EQ(p->setActive(true), kResultOk);

    // connectParmBank hands every plain value to the core.
    const int before = coreCalls("oldSetParameter");
    // The null bank stands for the default memory. The calls are counted as a difference, since
    // initialize may already have set parameters.
    EXPECT_EQ(p->connectParmBank(nullptr, 0, 0), kResultOk);
    EXPECT_EQ(coreCalls("oldSetParameter") - before, 23);

    // Undoes each step of initialize: the bank is released, the plug-in detached, the service
    // reference given back. The object itself lives on through p and component and answers as
    // before initialize.
    EXPECT_EQ(component->terminate(), kResultOk);
    EXPECT_EQ(service->banksReleased.load(), 1);
    EXPECT_EQ(service->detaches.load(), 1);
    EXPECT_EQ(service->serviceRefs.load(), 0);
    EXPECT_EQ(p->getEffectKind(), -1);
    EXPECT_EQ(p->setActive(true), kResultFalse);
    p->release();
    component->release();
}

TEST_F(Wrappers, PaneKindsBusesAndSetups)
{
    // One row for each class: the category decides the pane kind (insert 0, "Private" 1), the
    // module decides effect kind, channel count and input name (mono 0 and 1, stereo 1 and 2).
    struct Case {
        const vst3host::Module* module;
        const char* category;
        int32 pane;
        int32 kind;
        int32 channels;
        const char* input;
    };
    for (const Case& c : {Case{mono, kVstAudioEffectClass, 0, 0, 1, "Mono In"}, Case{mono, "Private", 1, 0, 1, "Mono In"},
                          Case{stereo, kVstAudioEffectClass, 0, 1, 2, "Stereo In"}, Case{stereo, "Private", 1, 1, 2, "Stereo In"}}) {
        SCOPED_TRACE(std::string(c.category) + " " + c.input);
        // Both classes of a module carry the same name, so the first class's name is good for
        // either category.
        const vst3host::ClassInfo* info = c.module->findClass(c.module->classes()[0].name, c.category);
        ASSERT_NE(info, nullptr);
        std::string error;
        plugin = vst3host::Plugin::create(*c.module, *info, &error, &classes);
        ASSERT_TRUE(plugin) << error;
        IJemoraPlugin* p = jemora();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getPaneKind(), c.pane);
        EXPECT_EQ(p->getEffectKind(), c.kind);
        EXPECT_EQ(service->lastAttachedPane.load(), c.pane);
        const auto inputs = plugin->buses(kAudio, kInput);
        const auto outputs = plugin->buses(kAudio, kOutput);
        ASSERT_EQ(inputs.size(), 1u);
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_EQ(inputs[0].name, c.input);
        EXPECT_EQ(inputs[0].channelCount, c.channels);
        EXPECT_EQ(outputs[0].channelCount, c.channels);
        // The value 1 is the SDK's kDefaultActive: the host finds the main input switched on.
        EXPECT_EQ(inputs[0].flags, 1u);
        EXPECT_TRUE(plugin->buses(kEvent, kInput).empty());
        SpeakerArrangement have = 0;
        ASSERT_EQ(plugin->processor()->getBusArrangement(kInput, 0, have), kResultOk);
        // The arrangement just read is offered back. It is refused too, so a host can't use
        // setBusArrangements to ask whether the current one would do.
        SpeakerArrangement in = have, out = have;
        EXPECT_EQ(plugin->processor()->setBusArrangements(&in, 1, &out, 1), kResultFalse) << "refused even as it is";
        // There is one input bus, so index 1 is the first that is out of range.
        EXPECT_EQ(plugin->processor()->getBusArrangement(kInput, 1, have), kResultFalse);
        EXPECT_EQ(plugin->processor()->canProcessSampleSize(kSample32), kResultOk);
        EXPECT_EQ(plugin->processor()->canProcessSampleSize(kSample64), kResultFalse);
        // A setup for 64-bit samples is refused just as canProcessSampleSize refuses them. The
        // other values are ordinary ones, so the sample size is what fails.
        ProcessSetup wide{kRealtime, kSample64, 256, 96000.0};
        EXPECT_EQ(plugin->processor()->setupProcessing(wide), kResultFalse);
        EXPECT_EQ(plugin->processor()->setProcessing(true), kNotImplemented);
        // The plug-in goes before the next round makes its own. The pointer from jemora() stays in
        // held, so this processor object itself lives until TearDown.
        plugin.reset();
    }
}

TEST_F(Wrappers, ConnectionMessagesCarryPointerSizedAttributes)
{
    makePlugin(*mono);
    // Taken from a plug-in the host has already connected; a test that wants to be the peer itself
    // has to create the component by hand.
    auto* point = ask<IConnectionPoint>(plugin->component(), IConnectionPoint::iid);
    ASSERT_NE(point, nullptr);
    // The host connected the controller: a second peer is refused.
    RecordingPeer peer;
    EXPECT_EQ(point->connect(&peer), kResultFalse);
    EXPECT_EQ(point->connect(nullptr), kInvalidArgument);
    EXPECT_EQ(point->disconnect(&peer), kResultFalse) << "not the peer";

    // The editor's pointer: pointer-sized only.
    struct Case {
        const char* id;
        uint32 size;
        tresult result;
    };
    // Sixteen bytes cover the largest case; each case sends the first size bytes of them. The
    // pointer-sized one thereby carries a null pointer.
    const std::uint8_t bytes[16] = {};
    // Size 0 stands for a message without the attribute. Four bytes are refused although the
    // attribute is called "Ptr4": in a 64-bit process a pointer has eight. "Unknown" shows that
    // the right size alone is not enough.
    for (const Case& c : {Case{"ConnectEditorPointer", 4, kResultFalse}, Case{"ConnectEditorPointer", 16, kResultFalse},
                          Case{"ConnectEditorPointer", sizeof(void*), kResultOk}, Case{"ConnectEditorPointer", 0, kResultFalse},
                          Case{"DisconnectEditorPointer", sizeof(void*), kResultOk}, Case{"Unknown", sizeof(void*), kResultFalse}}) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.size));
        auto* m = new vst3host::Message;
        m->setMessageID(c.id);
        if (c.size) {
            ASSERT_EQ(m->getAttributes()->setBinary("Ptr4", bytes, c.size), kResultOk);
        }
        EXPECT_EQ(point->notify(m), c.result);
        m->release();
    }
    point->release();
}

TEST_F(Wrappers, DisconnectTellsThePeerBeforeForgettingIt)
{
    // Created by hand, without the host's Plugin: that one would connect its controller, and the
    // recording peer would be refused as the second.
    auto* component = static_cast<IComponent*>(mono->createInstance(insertClass(*mono).cid, IComponent::iid));
    vst3host::HostContext context;
    context.setClassManager(&classes);
    ASSERT_EQ(component->initialize(context.unknown()), kResultOk);
    auto* point = ask<IConnectionPoint>(component, IConnectionPoint::iid);
    RecordingPeer peer;
    ASSERT_EQ(point->connect(&peer), kResultOk);
    ASSERT_EQ(point->disconnect(&peer), kResultOk);
    // The first message comes from connect, the second from disconnect. That the second arrives at
    // all shows that the peer is told while the processor still knows it.
    EXPECT_EQ(peer.ids, (std::vector<std::string>{"ConnectEffectPointer", "DisconnectEffectPointer"}));
    EXPECT_EQ(peer.sizes, (std::vector<uint32>{sizeof(void*), sizeof(void*)}));
    point->release();
    EXPECT_EQ(component->terminate(), kResultOk);
    component->release();
}

TEST_F(Wrappers, MetersArePublishedFromTheUnitsWords)
{
    makePlugin(*mono);
    IJemoraPlugin* p = jemora();
    // A channel other than 0, so that a meter word read at the wrong offset shows: 48 + 2 * 3 = 54
    // and 64 + 2 * 3 = 70.
    constexpr int32 kChannel = 3;
    ASSERT_EQ(bed.call([&] { return p->connectParmBank(unitBank(), kChannel, 0); }), kResultOk);
    // Read after connectParmBank, so that only the start of processing lies between the two
    // counts.
    const int resumed = coreCalls("oldResume");
    ASSERT_TRUE(plugin->start(44100.0, 512) == kResultOk);
    EXPECT_EQ(coreCalls("oldResume"), resumed + 1) << "the host's setActive resumes the effect (not the storage's flag)";
    // No meter yet: nothing published.
    float left[512] = {}, right[512] = {};
    // The output array starts at zero and is checked again at the end: the effect writes no audio
    // into it.
    float* ins[1] = {left};
    float* outs[1] = {right};
    AudioBusBuffers in{1, 0, {ins}}, out{1, 0, {outs}};
    ProcessData data{};
    data.numSamples = 512;
    data.symbolicSampleSize = kSample32;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    // The host fills in data.outputParameterChanges during the call. It is null before the first
    // process, so the pointer must not be used earlier.
    ASSERT_EQ(plugin->process(data), kResultOk);
    EXPECT_EQ(data.outputParameterChanges->getParameterCount(), 0);

    // The unit's words: 48 + 2c and 64 + 2c are the mono strip's two meters.
    std::vector<std::uint32_t> words(80, 0);
    // The two words differ (1000 and 2000), so that swapped meters would be noticed; the other 78
    // stay at 0.
    words[48 + 2 * kChannel] = 1000;
    words[64 + 2 * kChannel] = 2000;
    bed.endpoint("HT470DS")->withMemory([&](sim::units::Ht470ParmMemory& m) { m.SetMeterWords(words); });
    IModelService* model = nullptr;
    ASSERT_EQ(unitBank()->QueryInterface(IID_IModelService, reinterpret_cast<void**>(&model)), S_OK);
    // The words alone publish nothing: the model has to run its meters before they reach the
    // memory that the processor reads.
    ASSERT_EQ(bed.call([&] { return model->StartMeters(); }), S_OK);
    auto* points = data.outputParameterChanges;
    // The words arrive some time after StartMeters. Each pass processes one more block and looks
    // at its output; after 5 s the wait fails.
    EXPECT_TRUE(bed.settle(
        [&] {
            (void)plugin->process(data);
            return points->getParameterCount() == 2;
        },
        5s));
    (void)bed.call([&] { return model->StopMeters(); });  // the test is over either way
    model->Release();
    ASSERT_EQ(points->getParameterCount(), 2);
    for (int32 i = 0; i < 2; ++i) {
        IParamValueQueue* q = points->getParameterData(i);
        // Meter 0 carries the word 1000 from place 54, meter 1 the word 2000 from place 70.
        EXPECT_EQ(q->getParameterId(), kMeter0 + static_cast<ParamID>(i));
        ASSERT_EQ(q->getPointCount(), 1);
        int32 offset = 0;
        ParamValue value = 0;
        ASSERT_EQ(q->getPoint(0, offset, value), kResultOk);
        EXPECT_EQ(offset, -2717);
        EXPECT_DOUBLE_EQ(value, i == 0 ? 1000.0 : 2000.0) << "no converter: the word unchanged";
    }
    // The table is re-sent with every block.
    (void)plugin->process(data);
    // Exactly 2 again, not 4: each block starts with an empty list, and both meters are written
    // anew though their words didn't change.
    EXPECT_EQ(points->getParameterCount(), 2);
    // The audio buffers stay as they were.
    EXPECT_TRUE(std::all_of(right, right + 512, [](float v) { return v == 0.0f; }));
    plugin->stop();
}

TEST_F(Wrappers, ControllerParametersInMapOrderThenMeters)
{
    makePlugin(*mono);
    const auto params = plugin->parameters();
    std::vector<ParamID> ids;
    for (const auto& d : params) ids.push_back(d.id);
    // The map's order (107 ... 127, then 228; parameter 22 has no address), then the meters.
    const std::vector<ParamID> want{8, 1, 2, 3, 4, 5, 6, 7, 0, 12, 10, 11, 9, 13, 14, 15, 16, 17, 18, 19, 20, 21, kMeter0, kMeter0 + 1};
    // The order comes from the addresses and not from the parameter numbers: 107 is parameter 8,
    // 108 is 1, 115 is 0, 116 is 12. Hosts show and number parameters by this order, so a change
    // here is visible to them.
    EXPECT_EQ(ids, want);
    IEditController* c = plugin->controller();
    // The last entry is the second meter. Being read-only, it can't be automated by the host.
    EXPECT_EQ(params.back().flags, ParameterInfo::kIsReadOnly);
    EXPECT_EQ(params.back().title, "Gate");
    TChar text[] = u"0.5";
    ParamValue v = 0;
    EXPECT_EQ(c->getParamValueByString(kMeter0, text, v), kResultFalse) << "meters do not parse";
    // An unknown number gives a plain failure here and 0.0 from getParamNormalized below; neither
    // may read past the parameter list.
    EXPECT_EQ(c->getParamValueByString(12345, text, v), kResultFalse);
    EXPECT_EQ(c->getParamNormalized(12345), 0.0);
    // The view name is compared exactly: "editor" opens an editor, "Editor" with a capital does
    // not.
    EXPECT_EQ(c->createView("Editor"), nullptr);
    EXPECT_EQ(c->createView(nullptr), nullptr);

    auto* wix = ask<IExternalEffectUsingWIX>(c, IExternalEffectUsingWIX::iid);
    ASSERT_NE(wix, nullptr);
    float factor = 0;
    EXPECT_EQ(wix->getFactor(factor), kResultOk);
    EXPECT_EQ(factor, 1.0f);
    // The controller passes the service's result on unchanged. A general kResultFalse in its place
    // would fail this check.
    service->connectAnswer = E_FAIL;
    EXPECT_EQ(wix->connectExternalEffect(), E_FAIL) << "the service's answer";
    service->connectAnswer = 0;
    EXPECT_EQ(wix->connectExternalEffect(), kResultOk);
    // The refused call counts as well: both calls reached the service. With the service gone, the
    // third try fails earlier and the count stays at 2.
    EXPECT_EQ(service->connects.load(), 2);
    service->noService = true;
    EXPECT_EQ(wix->connectExternalEffect(), kResultFalse);
    EXPECT_EQ(service->connects.load(), 2);
    wix->release();

    auto* jc = ask<IJemoraPluginController>(c, IJemoraPluginController::iid);
    ASSERT_NE(jc, nullptr);
    EXPECT_EQ(jc->getComponentHandler(), static_cast<IComponentHandler*>(&plugin->handler()));
    IJemoraPlugin* p = jemora();
    // The processor was given no handler of its own. It asks the controller it is connected to, so
    // the answer depends on the connection being in place.
    EXPECT_EQ(p->getComponentHandler(), static_cast<IComponentHandler*>(&plugin->handler())) << "through the peer";
    jc->release();
}

TEST_F(Wrappers, AHostEditReachesTheUnitOnce)
{
    makePlugin(*mono);
    IJemoraPlugin* p = jemora();
    constexpr int32 kChannel = 2;
    ASSERT_EQ(bed.call([&] { return p->connectParmBank(unitBank(), kChannel, 0); }), kResultOk);
    IEditController* c = plugin->controller();
    // Parameter 1 is address 108.
    const int before = bed.changesReceived("HT470DS", 108, kChannel);
    // While this object is held the bed's clock runs by itself. It is dropped further down, before
    // bed.pass moves the clock by a fixed time.
    auto ticking = bed.ticking();
    ASSERT_EQ(c->setParamNormalized(1, 0.75), kResultOk);
    // The unit stores plain whole numbers. The expected value is worked out with the controller's
    // own conversion, so the test doesn't depend on the parameter's range.
    const int32 plain = static_cast<int32>(c->normalizedParamToPlain(1, 0.75));
    EXPECT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 108, kChannel) == plain; }, 2s));
    // The same value again writes nothing.
    ASSERT_EQ(c->setParamNormalized(1, 0.75), kResultOk);
    // From here the clock moves only by the 200 ms below. They give a wrongly repeated write time
    // to arrive before the changes are counted.
    ticking.reset();
    bed.pass(200ms);
    EXPECT_EQ(bed.changesReceived("HT470DS", 108, kChannel) - before, 1);
}

TEST_F(Wrappers, TheLinkedSwitchesMoveTogether)
{
    makePlugin(*mono);
    IEditController* c = plugin->controller();
    auto& edits = plugin->handler().edits();
    // 107 is parameter 8, 119 parameter 9, 228 parameter 21.
    ASSERT_EQ(c->setParamNormalized(8, 1.0), kResultOk);
    ASSERT_EQ(c->setParamNormalized(9, 0.0), kResultOk);
    // Edits up to here belong to the preparation. The loop looks only at what setting parameter 21
    // adds.
    std::size_t mark = edits.size();
    ASSERT_EQ(c->setParamNormalized(21, 1.0), kResultOk);
    std::vector<ParamID> touched;
    for (std::size_t i = mark; i < edits.size(); ++i)
        if (edits[i].kind == vst3host::Edit::Begin) touched.push_back(edits[i].id);
    // The Begin entries name the parameters the controller moved by itself. Parameter 21 is
    // missing, because the host set it and needs no touch edit for its own change.
    EXPECT_EQ(touched, std::vector<ParamID>{9}) << "107 already stands at 1";
    EXPECT_GT(c->getParamNormalized(9), 0.5);

    // A change of 107 touches 228.
    mark = edits.size();
    ASSERT_EQ(c->setParamNormalized(8, 0.0), kResultOk);
    touched.clear();
    for (std::size_t i = mark; i < edits.size(); ++i)
        if (edits[i].kind == vst3host::Edit::Begin) touched.push_back(edits[i].id);
    EXPECT_EQ(touched, std::vector<ParamID>{21});
    EXPECT_LT(c->getParamNormalized(21), 0.5);

    // The touch edits end 250 ms after the last touch, on the timer.
    const auto ends = [&] {
        // Counts the End edits of the two parameters that were moved by the link, 9 and 21. The
        // ones the host set directly are left out.
        return std::count_if(edits.begin(), edits.end(),
                             [](const vst3host::Edit& e) { return e.kind == vst3host::Edit::End && (e.id == 9 || e.id == 21); });
    };
    const auto before = ends();
    // No time passes on the manual clock between the touches and this line, so both edits are due
    // at 250 ms. At 240 ms neither has ended; at 280 ms the 20 ms timer has passed the limit.
    passMs(240);
    EXPECT_EQ(ends(), before) << "not before 250 ms";
    passMs(40);
    EXPECT_EQ(ends(), before + 2);
}

// The controller's component state comes from the unit's memory, the morph position first (it
// moves the morphed values), then the map in its order: the parameters reach the effect's core in
// that order.
TEST_F(Wrappers, SetComponentStateTakesTheMorphPositionFirstThenTheMap)
{
    makePlugin(*mono);
    auto coreLog = reinterpret_cast<int (*)(const char*, int, char*, int)>(GetProcAddress(mono->handle(), "JmTestFxCoreLog"));
    ASSERT_NE(coreLog, nullptr);
    // The number of log lines written so far. Passed to coreLog below, it makes the log start with
    // the first parameter set by setComponentState.
    const int mark = coreCalls("oldSetParameter ");
    Vst::MemoryStream unread;
    // An empty stream is enough: the call succeeds and leaves the position at 0, so the host's
    // bytes play no part in the result.
    ASSERT_EQ(plugin->controller()->setComponentState(&unread), kResultOk);
    EXPECT_EQ(unread.position(), 0) << "the stream is not read";
    // Asked twice: the first call, with no buffer, gives the length; the second fills the string,
    // with one more byte for the ending zero.
    std::string text(static_cast<std::size_t>(coreLog("oldSetParameter ", mark, nullptr, 0)), '\0');
    (void)coreLog("oldSetParameter ", mark, text.data(), static_cast<int>(text.size()) + 1);
    std::vector<int> order;
    // Steps from line to line and reads the number after the name: "oldSetParameter 11" gives 11.
    // It relies on a newline after the last line too: the step then lands on text.size() and the
    // loop ends.
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
        order.push_back(std::atoi(text.c_str() + at + std::strlen("oldSetParameter ")));
    // Parameter 11 is address 118; then 107 ... 127 without it, and 228 (parameter 21); parameter
    // 22 has no address.
    EXPECT_EQ(order, (std::vector<int>{11, 8, 1, 2, 3, 4, 5, 6, 7, 0, 12, 10, 9, 13, 14, 15, 16, 17, 18, 19, 20, 21}));
}

TEST_F(Wrappers, AUnitChangeReachesTheHostFromTheTimerAsATouchEdit)
{
    makePlugin(*mono);
    IJemoraPlugin* p = jemora();
    constexpr int32 kChannel = 1;
    IZuParmBank* bank = unitBank();
    auto ticking = bed.ticking();
    // Until cond holds, this thread's messages (the controller's timer) handled meanwhile; bounded
    // by ten seconds of the machine's clock.
    const auto until = [&](const std::function<bool()>& cond) {
        // The limit is measured on the bed's clock, which runs because ticking is held. Without
        // ticking the time would stand still and an unmet condition would loop for ever.
        const int64_t end = bed.nowMs() + 10000;
        while (bed.nowMs() < end) {
            // The controller's timer is a message of this thread, so nothing reaches the host
            // unless the messages are handled here.
            dispatchWaiting();
            if (cond()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    };
    // The unit's effects are external ones (digital I/O mode 4), or the storage takes none of its changes.
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(200, 0, 0, 4));
    // The panel change takes a while to reach the memory. Connecting before mode 4 is there would
    // bind a storage that takes none of the unit's changes.
    ASSERT_TRUE(until([&] {
        INT32 mode = 0;
        return bank->GetValue(200, 0, &mode, 0) == S_OK && mode == 4;
    }));
    ASSERT_EQ(p->connectParmBank(bank, kChannel, 0), kResultOk);
    IEditController* c = plugin->controller();
    auto& edits = plugin->handler().edits();
    // Copies the edits of one parameter from a position on, so that the result stays good while
    // the list grows.
    const auto editsOf = [&](ParamID id, std::size_t from) {
        std::vector<vst3host::Edit> out;
        for (std::size_t i = from; i < edits.size(); ++i)
            if (edits[i].id == id) out.push_back(edits[i]);
        return out;
    };
    // Taken after connectParmBank, so that edits from the binding don't count as edits from the
    // panel.
    const std::size_t mark = edits.size();
    // Two changes on the unit's panel: they reach the host from the timer, in order, each as a
    // touch edit (begin, perform).
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(108, kChannel, 0, 77));
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(109, kChannel, 0, 100));
    // Waiting for parameter 2 (address 109) covers parameter 1 too: the changes are handled in
    // order, so the edits of 108 are there when those of 109 are.
    ASSERT_TRUE(until([&] { return editsOf(2, mark).size() >= 2; }));
    const auto e108 = editsOf(1, mark);
    ASSERT_GE(e108.size(), 2u);
    EXPECT_EQ(e108[0].kind, vst3host::Edit::Begin);
    EXPECT_EQ(e108[1].kind, vst3host::Edit::Perform);
    // The host is told a normalized value. Converted back it has to give the 77 that was set on
    // the panel.
    EXPECT_DOUBLE_EQ(c->normalizedParamToPlain(1, e108[1].value), 77.0);
    // Finds the first edit of a parameter after the mark. Both iterators come from the same vector
    // with no edit in between, so they can be compared.
    const auto first = [&](ParamID id) {
        return std::find_if(edits.begin() + static_cast<long>(mark), edits.end(), [id](const vst3host::Edit& e) { return e.id == id; });
    };
    EXPECT_LT(first(1), first(2)) << "in order";
    // A change that repeats the current value makes no edit: the change after it, handled in
    // order, shows that it was handled.
    const std::size_t after = edits.size();
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(108, kChannel, 0, 77));
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(110, kChannel, 0, 200));
    // Absence can't be waited for. The change of 110 (parameter 3) was sent after the repeated
    // 108, so its edit shows that the repeat has been handled.
    ASSERT_TRUE(until([&] { return !editsOf(3, after).empty(); }));
    // The touch begun by the first change of 108 may run out meanwhile, so an End is allowed. A
    // Begin or a Perform would mean that the repeat was taken for a change.
    for (const auto& e : editsOf(1, after)) EXPECT_EQ(e.kind, vst3host::Edit::End) << "only the touch's end";
}

// Once the storage is bound to another memory, changes of the old one reach the host no more: a
// change on the unit's panel is in the unit's memory, the controller's timer has run for 100 ms
// of the machine's clock, and no edit came of it.
TEST_F(Wrappers, AfterTheStorageIsReplacedTheOldMemorysChangesNoLongerArrive)
{
    makePlugin(*mono);
    IJemoraPlugin* p = jemora();
    constexpr int32 kChannel = 1;
    IZuParmBank* bank = unitBank();
    auto ticking = bed.ticking();
    const auto until = [&](const std::function<bool()>& cond) {
        const int64_t end = bed.nowMs() + 10000;
        while (bed.nowMs() < end) {
            dispatchWaiting();
            if (cond()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    };
    // Waits until the unit's value has reached the bank's memory. The value starts at -1, so a
    // read that fails can't match by accident.
    const auto memoryHolds = [&](uint16 address, uint16 channel, INT32 value) {
        return until([&] {
            INT32 v = -1;
            return bank->GetValue(address, channel, &v, 0) == S_OK && v == value;
        });
    };
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(200, 0, 0, 4));  // external effects: the storage takes the unit's changes
    ASSERT_TRUE(memoryHolds(200, 0, 4));
    ASSERT_EQ(p->connectParmBank(bank, kChannel, 0), kResultOk);
    auto& edits = plugin->handler().edits();
    const auto editsOf = [&](ParamID id, std::size_t from) {
        std::size_t n = 0;
        for (std::size_t i = from; i < edits.size(); ++i) n += edits[i].id == id;
        return n;
    };
    // Bound: a change arrives.
    INT32 was = 0;
    // The panel is then set to 77, or to 78 if 77 is already there: a repeated value would make no
    // edit.
    ASSERT_EQ(bank->GetValue(108, kChannel, &was, 0), S_OK);
    std::size_t mark = edits.size();
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(108, kChannel, 0, was == 77 ? 78 : 77));
    // Two edits, Begin and Perform. This first half shows that the path works; without it the
    // silence in the second half would prove nothing.
    ASSERT_TRUE(until([&] { return editsOf(1, mark) >= 2; })) << "the bound memory's change arrives";

    // Replaced by the default memory: the unit's next change stays away.
    ASSERT_EQ(p->connectParmBank(nullptr, 0, 0), kResultOk);
    // Handles what the old memory had already posted before the mark is taken, so that late edits
    // from before the change of memory aren't counted against it.
    dispatchWaiting();
    mark = edits.size();
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(108, kChannel, 0, 90));
    // The value has to be in the old memory first. Otherwise the missing edit could simply mean
    // that the change was still on its way.
    ASSERT_TRUE(memoryHolds(108, kChannel, 90)) << "the change is in the old memory";
    // 100 ms are five periods of the controller's 20 ms timer, time enough for a change still
    // listened to.
    const int64_t later = bed.nowMs() + 100;
    ASSERT_TRUE(until([&] { return bed.nowMs() >= later; })) << "the timer has run meanwhile";
    EXPECT_EQ(editsOf(1, mark), 0u) << "no edit from the old memory";
}

TEST_F(Wrappers, StateSavedTheUnitChangedStateRestored)
{
    makePlugin(*mono);
    IJemoraPlugin* p = jemora();
    constexpr int32 kChannel = 0;
    ASSERT_EQ(bed.call([&] { return p->connectParmBank(unitBank(), kChannel, 0); }), kResultOk);
    auto ticking = bed.ticking();
    std::vector<std::uint8_t> state;
    // The state is saved before the panel change, so it holds the value kept in was.
    ASSERT_EQ(plugin->componentState(state), kResultOk);
    EXPECT_EQ(state.size(), 896u);
    const int32 was = bed.unitValue("HT470DS", 110, kChannel);
    // Picks a value that differs from the present one: 5, or 6 if it is 5 already.
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(110, kChannel, 0, was == 5 ? 6 : 5));
    // The restore may start only once the unit has really moved. Otherwise the last check would
    // pass without anything having been restored.
    EXPECT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 110, kChannel) != was; }, 2s));
    ASSERT_EQ(plugin->loadComponentState(state), kResultOk);
    EXPECT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 110, kChannel) == was; }, 2s)) << "the unit is back";
}

// A restore over other morph points: the chunk's morph table moves the strip's morphed values on
// the way, and the strip ends with the saved values all the same, the unit's and the memory's.
TEST_F(Wrappers, ARestoreOverOtherMorphPointsEndsWithTheSavedStrip)
{
    makePlugin(*mono);
    IJemoraPlugin* p = jemora();
    constexpr int32 kChannel = 1;
    IZuParmBank* bank = unitBank();
    ASSERT_EQ(bed.call([&] { return p->connectParmBank(bank, kChannel, 0); }), kResultOk);
    auto ticking = bed.ticking();
    // Reads through bed.call and gives -1 when the read fails.
    const auto memoryValue = [&](uint16 a) {
        return bed.call([&] {
            INT32 v = 0;
            return SUCCEEDED(bank->GetValue(a, kChannel, &v, 0)) ? v : -1;
        });
    };
    // A strip of known values, each a step above its middle (not what the morph points give),
    // written to the unit through the memory.
    for (uint16 a = 107; a <= 127; ++a) {
        if (a == 118) continue;
        int low = 0, high = 0, isSigned = 0;
        ASSERT_EQ(bed.call([&] { return bank->GetRange(a, &low, &high, &isSigned); }), S_OK);
        // With a range from 0 to 200 this gives 101. The values have to differ from what the morph
        // points give, or the later restore would have nothing to prove.
        ASSERT_EQ(bed.call([&] { return bank->SetValue(a, kChannel, (low + high) / 2 + 1, 0, 0, true); }), S_OK);
    }
    // Memory and unit have to agree at all 21 addresses before the state is saved: the state and
    // the list of saved values are then of the same strip.
    ASSERT_TRUE(bed.settle(
        [&] {
            for (uint16 a = 107; a <= 127; ++a)
                if (memoryValue(a) != bed.unitValue("HT470DS", a, kChannel)) return false;
            return true;
        },
        2s));
    std::vector<std::uint8_t> state;
    ASSERT_EQ(plugin->componentState(state), kResultOk);
    // The entry for address a is saved[a - 107]: 107 is at 0, 118 at 11, 127 at 20. The morph
    // position is part of it, though it was not written above.
    std::vector<int32> saved;
    for (uint16 a = 107; a <= 127; ++a) saved.push_back(bed.unitValue("HT470DS", a, kChannel));
    // Other morph points on the unit: every point's values at their maximum (the list begins on
    // the strip's channel, whose morph position the memory applies again).
    std::vector<parmbank::MorphTableEntry> table = {{226, 0, 9, static_cast<uint16>(kChannel), 0}};
    // Nine points with 17 addresses each give 153 entries. They follow the one already in the
    // list, so they stand at places 1 to 153.
    for (uint16 point = 0; point < 9; ++point)
        for (uint16 a = 207; a <= 223; ++a) {
            int low = 0, high = 0, isSigned = 0;
            ASSERT_EQ(bed.call([&] { return bank->GetRange(a, &low, &high, &isSigned); }), S_OK);
            // The points of all channels share one row of numbers, nine to a channel: for channel
            // 1 they are 9 to 17.
            table.push_back({a, 0, high, static_cast<uint16>(kChannel * 9 + point), 0});
        }
    // The call takes only a pointer and no length, so the list has to be closed by this entry.
    table.push_back({parmbank::kMorphListEnd, 0, 0, 0, 0});
    ASSERT_EQ(bed.call([&] { return bank->SetMorphingTable(table.data()); }), S_OK);
    // table[9 * 17] is place 153, the last value of the list: address 223 at point 1 * 9 + 8 = 17.
    // When the unit holds it, the list has gone through to its end.
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 223, kChannel * 9 + 8) == table[9 * 17].value; }, 2s));
    // Each comparison adds 1 for a value that has moved. At least one has to, or the restore below
    // would have nothing to bring back.
    int32 moved = 0;
    for (uint16 a = 107; a <= 127; ++a) moved += memoryValue(a) != saved[a - 107];
    ASSERT_GT(moved, 0) << "the new points moved the morphed values";

    ASSERT_EQ(plugin->loadComponentState(state), kResultOk);
    // The last point no longer being at its maximum shows that the saved morph table has reached
    // the unit. The strip is compared only after this, because the table moves it on the way.
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 223, kChannel * 9 + 8) != table[9 * 17].value; }, 2s))
        << "the saved points are back";
    ASSERT_TRUE(bed.settle(
        [&] {
            for (uint16 a = 107; a <= 127; ++a)
                if (bed.unitValue("HT470DS", a, kChannel) != saved[a - 107]) return false;
            return true;
        },
        2s))
        << "the unit's strip is back:" << [&] {
               // gtest runs the streamed part only when the check fails. The text then names each
               // differing address with the unit's value, the saved one, the memory's and the
               // number of changes received.
               std::string d;
               for (uint16 a = 107; a <= 127; ++a)
                   if (bed.unitValue("HT470DS", a, kChannel) != saved[a - 107])
                       d += " " + std::to_string(a) + " is " + std::to_string(bed.unitValue("HT470DS", a, kChannel)) + ", not " +
                            std::to_string(saved[a - 107]) + " (memory " + std::to_string(memoryValue(a)) + ", changes " +
                            std::to_string(bed.changesReceived("HT470DS", a, kChannel)) + ")";
               return d;
           }();
    // The unit being right is not enough: the morph could have left other values in the memory,
    // which would then be shown and saved next.
    for (uint16 a = 107; a <= 127; ++a) {
        INT32 v = -1;
        EXPECT_EQ(bed.call([&] { return bank->GetValue(a, kChannel, &v, 0); }), S_OK);
        EXPECT_EQ(v, saved[a - 107]) << "the memory's " << a;
    }
}

// --- the editor view in a host window ---------------------------------------------------------------

namespace input = jmwin32::testing;

// The demo panel's dial (parameter 0) and an empty corner.
constexpr int kDialX = 48, kDialY = 52;

// Gives copies of one kind of edit of one parameter, over the plug-in's whole life. The const_cast
// is there because handler() is not const; the list is only read.
std::vector<vst3host::Edit> editsOf(const vst3host::Plugin& plugin, ParamID id, vst3host::Edit::Kind kind)
{
    std::vector<vst3host::Edit> out;
    for (const auto& e : const_cast<vst3host::Plugin&>(plugin).handler().edits())
        if (e.id == id && e.kind == kind) out.push_back(e);
    return out;
}

class Editors : public Wrappers {
protected:
    // The windows close while the plug-in still exists and their last messages are handled, before
    // the base class takes the plug-in down. In the other order the views would outlive it.
    void TearDown() override
    {
        input::resetInput();
        windows.clear();
        dispatchWaiting();
        Wrappers::TearDown();
    }
    // The plug-in's editor in a new host window.
    vst3host::EditorWindow& openEditor()
    {
        IPlugView* view = plugin->controller()->createView("editor");
        EXPECT_NE(view, nullptr);
        // Held through unique_ptr, so that the reference returned below stays good when a second
        // editor makes the vector grow.
        windows.push_back(std::make_unique<vst3host::EditorWindow>(u"Test FX"));
        std::string error;
        EXPECT_TRUE(windows.back()->open(view, &error)) << error;
        // The window keeps its own reference after open, so the one from createView is given back.
        // Otherwise the view would stay alive after the window is closed.
        if (view) view->release();
        // Two periods of a 20 ms timer, for the editor to draw and settle before the test goes on.
        passMs(40);
        return *windows.back();
    }
    // x and y are counted from the corner of the view's parent window, which holds the editor.
    // Messages are handled at once, so the editor knows the new position when the test goes on.
    void moveTo(vst3host::EditorWindow& w, int x, int y)
    {
        RECT r{};
        GetWindowRect(w.parent(), &r);
        input::moveMouse(r.left + x, r.top + y);
        dispatchWaiting();
    }
    std::vector<std::unique_ptr<vst3host::EditorWindow>> windows;
};

TEST_F(Editors, TheEditorAtRestAndAfterAScript)
{
    makePlugin(*mono);
    vst3host::EditorWindow& w = openEditor();
    // The host window took the editor's size.
    RECT client{};
    GetClientRect(w.window(), &client);
    EXPECT_EQ(client.right, 560);
    EXPECT_EQ(client.bottom, 315);
    // A second attach while the frame is there fails.
    EXPECT_EQ(w.view()->attached(w.parent(), kPlatformTypeHWND), kResultFalse);
    // Compared before the script, which turns the dial and changes the picture. The second
    // reference shows the editor afterwards.
    EXPECT_TRUE(qtwin::testing::compareWithReference(jmgdiplus::testing::composeWindow(w.window()), QStringLiteral("testfx_rest.png")));

    // A dial turned, a menu item picked, a text typed.
    const char* script =
        "drag 48 52 48 20 8\n"
        "menu 2\n"
        "click 204 240\n"
        "tick 2\n"
        "doubleclick 204 184\n"
        "tick 2\n"
        "type 7.5\n"
        "key return\n"
        "tick 3\n";
    // Takes the line that playScript couldn't carry out, to be shown in the failure text. The drag
    // starts at 48,52, the dial's point, and ends 32 pixels higher.
    std::string bad;
    ASSERT_TRUE(input::playScript(w.window(), script, passMs, &bad, 20000)) << bad;
    // The drag moves the dial over several positions, so the number of performs is open, but they
    // all have to lie within a single pair of Begin and End.
    EXPECT_EQ(editsOf(*plugin, 0, vst3host::Edit::Begin).size(), 1u) << "one gesture for the drag";
    EXPECT_GE(editsOf(*plugin, 0, vst3host::Edit::Perform).size(), 1u);
    EXPECT_EQ(editsOf(*plugin, 0, vst3host::Edit::End).size(), 1u) << "the release ends it";
    EXPECT_EQ(editsOf(*plugin, 4, vst3host::Edit::Perform).size(), 1u) << "the menu's item";
    ASSERT_EQ(editsOf(*plugin, 3, vst3host::Edit::Perform).size(), 1u) << "the typed text";
    // The editor's typed value goes to the host and to the controller. Both have to hold exactly
    // the same number, or the host would record something other than what is shown.
    EXPECT_DOUBLE_EQ(plugin->controller()->getParamNormalized(3), editsOf(*plugin, 3, vst3host::Edit::Perform)[0].value)
        << "the controller holds what the host was told";
    EXPECT_TRUE(qtwin::testing::compareWithReference(jmgdiplus::testing::composeWindow(w.window()), QStringLiteral("testfx_script.png")));
    // A script with a line that cannot be read stops there.
    EXPECT_FALSE(input::playScript(w.window(), "tick 1\nwiggle 2\n", passMs, &bad, 20000));
    EXPECT_EQ(bad, "wiggle 2");
}

TEST_F(Editors, FindParameterAnswersMappedControlsOnly)
{
    makePlugin(*mono);
    vst3host::EditorWindow& w = openEditor();
    auto* finder = ask<IParameterFinder>(w.view(), IParameterFinder::iid);
    ASSERT_NE(finder, nullptr);
    // Neither 0 nor a parameter under test, so that the 0 expected below must have been written by
    // the call.
    ParamID id = 99;
    EXPECT_EQ(finder->findParameter(kDialX, kDialY, id), kResultOk);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(finder->findParameter(2, 2, id), kResultFalse) << "no control there";
    // The page button has an editor-local tag, no device address.
    EXPECT_EQ(finder->findParameter(500, 38, id), kResultFalse);
    finder->release();
}

TEST_F(Editors, ClosingWhileADialIsDraggedEndsTheHostsEdit)
{
    makePlugin(*mono);
    vst3host::EditorWindow& w = openEditor();
    moveTo(w, kDialX, kDialY);
    input::mouseDown();
    dispatchWaiting();
    // The move of 20 pixels with the button down makes a gesture of it. The edit has begun and the
    // button stays down, so nothing but closing can end it.
    moveTo(w, kDialX, kDialY - 20);
    passMs(20);
    ASSERT_EQ(editsOf(*plugin, 0, vst3host::Edit::Begin).size(), 1u);
    EXPECT_TRUE(editsOf(*plugin, 0, vst3host::Edit::End).empty());
    w.close();
    // Without this End the host would regard the parameter as held by the user for good. Exactly
    // one is expected.
    EXPECT_EQ(editsOf(*plugin, 0, vst3host::Edit::End).size(), 1u);
    // The button is still down in the synthetic input state; it is released after the editor is
    // gone, and the messages are handled without it.
    input::mouseUp();
    dispatchWaiting();
}

TEST_F(Editors, AWheelEditEndsTwoSecondsAfterTheLastStep)
{
    makePlugin(*mono);
    vst3host::EditorWindow& w = openEditor();
    moveTo(w, kDialX, kDialY);
    passMs(40);  // the editor's timer: the dial is the hover pane
    // Called as a host does, directly on the view. The position comes from the mouse, which is why
    // the dial has to be the hover pane first.
    EXPECT_EQ(w.view()->onWheel(1.0f), kResultOk);
    dispatchWaiting();
    ASSERT_EQ(editsOf(*plugin, 0, vst3host::Edit::Begin).size(), 1u);
    passMs(1000);
    EXPECT_EQ(w.view()->onWheel(1.0f), kResultOk);
    // 1950 ms after the second step are 2950 ms after the first. An end counted from the first
    // step would have come long ago.
    passMs(1950);
    EXPECT_TRUE(editsOf(*plugin, 0, vst3host::Edit::End).empty()) << "not before 2000 ms after the last step";
    // Now 2050 ms have passed since the last step. The 50 ms over leave room for the timer that
    // looks for the end.
    passMs(100);
    EXPECT_EQ(editsOf(*plugin, 0, vst3host::Edit::End).size(), 1u);
    EXPECT_EQ(editsOf(*plugin, 0, vst3host::Edit::Begin).size(), 1u) << "one gesture";
}

TEST_F(Editors, TwoEditorsAtOnceClosingOneLeavesTheOther)
{
    makePlugin(*mono);
    vst3host::EditorWindow& first = openEditor();
    vst3host::EditorWindow& second = openEditor();
    // Moved aside, so that the first window doesn't cover it and take its mouse input.
    SetWindowPos(second.window(), nullptr, 700, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    passMs(40);
    first.close();
    passMs(40);
    // Taken after the first editor is closed, so that the later difference can come only from the
    // drag in the second.
    const QImage before = jmgdiplus::testing::composeWindow(second.window());
    std::string bad;
    ASSERT_TRUE(input::playScript(second.window(), "drag 48 52 48 20 8\ntick 3\n", passMs, &bad, 20000)) << bad;
    // One edit ended, from a drag in the editor that is left: its connection to the controller has
    // survived the closing of the other.
    EXPECT_EQ(editsOf(*plugin, 0, vst3host::Edit::End).size(), 1u);
    EXPECT_NE(jmgdiplus::testing::composeWindow(second.window()), before) << "the second editor drew the dial turned";
}

// A held key (the window system's repeated key-downs) reaches the editor as one key-down, then
// key repeats, then the key-up; a key the editor does not take is never held: each of its
// key-downs comes as a key-down again.
TEST_F(Editors, AHeldKeyGivesOneKeyDownThenRepeats)
{
    makePlugin(*mono);
    auto keys = reinterpret_cast<int (*)(char*, int)>(GetProcAddress(mono->handle(), "JmTestFxEditorKeys"));
    auto forgetKeys = reinterpret_cast<void (*)()>(GetProcAddress(mono->handle(), "JmTestFxForgetEditorKeys"));
    ASSERT_NE(keys, nullptr);
    ASSERT_NE(forgetKeys, nullptr);
    // The editor's key calls since the last forgetKeys, without the key codes: "keyDown taken" ...
    const auto keyCalls = [&] {
        // The export is asked for the length first and then for the text, the same way as the
        // core's log.
        std::string text(static_cast<std::size_t>(keys(nullptr, 0)), '\0');
        (void)keys(text.data(), static_cast<int>(text.size()) + 1);
        std::vector<std::string> calls;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            std::string line = text.substr(at, end - at);
            const std::size_t code = line.find(' ');
            // Cuts out the middle word: "keyDown 38 taken" becomes "keyDown taken". The erase
            // begins at the first space and stops before the second, so one space remains.
            line.erase(code, line.find(' ', code + 1) - code);
            calls.push_back(line);
            at = end + 1;
        }
        return calls;
    };
    struct Case {
        const char* name;
        BYTE key;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        // The dial takes the up arrow: a step at each call.
        {"up arrow on the dial", VK_UP, {"keyDown taken", "keyRepeat taken", "keyRepeat taken", "keyUp not taken"}},
        // No pane takes the left arrow.
        {"left arrow", VK_LEFT, {"keyDown not taken", "keyDown not taken", "keyDown not taken", "keyUp not taken"}},
    };
    vst3host::EditorWindow& w = openEditor();
    // A click on the dial makes it the pane the keys go to.
    moveTo(w, kDialX, kDialY);
    // The click comes before forgetKeys and the count of performs, so whatever it causes is not
    // part of the cases.
    input::mouseDown();
    dispatchWaiting();
    input::mouseUp();
    passMs(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forgetKeys();
        const std::size_t performs = editsOf(*plugin, 0, vst3host::Edit::Perform).size();
        // Three key-downs without a key-up in between are what a held key gives. Each is handled
        // before the next, so that the editor's answer to the first can decide how the second
        // arrives.
        for (int i = 0; i < 3; ++i) {
            input::keyDown(c.key);
            dispatchWaiting();
        }
        input::keyUp(c.key);
        dispatchWaiting();
        EXPECT_EQ(keyCalls(), c.calls);
        // The dial moves at the one key-down and the two repeats: three steps. The key-up makes
        // none.
        const std::size_t steps = c.calls.front() == "keyDown taken" ? 3 : 0;
        EXPECT_EQ(editsOf(*plugin, 0, vst3host::Edit::Perform).size() - performs, steps) << "one dial step per taken call";
    }
}

// Random synthetic input against an open editor while the unit's panel changes arrive on the
// service's thread: no crash, no leak, no window class left.
TEST_F(Editors, RandomInputWhileTheUnitChangesLeavesNothingBehind)
{
    makePlugin(*mono);
    IJemoraPlugin* p = jemora();
    IZuParmBank* bank = unitBank();
    auto ticking = bed.ticking();
    ASSERT_EQ(p->connectParmBank(bank, 0, 0), kResultOk);
    // This local name hides the fixture's class manager for the rest of the test.
    auto classes = reinterpret_cast<int (*)()>(GetProcAddress(mono->handle(), "JmTestFxWindowClasses"));
    ASSERT_NE(classes, nullptr);
    {
        vst3host::EditorWindow& w = openEditor();
        std::atomic<bool> stop{false};
        std::thread panel([&] {
            // Goes through the addresses 108, 109 and 110 in turn, with values from 60 to 199: 37
            // steps around the 140, so that neighbouring values differ.
            for (int i = 0; !stop; ++i) {
                (void)bed.endpoint("HT470DS")->panelChange(static_cast<std::uint16_t>(108 + i % 3), 0, 0, 60 + (i * 37) % 140);
                std::this_thread::sleep_for(2ms);
            }
        });
        // A fixed seed gives the same input each time, so the sequence of actions can be repeated
        // after a failure. The timing against the panel thread still differs from run to run.
        std::uint32_t seed = 55;
        const auto next = [&](std::uint32_t n) {
            seed = seed * 1664525u + 1013904223u;
            // The low bits of such a generator repeat after a few steps; the shift drops the
            // lowest eight before the remainder is taken.
            return (seed >> 8) % n;
        };
        const BYTE keys[] = {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, VK_RETURN, VK_ESCAPE, VK_TAB, 'A', '5', VK_BACK};
        for (int i = 0; i < 10000; ++i) {
            // Of six equal chances two go to moves, one each to pressing, releasing, the wheel and
            // a key. Presses and releases don't come in pairs, so drags and repeated presses
            // happen too.
            switch (next(6)) {
            case 0:
            case 1:
                // x runs from -10 to 569 and y from -10 to 324, a little past the 560 x 315 editor
                // on each side, so that drags leave it as well.
                moveTo(w, static_cast<int>(next(580)) - 10, static_cast<int>(next(335)) - 10);
                break;
            case 2:
                input::mouseDown(next(4) == 0 ? input::Button::Right : input::Button::Left);
                break;
            case 3:
                input::mouseUp();
                break;
            case 4:
                // Between two notches down and two up; 0 is possible and gives a wheel message
                // without movement.
                input::wheel((static_cast<int>(next(5)) - 2) * WHEEL_DELTA);
                break;
            default:
                input::pressKey(keys[next(sizeof keys)]);
                break;
            }
            // Time moves only in every fiftieth step, 200 times 20 ms, so the timers run in
            // between while long bursts of input meet a standing clock.
            if (i % 50 == 0) passMs(20);
            else dispatchWaiting();
        }
        // The thread uses stop by reference, so it has to be joined before the block ends. After
        // that no more panel changes arrive while the editor is taken down.
        stop = true;
        panel.join();
        input::resetInput();
        dispatchWaiting();
    }
    // The frames' window classes go with their windows. Counting before this would find the class
    // of the editor still open.
    windows.clear();
    dispatchWaiting();
    EXPECT_EQ(classes(), 0) << "a frame's window class stayed registered";
}

// Many open-and-close rounds of the editor: no crash, no leak, no window class left.
TEST_F(Editors, AThousandOpenAndCloseRoundsLeaveNothingBehind)
{
    makePlugin(*mono);
    auto classes = reinterpret_cast<int (*)()>(GetProcAddress(mono->handle(), "JmTestFxWindowClasses"));
    ASSERT_NE(classes, nullptr);
    for (int round = 0; round < 1000; ++round) {
        IPlugView* view = plugin->controller()->createView("editor");
        ASSERT_NE(view, nullptr);
        {
            // The third argument shows the window: every fiftieth round, 20 of the 1000. Its
            // destructor closes the editor at the end of each round.
            vst3host::EditorWindow w(u"Test FX", false, round % 50 == 0);  // most of them hidden: no paint
            ASSERT_TRUE(w.open(view));
            view->release();
            // In ten of the rounds the timers get to run before the window closes; in the others
            // the editor is closed before any time has passed.
            if (round % 100 == 0) passMs(20);
        }
    }
    dispatchWaiting();
    EXPECT_EQ(classes(), 0) << "a frame's window class stayed registered";
}

// The morph position's edit begins those of its 17 dependent parameters; an editor's resize
// resizes the host window.
TEST_F(Editors, TheMorphPositionsEditAndAResize)
{
    makePlugin(*mono);
    vst3host::EditorWindow& w = openEditor();
    auto edit = reinterpret_cast<void (*)(IPlugView*, int, float)>(GetProcAddress(mono->handle(), "JmTestFxEditFromEditor"));
    auto resize = reinterpret_cast<void (*)(IPlugView*, int, int)>(GetProcAddress(mono->handle(), "JmTestFxResizeEditor"));
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(resize, nullptr);
    // Parameter 11 is address 118; 109 ... 117 and 120 ... 127 are these parameters.
    edit(w.view(), 11, 0.5f);
    // Collected from the start of the plug-in, so opening the editor must not have begun an edit
    // of its own.
    std::vector<ParamID> begun;
    for (const auto& e : plugin->handler().edits())
        if (e.kind == vst3host::Edit::Begin) begun.push_back(e.id);
    // Parameter 11 first, then its dependents by address: 109 to 117 are 2, 3, 4, 5, 6, 7, 0, 12,
    // 10 and 120 to 127 are 13 to 20, so 9 + 8 = 17. 119 (parameter 9) doesn't belong to them.
    EXPECT_EQ(begun, (std::vector<ParamID>{11, 2, 3, 4, 5, 6, 7, 0, 12, 10, 13, 14, 15, 16, 17, 18, 19, 20}));
    w.close();
    std::size_t ends = 0;
    for (const auto& e : plugin->handler().edits()) ends += e.kind == vst3host::Edit::End;
    // One End for the morph position and one for each of the 17 dependents. None had ended before,
    // since no call in this test finished the edit.
    EXPECT_EQ(ends, 18u) << "closing the editor ends them";

    // A new editor is opened on the same controller, since the first was closed above for the
    // edits' sake.
    vst3host::EditorWindow& again = openEditor();
    resize(again.view(), 600, 400);
    dispatchWaiting();
    RECT client{};
    GetClientRect(again.window(), &client);
    EXPECT_EQ(client.right, 600);
    EXPECT_EQ(client.bottom, 400);
}

// Inside an "MDIClient" window the frame's resize walk stops at the host window: it takes the
// editor's new size, the MDI client keeps its own.
TEST_F(Editors, AResizeInsideAnMdiClientStopsAtTheHostWindow)
{
    makePlugin(*mono);
    auto resize = reinterpret_cast<void (*)(IPlugView*, int, int)>(GetProcAddress(mono->handle(), "JmTestFxResizeEditor"));
    ASSERT_NE(resize, nullptr);
    IPlugView* view = plugin->controller()->createView("editor");
    ASSERT_NE(view, nullptr);
    // Opened here and not with openEditor, which makes a plain window: the second argument puts
    // the editor inside an MDI client.
    windows.push_back(std::make_unique<vst3host::EditorWindow>(u"Test FX", true));
    vst3host::EditorWindow& w = *windows.back();
    std::string error;
    EXPECT_TRUE(w.open(view, &error)) << error;
    view->release();
    passMs(40);
    HWND mdi = w.mdiClient();
    ASSERT_NE(mdi, nullptr);
    RECT mdiBefore{};
    // The window rectangle is in screen coordinates, so the comparison notices a moved client as
    // well as a resized one.
    GetWindowRect(mdi, &mdiBefore);
    resize(w.view(), 600, 400);
    dispatchWaiting();
    RECT client{}, mdiAfter{};
    GetClientRect(w.window(), &client);
    EXPECT_EQ(client.right, 600);
    EXPECT_EQ(client.bottom, 400);
    GetClientRect(w.parent(), &client);
    EXPECT_EQ(client.right, 600) << "the view's parent too";
    GetWindowRect(mdi, &mdiAfter);
    EXPECT_TRUE(EqualRect(&mdiBefore, &mdiAfter)) << "the MDI client keeps its size";
}

TEST_F(Editors, ANullEditorGivesNoView)
{
    makePlugin(*mono);
    auto refuse = reinterpret_cast<void (*)(bool)>(GetProcAddress(mono->handle(), "JmTestFxRefuseEditors"));
    ASSERT_NE(refuse, nullptr);
    // The switch belongs to the module and not to this plug-in, so it has to be set back before
    // other tests ask for an editor. The check in between is an EXPECT, which lets the test reach
    // that line even when it fails.
    refuse(true);
    EXPECT_EQ(plugin->controller()->createView("editor"), nullptr);
    refuse(false);
}

#endif  // JM_HAVE_PARMBANK

}  // namespace

// The stand-in host on its test module: the module and its factory, the streams, a plug-in set up
// as a host sets it up, parameter changes and edits, and the host's own preset files against the
// plug-in side's preset file class, both ways.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quellmark/fuid.h"
#include "quellmark/presetfile.h"
#include "quellmark/testing/memorystream.h"
#include "sim/machine.h"
#include "sim/process.h"
#include "sim/testing.h"
#include "vst3host/engine.h"
#include "vst3host/host.h"
#include "vst3host/liveobjects.h"
#include "vst3host/module.h"
#include "vst3host/presets.h"
#include "vst3host/streams.h"

namespace {

using namespace Quellmark;
using namespace Quellmark::Vst;
using Bytes = std::vector<std::uint8_t>;

// The ids from gainmodule.cpp, repeated here so the tests compare against fixed values and not
// against what the module reports.
constexpr TUID kGainId = QM_INLINE_UID(0x1EF4FFCB, 0x01A34636, 0xBD3F454F, 0x60D744C5);
constexpr TUID kGainControllerId = QM_INLINE_UID(0xFAF1C965, 0x8C1E4638, 0x9CD68151, 0xF1E81555);

// Uses EXPECT because a function that returns a value cannot use ASSERT. A failed load is recorded
// and null returned, so each caller checks the result itself.
std::unique_ptr<vst3host::Module> loadGain()
{
    std::string error;
    auto m = vst3host::Module::load(VST3HOST_GAIN, &error);
    EXPECT_TRUE(m) << error;
    return m;
}

// Makes the gain plug-in from its class record, or returns null with the failure recorded. The
// callers declare the module before the plug-in, so the plug-in is destroyed first, while its code
// is still loaded.
std::unique_ptr<vst3host::Plugin> makeGain(const vst3host::Module& m)
{
    std::string error;
    const vst3host::ClassInfo* c = m.findClass("Gain", kVstAudioEffectClass);
    EXPECT_NE(c, nullptr);
    if (!c) return nullptr;
    auto p = vst3host::Plugin::create(m, *c, &error);
    EXPECT_TRUE(p) << error;
    return p;
}

// Builds the module's state form, lowest byte first: 0.125f is 0x3E000000 and gives 00 00 00 3E.
Bytes floatBytes(float f)
{
    std::uint32_t u = 0;
    std::memcpy(&u, &f, 4);
    return Bytes{std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16), std::uint8_t(u >> 24)};
}

TEST(Module, LoadsTheFactoryAndEveryClassRecord)
{
    auto m = loadGain();
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->factoryInfo().vendor, "vst3host");
    EXPECT_EQ(m->factoryInfo().flags, PFactoryInfo::kUnicode);
    ASSERT_EQ(m->classes().size(), 2u);
    const vst3host::ClassInfo& p = m->classes()[0];
    EXPECT_TRUE(iidEqual(p.cid, kGainId));
    EXPECT_EQ(p.category, "Audio Module Class");
    EXPECT_EQ(p.name, "Gain");
    EXPECT_EQ(p.subCategories, "Fx");
    EXPECT_EQ(p.version, "1.0.0");
    EXPECT_EQ(p.sdkVersion, "VST 3.0.1");
    EXPECT_EQ(p.cardinality, PClassInfo::kManyInstances);
    EXPECT_EQ(p.classFlags, 1u);
    EXPECT_TRUE(p.extended);
    EXPECT_EQ(m->classes()[1].name, "Gain Controller");
    EXPECT_EQ(m->findClass(kGainControllerId), &m->classes()[1]);
    // Name and category must both match: "Gain" exists, but as the audio class.
    EXPECT_EQ(m->findClass("Gain", kVstComponentControllerClass), nullptr);
    EXPECT_EQ(m->createInstance(kGainControllerId, IComponent::iid), nullptr);  // a controller is no component
    // The wide record and the factory's argument checks.
    IPluginFactory3* f3 = nullptr;
    // This query adds a reference, given back by the release below once the wide record has been
    // checked.
    ASSERT_EQ(m->factory()->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&f3)), kResultOk);
    PClassInfoW w{};
    ASSERT_EQ(f3->getClassInfoUnicode(0, &w), kResultOk);
    EXPECT_EQ(std::u16string(w.name), u"Gain");
    // With two classes, 2 is the first index past the end.
    EXPECT_EQ(f3->getClassInfoUnicode(2, &w), kInvalidArgument);
    EXPECT_EQ(f3->getClassInfo2(0, nullptr), kInvalidArgument);
    f3->release();
    EXPECT_EQ(vst3host::uidText(kGainId), "1EF4FFCB01A34636BD3F454F60D744C5");
    TUID back{};
    ASSERT_TRUE(vst3host::uidFromText("1ef4ffcb01a34636bd3f454f60d744c5", back));
    EXPECT_TRUE(iidEqual(back, kGainId));
    // Refused for length, with 31 digits; the next has 32 characters but ends in a G, which is no
    // hexadecimal digit.
    EXPECT_FALSE(vst3host::uidFromText("1EF4FFCB01A34636BD3F454F60D744C", back));
    EXPECT_FALSE(vst3host::uidFromText("1EF4FFCB01A34636BD3F454F60D744CG", back));
}

TEST(Module, WhatIsNoModuleIsRefusedWithAReason)
{
    // The file has a module's extension but not its content, so the load itself must fail.
    const std::string text = ::testing::TempDir() + "vst3host_not_a_module.vst3";
    std::FILE* f = std::fopen(text.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a library", f);
    std::fclose(f);
    struct Case {
        std::string path;
        const char* reason;
    };
    // The first two cases fail in the loader. The third is a real library that loads but lacks the
    // factory export, so it needs a reason of its own.
    for (const Case& c :
         {Case{"/nonexistent/gain.vst3", "cannot load"}, Case{text, "cannot load"}, Case{VST3HOST_NOFACTORY, "no GetPluginFactory"}}) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(vst3host::Module::load(c.path, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::remove(text.c_str());
    // The folder scan takes ".vst3" files only.
    // (The build's module folder holds the host layer's test modules too.)
    const auto found = vst3host::findModules(VST3HOST_GAIN_DIR);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(
        std::count_if(found.begin(), found.end(), [](const std::string& f) { return f.find("vst3host_gain.vst3") != std::string::npos; }),
        1);
    // The extension has five characters. The non-empty names and the sorted order make the scan's
    // result repeatable.
    for (const std::string& f : found) EXPECT_EQ(f.substr(f.size() - 5), ".vst3") << f;
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
    EXPECT_TRUE(vst3host::findModules("/nonexistent").empty());
}

TEST(Streams, PositionsAreExact64BitOnes)
{
    MemoryStream m;
    int64 at = 0;
    // 5,000,000,000 does not fit in 32 bits; a position cut to 32 bits would come back as
    // 705,032,704.
    ASSERT_EQ(m.seek(5'000'000'000LL, IBStream::kIBSeekSet, &at), kResultOk);
    EXPECT_EQ(at, 5'000'000'000LL);
    ASSERT_EQ(m.tell(&at), kResultOk);
    EXPECT_EQ(at, 5'000'000'000LL);
    std::uint8_t b[4] = {1, 2, 3, 4};
    int32 done = -1;
    EXPECT_EQ(m.read(b, 4, &done), kResultFalse);  // past the end: nothing there
    EXPECT_EQ(done, 0);
    // A refused seek must not move the position: the next line counts on it still being
    // 5,000,000,000, so that adding INT64_MAX overflows.
    EXPECT_EQ(m.seek(-1, IBStream::kIBSeekSet, &at), kResultFalse);
    EXPECT_EQ(m.seek(INT64_MAX, IBStream::kIBSeekCur, &at), kResultFalse);  // would overflow
    // The origin 3 is none of the three seek modes, which makes it a bad argument and not a failed
    // seek.
    EXPECT_EQ(m.seek(0, 3, &at), kInvalidArgument);
    EXPECT_EQ(m.write(b, 0, &done), kResultOk);  // nothing written: the stream did not grow to 5 GB
    EXPECT_TRUE(m.bytes().empty());
    ASSERT_EQ(m.seek(int64{1} << 30, IBStream::kIBSeekSet, nullptr), kResultOk);
    EXPECT_EQ(m.write(b, 4, &done), kResultFalse);  // a memory stream ends at 1 GiB
    EXPECT_EQ(done, 0);
    EXPECT_TRUE(m.bytes().empty());
    // Writing one byte at position 3 of an empty stream fills the gap before it with three zeros.
    ASSERT_EQ(m.seek(3, IBStream::kIBSeekSet, nullptr), kResultOk);
    ASSERT_EQ(m.write(b, 1, &done), kResultOk);
    EXPECT_EQ(m.bytes(), (Bytes{0, 0, 0, 1}));
    MemoryStream limited;
    // A write that meets the limit stores what fits and reports it: 2 of 4 bytes are kept, done is
    // 2 and the result is still kResultFalse.
    limited.writeLimit = 2;
    EXPECT_EQ(limited.write(b, 4, &done), kResultFalse);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(limited.bytes(), (Bytes{1, 2}));
    EXPECT_EQ(limited.read(nullptr, 1, &done), kInvalidArgument);
}

TEST(Plugin, StateGoesRoundThroughMemoryAndFileStreams)
{
    auto m = loadGain();
    ASSERT_TRUE(m);
    auto a = makeGain(*m);
    auto b = makeGain(*m);
    ASSERT_TRUE(a && b);
    // 0.125 is exact in a float, so the bytes and the later double comparison can be checked for
    // equality.
    MemoryStream in(floatBytes(0.125f));
    ASSERT_EQ(a->component()->setState(&in), kResultOk);
    MemoryStream out;
    ASSERT_EQ(a->component()->getState(&out), kResultOk);
    EXPECT_EQ(out.bytes(), floatBytes(0.125f));

    const std::string path = ::testing::TempDir() + "vst3host_state.bin";
    // Removes what an earlier run may have left, since the "wbx" mode refuses an existing file.
    std::remove(path.c_str());
    // Taken as a baseline, because other live objects already exist; only the change by one stream
    // is checked.
    const int live = liveObjectCount();
    FileStream* file = FileStream::open(path.c_str(), "wbx");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(liveObjectCount(), live + 1);
    ASSERT_EQ(a->component()->getState(file), kResultOk);
    // The written file is committed before the release, so it can be opened for reading below.
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(file->release(), 0u);
    EXPECT_EQ(liveObjectCount(), live);
    EXPECT_EQ(FileStream::open(path.c_str(), "wbx"), nullptr);  // never over an existing file
    file = FileStream::open(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(b->component()->setState(file), kResultOk);
    // The processor's read left the position at 4. Without the rewind the controller would find no
    // bytes and refuse the state.
    ASSERT_EQ(file->seek(0, IBStream::kIBSeekSet, nullptr), kResultOk);
    ASSERT_EQ(b->controller()->setComponentState(file), kResultOk);
    int64 at = 0;
    ASSERT_EQ(file->tell(&at), kResultOk);
    EXPECT_EQ(at, 4);
    EXPECT_EQ(file->release(), 0u);
    EXPECT_DOUBLE_EQ(b->controller()->getParamNormalized(0), 0.125);
    MemoryStream again;
    ASSERT_EQ(b->component()->getState(&again), kResultOk);
    EXPECT_EQ(again.bytes(), floatBytes(0.125f));
    // A short state is refused, and the one before stays.
    MemoryStream shortState(Bytes{1, 2});
    // Two bytes are fewer than the four a state needs, so the value is refused before it can be
    // stored.
    EXPECT_EQ(b->component()->setState(&shortState), kResultFalse);
    std::remove(path.c_str());
}

TEST(Plugin, IsSetUpAsAHostSetsItUp)
{
    auto m = loadGain();
    ASSERT_TRUE(m);
    auto p = makeGain(*m);
    ASSERT_TRUE(p);
    EXPECT_TRUE(iidEqual(p->controllerClassId(), kGainControllerId));
    EXPECT_EQ(p->context().references(), 2u);  // the controller keeps the context
    // The processor's state reached the controller.
    MemoryStream state(floatBytes(0.75f));
    // One call has to reach both halves: the component takes the state and the controller is shown
    // the same bytes.
    ASSERT_EQ(p->loadComponentState(state.bytes()), kResultOk);
    EXPECT_DOUBLE_EQ(p->controller()->getParamNormalized(0), 0.75);
    const auto in = p->buses(kAudio, kInput);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].name, "Stereo In");
    EXPECT_EQ(in[0].channelCount, 2);
    EXPECT_EQ(in[0].flags, BusInfo::kDefaultActive);
    // The gain module reports no event bus, so the list is empty rather than an error.
    EXPECT_TRUE(p->buses(kEvent, kInput).empty());
    // The arrangement is set for input and output together, hence the output's name changes to the
    // mono one.
    ASSERT_TRUE(p->arrangeMainBuses(1));
    EXPECT_EQ(p->buses(kAudio, kOutput)[0].name, "Mono Out");
    const auto params = p->parameters();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].title, "Gain");
    EXPECT_EQ(params[0].units, "x");
    EXPECT_DOUBLE_EQ(params[0].defaultValue, 0.5);
    EXPECT_EQ(params[0].flags, ParameterInfo::kCanAutomate);
    ASSERT_EQ(p->start(48000.0, 256), kResultOk);
    EXPECT_TRUE(p->running());
    // Starting again while running is refused and needs a stop first.
    EXPECT_EQ(p->start(48000.0, 256), kResultFalse);
    p->stop();
    EXPECT_FALSE(p->running());
    // 64-bit samples are refused.
    EXPECT_EQ(p->start(48000.0, 256, kSample64), kResultFalse);
    p.reset();
}

TEST(Plugin, ParameterOffsetsAreKeptAsGiven)
{
    auto m = loadGain();
    ASSERT_TRUE(m);
    auto p = makeGain(*m);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->arrangeMainBuses(2));
    ASSERT_EQ(p->start(44100.0, 512), kResultOk);
    // The inputs are constant, so each output sample shows the gain in force there: the left one
    // directly, the right one times -0.5.
    std::vector<float> left(512, 1.0f), right(512, -0.5f), outL(512), outR(512);
    float* ins[2] = {left.data(), right.data()};
    float* outs[2] = {outL.data(), outR.data()};
    AudioBusBuffers inBus{2, 0, {ins}};
    AudioBusBuffers outBus{2, 0, {outs}};
    vst3host::ParameterChanges& changes = p->inputChanges();
    changes.clear();
    ASSERT_TRUE(changes.add(0, -2717, 0.25));
    ASSERT_TRUE(changes.add(0, 0, 0.5));
    ASSERT_TRUE(changes.add(0, 511, 0.75));
    // The output changes, events and context are left null. The echo and the context checked below
    // therefore have to be supplied by Plugin::process itself.
    ProcessData data{kRealtime, kSample32, 512, 1, 1, &inBus, &outBus, &changes, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(p->process(data), kResultOk);
    // What the processor read, it echoed: offsets as given, the one before the block too.
    vst3host::ParameterChanges& echo = p->outputChanges();
    ASSERT_EQ(echo.getParameterCount(), 1);
    const auto& points = echo.queue(0)->points();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].offset, -2717);
    EXPECT_DOUBLE_EQ(points[0].value, 0.25);
    EXPECT_EQ(points[1].offset, 0);
    EXPECT_EQ(points[2].offset, 511);
    EXPECT_DOUBLE_EQ(points[2].value, 0.75);
    // The gain applied from each offset on (0.5 from sample 0, 0.75 at 511).
    EXPECT_FLOAT_EQ(outL[0], 1.0f);
    // 0.5 normalised is a gain of 1.0 up to sample 510; 0.75 makes it 1.5 at sample 511, and -0.5
    // times 1.5 gives the right channel's -0.75.
    EXPECT_FLOAT_EQ(outL[510], 1.0f);
    EXPECT_FLOAT_EQ(outL[511], 1.5f);
    EXPECT_FLOAT_EQ(outR[511], -0.75f);
    // The context followed the block.
    EXPECT_EQ(p->lastContext().projectTimeSamples, 0);
    EXPECT_DOUBLE_EQ(p->lastContext().sampleRate, 44100.0);
    // With no input change the gain echoes nothing, so anything found in the output list would be
    // left over from the first block.
    changes.clear();
    ASSERT_EQ(p->process(data), kResultOk);
    // The second block starts where the first ended, 512 samples on.
    EXPECT_EQ(p->lastContext().projectTimeSamples, 512);
    EXPECT_EQ(p->outputChanges().getParameterCount(), 0);  // emptied before each block
}

TEST(Lists, QueuesPointsAndEventsHaveTheirLimits)
{
    vst3host::ParameterChanges changes;
    int32 index = -1;
    // Adding a parameter reports the queue's index; asking again for the same id returns the same
    // queue instead of a second one.
    IParamValueQueue* a = changes.addParameterData(7, index);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(changes.addParameterData(7, index), a);  // one queue per parameter
    EXPECT_EQ(changes.getParameterData(1), nullptr);
    EXPECT_EQ(changes.getParameterData(-1), nullptr);
    for (int32 i = 0; i < vst3host::ParameterChanges::kMaxPoints; ++i) ASSERT_EQ(a->addPoint(i, 0.5, index), kResultOk);
    // A full queue refuses a further point. Reading at index kMaxPoints is one past the last point
    // and an invalid argument.
    EXPECT_EQ(a->addPoint(0, 0.5, index), kResultFalse);
    int32 offset = 0;
    ParamValue value = 0;
    EXPECT_EQ(a->getPoint(vst3host::ParameterChanges::kMaxPoints, offset, value), kInvalidArgument);
    // Starts at id 8 because 7 already has its queue; the loop adds new ids until the list is
    // full, so the next new id gets null.
    for (ParamID id = 8; changes.getParameterCount() < vst3host::ParameterChanges::kMaxQueues; ++id)
        ASSERT_NE(changes.addParameterData(id, index), nullptr);
    EXPECT_EQ(changes.addParameterData(100000, index), nullptr);
    changes.clear();
    EXPECT_EQ(changes.getParameterCount(), 0);
    ASSERT_TRUE(changes.add(3, 1, 0.1));
    EXPECT_EQ(changes.queue(0)->getParameterId(), 3u);  // a reused queue takes its new id
    EXPECT_EQ(changes.queue(0)->getPointCount(), 1);

    vst3host::EventList events;
    Event e{};
    e.type = Event::kNoteOnEvent;
    e.sampleOffset = 5;
    e.noteOn.pitch = 60;
    for (int32 i = 0; i < vst3host::EventList::kMaxEvents; ++i) ASSERT_EQ(events.addEvent(e), kResultOk);
    // The event list, too, is filled exactly to its limit before one more is refused.
    EXPECT_EQ(events.addEvent(e), kResultFalse);
    Event got{};
    ASSERT_EQ(events.getEvent(0, got), kResultOk);
    EXPECT_EQ(got.noteOn.pitch, 60);
    EXPECT_EQ(events.getEvent(-1, got), kInvalidArgument);
}

TEST(HostContext, MakesMessagesAndAttributeLists)
{
    vst3host::HostContext host;
    String128 name{};
    ASSERT_EQ(host.getName(name), kResultOk);
    EXPECT_EQ(std::u16string(name), u"vst3host");
    // The host's createInstance takes ids it could write to, so the constant interface ids are
    // copied into local arrays first.
    TUID messageId, listId, other;
    std::memcpy(messageId, IMessage::iid, 16);
    std::memcpy(listId, IAttributeList::iid, 16);
    std::memcpy(other, IPluginBase::iid, 16);
    void* obj = nullptr;
    ASSERT_EQ(host.createInstance(messageId, messageId, &obj), kResultOk);
    auto* message = static_cast<IMessage*>(obj);
    // A new message has no id until one is set.
    EXPECT_EQ(message->getMessageID(), nullptr);
    message->setMessageID("ConnectEffectPointer");
    EXPECT_STREQ(message->getMessageID(), "ConnectEffectPointer");
    IAttributeList* a = message->getAttributes();
    ASSERT_EQ(a->setInt("k", 5), kResultOk);
    double f = 0;
    EXPECT_EQ(a->getFloat("k", f), kResultFalse);  // an int is no float
    ASSERT_EQ(a->setFloat("k", 2.5), kResultOk);   // replaced, of another type
    ASSERT_EQ(a->getFloat("k", f), kResultOk);
    EXPECT_EQ(f, 2.5);
    ASSERT_EQ(a->setString("Text", u"hello"), kResultOk);
    // The size passed is in bytes: three characters are six bytes, which leaves room for two
    // letters and the terminator.
    TChar small[3];
    ASSERT_EQ(a->getString("Text", small, sizeof small), kResultOk);
    EXPECT_EQ(std::u16string(small), u"he");  // cut to the room, terminated
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(a->setBinary("Ptr4", bytes, 4), kResultOk);
    const void* data = nullptr;
    uint32 size = 0;
    ASSERT_EQ(a->getBinary("Ptr4", data, size), kResultOk);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(data, bytes, 4), 0);
    EXPECT_EQ(a->getBinary("none", data, size), kResultFalse);
    // The count reaches 0 here, so the message and the attribute list obtained from it must not be
    // used afterwards.
    EXPECT_EQ(message->release(), 0u);
    ASSERT_EQ(host.createInstance(listId, listId, &obj), kResultOk);
    EXPECT_EQ(static_cast<IAttributeList*>(obj)->release(), 0u);
    EXPECT_EQ(host.createInstance(other, other, &obj), kNoInterface);
    // obj still held the released list's pointer, so this shows that a refused call clears it.
    EXPECT_EQ(obj, nullptr);
}

TEST(Plugin, EditsAreRecordedInOrderWithTheMachinesTime)
{
    sim::Machine machine{[] {
        sim::Machine::Options o;
        // With the manual clock, time moves only when the test advances it, so the recorded times
        // can be compared exactly.
        o.manualClock = true;
        return o;
    }()};
    sim::ProcessScope scope{machine.createProcess(u"vst3host_test.exe")};
    sim::ManualClock clock(machine);
    auto m = loadGain();
    ASSERT_TRUE(m);
    auto p = makeGain(*m);
    ASSERT_TRUE(p);
    // Sends one "TestEdit" message to the controller, which turns it into a call on the component
    // handler. Phase 0 begins, 1 performs and 2 ends; the value matters for phase 1 alone. A
    // failed ASSERT inside leaves only this lambda, not the test.
    const auto send = [&](int phase, double value) {
        void* obj = nullptr;
        TUID id;
        std::memcpy(id, IMessage::iid, 16);
        ASSERT_EQ(p->context().createInstance(id, id, &obj), kResultOk);
        auto* message = static_cast<IMessage*>(obj);
        message->setMessageID("TestEdit");
        ASSERT_EQ(message->getAttributes()->setInt("phase", phase), kResultOk);
        ASSERT_EQ(message->getAttributes()->setInt("id", 0), kResultOk);
        ASSERT_EQ(message->getAttributes()->setFloat("value", value), kResultOk);
        EXPECT_EQ(p->notifyController(message), kResultOk);
        message->release();
    };
    const std::int64_t t0 = vst3host::machineTimeNs();  // the performance counter, in 100 ns steps
    send(0, 0);
    clock.advance(std::chrono::milliseconds(5));
    send(1, 0.3);
    clock.advance(std::chrono::milliseconds(10));
    send(1, 0.4);
    clock.advance(std::chrono::milliseconds(1));
    send(2, 0);
    const auto& edits = p->handler().edits();
    ASSERT_EQ(edits.size(), 4u);
    const vst3host::Edit::Kind kinds[] = {vst3host::Edit::Begin, vst3host::Edit::Perform, vst3host::Edit::Perform, vst3host::Edit::End};
    // Nanoseconds since t0: the steps of 5, 10 and 1 ms add up to 5, 15 and 16 ms.
    const std::int64_t times[] = {0, 5'000'000, 15'000'000, 16'000'000};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(edits[i].kind, kinds[i]);
        EXPECT_EQ(edits[i].id, 0u);
        EXPECT_EQ(edits[i].timeNs - t0, times[i]);
    }
    EXPECT_DOUBLE_EQ(edits[1].value, 0.3);
    EXPECT_DOUBLE_EQ(edits[2].value, 0.4);
    // The controller stores the value when it performs the edit, so the last one, 0.4, remains.
    EXPECT_DOUBLE_EQ(p->controller()->getParamNormalized(0), 0.4);
}

// The processing thread: process calls arrive on a thread of their own, one block per block's time
// of the machine's clock; an edit made on the component handler reaches the processor as an input
// change of the next block, and the processor's output change (the gain echoes it) the
// controller's setParamNormalized through deliver on this thread.
TEST(ProcessingThread, EditsGoToTheProcessorAndOutputChangesToTheController)
{
    sim::Machine machine{[] {
        sim::Machine::Options o;
        o.manualClock = true;
        return o;
    }()};
    sim::ProcessScope scope{machine.createProcess(u"vst3host_test.exe")};
    sim::ManualClock clock(machine);
    auto m = loadGain();
    ASSERT_TRUE(m);
    auto p = makeGain(*m);
    ASSERT_TRUE(p);
    // Waits (real time, bounded) until done holds, the clock stepped 1 ms at a time.
    const auto until = [&](const std::function<bool()>& done) {
        // At most 2000 steps, so a hang becomes a failed check. A block of 441 samples at 44100 Hz
        // lasts 10 ms, or about ten steps.
        for (int i = 0; i < 2000 && !done(); ++i) {
            clock.advance(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    {
        // The inner block destroys the processing thread before the plug-in, and lets the last
        // check use the handler without it.
        vst3host::ProcessingThread engine(*p);
        std::string error;
        // Three channels are refused with a reason, and the refusal must leave the engine able to
        // start properly afterwards.
        EXPECT_FALSE(engine.startSilence(3, 44100.0, 441, &error));
        EXPECT_FALSE(error.empty());
        ASSERT_TRUE(engine.startSilence(1, 44100.0, 441, &error)) << error;
        EXPECT_FALSE(engine.startSilence(1, 44100.0, 441, &error)) << "blocks run already";
        ASSERT_TRUE(until([&] { return engine.blocks() >= 1; }));
        EXPECT_NE(p->processThread(), 0u);
        EXPECT_NE(p->processThread(), GetCurrentThreadId()) << "process runs off this thread";
        // Still the default, so the 0.7 seen later can only come from the edit.
        EXPECT_DOUBLE_EQ(p->controller()->getParamNormalized(0), 0.5);

        ASSERT_EQ(p->handler().performEdit(0, 0.7), kResultOk);  // as the controller makes it
        ASSERT_TRUE(until([&] { return engine.forwarded() == 1; }));
        // The edit being forwarded does not mean its block has finished; waiting for one more
        // block makes sure the echo is there to deliver.
        const std::uint64_t after = engine.blocks();
        ASSERT_TRUE(until([&] { return engine.blocks() > after; })) << "the block with the edit is through";
        EXPECT_EQ(engine.deliver(), 1);
        EXPECT_DOUBLE_EQ(p->controller()->getParamNormalized(0), 0.7) << "the processor's output change";
        EXPECT_EQ(engine.deliver(), 0) << "delivered once";
        engine.stop();
        EXPECT_FALSE(p->running());
    }
    // The handler must no longer lead to the destroyed thread, so an edit made now still has to
    // succeed.
    EXPECT_EQ(p->handler().performEdit(0, 0.2), kResultOk) << "the handler outlives the processing thread";
}

// The preset the host writes for its test module with the gain at 0.25.
const Bytes kGoldenPreset = [] {
    // The header is the 4-byte mark, a 4-byte version, 32 id characters and an 8-byte list offset:
    // 48 bytes. The component's 4 bytes fill 48 to 51, which puts the list at 52. All numbers are
    // little-endian.
    Bytes b = {'V', 'S', 'T', '3', 1, 0, 0, 0};
    const char id[] = "1EF4FFCB01A34636BD3F454F60D744C5";
    // Copies 32 characters and so leaves out the array's terminating zero.
    b.insert(b.end(), id, id + 32);
    // The list's single entry names the chunk, then gives its offset 48 and its size 4, each in
    // eight bytes.
    const std::uint8_t rest[] = {52,   0,    0,    0,    0,  0, 0, 0,  // the list at 52
                                 0x00, 0x00, 0x80, 0x3E,               // "Comp": 0.25f
                                 'L',  'i',  's',  't',  1,  0, 0, 0,  // one entry
                                 'C',  'o',  'm',  'p',  48, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), rest, rest + sizeof rest);
    return b;
}();

TEST(Presets, TheHostsPresetIsReadByThePresetFileClass)
{
    auto m = loadGain();
    ASSERT_TRUE(m);
    auto p = makeGain(*m);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->loadComponentState(floatBytes(0.25f)), kResultOk);
    Bytes component, controller;
    ASSERT_EQ(p->componentState(component), kResultOk);
    ASSERT_EQ(p->controllerState(controller), kResultOk);
    EXPECT_TRUE(controller.empty());
    const Bytes written = vst3host::writePreset(kGainId, component, controller);
    // Comparing whole files byte by byte also catches a change that the host's reader and writer
    // would make alike and so not notice.
    EXPECT_EQ(written, kGoldenPreset);

    // The plug-in side reads it.
    Quellmark::testing::MemoryStream stream(written);
    PresetFile file(&stream);
    ASSERT_TRUE(file.readChunkList());
    EXPECT_EQ(file.getClassId(), FUID(0x1EF4FFCB, 0x01A34636, 0xBD3F454F, 0x60D744C5));
    ASSERT_EQ(file.getEntryCount(), 1);
    Quellmark::testing::StateComponent target;
    target.expectedSize = 4;
    ASSERT_TRUE(file.restoreComponentState(&target));
    EXPECT_EQ(Bytes(target.restored.begin(), target.restored.end()), floatBytes(0.25f));

    // And the host reads its golden bytes back.
    vst3host::Preset preset;
    std::string error;
    ASSERT_TRUE(vst3host::readPreset(kGoldenPreset.data(), kGoldenPreset.size(), preset, &error)) << error;
    EXPECT_EQ(preset.version, 1);
    EXPECT_TRUE(iidEqual(preset.classId, kGainId));
    EXPECT_EQ(preset.listOffset, 52);
    // Has to be an ASSERT with the chunk present, because the result of find is dereferenced below
    // without a check.
    ASSERT_EQ(preset.chunks.size(), 1u);
    EXPECT_EQ(vst3host::chunkBytes(kGoldenPreset.data(), *preset.find("Comp")), floatBytes(0.25f));
    // With a controller state the "Cont" chunk follows.
    const Bytes both = vst3host::writePreset(kGainId, component, Bytes{9, 8, 7});
    ASSERT_TRUE(vst3host::readPreset(both.data(), both.size(), preset, &error)) << error;
    ASSERT_EQ(preset.chunks.size(), 2u);
    EXPECT_EQ(preset.chunks[1].id, "Cont");
    EXPECT_EQ(preset.chunks[1].offset, 52);
    EXPECT_EQ(vst3host::chunkBytes(both.data(), preset.chunks[1]), (Bytes{9, 8, 7}));
}

TEST(Presets, ThePresetFileClassesPresetsAreReadByTheHost)
{
    Quellmark::testing::StateComponent component;
    // Plain text serves as the state, since the container stores a chunk's bytes without looking
    // into them.
    component.state = "strip state";
    Quellmark::testing::MemoryStream stream;
    const FUID classId(0x1BD7039C, 0x4D66439B, 0x8CC54127, 0xF9FE0D22);
    // No controller is passed, so no "Cont" chunk is expected; the last argument comes back as the
    // "Info" chunk after "Comp".
    ASSERT_TRUE(PresetFile::savePreset(&stream, classId, &component, nullptr, "<meta/>"));
    vst3host::Preset preset;
    std::string error;
    ASSERT_TRUE(vst3host::readPreset(stream.bytes().data(), stream.bytes().size(), preset, &error)) << error;
    // The four words of the FUID must come out as one run of 32 upper-case digits in the file's
    // header.
    EXPECT_EQ(preset.classIdText, "1BD7039C4D66439B8CC54127F9FE0D22");
    ASSERT_EQ(preset.chunks.size(), 2u);
    EXPECT_EQ(preset.chunks[0].id, "Comp");
    EXPECT_EQ(preset.chunks[1].id, "Info");
    const Bytes comp = vst3host::chunkBytes(stream.bytes().data(), preset.chunks[0]);
    EXPECT_EQ(std::string(comp.begin(), comp.end()), "strip state");
    const Bytes info = vst3host::chunkBytes(stream.bytes().data(), preset.chunks[1]);
    EXPECT_EQ(std::string(info.begin(), info.end()), "<meta/>");
}

}  // namespace

// The SDK base classes without a window: the edge cases as one table (a nested release, the buses'
// channel counts, a second connect, the arrays' null element, a long "TextMessage", a 64-bit
// setup), the containers' growth, removal, iterators and references, the component's host context
// and peer, its buses and process setup, the edit controller's parameters and handler, the
// parameter's texts, the class names; every object counted out again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quellmark/editcontroller.h"
#include "quellmark/liveobjects.h"
#include "vst3host/host.h"

namespace {

using namespace Quellmark;
using namespace Quellmark::Vst;

// Counts the objects of the test: every one made is gone at its end.
struct Sdk : ::testing::Test {
    // Google Test builds a new fixture for each test, so this is the count just before the test's
    // body runs. TearDown compares after the body has returned, when its local objects are gone,
    // so an object made with new must have been released by then.
    int32 before = liveObjectCount();
    void TearDown() override { EXPECT_EQ(liveObjectCount(), before) << "an SDK object was left behind"; }
};

// An object whose destructor releases itself once more, as a member's teardown may.
class SelfReleasing : public FObject {
public:
    explicit SelfReleasing(int& deletions) : deletions_(deletions) {}
    // The count goes up before the nested release, so a second deletion started by that release
    // would show as 2. The expected 1 means the base class must not delete again while the
    // destructor is already running.
    ~SelfReleasing() override
    {
        ++deletions_;
        release();
    }

private:
    // A reference to a counter outside the object, so that the test can still read it once the
    // object is deleted.
    int& deletions_;
};

// A connection point that records the messages it is given.
class RecordingPeer : public IConnectionPoint {
public:
    // Refuses each interface and clears the pointer, so whoever holds the peer can use it only
    // through IConnectionPoint.
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // The count is only kept, never acted on: release at 0 deletes nothing, which lets the tests
    // put a peer on the stack and read refs after a component has let go.
    uint32 addRef() override { return ++refs; }
    uint32 release() override { return --refs; }
    tresult connect(IConnectionPoint*) override { return kResultOk; }
    tresult disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult notify(IMessage* message) override
    {
        // A message may have no id yet. Building a std::string from a null pointer is undefined,
        // so such a message is recorded as an empty id.
        ids.push_back(message->getMessageID() ? message->getMessageID() : "");
        return kResultOk;
    }
    uint32 refs = 1;
    std::vector<std::string> ids;
};

// Keeps each text that the component's notify passes on, so a test can tell a message that was
// delivered as text from one that was turned away.
class TextComponent : public Component {
public:
    tresult receiveText(const char8* text) override
    {
        texts.push_back(text);
        return kResultOk;
    }
    std::vector<std::string> texts;
};

// The using-declaration makes addAudioInput callable from the tests, whatever access the base
// class gives it.
class TestEffect : public AudioEffect {
public:
    using AudioEffect::addAudioInput;
};

// A component handler that records the gestures.
class RecordingHandler : public IComponentHandler {
public:
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // Counts without deleting, like the peer's, since the handler also lives on the stack. It
    // starts at 1 for the test's own reference, so 2 means that a controller holds it.
    uint32 addRef() override { return ++refs; }
    uint32 release() override { return --refs; }
    tresult beginEdit(ParamID id) override
    {
        calls.push_back("begin " + std::to_string(id));
        return kResultOk;
    }
    tresult performEdit(ParamID id, ParamValue v) override
    {
        // std::to_string writes a floating-point value with six decimals, so 0.5 is recorded as
        // "0.500000"; expected strings must be spelled that way.
        calls.push_back("perform " + std::to_string(id) + " " + std::to_string(v));
        return kResultOk;
    }
    tresult endEdit(ParamID id) override
    {
        calls.push_back("end " + std::to_string(id));
        return kResultOk;
    }
    tresult restartComponent(int32) override { return kResultOk; }
    uint32 refs = 1;
    std::vector<std::string> calls;
};

// Fills just the fields these tests depend on; the braces below leave the others at zero. A
// stepCount of 0 gives a continuous parameter, 1 a switch with the texts "Off" and "On".
ParameterInfo infoOf(ParamID id, int32 stepCount = 0, double defaultValue = 0.0)
{
    ParameterInfo info{};
    info.id = id;
    info.stepCount = stepCount;
    info.defaultNormalizedValue = defaultValue;
    return info;
}

// Keeps the low byte of each UTF-16 unit, which is right for the ASCII texts used here but would
// garble others. The text must be non-null and end in a zero.
std::string narrow(const TChar* s)
{
    std::string out;
    for (; *s; ++s) out += static_cast<char>(*s);
    return out;
}

std::u16string repeated(char16_t c, std::size_t n)
{
    return std::u16string(n, c);
}

TEST_F(Sdk, EdgeCases)
{
    const struct {
        const char* what;
        std::function<void()> check;
    } cases[] = {
        {"a release during the destruction deletes once",
         [] {
             int deletions = 0;
             auto* o = new SelfReleasing(deletions);
             // The return value is the count left after the outer release. It must be 0 although
             // the destructor has called release once more in between.
             EXPECT_EQ(o->release(), 0u);
             EXPECT_EQ(deletions, 1);
         }},
        {"arrangement 0x80000 is one channel, 3 two",
         [] {
             auto* e = new TestEffect;
             // The channel count follows the number of set bits, not the size of the value:
             // 0x80000 has a single bit set and gives 1, while 3 is binary 11 and gives 2.
             ASSERT_NE(e->addAudioInput(u"Mono In", 0x80000), nullptr);
             ASSERT_NE(e->addAudioInput(u"Stereo In", 3), nullptr);
             BusInfo info{};
             ASSERT_EQ(e->getBusInfo(kAudio, kInput, 0, info), kResultOk);
             EXPECT_EQ(info.channelCount, 1);
             EXPECT_EQ(narrow(info.name), "Mono In");
             EXPECT_EQ(info.mediaType, kAudio);
             EXPECT_EQ(info.direction, kInput);
             EXPECT_EQ(info.busType, kMain);
             EXPECT_EQ(info.flags, uint32(BusInfo::kDefaultActive));
             ASSERT_EQ(e->getBusInfo(kAudio, kInput, 1, info), kResultOk);
             EXPECT_EQ(info.channelCount, 2);
             // Two inputs were added, so index 2 is the first one out of range. The output list is
             // empty, so there even index 0 is refused.
             EXPECT_EQ(e->getBusInfo(kAudio, kInput, 2, info), kResultFalse);
             EXPECT_EQ(e->getBusInfo(kAudio, kOutput, 0, info), kResultFalse);
             e->release();
         }},
        {"a second connect is refused and keeps the first peer",
         [] {
             auto* c = new Component;
             RecordingPeer first, second;
             ASSERT_EQ(c->connect(&first), kResultOk);
             EXPECT_EQ(c->connect(&second), kResultFalse);
             EXPECT_EQ(c->getPeer(), &first);
             // One reference is the test's and one the component's. The refused peer must stay at
             // 1: a reference taken before the refusal would never be given back.
             EXPECT_EQ(first.refs, 2u);
             EXPECT_EQ(second.refs, 1u);
             // A peer is still connected here, so this result also shows that a null argument is
             // told apart from a second connect, which gives kResultFalse.
             EXPECT_EQ(c->connect(nullptr), kInvalidArgument);
             EXPECT_EQ(c->disconnect(&second), kResultFalse);
             EXPECT_EQ(c->disconnect(&first), kResultOk);
             EXPECT_EQ(first.refs, 1u);
             c->release();
         }},
        {"TArray at -1 and at the count gives the null element",
         [] {
             TArray<int32> a;
             ASSERT_TRUE(a.add(7));
             // An index out of range gives a value-initialized element instead of failing: 0 for
             // int32, a null pointer for Parameter*. A caller can't tell a stored 0 from a missing
             // element without checking the count.
             EXPECT_EQ(a.at(-1), 0);
             EXPECT_EQ(a.at(1), 0);
             EXPECT_EQ(&a.at(-1), &a.at(1)) << "one shared null element";
             EXPECT_EQ(a.at(0), 7);
             TArray<Parameter*> p;
             EXPECT_EQ(p.at(0), nullptr);
         }},
        {"a 300-character TextMessage reaches receiveText cut to 256",
         [] {
             auto* c = new TextComponent;
             vst3host::HostContext host;
             // The component gets its messages from the host context, so it must be initialized
             // before allocateMessage can return one.
             ASSERT_EQ(c->initialize(host.unknown()), kResultOk);
             IMessage* m = c->allocateMessage();
             ASSERT_NE(m, nullptr);
             m->setMessageID("TextMessage");
             const std::u16string text = repeated(u'x', 300);
             ASSERT_EQ(m->getAttributes()->setString("Text", text.c_str()), kResultOk);
             EXPECT_EQ(c->notify(m), kResultOk);
             ASSERT_EQ(c->texts.size(), 1u);
             // The attribute holds UTF-16 and receiveText gets 8-bit characters. Each 'x' becomes
             // one byte, so of the 300 characters exactly 256 arrive and the last 44 are dropped.
             EXPECT_EQ(c->texts[0], std::string(256, 'x'));
             m->setMessageID("Other");
             EXPECT_EQ(c->notify(m), kResultFalse);
             EXPECT_EQ(c->notify(nullptr), kInvalidArgument);
             EXPECT_EQ(c->texts.size(), 1u);
             m->release();
             EXPECT_EQ(c->terminate(), kResultOk);
             c->release();
         }},
        {"setupProcessing for 64-bit samples is refused and not stored",
         [] {
             auto* e = new AudioEffect;
             EXPECT_EQ(e->getProcessSetup().sampleRate, 44100.0);
             EXPECT_EQ(e->getProcessSetup().maxSamplesPerBlock, 1024);
             // The fields are the mode, the sample size, the block size and the rate. The 96000
             // differs from the default 44100, so a setup stored in spite of the refusal would
             // show in the checks below.
             ProcessSetup wide{kOffline, kSample64, 256, 96000.0};
             EXPECT_EQ(e->setupProcessing(wide), kResultFalse);
             EXPECT_EQ(e->getProcessSetup().sampleRate, 44100.0);
             EXPECT_EQ(e->getProcessSetup().symbolicSampleSize, kSample32);
             ProcessSetup narrowSetup{kOffline, kSample32, 256, 96000.0};
             EXPECT_EQ(e->setupProcessing(narrowSetup), kResultOk);
             EXPECT_EQ(e->getProcessSetup().sampleRate, 96000.0);
             EXPECT_EQ(e->getProcessSetup().maxSamplesPerBlock, 256);
             EXPECT_EQ(e->getProcessSetup().processMode, kOffline);
             EXPECT_EQ(e->canProcessSampleSize(kSample32), kResultOk);
             EXPECT_EQ(e->canProcessSampleSize(kSample64), kResultFalse);
             e->release();
         }},
    };
    // An ASSERT that fails inside a check leaves only that lambda, so the cases after it still
    // run. Its object is then not released, and TearDown reports that as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.check();
    }
}

TEST_F(Sdk, ArraysGrowByTheirStepAndRefuseWithoutOne)
{
    // The argument is the growth step. Seven elements need three steps of 3, hence the capacity of
    // 9 below rather than 7 or a doubled size.
    TArray<int32> a(3);
    for (int32 i = 0; i < 7; ++i) ASSERT_TRUE(a.add(i));
    EXPECT_EQ(a.capacity(), 9);
    ASSERT_TRUE(a.insertAt(0, 100));
    // The index counts the 100 just inserted, so 200 lands between 2 and 3. Valid positions run
    // from 0 to the count, where the count itself appends; -1 and count + 1 are refused.
    ASSERT_TRUE(a.insertAt(4, 200));
    EXPECT_FALSE(a.insertAt(-1, 1));
    EXPECT_FALSE(a.insertAt(a.count() + 1, 1));
    std::vector<int32> seen;
    for (int32 i = 0; i < a.count(); ++i) seen.push_back(a.at(i));
    EXPECT_EQ(seen, (std::vector<int32>{100, 0, 1, 2, 200, 3, 4, 5, 6}));
    EXPECT_EQ(a.find(200), 4);
    EXPECT_TRUE(a.contains(6));
    EXPECT_FALSE(a.contains(7));
    // This tenth element exceeds the capacity of 9 and makes the array grow again. It puts a
    // second 2 at the end, so removing one leaves find(2) at the last index, 8 of 9 elements.
    ASSERT_TRUE(a.add(2));
    EXPECT_EQ(a.occurrences(2), 2);
    ASSERT_TRUE(a.remove(2));
    EXPECT_EQ(a.find(2), a.count() - 1) << "the first occurrence went";
    ASSERT_TRUE(a.removeAt(0));
    EXPECT_FALSE(a.removeAt(a.count()));
    EXPECT_EQ(a.at(0), 0);
    // Resizing to 0 drops the elements as well as the storage, so the count and the capacity both
    // end at 0.
    ASSERT_TRUE(a.resize(0));
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.capacity(), 0);

    // Here the step is 0 and the second argument the starting capacity: two elements fit, and the
    // third is refused without disturbing the first two.
    TArray<int32> fixed(0, 2);
    EXPECT_TRUE(fixed.add(1));
    EXPECT_TRUE(fixed.add(2));
    EXPECT_FALSE(fixed.add(3)) << "a step of 0 does not grow";
    EXPECT_EQ(fixed.count(), 2);

    TArray<int32> copy;
    ASSERT_TRUE(copy.addAll(fixed));
    EXPECT_EQ(copy.count(), 2);
    // newInstance gives an empty container of the same kind, not a copy of the two elements.
    EXPECT_TRUE(copy.newInstance()->isEmpty());
}

TEST_F(Sdk, ListsAppendInsertAndRemoveAtEitherEnd)
{
    TLinkedList<int32> l;
    EXPECT_TRUE(l.isEmpty());
    for (int32 i : {1, 2, 3}) ASSERT_TRUE(l.add(i));
    ASSERT_TRUE(l.insertAt(0, 0));
    // By now the list is 0, 1, 2, 3, so index 2 puts 9 before the 2. The next insert, at the
    // count, has to append and become the new tail.
    ASSERT_TRUE(l.insertAt(2, 9));
    ASSERT_TRUE(l.insertAt(l.count(), 4));
    std::vector<int32> seen;
    for (int32 i = 0; i < l.count(); ++i) seen.push_back(l.at(i));
    EXPECT_EQ(seen, (std::vector<int32>{0, 1, 9, 2, 3, 4}));
    ASSERT_TRUE(l.removeAt(l.count() - 1));  // the tail, through its predecessor
    // This append depends on the tail having moved back to the 3 when the 4 was removed. With a
    // stale tail, the 5 would be linked to a node no longer in the list.
    ASSERT_TRUE(l.add(5));
    EXPECT_EQ(l.at(l.count() - 1), 5) << "the tail moved back to the predecessor";
    ASSERT_TRUE(l.remove(9));
    EXPECT_FALSE(l.remove(9));
    EXPECT_EQ(l.at(-1), 0);
    EXPECT_EQ(l.at(l.count()), 0);
    l.removeAll();
    EXPECT_EQ(l.count(), 0);
    // After removeAll both ends must be reset. An add that still followed the old tail would leave
    // the list's head without the new element.
    ASSERT_TRUE(l.add(8));
    EXPECT_EQ(l.at(0), 8);
}

TEST_F(Sdk, IteratorsWalkBothWays)
{
    TArray<int32> a;
    TLinkedList<int32> l;
    for (int32 i : {1, 2, 3}) {
        ASSERT_TRUE(a.add(i));
        ASSERT_TRUE(l.add(i));
    }
    // One loop covers both containers through their common base. The casts are needed because a
    // braced list in a range-for must have elements of a single type.
    for (const TContainer<int32>* c : {static_cast<const TContainer<int32>*>(&a), static_cast<const TContainer<int32>*>(&l)}) {
        auto it = c->newIterator();
        std::vector<int32> forwards, backwards;
        for (it->first(); !it->done(); it->next()) forwards.push_back(it->current());
        EXPECT_EQ(it->current(), 0) << "past the end: the null element";
        // The iterator is past the end at this point, and last() must bring it back into use.
        // done() ends the walk in both directions, so it also has to turn true before the first
        // element.
        for (it->last(); !it->done(); it->previous()) backwards.push_back(it->current());
        EXPECT_EQ(forwards, (std::vector<int32>{1, 2, 3}));
        EXPECT_EQ(backwards, (std::vector<int32>{3, 2, 1}));
    }
}

TEST_F(Sdk, ReferenceCountedElementsAreHeldWhileInside)
{
    auto* p = new Parameter(infoOf(1));
    {
        TArray<Parameter*> a;
        TLinkedList<Parameter*> l;
        ASSERT_TRUE(a.add(p));
        ASSERT_TRUE(l.add(p));
        EXPECT_EQ(p->getRefCount(), 3);
        ASSERT_TRUE(a.remove(p));
        EXPECT_EQ(p->getRefCount(), 2);
        // Put back so that both destructors have an element to release, not just the list's.
        ASSERT_TRUE(a.add(p));
    }
    EXPECT_EQ(p->getRefCount(), 1) << "the containers' references went with them";
    p->release();
}

TEST_F(Sdk, ComponentsKeepOneHostContextAndReleaseItAtTerminate)
{
    auto* c = new Component;
    vst3host::HostContext host;
    RecordingPeer peer;
    ASSERT_EQ(c->initialize(host.unknown()), kResultOk);
    EXPECT_EQ(host.references(), 2u);
    vst3host::HostContext other;
    // A second initialize is refused even with another host, and it must leave that host's count
    // at 1. Otherwise terminate, which releases the first one, would leave the other held for
    // good.
    EXPECT_EQ(c->initialize(other.unknown()), kResultFalse);
    EXPECT_EQ(other.references(), 1u);
    ASSERT_EQ(c->connect(&peer), kResultOk);
    IMessage* m = c->allocateMessage();
    ASSERT_NE(m, nullptr);
    m->setMessageID("Hello");
    EXPECT_EQ(c->sendMessage(m), kResultOk);
    // The id is there as soon as sendMessage returns: the peer is called directly, with no queue
    // in between.
    EXPECT_EQ(peer.ids, std::vector<std::string>{"Hello"});
    EXPECT_EQ(c->sendMessage(nullptr), kResultFalse);
    EXPECT_EQ(c->terminate(), kResultOk);
    EXPECT_EQ(host.references(), 1u);
    EXPECT_EQ(peer.refs, 1u) << "terminate disconnects";
    // The message is still valid after terminate because the test holds its own reference; the
    // refusal comes from the component's side.
    EXPECT_EQ(c->sendMessage(m), kResultFalse) << "no peer";
    EXPECT_EQ(c->allocateMessage(), nullptr) << "no host";
    m->release();
    c->release();
}

TEST_F(Sdk, ComponentInterfacesAndBuses)
{
    auto* e = new TestEffect;
    void* obj = nullptr;
    for (const TUID* iid : {&IAudioProcessor::iid, &IComponent::iid, &IPluginBase::iid, &IConnectionPoint::iid, &FUnknown::iid}) {
        ASSERT_EQ(e->queryInterface(*iid, &obj), kResultOk);
        // Each successful query adds a reference, so it is given back at once. One missed here
        // would show in the getRefCount check below.
        static_cast<FUnknown*>(obj)->release();
    }
    // obj still holds the pointer from the loop's last query, so the null check after this proves
    // that a failed query clears it.
    EXPECT_EQ(e->queryInterface(IEditController::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(e->getRefCount(), 1);

    TUID cid{};
    EXPECT_EQ(e->getControllerClassId(cid), kResultFalse) << "the empty id";
    const FUID controller(0x1, 0x2, 0x3, 0x4);
    e->setControllerClass(controller);
    ASSERT_EQ(e->getControllerClassId(cid), kResultOk);
    EXPECT_EQ(FUID(cid), controller);

    ASSERT_NE(e->addAudioInput(u"In", SpeakerArr::kStereo), nullptr);
    ASSERT_NE(e->addAudioOutput(u"Out", SpeakerArr::kStereo), nullptr);
    ASSERT_NE(e->addEventInput(u"Midi In", 1), nullptr);
    EXPECT_EQ(e->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(e->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(e->getBusCount(kEvent, kOutput), 0);
    // An unknown media type counts as having no buses; it is not reported as an error.
    EXPECT_EQ(e->getBusCount(7, kInput), 0);
    BusInfo info{};
    ASSERT_EQ(e->getBusInfo(kEvent, kInput, 0, info), kResultOk);
    EXPECT_EQ(info.channelCount, 1);
    EXPECT_EQ(info.mediaType, kEvent);
    // A new bus is inactive even when its info carries kDefaultActive: the flag only tells the
    // host what to do, and activateBus changes the state.
    EXPECT_FALSE(e->getAudioInput(0)->isActive());
    EXPECT_EQ(e->activateBus(kAudio, kInput, 0, true), kResultOk);
    EXPECT_TRUE(e->getAudioInput(0)->isActive());
    EXPECT_EQ(e->activateBus(kAudio, kInput, 1, true), kResultFalse);

    // Both buses were added as stereo, so reading kMono back later proves that setBusArrangements
    // changed them. There is one input bus, so the two-element array is one too many.
    SpeakerArrangement mono[] = {SpeakerArr::kMono};
    SpeakerArrangement two[] = {SpeakerArr::kMono, SpeakerArr::kMono};
    EXPECT_EQ(e->setBusArrangements(two, 2, mono, 1), kResultFalse) << "more arrangements than buses";
    EXPECT_EQ(e->setBusArrangements(nullptr, 1, mono, 1), kInvalidArgument);
    ASSERT_EQ(e->setBusArrangements(mono, 1, mono, 1), kResultOk);
    SpeakerArrangement arr = 0;
    ASSERT_EQ(e->getBusArrangement(kOutput, 0, arr), kResultOk);
    EXPECT_EQ(arr, SpeakerArr::kMono);
    EXPECT_EQ(e->getBusArrangement(kOutput, 1, arr), kResultFalse);
    EXPECT_EQ(e->getLatencySamples(), 0u);
    EXPECT_EQ(e->getTailSamples(), 0u);
    // The base class leaves processing state and saved state to a derived effect. It answers the
    // state calls without a stream, so null can be passed here.
    EXPECT_EQ(e->setProcessing(true), kNotImplemented);
    EXPECT_EQ(e->setState(nullptr), kNotImplemented);
    EXPECT_EQ(e->getState(nullptr), kNotImplemented);
    EXPECT_EQ(e->setActive(true), kResultOk);

    // This effect was never initialized; terminate still succeeds and clears its buses.
    EXPECT_EQ(e->terminate(), kResultOk);
    EXPECT_EQ(e->getBusCount(kAudio, kInput), 0) << "terminate removes the buses";
    EXPECT_EQ(e->getBusCount(kEvent, kInput), 0);
    e->release();
}

TEST_F(Sdk, ClassNames)
{
    auto* audio = new AudioBus(u"a", kMain, 0, SpeakerArr::kStereo);
    auto* event = new EventBus(u"e", kMain, 0, 1);
    auto* p = new Parameter;
    auto* list = new BusList(kAudio, kInput);
    const struct {
        const FObject* object;
        const char* name;
        // The expected result of isTypeOf with false as its second argument: true just for the
        // object's own class name.
        bool own;  // without the base classes
        // The expected result of isA, which also accepts the names of base classes. A sibling such
        // as "Vst::EventBus" for an audio bus matches neither way, and a null name matches
        // nothing.
        bool withBases;
    } cases[] = {
        {audio, "Vst::AudioBus", true, true},   {audio, "Vst::Bus", false, true},     {audio, "FObject", false, true},
        {audio, "Vst::EventBus", false, false}, {event, "Vst::EventBus", true, true}, {event, "Vst::Bus", false, true},
        {p, "Parameter", true, true},           {p, "FObject", false, true},          {p, "Vst::Bus", false, false},
        {list, "Vst::BusList", true, true},     {list, "FObject", false, true},       {list, nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.object->getClassName()) + " / " + (c.name ? c.name : "null"));
        EXPECT_EQ(c.object->isTypeOf(c.name, false), c.own);
        EXPECT_EQ(c.object->isA(c.name), c.withBases);
    }
    for (FObject* o : std::initializer_list<FObject*>{audio, event, p, list}) o->release();
}

TEST_F(Sdk, ControllersForwardEditsAndKnowTheirParameters)
{
    auto* c = new EditController;
    RecordingHandler handler;
    EXPECT_EQ(c->beginEdit(1), kResultFalse) << "no handler";
    ASSERT_EQ(c->setComponentHandler(&handler), kResultOk);
    EXPECT_EQ(handler.refs, 2u);
    EXPECT_EQ(c->setComponentHandler(&handler), kResultOk);
    EXPECT_EQ(handler.refs, 2u) << "the same handler again takes no second reference";
    // The controller takes over the reference that new gave. The test never releases these
    // parameters, and TearDown would count them if the controller didn't.
    ASSERT_NE(c->addParameter(new Parameter(infoOf(5, 0, 0.25))), nullptr);
    ASSERT_NE(c->addParameter(new Parameter(infoOf(9, 1, 0.0))), nullptr);
    EXPECT_EQ(c->getParameterCount(), 2);
    ParameterInfo info{};
    // getParameterInfo takes a position, while the value calls below take an id: position 1 is the
    // parameter with id 9.
    ASSERT_EQ(c->getParameterInfo(1, info), kResultOk);
    EXPECT_EQ(info.id, 9u);
    EXPECT_EQ(c->getParameterInfo(2, info), kResultFalse);
    EXPECT_EQ(c->getParamNormalized(5), 0.25);
    EXPECT_EQ(c->setParamNormalized(5, 1.5), kResultOk);
    EXPECT_EQ(c->getParamNormalized(5), 1.0) << "clamped";
    EXPECT_EQ(c->setParamNormalized(5, -1.0), kResultOk);
    EXPECT_EQ(c->getParamNormalized(5), 0.0);
    // No parameter has the id 77. Setting fails, reading gives 0.0, and the two conversions return
    // their input unchanged, so a caller can't detect a wrong id from those values.
    EXPECT_EQ(c->setParamNormalized(77, 0.5), kResultFalse);
    EXPECT_EQ(c->getParamNormalized(77), 0.0);
    EXPECT_EQ(c->normalizedParamToPlain(77, 0.3), 0.3);
    EXPECT_EQ(c->plainParamToNormalized(77, 0.4), 0.4);
    EXPECT_EQ(c->normalizedParamToPlain(5, 0.3), 0.3);
    String128 text{};
    EXPECT_EQ(c->getParamStringByValue(77, 0.5, text), kResultFalse);
    // Parameter 9 is itself at 0.0, which would read "Off". "On" shows that the text comes from
    // the 0.75 passed in.
    ASSERT_EQ(c->getParamStringByValue(9, 0.75, text), kResultOk);
    EXPECT_EQ(narrow(text), "On");
    ParamValue v = 0;
    TChar number[] = u" 0.125";
    ASSERT_EQ(c->getParamValueByString(5, number, v), kResultOk);
    EXPECT_EQ(v, 0.125);
    EXPECT_EQ(c->getParamValueByString(77, number, v), kResultFalse);
    // Unlike the component's state calls, which answer kNotImplemented, the base controller
    // accepts all three, even without a stream.
    EXPECT_EQ(c->setComponentState(nullptr), kResultOk);
    EXPECT_EQ(c->setState(nullptr), kResultOk);
    EXPECT_EQ(c->getState(nullptr), kResultOk);
    EXPECT_EQ(c->createView("editor"), nullptr);

    EXPECT_EQ(c->beginEdit(5), kResultOk);
    EXPECT_EQ(c->performEdit(5, 0.5), kResultOk);
    EXPECT_EQ(c->endEdit(5), kResultOk);
    // The gestures reach the handler once each and in order. The refused beginEdit(1) from before
    // the handler was set isn't replayed.
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"begin 5", "perform 5 0.500000", "end 5"}));

    void* obj = nullptr;
    ASSERT_EQ(c->queryInterface(IEditController::iid, &obj), kResultOk);
    static_cast<FUnknown*>(obj)->release();
    EXPECT_EQ(c->queryInterface(IComponent::iid, &obj), kNoInterface);

    EXPECT_EQ(c->terminate(), kResultOk);
    EXPECT_EQ(c->getParameterCount(), 0) << "terminate removes the parameters";
    EXPECT_EQ(handler.refs, 1u) << "and releases the handler";
    // With the handler released, an edit is refused just as it was before one was set.
    EXPECT_EQ(c->beginEdit(5), kResultFalse);
    c->release();
}

TEST_F(Sdk, ParameterTexts)
{
    // These two live on the stack and are never released; they leave the object count when the
    // test's body ends, before TearDown compares.
    Parameter continuous(infoOf(1, 0));
    Parameter toggle(infoOf(2, 1));
    // setNormalized returns whether the value changed, not whether it was valid: going from 0.0 to
    // 1.0 gives true, and setting 1.0 again gives false.
    ASSERT_TRUE(toggle.setNormalized(1.0));
    EXPECT_FALSE(toggle.setNormalized(1.0)) << "unchanged";
    const struct {
        const Parameter* p;
        double value;
        const char* text;
    } cases[] = {
        {&continuous, 0.5, "0.5000"},
        {&continuous, 1.0 / 3.0, "0.3333"},
        {&continuous, 1.0, "1.0000"},
        // A switch's text is the one of the value given, whatever its own value (on here).
        {&toggle, 0.0, "Off"},
        {&toggle, 0.5, "Off"},
        {&toggle, 0.51, "On"},
    };
    for (const auto& c : cases) {
        // Texts of a continuous parameter have four decimals, so a third becomes "0.3333". A
        // switch turns on strictly above one half: 0.5 is still "Off" and 0.51 is "On".
        String128 s{};
        c.p->toString(c.value, s);
        EXPECT_EQ(narrow(s), c.text) << c.value;
    }
    const struct {
        // Leading blanks, a plus sign and an exponent are accepted, and text after the number is
        // ignored, so "0.75 dB" reads as 0.75. Without a digit, as in "-", nothing is read.
        const char16_t* text;
        bool read;
        double value;
    } parses[] = {
        {u"0.25", true, 0.25}, {u"  1e-1", true, 0.1}, {u"+0.5", true, 0.5}, {u"0.75 dB", true, 0.75},
        {u"", false, 0},       {u"abc", false, 0},     {u"-", false, 0},
    };
    for (const auto& c : parses) {
        // No row expects -7, so a call that reports success without storing a value fails the
        // comparison. After a refusal the value isn't checked.
        ParamValue v = -7;
        EXPECT_EQ(continuous.fromString(c.text, v), c.read) << narrow(c.text);
        if (c.read) {
            EXPECT_DOUBLE_EQ(v, c.value);
        }
    }
    ParamValue v = 0;
    EXPECT_FALSE(continuous.fromString(nullptr, v));
    // A plain Parameter has no range of its own, so plain and normalized values are the same
    // number in both directions.
    EXPECT_EQ(continuous.toPlain(0.3), 0.3);
    EXPECT_EQ(continuous.toNormalized(0.6), 0.6);
}

}  // namespace

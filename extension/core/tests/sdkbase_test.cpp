// The extension's SDK base pieces: parameter changes, the class-id text form, the preset file's
// load, threads and their priorities, processors and MMCSS, locks and conditions on the manual
// clock, variants, attributes and the host-value container on the stand-in host's values.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "htext/attributes.h"
#include "htext/fthread.h"
#include "htext/parameterchanges.h"
#include "htext/pvalue.h"
#include "jmwin32/scheduling.h"
#include "quellmark/fuid.h"
#include "quellmark/presetfile.h"
#include "quellmark/testing/memorystream.h"
#include "sim/machine.h"
#include "sim/process.h"
#include "sim/testing.h"
#include "vst3host/host.h"
#include "vst3host/integration.h"

namespace {

using namespace Quellmark;

// Runs the SDK base classes on a simulated machine and process, so priorities, processor masks,
// library loads and timed waits come from the simulation and not from the computer running the
// tests. The fixture puts the test's own thread into that process, while a plain std::thread has
// to enter the scope itself. Scheduling records and the remembered avrt failure outlive a single
// test, so the fixture clears them. Many checks follow reference counts and ownership through to
// the last release, which is why objects are created, shared and released in a fixed order.
struct SdkBase : ::testing::Test {
    // The order of these members matters: the process is made from the machine and the scope from
    // the process, and destruction runs in reverse, so the scope is left before either goes away.
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"sdkbase_test.exe");
    sim::ProcessScope scope{process};
    void SetUp() override { jmwin32::testing::clearSchedulingRecords(); }
    void TearDown() override
    {
        jmwin32::testing::clearSchedulingRecords();
        Quellmark::testing::forgetAvrtFailure();
    }
};

TEST_F(SdkBase, ParameterQueuesKeepOnePointPerOffsetInOrder)
{
    // The test holds the one reference and gives it back in the last line. The queues belong to
    // this object, so the test never releases them itself.
    auto* changes = new Vst::ParameterChanges;
    int32 index = -1;
    Vst::IParamValueQueue* q = changes->addParameterData(7, index);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(index, 0);
    // Starting at -1 makes an index of 0 proof that the call wrote it.
    int32 at = -1;
    ASSERT_EQ(q->addPoint(64, 0.25, at), kResultOk);
    EXPECT_EQ(at, 0);
    ASSERT_EQ(q->addPoint(64, 0.75, at), kResultOk);  // the same offset: one point, the second value
    EXPECT_EQ(at, 0);
    // Offset 8 sorts ahead of 64, so it takes index 0 and pushes the existing point to index 1.
    // That is why the append at 100 then reports 2.
    ASSERT_EQ(q->addPoint(8, 0.1, at), kResultOk);  // before it
    EXPECT_EQ(at, 0);
    ASSERT_EQ(q->addPoint(100, 0.9, at), kResultOk);  // appended
    EXPECT_EQ(at, 2);
    ASSERT_EQ(q->getPointCount(), 3);
    // Four adds leave three points, because 0.75 replaced 0.25 at offset 64.
    const std::pair<int32, double> expected[] = {{8, 0.1}, {64, 0.75}, {100, 0.9}};
    for (int32 i = 0; i < 3; ++i) {
        int32 offset = 0;
        double value = 0;
        ASSERT_EQ(q->getPoint(i, offset, value), kResultOk);
        EXPECT_EQ(offset, expected[i].first);
        EXPECT_DOUBLE_EQ(value, expected[i].second);
    }
    int32 offset = 0;
    double value = 0;
    // Valid indices run from 0 to count - 1, so 3 is the first one refused.
    EXPECT_EQ(q->getPoint(3, offset, value), kResultFalse);

    // appendPoint keeps every point of one offset, in the order they came, still in offset order.
    auto* appended = new Vst::ParameterValueQueue(3);
    // The offsets arrive as 0, 0, 10, 0. The last one goes behind its equals but ahead of 10, so
    // it lands at index 2 and 0.6 moves to index 3.
    for (const auto& [sampleOffset, v] : {std::pair<int32, double>{0, 0.2}, {0, 0.4}, {10, 0.6}, {0, 0.8}})
        ASSERT_EQ(appended->appendPoint(sampleOffset, v, at), kResultOk);
    EXPECT_EQ(at, 2);  // the last 0 goes before the point at 10
    const std::pair<int32, double> kept[] = {{0, 0.2}, {0, 0.4}, {0, 0.8}, {10, 0.6}};
    ASSERT_EQ(appended->getPointCount(), 4);
    for (int32 i = 0; i < 4; ++i) {
        ASSERT_EQ(appended->getPoint(i, offset, value), kResultOk);
        EXPECT_EQ(offset, kept[i].first);
        EXPECT_DOUBLE_EQ(value, kept[i].second);
    }
    // This queue was made on its own and belongs to no parameter changes object, so the test must
    // drop its only reference.
    EXPECT_EQ(appended->release(), 0u);

    // The same id gives the same queue; another id a second; the count's index is null.
    EXPECT_EQ(changes->addParameterData(7, index), q);
    Vst::IParamValueQueue* second = changes->addParameterData(9, index);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(changes->getParameterCount(), 2);
    EXPECT_EQ(changes->getParameterData(1), second);
    EXPECT_EQ(changes->getParameterData(2), nullptr);
    EXPECT_EQ(changes->getParameterData(-1), nullptr);

    // After a clear the spare queues come back for new ids, without their points.
    changes->clearQueue();
    EXPECT_EQ(changes->getParameterCount(), 0);
    // Clearing keeps the queue objects, and the first new id takes the first one. The pointer that
    // stood for parameter 7 now stands for 11, so a queue pointer must not be relied on for its
    // old parameter across a clear.
    Vst::IParamValueQueue* reused = changes->addParameterData(11, index);
    EXPECT_EQ(reused, q);
    EXPECT_EQ(reused->getParameterId(), 11u);
    EXPECT_EQ(reused->getPointCount(), 0);
    EXPECT_EQ(changes->release(), 0u);  // every queue goes with it (AddressSanitizer checks)
}

TEST_F(SdkBase, ClassIdTextFormIsExactly32Digits)
{
    // Each of the four 32-bit words becomes eight hex digits in the order given, which makes 32
    // digits; the buffer's 33rd character holds the terminator.
    const FUID id(0x5ECCA6BC, 0xC8D14C13, 0x801ABB1A, 0x8A540029);
    char text[33] = {};
    id.toString(text);
    EXPECT_STREQ(text, "5ECCA6BCC8D14C13801ABB1A8A540029");
    FUID back;
    EXPECT_TRUE(back.fromString(text));
    EXPECT_EQ(back, id);
    // Overwriting the last digit with a terminator leaves a text that is valid hex but one digit
    // short, so only the length can cause the refusal.
    text[31] = 0;  // 31 characters
    // A fresh id is not valid, and it must still be invalid after the failed parse.
    FUID untouched;
    EXPECT_FALSE(untouched.fromString(text));
    EXPECT_FALSE(untouched.isValid());
}

TEST_F(SdkBase, LoadPresetChecksTheClassBeforeRestoringAnything)
{
    const FUID mine(0x11111111, 0x22222222, 0x33333333, 0x44444444);
    // Differs from the first id only in the last digit, so a comparison that skipped the fourth
    // word would wrongly accept it.
    const FUID other(0x11111111, 0x22222222, 0x33333333, 0x44444445);
    Quellmark::testing::StateComponent source;
    source.state = "component bytes";
    Quellmark::testing::MemoryStream stream;
    ASSERT_TRUE(Vst::PresetFile::savePreset(&stream, mine, &source));

    Quellmark::testing::StateComponent target;
    target.expectedSize = static_cast<int32>(source.state.size());
    // The save moved the stream's position, and so may a load, so the stream is rewound before
    // each attempt.
    ASSERT_EQ(stream.seek(0, IBStream::kIBSeekSet, nullptr), kResultOk);
    EXPECT_FALSE(Vst::PresetFile::loadPreset(&stream, other, &target));
    EXPECT_EQ(target.setStateCalls, 0);  // nothing restored
    ASSERT_EQ(stream.seek(0, IBStream::kIBSeekSet, nullptr), kResultOk);
    EXPECT_TRUE(Vst::PresetFile::loadPreset(&stream, mine, &target));
    EXPECT_EQ(target.restored, "component bytes");
    // A stream that is no preset restores nothing either.
    Quellmark::testing::MemoryStream garbage(std::vector<std::uint8_t>(64, 0x55));
    EXPECT_FALSE(Vst::PresetFile::loadPreset(&garbage, mine, &target));
    // The count is still 1 from the one successful load, so the 64 bytes of 0x55 never reached the
    // component.
    EXPECT_EQ(target.setStateCalls, 1);
}

TEST_F(SdkBase, ThreadPrioritiesByProcessClass)
{
    // The thread field is compared only when ok is true; rows that expect a refusal carry 0 there
    // as a filler.
    struct Case {
        int32 priority;
        DWORD processClass;
        bool ok;
        int thread;
    };
    // In the high class the same number maps one step lower than in the normal class: priority 2
    // is THREAD_PRIORITY_NORMAL in the normal class but THREAD_PRIORITY_BELOW_NORMAL in the high
    // one. The last two rows lie just outside the range 0 to 5.
    const Case cases[] = {
        {0, NORMAL_PRIORITY_CLASS, true, THREAD_PRIORITY_IDLE},
        {1, NORMAL_PRIORITY_CLASS, true, THREAD_PRIORITY_BELOW_NORMAL},
        {2, NORMAL_PRIORITY_CLASS, true, THREAD_PRIORITY_NORMAL},
        {3, NORMAL_PRIORITY_CLASS, true, THREAD_PRIORITY_ABOVE_NORMAL},
        {4, NORMAL_PRIORITY_CLASS, true, THREAD_PRIORITY_HIGHEST},
        {5, NORMAL_PRIORITY_CLASS, true, THREAD_PRIORITY_TIME_CRITICAL},
        {1, HIGH_PRIORITY_CLASS, true, THREAD_PRIORITY_LOWEST},
        {2, HIGH_PRIORITY_CLASS, true, THREAD_PRIORITY_BELOW_NORMAL},
        {3, HIGH_PRIORITY_CLASS, true, THREAD_PRIORITY_NORMAL},
        {4, HIGH_PRIORITY_CLASS, true, THREAD_PRIORITY_ABOVE_NORMAL},
        {6, NORMAL_PRIORITY_CLASS, false, 0},
        {-1, HIGH_PRIORITY_CLASS, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.priority) + " in class " + std::to_string(c.processClass));
        int out = 12345;
        EXPECT_EQ(FThread::threadPriorityFor(c.priority, c.processClass, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.thread);
        }
    }
}

// A thread that records its priority and runs a step the test gives it.
class ProbeThread : public FThread {
public:
    ProbeThread() : FThread("probe") {}
    // The wait has to be here and not only in the base class: the members below are destroyed
    // before a base destructor runs, and a thread still in run() would be using them.
    ~ProbeThread() override { (void)waitDead(INFINITE); }
    // Must be set before start(), since the new thread reads it without a lock. It may stay empty.
    std::function<void(ProbeThread&)> body;
    // Written by the probe thread and read by the test. The error value stays in place if run()
    // was never reached.
    std::atomic<int> priority{THREAD_PRIORITY_ERROR_RETURN};

protected:
    uint32 run() override
    {
        // Read before the body runs, so the record shows the priority the thread started with and
        // not one the body changed.
        priority = GetThreadPriority(GetCurrentThread());
        if (body) body(*this);
        // A value other than 0, so the test can recognise it as the thread's exit code.
        return 7;
    }
};

TEST_F(SdkBase, AStartedThreadRunsAtItsPriorityInAHighClassProcess)
{
    ASSERT_TRUE(FThread::setProcessPriority(true));
    {
        ProbeThread t;
        // A refused priority leaves the earlier setting alone, so the next line still finds the
        // default.
        EXPECT_FALSE(t.setPriority(6));
        EXPECT_EQ(t.getPriority(), FThread::kDefaultPriority);
        EXPECT_TRUE(t.waitDead(0));  // never started
        ASSERT_TRUE(t.start());
        ASSERT_TRUE(t.waitDead(INFINITE));
        EXPECT_EQ(t.priority.load(), THREAD_PRIORITY_BELOW_NORMAL);  // priority 2 in a high-class process
        DWORD code = 0;
        // The handle still works after the thread has ended, as long as the thread object lives,
        // so the exit code can be read after the wait.
        ASSERT_TRUE(GetExitCodeThread(t.getThreadHandle(), &code));
        EXPECT_EQ(code, 7u);
    }
    // The class belongs to the whole process, so it is put back once the thread is gone.
    ASSERT_TRUE(FThread::setProcessPriority(false));
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
}

TEST_F(SdkBase, ProcessorsOutsideTheProcessMaskAreRefused)
{
    ProbeThread t;
    EXPECT_TRUE(t.setProcessor(3));
    EXPECT_FALSE(t.setProcessor(8));  // the process runs on processors 0 to 7
    EXPECT_TRUE(t.setProcessor(35));  // 35 mod 32 = 3
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(t.waitDead(INFINITE));
    const auto calls = jmwin32::testing::affinityCalls();
    ASSERT_FALSE(calls.empty());
    // Processor 3 is bit 3 of the mask, so the value is 8. The refused processor 8 left no trace
    // in the last call.
    EXPECT_EQ(calls.back().mask, DWORD_PTR{1} << 3);
    EXPECT_EQ(calls.back().thread, t.getThreadHandle());
    EXPECT_TRUE(FThread::setProcessPriorityBoost(true));
    ASSERT_EQ(jmwin32::testing::priorityBoostCalls().size(), 1u);
}

TEST_F(SdkBase, MmcssRegistersProAudioWhenTheLibraryHasItAll)
{
    // Available and registers are separate answers: the library can be loaded with every function
    // found and still refuse the registration, as in the last row.
    struct Case {
        const char* name;
        jmwin32::testing::AvrtSwitches switches;
        bool available;
        bool registers;
    };
    const Case cases[] = {
        {"whole", {}, true, true},
        {"library missing", {.libraryMissing = true}, false, false},
        {"function missing", {.missingFunction = "AvSetMmThreadPriority"}, false, false},
        {"registration refused", {.registrationFails = true}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jmwin32::testing::clearSchedulingRecords();
        jmwin32::testing::setAvrtSwitches(c.switches);
        // Without this, the failure of the missing-library row would be remembered and would
        // decide the rows after it.
        Quellmark::testing::forgetAvrtFailure();
        // Declared outside the block, because the thread's body writes to it and the thread is
        // only certain to be finished when the block ends. It stays -1 if the body never ran.
        std::atomic<int> registered{-1};
        {
            ProbeThread t;
            // Asked while a thread object exists, since the library is released with the last one.
            EXPECT_EQ(FThread::mmcssAvailable(), c.available);
            t.body = [&](ProbeThread& self) { registered = self.setMmcss(true, true) ? 1 : 0; };
            ASSERT_TRUE(t.start());
            ASSERT_TRUE(t.waitDead(INFINITE));
        }
        EXPECT_EQ(registered.load(), c.registers ? 1 : 0);
        const auto threads = jmwin32::testing::mmcssThreads();
        if (c.registers) {
            ASSERT_EQ(threads.size(), 1u);
            EXPECT_EQ(threads[0].task, "Pro Audio");
            EXPECT_EQ(threads[0].priority, 2);  // critical
        } else {
            // A failed attempt may leave records or none; what counts is that no record is marked
            // as registered.
            for (const auto& r : threads) EXPECT_FALSE(r.registered);
        }
    }

    // Loaded once per process: a failed load is not tried again while threads live.
    jmwin32::testing::clearSchedulingRecords();
    Quellmark::testing::forgetAvrtFailure();
    jmwin32::testing::setAvrtSwitches({.libraryMissing = true});
    {
        // Constructing the thread object is what tries the load, so it fails here, while the
        // library is still switched to missing.
        ProbeThread first;
        // The library is now there to be loaded, so if the second object tried again it would
        // succeed and the check below would fail.
        jmwin32::testing::setAvrtSwitches({});
        ProbeThread second;
        EXPECT_FALSE(FThread::mmcssAvailable());  // not retried
    }
    {
        ProbeThread third;  // the failure is remembered after the last thread too
        EXPECT_FALSE(FThread::mmcssAvailable());
    }
    // Dropping the remembered failure is what lets the next thread object load the library.
    Quellmark::testing::forgetAvrtFailure();
    {
        ProbeThread a;
        EXPECT_TRUE(FThread::mmcssAvailable());
        // GetModuleHandleA takes no reference on the module, so asking here does not keep the
        // library loaded for the null check at the end.
        EXPECT_NE(GetModuleHandleA("avrt"), nullptr);
        ProbeThread b;
        EXPECT_TRUE(FThread::mmcssAvailable());
    }
    EXPECT_EQ(GetModuleHandleA("avrt"), nullptr);  // released with the last thread
}

TEST_F(SdkBase, ConditionWaitsFollowTheManualClock)
{
    // Time on this machine now moves only when the test advances it, so a 20 second wait costs no
    // real time.
    sim::ManualClock clock(machine);
    FCondition condition;
    ASSERT_TRUE(condition.valid());
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        // The fixture's scope covers only the test's own thread, so each extra thread enters the
        // process itself.
        sim::ProcessScope s(process);
        result = condition.waitTimeout(20000) ? 1 : 0;
    });
    // Waits until the other thread's timer is set. If the clock moved first, the 20 seconds would
    // count from the later time and the join below would never return.
    clock.waitForTimers(1);
    clock.advance(std::chrono::milliseconds(19999));
    clock.waitForTimers(1);  // still waiting at 19.999 s
    EXPECT_EQ(result.load(), -1);
    // 19999 + 1 reaches the 20000 ms limit exactly.
    clock.advance(std::chrono::milliseconds(1));
    waiter.join();
    EXPECT_EQ(result.load(), 0);  // timed out

    // A signal before the wait is kept by the auto-reset event for one waiter.
    condition.signal();
    // The first wait uses up the signal, so the second, also with no time to wait, fails.
    EXPECT_TRUE(condition.waitTimeout(0));
    EXPECT_FALSE(condition.waitTimeout(0));
    condition.signal();
    // Resetting throws away a signal that nobody has taken yet.
    condition.reset();
    EXPECT_FALSE(condition.waitTimeout(0));

    FSemaphore semaphore;
    EXPECT_FALSE(semaphore.wait(0));
    // The semaphore starts at 0, so these two counts allow exactly two waits and the third fails.
    ASSERT_TRUE(semaphore.release(2));
    EXPECT_TRUE(semaphore.wait(0));
    // One count is left, so this wait returns without blocking.
    EXPECT_TRUE(semaphore.wait(-1));
    EXPECT_FALSE(semaphore.wait(0));

    FLock lock;
    lock.lock();
    std::atomic<int> tried{-1};
    // The attempt comes from a second thread because a lock that its holder may take again would
    // not refuse the holder.
    std::thread other([&] {
        sim::ProcessScope s(process);
        tried = lock.trylock() ? 1 : 0;
    });
    other.join();
    EXPECT_EQ(tried.load(), 0);
    lock.unlock();
    EXPECT_TRUE(lock.trylock());
    lock.unlock();
}

// An object that counts its references.
class Counted final : public FUnknown {
public:
    tresult queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 addRef() override { return ++refs; }
    // Never deletes the object: the tests keep it on the stack and read the count after others
    // have let go.
    uint32 release() override { return --refs; }
    // The initial 1 is the test's own reference, so a balanced sequence ends at 1 and not 0.
    uint32 refs = 1;
};

TEST_F(SdkBase, OwnedVariantsFreeTheirTextsAndReleaseTheirObjects)
{
    Counted object;
    {
        // The owning variant takes over a reference and adds none, so the caller adds one for it
        // first. The count goes to 2 here and stays there until the variant is destroyed.
        object.addRef();
        FVariant owned(&object, true);
        EXPECT_EQ(object.refs, 2u);
        FVariant borrowed(&object, false);
    }
    EXPECT_EQ(object.refs, 1u);  // the owned variant released its reference, the borrowed none

    FVariant text;
    // Allocated with new[], because an owning variant frees the text itself; a string literal
    // could not be handed over this way.
    auto* eight = new char[4]{'a', 'b', 'c', 0};
    text.setString8(eight);
    text.setOwner(true);
    auto* sixteen = new char16[2]{u'x', 0};
    text.setString16(sixteen);  // the 8-bit text is freed first (AddressSanitizer checks)
    // Ownership is stated again for the new text, so that empty() frees it.
    text.setOwner(true);
    text.empty();
    EXPECT_EQ(text.getType(), FVariant::kEmpty);
    EXPECT_EQ(text.getInt(), 0);
}

TEST_F(SdkBase, AttributeReadsOfAbsentKeysAndOtherTypes)
{
    // Comes with one reference that belongs to the test, which the release at the end brings to 0.
    IAttributes* list = vst3host::newAttributes();
    ASSERT_NE(list, nullptr);
    int32 value = 77;
    EXPECT_FALSE(getAttributeInt(list, "missing", value));
    EXPECT_EQ(value, 77);  // untouched
    // 0x100000005 needs 33 bits; reading it into an int32 drops the top bit and leaves 5.
    EXPECT_TRUE(setAttributeInt(list, "count", 0x1'0000'0005LL));
    EXPECT_TRUE(getAttributeInt(list, "count", value));
    EXPECT_EQ(value, 5);  // the low 32 bits
    EXPECT_TRUE(setAttributeString(list, "name", "Hardware"));
    // A key of another type still counts as found and writes 0, so a true result does not prove
    // that an integer was stored. Only an absent key leaves the value alone.
    EXPECT_TRUE(getAttributeInt(list, "name", value));
    EXPECT_EQ(value, 0);  // another type
    EXPECT_STREQ(getAttributeString(list, "name"), "Hardware");
    EXPECT_EQ(getAttributeString(list, "count"), nullptr);
    EXPECT_EQ(getAttributeString(list, "missing"), nullptr);
    // A null list or a null key gives false instead of a crash.
    EXPECT_FALSE(setAttributeInt(nullptr, "x", 1));
    EXPECT_FALSE(getAttributeInt(list, nullptr, value));

    // Binary blocks and objects: the list holds a reference until it goes.
    const std::uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(list->setBinaryData("blob", bytes, sizeof bytes, true), kResultOk);
    EXPECT_EQ(list->getBinaryDataSize("blob"), 3u);
    std::uint8_t back[3] = {};
    ASSERT_EQ(list->getBinaryData("blob", back, sizeof back), kResultOk);
    EXPECT_EQ(back[2], 3);
    Counted object;
    // The temporary variant does not own the object, so the rise from 1 to 2 is the list's own
    // reference.
    ASSERT_EQ(list->set("object", FVariant(&object, false)), kResultOk);
    EXPECT_EQ(object.refs, 2u);
    EXPECT_EQ(list->release(), 0u);
    EXPECT_EQ(object.refs, 1u);
}

// Records what its values tell it.
class Owner final : public IPlugController {
public:
    tresult queryInterface(const TUID, void**) override { return kNoInterface; }
    // Fixed counts, since this object lives on the stack and its references do not decide its
    // lifetime.
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult getValue(const char8*, IValue**) override { return kResultFalse; }
    tresult valueChanged(IValue*, int32 tag) override
    {
        tags.push_back(tag);
        return kResultOk;
    }
    std::vector<int32> tags;
};

TEST_F(SdkBase, ValueContainerOnTheHostsValues)
{
    vst3host::Integration integration;
    vst3host::HostContext context;
    context.setIntegration(&integration);
    // Declared outside the block so that it outlives the container and the values that report to
    // it.
    Owner owner;
    {
        PValueContainer values(&owner, &context);
        EXPECT_EQ(context.references(), 2u);  // the container holds the provider

        IValue* flag = values.createBoolValue(10, "Mute");
        ASSERT_NE(flag, nullptr);
        EXPECT_EQ(flag->getInt(), 0);
        auto shown = vst3host::displayStateOf(flag);
        EXPECT_EQ(shown.displayValue, 0.0);
        EXPECT_EQ(shown.enabled, 1);
        EXPECT_EQ(shown.highlighted, 0);

        // The last three arguments are minimum, maximum and starting value.
        IValue* level = values.createIntValue(11, "Level", -10, 10, 3);
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(level->getInt(), 3);
        EXPECT_EQ(level->getMinimum(), -10);
        EXPECT_EQ(level->getMaximum(), 10);
        EXPECT_EQ(vst3host::displayStateOf(level).displayValue, 3.0);

        // The null entry ends the list and is not counted, which gives three texts with indices 0
        // to 2.
        const char* texts[] = {"Off", "Hall", "Room", nullptr};
        IValue* type = values.createListValue(texts, 12, "Type");
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getText(), "Off");
        void* object = nullptr;
        ASSERT_EQ(type->queryInterface(IValueList::iid, &object), kResultOk);
        auto* list = static_cast<IValueList*>(object);
        EXPECT_EQ(list->getCount(), 3);
        EXPECT_EQ(list->query("Room"), 2);
        // queryInterface handed out a reference of its own, which must be returned or the value
        // would outlive the container.
        list->release();

        // The owner is attached under the tag: a change reports it.
        ASSERT_EQ(level->setInt(4), kResultOk);
        // A single entry also shows that creating the values with their starting settings reported
        // nothing to the owner.
        ASSERT_EQ(owner.tags.size(), 1u);
        EXPECT_EQ(owner.tags[0], 11);

        EXPECT_EQ(values.getValueByTag(12), type);
        EXPECT_EQ(values.getValueByTag(99), nullptr);
        EXPECT_EQ(values.getValueByName("Level"), level);
        EXPECT_EQ(values.getValueByName("level"), nullptr);  // case-sensitive
        EXPECT_EQ(values.getValueByName(nullptr), nullptr);

        // A value made elsewhere joins under its tag.
        IValue* outside = vst3host::newHostValue(kIntValueKind);
        ASSERT_TRUE(values.addValue(13, outside, "Outside"));
        outside->release();  // the container's reference stays
        EXPECT_EQ(values.getValueByTag(13), outside);
        EXPECT_FALSE(values.addValue(14, nullptr, "None"));
        // Three created values and the one added from outside; the refused null took no place.
        EXPECT_EQ(values.count(), 4);
    }
    EXPECT_EQ(context.references(), 1u);  // released with the values (AddressSanitizer checks the values)

    // Without a host that makes values nothing is made.
    vst3host::HostContext bare;
    // This context was given no integration, so creation returns null and adds no entry to the
    // container.
    PValueContainer none(&owner, &bare);
    EXPECT_EQ(none.createBoolValue(1, "x"), nullptr);
    EXPECT_EQ(none.count(), 0);
}

}  // namespace

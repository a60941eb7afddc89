// The memory and meter observers: their references and interfaces as a table, calls without and
// with a handler, and the storage's registrations of them on the recording parameter memory (every
// mapped address below 227 on the storage's channel, the meter observer once, both again when the
// storage is bound to another memory or channel).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jmdbus/testing/threads_asleep.h"
#include "parmbank/testing/recording_bank.h"
#include "quellmark/liveobjects.h"
#include "quellmark/observers.h"
#include "quellmark/testing/storages.h"

namespace {

using namespace Quellmark;
using parmbank::testing::RecordingParmBank;

// Puts the calls of both observers into one list, so a test sees their order as well as their
// contents. The list has no lock, so filling and reading it must not overlap on two threads.
class RecordingHandlers : public JZuMemHandler, public JZuMeterHandler {
public:
    // The text is narrowed one char16_t at a time, which keeps only plain ASCII intact; a null
    // text becomes the word null, as in "memory 118 0 -3 null".
    tresult onMemoryChanged(int32 address, int32 channel, int32 value, const char16_t* text) override
    {
        calls.push_back("memory " + std::to_string(address) + " " + std::to_string(channel) + " " + std::to_string(value) + " " +
                        (text ? std::string(text, text + std::char_traits<char16_t>::length(text)) : std::string("null")));
        return kResultFalse;  // the observers answer S_OK all the same
    }
    // Records the count and the first value only; a non-null array must hold at least one value,
    // whatever count says.
    tresult onMeter(const int32* values, int32 count) override
    {
        calls.push_back("meter " + std::to_string(count) + " " + std::to_string(values ? values[0] : -1));
        return kResultFalse;
    }
    std::vector<std::string> calls;
};

TEST(Observers, ReferencesAndInterfaces)
{
    // Later counts are compared with this starting value, so objects alive before the test do not
    // matter.
    const int32 live = liveObjectCount();
    auto* memory = new JZuMemObserver;
    auto* meter = new JZuMeterObserver;
    EXPECT_EQ(liveObjectCount(), live + 2);
    const struct {
        const char* what;
        IUnknown* observer;
        const IID* iid;
        HRESULT result;
    } cases[] = {
        {"memory: IUnknown", memory, &IID_IUnknown, S_OK},
        {"memory: IMemObserver", memory, &IID_IMemObserver, S_OK},
        {"memory: IMeterObserver", memory, &IID_IMeterObserver, E_NOINTERFACE},
        {"memory: IZuParmBank", memory, &IID_IZuParmBank, E_NOINTERFACE},
        {"meter: IUnknown", meter, &IID_IUnknown, S_OK},
        {"meter: IMeterObserver", meter, &IID_IMeterObserver, S_OK},
        {"meter: IMemObserver", meter, &IID_IMemObserver, E_NOINTERFACE},
        {"meter: IModelService", meter, &IID_IModelService, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as a non-null value, so the null expected after a refusal must have been written
        // by QueryInterface.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.observer->QueryInterface(*c.iid, &out), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(out, c.observer);
            EXPECT_EQ(c.observer->Release(), 1u) << "the answer added one reference";
        } else {
            EXPECT_EQ(out, nullptr);
        }
        EXPECT_EQ(c.observer->QueryInterface(*c.iid, nullptr), E_POINTER);
    }
    // Going from 1 to 2 also shows that the queries above left no reference behind, neither the
    // refused ones nor those with a null pointer.
    EXPECT_EQ(memory->AddRef(), 2u);
    EXPECT_EQ(memory->Release(), 1u);
    EXPECT_EQ(memory->Release(), 0u);
    EXPECT_EQ(liveObjectCount(), live + 1) << "the last release deleted it";
    EXPECT_EQ(meter->Release(), 0u);
    EXPECT_EQ(liveObjectCount(), live);
}

TEST(Observers, CallsReachTheHandlerWhenThereIsOne)
{
    auto* memory = new JZuMemObserver;
    auto* meter = new JZuMeterObserver;
    const INT32 words[] = {7, 8};
    EXPECT_EQ(memory->OnValueChanged(108, 2, 50, u"50"), S_OK) << "without a handler";
    EXPECT_EQ(meter->OnMeter(words, 2), S_OK);
    RecordingHandlers handlers;
    memory->setHandler(&handlers);
    meter->setHandler(&handlers);
    EXPECT_EQ(memory->OnValueChanged(108, 2, 50, u"50.0"), S_OK);
    EXPECT_EQ(memory->OnValueChanged(118, 0, -3, nullptr), S_OK);
    EXPECT_EQ(meter->OnMeter(words, 2), S_OK);
    EXPECT_EQ(handlers.calls, (std::vector<std::string>{"memory 108 2 50 50.0", "memory 118 0 -3 null", "meter 2 7"}));
    // Detaches the memory observer only. The meter observer keeps its pointer until its Release
    // below, which comes while handlers is still in scope.
    memory->setHandler(nullptr);
    EXPECT_EQ(memory->OnValueChanged(108, 2, 51, u"51"), S_OK);
    EXPECT_EQ(handlers.calls.size(), 3u);
    memory->Release();
    meter->Release();
}

// Adds up the registrations at these addresses on one channel. When the sum equals
// totalRegistrations, the bank has none at another address or channel.
int registrationsOn(const RecordingParmBank& bank, const std::vector<uint16_t>& addresses, uint16_t channel)
{
    int n = 0;
    for (uint16_t a : addresses) n += bank.registrations(a, channel);
    return n;
}

// A handler's call that runs on the memory's thread holds setHandler back until it is over, so that
// the handler's owner (a processor at terminate) may go once setHandler(nullptr) returns; after it
// no call reaches the old handler. Both observers, a thread each.
TEST(Observers, SetHandlerWaitsForTheCallInFlight)
{
    // Blocks inside its call until released.
    struct Held : JZuMemHandler, JZuMeterHandler {
        // Guards entered, released and calls; the wait in hold gives it up, so the test can get in
        // to set released.
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, released = false;
        int calls = 0;
        // Tells the test that the call has begun, then sleeps until released. That flag stays
        // true, so a later call would not block but only raise calls, which is what the count at
        // the end looks for.
        tresult hold()
        {
            std::unique_lock l(m);
            ++calls;
            entered = true;
            cv.notify_all();
            cv.wait(l, [this] { return released; });
            return kResultOk;
        }
        tresult onMemoryChanged(int32, int32, int32, const char16_t*) override { return hold(); }
        tresult onMeter(const int32*, int32) override { return hold(); }
    };
    const int32 words[2] = {1, 2};
    for (const bool meter : {false, true}) {
        SCOPED_TRACE(meter ? "meter" : "memory");
        // A fresh Held for each round, since released is never set back. Both observers get it,
        // but only the one under test is called.
        Held held;
        auto* memory = new JZuMemObserver;
        auto* meters = new JZuMeterObserver;
        memory->setHandler(&held);
        meters->setHandler(&held);
        const auto call = [&] { return meter ? meters->OnMeter(words, 2) : memory->OnValueChanged(108, 2, 50, u"50"); };
        std::thread memoryThread([&] { EXPECT_EQ(call(), S_OK); });
        {
            // The second thread may start only once the call is inside the handler; otherwise
            // setHandler(nullptr) could come first and the call would find no handler to block in.
            std::unique_lock l(held.m);
            held.cv.wait(l, [&] { return held.entered; });
        }
        std::atomic<bool> returned{false};
        std::thread terminating([&] {
            if (meter) meters->setHandler(nullptr);
            else memory->setHandler(nullptr);
            returned = true;
        });
        // Without this wait, returned could be false merely because the second thread had not run
        // yet.
        ASSERT_TRUE(jmdbus::testing::waitThreadsAsleep()) << "both threads wait";
        EXPECT_FALSE(returned.load()) << "setHandler waits while the call runs";
        {
            std::lock_guard l(held.m);
            held.released = true;
        }
        held.cv.notify_all();
        terminating.join();
        memoryThread.join();
        EXPECT_TRUE(returned.load());
        EXPECT_EQ(call(), S_OK);
        EXPECT_EQ(held.calls, 1) << "no call after setHandler(nullptr)";
        memory->Release();
        meters->Release();
    }
}

TEST(Observers, TheStorageRegistersThemOnItsMemoryAndAgainWhenRebound)
{
    std::vector<uint16_t> strip;
    for (uint16_t a = 107; a <= 127; ++a) strip.push_back(a);
    const std::vector<uint16_t> reverb = {130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 128};
    const struct {
        const char* what;
        // Each case makes its storage through a function, as the two types differ and the body
        // needs only the common base.
        std::function<jframework::JT4RParameterStorage*()> make;
        std::vector<uint16_t> addresses;
        uint16_t a, b;  // the channels it is bound to in turn (b one the memory holds the addresses on)
    } cases[] = {
        {"strip", [] { return new Quellmark::testing::StripLikeStorage; }, strip, 2, 3},
        {"reverb", [] { return new Quellmark::testing::ReverbLikeStorage; }, reverb, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingParmBank first, second;
        first.setHeldByTest(true);
        second.setHeldByTest(true);
        jframework::JT4RParameterStorage* storage = c.make();
        auto* memory = new JZuMemObserver;
        auto* meter = new JZuMeterObserver;
        // The memory is bound before the observers are added, so adding them is what registers
        // them here; the later rebinding has to move them.
        storage->setDeviceMemory(&first, c.a, 0);
        storage->addMemoryObserver(memory);
        storage->addMeterObserver(meter);
        EXPECT_EQ(registrationsOn(first, c.addresses, c.a), int(c.addresses.size())) << "every mapped address below 227, once";
        EXPECT_EQ(first.totalRegistrations(), int(c.addresses.size())) << "nothing else (not 228, not an unmapped one)";
        EXPECT_EQ(first.meterObservers(), std::vector<IMeterObserver*>{meter});

        // Same memory, other channel: the registrations on the old channel must go, not pile up
        // beside the new ones, and the meter observer must still be there once, not twice.
        storage->setDeviceMemory(&first, c.b, 0);
        EXPECT_EQ(registrationsOn(first, c.addresses, c.a), 0);
        EXPECT_EQ(registrationsOn(first, c.addresses, c.b), int(c.addresses.size()));
        EXPECT_EQ(first.meterObservers().size(), 1u);

        storage->setDeviceMemory(&second, c.b, 0);
        EXPECT_EQ(first.totalRegistrations(), 0);
        EXPECT_TRUE(first.meterObservers().empty());
        EXPECT_EQ(registrationsOn(second, c.addresses, c.b), int(c.addresses.size()));
        EXPECT_EQ(second.meterObservers(), std::vector<IMeterObserver*>{meter});

        // A change of the new memory reaches the handler; the old memory's reach nobody.
        RecordingHandlers handlers;
        memory->setHandler(&handlers);
        ASSERT_EQ(second.unitReports(c.addresses[1], c.b, 1), S_OK);
        // The two reports differ in their value, 1 on the new memory and 2 on the old, so the
        // single recorded call shows which one arrived.
        ASSERT_EQ(first.unitReports(c.addresses[1], c.b, 2), S_OK);
        ASSERT_EQ(handlers.calls.size(), 1u);
        // rfind with position 0 tests for a prefix, such as "memory 108 3 1 " for the strip; the
        // display text after it is left open.
        EXPECT_EQ(handlers.calls[0].rfind("memory " + std::to_string(c.addresses[1]) + " " + std::to_string(c.b) + " 1 ", 0), 0u)
            << handlers.calls[0];

        memory->setHandler(nullptr);
        // Both removals must come before the Releases, which expect 0; the storage is deleted
        // last, while both memories are still in scope.
        storage->removeMemoryObserver(memory);
        storage->removeMeterObserver(meter);
        EXPECT_EQ(second.totalRegistrations(), 0);
        EXPECT_TRUE(second.meterObservers().empty());
        EXPECT_EQ(memory->Release(), 0u) << "the storage gave its reference back";
        EXPECT_EQ(meter->Release(), 0u);
        delete storage;
    }
}

}  // namespace

// Random port data through the port observer into the request records, a port thread, the IO
// module's reply filter (queueUnitReply) and idle stage 14's action on the reply. The first byte
// chooses the IO module's state (bit 0: a project setup being applied, bit 1: another master
// driver chosen, bit 2: an event other than data), the rest is the data. Whatever the bytes: only
// data of 8 to 512 bytes whose byte 6 is not 03 reaches the IO module, byte for byte, each once;
// the reply list then holds it exactly when it is F0 ... F7 with byte 5 = 03 and byte 6 = 04 or 05;
// acting on it changes the unit's external-effect state exactly as the state rule says.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "htpanes/wixrho.h"

namespace {

using namespace Quellmark;

class FuzzIoModule final : public WIX_RHO {
public:
    bool applying = false;
    bool masterSelected = true;
    std::mutex m;
    std::condition_variable arrived;
    std::vector<std::vector<std::uint8_t>> handed;    // what reached queueUnitReply
    CVekDevInfo* theUnit = new CVekDevInfo(0, 1, 0);  // no parameter memory here

    bool isApplyingProjectSetup() override { return applying; }
    bool isMasterDriverSelected() override { return masterSelected; }
    int32 unitCount() override { return 1; }
    CVekDevInfo* unit(int32 index) override { return index == 0 ? theUnit : nullptr; }
    void queueUnitReply(CReqParam* request) override
    {
        std::vector<std::uint8_t> copy(request->data, request->data + request->length);
        WIX_RHO::queueUnitReply(request);  // kept or deleted; the record is its business from here
        {
            std::lock_guard g(m);
            handed.push_back(std::move(copy));
        }
        arrived.notify_all();
    }
};

struct Rig {
    FuzzIoModule* module = new FuzzIoModule;
    CPortEvent event{0};
    CVekAsyncPortObserver* observer = new CVekAsyncPortObserver(&event, 0);
    FPortThread thread{&event, 0};
    Rig()
    {
        if (!thread.start()) std::abort();
    }
};

// The rules the fuzzer checks against, written out apart from the code under test.
bool kept(const std::vector<std::uint8_t>& b)
{
    return b.size() >= 8 && b.size() <= 512 && b.front() == 0xF0 && b.back() == 0xF7 && b[5] == 0x03 && (b[6] == 0x04 || b[6] == 0x05);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    static Rig& rig = *new Rig;  // one IO module and port thread for every input
    FuzzIoModule& module = *rig.module;
    module.applying = (data[0] & 1) != 0;
    module.masterSelected = (data[0] & 2) == 0;
    const ULONG code = (data[0] & 4) ? VAE_PORT_RECEIVEERROR : VAE_PORT_DATA;
    // The bytes in a buffer of exactly their size, so that a read past the length is found.
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    auto* copy = new std::uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)];
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    VekAsyncData event{static_cast<ULONG>(bytes.size()), copy};
    {
        std::lock_guard g(module.m);
        module.handed.clear();
    }
    module.clearPendingMessages();
    if (rig.observer->Event(nullptr, code, reinterpret_cast<ULONG_PTR>(&event), 0) != S_OK) std::abort();
    delete[] copy;
    const bool expected = code == VAE_PORT_DATA && bytes.size() >= kMinPortData && bytes.size() <= kMaxPortData &&
                          bytes[kPortDataKindIndex] != kPortDataKindParameter && !module.applying && module.masterSelected;
    {
        std::unique_lock g(module.m);
        if (expected) {
            if (!module.arrived.wait_for(g, std::chrono::seconds(30), [&] { return !module.handed.empty(); })) std::abort();
            if (module.handed.size() != 1 || module.handed[0] != bytes) std::abort();
        } else {
            g.unlock();
            // Nothing was queued: the port's list is empty at once (the thread only takes from it).
            FGuard guard(rig.event.lock());
            if (rig.event.requests().count() != 0) std::abort();
            g.lock();
            if (!module.handed.empty()) std::abort();
        }
    }
    // The filter, then idle stage 14 on what it kept.
    const bool inList = expected && kept(bytes);
    if (module.pendingReplyCount() != (inList ? 1 : 0)) std::abort();
    const std::uint8_t before = module.theUnit->externalEffectState;
    const bool acted = module.actOnUnitReply();
    if (module.pendingReplyCount() != 0) std::abort();
    bool shouldAct = false;
    std::uint8_t after = before;
    if (inList && bytes[6] == 0x05) {
        const std::uint8_t value = bytes[7];
        shouldAct = (before & 0x40) ? value != before : (value & 0x40) != 0;
        if (shouldAct) after = value;
    }
    if (acted != shouldAct || module.theUnit->externalEffectState != after) std::abort();
    return 0;
}

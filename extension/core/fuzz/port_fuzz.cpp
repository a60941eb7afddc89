// Random port data through the port observer into the request records and a port thread: the first
// byte chooses the IO module's state (bit 0: a project setup being applied, bit 1: another master
// driver chosen, bit 2: an event other than data), the rest is the data. Whatever the bytes, only
// data of 8 to 512 bytes whose byte 6 is not 03 reaches the IO module, byte for byte, each once.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "htext/unitaccess.h"
#include "htext/wixrho.h"

namespace {

using namespace Quellmark;

class FuzzIoModule final : public IoModuleCore {
public:
    bool applying = false;
    bool masterSelected = true;
    std::mutex m;
    std::condition_variable arrived;
    std::vector<std::vector<std::uint8_t>> replies;

    bool isApplyingProjectSetup() override { return applying; }
    bool isMasterDriverSelected() override { return masterSelected; }
    void queueUnitReply(CReqParam* request) override
    {
        {
            std::lock_guard g(m);
            replies.emplace_back(request->data, request->data + request->length);
        }
        arrived.notify_all();
        delete request;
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
        module.replies.clear();
    }
    if (rig.observer->Event(nullptr, code, reinterpret_cast<ULONG_PTR>(&event), 0) != S_OK) std::abort();
    delete[] copy;
    const bool expected = code == VAE_PORT_DATA && bytes.size() >= kMinPortData && bytes.size() <= kMaxPortData &&
                          bytes[kPortDataKindIndex] != kPortDataKindParameter && !module.applying && module.masterSelected;
    std::unique_lock g(module.m);
    if (expected) {
        if (!module.arrived.wait_for(g, std::chrono::seconds(30), [&] { return !module.replies.empty(); })) std::abort();
        if (module.replies.size() != 1 || module.replies[0] != bytes) std::abort();
    } else {
        g.unlock();
        // Nothing was queued: the port's list is empty at once (the thread only takes from it).
        FGuard guard(rig.event.lock());
        if (rig.event.requests().count() != 0) std::abort();
        g.lock();
        if (!module.replies.empty()) std::abort();
    }
    return 0;
}

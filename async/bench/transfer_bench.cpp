// Latency of the transfer library on the default bed, real clock (Release build):
//   request:   the version request (8 bytes) out over "EDIT" until the firmware's 29-byte reply has
//              reached the port observer (one block each way);
//   output 8:  one 8-byte blocking Output to the connection manager's port (one block, no reply);
//   20000 out: a 20000-byte message (41 blocks) out, blocking until the last block is written;
//   20000 in:  a 20000-byte message the unit sends (41 blocks), until the observer has it whole.
// Floors of the same work in the same run, through the same bus driver without the library:
//   bare quadlet: one quadlet write to the unit (its broadcast-channel register);
//   bare 1 block: the 24-byte data packet of an 8-byte message, written to the connection manager's
//                 port;
//   bare 41 blocks: the 41 data packets of a 20000-byte message, one after the other;
//   bare 41 in:   the unit's 41 data packets of a 20000-byte message into an address space of the
//                 library's build of the 1394 classes, until its callback saw the last one.
// Each figure: median, 99th percentile and maximum of its runs. A step that fails ends the run with an
// error instead of being timed.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>

#include <lib1394/lib1394.h>

#include "jmbase/bench.h"

#include "async_harness.h"
#include "packets.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex gM;
std::condition_variable gCv;
std::uint64_t gSeen = 0;
ULONG gLast = 0;

void arrived(ULONG length)
{
    std::lock_guard g(gM);
    ++gSeen;
    gLast = length;
    gCv.notify_all();
}

void waitFor(std::uint64_t n, ULONG length)
{
    std::unique_lock g(gM);
    if (!gCv.wait_for(g, std::chrono::seconds(10), [&] { return gSeen >= n; }) || gLast != length) {
        std::fprintf(stderr, "no reply of %lu bytes\n", static_cast<unsigned long>(length));
        std::abort();
    }
}

std::uint64_t seen()
{
    std::lock_guard g(gM);
    return gSeen;
}

// A step whose failure would leave nothing worth timing (a port that fails at once is fast): the run
// ends with an error instead.
void mustSucceed(bool ok, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "%s failed\n", what);
    std::abort();
}
void mustSucceed(HRESULT hr, const char* what)
{
    if (SUCCEEDED(hr)) return;
    std::fprintf(stderr, "%s failed (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    std::abort();
}

void report(const char* what, std::vector<double> us)
{
    const std::size_t n = us.size();
    const auto f = jmbase::testing::latencyFigures(std::move(us));
    std::printf("%-15s n=%-5zu median %8.1f us  p99 %8.1f us  max %8.1f us\n", what, n, f.median, f.p99, f.max);
}

template <class F>
std::vector<double> measure(int n, F fn)
{
    std::vector<double> us;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        fn();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return us;
}

// Writes to unit 0 straight through the bus driver, in the bus's current generation.
struct BareWriter {
    HANDLE h = INVALID_HANDLE_VALUE;
    USHORT node = 0;
    ULONG generation = 0;  // the bus does not reset during the run
    bool open(jmdasync::testing::Harness& harness)
    {
        lib1394::JmdBusInterfaceList list;
        if (lib1394::JmdBusEnumerateInterfaces(list) != 0 || list.count == 0) return false;
        h = lib1394::JmdBusOpen(list.paths[0], false);
        node = USHORT(harness.buses->bed().bus().phyIdOf(*harness.unit(0)));
        return h != INVALID_HANDLE_VALUE && lib1394::GetTopologyGeneration(h, &generation) == 0;
    }
    void write(ULONG64 address, const BYTE* data, ULONG length)
    {
        std::vector<BYTE> b(length + lib1394::kTransferOverhead);
        lib1394::InitWriteRequest(b.data(), lib1394::kLocalBusNumber, node, ULONG(address >> 32), ULONG(address), length,
                                  jmdasync::kReplySpaceBytes, generation, data);
        if (lib1394::SendWriteRequest(h, b.data(), length) != 0) {
            std::fprintf(stderr, "bare write failed\n");
            std::abort();
        }
    }
};

// The unit's writes into an address space of the library's own build of the 1394 classes, seen
// by its callback: the receive direction without the port's workers.
struct BareSpace {
    std::unique_ptr<lib1394::C1394> lib;
    std::unique_ptr<lib1394::C1394Interface> iface;
    lib1394::C1394AddressSpace* space = nullptr;
    ULONG64 base = 0;
    std::atomic<ULONG> arrived{0};
    static void callback(lib1394::C1394AddressSpace*, USHORT, USHORT, ULONG, ULONG, ULONG, const BYTE*, void* context)
    {
        ++static_cast<BareSpace*>(context)->arrived;
    }
    bool open()
    {
        try {
            lib = std::make_unique<lib1394::C1394>();
        } catch (ULONG) {
            return false;
        }
        lib1394::C1394InterfaceRecord* record = nullptr;
        ULONG count = 0;
        if (lib->GetInterfaces(1, &record, &count) != 0 || count == 0) return false;
        iface = std::make_unique<lib1394::C1394Interface>(lib.get(), record);
        return iface->Open() == 0 && iface->AllocateAddressSpace(jmdasync::kReplySpaceBytes, &BareSpace::callback, this, &space) == 0 &&
               iface->GetAddressSpaceAddress(space, &base) == 0;
    }
    // The packets one after the other, each sent when the previous one was answered.
    void receive(jmdasync::testing::Harness& h, const std::vector<std::vector<BYTE>>& packets)
    {
        auto unit = h.unit(0);
        const USHORT host = USHORT(0xFFC0 | h.buses->bed().bus().phyIdOf(h.buses->host()));
        arrived = 0;
        std::atomic<bool> answered{false};
        std::function<void(std::size_t)> send = [&](std::size_t k) {
            sim::ieee1394::AsyncRequest r;
            r.tcode = sim::ieee1394::TCode::WriteBlock;
            r.destination = host;
            r.offset = base;
            r.length = ULONG(packets[k].size());
            r.data = packets[k];
            unit->sendRequest(std::move(r), [&, k](const sim::ieee1394::AsyncResponse& a) {
                mustSucceed(a.ok(), "a packet into the bare address space");
                if (k + 1 < packets.size()) send(k + 1);
                else answered = true;
            });
        };
        send(0);
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!answered.load() || arrived.load() < packets.size()) {
            mustSucceed(Clock::now() < end, "the bare address space's packets within 10 s");
            std::this_thread::yield();
        }
    }
};

}  // namespace

int main()
{
    jmdasync::testing::Harness h(false);
    IVekAsync* root = h.createRoot();
    IVekAsyncDev* dev = root ? h.openDev(root, 0) : nullptr;
    IVekAsyncPort* edit = nullptr;
    IVekAsyncPort* manager = nullptr;
    if (!dev || FAILED(h.call([&] { return dev->OpenPort(0, &edit); })) || FAILED(h.call([&] { return dev->OpenPort(1, &manager); })))
        return 1;
    jmdasync::testing::CountingObserver o;
    o.onData = arrived;
    if (FAILED(edit->Advise(VAE_PORT_DATA, &o))) return 1;
    BareWriter bare;
    BareSpace bareSpace;
    if (!h.call([&] { return bare.open(h) && bareSpace.open(); })) return 1;
    const ULONG64 managerPort = sim::units::kTransferInfoBase + sim::units::kPortWindowOffset * 2;
    const ULONG64 broadcastChannel = 0xFFFFF0000234ull;

    const BYTE request[8] = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x03, 0xF7};
    const ULONG replyBytes = 29;  // F0 43 10 3E 14 00 03, the length 21, three version texts, F7
    const BYTE other[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<BYTE> big(20000, 0);
    BYTE onePacket[jmdasync::kReplySpaceBytes];
    const ULONG onePacketBytes = jmdasync::BuildDataPacket(onePacket, 1, 1, other, sizeof other);
    std::vector<std::vector<BYTE>> bigPackets;
    for (ULONG k = 0, at = 0; at < big.size(); ++k, at += jmdasync::kMaxPayload) {
        const ULONG n = std::min<ULONG>(jmdasync::kMaxPayload, ULONG(big.size()) - at);
        std::vector<BYTE> p(jmdasync::DataPacketBytes(n));
        (void)jmdasync::BuildDataPacket(p.data(), 41, k + 1, big.data() + at, n);  // the size is the vector's
        bigPackets.push_back(std::move(p));
    }
    const BYTE quadlet[4] = {0x80, 0, 0, 31};

    const int n = 1000, nBig = 200;
    for (int i = 0; i < 50; ++i)
        mustSucceed(h.call([&] { return manager->Output(VEK_OUTPUT_BLOCKING, 8, other, 0); }), "output 8");  // warm up
    report("bare quadlet", measure(n, [&] { h.call([&] { bare.write(broadcastChannel, quadlet, 4); }); }));
    report("bare 1 block", measure(n, [&] { h.call([&] { bare.write(managerPort, onePacket, onePacketBytes); }); }));
    report("output 8",
           measure(n, [&] { mustSucceed(h.call([&] { return manager->Output(VEK_OUTPUT_BLOCKING, 8, other, 0); }), "output 8"); }));
    report("request", measure(n, [&] {
               const std::uint64_t want = seen() + 1;
               mustSucceed(h.call([&] { return edit->Output(VEK_OUTPUT_BLOCKING, 8, request, 0); }), "request");
               waitFor(want, replyBytes);
           }));
    report("bare 41 blocks", measure(nBig, [&] {
               h.call([&] {
                   for (const auto& p : bigPackets) bare.write(managerPort, p.data(), ULONG(p.size()));
               });
           }));
    report("20000 out", measure(nBig, [&] {
               mustSucceed(h.call([&] { return edit->Output(VEK_OUTPUT_BLOCKING, ULONG(big.size()), big.data(), 0); }), "20000 out");
           }));
    report("bare 41 in", measure(nBig, [&] { bareSpace.receive(h, bigPackets); }));
    report("20000 in", measure(nBig, [&] {
               const std::uint64_t want = seen() + 1;
               mustSucceed(h.transfer(0)->sendToComputer(0, big), "20000 in");
               waitFor(want, ULONG(big.size()));
           }));
    (void)edit->Advise(0, &o);
    h.call([&] {
        CloseHandle(bare.h);
        (void)bareSpace.iface->DisposeAddressSpace(bareSpace.space);  // ends with the program
        (void)bareSpace.iface->Close();
        edit->Release();
        manager->Release();
        dev->Release();
        root->Release();
    });
    return 0;
}

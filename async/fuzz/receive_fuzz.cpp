// Fuzz target of the receive path: writes of random length, order and content into a connected
// port's reply space, sent by the unit (so they count), between pauses of up to 2.5 s of the
// manual clock (past the 2000 ms block gap) and whole messages the unit sends as it should.
//
// Input: a sequence of operations, each an op byte and its arguments:
//   op & 3 == 0: a packet: length (u16, at most 600) and its bytes (zero-filled when the data
//                runs out); with op bit 7 the packet starts "vACP", kind 1 (a data packet)
//   op & 3 == 1: a pause of (next byte) x 10 ms
//   op & 3 == 2: a message of (next byte) x 8 + 1 bytes sent by the unit in numbered blocks
//   op & 3 == 3: Reset(VEK_RESET_RECEIVE)
// Every input ends with the receive side reset, so inputs do not pile up state.
#include <algorithm>

#include "async_harness.h"

namespace {

struct Receive {
    jmdasync::testing::Harness h{true};
    IVekAsync* root = nullptr;
    IVekAsyncDev* dev = nullptr;
    IVekAsyncPort* port = nullptr;
    jmdasync::testing::CountingObserver observer;

    Receive()
    {
        root = h.createRoot();
        dev = root ? h.openDev(root, 0) : nullptr;
        if (!dev || FAILED(h.call([&] { return dev->OpenPort(0, &port); }))) std::abort();
        if (FAILED(port->Advise(VAE_PORT_DATA | VAE_PORT_RECEIVEERROR, &observer))) std::abort();
    }

    void run(const std::uint8_t* data, std::size_t size)
    {
        using namespace std::chrono_literals;
        std::size_t at = 0;
        auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
        int ops = 0;
        while (at < size && ops++ < 64) {
            const std::uint8_t op = next();
            switch (op & 3) {
            case 0: {
                std::size_t length = std::size_t(next()) | std::size_t(next()) << 8;
                length %= 601;
                std::vector<std::uint8_t> packet(length, 0);
                const std::size_t take = std::min(length, size - at);
                std::copy(data + at, data + at + take, packet.begin());
                at += take;
                if (op & 0x80 && length >= 6) {
                    std::memcpy(packet.data(), "vACP", 4);
                    packet[4] = 1;
                    packet[5] = 0;
                }
                h.transfer(0)->writeFromAnotherNode(0, std::move(packet));
                h.pass(2ms);
                break;
            }
            case 1:
                h.pass(std::chrono::milliseconds(next() * 10));
                break;
            case 2: {
                std::vector<std::uint8_t> m(std::size_t(next()) * 8 + 1, op);
                (void)h.transfer(0)->sendToComputer(0, m);
                h.pass(5ms);
                break;
            }
            default:
                (void)h.call([&] { return port->Reset(VEK_RESET_RECEIVE); });
            }
        }
        h.pass(2ms);
        (void)h.call([&] { return port->Reset(VEK_RESET_RECEIVE); });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Receive* r = new Receive;
    r->run(data, size);
    return 0;
}

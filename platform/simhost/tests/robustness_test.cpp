// Random, truncated and oversize messages on the daemon's socket: each ends only its own connection,
// while a well-behaved pair of clients keeps exchanging events throughout.
#include <gtest/gtest.h>

#include <poll.h>
#include <windows.h>

#include <atomic>
#include <random>
#include <thread>

#include "simhost/testing/daemon.h"
#include "sim/protocol.h"

namespace {

using namespace sim::wire;

// Sends bytes on a fresh connection, gives the daemon a moment to answer or close, and hangs up.
void attack(const std::string& socket, const std::vector<std::uint8_t>& bytes)
{
    std::string error;
    const int fd = sim::connectSimhostSocket(socket, error);
    ASSERT_GE(fd, 0) << error;
    if (!bytes.empty()) (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 20);
    close(fd);
}

std::vector<std::uint8_t> frame(Op op, const std::vector<std::uint8_t>& payload, std::uint32_t tag = 1)
{
    Writer w(op, tag);
    w.raw(payload.data(), payload.size());
    w.finish();
    return w.frame();
}

// A process of the attacker's own (its handle table is its own), and a thread connection to it that
// is left open for the caller.
struct AttackerProcess {
    int channel = -1;
    std::uint32_t id = 0;
    explicit AttackerProcess(const std::string& socket)
    {
        std::string error;
        channel = sim::connectSimhostSocket(socket, error);
        HelloProcess hello{64, 0, 0, 0};
        Writer w(Op::HelloProcess);
        w.raw(&hello, sizeof hello);
        w.text(u"attacker.exe");
        w.finish();
        writeFrame(channel, w.frame());
        FrameHeader h{};
        std::vector<std::uint8_t> payload;
        if (readFrame(channel, h, payload) == ReadStatus::Ok && payload.size() == sizeof(HelloProcessReply)) {
            HelloProcessReply r{};
            std::memcpy(&r, payload.data(), sizeof r);
            id = r.processId;
        }
    }
    ~AttackerProcess() { close(channel); }
    std::vector<std::uint8_t> threadHello() const
    {
        HelloThread hello{id, 0, 0};
        std::vector<std::uint8_t> p(sizeof hello);
        std::memcpy(p.data(), &hello, sizeof hello);
        return frame(Op::HelloThread, p);
    }
};

TEST(Robustness, GarbageEndsOnlyTheConnectionThatSentIt)
{
    simhost::testing::Daemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.logText();
    simhost::testing::ClientScope client(daemon.socket);
    ASSERT_TRUE(client) << client.error;

    // The well-behaved pair: this process pings, a client program answers.
    constexpr long kRounds = 1000000;
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, u"jm-robust-ping");
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, u"jm-robust-pong");
    simhost::testing::Child ponger = daemon.client({"pong", "jm-robust-ping", "jm-robust-pong", std::to_string(kRounds)});
    std::atomic<bool> done{false};
    std::atomic<long> rounds{0}, failures{0};
    std::thread pinger([&] {
        while (!done.load()) {
            if (!SetEvent(ping) || WaitForSingleObject(pong, 10000) != WAIT_OBJECT_0) {
                ++failures;
                return;
            }
            ++rounds;
        }
    });

    AttackerProcess attacker(daemon.socket);
    ASSERT_NE(attacker.id, 0u);
    std::mt19937 rng(20240601);
    auto randomBytes = [&](std::size_t n) {
        std::vector<std::uint8_t> v(n);
        for (auto& b : v) b = static_cast<std::uint8_t>(rng());
        return v;
    };
    // Opcodes of the system calls, and of the hellos, the process channel, the control set and some
    // that do not exist.
    const std::uint16_t calls[] = {
        0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017, 0x0018, 0x0019, 0x0020, 0x0021, 0x0022, 0x0023,
        0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031,
        0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x003B, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
        0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
        0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086,
        0x0087, 0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F, 0x0090, 0x0091,
    };
    const std::uint16_t others[] = {0x0001, 0x0002, 0x0003, 0x0004, 0x0070, 0x0071, 0x0100, 0x0102, 0x0105, 0x0108, 0x0999, 0x8012, 0xFFFF};
    auto anyOp = [&] {
        const std::size_t k = rng() % (std::size(calls) + std::size(others));
        return static_cast<Op>(k < std::size(calls) ? calls[k] : others[k - std::size(calls)]);
    };
    for (int i = 0; i < 600; ++i) {
        const int kind = static_cast<int>(rng() % 6);
        std::vector<std::uint8_t> bytes;
        const Op op = anyOp();
        std::vector<std::uint8_t> payload = randomBytes(rng() % 48);
        switch (kind) {
        case 0:  // noise
            bytes = randomBytes(rng() % 64);
            break;
        case 1:  // a well-formed header before a hello, random body
            bytes = frame(op, payload);
            break;
        case 2: {  // a frame cut short
            bytes = frame(op, payload);
            bytes.resize(rng() % bytes.size());
            break;
        }
        case 3: {  // a header claiming too much
            bytes = frame(op, {});
            const std::uint32_t big = kMaximumPayload + 1 + (rng() % 1000);
            std::memcpy(bytes.data() + 8, &big, 4);
            break;
        }
        default: {  // a proper thread connection, then requests with random bodies (some cut short)
            bytes = attacker.threadHello();
            for (int j = 0; j < 3; ++j) {
                std::vector<std::uint8_t> f =
                    frame(static_cast<Op>(calls[rng() % std::size(calls)]), randomBytes(rng() % 40), static_cast<std::uint32_t>(j));
                if (kind == 5 && j == 2) f.resize(rng() % f.size());
                bytes.insert(bytes.end(), f.begin(), f.end());
            }
            break;
        }
        }
        attack(daemon.socket, bytes);
        ASSERT_TRUE(daemon.alive()) << "after attack " << i << "\n" << daemon.logText();
    }

    // The pair kept talking all along, and goes on.
    const long before = rounds.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    pinger.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(rounds.load(), before);
    EXPECT_GT(before, 100);
    ponger.kill();

    const std::string log = daemon.logText();
    for (const char* line : {"truncated message", "oversize message", "not a simhost message", "malformed"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    std::string error;
    const int fd = sim::connectSimhostSocket(daemon.socket, error);
    EXPECT_GE(fd, 0);
    close(fd);
    CloseHandle(ping);
    CloseHandle(pong);
}

}  // namespace

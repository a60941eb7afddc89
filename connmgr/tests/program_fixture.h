// The connection manager program's bed (connmgr::testing): the default bed with jmdbus, the
// transfer library jmdasync and the register-space server of unit_server.h, a connection
// controller made on it, and the clients that ask the driver for changes: the system layer's
// driver client, and raw pending configuration commands on a handle of their own.
#pragma once

#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <hal/hal_wex_zu.h>

#include "jmdbus/testing/bed_fixture.h"
#include "simunits/transfer.h"
#include "connmgr/connection.h"
#include "connmgr_testing.h"
#include "unit_server.h"
#include "zusystem/testing/zutest_support.h"

namespace connmgr::testing {

// The command units' side of a set command that the register-space double cannot play: a rate
// set by "ZuSC" becomes the served unit's rate, and a rate or mode set is acknowledged (0x20000000)
// through the notification callback the unit's transporter registered, from a thread of the
// process, as the unit's owner address space would. Units can be told to stay silent.
class UnitAcknowledger {
public:
    UnitAcknowledger(UnitServer& server, sim::Ref<sim::Process> process) : server_(server), process_(process)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~UnitAcknowledger()
    {
        {
            std::lock_guard g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void watch(sim::units::Unit& unit)
    {
        const ULONG64 id = unit.uniqueId();
        if (auto t = sim::units::transferUnit(unit))
            t->setCommandObserver([this, id](const std::vector<std::uint8_t>& m) { observe(id, m); });
    }
    void silence(ULONG64 id, bool silent)
    {
        std::lock_guard g(m_);
        if (silent) silent_.push_back(id);
        else silent_.clear();
    }
    ULONG acknowledged() const { return acknowledged_; }
    // A notification word from the unit (a clock-status change, 0x10010000 or 0x10010001).
    void notify(ULONG64 id, ULONG code)
    {
        std::lock_guard g(m_);
        queue_.push_back({id, code});
        cv_.notify_all();
    }

private:
    void observe(ULONG64 id, const std::vector<std::uint8_t>& m)
    {
        if (m.size() != 7 || m[4] != 0) return;
        if (m[5] == 4 && m[6] < connmgr::kRateCount) server_.unit(id).rate = connmgr::SampleRateTable[m[6]];
        if (m[5] != 4 && m[5] != 2) return;
        std::lock_guard g(m_);
        if (std::find(silent_.begin(), silent_.end(), id) != silent_.end()) return;
        queue_.push_back({id, 0x20000000u});
        cv_.notify_all();
    }
    void run()
    {
        sim::ProcessScope scope(process_);
        std::unique_lock g(m_);
        for (;;) {
            cv_.wait(g, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            const auto [id, code] = queue_.front();
            queue_.pop_front();
            g.unlock();
            // The unit's last registration (HALCallback: function at 8, context at 16).
            void* fn = nullptr;
            void* context = nullptr;
            for (auto& [code, record] : server_.callsOf(id))
                if (code == hal::cmd::kAddCallback && record.size() >= 24) {
                    std::memcpy(&fn, record.data() + 8, sizeof fn);
                    std::memcpy(&context, record.data() + 16, sizeof context);
                }
            if (fn) {
                reinterpret_cast<void (*)(ULONG, void*)>(fn)(code, context);
                ++acknowledged_;
            }
            g.lock();
        }
    }

    UnitServer& server_;
    sim::Ref<sim::Process> process_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::pair<ULONG64, ULONG>> queue_;
    std::vector<ULONG64> silent_;
    std::atomic<ULONG> acknowledged_{0};
    bool stop_ = false;
    std::thread thread_;
};

// A bed of two buses: an HT470DS on the first, an HT470R on the second.
inline sim::units::BedDescription TwoBusBed()
{
    sim::units::BedDescription d;
    EXPECT_TRUE(sim::units::BedDescription::parse("host pc0\nunit a HT470DS\nhost pc1\nunit b HT470R\n", d));
    return d;
}

class ProgramBed : public jmdbus::testing::BedFixture {
public:
    std::unique_ptr<UnitAcknowledger> acknowledger;
    UnitServer server;
    // The double by default; the real server (jmdhal over the units' own register spaces, the
    // units' responders acknowledging themselves) for the tests that need what the units do.
    UnitServer::Kind serverKind = UnitServer::Kind::Double;
    HMODULE transfer = nullptr;
    std::unique_ptr<CZuConnection> connection;
    zusystem::testing::Client client;
    zusystem::testing::Recorder recorder;
    ULONG64 dsId = 0, rId = 0;

    template <class F>
    auto advancing(F fn)
    {
        return RunAdvancing(process, clock, fn);
    }
    std::int64_t nowMs() const { return clock.now() / 1000000; }

    void SetUp() override
    {
        BedFixture::SetUp();
        if (HasFatalFailure()) return;
        addBusDevice();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_TRUE(server.Install(serverKind));
        transfer = LoadLibraryA(JM_JMDASYNC);
        auto reg = transfer ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(transfer, "DllRegisterServer")) : nullptr;
        ASSERT_TRUE(reg && reg() == S_OK);
        for (auto& u : units()) {
            if (u->name() == "HT470R" && !rId) rId = u->uniqueId();
            else if (!dsId) dsId = u->uniqueId();
        }
        if (serverKind == UnitServer::Kind::Real) return;
        acknowledger = std::make_unique<UnitAcknowledger>(server, process);
        for (auto& u : units()) acknowledger->watch(*u);
        ServedUnit& r = server.unit(rId);
        r.model = "HT470R";
        r.modelId = 0x100011;
        r.transmitChannels = 10;
    }
    void TearDown() override
    {
        client.reset();
        advancing([&] { connection.reset(); });
        for (auto& u : units())
            if (auto t = sim::units::transferUnit(*u)) t->setCommandObserver(nullptr);
        acknowledger.reset();
        server.Uninstall();
        if (transfer) FreeLibrary(transfer);
        CoFreeUnusedLibraries();
        CoUninitialize();
        stopUnits();
        removeBusDevice();
        machine.devices().waitIdle();
        clock.advance(std::chrono::milliseconds(10));
        BedFixture::TearDown();
    }

    // The controller made and connected.
    void connect()
    {
        ASSERT_EQ(CZuConnection::Create(&connection), 0u);
        ASSERT_EQ(advancing([&] { return connection->Connect(); }), 0u);
    }
    ZuUnitEntry* entryOf(ULONG64 id)
    {
        for (ZuUnitEntry* e : connection->data().units)
            if (!e->host && e->unitId == id) return e;
        return nullptr;
    }
    ZuUnitEntry* master()
    {
        for (ZuUnitEntry* e : connection->data().units)
            if (!e->host && e->master) return e;
        return nullptr;
    }
    bool streaming(ULONG64 id)
    {
        ServedUnit& u = server.unit(id);
        return u.streaming[0] && u.streaming[1];
    }

    void openClient()
    {
        client.reset(zusystem::CZuSystemWin::create());
        ASSERT_TRUE(client);
        ASSERT_EQ(client->open(), 0u);
        ASSERT_EQ(client->setNotificationCallback(zusystem::testing::Recorder::callback, &recorder), 0u);
    }
    // The first callback from index `from` on whose flags hold all of `bits`, the clock running
    // meanwhile; false when none came within 60 s of machine time.
    bool awaitCall(std::uint32_t bits, std::size_t from, zusystem::testing::Recorder::Call* out = nullptr)
    {
        return advancing([&] {
            return HoldsWithin(
                [&] {
                    for (std::size_t i = from; i < recorder.size(); ++i) {
                        const auto c = recorder.at(i);
                        if ((c.flags & bits) == bits) {
                            if (out) *out = c;
                            return true;
                        }
                    }
                    return false;
                },
                std::chrono::seconds(60));
        });
    }

    // Until no device request and no bus-reset pass runs (the clock running meanwhile); false when
    // one still runs after 60 s of machine time.
    bool settle()
    {
        return advancing([&] {
            return HoldsWithin([&] { return !connection->requestInProgress() && !connection->busResetPending(); },
                               std::chrono::seconds(60));
        });
    }

    // A configuration command that pends until the connection manager answered the driver's
    // request; its status word (0xFFFFFFFF when it failed to go out).
    ULONG pendingCommand(JMDBUS_CONFIG_COMMAND& c)
    {
        HANDLE h = openBus(u"\\jmdtest", true);
        if (h == INVALID_HANDLE_VALUE) return 0xFFFFFFFFu;
        OVERLAPPED o = {};
        o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const ULONG status = advancing([&]() -> ULONG {
            DWORD bytes = 0;
            if (DeviceIoControl(h, IOCTL_JMDBUS_CONFIG_COMMAND, &c, sizeof c, &c, sizeof c, &bytes, &o)) return c.Status;
            if (GetLastError() != ERROR_IO_PENDING) return 0xFFFFFFFFu;
            if (!GetOverlappedResult(h, &o, &bytes, TRUE)) return 0xFFFFFFFFu;
            return c.Status;
        });
        CloseHandle(o.hEvent);
        CloseHandle(h);
        if (connection) (void)settle();  // the request's last steps after the answer
        return status;
    }
    static std::unique_ptr<JMDBUS_CONFIG_COMMAND> command(ULONG sub)
    {
        auto c = std::make_unique<JMDBUS_CONFIG_COMMAND>();
        std::memset(c.get(), 0, sizeof *c);
        c->SubCommand = sub;
        c->WordClockMaster = -1;
        return c;
    }
    // Lets the machine run for ms milliseconds of its time.
    void run(std::int64_t ms)
    {
        const std::int64_t end = nowMs() + ms;
        advancing([&] {
            while (nowMs() < end) Sleep(10);
        });
    }
};

}  // namespace connmgr::testing

// The node framework of the simulated units: a configuration ROM (with entries that appear
// only after the boot delay), a CSR address space that dispatches reads, writes and locks
// to handlers, the isochronous resource manager registers of a root-capable node, FCP,
// isochronous endpoints, transactions of the unit's own, protocol hooks and fault injection.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim1394/bus.h"
#include "sim1394/rom.h"
#include "simunits/stream.h"

namespace sim::units {

using ieee1394::AsyncCompletion;
using ieee1394::AsyncRequest;
using ieee1394::AsyncResponse;
using ieee1394::Bus;
using ieee1394::BusResetInfo;
using ieee1394::RCode;

class Unit;

// Who asked, for handlers that care.
struct RequestInfo {
    std::uint16_t source = 0;   // node address of the requester
    std::uint64_t address = 0;  // absolute 48-bit address accessed
};

// Serves one mapped region of the unit's address space. Offsets are relative to the
// region's base. Handlers run on the requester's thread without any lock of the unit held.
class CsrHandler {
public:
    virtual ~CsrHandler() = default;
    virtual RCode read(std::uint64_t offset, std::uint8_t* out, std::uint32_t length, const RequestInfo& info) = 0;
    virtual RCode write(std::uint64_t offset, const std::uint8_t* data, std::uint32_t length, const RequestInfo& info) = 0;
    // arg is empty for fetch_add and little_add; old receives the value before the lock.
    virtual RCode lock(std::uint64_t offset, std::uint16_t extTcode, const std::uint8_t* arg, const std::uint8_t* data, std::uint8_t* old,
                       std::uint32_t size, const RequestInfo& info);
};

// A protocol a later subsystem adds to a unit (transfer port, register window, ...): it maps
// its handlers when attached and hears about resets and power.
class UnitProtocol {
public:
    virtual ~UnitProtocol() = default;
    virtual void attach(Unit& unit) = 0;
    virtual void detach(Unit& unit) { (void)unit; }
    virtual void onBusReset(Unit& unit, const BusResetInfo& info)
    {
        (void)unit;
        (void)info;
    }
    virtual void onBooted(Unit& unit) { (void)unit; }
    virtual void onPowerOff(Unit& unit) { (void)unit; }
};

// What the unit does to the next requests it receives.
struct AsyncFault {
    enum class Kind {
        Delay,       // answer `delay` later than usual
        Drop,        // never answer (the requester times out)
        Busy,        // acknowledge busy
        Conflict,    // answer with a conflict error
        DataError,   // answer with a data error
        Vanish,      // leave the bus on receiving the request, without an answer
        ResetAfter,  // answer, then reset the bus before the next request
    };
    Kind kind = Kind::Drop;
    std::uint32_t count = 1;  // requests affected; 0 = until cleared
    std::uint64_t begin = 0;  // addresses affected: [begin, end)
    std::uint64_t end = ~0ull;
    Nanos delay = 0;
};

struct UnitConfig {
    std::string name;
    std::uint64_t uniqueId = 0;
    ieee1394::PhyConfig phy{2, ieee1394::kS400, true, true, 4};
    ieee1394::rom::BusOptions busOptions;  // max_rec, link speed, irmc/cmc
    ieee1394::rom::Directory root;         // the model's root directory
    Nanos bootDelay = 500 * kMillisecond;  // until the optional ROM entries appear
    Nanos responseTime = 0;
    // Own requests answered busy or conflict are sent again, every retryDelay for up to maxRetries
    // times: a second, so that a computer whose receiving thread is held up for a while (its
    // answer is conflict until it waits for data again) still gets every block.
    Nanos retryDelay = kMillisecond;
    std::uint32_t maxRetries = 1000;
    // The checks of the unit's own receive stream (the one its firmware starts when the host runs
    // a receive plug), with the decoded samples it keeps for a test to read (none on a machine
    // nobody reads them on: their growth costs the cycle engine).
    ReceiveChecks receiveChecks;
};

// What the unit learnt from another node's configuration ROM after the last reset.
struct PeerRom {
    std::uint8_t phyId = 0;
    bool valid = false;  // bus information block and root directory read and CRCs right
    std::uint64_t uniqueId = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> unitDirectories;  // (specifier id, version)
};

struct UnitStats {
    std::uint64_t requestsServed = 0;
    std::uint64_t ownRequests = 0;
    std::uint64_t retries = 0;
    std::uint64_t romScans = 0;
};

class Unit : public ieee1394::Node {
public:
    static std::shared_ptr<Unit> create(Scheduler& scheduler, UnitConfig config);
    ~Unit() override;

    const UnitConfig& config() const { return config_; }
    const std::string& name() const { return config_.name; }
    std::uint64_t uniqueId() const { return config_.uniqueId; }
    Scheduler& scheduler() const { return sched_; }

    // --- Power and cable. Plugging in powers the unit up: it boots for the boot delay.
    bool plug(Bus& bus, const ieee1394::Node* cableParent = nullptr, bool reset = true);
    bool unplug();
    // Off for `offTime`, then on again at the same place.
    void powerCycle(Nanos offTime);
    bool plugged() const;
    bool booted() const;
    Bus* bus() const;
    int phyId() const;

    // --- Configuration ROM as served now (before the boot ends, without optional entries).
    std::vector<std::uint8_t> romImage() const;
    // Replaces the root directory (the models build theirs once).
    void setRoot(ieee1394::rom::Directory root);

    // --- Address space.
    bool mapCsr(std::uint64_t base, std::uint64_t length, std::shared_ptr<CsrHandler> handler);
    void unmapCsr(std::uint64_t base);
    void setFcpHandler(std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& command)> handler);
    std::uint32_t irmRegister(std::uint64_t address);

    // --- Protocols.
    void addProtocol(std::shared_ptr<UnitProtocol> protocol);
    // The first protocol added that is a T (e.g. the model's system-exclusive endpoint), or null.
    template <class T>
    std::shared_ptr<T> protocol() const
    {
        std::lock_guard lock(m_);
        for (const auto& p : protocols_)
            if (auto t = std::dynamic_pointer_cast<T>(p)) return t;
        return nullptr;
    }

    // --- Own transactions: to a phy id of the current bus; answers busy or conflict are
    // retried after the retry delay (when `retry`); `done` gets the final answer.
    void sendRequest(AsyncRequest request, AsyncCompletion done, bool retry = true);
    std::vector<PeerRom> peers() const;

    // --- Isochronous streams (one each way).
    std::shared_ptr<UnitTransmitter> startTransmit(const StreamFormat& format);
    void stopTransmit();
    std::shared_ptr<UnitTransmitter> transmitter() const;
    // The analogue inputs the transmitter sends (null: the test signal), also for streams started later.
    void setInputSource(std::shared_ptr<InputSource> source);
    // Where the receiver hands what it decodes (null: nowhere), also for streams started later: a
    // recording goes on across a restart of the stream (a bus reset, a new rate or place).
    void setOutputSink(std::shared_ptr<OutputSink> sink);
    // A receive stream with the configuration's checks, or with the given ones.
    std::shared_ptr<UnitReceiver> startReceive(const StreamFormat& format);
    std::shared_ptr<UnitReceiver> startReceive(const StreamFormat& format, ReceiveChecks checks);
    void stopReceive();
    std::shared_ptr<UnitReceiver> receiver() const;

    // --- Faults.
    void injectFault(const AsyncFault& fault);
    void clearFaults();

    UnitStats stats() const;

    // --- Node.
    ieee1394::PhyConfig phyConfig() const override { return config_.phy; }
    std::uint32_t maxAsyncPayload() const override { return config_.busOptions.maxPayload(); }
    void handleRequest(const AsyncRequest& request, ieee1394::Responder respond) override;
    void onBusReset(const BusResetInfo& info) override;

private:
    struct Region {
        std::uint64_t base;
        std::uint64_t length;
        std::shared_ptr<CsrHandler> handler;
    };
    struct Scan;

    Unit(Scheduler& scheduler, UnitConfig config);
    std::shared_ptr<Unit> self();
    void buildRomsLocked();
    void powerOnLocked();
    void powerOff();
    AsyncResponse serve(const AsyncRequest& request);
    AsyncResponse serveIrm(const AsyncRequest& request);
    void answerFcp(std::uint16_t requester, std::vector<std::uint8_t> command);
    void startScan(std::uint32_t generation, std::vector<std::uint8_t> phys);
    void attempt(std::shared_ptr<AsyncRequest> request, AsyncCompletion done, std::uint32_t tries, bool retry);
    TimerId scheduleOwned(Nanos at, std::function<void()> fn);

    Scheduler& sched_;
    UnitConfig config_;
    mutable std::mutex m_;
    Bus* bus_ = nullptr;
    const ieee1394::Node* cableParent_ = nullptr;
    std::uint64_t life_ = 0;  // raised at every power-off: answers of an earlier life are dropped
    bool booted_ = false;
    std::vector<std::uint8_t> bootRom_, fullRom_;
    std::vector<Region> regions_;
    std::vector<std::shared_ptr<UnitProtocol>> protocols_;
    std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> fcpHandler_;
    std::deque<AsyncFault> faults_;
    std::uint32_t irmGeneration_ = ~0u;
    std::uint32_t irm_[7] = {};
    std::vector<PeerRom> peers_;
    std::shared_ptr<UnitTransmitter> tx_;
    std::shared_ptr<UnitReceiver> rx_;
    std::shared_ptr<InputSource> input_;
    std::shared_ptr<OutputSink> output_;
    std::vector<TimerId> timers_;
    UnitStats stats_;
};

// Parses a node's configuration ROM as the units do (bus information block, root and unit
// directories, CRCs); bytes in bus order.
PeerRom parsePeerRom(const std::vector<std::uint8_t>& bytes);

}  // namespace sim::units

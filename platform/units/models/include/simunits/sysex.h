// The system-exclusive endpoint of an HT470 unit: the unit's parameter-memory firmware
// (sim::units::Ht470ParmMemory) as a protocol of the unit. A transport (the transfer
// port) hands it one complete message at a time and sets the sink that carries the unit's
// messages back to the computer; the meter stream runs on the unit's scheduler.
//
// The firmware runs from the end of the unit's boot until it powers off. Powering off ends
// the meter stream (the unit boots with meters off); the memory itself is kept. Each meter
// message measures what the unit's streams carried since the last one (the transmitter's input
// samples, the receiver's decoded samples), unless a test fixed the words (SetMeterWords).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "simunits/unit.h"
#include "simunits/ht470_parmmem.h"

namespace sim::units {

using SysExMessage = std::vector<std::uint8_t>;
// The address a transport gives with a message it hands in (its port, say), which travels with
// that message's replies to the sink; the unit's own messages (the meter stream, a change made on
// its panel) carry kUnitsOwn.
inline constexpr int kUnitsOwn = -1;
// Takes each message the unit sends, in the order the firmware produced them, with the address
// of the message it answers (kUnitsOwn for the unit's own). It runs without any lock of the unit
// or the endpoint, on the thread that is delivering (the one that handed in a message, or the
// scheduler's for the meter stream; a reply produced while another thread delivers is sent by
// that thread, so the address, not the thread, says whom it answers), and must not block. It may
// hand the endpoint another message; that message's replies follow in order.
using SysExSink = std::function<void(SysExMessage message, int replyTo)>;
// Told the unit's external-effect state (Ht470ParmMemory::ExternalEffectState) each time it
// changes, whatever changed it (a message, a panel change, a test's change of the memory), after
// the change's replies went to the sink; without any lock of the endpoint, on the changing thread.
using SysExStateObserver = std::function<void(std::uint8_t state)>;

struct SysExStats {
    std::uint64_t accepted = 0;    // messages the firmware took
    std::uint64_t refused = 0;     // malformed or unknown messages, or the firmware not running
    std::uint64_t sent = 0;        // messages handed to the sink
    std::uint64_t dropped = 0;     // messages produced while no sink was set
    std::uint64_t meterTicks = 0;  // wake-ups of the meter stream
};

class SysExEndpoint final : public UnitProtocol, public std::enable_shared_from_this<SysExEndpoint> {
public:
    using Memory = sim::units::Ht470ParmMemory;
    using MemoryConfig = sim::units::Ht470ParmMemoryConfig;

    static std::shared_ptr<SysExEndpoint> create(MemoryConfig config = {});
    ~SysExEndpoint() override;

    // One complete message (F0 ... F7); its replies reach the sink with replyTo. False, with
    // nothing changed and nothing sent, for a message the firmware refuses and while it is not
    // running.
    bool receive(const std::uint8_t* message, std::size_t length, int replyTo = kUnitsOwn);
    bool receive(const SysExMessage& message, int replyTo = kUnitsOwn) { return receive(message.data(), message.size(), replyTo); }

    // A change made on the unit's panel: stored (clamped) and reported to the computer as its
    // parameter change with the stored value. False, with nothing stored or sent, for an invalid
    // address and while the firmware is not running.
    bool panelChange(std::uint16_t paramId, std::uint16_t instance, std::uint16_t element, std::int32_t value);

    // The transport's sink; null detaches it. Until a sink is set, what the firmware sends is
    // dropped and counted (SysExStats::dropped): nothing is kept for a later transport. A
    // delivery already under way when the sink changes may still reach the old sink once.
    void setSink(SysExSink sink);
    // The observer of the external-effect state; null detaches it.
    void setStateObserver(SysExStateObserver observer);
    // One parameter's value (instance 0, element 0); 0 for an invalid address.
    std::int32_t parameter(std::uint16_t paramId) const;

    bool running() const;
    bool metersOn() const;
    SysExStats stats() const;
    // Interval of the meter stream while it is on.
    Nanos meterPeriod() const { return meterPeriod_; }

    // Runs fn on the firmware's memory under the endpoint's lock (tests; changes made on the
    // unit itself). fn must not call the endpoint; messages go in through receive().
    void withMemory(const std::function<void(Memory&)>& fn);

    // --- UnitProtocol.
    void attach(Unit& unit) override;
    void detach(Unit& unit) override;
    void onBooted(Unit& unit) override;
    void onPowerOff(Unit& unit) override;

private:
    explicit SysExEndpoint(MemoryConfig config);
    // Starts or stops the meter timer to match the firmware; returns a timer to cancel
    // once the lock is released (kNoTimer for none).
    TimerId updateMeterLocked();
    void cancelStale(TimerId stale);
    void meterTick(std::uint64_t ticket, Nanos due);
    void stopRunning();
    // Queues what the firmware produced, each message with replyTo, and, unless another thread is
    // delivering, hands the queue to the sink with the lock released around each call.
    void deliver(std::unique_lock<std::mutex>& lock, sim::units::Messages& out, int replyTo);
    // The observer to tell, when the external-effect state changed since it was last told.
    std::shared_ptr<const SysExStateObserver> stateChangeLocked(std::uint8_t* state);
    static void tell(const std::shared_ptr<const SysExStateObserver>& observer, std::uint8_t state);

    const Nanos meterPeriod_;
    mutable std::mutex m_;
    Memory memory_;
    Scheduler* sched_ = nullptr;
    std::weak_ptr<Unit> unit_;  // whose streams the meters measure
    bool running_ = false;
    std::shared_ptr<const SysExSink> sink_;
    std::shared_ptr<const SysExStateObserver> stateObserver_;
    std::uint8_t toldState_ = 0;  // the external-effect state as last told
    struct Queued {
        SysExMessage message;
        int replyTo = kUnitsOwn;
    };
    std::deque<Queued> queue_;
    bool delivering_ = false;
    bool meterArmed_ = false;
    bool meterFirstTick_ = false;
    std::uint64_t meterTicket_ = 0;  // raised whenever the meter timer is stopped: stale ticks do nothing
    TimerId meterTimer_ = kNoTimer;
    SysExStats stats_;
};

}  // namespace sim::units

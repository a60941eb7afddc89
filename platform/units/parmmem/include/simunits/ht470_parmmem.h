// The HT470 unit's parameter-memory firmware: its own copy of the parameter memory and the
// unit side of the system-exclusive parameter protocol. One complete message goes in, zero
// or more messages come out; the meter stream runs on a caller-supplied clock.
//
// The unit stores what it is sent (clamped to each parameter's range) and applies none of
// the host's dependent-update rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::units {

using Message = std::vector<uint8_t>;
using Messages = std::vector<Message>;

// What a unit model needs from a firmware component that speaks system-exclusive messages.
class SysExComponent {
public:
    virtual ~SysExComponent() = default;
    // One complete message (F0 ... F7) from the host. Replies are appended to out. Returns
    // false, with nothing appended and nothing changed, for a message the unit refuses.
    virtual bool Receive(const uint8_t* message, size_t length, Messages& out) = 0;
    // Advances the component's clock to nowMs (monotonic milliseconds); messages that fall
    // due (the meter stream) are appended to out.
    virtual void Tick(uint64_t nowMs, Messages& out) = 0;
};

struct Ht470ParmMemoryConfig {
    uint8_t deviceNumber = 0;  // low nibble of byte 2 in every message the unit sends
    // Version tokens of the boot, main and IEEE 1394 firmware; each is cut at its field.
    std::string bootVersion = "V1.00";
    std::string mainVersion = "V1.10";
    std::string ieee1394Version = "V1.02";
    bool bigEndianBlobs = true;   // byte order of the blobs in the unit's bulk dumps
    uint32_t meterPeriodMs = 50;  // interval of the meter stream while it is on
    size_t meterWordCount = 80;   // words per meter message
};

class Ht470ParmMemory final : public SysExComponent {
public:
    static constexpr size_t kVersionField = 32;  // bytes of one version string, NUL included
    static constexpr uint16_t kStoreSlots = 2;

    explicit Ht470ParmMemory(Ht470ParmMemoryConfig config = {});

    bool Receive(const uint8_t* message, size_t length, Messages& out) override;
    void Tick(uint64_t nowMs, Messages& out) override;

    // The unit's memory (for tests and the unit model). Get is false for an invalid address.
    bool Get(uint16_t paramId, uint16_t instance, uint16_t element, int32_t* value) const;
    // A change made on the unit itself (front panel): stored clamped, nothing is sent.
    bool Set(uint16_t paramId, uint16_t instance, uint16_t element, int32_t value);
    // A change made on the unit itself that the unit reports to the computer: stored as Set
    // stores it, then its parameter change (an element change for an element above 0) with the
    // stored value is appended to out. False, with nothing stored or sent, for an invalid address.
    bool PanelChange(uint16_t paramId, uint16_t instance, uint16_t element, int32_t value, Messages& out);
    // The memory stored by a store request 1 or 2 (empty before the first store).
    const std::vector<int32_t>& StoredMemory(uint16_t slot) const;
    const std::vector<int32_t>& Memory() const { return values_; }

    bool MetersOn() const { return metersOn_; }
    void SetMeterWords(const std::vector<uint32_t>& words);
    uint8_t DigitalIoSetting() const { return digitalIo_; }
    uint8_t StripInputSetting() const { return stripInput_; }
    const std::string& HostText() const { return hostText_; }

private:
    bool ReceiveBulkDump(const uint8_t* m, size_t n);
    bool ReceiveParameter(const uint8_t* m, size_t n, Messages& out);
    bool ReceiveRequest(const uint8_t* m, size_t n, Messages& out);
    bool ReceiveDumpRequest(const uint8_t* m, size_t n, Messages& out);

    Message Start(uint8_t kind, uint8_t group, uint8_t subCode) const;
    Message VersionReply() const;
    Message MeterMessage() const;
    bool DumpOf(uint32_t block, Message* out) const;
    std::vector<uint8_t> WriteBlob(const char* name, const std::vector<uint16_t>& layout) const;
    bool ReadBlob(const std::vector<uint8_t>& blob, const char* name);

    long Index(uint16_t paramId, uint16_t instance, uint16_t element) const;
    int32_t Clamp(uint16_t paramId, int64_t value) const;

    Ht470ParmMemoryConfig config_;
    std::vector<uint32_t> base_;  // first value index of each parameter
    std::vector<int32_t> values_;
    std::array<std::vector<int32_t>, kStoreSlots> stored_;
    std::vector<uint32_t> meterWords_;
    bool metersOn_ = false;
    uint64_t nextMeterMs_ = 0;
    uint8_t digitalIo_ = 0;
    uint8_t stripInput_ = 0;
    std::string hostText_;
};

}  // namespace sim::units

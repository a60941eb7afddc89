// The HT470 unit's parameter-memory firmware: its own copy of the parameter memory and the
// unit side of the system-exclusive parameter protocol. One complete message goes in, zero
// or more messages come out; the meter stream runs on a caller-supplied clock.
//
// The unit stores what it is sent (clamped to each parameter's range) and applies none of
// the host's dependent-update rules.
//
// Meters: each meter message carries, for the period since the last one, the levels of what the
// unit's streams carried (SetSignalPeaks, handed in before each Tick), in the unit's meter scale:
// 13-bit levels, 2048 steps per decade of amplitude with a full-scale sine's peak at 8170 (1 dB is
// 102.4 steps), 0 for silence and below -79 dB; a sample at the converter's limit (clipping) reads
// kMeterOver. Words 2i and 2i + 1 (bar and peak, both the period's peak) of meter i: 0-19 the
// input channels (MIC 1-8, ADAT 1-8, coaxial S/PDIF L R, optical S/PDIF L R; the transmit stream
// carries the channels of the digital-I/O mode in that order), 20 and 21 the computer's stream
// (DAW return) of the bus PatchDawMeter names, 22 and 23 the output bus PatchOutputMeter names (the
// unit plays the computer's stream of that bus there); words 48 + 2s and 49 + 2s the gain
// reduction of channel strip s (the simulator's strips reduce nothing: 8191), 64 + 2s and 65 + 2s
// the level of the input channel strip s processes (MIC s + 1, or ADAT s + 1 with the strips on
// the digital inputs; nothing in the external-effect mode).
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
    // The peaks (magnitudes of 24-bit samples) per channel of what the unit's streams carried in
    // the meter period now ending: inputs as the transmit stream sends them, outputs as the receive
    // stream decoded them (a channel not given: silence). The next meter message is made from them.
    void SetSignalPeaks(std::vector<uint32_t> inputs, std::vector<uint32_t> outputs);
    // Fixed meter words (tests): sent in place of the measured levels until MeasureMeters.
    void SetMeterWords(const std::vector<uint32_t>& words);
    void MeasureMeters();
    // The meter level of a peak magnitude of 24-bit samples.
    static uint32_t MeterLevel(uint32_t peak);
    static constexpr uint32_t kMeterOver = 0x8000 | 0x1FFF;  // the clip flag with the top level
    static constexpr uint32_t kNoGainReduction = 0x1FFF;
    // The 03 05 setting: the unit's external-effect type, one value with SysExtFxMode (202), 0 to 3.
    uint8_t DigitalIoSetting() const;
    // The external-effect state the unit answers a 03 05 request with (and reports): the type plus
    // kExternalFxModeFlag while SysDioPatchMode (200) is kExternalFxMode.
    uint8_t ExternalEffectState() const;
    static constexpr uint16_t kSysDioPatchMode = 200;
    static constexpr uint16_t kSysExtFxMode = 202;
    static constexpr int32_t kExternalFxMode = 4;
    static constexpr uint8_t kExternalFxModeFlag = 0x40;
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
    std::vector<uint32_t> MeasuredMeterWords() const;
    int32_t Value(uint16_t paramId, uint16_t instance = 0) const;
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
    bool fixedMeters_ = false;
    std::vector<uint32_t> inputPeaks_;
    std::vector<uint32_t> outputPeaks_;
    bool metersOn_ = false;
    uint64_t nextMeterMs_ = 0;
    uint8_t stripInput_ = 0;
    std::string hostText_;
};

}  // namespace sim::units

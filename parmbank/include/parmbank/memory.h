// The parameter memory engine: one unit's values with the dependent-update rules
// (clamping, pairing and mirroring, strip links, morph, reverb presets, routing modes).
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "parmbank/param_table.h"
#include "parmbank/records.h"
#include "parmbank/status.h"

namespace parmbank {

// Write flags.
enum WriteFlag : uint32_t {
    kWriteClamp = 0x1,       // store the nearer bound of an out-of-range value
    kWriteRelative = 0x2,    // the value is added to the current value
    kWriteForce = 0x4,       // mark and run the rules even when the value does not change
    kWriteNoMirror = 0x100,  // do not mirror to the linked partner (blob loads, mirrored writes)
};

class ParmMemory {
public:
    // A memory with the default contents (BuildMemory). The mode is stored with it.
    explicit ParmMemory(int32_t mode = 0);
    ParmMemory(const ParmMemory&) = delete;
    ParmMemory& operator=(const ParmMemory&) = delete;

    int32_t Mode() const { return mode_; }

    // The memory's own recursive lock; every operation below takes it.
    void lock() const { mutex_.lock(); }
    void unlock() const { mutex_.unlock(); }

    // ReadValue: 32-bit, sign-extended for signed and zero-extended for unsigned parameters.
    ParmStatus Read(uint16_t paramId, uint16_t instance, uint16_t element, int32_t* value) const;

    // WriteValue with flags (WriteFlag). changed (optional) tells whether a value changed,
    // this write's or its partner's.
    ParmStatus Write(uint16_t paramId, uint16_t instance, uint16_t element, int32_t value, uint32_t flags, bool* changed = nullptr);

    // Writes each entry up to the kMorphListEnd entry (or the end of the span) with clamping;
    // entries with ids of 227 and more are skipped. Stops at the first write that fails.
    ParmStatus ApplyMorphList(std::span<const MorphTableEntry> entries);

    // Returns and clears the change mask (the OR of the groups changed since the last take).
    uint32_t TakeChangeMask();
    // The change word of one (parameter, instance); 0 for an invalid address.
    uint8_t ChangeWord(uint16_t paramId, uint16_t instance) const;
    // Tests and clears the notify mark of one (parameter, instance).
    bool TakeNotify(uint16_t paramId, uint16_t instance);
    // The same for every instance of a parameter at once: marked[i] is set to 1 for each marked
    // instance i (capacity at least Instances of the parameter), 0 for the others. Returns how
    // many were marked; 0 for an unknown id or a short buffer.
    uint16_t TakeNotifyMarks(uint16_t paramId, uint8_t* marked, uint16_t capacity);
    // Clears every change word and the change mask.
    void ClearChanges();
    // Temporary memories mark nothing: with marking off, writes set no change bits or mask.
    void SetChangeMarking(bool on);
    // ORs notification groups into the change mask.
    void MarkGroups(uint32_t groups);

    // CopyMemory: copies all stored values of another memory (not its change state).
    void CopyFrom(const ParmMemory& other);
    // True when both memories hold the same values.
    bool SameValues(const ParmMemory& other) const;

    // Re-derives the strip-link state of the eight strips (run after a blob load).
    void RederiveStripLinks();

    // The value a morph-controlled strip parameter (index into kMorphedStripParams) takes at
    // morph position 0-120 from morph system `strip`.
    ParmStatus MorphPositionValue(uint16_t strip, int32_t position, uint16_t morphIndex, int32_t* value) const;

private:
    struct Addr {
        const ParmDescriptor* d;
        uint32_t byteOffset;
        uint32_t slot;
    };

    // Every byte 0: the memory the fresh image is built in.
    struct Unfilled {};
    explicit ParmMemory(Unfilled);
    // The image of a memory with the default contents, made once.
    static const std::vector<uint8_t>& FreshImage();

    ParmStatus Locate(uint16_t paramId, uint16_t instance, uint16_t element, Addr* addr) const;
    int32_t Load(const ParmDescriptor& d, uint32_t byteOffset) const;
    bool StoreAt(const ParmDescriptor& d, uint32_t byteOffset, int32_t value);
    int32_t Get(uint16_t paramId, uint16_t instance, uint16_t element = 0) const;
    bool Put(uint16_t paramId, uint16_t instance, int32_t value, uint16_t element = 0);
    bool PutMark(uint16_t paramId, uint16_t instance, int32_t value, uint16_t element = 0);
    void Mark(uint16_t paramId, uint16_t instance);
    bool Partner(const ParmDescriptor& d, uint16_t instance, uint16_t* partner) const;

    void RunRules(const ParmDescriptor& d, uint16_t instance, int32_t oldValue, int32_t newValue);
    void PairingRule(uint16_t channel, int32_t newValue);
    void FaderLinkRule(uint16_t channel, int32_t newValue);
    void MorphRule(uint16_t strip, int32_t position);
    void ReverbTypeRule(int32_t oldValue, int32_t newValue);
    void StripLinkRule();
    void SoloRule(bool modeWritten);
    void StripResetRule(uint16_t writtenId, int32_t oldValue, int32_t newValue);

    bool StripLinkAllowed(uint16_t strip) const;
    bool StripPairEqual(uint16_t even, uint16_t odd) const;
    void CopyStrip(uint16_t from, uint16_t to);

    mutable std::recursive_mutex mutex_;
    std::vector<uint8_t> image_;
    std::vector<uint8_t> changes_;
    uint32_t changeMask_ = 0;
    bool marking_ = true;
    int32_t mode_ = 0;
};

// Solo availability of bus k (0-9) on channel a (0-19; 0 for DAW solos) by SysDioPatchMode.
bool SoloAvailable(int32_t dioPatchMode, uint16_t channel, uint16_t bus);

// Morph interpolation of one value between two rows at position 0-120, limited to the
// range of the morph-controlled parameter at index morphIndex.
int32_t InterpolateMorph(int32_t lower, int32_t upper, int32_t position, uint16_t morphIndex);

}  // namespace parmbank

/*
 * Holds a set of parameter values as one packed byte image, with a change byte per parameter
 * instance and a mask of changed groups beside it. Write takes a single value in: it finds the
 * bytes through the parameter table, checks the range, stores, marks, runs the rule the table
 * selects and repeats the write on a linked partner. Rules store derived values through Put,
 * PutMark and Mark, which run no rules themselves, so a rule starts no chain. Those helpers rely
 * on their caller's lock; the mutex is recursive because Write calls itself and a rule may call a
 * locking method.
 */
#include "parmbank/memory.h"

#include <algorithm>
#include <cstring>

namespace parmbank {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

bool In(uint16_t id, uint16_t first, uint16_t last)
{
    return id >= first && id <= last;
}

// Block-1 parameters: the channel parameters 0-45 and ChFaderLinkOnf.
template <typename F>
void ForEachChannelParam(F&& f)
{
    for (uint16_t id = ChPairOnf; id <= ChSendBus10Pan; ++id) {
        f(id);
    }
    f(static_cast<uint16_t>(ChFaderLinkOnf));
}

bool IsSendPan(uint16_t id)
{
    return In(id, ChSendBus1Pan, ChSendBus10Pan);
}

bool IsSendLevel(uint16_t id)
{
    return In(id, ChSendBus1Level, ChSendBus10Level);
}

// Parameters that a partner write leaves alone: the link flags always, the phase and the
// send pans except on channels 16-19.
bool MirrorExcluded(uint16_t id, uint16_t instance)
{
    if (id == ChFaderLinkOnf || id == FxStereoLinkOnf) {
        return true;
    }
    if (id == ChPhaseOnf || IsSendPan(id)) {
        return instance < 16;
    }
    return false;
}

// A signed 1-byte parameter whose range reaches above 127 (the morph system's id and name
// characters) holds a byte: a value read back sign-extended names the same byte.
int64_t FoldByteValue(const ParmDescriptor& d, int64_t v)
{
    // A stored 200 loads as -56. A relative write of +1 then gives -55, which folds to 201 and
    // passes the 0 to 255 range check.
    if (d.IsSigned() && d.size == 1 && d.maximum > 127 && v >= -128 && v < 0) {
        return v + 256;
    }
    return v;
}

}  // namespace

bool SoloAvailable(int32_t m, uint16_t a, uint16_t k)
{
    // SoloRule passes the patch mode, the channel and the bus counted from 0. In mode 1, for
    // example, channels 14 and 15 and bus indexes 7 and 9 drop out while index 8 stays.
    switch (m) {
    case 0:
        return a < 16 && k < 8;
    case 1:
        return (a <= 13 || a == 16 || a == 17) && (k < 7 || k == 8);
    case 2:
        return (a <= 11 || a == 16 || a == 17) && (k < 6 || k == 8);
    case 3:
        return (a <= 7 || (a >= 16 && a <= 19)) && (k <= 3 || k == 8 || k == 9);
    case 4:
        return a <= 7 && k <= 3;
    default:
        return false;
    }
}

int32_t InterpolateMorph(int32_t lower, int32_t upper, int32_t position, uint16_t morphIndex)
{
    // f = p / 15 - k; value = trunc(f x (upper - lower) + lower), computed exactly.
    const int32_t k = position / 15;
    // At either end of the travel the remainder is 0, so the result is simply the lower value.
    const int32_t r = (position <= 0 || k >= 8) ? 0 : position - 15 * k;
    // Position 22 between 165 and 147 gives k = 1, r = 7 and (7 x -18 + 2475) / 15 = 156.6, cut to
    // 156. Dividing once, at the end, keeps the fraction until then.
    int32_t v = (r * (upper - lower) + 15 * lower) / 15;
    const ParmDescriptor& d = *Descriptor(kMorphedStripParams[morphIndex]);
    return std::clamp(v, d.minimum, d.maximum);
}

ParmMemory::ParmMemory(int32_t mode) : image_(FreshImage()), changes_(ChangeSlotCount()), mode_(mode) {}

// Starts from zero bytes instead of the default image, because FreshImage builds that image
// through this constructor.
ParmMemory::ParmMemory(Unfilled) : image_(ImageSize()), changes_(ChangeSlotCount()) {}

// The default contents do not depend on the mode: every memory starts as a copy of one image,
// made by the first (a walk over every address and element takes a thousand times the copy).
const std::vector<uint8_t>& ParmMemory::FreshImage()
{
    // A static local is initialized once even if several threads create their first memory
    // together; later calls just return the reference.
    static const std::vector<uint8_t> image = [] {
        // The mode constructor would call FreshImage again while this static is still being
        // initialized, so the Unfilled one is required here.
        ParmMemory fresh{Unfilled{}};
        for (const ParmDescriptor& d : ParmTable()) {
            const uint16_t instances = Instances(d);
            for (uint16_t i = 0; i < instances; ++i) {
                for (uint16_t e = 0; e < d.ArrayLength(); ++e) {
                    fresh.Put(d.paramId, i, FreshValue(d, i, e), e);
                }
            }
        }
        return std::move(fresh.image_);
    }();
    return image;
}

// Turns an id, instance and element into a byte position and a change slot. On failure addr is
// left untouched, so callers must test the status before using it.
ParmStatus ParmMemory::Locate(uint16_t paramId, uint16_t instance, uint16_t element, Addr* addr) const
{
    const ParmDescriptor* d = Descriptor(paramId);
    if (!d) {
        return ParmStatus::BadId;
    }
    if (instance >= Instances(*d)) {
        return ParmStatus::BadInstance;
    }
    if (element >= d->ArrayLength()) {
        return ParmStatus::BadElement;
    }
    addr->d = d;
    // Instances lie one after another, each with its elements together: element 3 of instance 2 in
    // a 256-byte array sits 2 x 256 + 3 = 515 bytes past the parameter's offset.
    addr->byteOffset = d->offset + (uint32_t(instance) * d->ArrayLength() + element) * d->size;
    addr->slot = d->slot + instance;
    return ParmStatus::Ok;
}

// Assembles the value low byte first, the order StoreAt writes, whatever the byte order of the
// machine.
int32_t ParmMemory::Load(const ParmDescriptor& d, uint32_t at) const
{
    uint32_t raw = 0;
    for (uint32_t b = 0; b < d.size; ++b) {
        raw |= uint32_t(image_[at + b]) << (8 * b);
    }
    if (d.IsSigned() && d.size < 4) {
        const uint32_t sign = 1u << (8 * d.size - 1);
        // Sign extension without a branch: for one byte, 0xF0 ^ 0x80 = 0x70, and 0x70 - 0x80 wraps
        // to 0xFFFFFFF0, which is -16.
        raw = (raw ^ sign) - sign;
    }
    return static_cast<int32_t>(raw);
}

// Keeps only the low d.size bytes of the value and reports whether a stored byte differed, so each
// comparison must come before its overwrite.
bool ParmMemory::StoreAt(const ParmDescriptor& d, uint32_t at, int32_t value)
{
    bool changed = false;
    const uint32_t raw = static_cast<uint32_t>(value);
    for (uint32_t b = 0; b < d.size; ++b) {
        const uint8_t byte = static_cast<uint8_t>(raw >> (8 * b));
        changed |= image_[at + b] != byte;
        image_[at + b] = byte;
    }
    return changed;
}

// A bad address reads as 0, which cannot be told from a stored 0; Read returns the status as well.
int32_t ParmMemory::Get(uint16_t paramId, uint16_t instance, uint16_t element) const
{
    Addr a;
    return Ok(Locate(paramId, instance, element, &a)) ? Load(*a.d, a.byteOffset) : 0;
}

// Stores without a range check, mark or rule. False means either a bad address or a value that was
// already there.
bool ParmMemory::Put(uint16_t paramId, uint16_t instance, int32_t value, uint16_t element)
{
    Addr a;
    return Ok(Locate(paramId, instance, element, &a)) && StoreAt(*a.d, a.byteOffset, value);
}

bool ParmMemory::PutMark(uint16_t paramId, uint16_t instance, int32_t value, uint16_t element)
{
    const bool changed = Put(paramId, instance, value, element);
    if (changed) {
        Mark(paramId, instance);
    }
    return changed;
}

// Can be called without a value change, which the rules use to announce a whole set of parameters.
// Does nothing while marking is off or for a bad address.
void ParmMemory::Mark(uint16_t paramId, uint16_t instance)
{
    const ParmDescriptor* d = Descriptor(paramId);
    if (!marking_ || !d || instance >= Instances(*d)) {
        return;
    }
    // The slot belongs to the instance, so a change to one array element marks the whole array.
    changes_[d->slot + instance] |= static_cast<uint8_t>(d->changeBits);
    changeMask_ |= d->group;
}

ParmStatus ParmMemory::Read(uint16_t paramId, uint16_t instance, uint16_t element, int32_t* value) const
{
    Lock lock(mutex_);
    Addr a;
    const ParmStatus s = Locate(paramId, instance, element, &a);
    // A null value pointer is allowed and turns the call into an address check.
    if (Ok(s) && value) {
        *value = Load(*a.d, a.byteOffset);
    }
    return s;
}

ParmStatus ParmMemory::Write(uint16_t paramId, uint16_t instance, uint16_t element, int32_t value, uint32_t flags, bool* changed)
{
    Lock lock(mutex_);
    if (changed) {
        *changed = false;
    }
    Addr a;
    ParmStatus s = Locate(paramId, instance, element, &a);
    if (!Ok(s)) {
        return s;
    }
    const ParmDescriptor& d = *a.d;
    const int32_t old = Load(d, a.byteOffset);
    // The sum is made in 64 bits, so a large relative step cannot overflow before the range check.
    int64_t next = (flags & kWriteRelative) ? int64_t(old) + value : int64_t(value);
    next = FoldByteValue(d, next);
    if (next < d.minimum || next > d.maximum) {
        // Without kWriteClamp an out-of-range value is refused before anything is stored or
        // marked.
        if (!(flags & kWriteClamp)) {
            return ParmStatus::OutOfRange;
        }
        next = std::clamp<int64_t>(next, d.minimum, d.maximum);
    }
    const int32_t stored = static_cast<int32_t>(next);
    const bool differs = StoreAt(d, a.byteOffset, stored);
    // kWriteForce marks the parameter and calls its rule even when the stored value stays the
    // same.
    if (differs || (flags & kWriteForce)) {
        Mark(paramId, instance);
        RunRules(d, instance, old, Load(d, a.byteOffset));
    }
    bool partnerChanged = false;
    uint16_t partner = 0;
    // The partner is looked up after the rules have run, so a pairing switched on by this very
    // write already counts.
    if (!(flags & kWriteNoMirror) && !MirrorExcluded(paramId, instance) && Partner(d, instance, &partner)) {
        // kWriteNoMirror stops the partner from writing back here. The raw value and flags are
        // passed on, so a relative write adds the same step to the partner's own value.
        s = Write(paramId, partner, element, value, flags | kWriteNoMirror, &partnerChanged);
    }
    if (changed) {
        *changed = differs || partnerChanged;
    }
    return s;
}

// Finds the instance that must follow a write, if the link flag covering it is on. Flipping the
// lowest bit swaps neighbours, such as 4 and 5.
bool ParmMemory::Partner(const ParmDescriptor& d, uint16_t instance, uint16_t* partner) const
{
    switch (d.blockId) {
    case kBlockInputChannel:
        if (Get(ChPairOnf, instance) != 1) {
            return false;
        }
        // Paired channels keep separate send levels until the fader link is on as well.
        if (IsSendLevel(d.paramId) && Get(ChFaderLinkOnf, instance) != 1) {
            return false;
        }
        *partner = instance ^ 1;
        return true;
    case kBlockChannelStrip:
    case kBlockMorphSystem:
        if (Get(FxStereoLinkOnf, instance) != 1) {
            return false;
        }
        *partner = instance ^ 1;
        return true;
    case kBlockMorphRow: {
        // Morph rows of one strip lie together, so the partner is the same row in the other strip:
        // instance 13 is row 4 of strip 1, and its partner is 13 - 9 = 4.
        const uint16_t strip = instance / kMorphRowsPerSystem;
        if (Get(FxStereoLinkOnf, strip) != 1) {
            return false;
        }
        *partner = static_cast<uint16_t>(instance + kMorphRowsPerSystem * ((strip ^ 1) - strip));
        return true;
    }
    default:
        return false;
    }
}

void ParmMemory::RunRules(const ParmDescriptor& d, uint16_t instance, int32_t oldValue, int32_t newValue)
{
    // kRuleOwn is compared as a whole value and ends here; other selectors are bit flags that may
    // be combined.
    if (d.ruleSelector == kRuleOwn) {
        switch (d.paramId) {
        case ChPairOnf:
            PairingRule(instance, newValue);
            break;
        case ChFaderLinkOnf:
            FaderLinkRule(instance, newValue);
            break;
        case FxMorphValue:
            MorphRule(instance, newValue);
            break;
        case FxRevType:
            ReverbTypeRule(oldValue, newValue);
            break;
        default:
            break;
        }
        return;
    }
    // The reset goes first, so the link rule below compares strips in their reset state.
    if (d.ruleSelector & kRuleStripReset) {
        StripResetRule(d.paramId, oldValue, newValue);
    }
    // FxStereoLinkOnf also carries this flag, so a value written to it that disagrees with the
    // derived link is replaced within the same call.
    if (d.ruleSelector & kRuleStripLinks) {
        StripLinkRule();
    }
    if (d.ruleSelector & kRuleSolo) {
        SoloRule(d.paramId == SysDioPatchMode);
    }
}

// Sets both flags of the pair and, when switched on, copies the even channel to the odd one,
// whichever of the two was written.
void ParmMemory::PairingRule(uint16_t channel, int32_t on)
{
    const uint16_t even = channel & ~1u;
    const uint16_t odd = channel | 1u;
    Put(ChPairOnf, even, on ? 1 : 0);
    Put(ChPairOnf, odd, on ? 1 : 0);
    if (on) {
        // The odd channel's own fader link decides whether its ten send levels are overwritten by
        // the copy.
        const bool oddFaderLink = Get(ChFaderLinkOnf, odd) != 0;
        ForEachChannelParam([&](uint16_t id) {
            if (id == ChPairOnf || id == ChPhaseOnf || IsSendPan(id) || (IsSendLevel(id) && !oddFaderLink)) {
                return;
            }
            PutMark(id, odd, Get(id, even));
        });
    }
    // Both channels are marked whether or not a value changed, and on unpairing too. This also
    // covers the pair flags, stored above without a mark.
    ForEachChannelParam([&](uint16_t id) {
        if (id == ChPhaseOnf || id == ChFaderLinkOnf || IsSendPan(id)) {
            return;
        }
        Mark(id, even);
        Mark(id, odd);
    });
    // Strip links depend on the pair flags, and the copy may have changed solo flags, so both are
    // derived again last.
    StripLinkRule();
    SoloRule(false);
}

// The partner's flag follows whether or not the channels are paired. Levels are copied only for a
// pair, and from the written channel, not from the even one.
void ParmMemory::FaderLinkRule(uint16_t channel, int32_t value)
{
    const uint16_t partner = channel ^ 1u;
    PutMark(ChFaderLinkOnf, partner, value);
    if (value == 1 && Get(ChPairOnf, channel) == 1) {
        for (uint16_t id = ChSendBus1Level; id <= ChSendBus10Level; ++id) {
            Put(id, partner, Get(id, channel));
            Mark(id, partner);
        }
    }
}

// Recomputes the morphed strip parameters for the new position and marks each of them, changed or
// not.
void ParmMemory::MorphRule(uint16_t strip, int32_t position)
{
    for (uint16_t i = 0; i < kMorphRowParamCount; ++i) {
        int32_t v = 0;
        MorphPositionValue(strip, position, i, &v);
        Put(kMorphedStripParams[i], strip, v);
        Mark(kMorphedStripParams[i], strip);
    }
}

ParmStatus ParmMemory::MorphPositionValue(uint16_t strip, int32_t position, uint16_t morphIndex, int32_t* value) const
{
    Lock lock(mutex_);
    if (strip >= kStrips || morphIndex >= kMorphRowParamCount || !value) {
        return ParmStatus::BadInstance;
    }
    position = std::clamp(position, 0, 120);
    const int32_t k = position / 15;
    // Position 50 gives k = 3, so rows 3 and 4 are blended. Position 120 gives k = 8, where both
    // rows must be 8 because there is no row 9.
    const uint16_t lowerRow = (position == 0 || k >= 8) ? (k >= 8 ? 8 : 0) : k;
    const uint16_t upperRow = (position == 0 || k >= 8) ? lowerRow : k + 1;
    const uint16_t base = strip * kMorphRowsPerSystem;
    const uint16_t id = MorphCompAttack + morphIndex;
    *value = InterpolateMorph(Get(id, base + lowerRow), Get(id, base + upperRow), position, morphIndex);
    return ParmStatus::Ok;
}

void ParmMemory::ReverbTypeRule(int32_t oldValue, int32_t newValue)
{
    // Keeping the same type leaves edited reverb values alone, even on a forced write. The bounds
    // protect the index into kReverbPresets.
    if (oldValue == newValue || newValue < 0 || newValue > 2) {
        return;
    }
    for (int i = 0; i < 7; ++i) {
        Put(kReverbPresetParams[i], 0, kReverbPresets[newValue][i]);
    }
    // Nine ids are marked although seven are stored, so the whole run from time to decay is
    // announced.
    for (uint16_t id = FxRevTime; id <= FxRevDecay; ++id) {
        Mark(id, 0);
    }
}

// Works out from the patch modes and channel pairs whether strip s should be linked. Mode 4 looks
// at the external effect mode and ignores pairing.
bool ParmMemory::StripLinkAllowed(uint16_t s) const
{
    const int32_t m = Get(SysDioPatchMode, 0);
    const int32_t e = Get(SysCompEqPatchMode, 0);
    auto pair = [&](int channel) { return Get(ChPairOnf, static_cast<uint16_t>(channel)) == 1; };
    if (m == 4) {
        const int32_t fx = Get(SysExtFxMode, 0);
        return fx == 1 || fx == 3;
    }
    if (m < 0 || m > 4) {
        return false;
    }
    if (e == 0) {
        return pair(s);
    }
    // Here strips sit on other channels. In mode 1 strips 0 to 5 follow channels 8 to 13 and strip
    // 6 follows 16; in mode 3 strips 0 and 1 follow 18 and 19.
    switch (m) {
    case 0:
        return pair(s + 8);
    case 1:
        return s >= 6 ? pair(s + 10) : pair(s + 8);
    case 2:
        return s <= 3 ? pair(s + 8) : s <= 5 ? pair(s + 12) : false;
    case 3:
        return s <= 1 ? pair(s + 18) : s <= 3 ? pair(s + 14) : false;
    default:
        return false;
    }
}

// Leaves out the link flag, which StripLinkRule updates one strip at a time. It must cover the
// same parameters as CopyStrip, or linked strips would be copied again at each run of the rule.
bool ParmMemory::StripPairEqual(uint16_t even, uint16_t odd) const
{
    for (uint16_t id = FxStereoLinkOnf + 1; id <= FxEqPeqGain; ++id) {
        if (Get(id, even) != Get(id, odd)) {
            return false;
        }
    }
    for (uint16_t id : {uint16_t(MorphSystemName), uint16_t(MorphSystemId)}) {
        for (uint16_t e = 0; e < Descriptor(id)->ArrayLength(); ++e) {
            if (Get(id, even, e) != Get(id, odd, e)) {
                return false;
            }
        }
    }
    for (uint16_t row = 0; row < kMorphRowsPerSystem; ++row) {
        for (uint16_t id = MorphCompAttack; id <= MorphEqPeqGain; ++id) {
            if (Get(id, even * kMorphRowsPerSystem + row) != Get(id, odd * kMorphRowsPerSystem + row)) {
                return false;
            }
        }
    }
    return true;
}

// Marks only what really changes, so copying onto an equal strip announces nothing.
void ParmMemory::CopyStrip(uint16_t from, uint16_t to)
{
    for (uint16_t id = FxStereoLinkOnf + 1; id <= FxEqPeqGain; ++id) {
        PutMark(id, to, Get(id, from));
    }
    for (uint16_t id : {uint16_t(MorphSystemName), uint16_t(MorphSystemId)}) {
        for (uint16_t e = 0; e < Descriptor(id)->ArrayLength(); ++e) {
            PutMark(id, to, Get(id, from, e), e);
        }
    }
    for (uint16_t row = 0; row < kMorphRowsPerSystem; ++row) {
        for (uint16_t id = MorphCompAttack; id <= MorphEqPeqGain; ++id) {
            PutMark(id, to * kMorphRowsPerSystem + row, Get(id, from * kMorphRowsPerSystem + row));
        }
    }
}

void ParmMemory::StripLinkRule()
{
    for (uint16_t s = 0; s < kStrips; ++s) {
        const int32_t link = StripLinkAllowed(s) ? 1 : 0;
        const uint16_t even = s & ~1u;
        const uint16_t odd = s | 1u;
        // A strip is touched when its flag is out of date or when a linked pair has drifted apart.
        // The even strip is the source in both cases.
        if (link != Get(FxStereoLinkOnf, s) || (link == 1 && !StripPairEqual(even, odd))) {
            PutMark(FxStereoLinkOnf, s, link);
            if (link == 1) {
                CopyStrip(even, odd);
            }
        }
    }
}

// Clears solos the new patch mode does not offer, then derives SysSoloOnf. The clearing must come
// first, or a solo about to vanish would still count.
void ParmMemory::SoloRule(bool modeWritten)
{
    if (modeWritten) {
        const int32_t m = Get(SysDioPatchMode, 0);
        for (uint16_t k = 0; k < 10; ++k) {
            for (uint16_t a = 0; a < kInputChannels; ++a) {
                if (!SoloAvailable(m, a, k)) {
                    PutMark(ChSendBus1SoloOnf + k, a, 0);
                }
            }
            // Channel 0 is available in modes 0 to 4, so passing it leaves only the bus to be
            // tested.
            if (!SoloAvailable(m, 0, k)) {
                PutMark(DawSendBus1SoloOnf + k, 0, 0);
            }
        }
    }
    bool any = false;
    for (uint16_t k = 0; k < 10 && !any; ++k) {
        any = Get(DawSendBus1SoloOnf + k, 0) == 1;
        for (uint16_t a = 0; a < kInputChannels && !any; ++a) {
            any = Get(ChSendBus1SoloOnf + k, a) == 1;
        }
    }
    PutMark(SysSoloOnf, 0, any ? 1 : 0);
}

void ParmMemory::StripResetRule(uint16_t writtenId, int32_t oldValue, int32_t newValue)
{
    const int32_t dio = Get(SysDioPatchMode, 0);
    const int32_t compEq = Get(SysCompEqPatchMode, 0);
    // This value is derived on each run: 2 while the patch mode is 4, otherwise the current
    // comp/EQ mode.
    PutMark(SysStoredCompEqPatchMode, 0, dio == 4 ? 2 : compEq);
    bool reset = false;
    switch (writtenId) {
    case SysCompEqPatchMode:
        reset = oldValue != newValue;
        break;
    case SysDioPatchMode:
        // Only entering or leaving mode 4 counts: 3 to 4 resets the strips, 1 to 2 does not.
        reset = (oldValue == 4) != (newValue == 4);
        break;
    case SysStoredCompEqPatchMode:
        reset = (dio == 4 && newValue == 2) || newValue != compEq;
        break;
    default:
        break;
    }
    if (!reset) {
        return;
    }
    for (uint16_t s = 0; s < kStrips; ++s) {
        // Put does not start MorphRule, so the loop below loads the strip's own morph row 0, the
        // row that position 0 selects.
        Put(FxMorphValue, s, 0);
        Put(FxCompBypass, s, 0);
        Put(FxCompDrive, s, 100);
        Put(FxEqBypass, s, 0);
        for (uint16_t i = 0; i < kMorphRowParamCount; ++i) {
            Put(kMorphedStripParams[i], s, Get(MorphCompAttack + i, s * kMorphRowsPerSystem));
        }
        for (uint16_t id = FxStereoLinkOnf; id <= FxEqPeqGain; ++id) {
            Mark(id, s);
        }
    }
}

void ParmMemory::RederiveStripLinks()
{
    Lock lock(mutex_);
    StripLinkRule();
}

// Holds the lock across the whole list, while each entry still goes through the rules and
// mirroring of Write. Unknown ids are skipped; another failure stops the list and leaves earlier
// entries written.
ParmStatus ParmMemory::ApplyMorphList(std::span<const MorphTableEntry> entries)
{
    Lock lock(mutex_);
    for (const MorphTableEntry& e : entries) {
        if (e.paramId == kMorphListEnd) {
            break;
        }
        if (e.paramId >= kParamCount) {
            continue;
        }
        const ParmStatus s = Write(e.paramId, e.channel, e.element, e.value, kWriteClamp);
        if (!Ok(s)) {
            return s;
        }
    }
    return ParmStatus::Ok;
}

// Reads and clears under one lock, so a mark set by another thread is not lost in between. The
// per-instance change bytes stay as they are.
uint32_t ParmMemory::TakeChangeMask()
{
    Lock lock(mutex_);
    const uint32_t mask = changeMask_;
    changeMask_ = 0;
    return mask;
}

uint8_t ParmMemory::ChangeWord(uint16_t paramId, uint16_t instance) const
{
    Lock lock(mutex_);
    Addr a;
    return Ok(Locate(paramId, instance, 0, &a)) ? changes_[a.slot] : 0;
}

// Clears the notify bit alone; the other change bits of the slot remain for ChangeWord.
bool ParmMemory::TakeNotify(uint16_t paramId, uint16_t instance)
{
    Lock lock(mutex_);
    Addr a;
    if (!Ok(Locate(paramId, instance, 0, &a)) || !(changes_[a.slot] & kChangeNotify)) {
        return false;
    }
    changes_[a.slot] &= static_cast<uint8_t>(~kChangeNotify);
    return true;
}

void ParmMemory::ClearChanges()
{
    Lock lock(mutex_);
    std::fill(changes_.begin(), changes_.end(), 0);
    changeMask_ = 0;
}

// Turning marking off does not stop writes or rules, and marks already set stay.
void ParmMemory::SetChangeMarking(bool on)
{
    Lock lock(mutex_);
    marking_ = on;
}

// Takes the notify bits of one parameter in a single pass, writing 0 or 1 for each instance and
// returning how many were set. A buffer that is too small gives 0 and takes nothing.
uint16_t ParmMemory::TakeNotifyMarks(uint16_t paramId, uint8_t* marked, uint16_t capacity)
{
    const ParmDescriptor* d = Descriptor(paramId);
    const uint16_t instances = d ? Instances(*d) : 0;  // asked once, not at every step of the walk below
    if (!d || !marked || capacity < instances) {
        return 0;
    }
    Lock lock(mutex_);
    uint16_t found = 0;
    for (uint16_t i = 0; i < instances; ++i) {
        uint8_t& word = changes_[d->slot + i];
        marked[i] = (word & kChangeNotify) ? 1 : 0;
        if (marked[i]) {
            word = static_cast<uint8_t>(word & ~kChangeNotify);
            ++found;
        }
    }
    return found;
}

// Sets group bits only, so no single parameter shows as changed.
void ParmMemory::MarkGroups(uint32_t groups)
{
    Lock lock(mutex_);
    if (marking_) {
        changeMask_ |= groups;
    }
}

// Copies values but neither marks nor mode, and runs no rules. Locking both mutexes through
// scoped_lock lets two memories copy from each other at once without deadlock.
void ParmMemory::CopyFrom(const ParmMemory& other)
{
    if (&other == this) {
        return;
    }
    std::scoped_lock both(mutex_, other.mutex_);
    image_ = other.image_;
}

bool ParmMemory::SameValues(const ParmMemory& other) const
{
    if (&other == this) {
        return true;
    }
    std::scoped_lock both(mutex_, other.mutex_);
    return image_ == other.image_;
}

}  // namespace parmbank

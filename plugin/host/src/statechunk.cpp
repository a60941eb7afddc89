#include "quellmark/statechunk.h"

#include <cstring>
#include <vector>

#include "quellmark/presetfile.h"

namespace Quellmark::Vst::MyVst {

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
inline namespace fx {
#endif

namespace jf = JFRAMEWORK_NAMESPACE;

namespace {

using jf::JAddressMapEntry;
using jf::JT4RParameterStorage;
using jf::kEffectEditorBuild;

constexpr uint16 kMorphNameAddress = 206;
constexpr uint16 kMorphIdAddress = 226;
constexpr uint16 kMorphPointFirstAddress = 207;
constexpr int32 kMorphPointValues = 17;
constexpr int32 kMorphPoints = 9;
constexpr int32 kMorphPointSize = 40;
constexpr int32 kKadeTrailerSize = 120;
constexpr int32 kKadeBodySize = jf::kKadeBlockSize;  // header, points and trailer
constexpr char8 kKadeMagic[4] = {'K', 'A', 'D', 'E'};

// A record of the chunk's first part: the addresses the memory holds, the morph position apart.
bool isRecordAddress(uint16 address)
{
    return address <= kLastRecordAddress && address != kMorphPositionAddress;
}

bool isStrip(int32 kind)
{
    return kind == jf::kEffectMonoStrip || kind == jf::kEffectStereoStrip;
}

class Writer {
public:
    void u16(uint16 v)
    {
        bytes_.push_back(static_cast<uint8>(v));
        bytes_.push_back(static_cast<uint8>(v >> 8));
    }
    void u16BigEndian(uint16 v)
    {
        bytes_.push_back(static_cast<uint8>(v >> 8));
        bytes_.push_back(static_cast<uint8>(v));
    }
    void i32(int32 v)
    {
        const auto u = static_cast<uint32>(v);
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8>(u >> (8 * i)));
    }
    void byte(uint8 v) { bytes_.push_back(v); }
    void zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    std::vector<uint8>& bytes() { return bytes_; }

private:
    std::vector<uint8> bytes_;
};

uint16 le16(const uint8* b)
{
    return static_cast<uint16>(b[0] | b[1] << 8);
}

int32 le32(const uint8* b)
{
    return static_cast<int32>(static_cast<uint32>(b[0]) | static_cast<uint32>(b[1]) << 8 | static_cast<uint32>(b[2]) << 16 |
                              static_cast<uint32>(b[3]) << 24);
}

bool readExact(IBStream* stream, void* bytes, int32 count)
{
    int32 done = 0;
    return stream->read(bytes, count, &done) == kResultOk && done == count;
}

// Whether the stream's first bytes are a preset file's header id ("VST3"); the position is kept.
bool startsLikePresetFile(IBStream* stream, int64 position)
{
    char8 id[4] = {};
    int64 at = -1;
    const bool read = stream->seek(0, IBStream::kIBSeekSet, &at) == kResultOk && readExact(stream, id, 4);
    (void)stream->seek(position, IBStream::kIBSeekSet, &at);  // the caller checks the position it gets back
    return read && isEqualID(id, getChunkID(kHeader));
}

// The bytes of a strip chunk: those its preset file's "Comp" entry names when the stream is a
// preset file, else those from the chunk's start to the end of the stream. The stream is back at
// the start afterwards.
bool stripChunkSize(IBStream* stream, int64& size)
{
    int64 start = 0;
    if (stream->tell(&start) != kResultOk) return false;
    bool named = false;
    bool listed = false;
    {
        PresetFile file(stream);
        listed = file.readChunkList();
        if (listed)
            if (const PresetFile::Entry* comp = file.getEntry(kComponentState)) {
                size = comp->size;
                named = true;
            }
    }
    // The effect editors refuse a preset file whose chunk list is not there to read.
    if (kEffectEditorBuild && !listed && startsLikePresetFile(stream, start)) return false;
    if (!named) {
        int64 end = 0;
        if (stream->seek(0, IBStream::kIBSeekEnd, &end) != kResultOk) return false;
        size = end - start;
    }
    int64 back = -1;
    return stream->seek(start, IBStream::kIBSeekSet, &back) == kResultOk && back == start;
}

}  // namespace

tresult Component::queryInterface(const TUID, void** obj)
{
    if (obj) *obj = nullptr;
    return kNoInterface;
}

tresult Component::getState(IBStream* state)
{
    if (!state || !storage_) return kResultFalse;
    if (kEffectEditorBuild && !memory_) return kResultFalse;
    // A value the memory does not give is stored as 0.
    const auto value = [this](uint16 address, uint16 channel, uint16 element) {
        INT32 v = 0;
        return SUCCEEDED(memory_->GetValue(address, channel, &v, element)) ? v : 0;
    };
    // Without a memory: the storage's own value of the entry, as it goes to a unit (plain + 0.5
    // truncated).
    const auto ownValue = [this](const JAddressMapEntry& e) {
        if (e.index < 0 || e.index >= storage_->getParameterCount()) return 0;
        return static_cast<int32>(storage_->getPlainValue(e.index) + 0.5f);
    };
    Writer w;
    for (const JAddressMapEntry& e : storage_->getAddressMap()) {
        if (!isRecordAddress(e.address)) continue;
        w.u16(e.address);
        w.i32(memory_ ? value(e.address, channel_, 0) : ownValue(e));
    }
    // The effect editors' reverb maps 130 ... 139 only; its chunk still carries 128 as the VST3
    // plug-ins' does.
    if (kEffectEditorBuild && jf::isReverbEffectKind(storage_->getEffectKind())) {
        w.u16(kOptionalReverbAddress);
        w.i32(value(kOptionalReverbAddress, channel_, 0));
    }
    if (memory_ && isStrip(storage_->getEffectKind())) {
        w.u16(kMorphPositionAddress);
        w.i32(value(kMorphPositionAddress, channel_, 0));
        w.u16(kKadeTag);
        int32 named = 0;
        for (; named < kKadeNameSize; ++named) {
            const int32 c = value(kMorphNameAddress, channel_, static_cast<uint16>(named));
            if (c == 0) break;
            w.byte(static_cast<uint8>(c));
        }
        w.zeros(static_cast<std::size_t>(kKadeNameSize - named));
        for (char8 c : kKadeMagic) w.byte(static_cast<uint8>(c));
        w.zeros(4);
        w.byte(1);
        w.zeros(7);
        for (uint16 i = 0; i < 4; ++i) w.byte(static_cast<uint8>(value(kMorphIdAddress, channel_, i)));
        w.zeros(12);
        for (int32 j = 0; j < kMorphPoints; ++j) {
            const auto pointChannel = static_cast<uint16>(channel_ * kMorphPoints + j);
            for (int32 k = 0; k < kMorphPointValues; ++k)
                w.u16BigEndian(static_cast<uint16>(value(static_cast<uint16>(kMorphPointFirstAddress + k), pointChannel, 0)));
            w.zeros(kMorphPointSize - 2 * kMorphPointValues);
        }
        w.zeros(kKadeTrailerSize);
    }
    std::vector<uint8>& bytes = w.bytes();
    const auto size = static_cast<int32>(bytes.size());
    int32 written = 0;
    return state->write(bytes.data(), size, &written) == kResultOk && written == size ? kResultOk : kResultFalse;
}

tresult Component::setState(IBStream* state)
{
    if (!state || !storage_) return kResultFalse;
    if (kEffectEditorBuild && !memory_) return kResultFalse;
    const bool strip = isStrip(storage_->getEffectKind());
    int64 size = 0;
    if (strip && !stripChunkSize(state, size)) return kResultFalse;

    // Every record is read and checked before any value is written.
    struct Value {
        uint16 address;
        int32 value;
    };
    std::vector<Value> values;
    int64 consumed = 0;
    if (kEffectEditorBuild && !strip) {
        // One record per mapped address in any order, then at most one more; 128 and 65535 are
        // read and dropped wherever they stand. The stream may end after the mapped records.
        int32 mapped = 0;
        for (const JAddressMapEntry& e : storage_->getAddressMap())
            if (isRecordAddress(e.address)) ++mapped;
        const auto isMapped = [this](uint16 address) {
            for (const JAddressMapEntry& e : storage_->getAddressMap())
                if (isRecordAddress(e.address) && e.address == address) return true;
            return false;
        };
        for (int32 n = 0; n <= mapped; ++n) {
            uint8 record[kRecordSize];
            int32 done = 0;
            if (state->read(record, kRecordSize, &done) != kResultOk || done != kRecordSize) {
                if (n == mapped && done == 0) break;  // no record after the mapped ones
                return kResultFalse;
            }
            const uint16 address = le16(record);
            if (isMapped(address)) values.push_back({address, le32(record + 2)});
            else if (address != kOptionalReverbAddress && address != kUnmappedRecordAddress) return kResultFalse;
        }
    } else {
        for (const JAddressMapEntry& e : storage_->getAddressMap()) {
            if (!isRecordAddress(e.address)) continue;
            uint8 record[kRecordSize];
            const bool read = readExact(state, record, kRecordSize);
            consumed += kRecordSize;
            const uint16 address = read ? le16(record) : 0;
            if (e.address == kOptionalReverbAddress && (!read || address != e.address)) continue;  // absent: nothing to write
            if (!read || address != e.address) return kResultFalse;
            values.push_back({address, le32(record + 2)});
        }
    }
    // Without a memory the values become the storage's own (its entries of those addresses).
    const auto setOwn = [this](uint16 address, int32 value) {
        for (const JAddressMapEntry& e : storage_->getAddressMap())
            if (e.address == address && e.index >= 0 && e.index < storage_->getParameterCount())
                storage_->setPlainValue(e.index, static_cast<float>(value));
    };
    const auto writeValues = [&] {
        for (const Value& v : values) {
            if (memory_) (void)memory_->SetValue(v.address, channel_, v.value, 0, 0, true);  // a value the memory refuses stays as it was
            else setOwn(v.address, v.value);
        }
    };
    if (!strip) {
        writeValues();
        return kResultOk;
    }
    if (size == 0) return kResultOk;
    // The effect editors keep the morph table and position until the whole chunk is read.
    parmbank::MorphTableEntry table[jf::kKadeEntryCount];
    bool haveTable = false;
    int32 position = 0;
    bool havePosition = false;
    while (consumed < size) {
        uint8 tag[2];
        if (!readExact(state, tag, 2)) return kResultFalse;
        consumed += 2;
        const uint16 t = le16(tag);
        if (t == kKadeTag) {
            char8 name[kKadeNameSize + 1] = {};
            uint8 block[kKadeBodySize];
            if (!readExact(state, name, kKadeNameSize) || !readExact(state, block, kKadeBodySize)) return kResultFalse;
            if (JT4RParameterStorage::decodeKadeBlock(name, block, kKadeBodySize, channel_, table) != jf::kKadeOk) return kResultFalse;
            haveTable = true;
            if (!kEffectEditorBuild && memory_ && FAILED(memory_->SetMorphingTable(table)))
                return kResultFalse;  // without a memory: checked only
            consumed += kKadeNameSize + kKadeBodySize;
        } else if (t == kMorphPositionAddress) {
            uint8 v[4];
            if (!readExact(state, v, 4)) return kResultFalse;
            position = le32(v);
            havePosition = true;
            if (kEffectEditorBuild) {
                // sent below
            } else if (!memory_) {
                setOwn(kMorphPositionAddress, position);
            } else if (FAILED(memory_->SetValue(kMorphPositionAddress, channel_, position, 0, 0, true))) {
                return kResultFalse;
            }
            consumed += 4;
        }
        // Any other tag carries nothing more.
    }
    if (kEffectEditorBuild) {
        if (haveTable && FAILED(memory_->SetMorphingTable(table))) return kResultFalse;
        if (havePosition && FAILED(memory_->SetValue(kMorphPositionAddress, channel_, position, 0, 0, true))) return kResultFalse;
    }
    writeValues();
    return kResultOk;
}

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
}  // namespace fx
#endif

}  // namespace Quellmark::Vst::MyVst

/*
 * Turns model commands into the unit's system-exclusive messages, and messages from the unit into
 * calls on a SysExSink. On the way out, BuildModelCommand picks a builder by kind; the builders
 * append 7-bit fields to a Header and close with the end byte, while BuildBulkDump lays out its
 * own opening because a byte count sits inside it. On the way in, DispatchDeviceMessage checks the
 * first two bytes, drops them and passes the rest to ParseParamMessage or ParseBulkDump, so parser
 * offsets are two less than message offsets. The functions share no state.
 */
#include "parmbank/sysex.h"

#include <array>
#include <cstring>
#include <string>

#include "parmbank/chunk.h"
#include "parmbank/param_table.h"
#include "parmbank/value_text.h"

namespace parmbank {
namespace {

// The least data BuildModelCommand takes for its two parameter kinds; longer data is allowed and
// its tail is ignored.
constexpr size_t kParamRecordSize = sizeof(ParamChangeRecord);

// Offsets inside the data the parsers get (the message from byte 2 on).
constexpr size_t kKindAt = 0;
// Add 2 for the place in the whole message: the group is message byte 5 and the arguments begin at
// byte 7.
constexpr size_t kGroupAt = 3;
constexpr size_t kSubCodeAt = 4;
constexpr size_t kArgsAt = 5;

// Makes the seven opening bytes, which the parsers expect in the same order. The kind fills the
// high nibble and the low nibble is sent as 0; the parsers shift the low nibble away, so it may
// hold anything in a received message. The caller adds the arguments and the end byte.
Bytes Header(uint8_t kind, uint8_t group, uint8_t subCode)
{
    return Bytes{kSysExStart, kManufacturerId, static_cast<uint8_t>(kind << 4), kGroupId, kModelId, group, subCode};
}

// The data ends with F7 and every byte before it is a 7-bit value.
bool SevenBitBody(const uint8_t* data, size_t length)
{
    // The zero test has to come first, since length - 1 would wrap on an empty body.
    if (length == 0 || data[length - 1] != kSysExEnd) {
        return false;
    }
    // Stops before the last byte, because F7 itself has the top bit set.
    for (size_t i = 0; i + 1 < length; ++i) {
        if (data[i] & 0x80) {
            return false;
        }
    }
    return true;
}

// The sub-code fixes the length: 5 + 6 + 5 + 1 = 17 bytes, or 20 for sub-code 02, which carries a
// third id as the index. Once the length matches, the decoders cannot run short, so their results
// need no test.
bool ParseParameter(SysExSink& sink, const uint8_t* data, size_t length, uint8_t subCode)
{
    const bool element = subCode == 0x02;
    if (length != kArgsAt + (element ? 9 : 6) + 5 + 1) {
        return false;
    }
    const uint8_t* cursor = data + kArgsAt;
    size_t remaining = length - kArgsAt;
    uint16_t paramId = 0;
    uint16_t channel = 0;
    uint16_t index = 0;
    uint32_t value = 0;
    DecodeId3(cursor, remaining, &paramId);
    DecodeId3(cursor, remaining, &channel);
    if (element) {
        DecodeId3(cursor, remaining, &index);
    }
    DecodeValue5(cursor, remaining, &value);
    if (paramId >= kParamCount) {
        return false;
    }
    // Sub-code 03 is the form BuildParamChange uses for a record with non-zero flags. It arrives
    // here as 4, whatever non-zero flags the sending record had.
    sink.WriteValue(paramId, channel, index, static_cast<int32_t>(value), subCode == 0x03 ? 4u : 0u);
    return true;
}

// Relies on ParseParamMessage having checked for at least six bytes; with fewer than five the
// subtraction below would wrap.
bool ParseMeters(SysExSink& sink, const uint8_t* data, size_t length)
{
    // k bytes after the sub-code, the closing F7 included: whole 3-byte words only.
    const size_t k = length - kArgsAt;
    // With k = 1 there is just the end byte. k = 7 holds two words, while k = 6 is refused because
    // (6 - 1) % 3 is 2.
    if (k <= 1 || (k - 1) % 3 != 0) {
        return false;
    }
    std::vector<int32_t> words((k - 1) / 3);
    // Three 7-bit bytes make 21 bits, so a word is never negative: 01 00 05 gives 16384 + 5 =
    // 16389.
    for (size_t w = 0; w < words.size(); ++w) {
        const uint8_t* p = data + kArgsAt + 3 * w;
        words[w] = static_cast<int32_t>(uint32_t(p[0]) << 14 | uint32_t(p[1]) << 7 | p[2]);
    }
    // The words live in a local vector, so the pointer is good just until OnMeter returns.
    sink.OnMeter(words.data(), static_cast<int32_t>(words.size()));
    return true;
}

// Splits the text after the length byte at 00 bytes into at most three strings. With a length byte
// of 10 the data is 16 bytes and the body 9: 1.00, a 00 byte and 2.00 give two strings and leave
// the third empty.
bool ParseVersions(SysExSink& sink, const uint8_t* data, size_t length)
{
    // LL counts the bytes from message offset 8 through the closing F7.
    if (length < kArgsAt + 2 || data[kArgsAt] != length - (kArgsAt + 1)) {
        return false;
    }
    const size_t field = data[kArgsAt];
    const uint8_t* body = data + kArgsAt + 1;
    const size_t bodyLength = length - (kArgsAt + 2);
    std::array<std::u16string, 3> strings;
    size_t s = 0;
    std::string current;
    // Goes one step past the body so that a last string without a closing 00 is stored too. An
    // empty rest at that point is dropped, but an empty string between two 00 bytes keeps its
    // place.
    for (size_t i = 0; i <= bodyLength && s < strings.size(); ++i) {
        if (i == bodyLength || body[i] == 0x00) {
            if (i == bodyLength && current.empty()) {
                break;
            }
            if (current.size() > field - 1) {
                current.resize(field - 1);  // cut at the field
            }
            strings[s++] = WidenText(current);
            current.clear();
            continue;
        }
        current.push_back(static_cast<char>(body[i]));
    }
    // These point into the local strings and end with this call.
    const char16_t* pointers[3] = {strings[0].c_str(), strings[1].c_str(), strings[2].c_str()};
    sink.OnStatus(ModelStatusKind::FirmwareVersions, pointers, kFirmwareVersionsValue);
    return true;
}

// Each accepted sub-code has one exact argument length, end byte included: 5 for 02, 2 for 05 and
// 06, 3 for 07.
bool ParseSettings(SysExSink& sink, const uint8_t* data, size_t length, uint8_t subCode)
{
    const uint8_t* a = data + kArgsAt;
    switch (subCode) {
    case 0x02:
        if (length != kArgsAt + 5 || a[0] != 0x01) {
            return false;
        }
        // Keeps all 21 bits of the number; DecodeId3 would cut it to 16.
        sink.OnStatus(ModelStatusKind::StoreResult, nullptr, static_cast<int32_t>(uint32_t(a[1]) << 14 | uint32_t(a[2]) << 7 | a[3]));
        return true;
    case 0x05:
    case 0x06:
        if (length != kArgsAt + 2) {
            return false;
        }
        sink.OnStatus(subCode == 0x05 ? ModelStatusKind::DigitalIOSetting : ModelStatusKind::StripInputSetting, nullptr, a[0]);
        return true;
    case 0x07:
        if (length != kArgsAt + 3 || a[0] != 0x01) {
            return false;
        }
        sink.OnStatus(ModelStatusKind::StripChannelChanged, nullptr, a[1]);
        return true;
    default:
        return false;  // the 03 01 form and unknown sub-codes are ignored
    }
}

}  // namespace

// Splits 16 bits into 2 + 7 + 7, high part first: 300 becomes 00 02 2C.
void EncodeId3(Bytes& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>((value >> 14) & 0x03));
    out.push_back(static_cast<uint8_t>((value >> 7) & 0x7F));
    out.push_back(static_cast<uint8_t>(value & 0x7F));
}

// Moves cursor and remaining past the id, so calls can follow one another. On short input it
// returns false and changes nothing. Bits beyond the sixteenth are lost: 04 00 00 reads as 0.
bool DecodeId3(const uint8_t*& cursor, size_t& remaining, uint16_t* value)
{
    if (remaining < 3) {
        return false;
    }
    *value = static_cast<uint16_t>(uint32_t(cursor[0]) << 14 | uint32_t(cursor[1]) << 7 | cursor[2]);
    cursor += 3;
    remaining -= 3;
    return true;
}

// Splits 32 bits into 4 + 7 + 7 + 7 + 7. Negative values travel as their bit pattern: -1 becomes
// 0F 7F 7F 7F 7F and is -1 again after the cast in ParseParameter.
void EncodeValue5(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 28));
    out.push_back(static_cast<uint8_t>((value >> 21) & 0x7F));
    out.push_back(static_cast<uint8_t>((value >> 14) & 0x7F));
    out.push_back(static_cast<uint8_t>((value >> 7) & 0x7F));
    out.push_back(static_cast<uint8_t>(value & 0x7F));
}

// Same contract as DecodeId3. Of the first byte just the low four bits count, as the others shift
// out of the 32-bit word.
bool DecodeValue5(const uint8_t*& cursor, size_t& remaining, uint32_t* value)
{
    if (remaining < 5) {
        return false;
    }
    *value = uint32_t(cursor[0]) << 28 | uint32_t(cursor[1]) << 21 | uint32_t(cursor[2]) << 14 | uint32_t(cursor[3]) << 7 | cursor[4];
    cursor += 5;
    remaining -= 5;
    return true;
}

// Packs each group of seven bytes into eight: the low seven bits of each byte, then one byte with
// the seven top bits. The original size is not stored, so 10 bytes become 16 and unpack to 14, the
// last four zero.
Bytes SysExPack7(const uint8_t* data, size_t size)
{
    Bytes packed;
    packed.reserve((size + 6) / 7 * 8);
    for (size_t g = 0; g < size; g += 7) {
        uint8_t high = 0;
        for (size_t i = 0; i < 7; ++i) {
            const uint8_t d = g + i < size ? data[g + i] : 0;
            packed.push_back(d & 0x7F);
            // The first byte's top bit lands in bit 6 and the seventh's in bit 0; a group starting
            // with 80 packs to 00 and adds 40 here.
            high |= static_cast<uint8_t>((d >> 7) << (6 - i));
        }
        packed.push_back(high);
    }
    return packed;
}

Bytes SysExUnpack7(const uint8_t* packed, size_t size)
{
    Bytes data;
    data.reserve(size / 8 * 7);
    // A trailing group of fewer than eight bytes is left out.
    for (size_t g = 0; g + 8 <= size; g += 8) {
        const uint8_t high = packed[g + 7];
        for (size_t i = 0; i < 7; ++i) {
            data.push_back(static_cast<uint8_t>((packed[g + i] & 0x7F) | (((high >> (6 - i)) & 1) << 7)));
        }
    }
    return data;
}

// Gives the 7-bit number that brings the sum to a multiple of 128: bytes 14 01 01 add up to hex
// 16, so the result is 6A.
uint8_t SysExChecksum(const uint8_t* data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum += data[i];
    }
    return static_cast<uint8_t>((0u - sum) & 0x7F);
}

Bytes BuildParamChange(const ParamChangeRecord& r)
{
    Bytes m = Header(kSysExParamChange, kSysExGroupParameter, r.flags ? 0x03 : 0x01);
    EncodeId3(m, r.paramId);
    EncodeId3(m, r.channel);
    EncodeValue5(m, static_cast<uint32_t>(r.value));
    m.push_back(kSysExEnd);
    return m;
}

Bytes BuildParamRequest(uint16_t paramId, uint16_t channel)
{
    Bytes m = Header(kSysExParamRequest, kSysExGroupParameter, 0x01);
    EncodeId3(m, paramId);
    EncodeId3(m, channel);
    m.push_back(kSysExEnd);
    return m;
}

Bytes BuildStoreRequest(uint16_t storeNumber)
{
    Bytes m = Header(kSysExParamRequest, kSysExGroupSettings, 0x02);
    m.push_back(0x01);
    EncodeId3(m, storeNumber);
    m.push_back(kSysExEnd);
    return m;
}

Bytes BuildDumpRequest(uint32_t block)
{
    Bytes m = Header(kSysExDumpRequest, 0x01, 0x01);
    EncodeValue5(m, block);
    m.push_back(kSysExEnd);
    return m;
}

Bytes BuildMeterSwitch(bool on)
{
    Bytes m = Header(kSysExParamRequest, kSysExGroupMeter, 0x02);
    m.push_back(0x32);
    m.push_back(on ? 0x7F : 0x00);
    m.push_back(kSysExEnd);
    return m;
}

Bytes BuildVersionRequest()
{
    Bytes m = Header(kSysExParamRequest, kSysExGroupSystem, 0x03);
    m.push_back(kSysExEnd);
    return m;
}

// Line feeds are sent as 00. A byte above 7F cannot stand in a message body, so it makes the call
// fail with the output untouched. Size 0 gives a message without text.
bool BuildHostText(const uint8_t* text, size_t size, Bytes* out)
{
    Bytes m = Header(kSysExParamChange, kSysExGroupSystem, 0x01);
    for (size_t i = 0; i < size; ++i) {
        if (text[i] & 0x80) {
            return false;
        }
        m.push_back(text[i] == 0x0A ? 0x00 : text[i]);
    }
    m.push_back(kSysExEnd);
    *out = std::move(m);
    return true;
}

bool BuildBulkDump(uint32_t block, const uint8_t* data, size_t size, Bytes* out)
{
    if (!data || size == 0) {
        return false;
    }
    Bytes packed = SysExPack7(data, size);
    // The 7 covers the two 01 bytes and the five block bytes. 106 data bytes pack to 128, so the
    // count is 135 and is sent as 01 07. Two 7-bit bytes cannot carry a count above 16383.
    const size_t count = packed.size() + 7;
    if (count > kBulkMaxCount) {
        return false;
    }
    Bytes m{kSysExStart,
            kManufacturerId,
            static_cast<uint8_t>(kSysExBulkDump << 4),
            kGroupId,
            static_cast<uint8_t>((count >> 7) & 0x7F),
            static_cast<uint8_t>(count & 0x7F),
            kModelId,
            0x01,
            0x01};
    m.reserve(packed.size() + kBulkOverhead);
    EncodeValue5(m, block);
    m.insert(m.end(), packed.begin(), packed.end());
    // Must follow the packed data and precede the end byte, because it sums whatever the message
    // holds from the start offset on.
    m.push_back(SysExChecksum(m.data() + kBulkChecksumStart, m.size() - kBulkChecksumStart));
    m.push_back(kSysExEnd);
    *out = std::move(m);
    return true;
}

bool BuildModelCommand(ModelCommandKind kind, const void* data, size_t size, Bytes* out)
{
    ParamChangeRecord r{};
    if (kind == ModelCommandKind::ParamChange || kind == ModelCommandKind::ParamRequest) {
        if (!data || size < kParamRecordSize) {
            return false;
        }
        // Copying the record avoids any demand on the alignment of the caller's buffer.
        std::memcpy(&r, data, kParamRecordSize);
    }
    switch (kind) {
    case ModelCommandKind::ParamChange:
        *out = BuildParamChange(r);
        return true;
    case ModelCommandKind::StoreRequest:
        *out = BuildStoreRequest(1);
        return true;
    case ModelCommandKind::SceneDumpRequest:
        *out = BuildDumpRequest(kBulkScene);
        return true;
    case ModelCommandKind::MeterOn:
        *out = BuildMeterSwitch(true);
        return true;
    case ModelCommandKind::MeterOff:
        *out = BuildMeterSwitch(false);
        return true;
    case ModelCommandKind::StoreRequest2:
        *out = BuildStoreRequest(2);
        return true;
    case ModelCommandKind::MorphTableDumpRequest:
        *out = BuildDumpRequest(kBulkMorphTable);
        return true;
    case ModelCommandKind::VersionRequest:
        *out = BuildVersionRequest();
        return true;
    case ModelCommandKind::ParamRequest:
        *out = BuildParamRequest(r.paramId, r.channel);
        return true;
    case ModelCommandKind::HostText:
        // Null data counts as empty text, whatever size says.
        return BuildHostText(static_cast<const uint8_t*>(data), data ? size : 0, out);
    case ModelCommandKind::AllDumpRequest:
        *out = BuildDumpRequest(kBulkAll);
        return true;
    default:
        return false;
    }
}

// Tells whether a parser accepted the message. A message that lacks the parameter form goes to
// ParseBulkDump, which does its own checks and refuses the rest.
bool DispatchDeviceMessage(SysExSink& sink, const uint8_t* message, size_t length)
{
    if (!message || length < 2 || message[0] != kSysExStart || message[1] != kManufacturerId) {
        return false;
    }
    const uint8_t kind = length > 2 ? message[2] >> 4 : 0xFF;
    if (length >= 5 && (kind == kSysExParamChange || kind == kSysExParamRequest) && message[3] == kGroupId && message[4] == kModelId) {
        return ParseParamMessage(sink, message + 2, length - 2);
    }
    return ParseBulkDump(sink, message + 2, length - 2);
}

// Repeats the header tests of DispatchDeviceMessage, so it can also be called directly. The
// minimum of six bytes is what the group parsers build on.
bool ParseParamMessage(SysExSink& sink, const uint8_t* data, size_t length)
{
    if (!data || length < kArgsAt + 1 || !SevenBitBody(data, length)) {
        return false;
    }
    const uint8_t kind = data[kKindAt] >> 4;
    if ((kind != kSysExParamChange && kind != kSysExParamRequest) || data[1] != kGroupId || data[2] != kModelId) {
        return false;
    }
    const bool requestForm = kind == kSysExParamRequest;
    const uint8_t group = data[kGroupAt];
    const uint8_t subCode = data[kSubCodeAt];
    switch (group) {
    case kSysExGroupSystem:
        return subCode == 0x03 && ParseVersions(sink, data, length);
    case kSysExGroupParameter:
        if (subCode < 0x01 || subCode > 0x03) {
            return false;
        }
        return ParseParameter(sink, data, length, subCode);
    case kSysExGroupMeter:
        // Meter words count just in the change form; the other groups accept both kinds.
        return !requestForm && subCode == 0x02 && ParseMeters(sink, data, length);
    case kSysExGroupSettings:
        return ParseSettings(sink, data, length, subCode);
    default:
        return false;
    }
}

bool ParseBulkDump(SysExSink& sink, const uint8_t* data, size_t length)
{
    // data: 0n 3E cc cc 14 01 01 b b b b b <packed> sum F7
    constexpr size_t kBlockAt = 7;
    constexpr size_t kPackedAt = 12;
    if (!data || length < kPackedAt + 2 || !SevenBitBody(data, length)) {
        return false;
    }
    if ((data[0] >> 4) != kSysExBulkDump || data[1] != kGroupId) {
        return false;  // request forms and anything else
    }
    const size_t count = size_t(data[2]) << 7 | data[3];
    // A count below 7 has to be refused here, or the subtraction that follows would wrap.
    if (data[4] != kModelId || data[5] != 0x01 || data[6] != 0x01 || count < 7) {
        return false;
    }
    const size_t packedLength = count - 7;
    if (length - kPackedAt != packedLength + 2 || packedLength % 8 != 0) {
        return false;
    }
    const uint8_t* cursor = data + kBlockAt;
    size_t remaining = 5;
    uint32_t block = 0;
    DecodeValue5(cursor, remaining, &block);
    // Covers the 01 01 pair, the block number and the packed data, which are the bytes the count
    // measures.
    if (SysExChecksum(data + 5, kPackedAt - 5 + packedLength) != data[kPackedAt + packedLength]) {
        return false;
    }
    if (block != kBulkScene && block != kBulkAll) {
        return false;
    }
    // The blob's size is a multiple of seven, so CheckBlob and the sink may see up to six padding
    // zeros after the real data.
    const Bytes blob = SysExUnpack7(data + kPackedAt, packedLength);
    const char* name = block == kBulkScene ? kSceneBlobName : kAllBlobName;
    if (!Ok(CheckBlob(blob.data(), blob.size(), name))) {
        return false;
    }
    return block == kBulkScene ? sink.LoadSceneBlob(blob.data(), blob.size()) : sink.LoadAllBlob(blob.data(), blob.size());
}

}  // namespace parmbank

/*
 * Parses one system-exclusive message at a time, applies it to a flat vector of parameter values
 * and builds the replies. Receive checks the framing and picks a handler by the high nibble of
 * byte 2. Single values go through Index and Clamp, while bulk dumps are unpacked from 7-bit form,
 * searched for a layout chunk and a data chunk, and walked in layout order. Dump requests run the
 * same path backwards through WriteBlob and Pack. Tick works from the meter flag and due time that
 * Receive sets, and turns the last peaks handed in, or fixed words, into one message.
 */
#include "simunits/ht470_parmmem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simunits/ht470_table.h"

namespace sim::units {
namespace {

constexpr uint8_t kStart = 0xF0;
constexpr uint8_t kEnd = 0xF7;
constexpr uint8_t kMaker = 0x43;
constexpr uint8_t kGroup = 0x3E;
constexpr uint8_t kModel = 0x14;
constexpr uint16_t kMarker = 0x8001;

// These names, with F_ or D_ in front, are the chunk names that WriteBlob writes and ReadBlob
// looks for, so both directions depend on the same spelling.
constexpr const char* kSceneName = "CurrentScene";
constexpr const char* kMorphName = "MorphingTable";
constexpr const char* kAllName = "All";

// Layout words of the unit's blobs: 0x8001 n starts rows of n instances.
struct Span {
    // Both ends belong to the span, so a single id is written with first equal to last.
    uint16_t first;
    uint16_t last;
};
// Flattens groups of id spans into layout words. The group {226, 226}, {206, 206} with count 8
// becomes 0x8001, 8, 226, 206. Each group takes the next entry of counts without a check, so there
// must be at least as many counts as groups.
std::vector<uint16_t> Rows(std::initializer_list<std::initializer_list<Span>> groups, std::initializer_list<uint16_t> counts)
{
    std::vector<uint16_t> words;
    auto count = counts.begin();
    for (const auto& group : groups) {
        words.push_back(kMarker);
        words.push_back(*count++);
        for (const Span& s : group) {
            for (uint32_t id = s.first; id <= s.last; ++id) {
                words.push_back(static_cast<uint16_t>(id));
            }
        }
    }
    return words;
}

// The unit's scene: morph systems, morph rows, channels, DAW sends, strips, reverb, master,
// effect send patch and the stored strip patch mode.
const std::vector<uint16_t> kSceneRows = Rows({{{226, 226}, {206, 206}},
                                               {{207, 223}},
                                               {{0, 0}, {225, 225}, {1, 45}},
                                               {{46, 105}},
                                               {{106, 106}, {118, 118}, {107, 117}, {119, 127}},
                                               {{128, 160}},
                                               {{161, 190}},
                                               {{196, 196}},
                                               {{224, 224}}},
                                              {8, 72, 20, 1, 8, 1, 1, 1, 1});

// The unit's morph table: morph systems and their rows.
const std::vector<uint16_t> kMorphRows = Rows({{{226, 226}, {206, 206}}, {{207, 223}}}, {8, 72});

// The unit's whole memory, block by block, with the values that drive the host's rules
// (routing modes, solo flag, stored patch mode, pairs, fader links, strip links, morph
// positions, reverb type) ahead of the values they drive.
const std::vector<uint16_t> kAllRows = Rows({{{200, 203}, {224, 224}},
                                             {{0, 0}, {225, 225}},
                                             {{106, 106}, {118, 118}},
                                             {{129, 129}, {46, 105}, {128, 128}, {130, 199}},
                                             {{1, 45}},
                                             {{107, 117}, {119, 127}},
                                             {{204, 205}},
                                             {{226, 226}, {206, 206}},
                                             {{207, 223}}},
                                            {1, 20, 8, 1, 20, 8, 8, 8, 72});

// Joins 7-bit bytes, most significant first: 01 48 gives 1 * 128 + 72 = 200. Five bytes carry 35
// bits, of which the top three fall off the 32-bit result, so a negative value sent as 0F 7F 7F 7F
// 7F comes back as 0xFFFFFFFF, which is -1.
uint32_t Read7(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = (v << 7) | p[i];
    }
    return v;
}

// The inverse of Read7. 200 in three bytes is 00 01 48. Bits above 7 * bytes are dropped; the
// fifth byte from the end holds only the four bits left of a 32-bit word.
void Write7(Message& m, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        m.push_back(static_cast<uint8_t>((v >> (7 * i)) & (i == 4 ? 0x0F : 0x7F)));
    }
}

// The bytes and their checksum add up to a multiple of 128: 01 01 02 sum to 4, which gives 0x7C,
// and 4 + 124 = 128. The 8-bit wrap of the sum does no harm because 256 is itself a multiple of
// 128.
uint8_t Checksum(const uint8_t* p, size_t n)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum = static_cast<uint8_t>(sum + p[i]);
    }
    return static_cast<uint8_t>(-sum & 0x7F);
}

// Each group of eight holds the low seven bits of seven bytes, then one byte with their top bits,
// bit 6 for the first byte down to bit 0 for the seventh. 01 followed by six 00 and 40 gives 81
// and six 00. An incomplete last group is ignored, but ReceiveBulkDump has already refused such
// lengths.
std::vector<uint8_t> Unpack(const uint8_t* p, size_t n)
{
    std::vector<uint8_t> out;
    for (size_t g = 0; g + 8 <= n; g += 8) {
        for (int i = 0; i < 7; ++i) {
            const uint8_t high = (p[g + 7] & (0x40 >> i)) ? 0x80 : 0x00;
            out.push_back(static_cast<uint8_t>(p[g + i] | high));
        }
    }
    return out;
}

// The last group is filled up with zero bytes, so 10 bytes of data become 16 packed ones and
// unpack to 14. Find tolerates the extra bytes, at most six, because they are too few to form a
// 32-byte chunk header.
void Pack(const std::vector<uint8_t>& data, Message& out)
{
    for (size_t g = 0; g < data.size(); g += 7) {
        uint8_t high = 0;
        for (int i = 0; i < 7; ++i) {
            const uint8_t d = g + i < data.size() ? data[g + i] : 0;
            out.push_back(d & 0x7F);
            if (d & 0x80) {
                high |= static_cast<uint8_t>(0x40 >> i);
            }
        }
        out.push_back(high);
    }
}

// The value as the unit's storage holds it: its low bytes, sign-extended when signed.
int32_t Stored(const Ht470Param& d, int64_t v)
{
    // Handled apart because shifting a 32-bit word by 32 in the mask below would be undefined.
    if (d.size == 4) {
        return static_cast<int32_t>(v);
    }
    const uint32_t bits = 8u * d.size;
    // Cuts the value to the element's width and then copies the sign bit upwards. In one byte, 200
    // is 0xC8: a signed parameter holds -56, an unsigned one 200.
    uint32_t raw = static_cast<uint32_t>(v) & ((1u << bits) - 1);
    if (d.isSigned && (raw >> (bits - 1))) {
        raw |= ~((1u << bits) - 1);
    }
    return static_cast<int32_t>(raw);
}

uint32_t ChunkWord(const uint8_t* p, bool big)
{
    return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
               : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

// The result of Find. data points into the searched blob and is valid only while that blob exists
// unchanged.
struct Chunk {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    bool big = false;
};

// Finds a chunk by full name; chunks must lie wholly inside the blob.
bool Find(const std::vector<uint8_t>& blob, const std::string& name, Chunk* out)
{
    size_t at = 0;
    // at never passes the end of the blob, because each length is checked before it is added. The
    // unsigned subtraction therefore cannot wrap.
    while (blob.size() - at >= 32) {
        const uint8_t* h = blob.data() + at;
        // Each chunk header carries its own byte-order flag, and it must be read before the
        // length, which is stored in that order.
        const bool big = h[16] != 0;
        const uint32_t length = ChunkWord(h + 28, big);
        if (length > blob.size() - at - 32) {
            return false;
        }
        // A name that fills all 16 bytes has no closing NUL, so the search for its end is bounded.
        const size_t nameLength = strnlen(reinterpret_cast<const char*>(h), 16);
        const std::string chunkName(reinterpret_cast<const char*>(h), nameLength);
        // Only an empty chunk of this name ends the search; one with a length is skipped like
        // other chunks.
        if (length == 0 && chunkName == "END_CHUNK") {
            return false;
        }
        if (chunkName == name) {
            *out = Chunk{h + 32, length, big};
            return true;
        }
        at += 32 + size_t(length);
    }
    return false;
}

}  // namespace

// Lays the parameters out one after another in id order, then fills in the fresh values. The table
// must have a row for each id below kHt470ParamCount, since the row pointer is used without a null
// check.
Ht470ParmMemory::Ht470ParmMemory(Ht470ParmMemoryConfig config) : config_(std::move(config))
{
    uint32_t next = 0;
    for (uint16_t id = 0; id < kHt470ParamCount; ++id) {
        const Ht470Param& d = *ht470Param(id);
        base_.push_back(next);
        next += uint32_t(d.instances) * d.elements;
    }
    // The first loop must be finished by now: Index needs base_ filled, and the total gives the
    // size of the memory.
    values_.resize(next);
    for (uint16_t id = 0; id < kHt470ParamCount; ++id) {
        const Ht470Param& d = *ht470Param(id);
        for (uint16_t i = 0; i < d.instances; ++i) {
            for (uint16_t e = 0; e < d.elements; ++e) {
                // The table's fresh value is brought to its storage form but not clamped to the
                // range.
                values_[Index(id, i, e)] = Stored(d, ht470FreshValue(id, i, e));
            }
        }
    }
    meterWords_.assign(config_.meterWordCount, 0);
}

// Turns an address into a position in values_, or -1 if the id, instance or element is out of
// range. The elements of one instance lie side by side: with 16 elements each, instance 2, element
// 3 is at base + 2 * 16 + 3 = base + 35.
long Ht470ParmMemory::Index(uint16_t paramId, uint16_t instance, uint16_t element) const
{
    const Ht470Param* d = ht470Param(paramId);
    if (!d || instance >= d->instances || element >= d->elements) {
        return -1;
    }
    return long(base_[paramId]) + long(instance) * d->elements + element;
}

// The id must exist, as its row is used unchecked. Set gets this assurance from Index, ReadBlob
// from its own look at the table.
int32_t Ht470ParmMemory::Clamp(uint16_t paramId, int64_t v) const
{
    const Ht470Param& d = *ht470Param(paramId);
    // Name and id characters are bytes: a sign-extended byte names the same character.
    if (d.isSigned && d.size == 1 && d.maximum > 127 && v < 0 && v >= -128) {
        // For a parameter with a maximum of 255, -56 becomes 200, is clamped as 200, and Stored
        // turns it back into -56. Without this step it would be clamped as a negative number.
        v += 256;
    }
    // Clamping comes before the cut to the element's width; the other way round, a value too large
    // for the element would wrap to an unrelated one within the range.
    return Stored(d, std::clamp<int64_t>(v, d.minimum, d.maximum));
}

// On failure the caller's value is left untouched. A null value pointer also counts as failure.
bool Ht470ParmMemory::Get(uint16_t paramId, uint16_t instance, uint16_t element, int32_t* value) const
{
    const long i = Index(paramId, instance, element);
    if (i < 0 || !value) {
        return false;
    }
    *value = values_[i];
    return true;
}

// An out-of-range value is not an error: it is clamped and true is returned. Only a bad address
// gives false.
bool Ht470ParmMemory::Set(uint16_t paramId, uint16_t instance, uint16_t element, int32_t value)
{
    const long i = Index(paramId, instance, element);
    if (i < 0) {
        return false;
    }
    values_[i] = Clamp(paramId, value);
    return true;
}

bool Ht470ParmMemory::PanelChange(uint16_t paramId, uint16_t instance, uint16_t element, int32_t value, Messages& out)
{
    if (!Set(paramId, instance, element, value)) {
        return false;
    }
    int32_t stored = 0;
    // Read back rather than reusing the argument, since Set may have clamped it and the computer
    // must hear what the memory now holds.
    Get(paramId, instance, element, &stored);
    // Element 0 goes out in the short form without an element field, other elements in the long
    // form. These are the forms ReceiveParameter accepts with 19 and 22 bytes.
    Message m = Start(0x1, 0x01, element == 0 ? 0x01 : 0x02);
    Write7(m, paramId, 3);
    Write7(m, instance, 3);
    if (element != 0) {
        Write7(m, element, 3);
    }
    // A negative value travels as its 32-bit two's complement pattern, which five 7-bit bytes can
    // hold in full.
    Write7(m, static_cast<uint32_t>(stored), 5);
    m.push_back(kEnd);
    out.push_back(std::move(m));
    return true;
}

// Slots count from 1, as in the store request. The empty vector is static so that the reference
// returned for another slot number stays valid.
const std::vector<int32_t>& Ht470ParmMemory::StoredMemory(uint16_t slot) const
{
    static const std::vector<int32_t> kNone;
    return slot >= 1 && slot <= kStoreSlots ? stored_[slot - 1] : kNone;
}

void Ht470ParmMemory::SetMeterWords(const std::vector<uint32_t>& words)
{
    // Starting from zeros means that words not given are sent as 0; surplus words are dropped, so
    // the message length always follows meterWordCount.
    meterWords_.assign(config_.meterWordCount, 0);
    for (size_t i = 0; i < words.size() && i < meterWords_.size(); ++i) {
        // Three 7-bit bytes per word leave room for 21 bits.
        meterWords_[i] = words[i] & 0x1FFFFF;
    }
    fixedMeters_ = true;
}

void Ht470ParmMemory::MeasureMeters()
{
    fixedMeters_ = false;
}

// The peaks replace the earlier ones and stay in use until the next call; sending a meter message
// does not clear them.
void Ht470ParmMemory::SetSignalPeaks(std::vector<uint32_t> inputs, std::vector<uint32_t> outputs)
{
    inputPeaks_ = std::move(inputs);
    outputPeaks_ = std::move(outputs);
}

uint32_t Ht470ParmMemory::MeterLevel(uint32_t peak)
{
    constexpr uint32_t kFullScale = 1u << 23;
    // The largest positive 24-bit sample is 8388607 and the largest negative magnitude 8388608, so
    // both limits count as clipping.
    if (peak >= kFullScale - 1) {
        return kMeterOver;
    }
    if (peak == 0) {
        return 0;
    }
    // Half of full scale, 4194304, gives 8170 - 616.5, rounded to 7553; a tenth gives 8170 - 2048
    // = 6122.
    const double level = 8170.0 + 2048.0 * std::log10(double(peak) / kFullScale);
    // The test for zero or less comes before the cast, as a negative level has no unsigned value.
    // The cap of 8190 keeps measured levels below the top value 0x1FFF.
    return level <= 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(std::lround(level)), 8190);
}

// Reads element 0 and gives 0 for an invalid address, so callers need no error path.
int32_t Ht470ParmMemory::Value(uint16_t paramId, uint16_t instance) const
{
    int32_t v = 0;
    return Get(paramId, instance, 0, &v) ? v : 0;
}

// Builds the words from the peaks and the routing parameters as they stand at the moment of
// sending, so a changed patch shows in the next message.
std::vector<uint32_t> Ht470ParmMemory::MeasuredMeterWords() const
{
    constexpr uint16_t kInputChannels = 20;
    constexpr uint16_t kDioMode = kSysDioPatchMode, kCompEqPatchMode = 201, kDawMeter = 193, kOutputMeter = 194;
    // The input channels each digital-I/O mode brings in, in the order of the transmit stream.
    constexpr uint32_t kModeChannels[5] = {0x0FFFF, 0x33FFF, 0x30FFF, 0xF00FF, 0x000FF};
    // Keeps the mode inside the five entries of kModeChannels, whatever range the table allows.
    const int32_t dio = std::clamp(Value(kDioMode), 0, 4);
    std::vector<uint32_t> input(kInputChannels, 0);
    // Spreads the densely packed peaks over the fixed meter positions; k advances only for
    // channels the mode carries. In mode 1 (0x33FFF) channels 0 to 13 take peaks 0 to 13, channels
    // 14 and 15 stay silent, and 16 and 17 take peaks 14 and 15.
    for (uint16_t c = 0, k = 0; c < kInputChannels; ++c) {
        if (!(kModeChannels[dio] >> c & 1)) {
            continue;
        }
        input[c] = k < inputPeaks_.size() ? inputPeaks_[k] : 0;
        ++k;
    }
    const auto output = [&](size_t channel) { return channel < outputPeaks_.size() ? outputPeaks_[channel] : 0u; };
    std::vector<uint32_t> words(config_.meterWordCount, 0);
    const auto put = [&](size_t meter, uint32_t peak) {
        // Meters beyond the configured word count are left out, which lets meterWordCount be
        // shorter than the full set.
        if (2 * meter + 1 < words.size()) {
            words[2 * meter] = words[2 * meter + 1] = MeterLevel(peak);
        }
    };
    for (uint16_t c = 0; c < kInputChannels; ++c) {
        put(c, input[c]);
    }
    // A bus number selects a channel pair: bus 3 is channels 6 and 7. The clamp keeps the number
    // within ten buses.
    const size_t daw = size_t(std::clamp(Value(kDawMeter), 0, 9)) * 2;
    const size_t out = size_t(std::clamp(Value(kOutputMeter), 0, 9)) * 2;
    put(20, output(daw));
    put(21, output(daw + 1));
    put(22, output(out));
    put(23, output(out + 1));
    // The channel strips, without gain reduction: strip s processes MIC s + 1, or ADAT s + 1 with
    // the strips on the digital inputs; in the external-effect mode the effect's returns, which
    // carry nothing the simulator hears.
    const bool onDigital = Value(kCompEqPatchMode) != 0;
    for (uint16_t strip = 0; strip < 8; ++strip) {
        if (49u + 2 * strip < words.size()) {
            words[48 + 2 * strip] = words[49 + 2 * strip] = kNoGainReduction;
        }
        // Meter 32 + strip lands on words 64 + 2 * strip. Strip 2 on the digital inputs reads
        // input 10 and fills words 68 and 69.
        put(32 + strip, dio == 4 ? 0 : input[onDigital ? strip + 8 : strip]);
    }
    return words;
}

// Gives the seven opening bytes of a parameter-style message; the caller adds the payload and
// kEnd. Kind 1 with device 2 makes byte 2 equal to 0x12. Bulk dumps order their header
// differently, so DumpOf builds its own.
Message Ht470ParmMemory::Start(uint8_t kind, uint8_t group, uint8_t subCode) const
{
    return Message{kStart, kMaker, static_cast<uint8_t>(kind << 4 | (config_.deviceNumber & 0x0F)), kGroup, kModel, group, subCode};
}

bool Ht470ParmMemory::Receive(const uint8_t* m, size_t n, Messages& out)
{
    // F0 43 <kind|n> 3E ... F7, with nothing but 7-bit bytes between.
    if (!m || n < 6 || m[0] != kStart || m[1] != kMaker || m[3] != kGroup || m[n - 1] != kEnd) {
        return false;
    }
    // The first and last bytes are left out, being the only ones allowed to have the top bit set.
    // The handlers rely on this when they join bytes with Read7.
    for (size_t i = 1; i + 1 < n; ++i) {
        if (m[i] & 0x80) {
            return false;
        }
    }
    switch (m[2] >> 4) {
    case 0x0:
        return ReceiveBulkDump(m, n);
    case 0x1:
        return ReceiveParameter(m, n, out);
    case 0x2:
        return ReceiveDumpRequest(m, n, out);
    case 0x3:
        return ReceiveRequest(m, n, out);
    default:
        return false;
    }
}

// The whole message is checked before ReadBlob may touch the memory. Nothing is sent in answer to
// a dump.
bool Ht470ParmMemory::ReceiveBulkDump(const uint8_t* m, size_t n)
{
    // F0 43 0n 3E cc cc 14 01 01 b*5 <packed> sum F7
    if (n < 24 || m[6] != kModel || m[7] != 0x01 || m[8] != 0x01) {
        return false;
    }
    const size_t count = Read7(m + 4, 2);
    // 14 bytes come before the packed data and two after it, so the shortest message with one
    // packed group has 24 bytes.
    const size_t packed = n - 16;
    // Count and checksum cover the same stretch, from byte 7 to the end of the packed data: 01 01,
    // five block bytes, then the data. A message of 32 bytes has 16 packed ones and must state 23.
    if (count != packed + 7 || packed % 8 != 0 || Checksum(m + 7, packed + 7) != m[n - 2]) {
        return false;
    }
    const uint32_t block = Read7(m + 9, 5);
    const char* name = block == 1 ? kSceneName : block == 2 ? kMorphName : block == 3 ? kAllName : nullptr;
    return name && ReadBlob(Unpack(m + 14, packed), name);
}

bool Ht470ParmMemory::ReceiveParameter(const uint8_t* m, size_t n, Messages& out)
{
    // Receive guarantees only six bytes, so the length is tested here before byte 6 is read.
    if (m[4] != kModel || n < 8) {
        return false;
    }
    const uint8_t group = m[5];
    const uint8_t sub = m[6];
    if (group == 0x00 && sub == 0x01) {
        // Host text for the unit's display: line breaks travel as 0x00.
        std::string text(m + 7, m + n - 1);
        std::replace(text.begin(), text.end(), '\0', '\n');
        hostText_ = text;
        return true;
    }
    if (group == 0x01 && (sub == 0x01 || sub == 0x03 || sub == 0x02)) {
        const bool element = sub == 0x02;
        // Seven opening bytes, three each for id and instance, five for the value and the end byte
        // make 19; the element field adds three.
        if (n != (element ? 22u : 19u)) {
            return false;
        }
        const uint16_t id = static_cast<uint16_t>(Read7(m + 7, 3));
        const uint16_t channel = static_cast<uint16_t>(Read7(m + 10, 3));
        const uint16_t index = element ? static_cast<uint16_t>(Read7(m + 13, 3)) : 0;
        const int32_t value = static_cast<int32_t>(Read7(m + (element ? 16 : 13), 5));
        // Accepted changes get no reply. An invalid address makes Set, and so the whole message,
        // fail.
        return Set(id, channel, index, value);
    }
    if (group == 0x03 && (sub == 0x05 || sub == 0x06) && n == 9) {
        const uint8_t v = m[7];
        // The setting is refused when out of range, unlike parameter values, which are clamped.
        if (v > (sub == 0x05 ? 3 : 1)) {
            return false;
        }
        if (sub == 0x05) {
            (void)Set(kSysExtFxMode, 0, 0, v);
        } else {
            stripInput_ = v;
        }
        // For sub code 05 the reply is the full state, not an echo: type 2 while parameter 200 is
        // 4 is answered with 0x42.
        Message reply = Start(0x1, 0x03, sub);
        reply.push_back(sub == 0x05 ? ExternalEffectState() : v);
        reply.push_back(kEnd);
        out.push_back(std::move(reply));
        return true;
    }
    return false;
}

bool Ht470ParmMemory::ReceiveDumpRequest(const uint8_t* m, size_t n, Messages& out)
{
    // F0 43 2n 3E 14 01 01 b*5 F7
    if (n != 13 || m[4] != kModel || m[5] != 0x01 || m[6] != 0x01) {
        return false;
    }
    // Built in a local message, so a refused block leaves out as it was.
    Message dump;
    if (!DumpOf(Read7(m + 7, 5), &dump)) {
        return false;
    }
    out.push_back(std::move(dump));
    return true;
}

bool Ht470ParmMemory::ReceiveRequest(const uint8_t* m, size_t n, Messages& out)
{
    if (m[4] != kModel || n < 8) {
        return false;
    }
    const uint8_t group = m[5];
    const uint8_t sub = m[6];
    if (group == 0x00 && sub == 0x03 && n == 8) {
        out.push_back(VersionReply());
        return true;
    }
    if (group == 0x01 && sub == 0x01 && n == 14) {
        const uint16_t id = static_cast<uint16_t>(Read7(m + 7, 3));
        const uint16_t channel = static_cast<uint16_t>(Read7(m + 10, 3));
        int32_t value = 0;
        if (!Get(id, channel, 0, &value)) {
            return false;
        }
        Message reply = Start(0x1, 0x01, 0x01);
        // The id and instance bytes go back just as they came. Only element 0 can be asked for
        // this way.
        reply.insert(reply.end(), m + 7, m + 13);
        Write7(reply, static_cast<uint32_t>(value), 5);
        reply.push_back(kEnd);
        out.push_back(std::move(reply));
        return true;
    }
    if (group == 0x02 && sub == 0x02 && n == 10 && m[7] == 0x32 && (m[8] == 0x7F || m[8] == 0x00)) {
        const bool on = m[8] == 0x7F;
        // Only the change from off to on resets the due time; repeating the request while the
        // stream runs does not bring a message forward.
        if (on && !metersOn_) {
            nextMeterMs_ = 0;  // the first meter message goes out at the next tick
        }
        metersOn_ = on;
        return true;
    }
    if (group == 0x03 && sub == 0x02 && n == 12 && m[7] == 0x01) {
        const uint32_t slot = Read7(m + 8, 3);
        if (slot < 1 || slot > kStoreSlots) {
            return false;
        }
        // A full copy of the current memory, so later changes do not reach the slot. The slot
        // number was checked above, as it is used as an index from 1.
        stored_[slot - 1] = values_;
        Message reply = Start(0x1, 0x03, 0x02);
        reply.insert(reply.end(), m + 7, m + 11);
        reply.push_back(kEnd);
        out.push_back(std::move(reply));
        return true;
    }
    // The query form of the two settings in ReceiveParameter: same reply, nothing changed.
    if (group == 0x03 && (sub == 0x05 || sub == 0x06) && n == 8) {
        Message reply = Start(0x1, 0x03, sub);
        reply.push_back(sub == 0x05 ? ExternalEffectState() : stripInput_);
        reply.push_back(kEnd);
        out.push_back(std::move(reply));
        return true;
    }
    return false;
}

uint8_t Ht470ParmMemory::DigitalIoSetting() const
{
    return static_cast<uint8_t>(std::clamp(Value(kSysExtFxMode), 0, 3));
}

uint8_t Ht470ParmMemory::ExternalEffectState() const
{
    // The flag 0x40 lies above the type's two bits, so both fit in one 7-bit byte.
    return static_cast<uint8_t>(DigitalIoSetting() | (Value(kSysDioPatchMode) == kExternalFxMode ? kExternalFxModeFlag : 0));
}

void Ht470ParmMemory::Tick(uint64_t nowMs, Messages& out)
{
    if (!metersOn_ || nowMs < nextMeterMs_) {
        return;
    }
    out.push_back(MeterMessage());
    // The next time counts from now, not from the missed due time, so a late tick gives one
    // message rather than a burst: due at 50, ticked at 130, next at 180. The minimum of 1 keeps a
    // period of 0 from sending twice in the same millisecond.
    nextMeterMs_ = nowMs + std::max<uint32_t>(config_.meterPeriodMs, 1);
}

Message Ht470ParmMemory::MeterMessage() const
{
    Message m = Start(0x1, 0x02, 0x02);
    // The choice yields a temporary vector, which the loop keeps alive until it ends. With 80
    // words the message has 7 + 240 + 1 = 248 bytes.
    for (uint32_t w : fixedMeters_ ? meterWords_ : MeasuredMeterWords()) {
        Write7(m, w, 3);
    }
    m.push_back(kEnd);
    return m;
}

Message Ht470ParmMemory::VersionReply() const
{
    // Three strings, boot, main and IEEE 1394: a version token ended by a space; the first
    // two end with a NUL. Each token is cut to fit its field with the space and the NUL.
    std::vector<uint8_t> body;
    const std::string* tokens[3] = {&config_.bootVersion, &config_.mainVersion, &config_.ieee1394Version};
    for (int i = 0; i < 3; ++i) {
        std::string token;
        for (char c : *tokens[i]) {
            // A token ends at the first blank or character outside printable ASCII, which also
            // keeps the message 7-bit, or after 30 characters, leaving two for the space and the
            // NUL.
            if (c <= ' ' || c > '~' || token.size() == kVersionField - 2) {
                break;
            }
            token.push_back(c);
        }
        body.insert(body.end(), token.begin(), token.end());
        body.push_back(' ');
        if (i < 2) {
            body.push_back(0x00);
        }
    }
    Message m = Start(0x1, 0x00, 0x03);
    // The default versions give 7 + 7 + 6 = 20 bytes and a count of 21. Full fields give at most
    // 32 + 32 + 31 + 1 = 96, so one 7-bit byte is enough.
    m.push_back(static_cast<uint8_t>(body.size() + 1));  // bytes from here on through F7
    m.insert(m.end(), body.begin(), body.end());
    m.push_back(kEnd);
    return m;
}

bool Ht470ParmMemory::DumpOf(uint32_t block, Message* out) const
{
    std::vector<uint8_t> blob;
    switch (block) {
    case 1:
        blob = WriteBlob(kSceneName, kSceneRows);
        break;
    case 2:
        blob = WriteBlob(kMorphName, kMorphRows);
        break;
    case 3:
        blob = WriteBlob(kAllName, kAllRows);
        break;
    default:
        return false;
    }
    // The two zeros hold the place of the byte count, which is known only after packing.
    Message m{kStart, kMaker, static_cast<uint8_t>(config_.deviceNumber & 0x0F), kGroup, 0, 0, kModel, 0x01, 0x01};
    Write7(m, block, 5);
    Pack(blob, m);
    // The 14 header bytes are taken off and the seven counted ones added back, matching the test
    // in ReceiveBulkDump. 200 packed bytes give 207, sent as 01 4F.
    const size_t count = m.size() - 14 + 7;
    // Two 7-bit bytes can state at most 16383; a larger dump is refused and out stays unset.
    if (count > 0x3FFF) {
        return false;
    }
    m[4] = static_cast<uint8_t>(count >> 7);
    m[5] = static_cast<uint8_t>(count & 0x7F);
    m.push_back(Checksum(m.data() + 7, m.size() - 7));
    m.push_back(kEnd);
    *out = std::move(m);
    return true;
}

// Writes an F_ chunk with the layout words, then a D_ chunk with the values in the order the
// layout names them. The values carry no ids, so a reader needs the layout to place them.
std::vector<uint8_t> Ht470ParmMemory::WriteBlob(const char* name, const std::vector<uint16_t>& layout) const
{
    const bool big = config_.bigEndianBlobs;
    auto put = [big](std::vector<uint8_t>& b, uint32_t v, int size) {
        for (int i = 0; i < size; ++i) {
            const int shift = big ? 8 * (size - 1 - i) : 8 * i;
            b.push_back(static_cast<uint8_t>(v >> shift));
        }
    };
    auto header = [&](std::vector<uint8_t>& b, char kind, uint32_t length) {
        char field[16] = {};
        field[0] = kind;
        field[1] = '_';
        // The field starts as zeros, so a short name is padded with NULs, and a long one is cut to
        // the 14 bytes after the prefix.
        std::memcpy(field + 2, name, std::min<size_t>(std::strlen(name), sizeof field - 2));
        b.insert(b.end(), field, field + 16);
        b.push_back(big ? 0x01 : 0x00);
        b.insert(b.end(), 3, 0);
        put(b, 0, 4);
        put(b, 101, 4);
        put(b, length, 4);
    };
    std::vector<uint8_t> words;
    for (uint16_t w : layout) {
        // Layout words are high byte first whatever byte order the header states; ReadBlob reads
        // them the same way.
        words.push_back(static_cast<uint8_t>(w >> 8));
        words.push_back(static_cast<uint8_t>(w));
    }
    std::vector<uint8_t> values;
    uint16_t instances = 1;
    for (size_t w = 0; w < layout.size(); ++w) {
        if (layout[w] == kMarker) {
            instances = layout[++w];
            continue;
        }
        const uint16_t id = layout[w];
        const Ht470Param& d = *ht470Param(id);
        for (uint16_t i = 0; i < instances; ++i) {
            for (uint16_t e = 0; e < d.elements; ++e) {
                // Index is not checked for -1 here, so the counts in the row constants must not
                // exceed the instances the table gives their ids.
                put(values, static_cast<uint32_t>(values_[Index(id, i, e)]), d.size);
            }
        }
    }
    std::vector<uint8_t> blob;
    header(blob, 'F', static_cast<uint32_t>(words.size()));
    blob.insert(blob.end(), words.begin(), words.end());
    header(blob, 'D', static_cast<uint32_t>(values.size()));
    blob.insert(blob.end(), values.begin(), values.end());
    return blob;
}

bool Ht470ParmMemory::ReadBlob(const std::vector<uint8_t>& blob, const char* name)
{
    Chunk layout;
    Chunk data;
    if (!Find(blob, std::string("F_") + name, &layout) || !Find(blob, std::string("D_") + name, &data) || layout.length % 2 != 0) {
        return false;
    }
    // Two passes: check the whole blob, then store, so that a broken blob changes nothing.
    for (int pass = 0; pass < 2; ++pass) {
        const bool store = pass == 1;
        uint32_t instances = 1;
        size_t at = 0;
        for (uint32_t w = 0; w < layout.length / 2; ++w) {
            const uint16_t word = static_cast<uint16_t>(layout.data[2 * w] << 8 | layout.data[2 * w + 1]);
            if (word & 0x8000) {
                // The only word allowed with the top bit set is the marker, and it must be
                // followed by a count inside the chunk.
                if (word != kMarker || 2 * (w + 1) >= layout.length) {
                    return false;
                }
                ++w;
                instances = uint32_t(layout.data[2 * w] << 8 | layout.data[2 * w + 1]);
                continue;
            }
            const Ht470Param* d = ht470Param(word);
            // A count below the table's is accepted; the instances it leaves out keep their
            // values.
            if (!d || instances > d->instances) {
                return false;
            }
            for (uint32_t i = 0; i < instances; ++i) {
                for (uint32_t e = 0; e < d->elements; ++e) {
                    // at never exceeds data.length, so the subtraction cannot wrap, and data that
                    // ends early is caught in the checking pass.
                    if (data.length - at < d->size) {
                        return false;
                    }
                    uint32_t raw = 0;
                    for (int b = 0; b < d->size; ++b) {
                        // The order comes from the data chunk's own flag, not from config_, so
                        // dumps of either order can be read.
                        const int shift = data.big ? 8 * (d->size - 1 - b) : 8 * b;
                        raw |= uint32_t(data.data[at + b]) << shift;
                    }
                    at += d->size;
                    if (store) {
                        // Sign extension must come before the clamp: for a signed two-byte
                        // parameter 0xFFFE is -2, but taken as 65534 it would be clamped to the
                        // maximum.
                        values_[Index(word, uint16_t(i), uint16_t(e))] = Clamp(word, Stored(*d, raw));
                    }
                }
            }
        }
    }
    return true;
}

}  // namespace sim::units

// Golden-byte tests of the jmdbus records: every listed field is set by name and must land at its
// documented offset in little-endian order with nothing else touched; the same bytes decoded back
// give the field's value.
#include <jmdbus/jmdbus.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Integral fields go through their value (little-endian by shifts, independent of the host) and
// are only ever copied, never bound by reference: members of the packed records are not aligned.
// Arrays, pointers (routine addresses of the child-device records) and GUIDs are copied as bytes.
ULONG64 DecodeLe(const UCHAR* le, size_t size)
{
    // Assembles the value from the low byte up: the bytes A7 B6 give 0xB6A7. The cast to ULONG64
    // comes before the shift because a promoted UCHAR is only an int, and shifts of 32 bits and
    // more would be undefined. The size must not exceed 8; the field accessors pass sizeof of an
    // integral type, which keeps to that.
    ULONG64 v = 0;
    for (size_t k = 0; k < size; ++k) {
        v |= static_cast<ULONG64>(le[k]) << (8 * k);
    }
    return v;
}

// The inverse of DecodeLe: byte k of the output is bits 8k to 8k + 7 of the value, so 0xB6A7 in
// two bytes becomes A7 B6. Value bits above size bytes are dropped, and the caller provides room
// for size bytes.
void EncodeLe(ULONG64 v, UCHAR* le, size_t size)
{
    for (size_t k = 0; k < size; ++k) {
        le[k] = static_cast<UCHAR>(v >> (8 * k));
    }
}

// One row of a record's layout table. The offset and size are the documented numbers typed in by
// hand, while memberSize comes from the compiler, so CheckFields can hold one against the other.
// The accessors are plain function pointers, which works because the lambdas that fill them
// capture nothing.
template <class R>
struct FieldCase {
    const char* name;
    size_t offset;      // documented offset
    size_t size;        // documented size
    // Compared with size before either accessor runs. Both accessors move as many bytes as the
    // member has, so with a smaller documented size they would run past buffers allocated with
    // that size.
    size_t memberSize;  // sizeof the member
    // Takes the field's bytes in little-endian order and stores them through the member's name;
    // the source must hold memberSize bytes.
    void (*set)(R&, const UCHAR*);
    // Reads the member by name and writes memberSize little-endian bytes to the destination.
    void (*get)(const R&, UCHAR*);
};

// Builds a FieldCase from a member path, which may go through nested records and array elements,
// as in Streams[1].Kind; the path's text becomes the row's name. The lambdas take auto parameters
// so that if constexpr discards the branches that do not fit the member's type. remove_cvref_t is
// needed because decltype of an array element is a reference. A bool member would not compile,
// since make_unsigned_t does not accept bool.
#define FIELD(R, member, off, sz)                                                                      \
    FieldCase<R>                                                                                       \
    {                                                                                                  \
#member, static_cast<size_t>(off), static_cast<size_t>(sz), sizeof(std::declval<R&>().member),       \
            [](auto& r, const UCHAR* le) {                                                                 \
                using T = std::remove_cvref_t<decltype(r.member)>;                                         \
                if constexpr (std::is_integral_v<T>) {                                                     \
                    r.member = static_cast<T>(DecodeLe(le, sizeof(T)));                                    \
                } else if constexpr (std::is_array_v<T>) {                                                 \
                    std::memcpy(r.member, le, sizeof(T));                                                  \
                } else {                                                                                   \
                    std::memcpy(&r.member, le, sizeof(T));                                                 \
                }                                                                                          \
            },                                                                                             \
            [](const auto& r, UCHAR* le) {                                                                 \
                using T = std::remove_cvref_t<decltype(r.member)>;                                         \
                if constexpr (std::is_integral_v<T>) {                                                     \
                    const T v = r.member;                                                                  \
                    EncodeLe(static_cast<ULONG64>(static_cast<std::make_unsigned_t<T>>(v)), le, sizeof(T)); \
                } else if constexpr (std::is_array_v<T>) {                                                 \
                    std::memcpy(le, r.member, sizeof(T));                                                  \
                } else {                                                                                   \
                    std::memcpy(le, &r.member, sizeof(T));                                                 \
                }                                                                                          \
            } \
    }

// Distinct non-zero bytes for field i.
std::vector<UCHAR> Pattern(size_t i, size_t size)
{
    std::vector<UCHAR> p(size);
    for (size_t k = 0; k < size; ++k) {
        // Bit 7 is always set, so no byte can be mistaken for the zeroed surroundings. The low
        // seven bits start 11 further for each field: field 1 begins with 0x8B, and byte 3 of
        // field 2 is 0x80 | 25 = 0x99. Within one field the values repeat after 128 bytes.
        p[k] = static_cast<UCHAR>(0x80 | ((i * 11 + k) & 0x7F));
    }
    return p;
}

// Tests each row in both directions on records of its own, so rows do not disturb each other and
// may be listed in any order. The encode half catches a field at a wrong place or one that touches
// its neighbours; the decode half catches a getter that reads elsewhere. The ASSERT macros return
// from this function only: a wrong size or offset ends this table, while the calling test goes on
// to its next one.
template <class R>
void CheckFields(const std::vector<FieldCase<R>>& fields)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        SCOPED_TRACE(f.name);
        ASSERT_EQ(f.memberSize, f.size);
        // Keeps the later copy into the raw image inside its sizeof(R) bytes; a documented field
        // that ends past the record stops here.
        ASSERT_LE(f.offset + f.size, sizeof(R));
        const std::vector<UCHAR> value = Pattern(i, f.size);

        // Encode: set the field by name on a zeroed record, compare every byte of the record.
        auto record = std::make_unique<R>();
        // The record is value-initialized by make_unique, so every non-zero byte seen below was
        // put there by this call.
        f.set(*record, value.data());
        const auto* bytes = reinterpret_cast<const UCHAR*>(record.get());
        // Walks the whole record, not just the field, so a write that spills into a neighbour or
        // into a gap between fields shows up too.
        for (size_t k = 0; k < sizeof(R); ++k) {
            const bool inside = k >= f.offset && k < f.offset + f.size;
            // The subtraction is evaluated only for bytes inside the field; outside it k -
            // f.offset could wrap, as both are unsigned.
            const UCHAR expected = inside ? value[k - f.offset] : 0;
            if (bytes[k] != expected) {
                ADD_FAILURE() << "byte " << k << " is " << int(bytes[k]) << ", expected " << int(expected);
                // One message per field is enough: a field at a wrong offset differs in many
                // bytes, and the largest records run to over 23000. The failure is not fatal, so
                // the decode half still runs.
                break;
            }
        }

        // Decode: known bytes at the offset read back through the field.
        std::vector<UCHAR> raw(sizeof(R), 0);
        // All other bytes stay zero. A getter that looks at another offset therefore picks up at
        // least one zero, which the pattern does not contain, and the comparison at the end fails.
        std::memcpy(raw.data() + f.offset, value.data(), f.size);
        auto decoded = std::make_unique<R>();
        // Copied into a real record instead of casting the byte vector, so the field is read from
        // an object of its own type and alignment.
        std::memcpy(decoded.get(), raw.data(), sizeof(R));
        std::vector<UCHAR> out(f.size);
        f.get(*decoded, out.data());
        EXPECT_EQ(out, value);
    }
}

// Copies the object's bytes as they lie in memory, including any gaps between fields, for
// comparison with a golden vector. The object must be at least n bytes long.
std::vector<UCHAR> Bytes(const void* p, size_t n)
{
    const auto* b = static_cast<const UCHAR*>(p);
    return std::vector<UCHAR>(b, b + n);
}

// ---- Configuration family ----

TEST(JmdbusConfigRecords, StreamEntry)
{
    using R = JMDBUS_STREAM_ENTRY;
    // Listing the first and last element of an array fixes its stride and its length. The 64
    // channel names of 32 bytes fill 20 to 2067, so MidiPortCount follows at 20 + 2048 = 2068; the
    // 32 MIDI port names fill 2072 to 3095, with Result next at 3096. The entry ends at 3104 + 8 =
    // 3112, the stride other tables use for streams.
    CheckFields<R>({
        FIELD(R, Kind, 0, 4),
        FIELD(R, Channel, 4, 4),
        FIELD(R, BufferCount, 8, 4),
        FIELD(R, PacketsPerBuffer, 12, 4),
        FIELD(R, ChannelCount, 16, 4),
        FIELD(R, ChannelNames[0], 20, 32),
        FIELD(R, ChannelNames[63], 20 + 63 * 32, 32),
        FIELD(R, MidiPortCount, 2068, 4),
        FIELD(R, MidiPortNames[0], 2072, 32),
        FIELD(R, MidiPortNames[31], 2072 + 31 * 32, 32),
        FIELD(R, Result, 3096, 4),
        FIELD(R, Reserved, 3100, 4),
        FIELD(R, StreamHandle, 3104, 8),
    });
}

// The nested lists are checked through the device entry, so their offsets count from its start.
// Clock source names run from 120 to 375 and their eight status words to 407, where the digital
// I/O list begins. StreamCount ends at 676 but Streams starts at 680, a multiple of 8 as the
// 8-byte StreamHandle needs. Two streams of 3112 bytes then lead to Result at 6904.
TEST(JmdbusConfigRecords, DeviceEntryWithItsLists)
{
    using R = JMDBUS_DEVICE_ENTRY;
    CheckFields<R>({
        FIELD(R, DeviceId, 0, 8),
        FIELD(R, DeviceNumber, 8, 4),
        FIELD(R, ModelId, 12, 4),
        FIELD(R, ModelName, 16, 32),
        FIELD(R, VersionText, 48, 32),
        FIELD(R, DeviceName, 80, 32),
        FIELD(R, ClockSources.CurrentIndex, 112, 4),
        FIELD(R, ClockSources.Count, 116, 4),
        FIELD(R, ClockSources.Names[0], 120, 32),
        FIELD(R, ClockSources.Names[7], 120 + 7 * 32, 32),
        FIELD(R, ClockSources.Status[0], 376, 4),
        FIELD(R, ClockSources.Status[7], 376 + 7 * 4, 4),
        FIELD(R, DigitalIoModes.CurrentMode, 408, 4),
        FIELD(R, DigitalIoModes.Count, 412, 4),
        FIELD(R, DigitalIoModes.Names[0], 416, 32),
        FIELD(R, DigitalIoModes.Names[7], 416 + 7 * 32, 32),
        FIELD(R, StreamCount, 672, 4),
        FIELD(R, Streams[0].Kind, 680, 4),
        FIELD(R, Streams[1].Kind, 680 + 3112, 4),
        FIELD(R, Streams[1].StreamHandle, 680 + 3112 + 3104, 8),
        FIELD(R, Result, 6904, 4),
    });
}

TEST(JmdbusConfigRecords, ConfigCommand)
{
    using R = JMDBUS_CONFIG_COMMAND;
    // Start of the third device entry: the entries begin at 3144 and are 6912 bytes apart, which
    // gives 16968. The 6912 is the end of Result, 6908, rounded up to a multiple of 8 for DeviceId
    // and the stream handles.
    constexpr size_t dev2 = 3144 + 2 * 6912;
    // The host stream at 24 is a full stream entry, so DeviceCount comes at 24 + 3112 = 3136.
    // Three device entries from 3144 reach 3144 + 3 * 6912 = 23880, exactly where Status is
    // expected; a change in the size of any nested record moves it.
    CheckFields<R>({
        FIELD(R, SubCommand, 0, 4),
        FIELD(R, Direct, 4, 4),
        FIELD(R, BusSpeed, 8, 4),
        FIELD(R, SampleRate, 12, 4),
        FIELD(R, WordClockMaster, 16, 4),
        FIELD(R, HostStream.Kind, 24, 4),
        FIELD(R, HostStream.StreamHandle, 24 + 3104, 8),
        FIELD(R, DeviceCount, 3136, 4),
        FIELD(R, Devices[0].DeviceId, 3144, 8),
        FIELD(R, Devices[0].ClockSources.CurrentIndex, 3256, 4),
        FIELD(R, Devices[0].DigitalIoModes.CurrentMode, 3552, 4),
        FIELD(R, Devices[0].DeviceName, 3144 + 80, 32),
        FIELD(R, Devices[2].Streams[1].ChannelNames[63], dev2 + 680 + 3112 + 20 + 63 * 32, 32),
        FIELD(R, Devices[2].Result, dev2 + 6904, 4),
        FIELD(R, Status, 23880, 4),
        FIELD(R, Reserved2, 23884, 4),
    });
}

TEST(JmdbusConfigRecords, SystemInfoAndDeviceTable)
{
    using S = JMDBUS_SYSTEM_INFO;
    // The header ends with a whole stream entry at 48, so its Channel is at 48 + 4 = 52 and the
    // header is 48 + 3112 = 3160 bytes long. DeviceCount follows it directly, and the entries
    // start at 3168 to keep their 8-byte alignment.
    CheckFields<S>({
        FIELD(S, Header.Generation, 0, 4),
        FIELD(S, Header.SampleRate, 4, 4),
        FIELD(S, Header.WordClockMaster, 8, 4),
        FIELD(S, Header.RateList.Count, 12, 4),
        FIELD(S, Header.RateList.Rates[0], 16, 4),
        FIELD(S, Header.RateList.Rates[7], 44, 4),
        FIELD(S, Header.HostStream.Channel, 52, 4),
        FIELD(S, Header.HostStream.BufferCount, 56, 4),
        FIELD(S, Header.HostStream.PacketsPerBuffer, 60, 4),
        FIELD(S, DeviceCount, 3160, 4),
        FIELD(S, Devices[0].DeviceId, 3168, 8),
        FIELD(S, Devices[2].Result, 3168 + 2 * 6912 + 6904, 4),
    });
    using T = JMDBUS_DEVICE_TABLE;
    // Begins with the same header as the system information, but each unit puts its UnitState in
    // front of the device entry. Padding brings the entry to 8 bytes into the unit, so the stride
    // is 8 + 6912 = 6920 and the third unit starts at 3168 + 2 * 6920 = 17008.
    CheckFields<T>({
        FIELD(T, Header.Generation, 0, 4),
        FIELD(T, Header.WordClockMaster, 8, 4),
        FIELD(T, Header.HostStream.Kind, 48, 4),
        FIELD(T, UnitCount, 3160, 4),
        FIELD(T, Units[0].UnitState, 3168, 4),
        FIELD(T, Units[0].Entry.DeviceId, 3176, 8),
        FIELD(T, Units[2].UnitState, 3168 + 2 * 6920, 4),
        FIELD(T, Units[2].Entry.Result, 3168 + 2 * 6920 + 8 + 6904, 4),
    });
}

TEST(JmdbusConfigRecords, SmallRecords)
{
    using Q = JMDBUS_DEVICE_REQUEST;
    // Payload is 8 bytes wide and so starts at 8; bytes 4 to 7 are a gap that the encode check
    // expects to stay zero.
    CheckFields<Q>({FIELD(Q, Request, 0, 4), FIELD(Q, Payload, 8, 8)});
    using L = JMDBUS_SAMPLE_RATE_LIST;
    CheckFields<L>({FIELD(L, Count, 0, 4), FIELD(L, Rates[0], 4, 4), FIELD(L, Rates[7], 32, 4)});
    using W = JMDBUS_WDM_ROUTING;
    CheckFields<W>({FIELD(W, PlaybackDeviceId, 0, 8), FIELD(W, PlaybackLeft, 8, 4), FIELD(W, PlaybackRight, 12, 4),
                    FIELD(W, CaptureDeviceId, 16, 8), FIELD(W, CaptureLeft, 24, 4), FIELD(W, CaptureRight, 28, 4)});
    using X = JMDBUS_WDM_ROUTING_EXTENDED;
    // The extended routing starts with the plain routing unchanged: CaptureRight is at 28 in both,
    // and the six extra playback and six extra capture channels are appended from 32 on.
    CheckFields<X>({FIELD(X, Routing.CaptureRight, 28, 4), FIELD(X, PlaybackExtra[0], 32, 4), FIELD(X, PlaybackExtra[5], 52, 4),
                    FIELD(X, CaptureExtra[0], 56, 4), FIELD(X, CaptureExtra[5], 76, 4)});
    using P = JMDBUS_STREAM_PARAMETER;
    CheckFields<P>({FIELD(P, Flags, 0, 4), FIELD(P, Values[0], 8, 4), FIELD(P, Values[19], 84, 4)});
    using B = JMDBUS_BUFFER_SIZE;
    CheckFields<B>({FIELD(B, BufferSize, 0, 4), FIELD(B, MinimumBufferSize, 4, 4)});
    using I = JMDBUS_DEVICE_ID;
    CheckFields<I>({FIELD(I, DeviceId, 0, 8), FIELD(I, UnitState, 8, 4)});
    using D = JMDBUS_DRIVER_STATUS;
    // Bytes 16 to 39 are not listed as fields, so they are only checked to stay zero while other
    // fields are set. Reserved1[13] at 100 places the first element at 48, right behind
    // HostUniqueId.
    CheckFields<D>({FIELD(D, OpenHandles, 0, 4), FIELD(D, Flags, 4, 4), FIELD(D, StreamRestarts, 8, 4), FIELD(D, DisabledUnits, 12, 4),
                    FIELD(D, HostUniqueId, 40, 8), FIELD(D, Reserved1[13], 100, 4)});
}

// The word-clock master is a signed channel: -1 (none) is all ones on the wire.
TEST(JmdbusConfigRecords, NoWordClockMasterIsAllOnes)
{
    // On the heap because the command record, with its three device entries, is about 23 KB.
    auto cmd = std::make_unique<JMDBUS_CONFIG_COMMAND>();
    cmd->WordClockMaster = JMDBUS_NO_WORD_CLOCK_MASTER;
    EXPECT_EQ(Bytes(reinterpret_cast<UCHAR*>(cmd.get()) + 16, 4), (std::vector<UCHAR>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(JmdbusConfigRecords, DeviceRequestGolden)
{
    JMDBUS_DEVICE_REQUEST r{};
    r.Request = JMDBUS_REQUEST_SET_CLOCK_SOURCE | JMDBUS_REQUEST_FAILED;
    r.Payload = 0x0001F2E3D4C5B6A7ull;
    // The request word is 0x80000004, bit 2 for the clock source and the top bit for the failure,
    // so its bytes are 04 00 00 80. The next four zeros are the gap before Payload, whose low byte
    // A7 comes first.
    EXPECT_EQ(Bytes(&r, sizeof(r)),
              (std::vector<UCHAR>{0x04, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0xA7, 0xB6, 0xC5, 0xD4, 0xE3, 0xF2, 0x01, 0x00}));
}

TEST(JmdbusConfigRecords, BitVocabularies)
{
    // The order matters: each entry must equal 1 shifted by its index. A new change bit goes at
    // the end of the list and into JMDBUS_NOTIFY_ALL_CHANGES, or the comparison after the loop
    // fails.
    const ULONG changeBits[] = {JMDBUS_NOTIFY_DEVICES,           JMDBUS_NOTIFY_SAMPLE_RATE,      JMDBUS_NOTIFY_BUFFER_SIZE,
                                JMDBUS_NOTIFY_WORD_CLOCK_MASTER, JMDBUS_NOTIFY_CLOCK_SOURCE,     JMDBUS_NOTIFY_CLOCK_SOURCE_STATUS,
                                JMDBUS_NOTIFY_DIGITAL_IO_MODE,   JMDBUS_NOTIFY_SAMPLE_RATE_LIST, JMDBUS_NOTIFY_DEVICE_NAME,
                                JMDBUS_NOTIFY_STREAM_NAMES,      JMDBUS_NOTIFY_WDM_ROUTING,      JMDBUS_NOTIFY_STREAM_CHANNELS};
    ULONG all = 0;
    for (size_t i = 0; i < std::size(changeBits); ++i) {
        EXPECT_EQ(changeBits[i], 1u << i);
        all |= changeBits[i];
    }
    // Twelve consecutive bits add up to 0xFFF; the mask must hold these and no others.
    EXPECT_EQ(all, JMDBUS_NOTIFY_ALL_CHANGES);
    // The outcome bits lie far above the twelve change bits, so a failure still tells which change
    // it belongs to: 0x90000000 for failed and timed out, plus bit 1 for the sample rate.
    EXPECT_EQ(JMDBUS_NOTIFY_FAILED | JMDBUS_NOTIFY_TIMED_OUT | JMDBUS_NOTIFY_SAMPLE_RATE, 0x90000002u);
    EXPECT_EQ(JMDBUS_NOTIFY_FAILED | JMDBUS_NOTIFY_REFUSED | JMDBUS_NOTIFY_SAMPLE_RATE, 0xA0000002u);

    const ULONG requests[] = {JMDBUS_REQUEST_SET_SAMPLE_RATE,     JMDBUS_REQUEST_SET_WORD_CLOCK_MASTER, JMDBUS_REQUEST_SET_CLOCK_SOURCE,
                              JMDBUS_REQUEST_SET_DIGITAL_IO_MODE, JMDBUS_REQUEST_SET_DEVICE_NAME,       JMDBUS_REQUEST_RESET_DEVICE_NUMBERS,
                              JMDBUS_REQUEST_IDENTIFY_DEVICE,     JMDBUS_REQUEST_RELEASE_HANDLES};
    // Requests are single bits as well, 0 to 7 in list order, which leaves the top bit free for
    // the failure mark used in DeviceRequestGolden.
    for (size_t i = 0; i < std::size(requests); ++i) {
        EXPECT_EQ(requests[i], 1u << i);
    }
}

TEST(JmdbusConfigRecords, SubCommandsAndStatusWords)
{
    // Here the position is the value itself, not a bit: 17 sub-commands numbered from 0 without a
    // gap. Inserting one in the middle would renumber those behind it and fail the loop.
    const ULONG commands[] = {JMDBUS_CMD_ADD_DEVICES,
                              JMDBUS_CMD_REMOVE_DEVICES,
                              JMDBUS_CMD_START_STREAMING,
                              JMDBUS_CMD_STOP_STREAMING,
                              JMDBUS_CMD_SET_SAMPLE_RATE,
                              JMDBUS_CMD_SET_CLOCK_SOURCE,
                              JMDBUS_CMD_SET_CLOCK_SOURCE_LIST,
                              JMDBUS_CMD_SET_CLOCK_SOURCE_STATUS,
                              JMDBUS_CMD_SET_DIGITAL_IO_MODE,
                              JMDBUS_CMD_SET_DIGITAL_IO_MODE_LIST,
                              JMDBUS_CMD_SET_DEVICE_NAME,
                              JMDBUS_CMD_SET_STREAM_CHANNELS,
                              JMDBUS_CMD_SET_STREAM_BUFFER_SIZES,
                              JMDBUS_CMD_SET_STREAM_NAMES,
                              JMDBUS_CMD_SET_WORD_CLOCK_MASTER,
                              JMDBUS_CMD_RESET_DEVICE_NUMBERS,
                              JMDBUS_CMD_IDENTIFY_DEVICE};
    for (size_t i = 0; i < std::size(commands); ++i) {
        EXPECT_EQ(commands[i], i);
    }
    // The last sub-command's number, one less than the list's length; it has to move when a
    // sub-command is appended.
    EXPECT_EQ(JMDBUS_CMD_LAST, 16u);
    const ULONG statuses[] = {JMDBUS_STATUS_SUCCESS,      JMDBUS_STATUS_PARTIAL,          JMDBUS_STATUS_ALREADY_CONNECTED,
                              JMDBUS_STATUS_NO_DEVICE,    JMDBUS_STATUS_TOO_MANY_DEVICES, JMDBUS_STATUS_BAD_STREAM_COUNT,
                              JMDBUS_STATUS_BUSY,         JMDBUS_STATUS_TIMEOUT,          JMDBUS_STATUS_CHANNEL_IN_USE,
                              JMDBUS_STATUS_NO_BANDWIDTH, JMDBUS_STATUS_NO_CHANNEL,       JMDBUS_STATUS_OUT_OF_RANGE,
                              JMDBUS_STATUS_STREAM_BUSY,  JMDBUS_STATUS_NOT_FOUND,        JMDBUS_STATUS_START_FAILED,
                              JMDBUS_STATUS_STOP_FAILED};
    for (size_t i = 0; i < std::size(statuses); ++i) {
        EXPECT_EQ(statuses[i], i);
    }
    // Checked apart from the list because the numbering has a gap: the listed statuses are 0 to
    // 15, and 16 is not among them.
    EXPECT_EQ(JMDBUS_STATUS_UNSUPPORTED_RATE, 17u);
}

// ---- Asynchronous, address-range and FCP records ----

TEST(JmdbusAsyncRecords, TransferAndLock)
{
    using T = JMDBUS_ASYNC_TRANSFER;
    CheckFields<T>({FIELD(T, Reserved, 0, 4), FIELD(T, UseCurrentGeneration, 4, 4), FIELD(T, NodeAddress, 8, 4),
                    FIELD(T, OffsetHigh, 12, 4), FIELD(T, OffsetLow, 16, 4), FIELD(T, Length, 20, 4), FIELD(T, BlockSize, 24, 4),
                    FIELD(T, Flags, 28, 4), FIELD(T, Generation, 32, 4)});
    // The data follows the head without padding: Generation is the last head field and ends at 32
    // + 4 = 36.
    EXPECT_EQ(JMDBUS_ASYNC_TRANSFER_DATA_OFFSET, 36u);
    using L = JMDBUS_ASYNC_LOCK;
    // The layout differs from the transfer record: Generation comes after the operands, at 52, not
    // straight after Flags, and the two result words close the record at 64 bytes.
    CheckFields<L>({FIELD(L, UseCurrentGeneration, 4, 4), FIELD(L, NodeAddress, 8, 4), FIELD(L, OffsetHigh, 12, 4),
                    FIELD(L, OffsetLow, 16, 4), FIELD(L, ArgumentLength, 20, 4), FIELD(L, DataLength, 24, 4), FIELD(L, LockType, 28, 4),
                    FIELD(L, Flags, 32, 4), FIELD(L, Argument[0], 36, 4), FIELD(L, Argument[1], 40, 4), FIELD(L, Data[0], 44, 4),
                    FIELD(L, Data[1], 48, 4), FIELD(L, Generation, 52, 4), FIELD(L, Result[0], 56, 4), FIELD(L, Result[1], 60, 4)});
}

// A 32-bit compare-swap to 0xFFFF:F0000904 of node 2 on the local bus, operands already in bus order.
TEST(JmdbusAsyncRecords, CompareSwapLockGolden)
{
    JMDBUS_ASYNC_LOCK r{};
    r.NodeAddress = JmdNodeAddress(JMDBUS_LOCAL_BUS, 2);
    r.OffsetHigh = 0xFFFF;
    r.OffsetLow = 0xF0000904;
    r.ArgumentLength = 4;
    r.DataLength = 4;
    r.LockType = JMDBUS_LOCK_COMPARE_SWAP;
    // Written byte-swapped so that memory holds 12 34 56 78, the big-endian order of the bus;
    // likewise Data[0] puts the value 1 down as 00 00 00 01. The driver's other fields stay
    // little-endian, as OffsetLow shows with 04 09 00 F0.
    r.Argument[0] = 0x78563412;
    r.Data[0] = 0x01000000;
    r.Generation = 5;
    const std::vector<UCHAR> expected = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00,
                                         0x04, 0x09, 0x00, 0xF0, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                                         0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(&r, sizeof(r)), expected);
}

TEST(JmdbusAsyncRecords, NodeAddress)
{
    // The upper ten bits are the bus number and the lower six the node: the local bus is all ones,
    // 0x3FF << 6 = 0xFFC0, and node 2 makes 0xFFC2.
    EXPECT_EQ(JmdNodeAddress(JMDBUS_LOCAL_BUS, 2), 0xFFC2);
    EXPECT_EQ(JmdNodeAddress(JMDBUS_LOCAL_BUS, 0x7F), 0xFFFF);  // node keeps six bits
    EXPECT_EQ(JmdNodeAddress(0, 5), 0x0005);
    EXPECT_EQ(JMDBUS_NODE_ADDRESS_LOCAL_BUS | 3, 0xFFC3);
}

TEST(JmdbusAsyncRecords, LocalHostInfoLevels)
{
    using H = JMDBUS_LOCAL_HOST_INFO;
    // Status, Level and Reserved form a 12-byte head, and what follows at 12 depends on the level.
    // The records below are views of that same place, which is why their own first fields all
    // begin at 12.
    CheckFields<H>({FIELD(H, Status, 0, 4), FIELD(H, Level, 4, 4), FIELD(H, Reserved, 8, 4), FIELD(H, LevelData, 12, 4)});
    using U = JMDBUS_HOST_INFO_UNIQUE_ID_DATA;
    CheckFields<U>({FIELD(U, Level, 4, 4), FIELD(U, UniqueIdLow, 12, 4), FIELD(U, UniqueIdHigh, 16, 4)});
    using R32 = JMDBUS_HOST_INFO_CONFIG_ROM32;
    CheckFields<R32>({FIELD(R32, Level, 4, 4), FIELD(R32, BufferAddress, 12, 4), FIELD(R32, BufferLength, 16, 4)});
    using R64 = JMDBUS_HOST_INFO_CONFIG_ROM64;
    // The address grows to 8 bytes but stays at 12, so the length moves from 16 to 20. The record
    // is packed; natural alignment would have put the address at 16.
    CheckFields<R64>({FIELD(R64, Level, 4, 4), FIELD(R64, BufferAddress, 12, 8), FIELD(R64, BufferLength, 20, 4)});
    using C = JMDBUS_HOST_INFO_CSR;
    // OffsetHigh has only 2 bytes, and 14 to 15 are a gap before OffsetLow. The register data
    // starts directly behind ByteCount, at 24.
    CheckFields<C>({FIELD(C, Reserved, 8, 4), FIELD(C, OffsetHigh, 12, 2), FIELD(C, OffsetLow, 16, 4), FIELD(C, ByteCount, 20, 4)});
    EXPECT_EQ(JMDBUS_HOST_INFO_CSR_DATA_OFFSET, 24u);
}

// The 64-bit configuration-ROM request: its address is not 8-byte aligned in the record.
TEST(JmdbusAsyncRecords, ConfigRom64Golden)
{
    JMDBUS_HOST_INFO_CONFIG_ROM64 r{};
    r.Level = JMDBUS_HOST_INFO_CONFIG_ROM;
    r.BufferAddress = 0x00007F1122334455ull;
    r.BufferLength = 1024;
    EXPECT_EQ(Bytes(&r, sizeof(r)),
              (std::vector<UCHAR>{0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x55, 0x44, 0x33, 0x22, 0x11, 0x7F, 0, 0, 0x00, 0x04, 0, 0}));
    // Decoding the same bytes from an odd place in a buffer.
    std::vector<UCHAR> buffer(sizeof(r) + 1);
    // An offset of 1 puts the record at an address of no useful alignment, as can happen inside a
    // byte buffer; memcpy reads it correctly where a cast pointer would be undefined.
    std::memcpy(buffer.data() + 1, &r, sizeof(r));
    JMDBUS_HOST_INFO_CONFIG_ROM64 back{};
    std::memcpy(&back, buffer.data() + 1, sizeof(back));
    // Copied to a local first: EXPECT_EQ takes its arguments by reference, which does not work for
    // a misaligned member of a packed record.
    const ULONG64 address = back.BufferAddress;
    EXPECT_EQ(address, 0x00007F1122334455ull);
}

TEST(JmdbusAsyncRecords, PhyPacketAndMaps)
{
    using P = JMDBUS_PHY_PACKET;
    CheckFields<P>({FIELD(P, Quadlet, 0, 4), FIELD(P, Inverse, 4, 4)});
    EXPECT_EQ(JMDBUS_TOPOLOGY_MAP_OFFSET, 4040u);
    // The smallest accepted length reaches 16 bytes beyond the start of the topology map at 4040.
    EXPECT_EQ(JMDBUS_SPEED_TOPOLOGY_MAPS_MIN_LENGTH, 4056u);
}

TEST(JmdbusAsyncRecords, AddressRangeAllocation)
{
    using A = JMDBUS_ALLOCATE_ADDRESS_RANGE32;
    // With a 4-byte descriptor pointer at 36, the range handle falls on 40 without padding.
    CheckFields<A>({FIELD(A, Kind, 0, 4), FIELD(A, Flags, 4, 4), FIELD(A, Length, 8, 4), FIELD(A, MaxSegmentSize, 12, 4),
                    FIELD(A, AccessType, 16, 4), FIELD(A, NotifyMask, 20, 4), FIELD(A, RequiredOffsetHigh, 24, 2),
                    FIELD(A, Reserved0, 26, 2), FIELD(A, RequiredOffsetLow, 28, 4), FIELD(A, RangeCount, 32, 4),
                    FIELD(A, DescriptorArray, 36, 4), FIELD(A, RangeHandle, 40, 8)});
    using B = JMDBUS_ALLOCATE_ADDRESS_RANGE64;
    // The same fields up to RangeCount; the 8-byte pointer then needs alignment, so 36 to 39 are a
    // gap and the pointer and handle move to 40 and 48. A driver serving both forms cannot use one
    // layout for the tail.
    CheckFields<B>({FIELD(B, Kind, 0, 4), FIELD(B, Flags, 4, 4), FIELD(B, Length, 8, 4), FIELD(B, MaxSegmentSize, 12, 4),
                    FIELD(B, AccessType, 16, 4), FIELD(B, NotifyMask, 20, 4), FIELD(B, RequiredOffsetHigh, 24, 2),
                    FIELD(B, RequiredOffsetLow, 28, 4), FIELD(B, RangeCount, 32, 4), FIELD(B, DescriptorArray, 40, 8),
                    FIELD(B, RangeHandle, 48, 8)});
    using D = JMDBUS_ADDRESS_RANGE_DESCRIPTOR;
    CheckFields<D>({FIELD(D, OffsetHigh, 0, 2), FIELD(D, Length, 2, 2), FIELD(D, OffsetLow, 4, 4)});
    // Slot i of the address space the driver chooses from.
    EXPECT_EQ(JMDBUS_RANGE_SLOT_OFFSET_LOW + 63 * JMDBUS_RANGE_SLOT_STRIDE, 0x0007F000u);
}

TEST(JmdbusAsyncRecords, AddressRangeDataAndEvent)
{
    using W = JMDBUS_ADDRESS_RANGE_DATA;
    CheckFields<W>({FIELD(W, RangeHandle, 0, 8), FIELD(W, Length, 8, 4), FIELD(W, Offset, 12, 4)});
    EXPECT_EQ(JMDBUS_ADDRESS_RANGE_WRITE_DATA_OFFSET, 16u);
    using R = JMDBUS_ADDRESS_RANGE_READ_DATA;
    CheckFields<R>({FIELD(R, RangeHandle, 0, 8), FIELD(R, Length, 8, 4), FIELD(R, Offset, 12, 4), FIELD(R, LastRequester, 16, 2)});
    // The store follows the 2-byte requester at once, at 18, so it is not aligned to 4 bytes and
    // should be copied out, not read through a wider pointer.
    EXPECT_EQ(JMDBUS_ADDRESS_RANGE_READ_DATA_OFFSET, 18u);
    using E = JMDBUS_ADDRESS_RANGE_EVENT;
    CheckFields<E>(
        {FIELD(E, RangeHandle, 0, 8), FIELD(E, Offset, 8, 4), FIELD(E, Kind, 12, 4), FIELD(E, Length, 16, 4), FIELD(E, Requester, 20, 2)});
    EXPECT_EQ(JMDBUS_ADDRESS_RANGE_EVENT_STORE_OFFSET, 22u);
}

// A delivered write event: head, then the store, decoded from the bytes a client receives.
TEST(JmdbusAsyncRecords, AddressRangeEventDecode)
{
    // Holds the 22-byte head and only the first two of the eight store bytes that Length
    // announces, enough for the checks here. It must be at least sizeof(e) long for the copy
    // below.
    const std::vector<UCHAR> wire = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // handle
                                     0xF8, 0x0F, 0x00, 0x00,                          // offset 4088
                                     0x02, 0x00, 0x00, 0x00,                          // kind: write
                                     0x08, 0x00, 0x00, 0x00,                          // length 8
                                     0xC1, 0xFF,                                      // requester 0xFFC1
                                     0xDE, 0xAD};                                     // store begins
    JMDBUS_ADDRESS_RANGE_EVENT e{};
    std::memcpy(&e, wire.data(), sizeof(e));
    EXPECT_EQ(e.RangeHandle, 0x1122334455667788ull);
    EXPECT_EQ(e.Offset, 4088u);
    EXPECT_EQ(e.Kind, JMDBUS_RANGE_EVENT_WRITE);
    EXPECT_EQ(e.Length, 8u);
    EXPECT_EQ(e.Requester, 0xFFC1);
    EXPECT_EQ(wire[JMDBUS_ADDRESS_RANGE_EVENT_STORE_OFFSET], 0xDE);
}

TEST(JmdbusAsyncRecords, FcpRecords)
{
    using F = JMDBUS_FCP_FRAME;
    // The frame is a fixed field of 512 bytes at 8, whatever Length says, so the record has one
    // size for all frames.
    CheckFields<F>({FIELD(F, NodeAddress, 0, 2), FIELD(F, Reserved, 2, 2), FIELD(F, Length, 4, 4), FIELD(F, Frame, 8, 512)});
    using N = JMDBUS_FCP_NOTIFICATION;
    CheckFields<N>({FIELD(N, Words[0], 0, 4), FIELD(N, Words[3], 12, 4)});
}

// ---- Low-latency client records ----

TEST(JmdbusAsioRecords, ClientInfo32)
{
    using C = JMDBUS_ASIO_CLIENT_INFO32;
    // The form for 32-bit clients: event handles and addresses are 4 bytes wide. Names for 64
    // outputs fill 68 to 2115 and their device numbers 2116 to 2371, and the inputs' names end at
    // 4424. Samples32Bit is a single byte, followed by three bytes of padding before Status.
    CheckFields<C>({
        FIELD(C, SampleRate, 0, 4),
        FIELD(C, RateCount, 4, 4),
        FIELD(C, Rates[0], 8, 4),
        FIELD(C, Rates[7], 36, 4),
        FIELD(C, BufferLength, 40, 4),
        FIELD(C, TransmitBuffering, 44, 4),
        FIELD(C, ReceiveBuffering, 48, 4),
        FIELD(C, BufferSwitchEvent, 52, 4),
        FIELD(C, ResetRequestEvent, 56, 4),
        FIELD(C, BufferSizeChangeEvent, 60, 4),
        FIELD(C, OutputCount, 64, 4),
        FIELD(C, OutputNames[0], 68, 32),
        FIELD(C, OutputNames[63], 68 + 63 * 32, 32),
        FIELD(C, OutputDeviceNumbers[0], 2116, 4),
        FIELD(C, OutputDeviceNumbers[63], 2116 + 63 * 4, 4),
        FIELD(C, InputCount, 2372, 4),
        FIELD(C, InputNames[0], 2376, 32),
        FIELD(C, InputNames[63], 2376 + 63 * 32, 32),
        FIELD(C, SampleRateChangeEvent, 4424, 4),
        FIELD(C, SendSampleBits, 4428, 4),
        FIELD(C, ReceiveSampleBits, 4432, 4),
        FIELD(C, Samples32Bit, 4436, 1),
        FIELD(C, Status, 4440, 4),
        FIELD(C, SwitchCounterAddress, 4444, 4),
        FIELD(C, HalfOffsetAddress, 4448, 4),
    });
}

TEST(JmdbusAsioRecords, ClientInfo64)
{
    using C = JMDBUS_ASIO_CLIENT_INFO64;
    // The same fields with 8-byte handles and addresses. The first handle is aligned to 56, which
    // adds 4 bytes, and three wider handles add 12, so OutputCount and the fields up to the
    // inputs' names lie 16 bytes further than in the 32-bit form.
    CheckFields<C>({
        FIELD(C, SampleRate, 0, 4),
        FIELD(C, RateCount, 4, 4),
        FIELD(C, Rates[7], 36, 4),
        FIELD(C, BufferLength, 40, 4),
        FIELD(C, TransmitBuffering, 44, 4),
        FIELD(C, ReceiveBuffering, 48, 4),
        FIELD(C, BufferSwitchEvent, 56, 8),
        FIELD(C, ResetRequestEvent, 64, 8),
        FIELD(C, BufferSizeChangeEvent, 72, 8),
        FIELD(C, OutputCount, 80, 4),
        FIELD(C, OutputNames[0], 84, 32),
        FIELD(C, OutputNames[63], 84 + 63 * 32, 32),
        FIELD(C, OutputDeviceNumbers[0], 2132, 4),
        FIELD(C, OutputDeviceNumbers[63], 2132 + 63 * 4, 4),
        FIELD(C, InputCount, 2388, 4),
        FIELD(C, InputNames[0], 2392, 32),
        FIELD(C, InputNames[63], 2392 + 63 * 32, 32),
        FIELD(C, SampleRateChangeEvent, 4440, 8),
        FIELD(C, SendSampleBits, 4448, 4),
        FIELD(C, ReceiveSampleBits, 4452, 4),
        FIELD(C, Samples32Bit, 4456, 1),
        FIELD(C, Status, 4460, 4),
        FIELD(C, SwitchCounterAddress, 4464, 8),
        FIELD(C, HalfOffsetAddress, 4472, 8),
    });
}

TEST(JmdbusAsioRecords, BufferInfo32)
{
    using B = JMDBUS_ASIO_BUFFER_INFO32;
    // The 256 bytes at 4 and the 256 between the end of Outputs, 772 + 64 * 8 = 1284, and
    // InputUsed at 1540 are not listed; they are checked only to stay zero. Each buffer slot is an
    // address and a reserved word, 8 bytes in this form.
    CheckFields<B>({
        FIELD(B, BufferLength, 0, 4),
        FIELD(B, OutputUsed[0], 260, 4),
        FIELD(B, OutputUsed[63], 260 + 63 * 4, 4),
        FIELD(B, OutputDeviceNumbers[0], 516, 4),
        FIELD(B, OutputDeviceNumbers[63], 516 + 63 * 4, 4),
        FIELD(B, Outputs[0].Address, 772, 4),
        FIELD(B, Outputs[0].Reserved, 776, 4),
        FIELD(B, Outputs[63].Address, 772 + 63 * 8, 4),
        FIELD(B, InputUsed[0], 1540, 4),
        FIELD(B, InputUsed[63], 1540 + 63 * 4, 4),
        FIELD(B, Inputs[0].Address, 1796, 4),
        FIELD(B, Inputs[63].Address, 1796 + 63 * 8, 4),
        FIELD(B, Status, 2308, 4),
    });
}

TEST(JmdbusAsioRecords, BufferInfo64)
{
    using B = JMDBUS_ASIO_BUFFER_INFO64;
    // Identical to the 32-bit form up to 772; there the 8-byte addresses force a 4-byte gap, and
    // slots become 16 bytes. Status ends up at 2312 + 64 * 16 = 3336.
    CheckFields<B>({
        FIELD(B, BufferLength, 0, 4),
        FIELD(B, OutputUsed[0], 260, 4),
        FIELD(B, OutputUsed[63], 260 + 63 * 4, 4),
        FIELD(B, OutputDeviceNumbers[0], 516, 4),
        FIELD(B, OutputDeviceNumbers[63], 516 + 63 * 4, 4),
        FIELD(B, Outputs[0].Address, 776, 8),
        FIELD(B, Outputs[0].Reserved, 784, 8),
        FIELD(B, Outputs[63].Address, 776 + 63 * 16, 8),
        FIELD(B, InputUsed[0], 2056, 4),
        FIELD(B, InputUsed[63], 2056 + 63 * 4, 4),
        FIELD(B, Inputs[0].Address, 2312, 8),
        FIELD(B, Inputs[63].Address, 2312 + 63 * 16, 8),
        FIELD(B, Status, 3336, 4),
    });
}

// ---- Stream information ----

TEST(JmdbusStreamRecords, StreamInfo)
{
    using S = JMDBUS_STREAM_INFO;
    // Two different tables of 64 slots: the first has 20-byte entries from 32 and ends at 1312,
    // where Status sits; the second has label and value pairs of 8 bytes from 1380 and ends at
    // 1892. The one-byte fields are each followed by padding up to the next field.
    CheckFields<S>({
        FIELD(S, StreamHandle, 0, 8),
        FIELD(S, Active, 8, 1),
        FIELD(S, ReceivedRate, 12, 4),
        FIELD(S, PacketValid, 16, 1),
        FIELD(S, DbcErrors, 20, 4),
        FIELD(S, ReceivedDbs, 24, 4),
        FIELD(S, Flags, 28, 4),
        FIELD(S, Slots[0].LabelKind, 32, 4),
        FIELD(S, Slots[0].Reserved0, 36, 4),
        FIELD(S, Slots[0].SampleBits, 40, 4),
        FIELD(S, Slots[0].Reserved1, 44, 1),
        FIELD(S, Slots[0].Reserved3, 48, 4),
        FIELD(S, Slots[63].LabelKind, 32 + 63 * 20, 4),
        FIELD(S, Slots[63].SampleBits, 32 + 63 * 20 + 8, 4),
        FIELD(S, Status, 1312, 4),
        FIELD(S, WdmSlotBits[0], 1316, 4),
        FIELD(S, WdmSlotBits[1], 1320, 4),
        FIELD(S, Kind, 1324, 4),
        FIELD(S, Speed, 1328, 4),
        FIELD(S, StreamId, 1332, 4),
        FIELD(S, BufferCount, 1336, 4),
        FIELD(S, PacketsPerBuffer, 1340, 4),
        FIELD(S, Rate, 1344, 4),
        FIELD(S, Reserved2, 1348, 4),
        FIELD(S, FormatConstant, 1352, 4),
        FIELD(S, OwnTiming, 1360, 1),
        FIELD(S, SyncSource, 1368, 8),
        FIELD(S, Dbs, 1376, 4),
        FIELD(S, SlotTable[0].Label, 1380, 4),
        FIELD(S, SlotTable[0].Value, 1384, 4),
        FIELD(S, SlotTable[63].Label, 1380 + 63 * 8, 4),
        FIELD(S, SlotTable[63].Value, 1380 + 63 * 8 + 4, 4),
        FIELD(S, Reserved5, 1892, 4),
    });
}

// ---- Child-device records ----

TEST(JmdbusPdoRecords, AudioAttach)
{
    using A = JMDBUS_PDO_AUDIO_ATTACH;
    // The routine and context addresses are 8 bytes, so this table matches in a 64-bit build only.
    // The test pattern placed in the routine fields is copied in and out and not called.
    CheckFields<A>({
        FIELD(A, Submit, 0, 8),
        FIELD(A, TakeBack, 8, 8),
        FIELD(A, SetMode, 16, 8),
        FIELD(A, BufferDone, 24, 8),
        FIELD(A, Position, 32, 8),
        FIELD(A, Context, 40, 8),
        FIELD(A, Stream, 48, 8),
        FIELD(A, ChannelCount, 56, 4),
        FIELD(A, SampleBits, 60, 4),
        FIELD(A, ClientValue, 64, 4),
        FIELD(A, Reserved, 68, 4),
    });
}

TEST(JmdbusPdoRecords, MidiAttach)
{
    using M = JMDBUS_PDO_MIDI_ATTACH;
    CheckFields<M>({
        FIELD(M, Write, 0, 8),
        FIELD(M, Receive, 8, 8),
        FIELD(M, Context, 16, 8),
        FIELD(M, Stream, 24, 8),
        FIELD(M, Channel, 32, 4),
        FIELD(M, DeviceNumber, 36, 4),
        FIELD(M, Port, 40, 4),
        FIELD(M, Reserved, 44, 4),
    });
}

TEST(JmdbusPdoRecords, StreamFormatAndMidiInfo)
{
    using F = JMDBUS_PDO_STREAM_FORMAT;
    CheckFields<F>({
        FIELD(F, Playback, 0, 4),
        FIELD(F, ChannelCount, 4, 4),
        FIELD(F, SampleRate, 8, 4),
        FIELD(F, SampleBits, 12, 4),
        FIELD(F, BufferDuration, 16, 4),
        FIELD(F, BufferCount, 20, 4),
        FIELD(F, SamplesPerBuffer, 24, 4),
        FIELD(F, AudioTimeOut, 28, 4),
    });
    using I = JMDBUS_PDO_MIDI_INFO;
    // The pin names are 16-byte GUIDs that need only 4-byte alignment, so they sit at 12 and 36
    // without gaps and the record ends at 52.
    CheckFields<I>({
        FIELD(I, DeviceNumber, 0, 4),
        FIELD(I, TransmitPortCount, 4, 4),
        FIELD(I, TransmitChannel, 8, 4),
        FIELD(I, TransmitPinName, 12, 16),
        FIELD(I, ReceivePortCount, 28, 4),
        FIELD(I, ReceiveChannel, 32, 4),
        FIELD(I, ReceivePinName, 36, 16),
    });
}

TEST(JmdbusPdoRecords, MidiInfoGolden)
{
    // Slot 0's pin-name GUIDs in their wire form: Data1..Data3 little-endian, Data4 as bytes.
    JMDBUS_PDO_MIDI_INFO info{};
    info.DeviceNumber = 3;
    info.TransmitPortCount = 2;
    info.TransmitChannel = 0x3F;
    info.TransmitPinName = {0xD4549845, 0xF125, 0x4786, {0x85, 0xFD, 0xA3, 0xE1, 0x82, 0x24, 0xC3, 0x9F}};
    info.ReceivePortCount = 1;
    info.ReceiveChannel = 5;
    info.ReceivePinName = {0x36CFC870, 0x3ED1, 0x444C, {0x91, 0x32, 0xD4, 0xCD, 0x51, 0x93, 0xF4, 0xEC}};
    // Bytes 12 to 27 show the mixed order of a GUID: Data1 0xD4549845 turns into 45 98 54 D4,
    // Data2 and Data3 are swapped in pairs, and the eight bytes of Data4 keep their order.
    const std::vector<UCHAR> expected = {
        0x03, 0,    0,    0,    0x02, 0,    0,    0,    0x3F, 0,    0,    0,    0x45, 0x98, 0x54, 0xD4, 0x25, 0xF1,
        0x86, 0x47, 0x85, 0xFD, 0xA3, 0xE1, 0x82, 0x24, 0xC3, 0x9F, 0x01, 0,    0,    0,    0x05, 0,    0,    0,
        0x70, 0xC8, 0xCF, 0x36, 0xD1, 0x3E, 0x4C, 0x44, 0x91, 0x32, 0xD4, 0xCD, 0x51, 0x93, 0xF4, 0xEC,
    };
    EXPECT_EQ(Bytes(&info, sizeof info), expected);
    JMDBUS_PDO_MIDI_INFO back{};
    // Decodes from the expected bytes, not from the record above, so the way back is checked on
    // its own.
    std::memcpy(&back, expected.data(), sizeof back);
    EXPECT_EQ(back.TransmitPinName, info.TransmitPinName);
    EXPECT_EQ(back.ReceivePinName, info.ReceivePinName);
    EXPECT_EQ(back.ReceiveChannel, 5u);
}

TEST(JmdbusPdoRecords, ChildCodesAndKinds)
{
    // Built as Windows control codes: device type 0x22 in the upper half, then the function number
    // shifted left by two. 0x3004 is function 0xC01 and 0x302C function 0xC0B, both with buffered
    // transfer and no access bits.
    EXPECT_EQ(IOCTL_JMDBUS_PDO_ATTACH_MIDI_OUT, 0x223004u);
    EXPECT_EQ(IOCTL_JMDBUS_PDO_GET_MIDI_INFO, 0x22302Cu);
    EXPECT_EQ(JMDBUS_PDO_KIND_AUDIO, 1u);
    // The one-way kinds are the audio kind 1 with a direction bit added: 16 + 1 for playback only,
    // 32 + 1 for capture only.
    EXPECT_EQ(JMDBUS_PDO_KIND_PLAYBACK_ONLY, 17u);
    EXPECT_EQ(JMDBUS_PDO_KIND_CAPTURE_ONLY, 33u);
    EXPECT_EQ(JMDBUS_PDO_KIND_MIDI, 2u);
}

}  // namespace

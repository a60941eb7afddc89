// The command dispatcher over a recording transporter: each code calls its operation with the
// arguments taken from the record's offsets and writes the outputs at theirs; flag bytes are
// normalised except those of the stream start and stop; rows the server leaves to the base write
// nothing; every code is refused while a load is busy.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <haltransporter/dispatch.h>

#include "haltransporter/testing/generic_bed.h"

namespace {

using namespace hal;
using namespace lib1394;
using haltransporter::CGenericTransporter;

// Joins the values in decimal with commas and no spaces; an empty list gives an empty string.
// Every value widens to ULONG64 first, so a UCHAR kind of 1 prints as "1" and not as a control
// character, and 0xE0000010 prints as 3758096400. The expected call strings in the test depend on
// exactly this form.
std::string args(std::initializer_list<ULONG64> values)
{
    std::string s;
    for (ULONG64 v : values) s += (s.empty() ? "" : ",") + std::to_string(v);
    return s;
}

// Records every call as "Name(arguments)" and answers with outputs of its own.
class Recorder : public CGenericTransporter {
public:
    using CGenericTransporter::CGenericTransporter;
    // The call is made from this body because the overrides below are still in force here; once
    // the body ends, a virtual call would reach the base's version.
    ~Recorder() override { EndUnitWords(); }
    std::vector<std::string> calls;
    // Status returned by every recorded operation. The overrides fill their outputs whatever its
    // value, so a failing answer still comes with outputs and the dispatcher's own handling of
    // them can be observed.
    ULONG answer = 0;
    bool busy = false;

    // The overrides call this last in a comma expression: the outputs are assigned first, and the
    // value of the whole expression, hence the operation's status, is the one returned here.
    ULONG note(const std::string& name, std::initializer_list<ULONG64> values)
    {
        calls.push_back(name + "(" + args(values) + ")");
        return answer;
    }
    bool IsBusy() override { return busy; }
    ULONG GetDeviceOID(ULONG* low, ULONG* high) override { return *low = 11, *high = 12, note("GetDeviceOID", {}); }
    ULONG ReadQuadlet(ULONG lo, ULONG hi, ULONG* v) override { return *v = 77, note("ReadQuadlet", {lo, hi}); }
    // The two halves of the old value differ, 5 high and 6 low, so the test can tell which half
    // lands first in the record: 6 at offset 24 and 5 at offset 28.
    ULONG Lock64(ULONG lo, ULONG hi, ULONG al, ULONG ah, ULONG dl, ULONG dh, ULONG64* old) override
    {
        *old = 0x0000000500000006ull;
        return note("Lock64", {lo, hi, al, ah, dl, dh});
    }
    ULONG GetPlugCount(UCHAR kind, ULONG* count) override { return *count = 3, note("GetPlugCount", {kind}); }
    ULONG IsStreaming(UCHAR kind, bool* s) override { return *s = true, note("IsStreaming", {kind}); }
    ULONG StartStreaming(UCHAR kind) override { return note("StartStreaming", {kind}); }
    ULONG StopStreaming(UCHAR kind) override { return note("StopStreaming", {kind}); }
    ULONG SetPlugSpeed(ULONG plug, ULONG v) override { return note("SetPlugSpeed", {plug, v}); }
    ULONG GetSytOffset(ULONG plug, ULONG* v) override { return *v = 8892, note("GetSytOffset", {plug}); }
    // Notes the first and last of the eight request words. With the connection index at offset 0
    // of the record, p[0] comes from offset 4 and p[7] from 4 + 7 * 4 = 32, which proves that the
    // pointer covers the whole request.
    ULONG AdjustInputPhase(ULONG plug, const ULONG* p) override { return note("AdjustInputPhase", {plug, p[0], p[7]}); }
    ULONG GetPlugChannel(UCHAR kind, ULONG plug, ULONG* v) override { return *v = 33, note("GetPlugChannel", {kind, plug}); }
    ULONG GetSupportedSampleRates(UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count) override
    {
        list[0] = 48000;
        *count = 1;
        return note("GetSupportedSampleRates", {kind, plug, capacity});
    }
    ULONG GetPlugChannelCount(UCHAR kind, ULONG plug, ULONG c, ULONG* v) override
    {
        return *v = 18, note("GetPlugChannelCount", {kind, plug, c});
    }
    ULONG SetChannelOffset(UCHAR kind, ULONG plug, ULONG c, ULONG ch, ULONG v) override
    {
        return note("SetChannelOffset", {kind, plug, c, ch, v});
    }
    ULONG GetChannelMapping(UCHAR kind, ULONG plug, ULONG c, ULONG ch, ULONG port, ULONG* v) override
    {
        return *v = 4, note("GetChannelMapping", {kind, plug, c, ch, port});
    }
    ULONG GetChannelInfo(UCHAR kind, ULONG plug, ULONG c, ULONG ch, ULONG port, ULONG type, void* out, ULONG length) override
    {
        // Three bytes, so the terminator is copied too and the buffer can be compared as a string.
        std::memcpy(out, "ok", 3);
        return note("GetChannelInfo", {kind, plug, c, ch, port, type, length});
    }
    ULONG SetNodeControllerValue(ULONG v) override { return note("SetNodeControllerValue", {v}); }
    ULONG RequestUnitReset(ULONG a, ULONG b) override { return note("RequestUnitReset", {a, b}); }
    ULONG GetSampleRatesByKind(UCHAR role, UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count) override
    {
        list[0] = 44100;
        *count = 1;
        return note("GetSampleRatesByKind", {role, kind, plug, capacity});
    }
    // The first and last of seven words, at record offsets 0 and 24.
    ULONG ConfigureConnections(const ULONG* plan) override { return note("ConfigureConnections", {plan[0], plan[6]}); }
    ULONG GetPlugLayout(ULONG* current, ULONG* count) override { return *current = 1, *count = 2, note("GetPlugLayout", {}); }
    ULONG SetClockSource(ULONG source, ULONG plug, ULONG rate) override { return note("SetClockSource", {source, plug, rate}); }
    // Word 3 of the table is at byte 12, where the test looks for the 4; the table is therefore
    // filled in place at the start of the record.
    ULONG GetClockSourceTable(HALClockSourceTable* table) override { return table->words[3] = 4, note("GetClockSourceTable", {}); }
    ULONG GetMeasuredSampleRate(ULONG* nominal, ULONG* measured) override
    {
        // The two rates differ by 1 Hz so that swapped outputs would show.
        return *nominal = 48000, *measured = 47999, note("GetMeasuredSampleRate", {});
    }
};

class Dispatch : public haltransporter::testing::GenericBed {};

TEST_F(Dispatch, EveryShapeOfRecordReachesItsOperation)
{
    openAll();
    ULONG status = 0;
    auto t = make<Recorder>(&status, bus.get(), recordOf(*unit("ds")), nullptr);
    ASSERT_NE(t, nullptr);
    struct Row {
        ULONG code;
        std::vector<BYTE> record;  // the bytes the client sends (pointers patched in by `prepare`)
        std::string call;
        // Looks at the outputs after the call that answers 0; empty for operations that have none.
        std::function<void(BYTE*)> check;
        // Runs on the row's own copy of the record just before the call; it defaults to empty, so
        // rows without pointers can leave it out.
        std::function<void(BYTE*)> prepare{};
    };
    // Target of the list pointers. It and the text buffer below outlive the rows, whose lambdas
    // hold them by reference.
    ULONG rates[4] = {};
    char info[8] = {};
    // Copies the four bytes out instead of casting, since the record is a plain byte buffer with
    // no alignment or type of its own.
    auto word = [](BYTE* r, int at) {
        ULONG v;
        std::memcpy(&v, r + at, 4);
        return v;
    };
    // Takes and returns the bytes by value so that calls can be nested, one per field. Growth
    // fills with zeros: put(put({}, 0, 21), 24, 27) gives 28 bytes with 4 to 23 zero.
    auto put = [](std::vector<BYTE> bytes, int at, ULONG v) {
        if (bytes.size() < std::size_t(at) + 4) bytes.resize(at + 4);
        std::memcpy(bytes.data() + at, &v, 4);
        return bytes;
    };
    auto putPointer = [](BYTE* r, int at, void* p) { std::memcpy(r + at, &p, sizeof p); };
    // Inputs are chosen to expose the conversions. A kind byte of 7 or 9 must arrive as 1, and
    // role and kind bytes 3 and 5 both as 1, while the stream start and stop must pass 7 and 2
    // through unchanged. The unit reset record holds 7, 1, 0 but the call receives only 1 and 0:
    // its first word is not passed on. Neighbouring fields mostly hold different values, so an
    // offset that is off by one field changes the call string.
    const std::vector<Row> rows = {
        {cmd::kGetDeviceOID, std::vector<BYTE>(8), "GetDeviceOID()", [&](BYTE* r) { EXPECT_EQ(word(r, 0), 11u); EXPECT_EQ(word(r, 4), 12u); }},
        {cmd::kReadQuadlet, put(put({}, 0, 0xE0000010), 4, 0xFFFF), "ReadQuadlet(3758096400,65535)",
         [&](BYTE* r) { EXPECT_EQ(word(r, 8), 77u); }},
        {cmd::kLock64, put(put(put(put(put(put({}, 0, 1), 4, 2), 8, 3), 12, 4), 16, 5), 20, 6), "Lock64(1,2,3,4,5,6)",
         [&](BYTE* r) { EXPECT_EQ(word(r, 24), 6u); EXPECT_EQ(word(r, 28), 5u); }},
        {cmd::kGetPlugCount, {7, 0, 0, 0, 0, 0, 0, 0}, "GetPlugCount(1)", [&](BYTE* r) { EXPECT_EQ(word(r, 4), 3u); }},
        {cmd::kIsStreaming, {0, 0}, "IsStreaming(0)", [&](BYTE* r) { EXPECT_EQ(r[1], 1); }},
        {cmd::kStartStreaming, {7}, "StartStreaming(7)", {}},
        {cmd::kStopStreaming, {2}, "StopStreaming(2)", {}},
        {cmd::kSetPlugSpeed, put(put({}, 0, 1), 4, 800), "SetPlugSpeed(1,800)", {}},
        {cmd::kGetSytOffset, put({}, 0, 1), "GetSytOffset(1)", [&](BYTE* r) { EXPECT_EQ(word(r, 4), 8892u); }},
        {cmd::kAdjustInputPhase, put(put(put({}, 0, 2), 4, 512), 32, 50), "AdjustInputPhase(2,512,50)", {}},
        {cmd::kGetPlugChannel, put({9, 0, 0, 0}, 4, 1), "GetPlugChannel(1,1)", [&](BYTE* r) { EXPECT_EQ(word(r, 8), 33u); }},
        {cmd::kGetSupportedSampleRates, put(put({0, 0, 0, 0}, 4, 0), 24, 0), "GetSupportedSampleRates(0,0,4)",
         [&](BYTE* r) { EXPECT_EQ(word(r, 24), 1u); EXPECT_EQ(rates[0], 48000u); },
         [&](BYTE* r) { std::memcpy(r + 8, "\x04\0\0\0", 4); putPointer(r, 16, rates); }},
        {cmd::kGetPlugChannelCount, put(put({0, 0, 0, 0}, 4, 1), 8, 128), "GetPlugChannelCount(0,1,128)",
         [&](BYTE* r) { EXPECT_EQ(word(r, 12), 18u); }},
        {cmd::kSetChannelOffset, put(put(put(put({1, 0, 0, 0}, 4, 1), 8, 0), 12, 5), 16, 18), "SetChannelOffset(1,1,0,5,18)", {}},
        {cmd::kGetChannelMapping, put(put(put(put({0, 0, 0, 0}, 4, 0), 8, 0), 12, 2), 16, 3), "GetChannelMapping(0,0,0,2,3)",
         [&](BYTE* r) { EXPECT_EQ(word(r, 20), 4u); }},
        {cmd::kGetChannelInfo, put(put(put({0, 0, 0, 0}, 20, 1), 32, 8), 36, 0), "GetChannelInfo(0,0,0,0,0,1,8)",
         [&](BYTE*) { EXPECT_STREQ(info, "ok"); }, [&](BYTE* r) { putPointer(r, 24, info); }},
        {cmd::kSetNodeControllerValue, put({}, 0, 9), "SetNodeControllerValue(9)", {}},
        {cmd::kRequestUnitReset, put(put(put({}, 0, 7), 4, 1), 8, 0), "RequestUnitReset(1,0)", {}},
        {cmd::kGetSampleRatesByKind, put(put(put({3, 5, 0, 0}, 4, 2), 8, 4), 20, 0), "GetSampleRatesByKind(1,1,2,4)",
         [&](BYTE* r) { EXPECT_EQ(word(r, 12), 1u); EXPECT_EQ(rates[0], 44100u); }, [&](BYTE* r) { putPointer(r, 16, rates); }},
        {cmd::kConfigureConnections, put(put({}, 0, 21), 24, 27), "ConfigureConnections(21,27)", {}},
        {cmd::kGetPlugLayout, std::vector<BYTE>(8), "GetPlugLayout()", [&](BYTE* r) { EXPECT_EQ(word(r, 0), 1u); EXPECT_EQ(word(r, 4), 2u); }},
        {cmd::kSetClockSource, put(put(put({}, 0, 2), 4, 0xFFFFFFFF), 8, 96000), "SetClockSource(2,4294967295,96000)", {}},
        {cmd::kGetClockSourceTable, std::vector<BYTE>(312), "GetClockSourceTable()", [&](BYTE* r) { EXPECT_EQ(word(r, 12), 4u); }},
        {cmd::kGetMeasuredSampleRate, std::vector<BYTE>(8), "GetMeasuredSampleRate()",
         [&](BYTE* r) { EXPECT_EQ(word(r, 0), 48000u); EXPECT_EQ(word(r, 4), 47999u); }},
    };
    // A copy, because the record is resized and patched while the table is const.
    for (Row row : rows) {
        // Cleared, as is the text below, so that a result left by an earlier row cannot satisfy
        // this row's check.
        rates[0] = 0;
        info[0] = 0;
        // Rows list little more than their inputs, but the dispatcher also writes outputs: the
        // quadlet read has 8 bytes of input and its value goes to offset 8, past the end without
        // this. The 312-byte clock table record keeps its size.
        row.record.resize(std::max<std::size_t>(row.record.size(), 40));
        if (row.prepare) row.prepare(row.record.data());
        t->calls.clear();
        // Needed on each pass, since the second dispatch below leaves 4604 behind.
        t->answer = 0;
        EXPECT_EQ(haltransporter::DispatchCommand(static_cast<CTransporter*>(t.get()), row.code, row.record.data()), 0u) << row.call;
        // Compares the whole list, so an extra call fails as much as a wrong or absent one.
        EXPECT_EQ(t->calls, std::vector<std::string>{row.call}) << std::hex << row.code;
        if (row.check) row.check(row.record.data());
        // The operation's status is the command's.
        t->answer = 4604;
        EXPECT_EQ(haltransporter::DispatchCommand(static_cast<CTransporter*>(t.get()), row.code, row.record.data()), 4604u) << row.call;
    }

    // 0x20006 leaves byte +1 alone on failure.
    BYTE flags[2] = {0, 0x5A};
    // The recorder sets its streaming output to true even with this status, and 0x5A is neither 0
    // nor 1, so any write to the second byte would be seen.
    t->answer = 4602;
    EXPECT_EQ(haltransporter::DispatchCommand(static_cast<CTransporter*>(t.get()), cmd::kIsStreaming, flags), 4602u);
    EXPECT_EQ(flags[1], 0x5A);
    // 0x20009: the change counter; a gap and the base's rows: 4601, nothing called.
    t->calls.clear();
    // Needs no record, and the counter itself comes back as the status. The recorder would still
    // answer 4602 here, so a value passed through one of its operations would not be mistaken for
    // the counter.
    EXPECT_EQ(haltransporter::DispatchCommand(static_cast<CTransporter*>(t.get()), cmd::kGetGeneration, nullptr), t->GetGeneration());
    BYTE record[40] = {};
    EXPECT_EQ(haltransporter::DispatchCommand(static_cast<CTransporter*>(t.get()), 0x20010, record), FWERR_NOT_SUPPORTED);
    EXPECT_EQ(haltransporter::DispatchCommand(static_cast<CTransporter*>(t.get()), cmd::kGetChannelInfoEx, record), FWERR_NOT_SUPPORTED);
    EXPECT_TRUE(t->calls.empty());
    // Busy: every code refused, nothing called.
    t->busy = true;
    // The list mixes a plain read, the counter, an attach, a stream start and the gap 0x20010. The
    // gap answers FWERR_NOT_SUPPORTED when idle, so FWERR_BUSY here shows that the busy test comes
    // before the code is looked up.
    for (ULONG code : std::initializer_list<ULONG>{cmd::kGetDeviceOID, cmd::kGetGeneration, cmd::kAttach, cmd::kStartStreaming,
                                                   cmd::kGetMeasuredSampleRate, 0x20010})
        EXPECT_EQ(haltransporter::DispatchCommand(static_cast<CTransporter*>(t.get()), code, record), FWERR_BUSY) << code;
    EXPECT_TRUE(t->calls.empty());
    t->busy = false;
    // A null transporter has its own status, even for a code that takes no record.
    EXPECT_EQ(haltransporter::DispatchCommand(nullptr, cmd::kGetGeneration, nullptr), FWERR_WRONG_TRANSPORTER);
    // Destroyed explicitly inside whileAdvancing; left to the end of the scope, the destructor
    // would run outside it.
    whileAdvancing([&] { t.reset(); });
}

}  // namespace

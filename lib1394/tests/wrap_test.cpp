// CTransporterWrap and the factory with the tests' register-space server: the code map, the wrap's
// local rules, construction and destruction, the factory's checks and the failed-creation mend.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <cstring>
#include <functional>

#include "lib1394/testing/hal_double.h"
#include "sim/text.h"
#include "lib1394/testing/transport_testing.h"

namespace {

using namespace lib1394;
using namespace lib1394::testing;
using namespace hal;

// Fixture that drives real transporter wraps against a scripted server double loaded from its own
// DLL. A test sets the answer for a command code with script, makes a wrap through the factory,
// calls it, and reads what arrived from the double's log. The factory reaches the double through
// COM, while hal points straight at the same instance, so both sides see one state.
class Wrap : public TransportBed {
public:
    HalDouble* hal = nullptr;
    HMODULE module = nullptr;

    // COM has to be up and the double registered before a test asks the factory for a transporter,
    // because the server is created by class id. The double's own instance is fetched from the
    // same loaded module, so that scripts and log belong to the server COM hands out.
    void SetUp() override
    {
        TransportBed::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be asked for here before going on.
        if (HasFatalFailure()) return;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        module = LoadLibraryW(sim::utf8ToUtf16(JM_HAL_DOUBLE).c_str());
        ASSERT_NE(module, nullptr);
        auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
        auto instance = reinterpret_cast<HalDouble* (*)()>(GetProcAddress(module, "HalDoubleInstance"));
        ASSERT_TRUE(reg && instance);
        ASSERT_EQ(reg(), S_OK);
        hal = instance();
        resetDouble();
    }
    // The double as each test starts: its defaults, the remote Open and Close answered.
    void resetDouble()
    {
        // The scripts follow the reset, so that it cannot drop them. Open and Close need an answer
        // in nearly every test because a wrap sends them itself when it is made and disposed of.
        hal->reset();
        script(cmd::kOpen, {});
        script(cmd::kClose, {});
    }
    // Takes things down in reverse. Idle server entries go first, while the DLL holding their
    // interface is still loaded. A count other than 0 then means that a test left a transporter
    // undisposed.
    void TearDown() override
    {
        ReleaseIdleRegisterSpaceServers();
        EXPECT_EQ(RegisterSpaceServerCount(), 0u);
        // Gives back only the reference taken by LoadLibraryW in SetUp. The module is null when
        // SetUp stopped before loading it.
        if (module) FreeLibrary(module);
        CoFreeUnusedLibraries();
        CoUninitialize();
        TransportBed::TearDown();
    }

    // Runs the factory for the named unit of the bed and returns its status unchanged, so that
    // tests can expect failures too. The caller owns what lands in out and gives it back through
    // DisposeNodeTransporter.
    ULONG create(const char* name, CMetaTransporter** out)
    {
        C1394NodeRecord* record = recordOf(*unit(name));
        return whileAdvancing([&] { return CreateNodeTransporter(bus.get(), record, out); });
    }
    // For tests that expect creation to succeed. The pointer's deleter calls
    // DisposeNodeTransporter instead of delete, so the remote transporter and the entry's count
    // are released as well. The deleter captures the fixture, so the pointer has to stay local to
    // the test body and end before TearDown. A transporter of another type comes back as null,
    // which callers assert on.
    std::unique_ptr<CTransporterWrap, std::function<void(CTransporterWrap*)>> wrap(const char* name)
    {
        CMetaTransporter* t = nullptr;
        EXPECT_EQ(create(name, &t), 0u);
        auto* w = dynamic_cast<CTransporterWrap*>(t);
        EXPECT_NE(w, nullptr);
        return {w, [this](CTransporterWrap* p) {
                    if (p) {
                        EXPECT_EQ(whileAdvancing([&] { return DisposeNodeTransporter(p); }), 0u);
                    }
                }};
    }
    // Tests take this number before and after an operation: an unchanged number proves that the
    // wrap answered by itself.
    size_t callCount()
    {
        std::lock_guard g(hal->m);
        return hal->calls.size();
    }
    // Returns a copy, so the record stays valid after the lock is released and later commands
    // extend the log. With an empty log the result is a default HalCall.
    HalCall lastCall()
    {
        std::lock_guard g(hal->m);
        return hal->calls.empty() ? HalCall{} : hal->calls.back();
    }
    // Sets the answer for one command code. A later script for the same code replaces the earlier
    // one.
    void script(ULONG code, HalScript s)
    {
        std::lock_guard g(hal->m);
        hal->script[code] = std::move(s);
    }
};

// A script that answers with this status. Chaining at() onto it gives a failed command that still
// writes output, which shows whether the wrap passes such output on.
HalScript status(ULONG s)
{
    HalScript h;
    h.status = s;
    return h;
}

// Reads four bytes at a byte offset, copied because the byte vector promises no alignment. A
// record that is too short gives 0: with 24 bytes, offset 20 is read and offset 21 is not.
// Expected values should therefore be other than 0, or a missing field would pass.
ULONG wordAt(const std::vector<BYTE>& r, size_t offset)
{
    ULONG v = 0;
    if (offset + 4 <= r.size()) std::memcpy(&v, r.data() + offset, 4);
    return v;
}

// One forwarded operation: its code and record size, where the server writes its output (in the
// record, or behind the pointer at that offset), and the call with its output argument.
struct Row {
    const char* name;
    ULONG code;
    // Size of the whole record in bytes, padding included. A count at offset 24 in a 32-byte
    // record, for example, is followed by four bytes of padding.
    ULONG size;
    int out;  // -1: no output
    // True when the record holds a pointer at out and the server writes through it, straight into
    // the caller's variable. The wrap then has nothing to copy back.
    bool behind;
    // Makes the call with fixed arguments and returns the wrap's status. The second argument is
    // the output variable, which rows without an output ignore.
    std::function<ULONG(CTransporterWrap&, ULONG*)> call;
};

// The table that TheCodeMap walks twice, once with a server and once without. It holds operations
// that send exactly one command and return its status as it is; those with rules of their own are
// tested in LocalRules.
std::vector<Row> rows()
{
    using W = CTransporterWrap;
    // Static, so that the lambdas can use it without a capture and it outlives the returned
    // vector. The rows share it, since its content is not checked.
    static ULONG buffer[4];
    return {
        {"GetNodeID", cmd::kGetNodeID, 8, 4, false, [](W& w, ULONG* o) { return w.GetNodeID(nullptr, o); }},
        {"ReadQuadlet", cmd::kReadQuadlet, 16, 8, false, [](W& w, ULONG* o) { return w.ReadQuadlet(0x10, 0xFFFF, o); }},
        {"ReadBlock", cmd::kReadBlock, 24, 8, false,
         [](W& w, ULONG* o) {
             // The length travels both ways. It enters as the sentinel 0xA5A5A5A5, has to come
             // back as 0x12345678 on status 0, and has to be the sentinel still after a failure.
             ULONG length = *o;
             const ULONG e = w.ReadBlock(0x10, 0xFFFF, &length, buffer);
             *o = length;
             return e;
         }},
        {"WriteQuadlet", cmd::kWriteQuadlet, 16, -1, false, [](W& w, ULONG*) { return w.WriteQuadlet(0x10, 0xFFFF, 5); }},
        {"WriteBlock", cmd::kWriteBlock, 24, -1, false,
         [](W& w, ULONG*) {
             ULONG length = 4;
             return w.WriteBlock(0x10, 0xFFFF, &length, buffer);
         }},
        {"Lock32", cmd::kLock32, 24, 16, false, [](W& w, ULONG* o) { return w.Lock32(0x10, 0xFFFF, 1, 2, o); }},
        {"Lock64", cmd::kLock64, 32, 24, false,
         [](W& w, ULONG* o) {
             // Widens the sentinel to 64 bits for the call. The script writes only four bytes at
             // offset 24, the low half of the old value, so narrowing the result afterwards gives
             // either the scripted word or the untouched sentinel.
             ULONG64 old = *o;
             const ULONG e = w.Lock64(0x10, 0xFFFF, 1, 2, 3, 4, &old);
             *o = ULONG(old);
             return e;
         }},
        {"GetDeviceIds", cmd::kGetDeviceIds, 16, 8, true, [](W& w, ULONG* o) { return w.GetDeviceIds(1, o); }},
        {"SetDeviceString", cmd::kSetDeviceString, 16, -1, false, [](W& w, ULONG*) { return w.SetDeviceString(257, "Desk"); }},
        {"GetMaxSpeed", cmd::kGetMaxSpeed, 4, 0, false, [](W& w, ULONG* o) { return w.GetMaxSpeed(o); }},
        {"StartStreaming", cmd::kStartStreaming, 1, -1, false, [](W& w, ULONG*) { return w.StartStreaming(1); }},
        {"StopStreaming", cmd::kStopStreaming, 1, -1, false, [](W& w, ULONG*) { return w.StopStreaming(0); }},
        {"Reserved29", cmd::kReserved29, 4, 0, false, [](W& w, ULONG* o) { return w.Reserved29(o); }},
        {"Reserved30", cmd::kReserved30, 4, -1, false, [](W& w, ULONG*) { return w.Reserved30(3); }},
        {"GetPlugSpeed", cmd::kGetPlugSpeed, 8, 4, false, [](W& w, ULONG* o) { return w.GetPlugSpeed(1, o); }},
        {"SetPlugSpeed", cmd::kSetPlugSpeed, 8, -1, false, [](W& w, ULONG*) { return w.SetPlugSpeed(1, 400); }},
        {"GetSytInterval", cmd::kGetSytInterval, 8, 4, false, [](W& w, ULONG* o) { return w.GetSytInterval(1, o); }},
        {"SetSytInterval", cmd::kSetSytInterval, 8, -1, false, [](W& w, ULONG*) { return w.SetSytInterval(1, 8); }},
        {"GetBandwidthOverhead", cmd::kGetBandwidthOverhead, 8, 4, false, [](W& w, ULONG* o) { return w.GetBandwidthOverhead(1, o); }},
        {"SetBandwidthOverhead", cmd::kSetBandwidthOverhead, 8, -1, false, [](W& w, ULONG*) { return w.SetBandwidthOverhead(1, 9); }},
        {"GetSytOffset", cmd::kGetSytOffset, 8, 4, false, [](W& w, ULONG* o) { return w.GetSytOffset(1, o); }},
        {"SetSytOffset", cmd::kSetSytOffset, 8, -1, false, [](W& w, ULONG*) { return w.SetSytOffset(1, 9); }},
        {"GetClockPeriod", cmd::kGetClockPeriod, 8, 4, false, [](W& w, ULONG* o) { return w.GetClockPeriod(1, o); }},
        {"GetPlugDelay", cmd::kGetPlugDelay, 8, 4, false, [](W& w, ULONG* o) { return w.GetPlugDelay(1, o); }},
        {"AdjustInputPhase", cmd::kAdjustInputPhase, 36, -1, false,
         [](W& w, ULONG*) {
             // The record is the plug word followed by these eight words: 4 + 8 * 4 = 36 bytes,
             // the size in the row.
             const ULONG phase[8] = {1, 2, 3, 4, 5, 6, 7, 8};
             return w.AdjustInputPhase(2, phase);
         }},
        {"GetPlugChannel", cmd::kGetPlugChannel, 12, 8, false, [](W& w, ULONG* o) { return w.GetPlugChannel(1, 2, o); }},
        {"SetPlugChannel", cmd::kSetPlugChannel, 12, -1, false, [](W& w, ULONG*) { return w.SetPlugChannel(1, 2, 3); }},
        {"GetSupportedPlugModes", cmd::kGetSupportedPlugModes, 32, 24, false,
         [](W& w, ULONG* o) { return w.GetSupportedPlugModes(0, 1, 4, buffer, o); }},
        {"GetSupportedSampleRates", cmd::kGetSupportedSampleRates, 32, 24, false,
         [](W& w, ULONG* o) { return w.GetSupportedSampleRates(0, 1, 4, buffer, o); }},
        {"GetPlugMode", cmd::kGetPlugMode, 12, 8, false, [](W& w, ULONG* o) { return w.GetPlugMode(0, 1, o); }},
        {"SetPlugMode", cmd::kSetPlugMode, 12, -1, false, [](W& w, ULONG*) { return w.SetPlugMode(0, 1, 2); }},
        {"GetSampleRate", cmd::kGetSampleRate, 12, 8, false, [](W& w, ULONG* o) { return w.GetSampleRate(0, 1, o); }},
        {"SetSampleRate", cmd::kSetSampleRate, 12, -1, false, [](W& w, ULONG*) { return w.SetSampleRate(0, 1, 48000); }},
        {"GetChannelClasses", cmd::kGetChannelClasses, 32, 24, false,
         [](W& w, ULONG* o) { return w.GetChannelClasses(0, 1, 4, buffer, o); }},
        {"GetChannelCount", cmd::kGetChannelCount, 16, 12, false, [](W& w, ULONG* o) { return w.GetChannelCount(0, 1, 2, o); }},
        {"GetPlugChannelCount", cmd::kGetPlugChannelCount, 16, 12, false, [](W& w, ULONG* o) { return w.GetPlugChannelCount(0, 1, 2, o); }},
        {"SetPlugChannelCount", cmd::kSetPlugChannelCount, 16, -1, false, [](W& w, ULONG*) { return w.SetPlugChannelCount(0, 1, 2, 3); }},
        {"GetMaxChannelIndex", cmd::kGetMaxChannelIndex, 16, 12, false, [](W& w, ULONG* o) { return w.GetMaxChannelIndex(0, 1, 2, o); }},
        {"GetSupportedChannelFormats", cmd::kGetSupportedChannelFormats, 40, 32, false,
         [](W& w, ULONG* o) { return w.GetSupportedChannelFormats(0, 1, 2, 3, 4, buffer, o); }},
        {"GetChannelFormat", cmd::kGetChannelFormat, 20, 16, false, [](W& w, ULONG* o) { return w.GetChannelFormat(0, 1, 2, 3, o); }},
        {"SetChannelFormat", cmd::kSetChannelFormat, 20, -1, false, [](W& w, ULONG*) { return w.SetChannelFormat(0, 1, 2, 3, 4); }},
        {"GetChannelOffset", cmd::kGetChannelOffset, 20, 16, false, [](W& w, ULONG* o) { return w.GetChannelOffset(0, 1, 2, 3, o); }},
        {"SetChannelOffset", cmd::kSetChannelOffset, 20, -1, false, [](W& w, ULONG*) { return w.SetChannelOffset(0, 1, 2, 3, 4); }},
        {"GetMaxPortCount", cmd::kGetMaxPortCount, 20, 16, false, [](W& w, ULONG* o) { return w.GetMaxPortCount(0, 1, 2, 3, o); }},
        {"GetPortCount", cmd::kGetPortCount, 20, 16, false, [](W& w, ULONG* o) { return w.GetPortCount(0, 1, 2, 3, o); }},
        {"SetPortCount", cmd::kSetPortCount, 20, -1, false, [](W& w, ULONG*) { return w.SetPortCount(0, 1, 2, 3, 4); }},
        {"GetChannelMapping", cmd::kGetChannelMapping, 24, 20, false, [](W& w, ULONG* o) { return w.GetChannelMapping(0, 1, 2, 3, 4, o); }},
        {"SetChannelMapping", cmd::kSetChannelMapping, 24, -1, false, [](W& w, ULONG*) { return w.SetChannelMapping(0, 1, 2, 3, 4, 5); }},
        {"GetChannelInfo", cmd::kGetChannelInfo, 40, 24, true, [](W& w, ULONG* o) { return w.GetChannelInfo(0, 1, 2, 3, 4, 1, o, 4); }},
        {"GetChannelInfoEx", cmd::kGetChannelInfoEx, 40, 24, true,
         [](W& w, ULONG* o) { return w.GetChannelInfoEx(0, 1, 2, 3, 4, 2, o, 4); }},
        {"Attach", cmd::kAttach, 0, -1, false, [](W& w, ULONG*) { return w.Attach(); }},
        {"Detach", cmd::kDetach, 0, -1, false, [](W& w, ULONG*) { return w.Detach(); }},
        {"AddCallback", cmd::kAddCallback, 24, -1, false, [](W& w, ULONG*) { return w.AddCallback([](ULONG, void*) {}, &w); }},
        {"RemoveCallback", cmd::kRemoveCallback, 24, -1, false, [](W& w, ULONG*) { return w.RemoveCallback([](ULONG, void*) {}, &w); }},
        {"GetNodeControllerValue", cmd::kGetNodeControllerValue, 4, 0, false, [](W& w, ULONG* o) { return w.GetNodeControllerValue(o); }},
        {"SetNodeControllerValue", cmd::kSetNodeControllerValue, 4, -1, false, [](W& w, ULONG*) { return w.SetNodeControllerValue(1); }},
        {"SelectNodeControllerValue", cmd::kSelectNodeControllerValue, 4, -1, false,
         [](W& w, ULONG*) { return w.SelectNodeControllerValue(5); }},
        {"GetNodeControllerInfo", cmd::kGetNodeControllerInfo, 4, 0, false, [](W& w, ULONG* o) { return w.GetNodeControllerInfo(o); }},
        {"Reinitialize", cmd::kReinitialize, 12, -1, false, [](W& w, ULONG*) { return w.Reinitialize(0x90001, 0, 0); }},
        {"QueryResetState", cmd::kQueryResetState, 12, 8, false, [](W& w, ULONG* o) { return w.QueryResetState(1, o); }},
        {"RequestUnitReset", cmd::kRequestUnitReset, 12, -1, false, [](W& w, ULONG*) { return w.RequestUnitReset(1, 0); }},
        {"RequestConnections", cmd::kConfigureConnections, 28, -1, false,
         [](W& w, ULONG*) {
             // Seven words of four bytes make up the 28-byte record.
             const ULONG plan[7] = {0, 8, 0, 6, 1, 8, 0};
             return w.RequestConnections(plan);
         }},
        {"ResetConnections", cmd::kResetConnections, 0, -1, false, [](W& w, ULONG*) { return w.ResetConnections(); }},
        {"GetSyncInfo", cmd::kGetSyncInfo, 4, 0, false, [](W& w, ULONG* o) { return w.GetSyncInfo(o); }},
        {"SetClockSource", cmd::kSetClockSource, 12, -1, false, [](W& w, ULONG*) { return w.SetClockSource(1, 0xFFFFFFFF, 48000); }},
        {"SetPlugLayout", cmd::kSetPlugLayout, 4, -1, false, [](W& w, ULONG*) { return w.SetPlugLayout(2); }},
    };
}

// Proves for each row that the right code, record size and transporter handle reach the server,
// that the status comes back unchanged, and where the output is taken from. The second half takes
// the server away and repeats the calls.
TEST_F(Wrap, TheCodeMap)
{
    openAll();
    auto w = wrap("ds");
    ASSERT_NE(w, nullptr);
    // Two values that cannot be confused: one written by the server, one lying in the output
    // variable before the call.
    constexpr ULONG kOut = 0x12345678, kSentinel = 0xA5A5A5A5;
    for (const Row& row : rows()) {
        // One success and one failure for each row, since the wrap treats the output differently
        // in the two cases.
        for (ULONG status : {0u, 4620u}) {
            HalScript s;
            s.status = status;
            // The offset means different things here: at() writes into the record itself, behind()
            // writes through the pointer stored at that offset.
            if (row.out >= 0 && row.behind) s.behind(ULONG(row.out), kOut);
            else if (row.out >= 0) s.at(ULONG(row.out), kOut);
            script(row.code, s);
            ULONG out = kSentinel;
            EXPECT_EQ(whileAdvancing([&] { return row.call(*w, &out); }), status) << row.name;
            // The last entry in the log has to be the row's own command, so a row fits only an
            // operation that sends nothing after it. GetPlugCount, which goes on to ask for
            // channel counts, could not be tested this way.
            const HalCall c = lastCall();
            EXPECT_EQ(c.code, row.code) << row.name;
            EXPECT_EQ(c.size, row.size) << row.name;
            EXPECT_EQ(c.transporter, w->GetBinding().handle) << row.name;
            // Outputs are copied only on status 0 (a pointer output is the caller's own buffer).
            if (row.out >= 0 && !row.behind) {
                EXPECT_EQ(out, status == 0 ? kOut : kSentinel) << row.name;
            }
        }
    }
    // Records as sent: a few fields at their offsets.
    script(cmd::kSetChannelMapping, {});
    // The loop above left this code answering 4620, so it needed the fresh empty script before it
    // can succeed again.
    ASSERT_EQ(w->SetChannelMapping(1, 2, 3, 4, 5, 6), 0u);
    const HalCall m = lastCall();
    // The first argument is compared as a single byte, the remaining five as words. For i = 5 the
    // word at offset 20 has to be 6, the last argument.
    EXPECT_EQ(m.record[0], 1);
    for (ULONG i = 1; i < 6; ++i) EXPECT_EQ(wordAt(m.record, 4 * i), i + 1);
    script(cmd::kAdjustInputPhase, {});
    const ULONG phase[8] = {11, 12, 13, 14, 15, 16, 17, 18};
    ASSERT_EQ(w->AdjustInputPhase(3, phase), 0u);
    EXPECT_EQ(wordAt(lastCall().record, 0), 3u);
    // The eighth phase word sits at 4 + 7 * 4 = 32, which shows that the whole array was copied.
    EXPECT_EQ(wordAt(lastCall().record, 32), 18u);

    // Without a server interface: 4617 and nothing sent.
    RegisterSpaceServerEntry* entry = w->GetBinding().entry;
    // Kept so that it can be put back. The checks up to that point are EXPECT and not ASSERT,
    // because an early return would leave the entry without its server.
    IHAL_WEX_Zu* server = entry->server;
    entry->server = nullptr;
    const size_t before = callCount();
    for (const Row& row : rows()) {
        ULONG out = kSentinel;
        EXPECT_EQ(row.call(*w, &out), FWERR_HAL_MISMATCH) << row.name;
    }
    EXPECT_FALSE(w->IsAttached());
    // These operations clear their outputs even without a server: the 9 put in beforehand has to
    // become 0.
    ULONG n = 9;
    EXPECT_EQ(w->GetSampleRatesByKind(1, 0, 0, 4, nullptr, &n), FWERR_HAL_MISMATCH);
    EXPECT_EQ(n, 0u);
    ULONG a = 9, b = 9;
    EXPECT_EQ(w->GetPlugLayout(&a, &b), FWERR_HAL_MISMATCH);
    EXPECT_EQ(a + b, 0u);
    // The open count has no status beside it, so a missing server reads as 0. Taking off the
    // wrap's own open must not run below zero here.
    EXPECT_EQ(w->GetOpenCount(), 0u);
    EXPECT_EQ(callCount(), before);
    // The wrap is disposed of when the test ends, and it needs the server again to close and
    // dispose of its remote transporter.
    entry->server = server;
}

// Covers the operations in which the wrap changes, filters or replaces the server's answer instead
// of passing it on.
TEST_F(Wrap, LocalRules)
{
    openAll();
    auto w = wrap("r");
    ASSERT_NE(w, nullptr);
    // The wrap's own remote Open is not counted.
    script(cmd::kGetOpenCount, HalScript{}.at(0, ULONG(1)));
    EXPECT_EQ(w->GetOpenCount(), 0u);
    script(cmd::kGetOpenCount, HalScript{}.at(0, ULONG(3)));
    EXPECT_EQ(w->GetOpenCount(), 2u);
    // Three plugs of kind 0, the middle one without channels in either class: two.
    script(cmd::kGetPlugCount, HalScript{}.at(4, ULONG(3)));
    HalScript channels;
    // Answers according to the plug asked for: the plug number is read at offset 4 and the channel
    // count written at offset 12. Plug 1 gets 0 channels and plugs 0 and 2 get 4, whatever the
    // class, so 3 - 1 = 2 plugs remain.
    channels.answer = [](BYTE* r, ULONG) {
        ULONG plug = 0, value = 0;
        std::memcpy(&plug, r + 4, 4);
        value = plug == 1 ? 0 : 4;
        std::memcpy(r + 12, &value, 4);
        return ULONG(0);
    };
    script(cmd::kGetPlugChannelCount, channels);
    ULONG count = 0;
    ASSERT_EQ(whileAdvancing([&] { return w->GetPlugCount(0, &count); }), 0u);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(w->GetPlugCount(1, &count), 0u);
    EXPECT_EQ(count, 3u);  // only kind 0 is corrected
    // Bytes turned into booleans.
    script(cmd::kIsStreaming, HalScript{}.at(1, UCHAR(7)));
    // The flag starts as the opposite of the expected result here and in the next check, so an
    // output that is not written fails the test. The byte 7 shows that any value other than 0
    // counts as true.
    bool flag = false;
    ASSERT_EQ(w->IsStreaming(0, &flag), 0u);
    EXPECT_TRUE(flag);
    script(cmd::kReserved31, HalScript{}.at(0, UCHAR(0)));
    flag = true;
    ASSERT_EQ(w->Reserved31(&flag), 0u);
    EXPECT_FALSE(flag);
    script(cmd::kIsAttached, HalScript{}.at(0, UCHAR(1)));
    EXPECT_TRUE(w->IsAttached());
    script(cmd::kIsAttached, status(4607).at(0, UCHAR(1)));
    // The server's byte says attached, but the command failed, and a failure counts as not
    // attached.
    EXPECT_FALSE(w->IsAttached());
    // The rate count comes back also when the command fails.
    script(cmd::kGetSampleRatesByKind, status(4620).at(12, ULONG(2)));
    // Here the count of 2 arrives although the status is 4620, unlike the outputs in rows(), which
    // keep their old value on a failure.
    ULONG rates[4] = {}, n = 0;
    EXPECT_EQ(w->GetSampleRatesByKind(1, 0, 0, 4, rates, &n), 4620u);
    EXPECT_EQ(n, 2u);
    // Layout and measured rate: both outputs written, 0 on failure.
    script(cmd::kGetPlugLayout, status(0).at(0, ULONG(1)).at(4, ULONG(3)));
    ULONG a = 9, b = 9;
    ASSERT_EQ(w->GetPlugLayout(&a, &b), 0u);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 3u);
    script(cmd::kGetMeasuredSampleRate, status(4607).at(0, ULONG(0x01010101)));
    // The failed command also writes 0x01010101 into its record. That value must not reach the
    // caller: both outputs change from 9 to 0.
    a = b = 9;
    EXPECT_EQ(w->GetMeasuredSampleRate(&a, &b), 4607u);
    EXPECT_EQ(a + b, 0u);
    // The clock-source table: names before the words in the caller's table, as many as counted.
    HALClockSourceTable remote{};
    remote.words[0] = 1;
    // words[3] is the number of entries. With 2, entries 0 and 1 are copied and the name in entry
    // 2 stays behind.
    remote.words[3] = 2;
    remote.flags[0] = 1;
    remote.values[1] = 0x77;
    std::strcpy(remote.names[1], "Word clock");
    std::strcpy(remote.names[2], "not counted");
    script(cmd::kGetClockSourceTable, HalScript{}.at(0, remote));
    // Zeroed first, so the empty third name checked below shows that nothing was copied there.
    TransporterClockSources table{};
    ASSERT_EQ(w->QueryClockSources(&table), 0u);
    EXPECT_EQ(lastCall().size, 312u);
    EXPECT_EQ(table.words[3], 2u);
    EXPECT_EQ(table.flags[0], 1);
    EXPECT_STREQ(table.names[1], "Word clock");
    EXPECT_EQ(table.values[1], 0x77u);
    EXPECT_EQ(table.names[2][0], 0);
    // QueryResetState sends {0, in, the value behind out}.
    script(cmd::kQueryResetState, HalScript{}.at(8, ULONG(5)));
    // In and out share one field: 4 is sent at offset 8 and the answer 5 comes back at the same
    // place.
    ULONG state = 4;
    ASSERT_EQ(w->QueryResetState(2, &state), 0u);
    EXPECT_EQ(wordAt(lastCall().record, 4), 2u);
    // Still 4 although the script writes 5 there: the log keeps each record as it was sent, before
    // the answer goes in.
    EXPECT_EQ(wordAt(lastCall().record, 8), 4u);
    EXPECT_EQ(state, 5u);
    // Not forwarded.
    const size_t before = callCount();
    EXPECT_EQ(w->AddDataHandler(
                  0, [](ULONG, const BYTE*, void*) {}, nullptr),
              FWERR_NOT_SUPPORTED);
    EXPECT_EQ(w->RemoveDataHandler(
                  0, [](ULONG, const BYTE*, void*) {}, nullptr),
              FWERR_NOT_SUPPORTED);
    ULONG length = 4;
    EXPECT_EQ(w->WriteData(0, &length, "abcd"), FWERR_NOT_SUPPORTED);
    EXPECT_EQ(w->Reserved82(), FWERR_NOT_SUPPORTED);
    EXPECT_EQ(callCount(), before);
    // The change counter is the status word.
    EXPECT_EQ(w->GetGeneration(), 0u);
    EXPECT_EQ(w->GetGeneration(), 1u);
    // Local operations.
    EXPECT_EQ(w->GetRecord(), recordOf(*unit("r")));
    // Computed from the window base and the offset in the unit's directory, without asking the
    // server.
    EXPECT_EQ(w->GetOwnerAddress(), kRegisterWindowBase + window("r")->directory().nodeControllerOffset);
    // The two extra commands are the generation queries. Record and owner address sent nothing.
    EXPECT_EQ(callCount(), before + 2);
}

// Follows two wraps that share one server entry from creation to the end of the entry, checking
// the reference count at each step, and then looks at the transporter for the computer's own node.
TEST_F(Wrap, ConstructionDestructionAndTheServerTable)
{
    openAll();
    CMetaTransporter* one = nullptr;
    CMetaTransporter* two = nullptr;
    ASSERT_EQ(create("ds", &one), 0u);
    ASSERT_EQ(create("r", &two), 0u);
    ASSERT_EQ(RegisterSpaceServerCount(), 1u);  // one entry for the pair both units ask for
    RegisterSpaceServerEntry* entry = RegisterSpaceServerAt(0);
    EXPECT_EQ(entry->vendorId, 0x00A0DEu);
    EXPECT_EQ(entry->modelId, 0x100014u);
    EXPECT_EQ(entry->references, 2u);
    {
        // The block releases hal->m before the calls to script below, which lock it themselves.
        std::lock_guard g(hal->m);
        ASSERT_EQ(hal->created.size(), 2u);
        EXPECT_EQ(hal->created[0].bus, bus.get());
        EXPECT_EQ(hal->created[0].node, recordOf(*unit("ds")));
        // The entry itself is handed to the server as the context of each remote transporter it
        // creates.
        EXPECT_EQ(hal->created[0].context, entry);
        // Construction opened the remote transporter first.
        EXPECT_EQ(hal->calls.front().code, cmd::kOpen);
        EXPECT_EQ(hal->calls.front().transporter, hal->created[0].handle);
    }
    // Destruction: the local close (Detach sent when attached), Close, the disposal, the count.
    script(cmd::kIsAttached, HalScript{}.at(0, UCHAR(1)));
    script(cmd::kDetach, {});
    script(cmd::kClose, {});
    auto* w = dynamic_cast<CTransporterWrap*>(one);
    // Opened locally so that the disposal has something to close. With the server reporting
    // attached, that close has to send Detach.
    ASSERT_EQ(w->Open(), 0u);
    // Copied now, because the wrap and its binding are gone after the disposal.
    const hal::HALTransporter handle = w->GetBinding().handle;
    ASSERT_EQ(whileAdvancing([&] { return DisposeNodeTransporter(one); }), 0u);
    EXPECT_EQ(entry->references, 1u);
    EXPECT_EQ(hal->callsOf(cmd::kDetach).size(), 1u);
    // Exactly one Close goes out, for the handle of the disposed wrap. The second wrap stays open
    // on the same entry.
    ASSERT_EQ(hal->callsOf(cmd::kClose).size(), 1u);
    EXPECT_EQ(hal->callsOf(cmd::kClose)[0].transporter, handle);
    {
        std::lock_guard g(hal->m);
        EXPECT_EQ(hal->disposed, std::vector<hal::HALTransporter>{handle});
    }
    ASSERT_EQ(whileAdvancing([&] { return DisposeNodeTransporter(two); }), 0u);
    EXPECT_EQ(RegisterSpaceServerCount(), 0u);  // the last transporter took the entry along
    EXPECT_EQ(hal->live.size(), 0u);

    // The computer's own node gets the computer's transporter.
    C1394NodeRecord* local = nullptr;
    ASSERT_EQ(bus->GetLocalDeviceOID(&local), 0u);
    CMetaTransporter* pc = nullptr;
    ASSERT_EQ(whileAdvancing([&] { return CreateNodeTransporter(bus.get(), local, &pc); }), 0u);
    EXPECT_NE(dynamic_cast<CPCTransporter*>(pc), nullptr);
    // A unit counts as supported only if a register-space server serves it. The computer's node is
    // not such a unit, although the factory does make a transporter for it.
    EXPECT_FALSE(IsSupportedUnit(local, bus.get()));
    ASSERT_EQ(whileAdvancing([&] { return DisposeNodeTransporter(pc); }), 0u);
}

// The computer's transporter is disposed of also once its bus names no local node any more (here:
// the bus closed before it, as a connection manager that ends may close it): nothing is left behind.
TEST_F(Wrap, TheComputersTransporterIsDisposedOfAfterItsBusClosed)
{
    openAll();
    C1394NodeRecord* local = nullptr;
    ASSERT_EQ(bus->GetLocalDeviceOID(&local), 0u);
    CMetaTransporter* pc = nullptr;
    ASSERT_EQ(whileAdvancing([&] { return CreateNodeTransporter(bus.get(), local, &pc); }), 0u);
    ASSERT_NE(dynamic_cast<CPCTransporter*>(pc), nullptr);
    ASSERT_EQ(whileAdvancing([&] { return bus->Close(); }), 0u);
    C1394NodeRecord* none = nullptr;
    // Confirms the precondition: from here on the bus can no longer say which node is the local
    // one, so the disposal has to succeed without that answer.
    EXPECT_NE(bus->GetLocalDeviceOID(&none), 0u);
    EXPECT_EQ(whileAdvancing([&] { return DisposeNodeTransporter(pc); }), 0u);
}

// Each case changes one property of the double and names the status the factory has to return.
// Afterwards nothing may be left, neither a remote transporter nor, once idle entries are
// released, a server entry.
TEST_F(Wrap, FactoryChecks)
{
    openAll();
    // The version cases sit on the boundaries. 0x02036000 is the oldest accepted version and
    // 0x02035FFF, one below, is refused. A newer server passes only if its compatibleVersion is at
    // most 0x02088000.
    const struct {
        const char* what;
        std::function<void()> arrange;
        ULONG status;
    } cases[] = {
        {"identity mismatch", [&] { hal->info.modelId = 0x100013; }, FWERR_HAL_MISMATCH},
        {"vendor mismatch", [&] { hal->info.vendorId = 0x123; }, FWERR_HAL_MISMATCH},
        {"no identity", [&] { hal->infoResult = E_FAIL; }, FWERR_HAL_MISMATCH},
        {"no interface", [&] { hal->withoutInterface = true; }, FWERR_WRONG_TRANSPORTER},
        {"too old", [&] { hal->info.version = 0x02035FFF; }, FWERR_HAL_VERSION},
        {"newer, not compatible",
         [&] {
             hal->info.version = 0x02090000;
             // One above the limit, so this server is refused.
             hal->info.compatibleVersion = 0x02088001;
         },
         FWERR_HAL_VERSION},
        {"newer and compatible",
         [&] {
             hal->info.version = 0x02090000;
             // Exactly at the limit, so the newer server is accepted.
             hal->info.compatibleVersion = 0x02088000;
         },
         0},
        {"the oldest accepted", [&] { hal->info.version = 0x02036000; }, 0},
        {"creation fails", [&] { hal->createStatus = FWERR_BAD_CONFIG_ROM; }, FWERR_BAD_CONFIG_ROM},
    };
    for (const auto& c : cases) {
        // Undoes the previous case, whose changed identity or status would otherwise carry over
        // into this one.
        resetDouble();
        c.arrange();
        CMetaTransporter* t = nullptr;
        EXPECT_EQ(create("ds", &t), c.status) << c.what;
        // Only the accepted cases deliver a transporter. After a refusal the pointer has to be
        // null still.
        if (t) {
            EXPECT_EQ(whileAdvancing([&] { return DisposeNodeTransporter(t); }), 0u);
        }
        EXPECT_EQ(hal->live.size(), 0u) << c.what;
        // A failed creation can leave an entry without references. Releasing it here gives the
        // next case a start without an entry to reuse.
        ReleaseIdleRegisterSpaceServers();
        EXPECT_EQ(RegisterSpaceServerCount(), 0u) << c.what;
    }
    // A unit whose key 0x39 names no server is not served.
    resetDouble();
    sim::units::ModelOptions o;
    o.serverModelId = sim::units::kNoRegisterSpaceServer;
    // Replaces the unit's configuration but keeps its unique id, so it is still the same unit and
    // only its server key differs.
    unit("t")->setRoot(sim::units::modelConfig(sim::units::Model::TARVO, unit("t")->uniqueId(), o).root);
    CMetaTransporter* t = nullptr;
    EXPECT_EQ(create("t", &t), FWERR_INVALID_PARAMETER);
    EXPECT_FALSE(whileAdvancing([&] { return IsSupportedUnit(recordOf(*unit("t")), bus.get()); }));
    EXPECT_TRUE(whileAdvancing([&] { return IsSupportedUnit(recordOf(*unit("ds")), bus.get()); }));
    // Null is refused with a status. The server's own DisposeTransporter, in contrast, accepts
    // null with S_OK.
    EXPECT_EQ(DisposeNodeTransporter(nullptr), FWERR_WRONG_TRANSPORTER);
}

// The wrap's open fails after the remote transporter was made: it is disposed of, the count is
// back, nothing leaks.
TEST_F(Wrap, AFailedOpenDisposesOfTheRemoteTransporter)
{
    openAll();
    script(cmd::kOpen, status(FWERR_BUSY));
    CMetaTransporter* t = nullptr;
    // The server's FWERR_BUSY does not come through: a failed open during construction is reported
    // as FWERR_OUT_OF_MEMORY.
    EXPECT_EQ(create("ds", &t), FWERR_OUT_OF_MEMORY);
    EXPECT_EQ(t, nullptr);
    {
        std::lock_guard g(hal->m);
        ASSERT_EQ(hal->created.size(), 1u);
        // The one handle that was created is also the one disposed of, so the failure path cleaned
        // up on the server's side too.
        EXPECT_EQ(hal->disposed, std::vector<hal::HALTransporter>{hal->created[0].handle});
        EXPECT_TRUE(hal->live.empty());
    }
    ASSERT_EQ(RegisterSpaceServerCount(), 1u);  // the entry stays, without transporters
    EXPECT_EQ(RegisterSpaceServerAt(0)->references, 0u);
    // The next unit reuses it.
    script(cmd::kOpen, {});
    ASSERT_EQ(create("r", &t), 0u);
    // The count goes from 0 to 1 on the entry left by the failure. Disposing of this transporter
    // then removes the entry, which the failed creation did not do.
    EXPECT_EQ(RegisterSpaceServerAt(0)->references, 1u);
    ASSERT_EQ(whileAdvancing([&] { return DisposeNodeTransporter(t); }), 0u);
    EXPECT_EQ(RegisterSpaceServerCount(), 0u);
}

// The double's own contract (the register-space server answers the same way).
TEST_F(Wrap, TheServersContract)
{
    IHAL_WEX_Zu* server = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_HAL_WEX_Zu, nullptr, CLSCTX_INPROC_SERVER, IID_IHAL_WEX_Zu, reinterpret_cast<void**>(&server)), S_OK);
    HALInfo info{};
    ASSERT_EQ(server->GetHALInfo(&info), S_OK);
    EXPECT_EQ(info.version, 0x02088000u);
    EXPECT_EQ(info.compatibleVersion, 0x02002000u);
    EXPECT_EQ(info.vendorId, 0xA0DEu);
    EXPECT_EQ(info.modelId, 0x100014u);
    // Starts at 1, so that the 0 expected after the creation has to be written by the server.
    ULONG status = 1;
    HALTransporter t = nullptr;
    ASSERT_EQ(server->CreateTransporter(nullptr, nullptr, nullptr, &t, &status), S_OK);
    EXPECT_EQ(status, 0u);
    // A code the double does not know: the call itself succeeds and the status says not supported.
    EXPECT_EQ(server->Command(t, 0x20010, nullptr, 0, &status), S_OK);
    EXPECT_EQ(status, FWERR_NOT_SUPPORTED);
    EXPECT_EQ(server->Command(nullptr, cmd::kOpen, nullptr, 0, &status), S_OK);
    EXPECT_EQ(status, FWERR_WRONG_TRANSPORTER);
    EXPECT_EQ(server->Command(t, cmd::kGetGeneration, nullptr, 0, &status), S_OK);
    EXPECT_EQ(status, 0u);
    // Set directly on the instance behind the interface. The command that just succeeded is now
    // answered with busy, while the disposal below still works.
    hal->busy = true;
    EXPECT_EQ(server->Command(t, cmd::kGetGeneration, nullptr, 0, &status), S_OK);
    EXPECT_EQ(status, FWERR_BUSY);
    EXPECT_EQ(server->DisposeTransporter(t), S_OK);
    EXPECT_EQ(server->DisposeTransporter(nullptr), S_OK);
    // The double is still busy, yet the status names the wrong transporter: the handle is checked
    // before the busy state, and a disposed handle is refused just like null.
    EXPECT_EQ(server->Command(t, cmd::kOpen, nullptr, 0, &status), S_OK);
    EXPECT_EQ(status, FWERR_WRONG_TRANSPORTER);
    hal->createStatus = FWERR_OUT_OF_MEMORY;
    // Creation differs from Command: a failure shows in the HRESULT as well as in the status word.
    EXPECT_EQ(server->CreateTransporter(nullptr, nullptr, nullptr, &t, &status), E_FAIL);
    EXPECT_EQ(status, FWERR_OUT_OF_MEMORY);
    // The interface has to go before TearDown frees the DLL and closes COM.
    server->Release();
}

}  // namespace

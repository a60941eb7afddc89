// The wire format (golden bytes both ways), the arena, and the bed file.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "sim/arena.h"
#include "sim/menus.h"
#include "sim/protocol.h"
#include "simhost/bed.h"
#include "simhost/dispatch.h"

namespace {

using namespace sim::wire;

// Pins the frame layout in both directions: a 16-byte header (magic 4, version 2, opcode 2, length
// 4, tag 4), then the fields back to back in little-endian order. The length counts the payload
// alone, here 4 for the text's unit count, 4 for its two UTF-16 units and 4 for each flag, which
// gives 16. The text has no terminator. A change of any of this makes peers built from different
// sources unable to talk, so it belongs with a new version number.
TEST(Wire, CreateEventRequestGoldenBytes)
{
    Writer w(Op::CreateEvent, 0x01020304);
    w.text(u"Ab");
    w.u32(1);
    w.u32(0);
    // The tests here call finish() before they look at frame(), and its result tells whether the
    // frame could be completed.
    ASSERT_TRUE(w.finish());
    const std::vector<std::uint8_t> golden = {
        'J',  'M',  'S',  'H',  0x0A, 0x00, 0x12, 0x00,  // magic, version 10, opcode 0x0012
        0x10, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01,  // length 16, tag
        0x02, 0x00, 0x00, 0x00, 'A',  0x00, 'b',  0x00,  // text: 2 units
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // manualReset 1, initialState 0
    };
    EXPECT_EQ(w.frame(), golden);

    // The header is copied out of the bytes instead of being read through a cast pointer, which
    // keeps clear of alignment and aliasing rules. It also proves that the struct's own layout
    // equals the wire's, with no padding between its fields.
    FrameHeader h{};
    std::memcpy(&h, golden.data(), sizeof h);
    EXPECT_EQ(h.magic, kMagic);
    EXPECT_EQ(h.opcode, 0x0012);
    EXPECT_EQ(h.length, 16u);
    EXPECT_EQ(h.tag, 0x01020304u);
    // Reads the literal bytes and not the writer's output. If writer and reader were changed in
    // the same wrong way they would still agree with each other, but not with this array.
    Reader r(golden.data() + sizeof h, h.length);
    EXPECT_EQ(r.text(), u"Ab");
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), 0u);
    // done() demands that the fields used up the payload exactly. It is stricter than ok(), which
    // tells only that no read so far ran past the end.
    EXPECT_TRUE(r.done());
}

// A thread's hello names its wake slot; the slot is read in place by both sides.
// A popup menu opened on the machine (its items with their states) and simctl's choice in it.
TEST(Wire, PopupMenuFramesGoldenBytes)
{
    // The payload is 8 for the owner, 4 for the flags, 4 for the item count, then per item 4 for
    // the id, 4 for the state and 4 + 4 for the two-unit text: 32 in total, the 0x20 in the
    // header.
    Writer open(Op::OpenPopupMenu, 7);
    // Each byte of this value differs, so a swapped half or a wrong byte order shows up in the
    // golden bytes. The same holds for the tag 0x01020304 in the event test.
    open.u64(0x0102030405060708);
    open.u32(0x28);  // TPM_RIGHTALIGN | TPM_BOTTOMALIGN
    open.u32(1);
    // 4097 is 0x1001, so both of its low bytes are non-zero and the id's byte order is checked
    // too.
    open.u32(4097);
    open.u32(sim::kMenuItemChecked);
    open.text(u"Ab");
    ASSERT_TRUE(open.finish());
    const std::vector<std::uint8_t> openGolden = {
        'J',  'M',  'S',  'H',  0x0A, 0x00, 0x39, 0x00,  // magic, version 10, opcode 0x0039
        0x20, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,  // length 32, tag 7
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // owner
        0x28, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // flags, one item
        0x01, 0x10, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // id 4097, checked
        0x02, 0x00, 0x00, 0x00, 'A',  0x00, 'b',  0x00,  // text: 2 units
    };
    EXPECT_EQ(open.frame(), openGolden);
    Reader r(openGolden.data() + sizeof(FrameHeader), openGolden.size() - sizeof(FrameHeader));
    EXPECT_EQ(r.u64(), 0x0102030405060708u);
    EXPECT_EQ(r.u32(), 0x28u);
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), 4097u);
    EXPECT_EQ(r.u32(), sim::kMenuItemChecked);
    EXPECT_EQ(r.text(), u"Ab");
    EXPECT_TRUE(r.done());

    // The choice is sent as a word and the item's text, not as an item id: 4 + 4 + 4 units of 2
    // bytes gives the length 16.
    Writer choose(Op::ControlMenu, 1);
    choose.u32(1);
    choose.text(u"Exit");
    ASSERT_TRUE(choose.finish());
    const std::vector<std::uint8_t> chooseGolden = {
        'J',  'M',  'S',  'H',  0x0A, 0x00, 0x17, 0x01,  // opcode 0x0117
        0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // length 16, tag 1
        0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,  // choose, text: 4 units
        'E',  0x00, 'x',  0x00, 'i',  0x00, 't',  0x00,
    };
    EXPECT_EQ(choose.frame(), chooseGolden);
    Reader c(chooseGolden.data() + sizeof(FrameHeader), chooseGolden.size() - sizeof(FrameHeader));
    EXPECT_EQ(c.u32(), 1u);
    EXPECT_EQ(c.text(), u"Exit");
    EXPECT_TRUE(c.done());
}

// A thread taking the multimedia scheduler's band, and the daemon's answer: the priority its thread
// there is scheduled at now.
TEST(Wire, RealTimeBandFramesGoldenBytes)
{
    Writer ask(Op::SetRealTimeBand, 5);
    ask.u32(1);
    ASSERT_TRUE(ask.finish());
    const std::vector<std::uint8_t> askGolden = {
        'J',  'M',  'S',  'H',  0x0A, 0x00, 0x3B, 0x00,  // magic, version 10, opcode 0x003B
        0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,  // length 4, tag 5
        0x01, 0x00, 0x00, 0x00,                          // on
    };
    EXPECT_EQ(ask.frame(), askGolden);
    Reader r(askGolden.data() + sizeof(FrameHeader), askGolden.size() - sizeof(FrameHeader));
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_TRUE(r.done());

    // The third argument marks the frame as a reply by setting the opcode's top bit: 0x003B
    // becomes 0x803B, stored as 3B 80. The tag is the request's own, 5, which is what lets an
    // answer be matched with its question.
    Writer answer(Op::SetRealTimeBand, 5, true);
    // The status goes first and the result after it, so a reader learns whether the call succeeded
    // before it comes to the priority.
    answer.u32(ERROR_SUCCESS);
    answer.u32(static_cast<std::uint32_t>(15));
    ASSERT_TRUE(answer.finish());
    const std::vector<std::uint8_t> answerGolden = {
        'J',  'M',  'S',  'H',  0x0A, 0x00, 0x3B, 0x80,  // opcode 0x003B | reply
        0x08, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,  // length 8, tag 5
        0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00,  // ERROR_SUCCESS, THREAD_PRIORITY_TIME_CRITICAL
    };
    EXPECT_EQ(answer.frame(), answerGolden);
    Reader a(answerGolden.data() + sizeof(FrameHeader), answerGolden.size() - sizeof(FrameHeader));
    EXPECT_EQ(a.u32(), static_cast<std::uint32_t>(ERROR_SUCCESS));
    // The priority is a signed number carried in an unsigned word. The cast back to int is what
    // would restore a negative one: -15 would travel as 0xFFFFFFF1.
    EXPECT_EQ(static_cast<int>(a.u32()), 15);
    EXPECT_TRUE(a.done());
}

// These two structs are taken as raw memory and do not pass through Writer, so their field order
// and sizes are themselves the format. HelloThread is two 32-bit ids followed by a 64-bit address,
// 16 bytes with the address aligned on 8 and hence no padding.
TEST(Wire, ThreadHelloAndWakeSlotGoldenBytes)
{
    const HelloThread hello{0x1008, 0x2004, 0x7f0000001040};
    std::uint8_t bytes[sizeof hello];
    std::memcpy(bytes, &hello, sizeof hello);
    const std::uint8_t golden[] = {
        0x08, 0x10, 0x00, 0x00, 0x04, 0x20, 0x00, 0x00,  // process 0x1008, thread 0x2004
        0x40, 0x10, 0x00, 0x00, 0x00, 0x7f, 0x00, 0x00,  // the slot's client address
    };
    EXPECT_EQ(std::memcmp(bytes, golden, sizeof golden), 0);
    // Four 32-bit words in the order wake, requests, replies and a last one that is zero here.
    // kWakePending is 0x7fffffff, whose little-endian bytes are ff ff ff 7f. Moving a word would
    // make the two sides of the slot read each other's counters.
    const WakeSlot slot{kWakePending, 3, 2, 0};
    std::uint8_t s[sizeof slot];
    std::memcpy(s, &slot, sizeof slot);
    const std::uint8_t slotGolden[] = {
        0xff, 0xff, 0xff, 0x7f, 0x03, 0x00, 0x00, 0x00,  // wake: pending; 3 requests written
        0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 2 replies written
    };
    EXPECT_EQ(std::memcmp(s, slotGolden, sizeof slotGolden), 0);
    WakeSlot back{};
    // Copies sizeof back bytes out of a 16-byte array, so WakeSlot must not grow past 16 bytes
    // without this array growing with it.
    std::memcpy(&back, slotGolden, sizeof back);
    EXPECT_EQ(back.wake, kWakePending);
    EXPECT_EQ(back.requests, 3u);
    EXPECT_EQ(back.replies, 2u);
}

// A hello mixes both styles: a fixed struct sent raw, then a text encoded by the writer. The
// struct takes 4 + 4 + 8 + 8 = 24 bytes and the one-unit text 4 + 2, which makes the length 30, or
// 0x1e. The tag is not given and comes out as 0.
TEST(Wire, HelloGoldenBytes)
{
    HelloProcess hello{64, 0x1008, 0x10000000, 0x7f0000000000};
    Writer w(Op::HelloProcess);
    // raw() adds the struct's bytes with no count in front, so the reader has to ask for the same
    // size. Any padding inside the struct would go onto the wire as well.
    w.raw(&hello, sizeof hello);
    w.text(u"x");
    w.finish();
    const std::vector<std::uint8_t> golden = {
        'J',  'M',  'S',  'H',  0x0A, 0x00, 0x01, 0x00, 0x1e, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x08, 0x10, 0x00, 0x00,  // bitness 64, attach 0x1008
        0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00,                          // arena size
        0x00, 0x00, 0x00, 0x00, 0x00, 0x7f, 0x00, 0x00,                          // arena base
        0x01, 0x00, 0x00, 0x00, 'x',  0x00,                                      // image
    };
    EXPECT_EQ(w.frame(), golden);
    HelloProcess back{};
    Reader r(golden.data() + sizeof(FrameHeader), golden.size() - sizeof(FrameHeader));
    // The raw part has to be taken before the text, because the reader moves forward through the
    // payload and the text's count begins right behind the struct.
    r.raw(&back, sizeof back);
    EXPECT_EQ(back.bitness, 64u);
    EXPECT_EQ(back.attachProcessId, 0x1008u);
    EXPECT_EQ(back.arenaSize, 0x10000000u);
    EXPECT_EQ(back.arenaBase, 0x7f0000000000u);
    EXPECT_EQ(r.text(), u"x");
    EXPECT_TRUE(r.done());
}

// A field that does not fit yields an empty or zero value and leaves the reader failed. Callers
// can thus read a run of fields without a test after each one and ask ok() or done() once at the
// end.
TEST(Wire, ReaderRefusesShortAndOverlongFields)
{
    const std::uint8_t claimsTen[] = {10, 0, 0, 0, 'a', 0};  // a text of 10 units with 1 present
    // Ten units need 20 bytes while 2 are left after the count. The claim has to be measured
    // against what remains before anything is copied or allocated.
    Reader text(claimsTen, sizeof claimsTen);
    EXPECT_TRUE(text.text().empty());
    EXPECT_FALSE(text.ok());
    // The largest count a word can hold, with nothing behind it. A bounds check that adds the
    // count to the position in 32 bits would wrap round and let it pass.
    const std::uint8_t huge[] = {0xff, 0xff, 0xff, 0xff};
    Reader bytes(huge, sizeof huge);
    EXPECT_TRUE(bytes.bytes().empty());
    EXPECT_FALSE(bytes.ok());
    const std::uint8_t three[] = {1, 2, 3};
    Reader word(three, sizeof three);
    // Three bytes cannot make a word, so the result is 0 and not a value built from the part that
    // is there.
    EXPECT_EQ(word.u32(), 0u);
    EXPECT_FALSE(word.done());
    Reader extra(three, sizeof three);
    // Takes two of the three bytes. This is the case that separates the two questions: nothing
    // failed, so ok() holds, but the payload is not used up, so done() does not.
    extra.u16();
    EXPECT_TRUE(extra.ok());
    EXPECT_FALSE(extra.done());  // a byte left over
}

// A frame written to one end of a socket pair, read from the other.
// buffered: through a FrameReader, as the thread connections read.
ReadStatus roundTrip(const std::vector<std::uint8_t>& bytes, bool closeAfter = true, bool buffered = false)
{
    int sv[2];
    // A stream socket keeps no borders between writes, so the reader must find the end of a frame
    // from its header. The frames sent through this helper are a few dozen bytes at most and fit
    // in the socket's buffer, which is why one thread can write first and read afterwards.
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    (void)!write(sv[0], bytes.data(), bytes.size());
    // With the writing end closed, a reader that wants more bytes meets the end of the stream.
    // Were it left open, the empty and the cut-short inputs would make the read wait without end.
    if (closeAfter) close(sv[0]);
    FrameHeader h{};
    std::vector<std::uint8_t> payload;
    FrameReader reader(sv[1]);
    // The same bytes go through either the one-shot function or the buffering reader, and the
    // caller expects the same status from both.
    const ReadStatus s = buffered ? reader.read(h, payload) : readFrame(sv[1], h, payload);
    close(sv[1]);
    if (!closeAfter) close(sv[0]);
    return s;
}

// Each broken input is the good frame with a single thing changed, so the status can have one
// cause. The good frame is 24 bytes: the header of 16 and one 64-bit value.
TEST(Wire, ReadFrameTellsWhatIsWrong)
{
    Writer good(Op::CloseHandle);
    good.u64(4);
    good.finish();
    std::vector<std::uint8_t> badMagic = good.frame();
    badMagic[0] = 'X';
    std::vector<std::uint8_t> badVersion = good.frame();
    // Byte 4 is the low half of the version, directly behind the four magic bytes.
    badVersion[4] = static_cast<std::uint8_t>(kVersion + 1);  // a version this side does not speak
    std::vector<std::uint8_t> oversize = good.frame();
    // One more than the limit, written over the length field at offset 8. The 8 payload bytes
    // behind it stay as they were, so Oversize has to be decided from the header. A reader that
    // first tried to fetch the payload would answer Truncated, after making room for a size chosen
    // by the sender.
    const std::uint32_t big = kMaximumPayload + 1;
    std::memcpy(oversize.data() + 8, &big, 4);
    // Seven of the header's 16 bytes. An end of stream inside a header is Truncated, while an end
    // before the first byte is Closed, which is how a peer leaves between two frames.
    const std::vector<std::uint8_t> shortHeader(good.frame().begin(), good.frame().begin() + 7);
    // The header is whole and promises 8 bytes of payload, but 7 follow.
    const std::vector<std::uint8_t> shortPayload(good.frame().begin(), good.frame().end() - 1);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        ReadStatus status;
    } cases[] = {
        {"good", good.frame(), ReadStatus::Ok},
        {"nothing", {}, ReadStatus::Closed},
        {"bad magic", badMagic, ReadStatus::BadMagic},
        {"bad version", badVersion, ReadStatus::BadVersion},
        {"oversize", oversize, ReadStatus::Oversize},
        {"short header", shortHeader, ReadStatus::Truncated},
        {"short payload", shortPayload, ReadStatus::Truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(roundTrip(c.bytes), c.status);
        EXPECT_EQ(roundTrip(c.bytes, true, true), c.status);
    }
}

// A frame reader takes what one read gives: frames that came together are handed out one by one,
// a frame larger than its buffer is read on, and a frame cut short is truncated.
TEST(Wire, FrameReaderKeepsWhatCameAfterAFrame)
{
    Writer a(Op::CloseHandle, 1);
    a.u64(4);
    a.finish();
    Writer big(Op::RegSetValue, 2);
    // The large frame sits between two small ones on purpose. The reader has to join what it
    // already holds of it with what it still must fetch, and then find the third frame at exactly
    // the right byte.
    const std::vector<std::uint8_t> bytes(10000, 0x5A);
    big.bytes(bytes.data(), bytes.size());
    big.finish();
    Writer b(Op::CloseHandle, 3);
    b.u64(8);
    b.finish();
    std::vector<std::uint8_t> stream = a.frame();
    stream.insert(stream.end(), big.frame().begin(), big.frame().end());
    stream.insert(stream.end(), b.frame().begin(), b.frame().end());
    // Twenty bytes are the complete header and 4 of the 8 payload bytes, so the header is accepted
    // and the shortage appears in the payload.
    stream.insert(stream.end(), a.frame().begin(), a.frame().begin() + 20);  // a frame cut short
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The stream is larger than 10,000 bytes and may not fit in the socket's buffer. A write from
    // the reading thread could then block before the first read, hence a thread of its own.
    std::thread writer([&] {
        (void)!write(sv[0], stream.data(), stream.size());
        // Gives the reader an end of stream after the cut frame. Without it the last read would
        // wait for the missing 4 bytes.
        close(sv[0]);
    });
    // One reader has to serve the connection for as long as it is used. A read may already have
    // taken the start of the next frames out of the socket, and a second reader or a plain
    // readFrame() on the same descriptor would miss those bytes.
    FrameReader reader(sv[1]);
    FrameHeader h{};
    std::vector<std::uint8_t> payload;
    ASSERT_EQ(reader.read(h, payload), ReadStatus::Ok);
    EXPECT_EQ(h.tag, 1u);
    // The payload is handed out without its header and replaces what the vector held before. The
    // later checks depend on that, since the same vector is used for each read.
    EXPECT_EQ(payload, std::vector<std::uint8_t>(a.frame().begin() + sizeof(FrameHeader), a.frame().end()));
    ASSERT_EQ(reader.read(h, payload), ReadStatus::Ok);
    EXPECT_EQ(h.tag, 2u);
    EXPECT_EQ(payload, std::vector<std::uint8_t>(big.frame().begin() + sizeof(FrameHeader), big.frame().end()));
    ASSERT_EQ(reader.read(h, payload), ReadStatus::Ok);
    EXPECT_EQ(h.tag, 3u);
    EXPECT_EQ(payload, std::vector<std::uint8_t>(b.frame().begin() + sizeof(FrameHeader), b.frame().end()));
    // The frames before it were delivered in full; the cut one is reported when its turn comes,
    // and as Truncated because bytes of it had arrived.
    EXPECT_EQ(reader.read(h, payload), ReadStatus::Truncated);
    // The lambda refers to the stream and the sockets by reference, so it has to end before they
    // go out of scope.
    writer.join();
    close(sv[1]);
}

// A descriptor can be passed over a Unix socket as ancillary data beside the bytes. The receiver
// gets a new number for the same open pipe, which the test proves by writing through the received
// one and reading at the original read end.
TEST(Wire, DescriptorsTravelWithTheFrame)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Writer w(Op::CloseHandle);
    w.u64(8);
    w.finish();
    // Sends the pipe's write end. Passing a descriptor leaves the sender's own copy open.
    ASSERT_TRUE(writeFrame(sv[0], w.frame(), &p[1], 1));
    FrameHeader h{};
    std::vector<std::uint8_t> payload;
    std::vector<int> fds;
    // The vector is what receives the descriptors. From here on they belong to this side, which
    // has to close them.
    ASSERT_EQ(readFrame(sv[1], h, payload, &fds), ReadStatus::Ok);
    ASSERT_EQ(fds.size(), 1u);
    ASSERT_EQ(write(fds[0], "z", 1), 1);
    char c = 0;
    ASSERT_EQ(read(p[0], &c, 1), 1);
    EXPECT_EQ(c, 'z');
    // fds[0] and p[1] are two descriptors for one pipe end, so both have to be closed.
    for (int f : {fds[0], p[0], p[1], sv[0], sv[1]}) close(f);
}

TEST(Dispatch, MalformedRequestsRunNothing)
{
    // A dispatcher fed a payload that is short by one byte, or one byte long, never reaches the call.
    struct Refuse final : sim::SystemCalls {
        // Counts the calls that the dispatcher makes. The five plain queries below it (process,
        // bitness, thread, clock, code page) leave it alone, so a dispatcher may consult them
        // without upsetting the count.
        int calls = 0;
        DWORD processId() override { return 1; }
        int processBitness() override { return 64; }
        DWORD threadId() override { return 1; }
        std::int64_t clockNow() override { return 0; }
        UINT systemCodePage() override { return 1252; }
        // The comma operator counts first and then gives the value behind it as the result. The
        // methods below use the same form.
        DWORD closeHandle(sim::HandleValue) override { return ++calls, 0; }
        DWORD duplicateHandle(sim::HandleValue, sim::HandleValue, sim::HandleValue, DWORD, bool, DWORD, sim::HandleValue&) override
        {
            return ++calls, 0;
        }
        DWORD createEvent(std::u16string_view, bool, bool, sim::HandleValue&) override { return ++calls, 0; }
        DWORD createMutex(std::u16string_view, bool, sim::HandleValue&) override { return ++calls, 0; }
        DWORD createSemaphore(std::u16string_view, LONG, LONG, sim::HandleValue&) override { return ++calls, 0; }
        DWORD openSyncObject(sim::SyncObjectKind, DWORD, bool, std::u16string_view, sim::HandleValue&) override { return ++calls, 0; }
        DWORD eventOperation(sim::HandleValue, sim::EventOperation) override { return ++calls, 0; }
        DWORD releaseMutex(sim::HandleValue) override { return ++calls, 0; }
        DWORD releaseSemaphore(sim::HandleValue, LONG, LONG&) override { return ++calls, 0; }
        DWORD wait(const sim::HandleValue*, DWORD, bool, DWORD, DWORD&) override { return ++calls, 0; }
        void sleep(DWORD) override { ++calls; }
        DWORD createThread(bool, sim::HandleValue&, DWORD&) override { return ++calls, 0; }
        bool attachThread(DWORD) override { return ++calls, false; }
        void setExitCode(DWORD) override { ++calls; }
        DWORD resumeThread(sim::HandleValue, DWORD&) override { return ++calls, 0; }
        DWORD terminateThread(sim::HandleValue, DWORD) override { return ++calls, 0; }
        DWORD setThreadPriority(sim::HandleValue, int) override { return ++calls, 0; }
        DWORD getThreadPriority(sim::HandleValue, int&) override { return ++calls, 0; }
        DWORD getExitCodeThread(sim::HandleValue, DWORD&) override { return ++calls, 0; }
        DWORD getPriorityClass(sim::HandleValue, DWORD&) override { return ++calls, 0; }
        DWORD processThreads(std::vector<DWORD>&) override { return ++calls, 0; }
        DWORD setPriorityClass(sim::HandleValue, DWORD) override { return ++calls, 0; }
        DWORD setRealTimeBand(bool, int&) override { return ++calls, 0; }
        DWORD createProcess(std::u16string_view, std::u16string_view, std::u16string_view, sim::StartKind, sim::HandleValue&,
                            sim::HandleValue&, DWORD&, DWORD&) override
        {
            return ++calls, 0;
        }
        DWORD processElevation(sim::HandleValue, DWORD&) override { return ++calls, ERROR_INVALID_HANDLE; }
        DWORD notifyIcon(DWORD, UINT, std::uint64_t, UINT, UINT, std::uint64_t, std::u16string_view) override
        {
            return ++calls, ERROR_INVALID_WINDOW_HANDLE;
        }
        DWORD registerWindowMessage(std::u16string_view, UINT&) override { return ++calls, ERROR_INVALID_PARAMETER; }
        DWORD openPopupMenu(std::uint64_t, UINT, const std::vector<sim::OpenMenuItem>&, std::uint64_t&) override
        {
            // A failing call is still a dispatched one: the OpenPopupMenu case expects Done
            // although this returns an error. DispatchResult speaks of the request's form, and the
            // outcome of the call is a matter for the reply.
            return ++calls, ERROR_INVALID_WINDOW_HANDLE;
        }
        DWORD closePopupMenu(std::uint64_t) override { return ++calls, 0; }
        DWORD getExitCodeProcess(sim::HandleValue, DWORD&) override { return ++calls, 0; }
        DWORD openAddress(std::u16string_view) override { return ++calls, 0; }
        DWORD appDataFolder(std::u16string&) override { return ++calls, ERROR_PATH_NOT_FOUND; }
        DWORD commonDocumentsFolder(std::u16string&) override { return ++calls, ERROR_PATH_NOT_FOUND; }
        DWORD driveFolder(char16_t, std::u16string&, bool&) override { return ++calls, ERROR_PATH_NOT_FOUND; }
        DWORD enumerateProcesses(std::vector<DWORD>&) override { return ++calls, 0; }
        DWORD openProcess(DWORD, DWORD, sim::HandleValue&) override { return ++calls, ERROR_INVALID_PARAMETER; }
        DWORD processImageName(sim::HandleValue, std::u16string&) override { return ++calls, ERROR_INVALID_HANDLE; }
        DWORD refreshDriverStore() override { return ++calls, 0; }
        DWORD recordDesktopEvent(std::u16string_view, std::u16string_view, std::u16string_view, std::uint64_t, std::uint64_t) override
        {
            return ++calls, 0;
        }
        DWORD foregroundLockTimeout(bool, DWORD&) override { return ++calls, 0; }
        void* virtualAlloc(std::size_t) override { return ++calls, nullptr; }
        bool virtualFree(void*) override { return ++calls, false; }
        bool virtualDecommit(void*, std::size_t) override { return ++calls, false; }
        LONG regCreateKey(sim::HandleValue, std::u16string_view, DWORD, DWORD, sim::HandleValue&, DWORD&) override { return ++calls, 0; }
        LONG regOpenKey(sim::HandleValue, std::u16string_view, DWORD, sim::HandleValue&) override { return ++calls, 0; }
        LONG regQueryValue(sim::HandleValue, std::u16string_view, DWORD*, BYTE*, DWORD, DWORD*) override { return ++calls, 0; }
        LONG regSetValue(sim::HandleValue, std::u16string_view, DWORD, const BYTE*, DWORD) override { return ++calls, 0; }
        LONG regEnumKey(sim::HandleValue, DWORD, std::u16string&) override { return ++calls, 0; }
        LONG regEnumValue(sim::HandleValue, DWORD, std::u16string&, DWORD*, BYTE*, DWORD, DWORD*) override { return ++calls, 0; }
        LONG regQueryInfoKey(sim::HandleValue, sim::RegistryKeyInfo&) override { return ++calls, 0; }
        LONG regDeleteKey(sim::HandleValue, std::u16string_view) override { return ++calls, 0; }
        LONG regDeleteTree(sim::HandleValue, std::u16string_view) override { return ++calls, 0; }
        LONG regDeleteValue(sim::HandleValue, std::u16string_view) override { return ++calls, 0; }
        LONG regFlushKey(sim::HandleValue) override { return ++calls, 0; }
        LONG regCloseKey(sim::HandleValue) override { return ++calls, 0; }
        NTSTATUS createFile(std::u16string_view, DWORD, bool, sim::HandleValue&) override { return ++calls, 0; }
        NTSTATUS deviceIo(sim::HandleValue, sim::IoOperation, ULONG, const void*, ULONG, void*, ULONG, const sim::OverlappedTarget*,
                          ULONG_PTR&) override
        {
            return ++calls, 0;
        }
        DWORD cancelIo(sim::HandleValue) override { return ++calls, 0; }
        DWORD createIoCompletionPort(sim::HandleValue, sim::HandleValue, ULONG_PTR, sim::HandleValue&) override { return ++calls, 0; }
        DWORD getQueuedCompletionStatus(sim::HandleValue, DWORD, sim::CompletionRecord&) override { return ++calls, 0; }
        DWORD postQueuedCompletionStatus(sim::HandleValue, const sim::CompletionRecord&) override { return ++calls, 0; }
        DWORD postThreadMessage(DWORD, const sim::ThreadMessage&) override { return ++calls, 0; }
        DWORD getMessage(std::uint64_t, UINT, UINT, bool, bool, sim::QueuedMessage&) override { return ++calls, 0; }
        DWORD createWindow(std::u16string_view, std::u16string_view, std::uint64_t&) override { return ++calls, 0; }
        DWORD destroyWindow(std::uint64_t) override { return ++calls, 0; }
        DWORD windowInfo(std::uint64_t, sim::WindowInfo&) override { return ++calls, 0; }
        DWORD findWindow(const std::u16string*, const std::u16string*, std::uint64_t&) override { return ++calls, 0; }
        DWORD setWindowText(std::uint64_t, std::u16string_view) override { return ++calls, 0; }
        DWORD placeWindow(std::uint64_t, const sim::WindowPlace&) override { return ++calls, 0; }
        DWORD windowFromPoint(LONG, LONG, std::uint64_t&) override { return ++calls, 0; }
        DWORD windowFocus(bool, std::uint64_t, std::uint64_t&) override { return ++calls, 0; }
        DWORD windowForeground(bool, std::uint64_t, std::uint64_t&) override { return ++calls, 0; }
        DWORD windowProp(std::uint64_t, sim::WindowPropOp, std::u16string_view, std::uint64_t&) override { return ++calls, 0; }
        DWORD setTimer(std::uint64_t, std::uint64_t, UINT, std::uint64_t) override { return ++calls, 0; }
        DWORD killTimer(std::uint64_t, std::uint64_t) override { return ++calls, 0; }
        DWORD setThreadTimer(std::uint64_t, UINT, std::uint64_t, std::uint64_t&) override { return ++calls, 0; }
        DWORD killThreadTimer(std::uint64_t) override { return ++calls, 0; }
        DWORD postMessage(const sim::ThreadMessage&) override { return ++calls, 0; }
        DWORD sendMessage(const sim::ThreadMessage&, sim::SendOutcome&) override { return ++calls, 0; }
        DWORD continueSend(sim::SendOutcome&) override { return ++calls, 0; }
        DWORD replyMessage(std::uint64_t, LONG_PTR) override { return ++calls, 0; }
        DWORD enumerateInterfaces(const GUID&, bool, std::vector<sim::DeviceInterfaceInfo>&) override { return ++calls, 0; }
        DWORD enumerateDevices(const GUID*, std::vector<sim::DeviceInfo>&) override { return ++calls, 0; }
        DWORD deviceStatus(DWORD, ULONG&, ULONG&) override { return ++calls, 0; }
        DWORD locateDevice(std::u16string_view, DWORD&) override { return ++calls, 0; }
        DWORD removeDevice(DWORD) override { return ++calls, 0; }
        DWORD reenumerateDevice(DWORD) override { return ++calls, 0; }
        DWORD registerDeviceNotification(std::uint64_t, const GUID*, std::uint64_t&) override { return ++calls, 0; }
        DWORD unregisterDeviceNotification(std::uint64_t) override { return ++calls, 0; }
        std::vector<sim::RequestPointerRule> requestPointerRules(sim::HandleValue) override
        {
            return ++calls, std::vector<sim::RequestPointerRule>{};
        }
    } calls;
    // Each payload is the smallest or nearly the smallest that its operation accepts, with sizes
    // written as sums of the fields. Zero bytes serve where a count of 0 means an empty text or
    // block: RegSetValue is an 8-byte key, an empty name, a type and empty data, 20 bytes. Wait is
    // spelled out because it needs a real count: 1, an 8-byte handle with value 4, then two words.
    // A new operation needs its row here to be covered.
    const struct {
        Op op;
        std::vector<std::uint8_t> wellFormed;
    } cases[] = {
        {Op::CloseHandle, std::vector<std::uint8_t>(8)},
        {Op::CreateEvent, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {Op::Wait, {1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // one handle, any, 0 ms
        {Op::RegSetValue, std::vector<std::uint8_t>(8 + 4 + 4 + 4)},
        {Op::WindowProp, std::vector<std::uint8_t>(8 + 4 + 4 + 8)},
        {Op::SendMessage, std::vector<std::uint8_t>(8 + 4 + 8 + 8 + 4)},
        {Op::PlaceWindow, std::vector<std::uint8_t>(8 + 4 + 8 + 4 + 16 + 8)},
        {Op::WindowFromPoint, std::vector<std::uint8_t>(8)},
        {Op::WindowFocus, std::vector<std::uint8_t>(4 + 8)},
        {Op::WindowForeground, std::vector<std::uint8_t>(4 + 8)},
        {Op::SetThreadTimer, std::vector<std::uint8_t>(8 + 4 + 8)},
        {Op::KillThreadTimer, std::vector<std::uint8_t>(8)},
        {Op::RequestPointerRules, std::vector<std::uint8_t>(8)},
        {Op::LocateDevice, {1, 0, 0, 0, 'R', 0}},  // one UTF-16 unit
        {Op::RemoveDevice, std::vector<std::uint8_t>(4)},
        {Op::ReenumerateDevice, std::vector<std::uint8_t>(4)},
        {Op::OpenPopupMenu, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'X', 0}},  // one item
        {Op::ClosePopupMenu, std::vector<std::uint8_t>(8)},
        {Op::SetRealTimeBand, {1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.op));
        // One byte less cuts into the last field, so a dispatcher that made the call before it had
        // read that field would be caught.
        std::vector<std::uint8_t> shorter(c.wellFormed.begin(), c.wellFormed.end() - 1);
        std::vector<std::uint8_t> longer = c.wellFormed;
        // One byte more leaves each field readable. The dispatcher has to ask done() and not
        // merely ok() to notice it.
        longer.push_back(0);
        for (const auto* p : {&shorter, &longer}) {
            Reader r(p->data(), p->size());
            Writer reply(c.op, 0, true);
            EXPECT_EQ(simhost::dispatchSystemCall(calls, c.op, r, reply), simhost::DispatchResult::Malformed);
        }
        // Checked after both bad payloads, so neither may have reached the calls.
        EXPECT_EQ(calls.calls, 0);
        // The unchanged payload must run exactly one call. Without this half, a row whose bytes
        // were wrong from the start would pass the refusal checks and prove nothing.
        Reader r(c.wellFormed.data(), c.wellFormed.size());
        Writer reply(c.op, 0, true);
        EXPECT_EQ(simhost::dispatchSystemCall(calls, c.op, r, reply), simhost::DispatchResult::Done);
        EXPECT_EQ(calls.calls, 1);
        // The counter is shared by the rows, so it goes back to 0 for the next one.
        calls.calls = 0;
    }
    // An empty payload given as a null pointer and length 0. With an opcode that matches no
    // operation the answer is Malformed too, not a silent success.
    Reader none(nullptr, 0);
    Writer reply(Op::Error, 0, true);
    EXPECT_EQ(simhost::dispatchSystemCall(calls, static_cast<Op>(0x7777), none, reply), simhost::DispatchResult::Malformed);
}

// Client and daemon share the arena's memory at different addresses. The daemon gets a client
// address and a length and either finds the matching place in its own mapping or gets null. Both
// sides live in one process here, which is why the two mappings can be compared directly.
TEST(Arena, TheDaemonSeesWhatTheClientWritesAndNothingElse)
{
    sim::ClientArena arena;
    ASSERT_TRUE(arena.create(1 << 20));
    auto* a = static_cast<char*>(arena.allocate(5000));
    auto* b = static_cast<char*>(arena.allocate(4096));
    ASSERT_TRUE(a && b);
    // Allocations take whole pages: 5000 bytes round up to two pages of 4096, so the next block
    // begins 8192 bytes later.
    EXPECT_EQ(b - a, 8192);
    auto mapping = std::make_shared<sim::ArenaMapping>();
    // Hands over a duplicate, so the arena's own descriptor stays usable whatever becomes of this
    // one. The client's base goes along because client addresses are translated relative to it.
    ASSERT_TRUE(mapping->map(dup(arena.fd()), arena.size(), reinterpret_cast<std::uintptr_t>(arena.base())));
    std::strcpy(a, "from the client");
    // Goes through uintptr_t so that a pointer narrower than 64 bits is widened with zeros and not
    // with its sign.
    auto addr = [](const void* p) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); };
    auto* seen = static_cast<char*>(mapping->systemAddress(addr(a), 16));
    ASSERT_NE(seen, nullptr);
    EXPECT_NE(static_cast<void*>(seen), static_cast<void*>(a));  // a mapping of its own
    EXPECT_STREQ(seen, "from the client");
    // Writes at offset 100 so that the text at the start stays whole. This is the direction in
    // which a driver's results reach the client without being copied.
    std::strcpy(seen + 100, "from the driver");
    EXPECT_STREQ(a + 100, "from the driver");

    // The first address behind the arena. A range may end here but must not reach over it.
    const std::uint64_t end = addr(arena.base()) + arena.size();
    // The edges of the range check. The last byte with length 1 ends exactly at the end and is
    // allowed; 16 bytes from 8 before the end reach 8 too far. With the huge length, base + length
    // wraps round to base - 1, which is below the end, so a check that compares the plain sum
    // would let it through. The length has to be compared with the room that is left.
    const struct {
        const char* name;
        std::uint64_t address;
        std::size_t length;
        bool reachable;
    } cases[] = {
        {"last byte", end - 1, 1, true},
        {"past the end", end, 1, false},
        {"across the end", end - 8, 16, false},
        {"before the start", addr(arena.base()) - 1, 1, false},
        {"a stack address", addr(&cases), 8, false},
        {"huge length", addr(arena.base()), ~std::size_t(0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapping->systemAddress(c.address, c.length) != nullptr, c.reachable);
    }
    EXPECT_TRUE(arena.release(a));
    // Release answers false for a block that was already given back, and on the next line for an
    // address inside a block: it takes the exact start of a live allocation.
    EXPECT_FALSE(arena.release(a));
    EXPECT_FALSE(arena.release(b + 1));
    // Reading here is still valid, because releasing a block leaves the daemon's mapping in place.
    EXPECT_EQ(seen[0], 0);  // released pages read as zero on both sides
    // b was not released, since the attempt with b + 1 was refused, so its page can still be
    // decommitted.
    EXPECT_TRUE(arena.decommit(b, 4096));
}

// If the memory behind a mapping is shortened, touching the lost pages raises SIGBUS and ends the
// process. The mapping therefore has to refuse memory whose size is not fixed, before it is used.
TEST(Arena, TheDaemonRefusesMemoryThatCouldShrinkUnderIt)
{
    // Created without MFD_ALLOW_SEALING, so it carries no seal against shrinking and none can be
    // added. Its size and the claimed size agree, which leaves the missing seal as the reason for
    // the refusal.
    const int unsealed = memfd_create("x", MFD_CLOEXEC);
    ASSERT_EQ(ftruncate(unsealed, 1 << 16), 0);
    sim::ArenaMapping a;
    EXPECT_FALSE(a.map(unsealed, 1 << 16, 0x10000));
    char path[] = "/tmp/arena-file-XXXXXX";
    const int file = mkstemp(path);
    // The name goes at once, while the file lives on through its descriptor, so nothing stays
    // behind in the folder even if a later check fails.
    unlink(path);
    ASSERT_EQ(ftruncate(file, 1 << 16), 0);
    sim::ArenaMapping b;
    EXPECT_FALSE(b.map(file, 1 << 16, 0x10000));
    sim::ClientArena arena;
    ASSERT_TRUE(arena.create(1 << 16));
    sim::ArenaMapping c;
    // The arena holds 65,536 bytes and the claim is 1,048,576. This memory comes from the arena
    // itself, so it is the size that must be compared with the real one.
    EXPECT_FALSE(c.map(dup(arena.fd()), 1 << 20, reinterpret_cast<std::uintptr_t>(arena.base())));  // claims more than there is
}

TEST(Bed, DefaultAndFiles)
{
    simhost::Bed bed;
    std::string error;
    ASSERT_TRUE(simhost::parseBed(simhost::kDefaultBedText, bed, error)) << error;
    EXPECT_EQ(simhost::describeBed(bed), "bus 0: HT470DS, HT470R");
    ASSERT_EQ(bed.units.size(), 2u);
    EXPECT_EQ(bed.units[0].modelId, 0x100012u);
    EXPECT_EQ(bed.units[1].modelId, 0x100011u);

    // Parsed into the same bed as before: the default units must be gone, so a parse replaces the
    // contents and does not add to them. A unit with "bus 1" goes there, and one without goes to
    // the bus named last. HT470R thus lands on bus 2, although the unit before it went to bus 1.
    // The rest of a line after # is ignored.
    ASSERT_TRUE(simhost::parseBed("bus 1\nbus 2 # second\nunit TARVO:0x110006 bus 1\nunit HT470R\n", bed, error)) << error;
    EXPECT_EQ(simhost::describeBed(bed), "bus 1: TARVO:0x110006; bus 2: HT470R");

    // The messages are compared word for word and their line numbers start at 1. The rows cover
    // order (a unit before any bus), range (16 is one above the highest bus), duplicates, a
    // reference to a bus that was not named, and a known name with an id that does not belong to
    // it.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"unit HT470DS\n", "line 1: a unit needs a bus first"},
        {"bus 0\nunit HT999\n", "line 2: unknown model \"HT999\""},
        {"bus 0\nbus 0\n", "line 2: bus 0 named twice"},
        {"bus 16\n", "line 1: expected \"bus <0..15>\""},
        {"bus 0\nunit TARVO:0x123456\n", "line 2: unknown model \"TARVO:0x123456\""},
        {"bus 0\nunit HT470R bus 3\n", "line 2: bus 3 is not named"},
        {"plug HT470R\n", "line 1: unknown statement \"plug\""},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        // The error string is not cleared between rows, so each failed parse has to overwrite it
        // and must not append.
        EXPECT_FALSE(simhost::parseBed(c.text, bed, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(Bed, FaultsAndTheirCounts)
{
    using Kind = simhost::Fault::Kind;
    // A fault without a count has count 1, and an explicit 0 is kept as 0 where the kind allows
    // it. 480000 is the largest value that skip-packets takes; the next one is in the list of bad
    // texts.
    const struct {
        const char* text;
        Kind kind;
        std::uint32_t count;
    } good[] = {
        {"busy", Kind::Busy, 1},
        {"busy:0", Kind::Busy, 0},
        {"drop:12", Kind::Drop, 12},
        {"conflict", Kind::Conflict, 1},
        {"data-error:3", Kind::DataError, 3},
        {"reset-after", Kind::ResetAfter, 1},
        {"vanish", Kind::Vanish, 1},
        {"skip-packets:480000", Kind::SkipPackets, 480000},
        {"clear", Kind::Clear, 1},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        simhost::Fault f;
        std::string error;
        ASSERT_TRUE(simhost::parseFault(c.text, f, error)) << error;
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.count, c.count);
    }
    // Names are matched with their case. A colon with nothing behind it, a sign, or letters after
    // the digits make a bad count. 1234567890 is refused as well although it would fit in 32 bits,
    // so the limit lies below that of the field. The kinds that take no count refuse any, and
    // skip-packets refuses 0 where busy accepts it.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"", "unknown fault \"\" (busy, drop, conflict, data-error, reset-after, vanish, skip-packets, clear)"},
        {"Busy", "unknown fault \"Busy\" (busy, drop, conflict, data-error, reset-after, vanish, skip-packets, clear)"},
        {"busy:", "bad count \"\""},
        {"busy:-1", "bad count \"-1\""},
        {"busy:1x", "bad count \"1x\""},
        {"busy:1234567890", "bad count \"1234567890\""},
        {"vanish:2", "vanish takes no count"},
        {"clear:1", "clear takes no count"},
        {"skip-packets:0", "skip-packets takes 1 to 480000 cycles"},
        {"skip-packets:480001", "skip-packets takes 1 to 480000 cycles"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        simhost::Fault f;
        // Set to a kind that no row names, so that a parser which stored the kind before it
        // checked the count would be found out. "busy:1x", for instance, would leave Busy here.
        f.kind = Kind::Drop;
        std::string error;
        EXPECT_FALSE(simhost::parseFault(c.text, f, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(f.kind, Kind::Drop);  // left alone
    }
}

}  // namespace

#include <windows.h>

#include "sim/machine.h"
#include "sim/text.h"

namespace {

// Without the daemon, CreateProcess still starts the build's program (which then runs on a machine of
// its own) and reports its end.
TEST(InProcessMachine, CreateProcessStartsTheProgramAndSeesItEnd)
{
    sim::Machine machine;
    auto process = machine.createProcess(u"launcher.exe");
    sim::ProcessScope scope(process);
    // Keeps what is before the last slash of the test client's path: "/b/bin/x.exe" gives
    // "/b/bin".
    const std::string folder = std::string(TESTCLIENT_EXE).substr(0, std::string(TESTCLIENT_EXE).rfind('/'));
    // The command line below names the program without a folder. This registry value supplies the
    // folder, so it has to be set before the process is created.
    ASSERT_EQ(machine.registry().setString(u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu", u"Path", sim::utf8ToUtf16(folder)),
              ERROR_SUCCESS);
    // CreateProcessW wants a command line it may write to, so this is a string of its own and not
    // a literal.
    std::u16string line = u"simhost_testclient.exe exit 3";
    STARTUPINFOW si{};
    PROCESS_INFORMATION pi{};
    // With no application name given, the first word of the command line is the program, and the
    // rest becomes its arguments.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) << GetLastError();
    EXPECT_NE(pi.dwProcessId, 0u);
    // The wait has to come before the exit code is asked for, since a process that still runs
    // reports STILL_ACTIVE. The limit of 20 seconds turns a program that hangs into a failed
    // check.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 3u);
    // The caller owns both handles, the thread's as well as the process's.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

}  // namespace

#include <jmdbus/jmdbus.h>

#include "sim/requestpointers.h"
#include "simtestdriver.h"

namespace {

using Use = sim::RequestPointerRule::Use;

// The rules come from the test driver and are not written out here: they say at which offsets of
// which control code an address lies, and how the memory behind it is used.
const std::vector<sim::RequestPointerRule>& kRules = simtestRequestPointerRules();

// The client's rewriting of addresses inside a driver's records, without a daemon: arenaDelta
// 0x1000000 stands for the daemon's mapping.
TEST(RequestPointers, AddressesInRecordsAreTranslatedStagedOrRefused)
{
    sim::ClientArena arena;
    ASSERT_TRUE(arena.create(1 << 20));
    // Added to a client address, it gives the address that the driver is to see. A recognizable
    // distance is enough, since no memory is touched at the translated addresses.
    constexpr std::int64_t kDelta = 0x1000000;
    // Records are plain bytes, so addresses are copied in and out by offset and need no alignment.
    auto put = [](std::vector<BYTE>& b, std::size_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); };
    auto get = [](const std::vector<BYTE>& b, std::size_t at) {
        std::uint64_t v;
        std::memcpy(&v, b.data() + at, 8);
        return v;
    };

    // Kept memory: an arena address is translated, any other one becomes unreachable, 0 stays 0.
    auto* words = static_cast<std::uint8_t*>(arena.allocate(4096));
    // A word on the stack lies outside the arena. The driver would keep this address after the
    // request has ended, so a temporary copy would not do and the address has to be made
    // unreachable.
    std::uint32_t stackWord = 0;
    std::vector<BYTE> open(sizeof(JMDBUS_ASIO_CLIENT_INFO64));
    put(open, offsetof(JMDBUS_ASIO_CLIENT_INFO64, SwitchCounterAddress), reinterpret_cast<std::uintptr_t>(words));
    put(open, offsetof(JMDBUS_ASIO_CLIENT_INFO64, HalfOffsetAddress), reinterpret_cast<std::uintptr_t>(&stackWord));
    // Rewrites the record in place and returns an object that remembers the old addresses. A null
    // result means that there was nothing to rewrite.
    auto p = sim::RequestPointers::prepare(kRules, IOCTL_JMDBUS_ASIO_OPEN64, open, arena, kDelta);
    ASSERT_TRUE(p);
    EXPECT_EQ(get(open, offsetof(JMDBUS_ASIO_CLIENT_INFO64, SwitchCounterAddress)), reinterpret_cast<std::uintptr_t>(words) + kDelta);
    EXPECT_EQ(get(open, offsetof(JMDBUS_ASIO_CLIENT_INFO64, HalfOffsetAddress)), sim::kUnreachableUserAddress);
    // The caller's record gets its own addresses back.
    std::vector<BYTE> out = open;
    // Works on a copy that plays the record as the driver returned it. Unless the old values were
    // put back, the caller would find an address in its own record that it had not written.
    p->finish(STATUS_SUCCESS, out.data(), out.size());
    EXPECT_EQ(get(out, offsetof(JMDBUS_ASIO_CLIENT_INFO64, HalfOffsetAddress)), reinterpret_cast<std::uintptr_t>(&stackWord));

    // Short-lived memory: a stack array is staged in the arena and only RangeCount descriptors come back.
    BYTE descriptors[16];
    // The fill pattern makes visible which bytes the copy back touches.
    std::memset(descriptors, 0xEE, sizeof descriptors);
    std::vector<BYTE> range(sizeof(JMDBUS_ALLOCATE_ADDRESS_RANGE64));
    put(range, offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, DescriptorArray), reinterpret_cast<std::uintptr_t>(descriptors));
    p = sim::RequestPointers::prepare(kRules, IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE, range, arena, kDelta);
    ASSERT_TRUE(p);
    // The record now holds the driver's view of the staged copy. Taking the delta off gives the
    // client's address, which must lie in the arena with room for all 16 bytes.
    const std::uint64_t staged = get(range, offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, DescriptorArray)) - kDelta;
    ASSERT_TRUE(arena.contains(reinterpret_cast<void*>(staged), 16));
    std::memset(reinterpret_cast<void*>(staged), 0x11, 16);  // the driver writes two, reports one
    std::vector<BYTE> reply = range;
    // A count of 1 means that 8 of the 16 staged bytes are valid. Bytes 0 to 7 come back as 0x11,
    // and byte 8 keeps its 0xEE although the staged copy holds 0x11 there as well.
    const ULONG one = 1;
    std::memcpy(reply.data() + offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, RangeCount), &one, 4);
    p->finish(STATUS_SUCCESS, reply.data(), reply.size());
    EXPECT_EQ(descriptors[7], 0x11);
    EXPECT_EQ(descriptors[8], 0xEE);
    p.reset();  // the staged copy goes back to the arena

    // Level 5 only: other levels of the same code carry no address.
    std::vector<BYTE> info(sizeof(JMDBUS_HOST_INFO_CONFIG_ROM64));
    const ULONG level = JMDBUS_HOST_INFO_UNIQUE_ID;
    std::memcpy(info.data() + offsetof(JMDBUS_LOCAL_HOST_INFO, Level), &level, 4);
    // Outside the arena, so if this were taken for an address it would be replaced. That it still
    // reads 0x1234 afterwards shows that the rule's condition on the level was looked at first.
    put(info, offsetof(JMDBUS_HOST_INFO_CONFIG_ROM64, BufferAddress), 0x1234);
    EXPECT_FALSE(sim::RequestPointers::prepare(kRules, IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, info, arena, kDelta));
    EXPECT_EQ(get(info, offsetof(JMDBUS_HOST_INFO_CONFIG_ROM64, BufferAddress)), 0x1234u);
    // A code without addresses, and a record too short to hold one, are left alone.
    std::vector<BYTE> shortRecord(20);
    EXPECT_FALSE(sim::RequestPointers::prepare(kRules, IOCTL_JMDBUS_GET_VERSION, shortRecord, arena, kDelta));
    // This code has a rule, but the record ends after 20 bytes. The size has to be checked before
    // the offset is read, or the read would run past the vector.
    EXPECT_FALSE(sim::RequestPointers::prepare(kRules, IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE, shortRecord, arena, kDelta));
    // Without the driver's rules nothing is rewritten.
    EXPECT_FALSE(sim::RequestPointers::prepare({}, IOCTL_JMDBUS_ASIO_OPEN64, open, arena, kDelta));
}

// A rule crosses the wire field by field (little-endian words, the use last).
TEST(RequestPointers, ARuleEncodesAndDecodesFieldByField)
{
    // Eleven words of 4 bytes, 44 in total. Neighbouring fields hold different values, so two that
    // changed places would be noticed. The -1 in lengthOffset becomes FF FF FF FF.
    const sim::RequestPointerRule rule{.code = 0x00223456,
                                       .conditionOffset = 4,
                                       .conditionValue = 5,
                                       .offset = 12,
                                       .count = 2,
                                       .stride = 24,
                                       .length = 0,
                                       .lengthOffset = -1,
                                       .lengthScale = 4,
                                       .outputCountOffset = 8,
                                       .use = Use::CopyOut};
    Writer w(Op::RequestPointerRules, 1, true);
    sim::wire::writeRequestPointerRule(w, rule);
    ASSERT_TRUE(w.finish());
    const std::vector<std::uint8_t> golden = {
        0x56, 0x34, 0x22, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x18, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    };
    // Drops the header, which the other wire tests cover, and keeps the rule's own bytes.
    const std::vector<std::uint8_t> payload(w.frame().begin() + sizeof(FrameHeader), w.frame().end());
    EXPECT_EQ(payload, golden);
    Reader r(golden.data(), golden.size());
    const sim::RequestPointerRule got = sim::wire::readRequestPointerRule(r);
    EXPECT_TRUE(r.done());
    EXPECT_EQ(got.code, rule.code);
    EXPECT_EQ(got.conditionOffset, rule.conditionOffset);
    EXPECT_EQ(got.conditionValue, rule.conditionValue);
    EXPECT_EQ(got.offset, rule.offset);
    EXPECT_EQ(got.count, rule.count);
    EXPECT_EQ(got.stride, rule.stride);
    EXPECT_EQ(got.length, rule.length);
    // The word FFFFFFFF has to come back as -1 and not as a large offset, so the decoder must turn
    // it into a signed value.
    EXPECT_EQ(got.lengthOffset, rule.lengthOffset);
    EXPECT_EQ(got.lengthScale, rule.lengthScale);
    EXPECT_EQ(got.outputCountOffset, rule.outputCountOffset);
    EXPECT_EQ(got.use, rule.use);
}

}  // namespace

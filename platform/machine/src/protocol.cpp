/*
 * Turns requests, replies and their records into framed bytes and back, and moves the frames over
 * a socket together with file descriptors. A Writer begins with a header, takes the fields in
 * order, and finish fills in the length before writeFrame sends the buffer. On the other side
 * readFrame or a FrameReader checks the header and returns the payload, which a Reader decodes.
 * Fields carry no tags, so each write function and its read partner must keep the same order and
 * widths. The spin helpers wait briefly for a word to change.
 */
#include "sim/protocol.h"

#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>

namespace sim::wire {

static_assert(std::endian::native == std::endian::little, "the wire structs are laid out little-endian");

Writer::Writer(Op op, std::uint32_t tag, bool reply)
{
    buf_.reserve(64);
    // The reply flag shares the 16-bit field with the op. The length stays 0 until finish knows
    // the payload size.
    FrameHeader h{kMagic, kVersion, static_cast<std::uint16_t>(static_cast<std::uint16_t>(op) | (reply ? kReplyFlag : 0)), 0, tag};
    raw(&h, sizeof h);
}

void Writer::raw(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    buf_.insert(buf_.end(), p, p + size);
}

void Writer::u8(std::uint8_t v)
{
    buf_.push_back(v);
}

void Writer::u16(std::uint16_t v)
{
    raw(&v, sizeof v);
}

void Writer::u32(std::uint32_t v)
{
    raw(&v, sizeof v);
}

void Writer::u64(std::uint64_t v)
{
    raw(&v, sizeof v);
}

void Writer::text(std::u16string_view s)
{
    // The prefix counts UTF-16 units, not bytes: "ab" is written as the count 2 followed by 4
    // bytes.
    u32(static_cast<std::uint32_t>(s.size()));
    raw(s.data(), s.size() * sizeof(char16_t));
}

void Writer::bytes(const void* data, std::size_t size)
{
    u32(static_cast<std::uint32_t>(size));
    // An empty block is just its zero count, and data may then be null.
    if (size) raw(data, size);
}

bool Writer::finish()
{
    const std::size_t payload = payloadSize();
    // Refuses here what checkHeader would reject as oversize at the receiver; the length field is
    // then left unpatched.
    if (payload > kMaximumPayload) return false;
    const auto length = static_cast<std::uint32_t>(payload);
    std::memcpy(buf_.data() + offsetof(FrameHeader, length), &length, sizeof length);
    return true;
}

bool Reader::raw(void* out, std::size_t size)
{
    // Failure is sticky: once a read runs short, nothing is left and each later read of one byte
    // or more fails too, giving zeros. Decoders can therefore read a whole record without testing
    // each field, and the caller checks ok() at the end.
    if (!ok_ || n_ < size) {
        ok_ = false;
        n_ = 0;
        if (out && size) std::memset(out, 0, size);
        return false;
    }
    if (size) std::memcpy(out, p_, size);
    p_ += size;
    n_ -= size;
    return true;
}

std::uint8_t Reader::u8()
{
    std::uint8_t v = 0;
    raw(&v, sizeof v);
    return v;
}

std::uint16_t Reader::u16()
{
    std::uint16_t v = 0;
    raw(&v, sizeof v);
    return v;
}

std::uint32_t Reader::u32()
{
    std::uint32_t v = 0;
    raw(&v, sizeof v);
    return v;
}

std::uint64_t Reader::u64()
{
    std::uint64_t v = 0;
    raw(&v, sizeof v);
    return v;
}

std::u16string Reader::text()
{
    const std::uint32_t count = u32();
    // Checked before the string is allocated, so a false count cannot ask for more memory than the
    // payload backs. Dividing also avoids an overflow in count times 2: with 5 bytes left, 5 / 2
    // gives 2, so a count of 3 fails.
    if (!ok_ || count > n_ / sizeof(char16_t)) {
        ok_ = false;
        n_ = 0;
        return {};
    }
    std::u16string s(count, u'\0');
    raw(s.data(), count * sizeof(char16_t));
    return s;
}

std::vector<std::uint8_t> Reader::bytes()
{
    const std::uint32_t size = u32();
    // The iterator range below is built straight from p_, so the size must be proved to fit first.
    if (!ok_ || size > n_) {
        ok_ = false;
        n_ = 0;
        return {};
    }
    std::vector<std::uint8_t> v(p_, p_ + size);
    p_ += size;
    n_ -= size;
    return v;
}

const char* describe(ReadStatus s) noexcept
{
    switch (s) {
    case ReadStatus::Ok:
        return "ok";
    case ReadStatus::Closed:
        return "connection closed";
    case ReadStatus::Truncated:
        return "truncated message";
    case ReadStatus::BadMagic:
        return "not a simhost message (bad magic)";
    case ReadStatus::BadVersion:
        return "unsupported protocol version";
    case ReadStatus::Oversize:
        return "oversize message";
    case ReadStatus::IoError:
        return "read error";
    }
    // Reached only by a value outside the cases above.
    return "?";
}

namespace {

void closeFds(std::vector<int>& fds)
{
    for (int f : fds) ::close(f);
    fds.clear();
}

// One recvmsg: the bytes read (0: end of stream, -1: error); collects descriptors that arrive.
ssize_t receiveSome(int fd, void* out, std::size_t size, std::vector<int>& fds)
{
    for (;;) {
        // The message is set up anew for each try, because recvmsg writes its results into msghdr,
        // the control length among them.
        iovec iov{out, size};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaximumFds)];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // Received descriptors are close-on-exec from the start, leaving no moment in which
        // another thread's fork and exec could inherit them.
        const ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            // cmsg_len covers the control header as well, so that is taken off first: on 64-bit
            // Linux two descriptors give 24 - 16 = 8 bytes, and 8 / 4 = 2.
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int f;
                std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof f);
                fds.push_back(f);
            }
        }
        return n;
    }
}

// Reads exactly size bytes; collects descriptors that arrive on the way. 0: done, 1: end of stream
// before any byte, 2: end of stream after some bytes, 3: error.
int readExact(int fd, void* out, std::size_t size, std::vector<int>& fds)
{
    auto* p = static_cast<std::uint8_t*>(out);
    std::size_t got = 0;
    // A stream socket may return less than was asked for, so this goes on until size is reached.
    // With size 0 the loop is skipped and the result is 0.
    while (got < size) {
        const ssize_t n = receiveSome(fd, p + got, size - got, fds);
        if (n < 0) return 3;
        if (n == 0) return got == 0 ? 1 : 2;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

// A frame's header as it must be (Ok), or what is wrong with it.
ReadStatus checkHeader(const FrameHeader& header)
{
    if (header.magic != kMagic) return ReadStatus::BadMagic;
    if (header.version != kVersion) return ReadStatus::BadVersion;
    // Bounds the length before the readers size their payload buffer by it.
    if (header.length > kMaximumPayload) return ReadStatus::Oversize;
    return ReadStatus::Ok;
}

// The descriptors of a frame read: to the caller (at most kMaximumFds, the rest closed) when it was
// read whole and the caller takes them, else closed.
ReadStatus handOver(ReadStatus s, std::vector<int>& fds, std::vector<int>* fdsOut)
{
    if (s == ReadStatus::Ok && fdsOut) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (i < static_cast<std::size_t>(kMaximumFds)) fdsOut->push_back(fds[i]);
            else ::close(fds[i]);
        }
        // Each descriptor has been passed on or closed by now; clearing the list keeps closeFds
        // from closing them again.
        fds.clear();
    }
    closeFds(fds);
    return s;
}

}  // namespace

ReadStatus readFrame(int fd, FrameHeader& header, std::vector<std::uint8_t>& payload, std::vector<int>* fdsOut)
{
    std::vector<int> fds;
    // Asks for exactly one header and then exactly its payload, so no byte of a following frame is
    // consumed and the descriptor can be read by other means between calls.
    switch (readExact(fd, &header, sizeof header, fds)) {
    case 0:
        break;
    case 1:
        return handOver(ReadStatus::Closed, fds, fdsOut);
    case 2:
        return handOver(ReadStatus::Truncated, fds, fdsOut);
    default:
        return handOver(ReadStatus::IoError, fds, fdsOut);
    }
    if (const ReadStatus s = checkHeader(header); s != ReadStatus::Ok) return handOver(s, fds, fdsOut);
    payload.resize(header.length);
    if (header.length) {
        switch (readExact(fd, payload.data(), header.length, fds)) {
        case 0:
            break;
        // The header has already arrived, so an end of stream here cuts a frame short even if no
        // payload byte was read.
        case 1:
        case 2:
            return handOver(ReadStatus::Truncated, fds, fdsOut);
        default:
            return handOver(ReadStatus::IoError, fds, fdsOut);
        }
    }
    return handOver(ReadStatus::Ok, fds, fdsOut);
}

FrameReader::FrameReader(int fd) : fd_(fd), buffer_(kBufferSize) {}

ReadStatus FrameReader::read(FrameHeader& header, std::vector<std::uint8_t>& payload, std::vector<int>* fdsOut)
{
    std::vector<int>& fds = fds_;
    // One receive may bring in several small frames; while a whole header is still buffered, no
    // system call is needed for it.
    while (end_ - start_ < sizeof header) {
        // Moves the partial header to the front to make room behind it. kBufferSize must exceed
        // the header size: with no room left the receive would ask for 0 bytes, and its result of
        // 0 would pass for the end of the stream.
        if (start_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        const ssize_t n = receiveSome(fd_, buffer_.data() + end_, buffer_.size() - end_, fds);
        if (n < 0) return handOver(ReadStatus::IoError, fds, fdsOut);
        // An end of stream between frames is a normal close; with part of a header buffered it is
        // a truncation.
        if (n == 0) return handOver(end_ == start_ ? ReadStatus::Closed : ReadStatus::Truncated, fds, fdsOut);
        end_ += static_cast<std::size_t>(n);
    }
    std::memcpy(&header, buffer_.data() + start_, sizeof header);
    start_ += sizeof header;
    if (const ReadStatus s = checkHeader(header); s != ReadStatus::Ok) return handOver(s, fds, fdsOut);
    payload.resize(header.length);
    // Takes what is already buffered and reads the rest straight into the payload. For a length of
    // 100 with 40 bytes buffered, 40 are copied and 60 are read past the buffer, so a payload may
    // be larger than kBufferSize.
    const std::size_t buffered = std::min<std::size_t>(header.length, end_ - start_);
    if (buffered) std::memcpy(payload.data(), buffer_.data() + start_, buffered);
    start_ += buffered;
    // Nothing is left over, so the next receive gets the whole buffer without a move.
    if (start_ == end_) start_ = end_ = 0;
    if (buffered < header.length) {
        switch (readExact(fd_, payload.data() + buffered, header.length - buffered, fds)) {
        case 0:
            break;
        case 1:
        case 2:
            return handOver(ReadStatus::Truncated, fds, fdsOut);
        default:
            return handOver(ReadStatus::IoError, fds, fdsOut);
        }
    }
    return handOver(ReadStatus::Ok, fds, fdsOut);
}

namespace {

// Spins on word while it holds value, at most spinNs, giving the processor away between rounds of
// checks. The yield matters more than the spin: the peer this thread waits for was often just woken
// by it (a socket write wakes its reader synchronously, onto the writer's processor, and a futex
// wake on a busy machine lands where it can), and it can run only when this thread lets it; a bare
// pause loop would hold it off for the whole spin, on every hop of a request.
template <class T>
bool spinWhile(const T& word, T value, std::int64_t spinNs) noexcept
{
    std::atomic_ref<const T> w(word);
    // Returns before any clock call when the word has already changed. True means only that one
    // load saw another value, so a caller that needs the current one must load it again.
    if (w.load(std::memory_order_acquire) != value) return true;
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        // The clock is read once per 64 checks and a yield, so the wait can overrun spinNs, and
        // even a limit of 0 gets one full round.
        for (int i = 0; i < 64; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (w.load(std::memory_order_acquire) != value) return true;
        }
        sched_yield();
        if (w.load(std::memory_order_acquire) != value) return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond difference may be negative and the seconds make up for it: from 1 s
        // 900,000,000 ns to 2 s 100,000,000 ns is 1,000,000,000 - 800,000,000 = 200,000,000 ns.
        const std::int64_t elapsed = (now.tv_sec - start.tv_sec) * 1'000'000'000LL + (now.tv_nsec - start.tv_nsec);
        if (elapsed >= spinNs) return false;
    }
}

}  // namespace

bool spinWhileEqual(const std::uint32_t& word, std::uint32_t value, std::int64_t spinNs) noexcept
{
    return spinWhile(word, value, spinNs);
}

bool spinWhileEqual(const std::int32_t& word, std::int32_t value, std::int64_t spinNs) noexcept
{
    return spinWhile(word, value, spinNs);
}

bool writeFrame(int fd, const std::vector<std::uint8_t>& frame, const int* fds, int fdCount)
{
    std::size_t sent = 0;
    bool first = true;
    while (sent < frame.size()) {
        iovec iov{const_cast<std::uint8_t*>(frame.data()) + sent, frame.size() - sent};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaximumFds)];
        // Descriptors go with the first successful send only; attached to every part of a split
        // frame, they would arrive several times. An interrupted send leaves first set, so the
        // retry attaches them again.
        if (first && fds && fdCount > 0 && fdCount <= kMaximumFds) {
            msg.msg_control = control;
            // The buffer length includes the padding (CMSG_SPACE), while cmsg_len leaves it out
            // (CMSG_LEN). The receiver derives its descriptor count from cmsg_len, so the two must
            // not be swapped.
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * static_cast<std::size_t>(fdCount));
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * static_cast<std::size_t>(fdCount));
            std::memcpy(CMSG_DATA(c), fds, sizeof(int) * static_cast<std::size_t>(fdCount));
        }
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE, which by default
        // would end the process.
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Part of the frame may already be out, in which case the stream no longer stands at a
            // frame boundary.
            return false;
        }
        first = false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void writeRequestPointerRule(Writer& w, const RequestPointerRule& rule)
{
    w.u32(rule.code);
    w.i32(rule.conditionOffset);
    w.u32(rule.conditionValue);
    w.u32(rule.offset);
    w.u32(rule.count);
    w.u32(rule.stride);
    w.u32(rule.length);
    w.i32(rule.lengthOffset);
    w.u32(rule.lengthScale);
    w.i32(rule.outputCountOffset);
    w.u32(static_cast<std::uint32_t>(rule.use));
}

RequestPointerRule readRequestPointerRule(Reader& r)
{
    RequestPointerRule rule;
    rule.code = r.u32();
    rule.conditionOffset = r.i32();
    rule.conditionValue = r.u32();
    rule.offset = r.u32();
    rule.count = r.u32();
    rule.stride = r.u32();
    rule.length = r.u32();
    rule.lengthOffset = r.i32();
    rule.lengthScale = r.u32();
    rule.outputCountOffset = r.i32();
    const std::uint32_t use = r.u32();
    // Any value but 1 becomes Kept, including the 0 that a failed reader gives.
    rule.use = use == 1 ? RequestPointerRule::Use::CopyOut : RequestPointerRule::Use::Kept;
    return rule;
}

void writeGuid(Writer& w, const GUID& g)
{
    // Copied as it lies in memory, without a length prefix; the little-endian assertion above
    // keeps both ends in agreement.
    w.raw(&g, sizeof g);
}

GUID readGuid(Reader& r)
{
    GUID g{};
    r.raw(&g, sizeof g);
    return g;
}

void writeMessage(Writer& w, const ThreadMessage& m)
{
    w.u64(m.window);
    w.u32(m.message);
    w.u64(m.wParam);
    w.i64(m.lParam);
    w.u32(m.time);
}

ThreadMessage readMessage(Reader& r)
{
    ThreadMessage m;
    m.window = r.u64();
    m.message = r.u32();
    m.wParam = r.u64();
    m.lParam = r.i64();
    m.time = r.u32();
    return m;
}

void writeQueued(Writer& w, const QueuedMessage& q)
{
    // Flags travel as 32-bit values, and the reader takes any nonzero value as true.
    w.u32(q.sent);
    w.u64(q.replyId);
    writeMessage(w, q.message);
    w.bytes(q.data.data(), q.data.size());
}

QueuedMessage readQueued(Reader& r)
{
    QueuedMessage q;
    q.sent = r.u32() != 0;
    q.replyId = r.u64();
    q.message = readMessage(r);
    q.data = r.bytes();
    return q;
}

void writeOutcome(Writer& w, const SendOutcome& o)
{
    w.u32(o.replied);
    w.i64(o.result);
    // Written whether or not a reply came, so the layout does not depend on replied.
    writeQueued(w, o.incoming);
}

SendOutcome readOutcome(Reader& r)
{
    SendOutcome o;
    o.replied = r.u32() != 0;
    o.result = r.i64();
    o.incoming = readQueued(r);
    return o;
}

namespace {
// A count read from the wire never reserves more than the payload could hold.
constexpr std::uint32_t kMaximumListEntries = 65536;
}  // namespace

void writeInterfaces(Writer& w, const std::vector<DeviceInterfaceInfo>& list)
{
    w.u32(static_cast<std::uint32_t>(list.size()));
    for (const auto& i : list) {
        w.text(i.path);
        writeGuid(w, i.interfaceClass);
        w.u32(i.devInst);
        w.u32(i.enabled);
    }
}

std::vector<DeviceInterfaceInfo> readInterfaces(Reader& r)
{
    std::vector<DeviceInterfaceInfo> out;
    const std::uint32_t n = r.u32();
    if (n > kMaximumListEntries) {
        // One byte more than remains can never be met, so raw fails and marks the reader without
        // touching the null target. A count of 65536 still passes; 65537 ends here.
        r.raw(nullptr, r.remaining() + 1);  // fails the reader
        return out;
    }
    // Stops soon after the payload runs out, whatever n claims. The entry being read at that point
    // is still added, with zeros and empty strings for its missing fields, so the list counts only
    // if r.ok() holds afterwards.
    for (std::uint32_t k = 0; k < n && r.ok(); ++k) {
        DeviceInterfaceInfo i;
        i.path = r.text();
        i.interfaceClass = readGuid(r);
        i.devInst = r.u32();
        i.enabled = r.u32() != 0;
        out.push_back(std::move(i));
    }
    return out;
}

void writeDevices(Writer& w, const std::vector<DeviceInfo>& list)
{
    w.u32(static_cast<std::uint32_t>(list.size()));
    for (const auto& d : list) {
        w.u32(d.devInst);
        writeGuid(w, d.setupClass);
        w.text(d.instancePath);
        w.text(d.description);
        w.u32(static_cast<std::uint32_t>(d.hardwareIds.size()));
        for (const auto& id : d.hardwareIds) w.text(id);
        w.u32(static_cast<std::uint32_t>(d.compatibleIds.size()));
        for (const auto& id : d.compatibleIds) w.text(id);
        w.u32(d.status);
        w.u32(d.problem);
    }
}

std::vector<DeviceInfo> readDevices(Reader& r)
{
    std::vector<DeviceInfo> out;
    // Reads one counted id list. If it fails, the reader stays failed, so the device's remaining
    // fields read as zero and the outer loop ends after this entry.
    auto ids = [&](std::vector<std::u16string>& v) {
        const std::uint32_t n = r.u32();
        if (n > kMaximumListEntries) {
            r.raw(nullptr, r.remaining() + 1);
            return;
        }
        for (std::uint32_t k = 0; k < n && r.ok(); ++k) v.push_back(r.text());
    };
    const std::uint32_t n = r.u32();
    if (n > kMaximumListEntries) {
        r.raw(nullptr, r.remaining() + 1);
        return out;
    }
    for (std::uint32_t k = 0; k < n && r.ok(); ++k) {
        DeviceInfo d;
        d.devInst = r.u32();
        d.setupClass = readGuid(r);
        d.instancePath = r.text();
        d.description = r.text();
        ids(d.hardwareIds);
        ids(d.compatibleIds);
        d.status = r.u32();
        d.problem = r.u32();
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace sim::wire

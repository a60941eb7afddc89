// The simhost client: the system calls of a process whose machine is the daemon. Each thread that
// makes calls has a connection of its own, so a call that blocks (a wait) blocks only its thread, and
// the daemon thread that serves it stands for it (mutex ownership, abandonment when it ends).
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sim/arena.h"
#include "sim/clock.h"
#include "sim/protocol.h"
#include "sim/realtime.h"
#include "sim/requestpointers.h"
#include "sim/simhost.h"
#include "sim/text.h"
#include "sim/thread.h"

// Turns a process's system calls into framed requests to the daemon over a Unix socket, while
// memory, sleep and the clock are served here. connectSimhost makes the arena, says hello on the
// process channel and returns a SocketClient; a thread's first request then opens a ThreadLink of
// its own. A call fills a Writer, goes through transact() and parses the reply. Waits end through
// a wake slot in the arena, and pended overlapped requests through Completion frames on the
// process channel. A link that failed stays broken, so later requests on it return at once.
extern char** environ;

namespace sim {
namespace {

using wire::Op;
using wire::Reader;
using wire::Writer;

// Reads errno, so it has to run before any other call that may change it, such as the close on an
// error path.
std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// A thread this process made with CreateThread, as the process itself sees it: ended once the
// thread's connection closes at its exit.
struct LocalThread {
    // Guards the fields below: the thread itself, its creator and threads waiting for it use them
    // at the same time.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    // The OS thread once it runs (0 before), and the priority a SetThreadPriority gave it (the host's
    // share of it is applied here, where the OS thread lives; the daemon keeps the priority itself).
    int osThread = 0;
    // Noted here while the thread does not run yet; 0 means that there is nothing to apply at its
    // start.
    int priority = 0;

    // Works together with started() in either order: before the thread runs the priority is only
    // noted, afterwards it is applied at once. The mutex keeps a priority set just at the start
    // from being missed by both.
    void setPriority(int p)
    {
        std::lock_guard<std::mutex> g(mutex);
        priority = p;
        if (osThread) applyHostPriority(osThread, p);
    }
    // Has to run on the new thread itself, because gettid answers for its caller. openLink calls
    // it when the thread attaches.
    void started()
    {
        std::lock_guard<std::mutex> g(mutex);
        osThread = static_cast<int>(::syscall(SYS_gettid));
        if (priority) applyHostPriority(osThread, priority);
    }

    // The flag changes under the mutex that a waiter holds while it tests the flag. Otherwise a
    // waiter could see false, miss the notice and sleep on.
    void markEnded()
    {
        {
            std::lock_guard<std::mutex> g(mutex);
            done = true;
        }
        ended.notify_all();
    }
};

// One thread's connection to the daemon.
struct ThreadLink {
    // Stays -1 when the connect failed; the link exists all the same, marked broken.
    int fd = -1;
    DWORD threadId = 0;
    std::uint64_t client = 0;  // the client generation it belongs to
    std::uint32_t nextTag = 1;
    // Never cleared again: after a failure the stream may stand in the middle of a frame, so no
    // later request can be matched with its reply.
    bool broken = false;
    std::unique_ptr<wire::FrameReader> reader;  // the replies (after the hello's)
    wire::WakeSlot* slot = nullptr;             // the thread's wake slot in the arena
    // How many requests this connection has written; send() copies it into the slot after each
    // write.
    std::uint32_t requestsWritten = 0;
    // Compared with the slot's count of replies: as long as the two are equal, the next reply has
    // not been announced.
    std::uint32_t repliesRead = 0;
    std::shared_ptr<LocalThread> local;  // set on a thread of CreateThread

    // The slot holds a plain integer that two processes share. This views it as an atomic, which
    // is possible only under the conditions asserted below.
    std::atomic<std::int32_t>& wake() const { return *reinterpret_cast<std::atomic<std::int32_t>*>(&slot->wake); }
};
// The futex call and the cast in wake() need an atomic laid out as a bare 32-bit integer. One with
// a lock inside could not be shared with the daemon.
static_assert(sizeof(std::atomic<std::int32_t>) == 4 && std::atomic<std::int32_t>::is_always_lock_free);

// Wake slots: one 64-byte line each in arena pages, handed out per thread connection and reused.
// (Never destroyed: threads may end while the program exits.)
std::mutex& gWordsMutex = *new std::mutex;
// Free slots of the current client's arena. The list is emptied when a client begins and when it
// ends, since the pointers are worth nothing without their arena.
std::vector<wire::WakeSlot*>& gFreeWords = *new std::vector<wire::WakeSlot*>;
// 0 while there is no client. closeLink compares it with the link's own number before it gives a
// slot back.
std::atomic<std::uint64_t> gCurrentGeneration{0};

// The quick way to the calling thread's link. The pthread key below holds the same pointer, for
// the sake of the destructor that runs at thread exit, so the two have to be set and cleared
// together.
thread_local ThreadLink* tlsLink = nullptr;
pthread_key_t gLinkKey;
pthread_once_t gLinkKeyOnce = PTHREAD_ONCE_INIT;
// Numbers the clients from 1 upwards, so a link left over from an earlier client can be told from
// a current one.
std::atomic<std::uint64_t> gGeneration{0};

// At thread exit (after the thread's C++ thread_local destructors, which may still make calls): the
// connection closes, and the daemon thread standing for this one ends.
void closeLink(void* p)
{
    auto* link = static_cast<ThreadLink*>(p);
    if (tlsLink == link) tlsLink = nullptr;
    // Threads of this process that wait for this one learn of its end here. dropLink leaves this
    // out, because its thread runs on.
    if (link->local) link->local->markEnded();
    if (link->fd >= 0) ::close(link->fd);
    // A slot of an earlier client lies in that client's arena, so it must not reach the list of
    // the present one.
    if (link->slot && link->client == gCurrentGeneration.load()) {
        std::lock_guard<std::mutex> g(gWordsMutex);
        gFreeWords.push_back(link->slot);
    }
    delete link;
}

// Uses plain FUTEX_WAIT, not the private form, because the wake comes from another process. The
// time-out goes into the nanosecond field alone and so has to stay below one second. If the word
// no longer holds the expected value, the kernel returns at once instead of sleeping.
long futexWaitShared(std::atomic<std::int32_t>* word, std::int32_t expected, long timeoutNs)
{
    timespec ts{0, timeoutNs};
    return syscall(SYS_futex, reinterpret_cast<std::int32_t*>(word), FUTEX_WAIT, expected, &ts, nullptr, 0);
}

// The key outlives the clients and serves one after another; pthread_once keeps two threads from
// making it twice.
void makeLinkKey()
{
    pthread_key_create(&gLinkKey, closeLink);
}

// Called by many threads at once. What belongs to one call lives in the thread's link or on its
// stack, and the maps that threads share each have a mutex.
class SocketClient final : public SystemCalls {
public:
    // Takes over processFd, which the destructor closes, and the arena. arena_ has to be declared
    // before arenaDelta_, since members are initialised in the order of declaration and the delta
    // reads arena_. With the daemon's base at 0x9000 and ours at 0x5000 the delta is 0x4000, so
    // our byte 0x5010 is the daemon's 0x9010.
    SocketClient(std::string path, int processFd, const wire::HelloProcessReply& hello, std::unique_ptr<ClientArena> arena,
                 OnLostMachine onLost)
        : path_(std::move(path)),
          onLost_(onLost),
          processFd_(processFd),
          processId_(hello.processId),
          codePage_(hello.codePage),
          clockBase_(hello.clockBase),
          arena_(std::move(arena)),
          arenaDelta_(
              static_cast<std::int64_t>(hello.arenaSystemBase - reinterpret_cast<std::uintptr_t>(arena_ ? arena_->base() : nullptr))),
          generation_(++gGeneration)
    {
        // The generation is published before the list is emptied, so a thread of an earlier client
        // that ends after this point keeps its slot to itself.
        gCurrentGeneration.store(generation_);
        std::lock_guard<std::mutex> g(gWordsMutex);
        gFreeWords.clear();
    }

    ~SocketClient() override
    {
        // Ends the process in the daemon; other threads' connections close as their threads end.
        if (tlsLink && tlsLink->client == generation_) dropLink();
        // closing_ has to be set first, or the shutdown, which wakes the watcher and the
        // completion reader, would be reported as a lost machine. The descriptor is closed only
        // after both joins; closed earlier, its number could be given to another file while they
        // still use it.
        closing_.store(true);
        ::shutdown(processFd_, SHUT_RDWR);
        if (completions_.joinable()) completions_.join();
        if (watcher_.joinable()) watcher_.join();
        ::close(processFd_);
        // Links of other threads may outlive the client. With 0 here their closeLink no longer
        // returns slots of the arena that is about to go.
        gCurrentGeneration.store(0);
        std::lock_guard<std::mutex> g(gWordsMutex);
        gFreeWords.clear();
    }

    // Gives a thread connection its slot, or null when the arena has no page left; the connection
    // then works without one. The mutex is held during the page allocation, so two threads that
    // find the list empty do not both fetch a page.
    wire::WakeSlot* allocateWakeSlot()
    {
        std::lock_guard<std::mutex> g(gWordsMutex);
        if (gFreeWords.empty()) {
            auto* page = static_cast<std::uint8_t*>(arena_->allocate(kArenaPageSize));
            if (!page) return nullptr;
            // Cuts the page into 64-byte slots, so two threads' words do not share a cache line of
            // that size. The page is not returned to the arena by itself; its slots go round
            // through the list.
            for (std::size_t off = 0; off < kArenaPageSize; off += 64) gFreeWords.push_back(reinterpret_cast<wire::WakeSlot*>(page + off));
        }
        // Taken from the back, so the slot that was freed last is used first.
        auto* slot = gFreeWords.back();
        gFreeWords.pop_back();
        // A new connection counts from zero.
        *slot = wire::WakeSlot{wire::kWakePending, 0, 0, 0};
        return slot;
    }

    // --- transport -----------------------------------------------------------------------------

    void reportLost(const char* why)
    {
        // The exchange lets one report through per client, whichever thread notices the loss
        // first. An orderly end, marked by closing_, is not reported.
        if (closing_.load() || lostReported_.exchange(true)) return;
        std::fprintf(stderr, "simhost: lost the connection to the machine at %s (%s)\n", path_.c_str(), why);
        // For other clients the loss shows only in the message above and in calls that fail.
        if (onLost_ != OnLostMachine::EndProgram) return;
        // The machine is gone for good: the program gets its grace to end by itself, then ends.
        std::thread([path = path_] {
            // The thread is detached and holds a copy of the path rather than the client, which
            // may be destroyed during this sleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(kLostMachineGraceMs));
            std::fprintf(stderr, "simhost: the machine at %s is gone; the program ends\n", path.c_str());
            std::fflush(stderr);
            // Skips destructors and exit handlers, which might wait for threads or for a machine
            // that no longer answers. It does not flush stdio either, hence the flush above.
            _exit(kLostMachineExitStatus);
        }).detach();
    }

    // A program of the machine learns of the machine's end when the daemon closes the process
    // channel, also while it makes no call at all (a modal dialog waiting in its own loop). The
    // wait reads nothing: the channel's messages stay for the completion reader.
    void watchMachine()
    {
        // Other clients get no watcher; they notice the loss at their next request or through the
        // completion reader.
        if (onLost_ != OnLostMachine::EndProgram) return;
        watcher_ = std::thread([this] {
            // POLLRDHUP has to be asked for; hang-up and error conditions are reported by poll
            // without asking. POLLIN is left out, since waiting data would otherwise make this
            // loop spin.
            pollfd p{processFd_, POLLRDHUP, 0};
            for (;;) {
                const int n = ::poll(&p, 1, -1);
                if (n < 0 && errno == EINTR) continue;
                // The destructor's shutdown ends the poll too. reportLost then finds closing_ set
                // and stays silent.
                if (n < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) break;
            }
            reportLost("the machine closed the process channel");
        });
    }

    // Closes the calling thread's link while the thread itself runs on, so its LocalThread is not
    // marked as ended.
    void dropLink()
    {
        ThreadLink* l = tlsLink;
        if (!l) return;
        // Without this, closeLink would run at thread exit on a link that is already deleted.
        pthread_setspecific(gLinkKey, nullptr);
        tlsLink = nullptr;
        if (l->fd >= 0) ::close(l->fd);
        if (l->slot) {
            std::lock_guard<std::mutex> g(gWordsMutex);
            gFreeWords.push_back(l->slot);
        }
        delete l;
    }

    // Opens the calling thread's connection (attachThreadId: the id createThread gave, or 0).
    ThreadLink* openLink(DWORD attachThreadId, bool* attached)
    {
        pthread_once(&gLinkKeyOnce, makeLinkKey);
        // Kept across the drop below: a thread of CreateThread still has to announce its end
        // through the new link.
        std::shared_ptr<LocalThread> local = tlsLink ? tlsLink->local : nullptr;
        if (tlsLink) dropLink();
        if (attachThreadId != 0) {
            std::lock_guard<std::mutex> g(localMutex_);
            // An id attaches once: its entry moves into the link, which will mark it ended.
            // localByHandle_ shares the same object, so waits and priorities by handle go on
            // working.
            if (auto it = localById_.find(attachThreadId); it != localById_.end()) {
                local = std::move(it->second);
                localById_.erase(it);
            }
        }
        // Applies a priority that was set between createThread and this moment.
        if (attachThreadId != 0 && local) local->started();
        std::string error;
        const int fd = connectSimhostSocket(path_, error);
        // Made even if the connect failed. The broken link then answers this thread's later
        // requests with an error at once, where no link at all would mean a new connect for each.
        auto* link = new ThreadLink;
        link->fd = fd;
        link->client = generation_;
        link->local = std::move(local);
        tlsLink = link;
        pthread_setspecific(gLinkKey, link);
        if (fd < 0) {
            // The slot stays null and the thread id 0 on this path.
            link->broken = true;
            reportLost(error.c_str());
            return link;
        }
        Writer w(Op::HelloThread);
        link->slot = arena_ ? allocateWakeSlot() : nullptr;
        // The slot's address is sent as this process sees it, and 0 says that there is none.
        wire::HelloThread hello{processId_, attachThreadId, reinterpret_cast<std::uintptr_t>(link->slot)};
        w.raw(&hello, sizeof hello);
        w.finish();
        wire::FrameHeader h{};
        std::vector<std::uint8_t> payload;
        wire::HelloThreadReply reply{};
        if (!wire::writeFrame(fd, w.frame()) || wire::readFrame(fd, h, payload) != wire::ReadStatus::Ok ||
            h.opcode != (static_cast<std::uint16_t>(Op::HelloThread) | wire::kReplyFlag) || payload.size() != sizeof reply) {
            link->broken = true;
            reportLost("the daemon refused a thread connection");
            return link;
        }
        // The size was compared with the struct's above, so the copy neither reads past the
        // payload nor leaves fields unset.
        std::memcpy(&reply, payload.data(), sizeof reply);
        if (reply.status != ERROR_SUCCESS) {
            link->broken = true;
            reportLost("the daemon refused a thread connection");
            return link;
        }
        link->threadId = reply.threadId;
        // The hello's reply was read straight from the socket; from here on replies go through
        // this reader.
        link->reader = std::make_unique<wire::FrameReader>(fd);
        // The daemon may accept a connection without attaching it to the thread asked for, so this
        // is told apart from success.
        if (attached) *attached = reply.attached != 0;
        return link;
    }

    // The way to the thread's connection, opened on first use. A link that belongs to an earlier
    // client counts as none and is replaced; a broken link of this client is returned as it is, so
    // callers have to test broken.
    ThreadLink* link()
    {
        ThreadLink* l = tlsLink;
        if (l && l->client == generation_) return l;
        return openLink(0, nullptr);
    }

    // Returns false in each case, so that send() and receive() can end with it.
    bool fail(ThreadLink* l, const char* why)
    {
        l->broken = true;
        reportLost(why);
        return false;
    }

    // Reads the reply to the request with tag (and op). False when the connection failed.
    bool receive(ThreadLink* l, Op op, std::uint32_t tag, std::vector<std::uint8_t>& reply)
    {
        wire::FrameHeader h{};
        // A reply that comes within microseconds is read without sleeping first.
        if (l->slot) (void)wire::spinWhileEqual(l->slot->replies, l->repliesRead, wire::kReplySpinNs);
        // Blocks here if the spin gave up before the reply came.
        const wire::ReadStatus s = l->reader->read(h, reply);
        if (s != wire::ReadStatus::Ok) return fail(l, wire::describe(s));
        // An Error frame brings a text in place of a status, so there is nothing to hand to a
        // parse, and the link is given up with that text as the reason.
        if (h.opcode == static_cast<std::uint16_t>(Op::Error)) {
            Reader r(reply.data(), reply.size());
            const std::string text = utf16ToUtf8(r.text());
            return fail(l, text.c_str());
        }
        // Has to keep step with the slot's count of replies. If it fell behind, the two would
        // differ from the start and the next spin would end at once.
        ++l->repliesRead;
        // A link has one request under way at a time, so the next frame has to carry this
        // request's op with the reply flag, and its tag.
        if (h.opcode != (static_cast<std::uint16_t>(op) | wire::kReplyFlag) || h.tag != tag) return fail(l, "reply out of order");
        return true;
    }

    // Sends one request. False when the connection failed.
    bool send(ThreadLink* l, Writer& w, std::uint32_t& tag, const int* fds, int fdCount)
    {
        tag = l->nextTag++;
        // Tag 0 is never sent: after 0xFFFFFFFF the counter stands at 0, which is skipped, and the
        // request gets 1.
        if (tag == 0) tag = l->nextTag++;
        // The frame was finished before its tag was known, so the tag is written over its place in
        // the header.
        std::memcpy(const_cast<std::uint8_t*>(w.frame().data()) + offsetof(wire::FrameHeader, tag), &tag, sizeof tag);
        if (!wire::writeFrame(l->fd, w.frame(), fds, fdCount)) return fail(l, "write failed");
        // Stored after the write and with release order, so whoever sees the new count can count
        // on the frame being in the socket.
        if (l->slot) std::atomic_ref<std::uint32_t>(l->slot->requests).store(++l->requestsWritten, std::memory_order_release);
        return true;
    }

    // Sends one request and reads its reply's payload. ERROR_SUCCESS or ERROR_BROKEN_PIPE.
    DWORD transact(Writer& w, Op op, std::vector<std::uint8_t>& reply, const int* fds = nullptr, int fdCount = 0)
    {
        // May have to connect first, which is why the broken test comes after it and not before.
        ThreadLink* l = link();
        if (l->broken) return ERROR_BROKEN_PIPE;
        // Nothing has been sent at this point, so an oversized request costs the caller this call
        // but not the link.
        if (!w.finish()) return ERROR_INVALID_PARAMETER;  // larger than any message may be
        std::uint32_t tag = 0;
        if (!send(l, w, tag, fds, fdCount) || !receive(l, op, tag, reply)) return ERROR_BROKEN_PIPE;
        return ERROR_SUCCESS;
    }

    // A request whose reply is a status and outputs read by parse (which must consume it all).
    template <class Parse>
    DWORD call(Writer& w, Op op, Parse parse, const int* fds = nullptr, int fdCount = 0)
    {
        std::vector<std::uint8_t> reply;
        // parse does not run when the transport failed. Outputs that must be defined in that case
        // have to be set before the call.
        if (DWORD e = transact(w, op, reply, fds, fdCount)) return e;
        Reader r(reply.data(), reply.size());
        const DWORD status = r.u32();
        // parse runs for failing statuses as well, so it has to take exactly the fields that the
        // reply carries with that status. This is why some callers test the status and others read
        // in any case.
        parse(r, status);
        // Fields missing or left over mean that the two sides disagree about the layout. The
        // status is not passed on then, even if it said success.
        if (!r.done()) {
            tlsLink->broken = true;
            reportLost("malformed reply");
            return ERROR_BROKEN_PIPE;
        }
        return status;
    }
    // For requests whose reply is the status and nothing more; a further field would count as
    // malformed.
    DWORD call(Writer& w, Op op)
    {
        return call(w, op, [](Reader&, DWORD) {});
    }
    // A request whose reply is a status and, on success, a folder's path.
    DWORD folder(Op op, std::u16string& path)
    {
        Writer w(op);
        // path is left as it was on failure, when the reply has no text to read.
        return call(w, op, [&](Reader& r, DWORD status) {
            if (status == ERROR_SUCCESS) path = r.text();
        });
    }
    // A request whose reply is a status and, on success, a handle.
    DWORD callHandle(Writer& w, Op op, HandleValue& out)
    {
        // Gives 0 when the transport fails. A reply has the handle field whatever its status, so
        // it is read without a test.
        out = 0;
        return call(w, op, [&](Reader& r, DWORD) { out = r.u64(); });
    }

    // --- identity and time ---------------------------------------------------------------------

    DWORD processId() override { return processId_; }
    int processBitness() override { return static_cast<int>(sizeof(void*) * 8); }
    // On a thread's first use this opens its connection; the id is 0 if that failed.
    DWORD threadId() override { return link()->threadId; }
    // Needs no request: the steady clock is common to the processes of a host, and the hello gave
    // the machine's zero point on it.
    std::int64_t clockNow() override { return Clock::steadyNow() - clockBase_; }
    UINT systemCodePage() override { return codePage_; }

    // --- handles and synchronisation -----------------------------------------------------------

    DWORD closeHandle(HandleValue h) override
    {
        {
            // Forgotten before the daemon closes the handle. Afterwards the daemon might give the
            // same value to another file, which would then be served with the old file's rules.
            std::lock_guard<std::mutex> g(rulesMutex_);
            fileRules_.erase(h);
        }
        {
            // Only the map lets go: the LocalThread lives on as long as the thread's link, a
            // waiter or localById_ shares it.
            std::lock_guard<std::mutex> g(localMutex_);
            localByHandle_.erase(h);
        }
        Writer w(Op::CloseHandle);
        w.u64(h);
        return call(w, Op::CloseHandle);
    }

    DWORD duplicateHandle(HandleValue sourceProcess, HandleValue source, HandleValue targetProcess, DWORD access, bool inherit,
                          DWORD options, HandleValue& out) override
    {
        // The order of the writes is the protocol, as the frame carries no field names. Flags go
        // as 32-bit numbers, 0 or 1.
        Writer w(Op::DuplicateHandle);
        w.u64(sourceProcess);
        w.u64(source);
        w.u64(targetProcess);
        w.u32(access);
        w.u32(inherit);
        w.u32(options);
        return callHandle(w, Op::DuplicateHandle, out);
    }

    DWORD createEvent(std::u16string_view name, bool manualReset, bool initialState, HandleValue& out) override
    {
        Writer w(Op::CreateEvent);
        w.text(name);
        w.u32(manualReset);
        w.u32(initialState);
        return callHandle(w, Op::CreateEvent, out);
    }

    // Ownership belongs to the daemon's thread behind this connection, so an initial owner is the
    // calling thread and no other.
    DWORD createMutex(std::u16string_view name, bool initialOwner, HandleValue& out) override
    {
        Writer w(Op::CreateMutex);
        w.text(name);
        w.u32(initialOwner);
        return callHandle(w, Op::CreateMutex, out);
    }

    // The counts are sent signed and unchecked; whether they make sense is for the daemon to say
    // in its status.
    DWORD createSemaphore(std::u16string_view name, LONG initialCount, LONG maximumCount, HandleValue& out) override
    {
        Writer w(Op::CreateSemaphore);
        w.text(name);
        w.i32(initialCount);
        w.i32(maximumCount);
        return callHandle(w, Op::CreateSemaphore, out);
    }

    // The kind travels with the name, and access and inherit are sent too, which the create calls
    // above have no parameters for.
    DWORD openSyncObject(SyncObjectKind kind, DWORD access, bool inherit, std::u16string_view name, HandleValue& out) override
    {
        Writer w(Op::OpenSyncObject);
        w.u32(static_cast<std::uint32_t>(kind));
        w.u32(access);
        w.u32(inherit);
        w.text(name);
        return callHandle(w, Op::OpenSyncObject, out);
    }

    DWORD eventOperation(HandleValue h, EventOperation op) override
    {
        Writer w(Op::EventOperation);
        w.u64(h);
        w.u32(static_cast<std::uint32_t>(op));
        return call(w, Op::EventOperation);
    }

    // Has to be sent by the thread that owns the mutex, as the daemon sees the connection and not
    // a thread id in the request.
    DWORD releaseMutex(HandleValue h) override
    {
        Writer w(Op::ReleaseMutex);
        w.u64(h);
        return call(w, Op::ReleaseMutex);
    }

    DWORD releaseSemaphore(HandleValue h, LONG count, LONG& previous) override
    {
        Writer w(Op::ReleaseSemaphore);
        w.u64(h);
        w.i32(count);
        // The reply has this field for a failing status too. When the transport failed, previous
        // keeps its old value.
        return call(w, Op::ReleaseSemaphore, [&](Reader& r, DWORD) { previous = r.i32(); });
    }

    DWORD wait(const HandleValue* handles, DWORD count, bool waitAll, DWORD timeoutMs, DWORD& result) override
    {
        // 64 is the most that Windows allows in one wait. The loops below read handles[0] to
        // handles[count - 1] and rely on this check.
        if (count == 0 || count > 64 || !handles) return ERROR_INVALID_PARAMETER;
        const DWORD e = waitOnMachine(handles, count, waitAll, timeoutMs, result);
        // Only a lost connection leads to the local fallback; an answer from the machine, good or
        // bad, stands.
        if (e != ERROR_BROKEN_PIPE) return e;
        return waitOnOwnThreads(handles, count, waitAll, timeoutMs, result) ? ERROR_SUCCESS : e;
    }

    // With the machine gone, a wait on threads of this process only is still served: their ends
    // are known here. Code that frees what a thread uses once the wait on its handle is over (the
    // usual way to stop a worker) would otherwise free it while the thread runs on, its own waits
    // failing. A wait without a time-out gives up after kLostMachineThreadWaitMs, as the process
    // is about to end anyway; it then fails as every other call does.
    static constexpr DWORD kLostMachineThreadWaitMs = 10000;
    // Returns true with result set when the wait has an answer, a time-out included, and false
    // when it cannot be served here. It works on shared copies of the entries, so a handle closed
    // by another thread meanwhile does not matter.
    bool waitOnOwnThreads(const HandleValue* handles, DWORD count, bool waitAll, DWORD timeoutMs, DWORD& result)
    {
        std::vector<std::shared_ptr<LocalThread>> threads;
        {
            std::lock_guard<std::mutex> g(localMutex_);
            for (DWORD i = 0; i < count; ++i) {
                auto it = localByHandle_.find(handles[i]);
                // One handle of another kind is enough to give up: the state of events, mutexes or
                // foreign threads is known to the machine alone.
                if (it == localByHandle_.end()) return false;
                threads.push_back(it->second);
            }
        }
        // An endless wait is cut to 10000 ms, while a wait of 200 ms keeps its 200.
        const DWORD limit = timeoutMs == 0xFFFFFFFFu ? kLostMachineThreadWaitMs : timeoutMs;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
        for (;;) {
            DWORD done = 0;
            for (DWORD i = 0; i < count; ++i) {
                std::lock_guard<std::mutex> g(threads[i]->mutex);
                if (!threads[i]->done) continue;
                // The threads are looked at in order, so the lowest index wins: if the second and
                // third of three have ended, the result is 1.
                if (!waitAll) {
                    result = i;  // WAIT_OBJECT_0 + i
                    return true;
                }
                ++done;
            }
            if (waitAll && done == count) {
                result = 0;  // WAIT_OBJECT_0
                return true;
            }
            // Tested after the scan, so a time-out of 0 still looks at each thread once.
            if (std::chrono::steady_clock::now() >= end) {
                // The caller asked for no time-out and would not expect WAIT_TIMEOUT. With false,
                // wait() returns the broken pipe instead.
                if (timeoutMs == 0xFFFFFFFFu) return false;
                result = WAIT_TIMEOUT;
                return true;
            }
            // Several threads: look again now and then; one: until it ends or the time is up.
            std::unique_lock<std::mutex> g(threads[0]->mutex);
            threads[0]->ended.wait_until(
                g, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(count == 1 ? limit : 5)),
                [&] { return threads[0]->done; });
        }
    }

    // Sends the wait and then sleeps on the slot's wake word instead of on the socket. The word
    // moves from pending to a result, to the failed mark, in which case a reply frame holds the
    // status, or to another negative value when the connection ended.
    DWORD waitOnMachine(const HandleValue* handles, DWORD count, bool waitAll, DWORD timeoutMs, DWORD& result)
    {
        Writer w(Op::Wait);
        w.u32(count);
        for (DWORD i = 0; i < count; ++i) w.u64(handles[i]);
        w.u32(waitAll);
        w.u32(timeoutMs);
        ThreadLink* l = link();
        // Without a slot there is no word to watch, so the result is taken from an ordinary reply.
        // A link that never connected has no slot either and gets its error from transact().
        if (!l->slot) return call(w, Op::Wait, [&](Reader& r, DWORD) { result = r.u32(); });
        if (l->broken) return ERROR_BROKEN_PIPE;
        // The result comes through the wake word the moment the wait is over (one futex wake of this
        // thread); a reply frame follows only when the wait failed at once.
        if (!w.finish()) return ERROR_INVALID_PARAMETER;
        std::atomic<std::int32_t>& word = l->wake();
        // Reset before the request goes out. Done later, it could wipe out the result of a wait
        // that was over at once, and this thread would sleep on.
        word.store(wire::kWakePending, std::memory_order_release);
        std::uint32_t tag = 0;
        if (!send(l, w, tag, nullptr, 0)) return ERROR_BROKEN_PIPE;
        (void)wire::spinWhileEqual(l->slot->wake, wire::kWakePending, wire::kReplySpinNs);
        std::int32_t v;
        while ((v = word.load(std::memory_order_acquire)) == wire::kWakePending) {
            // The kernel compares the word with the pending value before it sleeps, so a result
            // stored just before is not missed. The limit of 100 ms gives the check of the socket
            // its turn.
            futexWaitShared(&word, wire::kWakePending, 100'000'000);
            // A result that is there goes before the state of the socket, even if the daemon
            // closed it right afterwards.
            if (word.load(std::memory_order_acquire) != wire::kWakePending) continue;
            // Now and then: is the daemon still there?
            pollfd p{l->fd, POLLIN, 0};
            // A poll with time-out 0 looks without waiting, so this thread goes back to the word
            // at once if the connection stands.
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) {
                fail(l, "connection closed");
                return ERROR_BROKEN_PIPE;
            }
        }
        if (v == wire::kWakeFailed) {
            std::vector<std::uint8_t> reply;
            // The frame has to be taken off the socket, or the next request would read it as its
            // own reply.
            if (!receive(l, Op::Wait, tag, reply)) return ERROR_BROKEN_PIPE;
            Reader r(reply.data(), reply.size());
            // As the frame is read here and not through call(), the check that it was used up
            // follows by hand.
            const DWORD status = r.u32();
            result = r.u32();
            if (!r.done()) {
                fail(l, "malformed reply");
                return ERROR_BROKEN_PIPE;
            }
            return status;
        }
        // A negative status: the daemon cut the wait as the connection ended.
        if (v < 0) {
            fail(l, "connection closed");
            return ERROR_BROKEN_PIPE;
        }
        // The word holds the wait's result code as it stands, for example 2 when the third handle
        // ended a wait for any of them.
        result = static_cast<DWORD>(v);
        (void)delivered_.load(std::memory_order_acquire);  // the overlapped ends written before this wake
        return ERROR_SUCCESS;
    }

    void sleep(DWORD ms) override
    {
        // The daemon's clock runs in real time: a local sleep is a machine-clock sleep.
        if (ms == 0) {
            // Gives up the rest of the time slice and returns, as Sleep(0) does.
            sched_yield();
            return;
        }
        if (ms == 0xFFFFFFFFu) {
            // INFINITE: pause() returns after each signal handler, so one call would not be
            // enough.
            for (;;) pause();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    // --- threads -------------------------------------------------------------------------------

    DWORD createThread(bool suspended, HandleValue& handle, DWORD& threadId) override
    {
        // Makes the daemon's side of the thread only. The OS thread is started elsewhere and then
        // takes up this id with attachThread().
        Writer w(Op::CreateThread);
        w.u32(suspended);
        handle = 0;
        threadId = 0;
        const DWORD e = call(w, Op::CreateThread, [&](Reader& r, DWORD) {
            handle = r.u64();
            threadId = r.u32();
        });
        if (e == ERROR_SUCCESS) {
            // One object under two keys: the handle is for waits and priorities, the id for the
            // thread's own attach. Both are entered before this returns, so neither can be used by
            // the caller too early.
            auto local = std::make_shared<LocalThread>();
            std::lock_guard<std::mutex> g(localMutex_);
            localByHandle_[handle] = local;
            localById_[threadId] = std::move(local);
        }
        return e;
    }

    bool attachThread(DWORD threadId) override
    {
        bool attached = false;
        // Opens a new link even if the thread had one, since the daemon binds a connection to a
        // thread id in the hello.
        ThreadLink* l = openLink(threadId, &attached);
        return !l->broken && attached;
    }

    void setExitCode(DWORD exitCode) override
    {
        Writer w(Op::SetExitCode);
        w.u32(exitCode);
        // The status is dropped, as the interface gives no way to report it.
        call(w, Op::SetExitCode);
    }

    // Serves requests of one handle with at most one number each way. in is sent only if given,
    // and the reply's number is read only if out is given, so out has to be non-null exactly for
    // the ops whose reply has one.
    DWORD handleAndCode(Op op, HandleValue h, DWORD* out, std::optional<DWORD> in = std::nullopt)
    {
        Writer w(op);
        w.u64(h);
        if (in) w.u32(*in);
        return call(w, op, [&](Reader& r, DWORD) {
            if (out) *out = r.u32();
        });
    }

    DWORD resumeThread(HandleValue h, DWORD& previousCount) override { return handleAndCode(Op::ResumeThread, h, &previousCount); }
    DWORD terminateThread(HandleValue h, DWORD exitCode) override { return handleAndCode(Op::TerminateThread, h, nullptr, exitCode); }
    DWORD setThreadPriority(HandleValue h, int priority) override
    {
        // The daemon checks the handle and keeps the priority. The host's thread is touched only
        // after it agreed.
        const DWORD e = handleAndCode(Op::SetThreadPriority, h, nullptr, static_cast<DWORD>(priority));
        if (e != ERROR_SUCCESS) return e;
        // The pseudo handle is no key of localByHandle_; it means the calling thread, which 0
        // stands for here.
        if (h == kCurrentThreadHandle) {
            applyHostPriority(0, priority);
            return e;
        }
        std::shared_ptr<LocalThread> local;
        {
            std::lock_guard<std::mutex> g(localMutex_);
            // The entry is shared out of the map so that the priority can be applied without
            // localMutex_ held.
            if (auto it = localByHandle_.find(h); it != localByHandle_.end()) local = it->second;
        }
        // A thread of another process is not in the map, so its host priority is not changed from
        // here.
        if (local) local->setPriority(priority);
        return e;
    }
    DWORD getThreadPriority(HandleValue h, int& priority) override
    {
        // Priorities may be negative but travel unsigned: -2 goes as 0xFFFFFFFE and the cast below
        // makes it -2 again.
        DWORD v = 0;
        const DWORD e = handleAndCode(Op::GetThreadPriority, h, &v);
        priority = static_cast<int>(v);
        return e;
    }
    DWORD getExitCodeThread(HandleValue h, DWORD& exitCode) override { return handleAndCode(Op::GetExitCodeThread, h, &exitCode); }
    DWORD getPriorityClass(HandleValue h, DWORD& priorityClass) override { return handleAndCode(Op::GetPriorityClass, h, &priorityClass); }
    DWORD setPriorityClass(HandleValue h, DWORD priorityClass) override
    {
        return handleAndCode(Op::SetPriorityClass, h, nullptr, priorityClass);
    }
    DWORD setRealTimeBand(bool on, int& priority) override
    {
        // The daemon's thread for this one takes the band there; this OS thread takes it here.
        Writer w(Op::SetRealTimeBand);
        w.u32(on ? 1 : 0);
        // The value the caller sees when no reply comes.
        priority = 0;
        const DWORD e = call(w, Op::SetRealTimeBand, [&](Reader& r, DWORD) { priority = static_cast<int>(r.u32()); });
        // Uses the priority that the daemon answered with, so both threads run at the same one.
        if (e == ERROR_SUCCESS) scheduleCallingThreadAt(priority);
        return e;
    }

    // --- processes -----------------------------------------------------------------------------

    DWORD createProcess(std::u16string_view application, std::u16string_view commandLine, std::u16string_view directory, StartKind kind,
                        HandleValue& process, HandleValue& thread, DWORD& pid, DWORD& tid) override
    {
        // Cleared first, so a request that gets no reply leaves no stale handles or ids behind.
        process = thread = 0;
        pid = tid = 0;
        Writer w(Op::CreateProcess);
        w.text(application);
        w.text(commandLine);
        // The daemon starts the program with this process's folder, environment and streams (bytes as
        // the OS keeps them).
        if (!directory.empty()) {
            const std::string d = utf16ToUtf8(directory);
            w.bytes(d.data(), d.size());
        } else {
            // Without a folder of its own the new program starts in this process's, which has to
            // be sent because the daemon has another. If getcwd fails, an empty text goes out.
            char cwd[PATH_MAX];
            const char* d = getcwd(cwd, sizeof cwd) ? cwd : "";
            w.bytes(d, std::strlen(d));
        }
        std::uint32_t envCount = 0;
        // The count goes before the strings, so the environment is walked twice and must not be
        // changed by another thread in between.
        for (char** e = environ; e && *e; ++e) ++envCount;
        w.u32(envCount);
        for (std::uint32_t i = 0; i < envCount; ++i) w.bytes(environ[i], std::strlen(environ[i]));
        int fds[3];
        int count = 0;
        std::uint32_t mask = 0;
        for (int i = 0; i < 3; ++i) {
            // F_GETFD fails on a closed descriptor, so closed streams are left out. With 0 and 2
            // open and 1 closed, fds holds two entries and the mask is 5, from which the daemon
            // can tell which stream each one is.
            if (fcntl(i, F_GETFD) >= 0) {
                fds[count++] = i;
                mask |= 1u << i;
            }
        }
        w.u32(mask);
        w.u32(static_cast<std::uint32_t>(kind));
        return call(
            w, Op::CreateProcess,
            [&](Reader& r, DWORD) {
                // The order in the reply is both handles, then both ids.
                process = r.u64();
                thread = r.u64();
                pid = r.u32();
                tid = r.u32();
            },
            fds, count);
    }

    DWORD getExitCodeProcess(HandleValue h, DWORD& exitCode) override { return handleAndCode(Op::GetExitCodeProcess, h, &exitCode); }
    DWORD processElevation(HandleValue h, DWORD& elevated) override { return handleAndCode(Op::ProcessElevation, h, &elevated); }
    // Sends each field whether it is meant or not; flags tells which of them count.
    DWORD notifyIcon(DWORD message, UINT flags, std::uint64_t window, UINT id, UINT callbackMessage, std::uint64_t icon,
                     std::u16string_view tip) override
    {
        Writer w(Op::NotifyIcon);
        w.u32(message);
        w.u32(flags);
        w.u64(window);
        w.u32(id);
        w.u32(callbackMessage);
        w.u64(icon);
        w.text(tip);
        return call(w, Op::NotifyIcon);
    }
    DWORD registerWindowMessage(std::u16string_view name, UINT& message) override
    {
        Writer w(Op::RegisterWindowMessage);
        w.text(name);
        // The number is in the reply only on success; on failure message keeps what the caller had
        // in it.
        return call(w, Op::RegisterWindowMessage, [&](Reader& r, DWORD status) {
            if (status == ERROR_SUCCESS) message = r.u32();
        });
    }

    // Sends the items by value, with their count first. The token that comes back names the open
    // menu and is what closePopupMenu() takes.
    DWORD openPopupMenu(std::uint64_t owner, UINT flags, const std::vector<OpenMenuItem>& items, std::uint64_t& token) override
    {
        Writer w(Op::OpenPopupMenu);
        w.u64(owner);
        w.u32(flags);
        w.u32(static_cast<std::uint32_t>(items.size()));
        for (const OpenMenuItem& item : items) {
            w.u32(item.id);
            w.u32(item.state);
            w.text(item.text);
        }
        return call(w, Op::OpenPopupMenu, [&](Reader& r, DWORD status) {
            if (status == ERROR_SUCCESS) token = r.u64();
        });
    }
    DWORD closePopupMenu(std::uint64_t token) override
    {
        Writer w(Op::ClosePopupMenu);
        w.u64(token);
        return call(w, Op::ClosePopupMenu);
    }

    DWORD openAddress(std::u16string_view address) override
    {
        Writer w(Op::OpenAddress);
        w.text(address);
        return call(w, Op::OpenAddress);
    }

    DWORD appDataFolder(std::u16string& path) override { return folder(Op::AppDataFolder, path); }
    DWORD commonDocumentsFolder(std::u16string& path) override { return folder(Op::CommonDocumentsFolder, path); }
    DWORD processThreads(std::vector<DWORD>& threadIds) override
    {
        Writer w(Op::ProcessThreads);
        // Emptied before the request, so the list is empty after a failure. enumerateProcesses
        // below differs: it keeps the old list then.
        threadIds.clear();
        return call(w, Op::ProcessThreads, [&](Reader& r, DWORD status) {
            if (status != ERROR_SUCCESS) return;
            const DWORD n = r.u32();
            for (DWORD i = 0; i < n; ++i) {
                const DWORD id = r.u32();
                if (!r.ok()) break;  // a reply cut short: the ids it has
                threadIds.push_back(id);
            }
        });
    }
    DWORD driveFolder(char16_t letter, std::u16string& path, bool& readOnly) override
    {
        Writer w(Op::DriveFolder);
        w.u32(letter);
        // path and readOnly are set together on success, and neither is touched on failure.
        return call(w, Op::DriveFolder, [&](Reader& r, DWORD status) {
            if (status != ERROR_SUCCESS) return;
            path = r.text();
            readOnly = r.u32() != 0;
        });
    }
    DWORD enumerateProcesses(std::vector<DWORD>& ids) override
    {
        Writer w(Op::EnumerateProcesses);
        return call(w, Op::EnumerateProcesses, [&](Reader& r, DWORD status) {
            if (status != ERROR_SUCCESS) return;
            const std::uint32_t n = r.u32();
            // Emptied only once a good reply is there, so a failed request leaves the caller's
            // list as it was.
            ids.clear();
            // The test of ok() stops the loop when the reply ends early, whatever count it named.
            for (std::uint32_t i = 0; i < n && r.ok(); ++i) ids.push_back(r.u32());
        });
    }
    DWORD openProcess(DWORD processId, DWORD access, HandleValue& out) override
    {
        Writer w(Op::OpenProcess);
        w.u32(processId);
        w.u32(access);
        return callHandle(w, Op::OpenProcess, out);
    }
    DWORD refreshDriverStore() override
    {
        Writer w(Op::RefreshDriverStore);
        return call(w, Op::RefreshDriverStore);
    }
    // The name comes from the daemon, which took it from the process's hello, and not from the
    // host.
    DWORD processImageName(HandleValue process, std::u16string& name) override
    {
        Writer w(Op::ProcessImageName);
        w.u64(process);
        return call(w, Op::ProcessImageName, [&](Reader& r, DWORD status) {
            if (status == ERROR_SUCCESS) name = r.text();
        });
    }

    DWORD recordDesktopEvent(std::u16string_view name, std::u16string_view title, std::u16string_view text, std::uint64_t value,
                             std::uint64_t other) override
    {
        Writer w(Op::DesktopEvent);
        w.text(name);
        w.text(title);
        w.text(text);
        w.u64(value);
        w.u64(other);
        return call(w, Op::DesktopEvent);
    }
    // One request for reading and setting. ms is always sent, and set tells the daemon whether to
    // take it.
    DWORD foregroundLockTimeout(bool set, DWORD& ms) override
    {
        Writer w(Op::ForegroundLockTimeout);
        w.u32(set ? 1 : 0);
        w.u32(ms);
        // The answer goes through a copy, so ms changes only if the status is success.
        DWORD out = ms;
        const DWORD e = call(w, Op::ForegroundLockTimeout, [&](Reader& r, DWORD) { out = r.u32(); });
        if (e == ERROR_SUCCESS) ms = out;
        return e;
    }

    // --- memory: the shared arena --------------------------------------------------------------

    void* virtualAlloc(std::size_t size) override { return arena_ ? arena_->allocate(size) : nullptr; }
    bool virtualFree(void* address) override { return arena_ && arena_->release(address); }
    bool virtualDecommit(void* address, std::size_t size) override { return arena_ && arena_->decommit(address, size); }

    // --- registry ------------------------------------------------------------------------------

    LONG regCreateKey(HandleValue parent, std::u16string_view subKey, DWORD options, DWORD access, HandleValue& out,
                      DWORD& disposition) override
    {
        Writer w(Op::RegCreateKey);
        w.u64(parent);
        w.text(subKey);
        w.u32(options);
        w.u32(access);
        // Cleared for the case that no reply comes; disposition is then left as it was.
        out = 0;
        // Registry calls return LONG error codes. The cast keeps the number, a lost connection
        // included, which shows as ERROR_BROKEN_PIPE.
        return static_cast<LONG>(call(w, Op::RegCreateKey, [&](Reader& r, DWORD) {
            out = r.u64();
            disposition = r.u32();
        }));
    }

    LONG regOpenKey(HandleValue parent, std::u16string_view subKey, DWORD access, HandleValue& out) override
    {
        Writer w(Op::RegOpenKey);
        w.u64(parent);
        w.text(subKey);
        w.u32(access);
        return static_cast<LONG>(callHandle(w, Op::RegOpenKey, out));
    }

    // The value outputs of RegQueryValueEx/RegEnumValue.
    static std::uint32_t wants(const DWORD* type, const BYTE* data, const DWORD* size)
    {
        return (type ? 1u : 0u) | (data ? 2u : 0u) | (size ? 4u : 0u);
    }
    static void readValue(Reader& r, DWORD* type, BYTE* data, DWORD capacity, DWORD* size)
    {
        // The reply has all three fields in any case. They are read before the pointers are looked
        // at, or the next field would be taken for the wrong one.
        const DWORD t = r.u32();
        const DWORD s = r.u32();
        const std::vector<std::uint8_t> bytes = r.bytes();
        if (type) *type = t;
        if (size) *size = s;
        // Data that does not fit is not copied in part: 20 bytes for a capacity of 16 leave the
        // buffer as it was. size has been set by then, so the caller can come back with a larger
        // buffer.
        if (data && !bytes.empty() && bytes.size() <= capacity) std::memcpy(data, bytes.data(), bytes.size());
    }

    LONG regQueryValue(HandleValue key, std::u16string_view name, DWORD* type, BYTE* data, DWORD capacity, DWORD* size) override
    {
        Writer w(Op::RegQueryValue);
        w.u64(key);
        w.text(name);
        w.u32(wants(type, data, size));
        // Without a buffer the capacity is sent as 0, whatever the caller passed.
        w.u32(data ? capacity : 0);
        return static_cast<LONG>(call(w, Op::RegQueryValue, [&](Reader& r, DWORD) { readValue(r, type, data, capacity, size); }));
    }

    LONG regSetValue(HandleValue key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size) override
    {
        Writer w(Op::RegSetValue);
        w.u64(key);
        w.text(name);
        w.u32(type);
        // A null pointer is stored as empty data whatever size says, as there is nothing to read
        // from.
        w.bytes(data, data ? size : 0);
        return static_cast<LONG>(call(w, Op::RegSetValue));
    }

    LONG regEnumKey(HandleValue key, DWORD index, std::u16string& name) override
    {
        Writer w(Op::RegEnumKey);
        w.u64(key);
        w.u32(index);
        // name is replaced by the reply's text for a failing status too, but stays as it was when
        // the transport failed.
        return static_cast<LONG>(call(w, Op::RegEnumKey, [&](Reader& r, DWORD) { name = r.text(); }));
    }

    LONG regEnumValue(HandleValue key, DWORD index, std::u16string& name, DWORD* type, BYTE* data, DWORD capacity, DWORD* size) override
    {
        Writer w(Op::RegEnumValue);
        w.u64(key);
        w.u32(index);
        w.u32(wants(type, data, size));
        w.u32(data ? capacity : 0);
        return static_cast<LONG>(call(w, Op::RegEnumValue, [&](Reader& r, DWORD) {
            // The name comes before the value's fields, which then have the same layout as in
            // regQueryValue.
            name = r.text();
            readValue(r, type, data, capacity, size);
        }));
    }

    LONG regQueryInfoKey(HandleValue key, RegistryKeyInfo& info) override
    {
        Writer w(Op::RegQueryInfoKey);
        w.u64(key);
        return static_cast<LONG>(call(w, Op::RegQueryInfoKey, [&](Reader& r, DWORD) {
            // The members are filled one by one in the reply's order, so they may be declared in
            // any order in the struct.
            info.subKeys = r.u32();
            info.maxSubKeyLength = r.u32();
            info.values = r.u32();
            info.maxValueNameLength = r.u32();
            info.maxValueLength = r.u32();
        }));
    }

    // Serves the three delete requests, which differ only in their op.
    LONG keyAndName(Op op, HandleValue key, std::u16string_view name)
    {
        Writer w(op);
        w.u64(key);
        w.text(name);
        return static_cast<LONG>(call(w, op));
    }
    LONG regDeleteKey(HandleValue parent, std::u16string_view subKey) override { return keyAndName(Op::RegDeleteKey, parent, subKey); }
    LONG regDeleteTree(HandleValue parent, std::u16string_view subKey) override { return keyAndName(Op::RegDeleteTree, parent, subKey); }
    LONG regDeleteValue(HandleValue key, std::u16string_view name) override { return keyAndName(Op::RegDeleteValue, key, name); }

    LONG regFlushKey(HandleValue key) override
    {
        Writer w(Op::RegFlushKey);
        w.u64(key);
        return static_cast<LONG>(call(w, Op::RegFlushKey));
    }

    LONG regCloseKey(HandleValue key) override
    {
        // Has an op of its own and does not touch the local maps, unlike closeHandle(), since
        // threads and files are not closed this way.
        Writer w(Op::RegCloseKey);
        w.u64(key);
        return static_cast<LONG>(call(w, Op::RegCloseKey));
    }

    // --- devices -------------------------------------------------------------------------------

    // A request whose reply starts with an NTSTATUS; a transport failure reads as STATUS_PIPE_BROKEN.
    template <class Parse>
    NTSTATUS callStatus(Writer& w, Op op, Parse parse)
    {
        std::vector<std::uint8_t> reply;
        // ERROR_INVALID_PARAMETER from transact() means that the request was too large and was not
        // sent, so the link still works. The other error means that the link is gone.
        if (DWORD e = transact(w, op, reply)) return e == ERROR_INVALID_PARAMETER ? STATUS_INVALID_PARAMETER : STATUS_PIPE_BROKEN;
        Reader r(reply.data(), reply.size());
        const auto status = static_cast<NTSTATUS>(r.u32());
        parse(r, status);
        // The same rule as in call(): a reply that is not used up exactly breaks the link.
        if (!r.done()) {
            tlsLink->broken = true;
            reportLost("malformed reply");
            return STATUS_PIPE_BROKEN;
        }
        return status;
    }

    // Does not ask for the driver's pointer rules; rulesOf() does so at the first device control
    // request that may need them.
    NTSTATUS createFile(std::u16string_view path, DWORD access, bool overlapped, HandleValue& out) override
    {
        Writer w(Op::CreateFile);
        w.text(path);
        w.u32(access);
        w.u32(overlapped);
        out = 0;
        return callStatus(w, Op::CreateFile, [&](Reader& r, NTSTATUS) { out = r.u64(); });
    }

    // An overlapped request on its way: where its end goes in this process.
    struct PendingIo {
        // The caller's buffer. As with any overlapped request it has to stay valid until the end
        // is written, possibly by the completion thread.
        BYTE* output = nullptr;
        ULONG outputLength = 0;
        // Point into the caller's OVERLAPPED; either may be null, and writeEnd() then leaves that
        // one out.
        ULONG_PTR* internal = nullptr;
        ULONG_PTR* internalHigh = nullptr;
        // The request's arena copies, null if no rule applied. They have to live as long as the
        // driver may use them, which is why they are kept with the entry.
        std::unique_ptr<RequestPointers> pointers;
    };

    // Copies a request's output bytes into the caller's buffer; returns how many.
    static std::size_t copyOutput(const std::vector<std::uint8_t>& bytes, BYTE* output, ULONG outputLength)
    {
        // Bounded by both sides: 16 bytes for a buffer of 8 copy 8, and a null buffer takes none.
        const std::size_t n = std::min<std::size_t>(bytes.size(), output ? outputLength : 0);
        if (n) std::memcpy(output, bytes.data(), n);
        return n;
    }

    // Writes an overlapped request's end into the caller's OVERLAPPED (the status last: it is what
    // GetOverlappedResult and HasOverlappedIoCompleted read).
    static void writeEnd(const PendingIo& p, NTSTATUS status, ULONG_PTR information)
    {
        if (p.internalHigh) __atomic_store_n(p.internalHigh, information, __ATOMIC_RELAXED);
        // The release store makes the information above visible to a reader that sees the new
        // status. The cast through ULONG keeps a negative status from being extended: 0xC0000120
        // is stored with zeros above it, the form in which the field is compared.
        if (p.internal) __atomic_store_n(p.internal, static_cast<ULONG_PTR>(static_cast<ULONG>(status)), __ATOMIC_RELEASE);
    }

    NTSTATUS deviceIo(HandleValue file, IoOperation op, ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                      const OverlappedTarget* overlapped, ULONG_PTR& information) override
    {
        information = 0;
        // A null pointer is fine with length 0. With another length it is refused before anything
        // is read or sent.
        if ((!input && inputLength) || (!output && outputLength)) return STATUS_ACCESS_VIOLATION;
        // The pointer rules work on this copy, so the caller's input is left as it is.
        std::vector<BYTE> in(static_cast<const BYTE*>(input), static_cast<const BYTE*>(input) + inputLength);
        std::unique_ptr<RequestPointers> pointers;
        // The low two bits of a control code are its transfer method, and 0 is METHOD_BUFFERED:
        // 0x222000 passes and 0x222003 does not. Other requests skip the rules and the question to
        // the daemon.
        if (op == IoOperation::DeviceControl && (code & 3) == 0 && arena_) {
            const auto rules = rulesOf(file);
            // Copies what the rules point to into the arena. The delta is needed because the
            // daemon sees the arena at another address.
            if (!rules->empty()) pointers = RequestPointers::prepare(*rules, code, in, *arena_, arenaDelta_);
        }
        Writer w(Op::DeviceIo);
        w.u64(file);
        w.u32(static_cast<std::uint32_t>(op));
        w.u32(code);
        w.bytes(in.data(), in.size());
        // Only the length of the output goes out; its bytes come back in the reply or in a
        // Completion frame.
        w.u32(outputLength);
        auto* out = static_cast<BYTE*>(output);
        if (!overlapped) {
            // The same four fields as for an overlapped request, all 0, so the daemon reads one
            // layout for both.
            w.u32(0);
            w.u64(0);
            w.u64(0);
            w.u64(0);
            std::size_t copied = 0;
            const NTSTATUS s = callStatus(w, Op::DeviceIo, [&](Reader& r, NTSTATUS) {
                // The reply mode has no use here but has to be read to reach the fields after it.
                r.u32();
                information = r.u64();
                copied = copyOutput(r.bytes(), out, outputLength);
            });
            // Runs after the output has been copied, as it works on the caller's buffer and needs
            // to know how much of it is new.
            if (pointers) pointers->finish(s, out, copied);
            return s;
        }

        // Overlapped: the end may arrive on the process channel before this thread reads its reply, so
        // the request is known there first, and its OVERLAPPED says pending from now on.
        startCompletions();
        // Names the request on both channels. A counter serves better than the OVERLAPPED's
        // address, which the caller may use again for its next request.
        const std::uint64_t cookie = nextCookie_.fetch_add(1);
        // Kept so that a request that turns out not to be overlapped can leave the structure as it
        // was.
        const ULONG_PTR savedInternal = overlapped->internal ? *overlapped->internal : 0;
        const ULONG_PTR savedHigh = overlapped->internalHigh ? *overlapped->internalHigh : 0;
        {
            auto p = std::make_unique<PendingIo>();
            p->output = out;
            p->outputLength = outputLength;
            p->internal = overlapped->internal;
            p->internalHigh = overlapped->internalHigh;
            p->pointers = std::move(pointers);
            std::lock_guard<std::mutex> g(pendingMutex_);
            // From here the completion thread may take the entry, so nothing below may use it
            // without looking it up again.
            pending_.emplace(cookie, std::move(p));
        }
        // Both fields are set before the request is sent. Afterwards the real end may already be
        // there, and a late STATUS_PENDING would cover it up for good.
        if (overlapped->internalHigh) __atomic_store_n(overlapped->internalHigh, ULONG_PTR(0), __ATOMIC_RELAXED);
        if (overlapped->internal)
            __atomic_store_n(overlapped->internal, static_cast<ULONG_PTR>(static_cast<ULONG>(STATUS_PENDING)), __ATOMIC_RELEASE);
        w.u32(1);
        w.u64(cookie);
        w.u64(overlapped->event);
        w.u64(overlapped->overlapped);
        // Stays in force if no reply can be parsed, so a broken connection ends in the branch that
        // restores the OVERLAPPED.
        auto mode = wire::IoReplyMode::Synchronous;
        std::vector<std::uint8_t> bytes;
        const NTSTATUS s = callStatus(w, Op::DeviceIo, [&](Reader& r, NTSTATUS) {
            mode = static_cast<wire::IoReplyMode>(r.u32());
            information = r.u64();
            bytes = r.bytes();
        });
        // The entry stays in pending_, and its end is now the completion thread's to write. This
        // thread must not touch the OVERLAPPED or the output any more.
        if (mode == wire::IoReplyMode::Pending && s == STATUS_PENDING) return s;
        std::unique_ptr<PendingIo> p;
        {
            std::lock_guard<std::mutex> g(pendingMutex_);
            auto it = pending_.find(cookie);
            if (it != pending_.end()) {
                p = std::move(it->second);
                pending_.erase(it);
            }
        }
        // The completion thread was faster and has already written the end.
        if (!p) return s;
        const std::size_t copied = copyOutput(bytes, out, outputLength);
        if (p->pointers) p->pointers->finish(s, out, copied);
        switch (mode) {
        case wire::IoReplyMode::AtOnce:
            // Written before Delivered goes out, since the daemon signals the end on that message
            // and a woken thread reads these fields.
            writeEnd(*p, s, information);
            sendDelivered(cookie);
            break;
        case wire::IoReplyMode::FailedAtOnce:
            // The end is recorded, but no Delivered is sent for it.
            writeEnd(*p, s, information);
            break;
        default:
            // Served synchronously (or not at all): the OVERLAPPED is as the caller left it.
            if (p->internalHigh) *p->internalHigh = savedHigh;
            if (p->internal) *p->internal = savedInternal;
            break;
        }
        return s;
    }

    std::vector<RequestPointerRule> requestPointerRules(HandleValue file) override
    {
        Writer w(Op::RequestPointerRules);
        w.u64(file);
        std::vector<RequestPointerRule> rules;
        (void)call(w, Op::RequestPointerRules, [&](Reader& r, DWORD status) {
            // The result is empty both when the driver has no rules and when the request failed;
            // callers cannot tell the two apart.
            if (status != ERROR_SUCCESS) return;
            const std::uint32_t n = r.u32();
            for (std::uint32_t i = 0; i < n && r.ok(); ++i) rules.push_back(wire::readRequestPointerRule(r));
        });
        return rules;
    }

    // The rules of a file's driver, asked of the daemon before the file's first request and kept
    // until the handle closes (a handle this process got by duplication or inheritance asks too).
    std::shared_ptr<const std::vector<RequestPointerRule>> rulesOf(HandleValue file)
    {
        {
            std::lock_guard<std::mutex> g(rulesMutex_);
            auto it = fileRules_.find(file);
            if (it != fileRules_.end()) return it->second;
        }
        // Asked without the lock, since the request may block and other files' requests should go
        // on. Two threads may therefore ask at the same time.
        auto rules = std::make_shared<const std::vector<RequestPointerRule>>(requestPointerRules(file));
        std::lock_guard<std::mutex> g(rulesMutex_);
        // If another thread was faster, emplace keeps its list and returns that one. The shared
        // pointer keeps the list alive for a request even if the handle is closed meanwhile.
        return fileRules_.emplace(file, std::move(rules)).first->second;
    }

    // Leaves pending_ alone: an entry goes only when completionLoop() or deviceIo() takes it.
    DWORD cancelIo(HandleValue file) override
    {
        Writer w(Op::CancelIo);
        w.u64(file);
        return call(w, Op::CancelIo);
    }

    DWORD createIoCompletionPort(HandleValue file, HandleValue existing, ULONG_PTR key, HandleValue& out) override
    {
        Writer w(Op::CreateIoCompletionPort);
        w.u64(file);
        w.u64(existing);
        w.u64(key);
        return callHandle(w, Op::CreateIoCompletionPort, out);
    }

    DWORD getQueuedCompletionStatus(HandleValue port, DWORD timeoutMs, CompletionRecord& out) override
    {
        Writer w(Op::GetQueuedCompletionStatus);
        w.u64(port);
        w.u32(timeoutMs);
        // All four fields are read whatever the status, so a failed packet can be told from an
        // empty queue by status and overlapped together. The OVERLAPPED's address is a plain
        // number to the daemon and comes back as it was sent.
        return call(w, Op::GetQueuedCompletionStatus, [&](Reader& r, DWORD) {
            out.key = r.u64();
            out.overlapped = r.u64();
            out.status = static_cast<NTSTATUS>(r.u32());
            out.information = r.u64();
        });
    }

    DWORD postQueuedCompletionStatus(HandleValue port, const CompletionRecord& packet) override
    {
        Writer w(Op::PostQueuedCompletionStatus);
        w.u64(port);
        w.u64(packet.key);
        w.u64(packet.overlapped);
        w.u32(static_cast<std::uint32_t>(packet.status));
        w.u64(packet.information);
        return call(w, Op::PostQueuedCompletionStatus);
    }

    // --- the process channel: overlapped requests' ends ---------------------------------------

    void startCompletions()
    {
        // Started by the first overlapped request, so a process without any has no such thread.
        // Other callers wait in call_once until the thread exists.
        std::call_once(completionsOnce_, [this] { completions_ = std::thread([this] { completionLoop(); }); });
    }

    void sendDelivered(std::uint64_t cookie)
    {
        // A waiter that the daemon wakes once it has this Delivered (through its wake word, from
        // another process) acquires this, so the request's end is ordered before what it reads next.
        delivered_.fetch_add(1, std::memory_order_release);
        Writer w(Op::Delivered);
        w.u64(cookie);
        w.finish();
        // The completion thread and requesting threads write to the same socket; without the lock
        // their frames could mix.
        std::lock_guard<std::mutex> g(channelMutex_);
        if (!wire::writeFrame(processFd_, w.frame())) reportLost("the process channel closed");
    }

    // Reads the Completion frames of requests that pended, writes each into the caller's memory and
    // tells the daemon to signal it.
    void completionLoop()
    {
        for (;;) {
            wire::FrameHeader h{};
            std::vector<std::uint8_t> payload;
            const wire::ReadStatus s = wire::readFrame(processFd_, h, payload);
            // The destructor's shutdown ends the loop here as well, and closing_ tells it from a
            // loss.
            if (s != wire::ReadStatus::Ok) {
                if (!closing_.load()) reportLost(wire::describe(s));
                return;
            }
            Reader r(payload.data(), payload.size());
            if (h.opcode == static_cast<std::uint16_t>(Op::Error)) {
                const std::string text = utf16ToUtf8(r.text());
                reportLost(text.c_str());
                return;
            }
            // The fields are read before the opcode is checked, because done() can judge only once
            // they are taken. Nothing is used until both tests have passed.
            const std::uint64_t cookie = r.u64();
            const auto status = static_cast<NTSTATUS>(r.u32());
            const ULONG_PTR information = r.u64();
            const std::vector<std::uint8_t> bytes = r.bytes();
            if (h.opcode != static_cast<std::uint16_t>(Op::Completion) || !r.done()) {
                reportLost("malformed message on the process channel");
                return;
            }
            std::unique_ptr<PendingIo> p;
            {
                std::lock_guard<std::mutex> g(pendingMutex_);
                auto it = pending_.find(cookie);
                if (it != pending_.end()) {
                    p = std::move(it->second);
                    pending_.erase(it);
                }
            }
            // deviceIo() has already taken the entry and seen to its end, so nothing is written
            // and no Delivered is sent.
            if (!p) continue;
            const std::size_t copied = copyOutput(bytes, p->output, p->outputLength);
            // finish() comes before writeEnd(): once the status is no longer pending, the caller
            // may read the output without waiting for an event.
            if (p->pointers) p->pointers->finish(status, p->output, copied);
            writeEnd(*p, status, information);
            p.reset();  // its arena copies go before the event lets the caller reuse them
            sendDelivered(cookie);
        }
    }

    // --- thread messages -----------------------------------------------------------------------

    DWORD postThreadMessage(DWORD threadId, const ThreadMessage& m) override
    {
        Writer w(Op::PostThreadMessage);
        w.u32(threadId);
        wire::writeMessage(w, m);
        return call(w, Op::PostThreadMessage);
    }

    DWORD getMessage(std::uint64_t window, UINT filterMin, UINT filterMax, bool remove, bool wait, QueuedMessage& out) override
    {
        Writer w(Op::GetMessage);
        w.u64(window);
        w.u32(filterMin);
        w.u32(filterMax);
        w.u32(remove);
        w.u32(wait);
        // Reset first, so a failed call does not leave an earlier message in out.
        out = QueuedMessage{};
        // A get that waits sits here for its reply and blocks this thread's link only; other
        // threads have their own.
        return call(w, Op::GetMessage, [&](Reader& r, DWORD) { out = wire::readQueued(r); });
    }

    // --- the window station ----------------------------------------------------------------------

    DWORD createWindow(std::u16string_view className, std::u16string_view title, std::uint64_t& out) override
    {
        Writer w(Op::CreateWindow);
        w.text(className);
        w.text(title);
        // 0 is the value for failure, also when the reply never comes.
        out = 0;
        return call(w, Op::CreateWindow, [&](Reader& r, DWORD) { out = r.u64(); });
    }

    DWORD destroyWindow(std::uint64_t window) override
    {
        Writer w(Op::DestroyWindow);
        w.u64(window);
        return call(w, Op::DestroyWindow);
    }

    DWORD windowInfo(std::uint64_t window, WindowInfo& out) override
    {
        Writer w(Op::WindowInfo);
        w.u64(window);
        out = WindowInfo{};
        // The reply does not repeat the handle. It is filled in here and stays set even if the
        // request fails.
        out.handle = window;
        return call(w, Op::WindowInfo, [&](Reader& r, DWORD) {
            // Has to follow the daemon's order field by field: a swap of two numbers of the same
            // width would pass the check for leftovers unnoticed.
            out.processId = r.u32();
            out.threadId = r.u32();
            out.className = r.text();
            out.title = r.text();
            out.parent = r.u64();
            out.style = r.u32();
            out.x = r.i32();
            out.y = r.i32();
            out.width = r.i32();
            out.height = r.i32();
            out.screenX = r.i32();
            out.screenY = r.i32();
            out.visible = r.u32() != 0;
            out.minimized = r.u32() != 0;
        });
    }

    // Sends the whole placement together with its mask, so the frame has one layout whichever
    // fields are meant.
    DWORD placeWindow(std::uint64_t window, const WindowPlace& p) override
    {
        Writer w(Op::PlaceWindow);
        w.u64(window);
        w.u32(p.mask);
        w.u64(p.parent);
        w.u32(p.style);
        w.i32(p.x);
        w.i32(p.y);
        w.i32(p.width);
        w.i32(p.height);
        w.u32(p.visible);
        w.u32(p.minimized);
        return call(w, Op::PlaceWindow);
    }

    DWORD windowFromPoint(LONG x, LONG y, std::uint64_t& out) override
    {
        Writer w(Op::WindowFromPoint);
        w.i32(x);
        w.i32(y);
        out = 0;
        return call(w, Op::WindowFromPoint, [&](Reader& r, DWORD) { out = r.u64(); });
    }

    // Reads and sets through one request; window counts only with set. The reply brings a window
    // in both cases, and previous is 0 if none comes.
    DWORD windowFocus(bool set, std::uint64_t window, std::uint64_t& previous) override
    {
        Writer w(Op::WindowFocus);
        w.u32(set);
        w.u64(window);
        previous = 0;
        return call(w, Op::WindowFocus, [&](Reader& r, DWORD) { previous = r.u64(); });
    }

    // Built like windowFocus(), but with an op of its own, as focus and foreground are kept apart.
    DWORD windowForeground(bool set, std::uint64_t window, std::uint64_t& previous) override
    {
        Writer w(Op::WindowForeground);
        w.u32(set);
        w.u64(window);
        previous = 0;
        return call(w, Op::WindowForeground, [&](Reader& r, DWORD) { previous = r.u64(); });
    }

    DWORD findWindow(const std::u16string* className, const std::u16string* title, std::uint64_t& out) override
    {
        Writer w(Op::FindWindow);
        // A flag goes before each text, so a null pointer, which leaves that criterion out, can be
        // told from an empty text, which has to match.
        w.u32(className != nullptr);
        w.text(className ? *className : std::u16string());
        w.u32(title != nullptr);
        w.text(title ? *title : std::u16string());
        out = 0;
        return call(w, Op::FindWindow, [&](Reader& r, DWORD) { out = r.u64(); });
    }

    DWORD setWindowText(std::uint64_t window, std::u16string_view title) override
    {
        Writer w(Op::SetWindowText);
        w.u64(window);
        w.text(title);
        return call(w, Op::SetWindowText);
    }

    // value goes both ways: it is sent for each operation and replaced by the reply's number, so
    // it is lost to the caller unless kept elsewhere. Without a reply it is unchanged.
    DWORD windowProp(std::uint64_t window, WindowPropOp op, std::u16string_view name, std::uint64_t& value) override
    {
        Writer w(Op::WindowProp);
        w.u64(window);
        w.u32(static_cast<std::uint32_t>(op));
        w.text(name);
        w.u64(value);
        return call(w, Op::WindowProp, [&](Reader& r, DWORD) { value = r.u64(); });
    }

    DWORD setTimer(std::uint64_t window, std::uint64_t id, UINT elapseMs, std::uint64_t timerProc) override
    {
        Writer w(Op::SetTimer);
        w.u64(window);
        w.u64(id);
        w.u32(elapseMs);
        // The procedure's address has a meaning in this process only. To the daemon it is a number
        // to hand back.
        w.u64(timerProc);
        return call(w, Op::SetTimer);
    }

    DWORD killTimer(std::uint64_t window, std::uint64_t id) override
    {
        Writer w(Op::KillTimer);
        w.u64(window);
        w.u64(id);
        return call(w, Op::KillTimer);
    }

    DWORD setThreadTimer(std::uint64_t id, UINT elapseMs, std::uint64_t timerProc, std::uint64_t& outId) override
    {
        Writer w(Op::SetThreadTimer);
        w.u64(id);
        w.u32(elapseMs);
        w.u64(timerProc);
        // The id comes from the reply and may differ from the one passed in, so killThreadTimer()
        // has to be given this one.
        return call(w, Op::SetThreadTimer, [&](Reader& r, DWORD) { outId = r.u64(); });
    }

    DWORD killThreadTimer(std::uint64_t id) override
    {
        Writer w(Op::KillThreadTimer);
        w.u64(id);
        return call(w, Op::KillThreadTimer);
    }

    // Unlike postThreadMessage(), it names no thread; the window in the message has to lead to
    // one.
    DWORD postMessage(const ThreadMessage& m) override
    {
        Writer w(Op::PostMessage);
        wire::writeMessage(w, m);
        return call(w, Op::PostMessage);
    }

    DWORD sendMessage(const ThreadMessage& m, SendOutcome& out) override
    {
        Writer w(Op::SendMessage);
        wire::writeMessage(w, m);
        // Cleared first, so after a lost connection the caller does not act on an earlier outcome.
        out = SendOutcome{};
        return call(w, Op::SendMessage, [&](Reader& r, DWORD) { out = wire::readOutcome(r); });
    }

    DWORD continueSend(SendOutcome& out) override
    {
        // Names no message: the daemon can tell which send is meant only by the connection, so it
        // has to come from the thread that called sendMessage().
        Writer w(Op::ContinueSend);
        out = SendOutcome{};
        return call(w, Op::ContinueSend, [&](Reader& r, DWORD) { out = wire::readOutcome(r); });
    }

    DWORD replyMessage(std::uint64_t replyId, LONG_PTR result) override
    {
        Writer w(Op::ReplyMessage);
        w.u64(replyId);
        // Sent as a signed 64-bit number, so a result of -1 arrives as -1 from a 32-bit process as
        // well.
        w.i64(result);
        return call(w, Op::ReplyMessage);
    }

    // --- Plug and Play -------------------------------------------------------------------------

    DWORD enumerateInterfaces(const GUID& interfaceClass, bool presentOnly, std::vector<DeviceInterfaceInfo>& out) override
    {
        Writer w(Op::EnumerateInterfaces);
        wire::writeGuid(w, interfaceClass);
        w.u32(presentOnly);
        // Empty after a request that got no reply; otherwise it is replaced by the reply's list.
        out.clear();
        return call(w, Op::EnumerateInterfaces, [&](Reader& r, DWORD) { out = wire::readInterfaces(r); });
    }

    DWORD enumerateDevices(const GUID* setupClass, std::vector<DeviceInfo>& out) override
    {
        Writer w(Op::EnumerateDevices);
        // The flag tells a null class from a given one, as the GUID field is in the frame either
        // way.
        w.u32(setupClass != nullptr);
        wire::writeGuid(w, setupClass ? *setupClass : GUID{});
        out.clear();
        return call(w, Op::EnumerateDevices, [&](Reader& r, DWORD) { out = wire::readDevices(r); });
    }

    DWORD deviceStatus(DWORD devInst, ULONG& status, ULONG& problem) override
    {
        Writer w(Op::DeviceStatus);
        w.u32(devInst);
        // Both numbers are set from the reply whatever its status, and neither changes if there is
        // none.
        return call(w, Op::DeviceStatus, [&](Reader& r, DWORD) {
            status = r.u32();
            problem = r.u32();
        });
    }

    DWORD locateDevice(std::u16string_view instancePath, DWORD& devInst) override
    {
        Writer w(Op::LocateDevice);
        w.text(instancePath);
        // devInst is the number that the other device requests take. It is written for a failing
        // status too, so the status has to be tested before it is used.
        return call(w, Op::LocateDevice, [&](Reader& r, DWORD) { devInst = r.u32(); });
    }

    DWORD removeDevice(DWORD devInst) override
    {
        Writer w(Op::RemoveDevice);
        w.u32(devInst);
        return call(w, Op::RemoveDevice, [](Reader&, DWORD) {});
    }

    DWORD reenumerateDevice(DWORD devInst) override
    {
        Writer w(Op::ReenumerateDevice);
        w.u32(devInst);
        return call(w, Op::ReenumerateDevice, [](Reader&, DWORD) {});
    }

    DWORD registerDeviceNotification(std::uint64_t recipient, const GUID* interfaceClass, std::uint64_t& id) override
    {
        Writer w(Op::RegisterDeviceNotification);
        w.u64(recipient);
        // The same form as in enumerateDevices(): a flag, then a GUID that counts only if the flag
        // is 1.
        w.u32(interfaceClass != nullptr);
        wire::writeGuid(w, interfaceClass ? *interfaceClass : GUID{});
        // The id is what unregisterDeviceNotification() takes, and 0 is left if no reply came.
        id = 0;
        return call(w, Op::RegisterDeviceNotification, [&](Reader& r, DWORD) { id = r.u64(); });
    }

    DWORD unregisterDeviceNotification(std::uint64_t id) override
    {
        Writer w(Op::UnregisterDeviceNotification);
        w.u64(id);
        return call(w, Op::UnregisterDeviceNotification);
    }

private:
    const std::string path_;
    const OnLostMachine onLost_;
    const int processFd_;
    const DWORD processId_;
    const UINT codePage_;
    const std::int64_t clockBase_;
    // Released after the destructor's body, so after the completion thread, which may still let go
    // of arena copies, has been joined.
    std::unique_ptr<ClientArena> arena_;
    const std::int64_t arenaDelta_;  // the daemon's address of an arena byte minus this process's
    // Written into each link, so link() can recognise those of this client.
    const std::uint64_t generation_;
    // Turned on by the first report and not reset, since a client does not connect again.
    std::atomic<bool> lostReported_{false};

    // The address rules of the files this process has used, by handle.
    std::mutex rulesMutex_;
    // The threads of CreateThread by their first handle, and by id until each attaches.
    std::mutex localMutex_;
    // An entry goes when its handle is closed. setThreadPriority() and waitOnOwnThreads() know
    // this process's threads only through this map.
    std::unordered_map<HandleValue, std::shared_ptr<LocalThread>> localByHandle_;
    std::unordered_map<DWORD, std::shared_ptr<LocalThread>> localById_;
    // Guarded by rulesMutex_, not by the localMutex_ that stands above the thread maps.
    std::unordered_map<HandleValue, std::shared_ptr<const std::vector<RequestPointerRule>>> fileRules_;
    // Overlapped requests in flight, by cookie; their ends arrive on the process channel.
    std::mutex pendingMutex_;
    // Whoever takes an entry out under the lock, deviceIo() or completionLoop(), is the one to
    // write that request's end, so it is written once.
    std::unordered_map<std::uint64_t, std::unique_ptr<PendingIo>> pending_;
    // Starts at 1, because synchronous requests send 0 in the cookie's place.
    std::atomic<std::uint64_t> nextCookie_{1};
    std::mutex channelMutex_;  // writers of the process channel
    std::once_flag completionsOnce_;
    std::thread completions_;
    std::thread watcher_;  // a program's wait for the machine's end (OnLostMachine::EndProgram)
    // Set once, by the destructor, and read by the threads it is about to join.
    std::atomic<bool> closing_{false};
    std::atomic<std::uint64_t> delivered_{0};  // overlapped ends written into this process so far
};

std::u16string ownImageName()
{
    char buf[4096];
    // readlink adds no terminating zero, so the text's length is taken from n. If the link cannot
    // be read, the name becomes "program.exe".
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("program");
    const auto slash = path.rfind('/');
    if (slash != std::string::npos) path = path.substr(slash + 1);
    std::u16string s;
    for (unsigned char c : path) s += static_cast<char16_t>(c);
    // A program laid out under its Windows name ("jmdcm.exe" on the drive) keeps its one extension.
    if (s.size() > 4 && sim::equalsIgnoreCase(s.substr(s.size() - 4), u".exe")) return s;
    // For example /usr/bin/viewer gives viewer.exe, while viewer.EXE was returned above with its
    // case kept.
    return s + u".exe";
}

}  // namespace

std::string defaultSimhostSocketDirectory()
{
    // A value that is unset, empty or relative is passed over, since a relative one would mean
    // another folder after each change of directory.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') return std::string(runtime) + "/jemora-simhost";
    // The user id in the name keeps the folders of several users apart in the common /tmp.
    return "/tmp/jemora-simhost-" + std::to_string(getuid());
}

std::string defaultSimhostSocketPath()
{
    return defaultSimhostSocketDirectory() + "/simhost.sock";
}

// Returns a connected descriptor that the caller has to close, or -1 with error set. Both the
// process channel and each thread's link start here.
int connectSimhostSocket(const std::string& path, std::string& error)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its final zero: with the 108 bytes that Linux gives sun_path, 107
    // are the longest accepted. The copy below relies on this.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        error = "socket path too long or empty";
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Closed on exec, because a copy inherited by another program would keep the connection open
    // after this process has ended, and the daemon would not see it end.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errnoText("socket");
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = errnoText("connect");
        ::close(fd);
        return -1;
    }
    // Only a daemon of this user is the machine.
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies these ids for the other end of the socket. If they cannot be had, the
    // connection is refused too, with the same text.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        error = "the socket's daemon runs as another user";
        ::close(fd);
        return -1;
    }
    return fd;
}

std::unique_ptr<SystemCalls> connectSimhost(const std::string& path, std::string& error, OnLostMachine onLost)
{
    // Comes before the connect, because the hello carries the arena's size and address and its
    // descriptor goes with it.
    auto arena = std::make_unique<ClientArena>();
    if (!arena->create()) {
        error = errnoText("shared-memory arena");
        return nullptr;
    }
    const int fd = connectSimhostSocket(path, error);
    if (fd < 0) return nullptr;
    wire::HelloProcess hello{};
    hello.bitness = static_cast<std::uint32_t>(sizeof(void*) * 8);
    if (const char* attach = std::getenv(kSimhostProcessVariable)) {
        // Text that is no number gives 0, the same as without the variable.
        hello.attachProcessId = static_cast<std::uint32_t>(std::strtoul(attach, nullptr, 10));
        unsetenv(kSimhostProcessVariable);  // for this process only, not for the programs it starts
    }
    hello.arenaSize = arena->size();
    hello.arenaBase = reinterpret_cast<std::uintptr_t>(arena->base());
    Writer w(Op::HelloProcess);
    w.raw(&hello, sizeof hello);
    w.text(ownImageName());
    w.finish();
    const int arenaFd = arena->fd();
    wire::FrameHeader h{};
    std::vector<std::uint8_t> payload;
    // The descriptor travels with the frame, which lets the daemon map the same memory. This
    // process keeps its own.
    if (!wire::writeFrame(fd, w.frame(), &arenaFd, 1)) {
        error = errnoText("write");
        ::close(fd);
        return nullptr;
    }
    const wire::ReadStatus s = wire::readFrame(fd, h, payload);
    wire::HelloProcessReply reply{};
    if (s != wire::ReadStatus::Ok) {
        error = wire::describe(s);
    } else if (h.opcode == static_cast<std::uint16_t>(Op::Error)) {
        Reader r(payload.data(), payload.size());
        error.clear();
        // Other characters are reduced to one question mark per UTF-16 unit, so an accented letter
        // gives one and a surrogate pair two.
        for (char16_t c : r.text()) error += c < 0x80 ? static_cast<char>(c) : '?';
    } else if (h.opcode != (static_cast<std::uint16_t>(Op::HelloProcess) | wire::kReplyFlag) || payload.size() != sizeof reply) {
        // Covers a wrong opcode as well as a reply of another size, which could not be copied into
        // the struct below.
        error = "unexpected answer to the process hello";
    } else {
        std::memcpy(&reply, payload.data(), sizeof reply);
        if (reply.status == ERROR_SUCCESS) {
            // A program of the machine: its time-critical threads go into the host's real-time
            // class as the daemon's do (where the host allows it; sim/realtime.h).
            (void)enableRealTime();  // refused: the threads run as before, which the status says
            // The client now owns the descriptor and the arena. The paths that do not return here
            // go on to the close below, and the arena goes with its pointer.
            auto client = std::make_unique<SocketClient>(path, fd, reply, std::move(arena), onLost);
            // Called on the finished object, since the watcher thread uses the client's members
            // from its first step.
            client->watchMachine();
            return client;
        }
        error = "the daemon refused the process (error " + std::to_string(reply.status) + ")";
    }
    ::close(fd);
    return nullptr;
}

}  // namespace sim

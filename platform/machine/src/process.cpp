/*
 * Keeps a simulated process from construction to exit, and tells which process the calling thread
 * acts for. Each Process enters a global set of live ones, through which a bare pointer can be
 * checked and turned into a reference. A thread without a process of its own falls back to the
 * default machine's default process. Exit runs once and signals the process header last, after the
 * requests are cancelled and the handles closed.
 */
#include "sim/process.h"

#include <algorithm>

#include <mutex>
#include <unordered_set>

#include "sim/machine.h"
#include "sim/syscalls.h"
#include "sim/thread.h"

namespace sim {

std::unique_ptr<SystemCalls> makeInProcessSystemCalls(Process& process);
void cancelProcessRequests(Process& process, DWORD threadId);

namespace {
std::mutex gLiveMutex;
std::unordered_set<Process*>& live()
{
    // Never deleted, so processes destroyed during static destruction can still take themselves
    // out of the set.
    static auto* s = new std::unordered_set<Process*>;
    return *s;
}
}  // namespace

Process::Process(Machine& machine, DWORD id, std::u16string imageName, int bitness)
    : Object(kProcessType), machine_(machine), id_(id), imageName_(std::move(imageName)), bitness_(bitness), handles_(*this)
{
    initializeTermination(header_, DispatcherType::Process, this);
    systemCalls_ = makeInProcessSystemCalls(*this);
    std::lock_guard<std::mutex> g(gLiveMutex);
    live().insert(this);
}

bool referenceLiveProcess(Process* p, Ref<Process>& out) noexcept
{
    std::lock_guard<std::mutex> g(gLiveMutex);
    // p may dangle, so it is looked up by value before it is touched. The destructor erases it
    // under the same lock, so a pointer found here still has its memory; tryAddRef then refuses
    // one whose last reference is gone.
    if (!live().count(p) || !p->tryAddRef()) return false;
    out = Ref<Process>::adopt(p);
    return true;
}

Process::~Process()
{
    {
        std::lock_guard<std::mutex> g(gLiveMutex);
        live().erase(this);
    }
    handles_.closeAll();
    machine_.forget(this);
}

void Process::exit(DWORD exitCode)
{
    // Only the first caller gets past this; later calls return at once and their exit codes are
    // dropped.
    if (exited_.exchange(true)) return;
    exitCode_.store(exitCode);
    // Its requests in flight are cancelled, then its handles close (CLEANUP, CLOSE).
    cancelProcessRequests(*this, 0);
    handles_.closeAll();
    signalTermination(header_);
}

UserMemory::~UserMemory() = default;

void* Process::userToSystem(std::uint64_t address, std::size_t length) noexcept
{
    if (address == 0) return nullptr;
    if (!userMemory_) {
        // Without a UserMemory only null and wrapping ranges are refused: 0xFFFFFFFFFFFFF000 plus
        // 0x2000 wraps to 0x1000, below the start, so the result is null.
        if (address + length < address) return nullptr;
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
    }
    return userMemory_->reaches(address, length) ? reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)) : nullptr;
}

void Process::setUserMemory(std::shared_ptr<UserMemory> memory) noexcept
{
    userMemory_ = std::move(memory);
}

DWORD Process::exitCode() const noexcept
{
    return exitCode_.load();
}

Process& currentProcess() noexcept
{
    ThreadContext& t = currentThread();
    if (t.process) return *t.process;
    return Machine::defaultMachine().defaultProcess();
}

Ref<Process> currentProcessRef() noexcept
{
    return Ref<Process>(&currentProcess());
}

Ref<Process> setCurrentProcess(Ref<Process> process) noexcept
{
    // Hands back the old binding so that the caller can restore it. A null process returns the
    // thread to the default one.
    ThreadContext& t = currentThread();
    Ref<Process> previous = std::move(t.process);
    t.process = std::move(process);
    return previous;
}

Machine& currentMachine() noexcept
{
    return currentProcess().machine();
}

void Process::addThread(DWORD threadId)
{
    std::lock_guard<std::mutex> g(threadsMutex_);
    const auto at = std::lower_bound(threads_.begin(), threads_.end(), threadId);
    // Keeps the ids sorted and unique, as the binary searches need: with {4, 12}, adding 8 puts it
    // before 12, and adding 12 again changes nothing.
    if (at == threads_.end() || *at != threadId) threads_.insert(at, threadId);
}

void Process::removeThread(DWORD threadId)
{
    std::lock_guard<std::mutex> g(threadsMutex_);
    const auto at = std::lower_bound(threads_.begin(), threads_.end(), threadId);
    if (at != threads_.end() && *at == threadId) threads_.erase(at);
}

std::vector<DWORD> Process::threadIds() const
{
    std::lock_guard<std::mutex> g(threadsMutex_);
    return threads_;
}

}  // namespace sim

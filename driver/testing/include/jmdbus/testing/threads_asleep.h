// Test support: waits until every other thread of the test's OS process is asleep at one instant.
// A test that steps a manual clock calls it after each step, so that machine time moves on only as
// fast as the threads the step woke (drivers, system workers, the libraries' message, watcher and
// worker threads) do their work, however the host shares its cores out: time a thread spends
// runnable without a core counts as work not yet done, not as machine time passed.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace jmdbus::testing {

// While one lives on a thread, the waits below do not wait for that thread: a test's own driving
// threads (the thread that runs the test while another moves the clock, a thread that churns on
// purpose beside the machine's work), which never sleep until the test lets them.
class NotWaitedFor {
public:
    NotWaitedFor() : tid_(long(::syscall(SYS_gettid)))
    {
        std::lock_guard g(mutex());
        ids().insert(tid_);
    }
    ~NotWaitedFor()
    {
        std::lock_guard g(mutex());
        ids().erase(ids().find(tid_));
    }
    NotWaitedFor(const NotWaitedFor&) = delete;
    NotWaitedFor& operator=(const NotWaitedFor&) = delete;

    static std::multiset<long> now()
    {
        std::lock_guard g(mutex());
        return ids();
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::multiset<long>& ids()
    {
        static std::multiset<long> s;
        return s;
    }
    long tid_;
};

// The other threads of this OS process as the kernel schedules them, read from /proc/self/task.
class ProcessThreads {
public:
    // One look at a thread: whether it can run (running, or runnable and waiting for a core), and
    // how many times it has been given a core so far.
    struct Look {
        bool runnable = false;
        unsigned long long runs = 0;
        bool operator==(const Look&) const = default;
    };
    using Looks = std::map<long, Look>;

    ~ProcessThreads()
    {
        for (auto& [tid, f] : files_) close(f);
    }

    // Every thread but the caller and those not waited for, by Linux thread id (one that ends
    // meanwhile is left out). With stopAtRunnable the look ends at the first thread that can run.
    Looks look(bool stopAtRunnable)
    {
        Looks looks;
        const long self = long(::syscall(SYS_gettid));
        const std::multiset<long> skipped = NotWaitedFor::now();
        DIR* d = ::opendir("/proc/self/task");
        if (!d) return looks;
        std::map<long, Files> seen;
        bool stopped = false;
        while (const dirent* e = ::readdir(d)) {
            char* end = nullptr;
            const long tid = std::strtol(e->d_name, &end, 10);
            if (end == e->d_name || *end || tid == self || skipped.count(tid)) continue;
            auto it = files_.find(tid);
            Files f = it == files_.end() ? open(tid) : it->second;
            if (it != files_.end()) files_.erase(it);
            Look l;
            if (!read(f, l)) {
                close(f);  // a thread that ended, or a new one with an ended one's id: opened again next time
                continue;
            }
            seen.emplace(tid, f);
            looks.emplace(tid, l);
            if (stopAtRunnable && l.runnable) {
                stopped = true;
                break;
            }
        }
        ::closedir(d);
        if (stopped) {
            // The threads not looked at keep their files for the next look.
            files_.merge(seen);
        } else {
            for (auto& [tid, f] : files_) close(f);  // threads that ended
            files_.swap(seen);
        }
        return looks;
    }

    // The threads of a look that can run, by name, for a failure message.
    static std::string runnable(const Looks& looks)
    {
        std::string out;
        for (const auto& [tid, l] : looks) {
            if (!l.runnable) continue;
            char path[64], name[64] = "?";
            std::snprintf(path, sizeof path, "/proc/self/task/%ld/comm", tid);
            if (const int fd = ::open(path, O_RDONLY | O_CLOEXEC); fd >= 0) {
                const ssize_t n = ::read(fd, name, sizeof name - 1);
                ::close(fd);
                name[n > 0 ? n : 0] = 0;
                name[std::strcspn(name, "\n")] = 0;
            }
            out += std::to_string(tid) + " (" + name + ") ";
        }
        return out;
    }

private:
    struct Files {
        int stat = -1;
        int schedstat = -1;
    };
    static Files open(long tid)
    {
        char path[64];
        Files f;
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
        f.stat = ::open(path, O_RDONLY | O_CLOEXEC);
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/schedstat", tid);
        f.schedstat = ::open(path, O_RDONLY | O_CLOEXEC);
        return f;
    }
    static void close(Files& f)
    {
        if (f.stat >= 0) ::close(f.stat);
        if (f.schedstat >= 0) ::close(f.schedstat);
        f = Files{};
    }
    // The state from stat (after the name in parentheses, which may hold anything) and the run
    // count, the third field of schedstat.
    static bool read(const Files& f, Look& l)
    {
        char buffer[512];
        if (f.stat < 0 || f.schedstat < 0) return false;
        ssize_t n = ::pread(f.stat, buffer, sizeof buffer - 1, 0);
        if (n <= 0) return false;
        buffer[n] = 0;
        const char* state = std::strrchr(buffer, ')');
        if (!state || state[1] != ' ') return false;
        // A thread in uninterruptible sleep waits for the kernel (a page fault behind the address
        // space's lock, which the sanitizers' mappings make frequent on a loaded host), not for
        // the machine: it goes on with its work as soon as the kernel lets it.
        l.runnable = state[2] == 'R' || state[2] == 'D';
        n = ::pread(f.schedstat, buffer, sizeof buffer - 1, 0);
        if (n <= 0) return false;
        buffer[n] = 0;
        unsigned long long onCpu = 0, waiting = 0;
        return std::sscanf(buffer, "%llu %llu %llu", &onCpu, &waiting, &l.runs) == 3;
    }

    std::map<long, Files> files_;
};

// Waits (real time, at most realTimeout) until two looks in a row find no other thread of the
// process able to run and none given a core in between: then all of them slept at one instant, and
// none wakes before something outside them does (a clock step, the test's next call, a real-time
// sleep ending). A thread asleep on the machine's manual clock counts as asleep, so this never waits
// for work that only the next clock step can end. A thread that polls in real time (a short sleep
// in a loop) is given a core between almost any two looks: after a millisecond without such a pair
// two looks in a row that find no thread able to run will do. False on the time-out (busy: the
// threads that could still run).
inline bool waitThreadsAsleep(std::chrono::nanoseconds realTimeout = std::chrono::seconds(10), std::string* busy = nullptr)
{
    static std::mutex m;
    static ProcessThreads threads;
    static std::chrono::steady_clock::duration fastestPerThread = std::chrono::milliseconds(1);
    std::lock_guard g(m);
    const auto start = std::chrono::steady_clock::now();
    auto asleep = [](const ProcessThreads::Looks& looks) {
        for (const auto& [tid, l] : looks)
            if (l.runnable) return false;
        return true;
    };
    ProcessThreads::Looks before;
    bool first = true;
    for (;;) {
        // A look reads the threads one after another. One that took long (the looking thread lost
        // its core midway, which a loaded host makes common) may have seen each thread asleep at
        // its own instant while work passed from one to the next between the reads: it does not
        // count as quiet. Long is against the fastest look so far, a thread at a time (the reads'
        // cost depends on the build: ThreadSanitizer makes them several times slower).
        const auto lookStart = std::chrono::steady_clock::now();
        ProcessThreads::Looks now = threads.look(true);
        const auto lookTime = std::chrono::steady_clock::now() - lookStart;
        const std::int64_t looked = std::int64_t(now.size()) + 1;
        fastestPerThread = std::min(fastestPerThread, lookTime / looked);
        const bool quiet = asleep(now) && lookTime <= 4 * fastestPerThread * looked + std::chrono::microseconds(200);
        const auto spent = std::chrono::steady_clock::now() - start;
        if (quiet && !first && (now == before || spent >= std::chrono::milliseconds(1))) return true;
        if (spent >= realTimeout) {
            if (busy) *busy = ProcessThreads::runnable(threads.look(false));
            return false;
        }
        if (!quiet) std::this_thread::sleep_for(std::chrono::microseconds(20));  // the cores to the threads that work
        first = !quiet;
        before = std::move(now);
    }
}

}  // namespace jmdbus::testing

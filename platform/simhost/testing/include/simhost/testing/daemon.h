// Test helpers: a simhost daemon on a private socket, client programs, and this test process as a client.
#pragma once

#include <fcntl.h>
#include <jmbase/buildpaths.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/realtime.h"
#include "sim/simhost.h"
#include "sim/syscalls.h"

extern char** environ;

namespace simhost::testing {

// A private folder (0700), removed at the end.
struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/simhost-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// The environment of a program the tests and benchmarks start. Their daemons and programs keep
// normal scheduling (JM_REALTIME=off) unless the person running them set JM_REALTIME: many daemons
// run at once beside the build, and a sanitizer build's real-time threads would take whole
// processors of a two-core machine from the rest of the run. CTest sets JM_REALTIME=off for every
// test already; the benchmarks run outside it and get the setting here. The real-time class itself
// has a test of its own.
inline std::vector<std::string> environmentWith(std::vector<std::string> extra)
{
    const std::string realTime = std::string(sim::kRealTimeVariable) + "=";
    bool asked = std::getenv(sim::kRealTimeVariable) != nullptr;
    for (const auto& x : extra) asked = asked || x.compare(0, realTime.size(), realTime) == 0;
    if (!asked) extra.push_back(realTime + "off");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const auto& x : extra) {
            const auto eq = x.find('=');
            if (std::strncmp(*e, x.c_str(), eq + 1) == 0) replaced = true;
        }
        if (!replaced) env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// A program run with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string buffered;

    static Child spawn(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& stderrFile = "")
    {
        Child c;
        int p[2];
        if (pipe(p) != 0) return c;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_addclose(&fa, p[0]);
        if (!stderrFile.empty()) posix_spawn_file_actions_addopen(&fa, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<std::string> argStore{exe};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore = env;
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&c.pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(p[1]);
        c.out = p[0];
        return c;
    }

    Child() = default;
    Child(Child&& o) noexcept : pid(std::exchange(o.pid, -1)), out(std::exchange(o.out, -1)), buffered(std::move(o.buffered)) {}
    Child& operator=(Child&& o) noexcept
    {
        std::swap(pid, o.pid);
        std::swap(out, o.out);
        std::swap(buffered, o.buffered);
        return *this;
    }
    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }

    // The next line of output ("" after timeout or end of output).
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto nl = buffered.find('\n'); nl != std::string::npos) {
                std::string line = buffered.substr(0, nl);
                buffered.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return "";
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) return "";
            char buf[256];
            const ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0) return "";
            buffered.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Exit status (-1 when it did not end within the time; then it is killed).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (pid > 0) {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }

    void kill()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

// The daemon on a private socket in its own folder.
struct Daemon {
    TempDir dir;
    std::string socket = dir.path + "/run/simhost.sock";
    std::string state = dir.path + "/state";
    std::string log = dir.path + "/simhost.log";
    Child process;

    Daemon() { mkdir((dir.path + "/run").c_str(), 0700); }
    ~Daemon() { stop(); }

    // The build's drivers bound at start (--builtin-drivers), as every daemon test had them before the
    // driver store; the installation tools' tests clear it and install the package.
    bool builtinDrivers = true;

    bool start(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"--socket", socket, "--state", state, "--save-interval", "100"};
        if (builtinDrivers) args.push_back("--builtin-drivers");
        args.insert(args.end(), extra.begin(), extra.end());
        process = Child::spawn(SIMHOST_EXE, args, environmentWith({}), log);
        if (process.pid <= 0) return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            std::string error;
            const int fd = sim::connectSimhostSocket(socket, error);
            if (fd >= 0) {
                close(fd);
                return true;
            }
            int status;
            if (waitpid(process.pid, &status, WNOHANG) == process.pid) {
                process.pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Stops it as simctl would (SIGTERM is the same path); its exit status.
    int stop()
    {
        if (process.pid <= 0) return 0;
        ::kill(process.pid, SIGTERM);
        return process.wait(std::chrono::seconds(20));
    }

    bool alive() { return process.pid > 0 && waitpid(process.pid, nullptr, WNOHANG) == 0; }

    std::string logText() const
    {
        std::ifstream f(log);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    std::vector<std::string> clientEnvironment() const
    {
        return environmentWith({std::string(sim::kSimhostSocketVariable) + "=" + socket});
    }

    Child client(const std::vector<std::string>& args) const { return Child::spawn(TESTCLIENT_EXE, args, clientEnvironment(), log); }

#ifdef SIMCTL_EXE
    // simctl's standard output for args (its standard error goes to the daemon's log); status (when
    // given) receives its exit status.
    std::string simctl(const std::vector<std::string>& args, int* status = nullptr) const
    {
        std::vector<std::string> all{"--socket", socket};
        all.insert(all.end(), args.begin(), args.end());
        Child c = Child::spawn(SIMCTL_EXE, all, clientEnvironment(), log);
        std::string out;
        for (std::string line = c.readLine(std::chrono::seconds(30)); !line.empty(); line = c.readLine(std::chrono::seconds(30)))
            out += line + "\n";
        const int s = c.wait(std::chrono::seconds(30));
        if (status) *status = s;
        return out;
    }
#endif

    // A program's start as a client, for the start-up benchmarks: starts exe with JM_SCREENSHOT_DIR
    // naming a new folder and waits until the picture `picture` is there (the programs write their
    // pictures once their window has been shown). Returns the microseconds from the start to then,
    // or -1, with the daemon's log on stderr, when it is not there within `timeout`. The program is
    // then ended, and gone from the machine (its mutexes too) before this returns.
    double timeUntilPicture(const std::string& exe, const std::string& picture, std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        using Clock = std::chrono::steady_clock;
        const std::string folder = dir.path + "/shown" + std::to_string(++launches_);
        std::vector<std::string> env = clientEnvironment();
        env.push_back("JM_SCREENSHOT_DIR=" + folder);
        const auto start = Clock::now();
        Child p = Child::spawn(exe, {}, env, log);
        double us = -1;
        while (p.pid > 0 && Clock::now() - start < timeout) {
            if (std::filesystem::exists(folder + "/" + picture)) {
                us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const std::string left = "left: " + std::filesystem::path(exe).filename().string() + ".exe, pid " + std::to_string(p.pid) + " ";
        const bool started = p.pid > 0;
        p.kill();
        while (started && logText().find(left) == std::string::npos && Clock::now() - start < 2 * timeout)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (us < 0) std::fprintf(stderr, "%s: no \"%s\"\n%s", exe.c_str(), picture.c_str(), logText().c_str());
        return us;
    }

private:
    int launches_ = 0;
};

// Makes this test process a client of the daemon for the scope.
struct ClientScope {
    std::unique_ptr<sim::SystemCalls> calls;
    std::string error;
    explicit ClientScope(const std::string& socket)
    {
        calls = sim::connectSimhost(socket, error);
        if (calls) sim::setProcessSystemCalls(calls.get());
    }
    ~ClientScope()
    {
        sim::setProcessSystemCalls(nullptr);
        calls.reset();
    }
    explicit operator bool() const { return calls != nullptr; }
};

}  // namespace simhost::testing

// The installation package on a fresh machine: simsetup install from the medium puts the system on
// C: and starts it, the programs run from the drive with no deliverable of the build mapped, the Run
// key starts the launcher at the next start, ASIO plays from C:, uninstall is refused while a client
// holds the bus, and afterwards takes down everything but the user's own settings.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <setupapi.h>
#include <windows.h>

#include <jmdbus/jmdbus.h>
#include <simhost/testing/daemon.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "jmwin32/testing.h"

namespace {

namespace fs = std::filesystem;
using simhost::testing::Child;

struct Package : ::testing::Test {
    simhost::testing::Daemon daemon;

    void SetUp() override
    {
        daemon.builtinDrivers = false;
        ASSERT_TRUE(daemon.start({"--media", JM_PACKAGE_DIR})) << daemon.logText();
    }
    // A program of the build run as a client; its exit code and what it wrote.
    int run(const std::string& exe, const std::vector<std::string>& args, std::string* output = nullptr,
            std::chrono::seconds timeout = std::chrono::seconds(120))
    {
        Child c = Child::spawn(exe, args, daemon.clientEnvironment(), daemon.log);
        // Its output until it ends (the programs it starts may keep the pipe open longer).
        std::string out;
        int status = -1;
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (bool ended = false; !ended;) {
            status = c.wait(std::chrono::milliseconds(0));
            ended = status != -1 || std::chrono::steady_clock::now() > until;
            pollfd p{c.out, POLLIN, 0};
            while (poll(&p, 1, ended ? 0 : 50) > 0) {
                char buffer[4096];
                const ssize_t n = read(c.out, buffer, sizeof buffer);
                if (n <= 0) break;
                out.append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (output) *output = out;
        return status == -1 ? c.wait(std::chrono::seconds(1)) : status;
    }
    // The status once check holds of it (or after timeout).
    template <class Check>
    std::string statusWhen(Check check, std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        std::string s;
        const auto until = std::chrono::steady_clock::now() + timeout;
        do {
            s = daemon.simctl({"status"});
            if (check(s)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < until);
        return s;
    }
    // The files and folders of drive C:, relative to its folder.
    std::set<std::string> driveFiles() const
    {
        std::set<std::string> out;
        const fs::path root = fs::path(daemon.state) / "drive-c";
        for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
        return out;
    }
    // The host pid of a running process of the machine with its image, from the status ("  7
    // jmdcm.exe (pid 1234, 64-bit, ..., not elevated): C:\...").
    static int pidOf(const std::string& status, const std::string& image, std::string* line = nullptr)
    {
        std::smatch m;
        const std::regex re("\\n +[0-9]+ " + image + " \\(pid ([0-9]+),[^\\n]*");
        if (!std::regex_search(status, m, re)) return 0;
        if (line) *line = m.str(0);
        return std::stoi(m.str(1));
    }
    static bool streaming(const std::string& s)
    {
        std::ptrdiff_t receivers = 0;
        for (std::size_t at = s.find("receive channel "); at != std::string::npos; at = s.find("receive channel ", at + 1))
            if (s.find(", running: ", at) < s.find('\n', at)) ++receivers;
        return receivers >= 2 && std::regex_search(s, std::regex("transmit channel [0-9]+, [0-9]+ Hz, .*, running: [1-9]")) &&
               std::regex_search(s, std::regex("AUDIOSTREAM&ADAPTER_01\\\\.*started"));
    }
    // The deliverables of the package: the build's files its links name.
    static std::set<std::string> deliverables()
    {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(JM_PACKAGE_DIR, fs::directory_options::follow_directory_symlink)) {
            std::error_code error;
            if (fs::is_regular_file(e.path(), error)) out.insert(fs::canonical(e.path(), error).string());
        }
        return out;
    }
    static std::string readText(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A process of ours runs the image on C: and maps no deliverable of the build.
    void expectRunsFromTheDrive(const std::string& status, const std::string& image, const std::set<std::string>& built)
    {
        std::string line;
        const int pid = pidOf(status, image, &line);
        ASSERT_GT(pid, 0) << image << " does not run\n" << status;
        EXPECT_NE(line.find("not elevated): " + daemon.state + "/drive-c/Program Files (x86)/Jemora/DOVodizu/" + image), std::string::npos)
            << line;
        const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe");
        EXPECT_EQ(exe.string().rfind(daemon.state + "/drive-c/", 0), 0u) << image << " runs " << exe;
        std::istringstream maps(readText("/proc/" + std::to_string(pid) + "/maps"));
        for (std::string mapLine; std::getline(maps, mapLine);) {
            const std::size_t slash = mapLine.find('/');
            if (slash == std::string::npos) continue;
            std::string file = mapLine.substr(slash);
            if (const std::size_t deleted = file.find(" (deleted)"); deleted != std::string::npos) file.resize(deleted);
            EXPECT_EQ(built.count(file), 0u) << image << " maps the build's " << file;
        }
    }
};

TEST_F(Package, InstallRunsTheSystemFromTheDriveAndUninstallTakesItDown)
{
    const std::set<std::string> freshFiles = driveFiles();
    const std::string freshRegistry = daemon.simctl({"reg", "list", "HKLM"});
    ASSERT_NE(freshRegistry.find("HKLM\\SOFTWARE"), std::string::npos) << freshRegistry;
    const std::set<std::string> built = deliverables();
    ASSERT_GT(built.size(), 20u);

    std::string out;
    ASSERT_EQ(run(SIMSETUP_EXE, {"install"}, &out), 0) << out << daemon.logText();
    EXPECT_NE(out.find("simsetup: installed version 1.6.3"), std::string::npos) << out;
    EXPECT_EQ(run(SIMSETUP_EXE, {"install"}, &out), 2) << "installed already";

    const auto systemRuns = [](const std::string& s) {
        return pidOf(s, "jmdcm.exe") && pidOf(s, "jmdtray.exe") && s.find("(driver jmdaudio, started)") != std::string::npos &&
               s.find("(driver jmdmidi, started)") != std::string::npos && streaming(s);
    };
    std::string s = statusWhen(systemRuns);
    ASSERT_TRUE(systemRuns(s)) << s << daemon.logText();
    EXPECT_NE(s.find("(driver jmdbus, started)"), std::string::npos) << s;
    expectRunsFromTheDrive(s, "jmdcm.exe", built);
    expectRunsFromTheDrive(s, "jmdtray.exe", built);
    EXPECT_EQ(daemon.simctl({"reg", "get", "HKLM\\SOFTWARE\\JEMORA\\DOVodizu", "Path"}),
              "sz:C:\\Program Files (x86)\\Jemora\\DOVodizu\\\n");
    EXPECT_EQ(daemon.simctl({"reg", "get", "HKLM\\SOFTWARE\\JEMORA\\DOVodizu\\env", "version"}), "sz:1.6.3\n");
    const std::string menu = daemon.simctl({"reg", "list", "HKLM\\SOFTWARE\\JEMORA\\DOVodizu\\Notify Icon"});
    EXPECT_NE(menu.find("Editor\n  Menu = sz:HTEditor\n  Path = sz:C:\\Program Files (x86)\\Jemora\\DOVodizu\\HTEditor.exe"),
              std::string::npos)
        << menu;

    // ASIO from the installed driver.
    ASSERT_EQ(run(ASIOHOST_EXE, {"play", "--seconds", "1"}, &out), 0) << out << daemon.logText();

    // The next start: the Run key starts the launcher, which starts the system again.
    ASSERT_EQ(daemon.stop(), 0) << daemon.logText();
    ASSERT_TRUE(daemon.start({"--media", JM_PACKAGE_DIR})) << daemon.logText();
    s = statusWhen(systemRuns);
    EXPECT_TRUE(systemRuns(s)) << s << daemon.logText();
    EXPECT_TRUE(std::regex_search(daemon.logText(),
                                  std::regex("logon started [^\\n]*drive-c/Program Files \\(x86\\)/Jemora/DOVodizu/jmdlaunchapp.exe")))
        << daemon.logText();
    expectRunsFromTheDrive(s, "jmdcm.exe", built);

    {
        // A client holding the bus: uninstall is refused.
        simhost::testing::ClientScope client(daemon.socket);
        ASSERT_TRUE(client) << client.error;
        const std::vector<std::u16string> buses = jmwin32::testing::interfacePaths(GUID_DEVINTERFACE_JMDBUS);
        ASSERT_FALSE(buses.empty());
        HANDLE bus = CreateFileW(buses.front().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(bus, INVALID_HANDLE_VALUE) << GetLastError();
        std::string refused;
        Child c = Child::spawn(SIMSETUP_EXE, {"uninstall"}, daemon.clientEnvironment(), daemon.dir.path + "/uninstall.err");
        EXPECT_EQ(c.wait(std::chrono::seconds(120)), 2);
        EXPECT_NE(readText(daemon.dir.path + "/uninstall.err").find("a program still uses the 1394 bus"), std::string::npos)
            << readText(daemon.dir.path + "/uninstall.err");
        EXPECT_TRUE(CloseHandle(bus));
    }
    // Other programs' entries put down after the install, beside the system's own in keys the install
    // or the drivers made: the uninstall leaves them.
    const std::vector<std::vector<std::string>> others = {
        {"HKLM\\SOFTWARE\\ASIO\\Other Vendor ASIO", "Description", "sz:Other Vendor ASIO"},
        {"HKLM\\SYSTEM\\CurrentControlSet\\Control\\MediaCategories\\{11111111-2222-3333-4444-555555555555}", "Name", "sz:Other In"},
        {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Other", "sz:other.exe"},
    };
    for (const auto& o : others) EXPECT_EQ(daemon.simctl({"reg", "set", o[0], o[1], o[2]}).find("reg:"), std::string::npos) << o[0];
    ASSERT_EQ(run(SIMSETUP_EXE, {"uninstall"}, &out), 0) << out << daemon.logText();
    EXPECT_NE(out.find("simsetup: uninstalled"), std::string::npos) << out;
    for (const auto& o : others) {
        EXPECT_EQ(daemon.simctl({"reg", "get", o[0], o[1]}), o[2] + "\n") << o[0] << " was taken by the uninstall";
        (void)daemon.simctl({"reg", "delete", o[0], o[1]});
    }
    // Taken away again, with the keys they kept that the fresh machine had not.
    for (const auto& o : others)
        if (o[1] != "Other") (void)daemon.simctl({"reg", "delete", o[0]});
    for (const std::string parent :
         {"HKLM\\SOFTWARE\\ASIO", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\MediaCategories", "HKLM\\SOFTWARE\\Microsoft"})
        if (freshRegistry.find(parent + "\n") == std::string::npos) (void)daemon.simctl({"reg", "delete", parent});
    s = daemon.simctl({"status"});
    EXPECT_EQ(pidOf(s, "jmdcm.exe"), 0) << s;
    EXPECT_EQ(pidOf(s, "jmdtray.exe"), 0) << s;
    EXPECT_EQ(s.find("(driver jmdbus, started)"), std::string::npos) << s;
    EXPECT_EQ(driveFiles(), freshFiles);
    EXPECT_EQ(daemon.simctl({"reg", "list", "HKLM"}), freshRegistry);
    EXPECT_EQ(run(SIMSETUP_EXE, {"uninstall"}, &out), 2) << "nothing installed any more";
}

}  // namespace

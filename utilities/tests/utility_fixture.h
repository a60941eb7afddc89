// A machine of the test's own for the desktop utilities: drive C: in a scratch folder, the install
// folder on it, stand-in programs that note each start in a file, and the machine's desktop log.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <winreg.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/desktop.h"
#include "sim/machine.h"
#include "sim/text.h"

namespace utilities::testing {

namespace fs = std::filesystem;

class UtilityFixture : public ::testing::Test {
public:
    // The install folder on C: and its Linux folder.
    static constexpr const char16_t* kInstallFolder = u"C:\\Program Files (x86)\\Jemora\\DOVodizu";
    static constexpr const char16_t* kMakerKey = u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu";

    sim::Machine machine;
    sim::Ref<sim::Process> process;
    std::string root;

    explicit UtilityFixture(const char16_t* image = u"utility.exe", int bitness = 32) : process(machine.createProcess(image, bitness)) {}

    void SetUp() override
    {
        char base[] = "/tmp/jm_utilities_XXXXXX";
        ASSERT_NE(mkdtemp(base), nullptr);
        root = base;
        fs::create_directories(root + "/c");
        machine.setDriveFolder(u'C', root + "/c", false);
        scope_ = std::make_unique<sim::ProcessScope>(process);
    }
    void TearDown() override { scope_.reset(); }
    ~UtilityFixture() override
    {
        if (!root.empty()) fs::remove_all(root);
    }

    // The Linux path of a C: path ("C:\Windows" -> <root>/c/Windows).
    std::string onDrive(std::u16string_view drivePath) const
    {
        std::string p = sim::utf16ToUtf8(drivePath.substr(3));
        for (auto& c : p) c = c == '\\' ? '/' : c;
        return root + "/c/" + p;
    }
    std::string installFolder() const { return onDrive(kInstallFolder); }
    void setInstallPath(std::u16string_view path = kInstallFolder)
    {
        ASSERT_EQ(machine.registry().setString(kMakerKey, u"Path", std::u16string(path)), DWORD(ERROR_SUCCESS));
    }

    // Registry changes by absolute path ("\\Registry\\Machine\\..."), each a Win32 code.
    LONG createKey(std::u16string_view path)
    {
        sim::RegistryStore::Key key;
        return machine.registry().createKey(nullptr, path, key);
    }
    LONG setValue(std::u16string_view path, std::u16string_view name, DWORD type, const std::vector<BYTE>& data)
    {
        sim::RegistryStore::Key key;
        if (LONG e = machine.registry().createKey(nullptr, path, key)) return e;
        return machine.registry().setValue(key, name, type, data.data(), static_cast<DWORD>(data.size()));
    }
    LONG deleteValue(std::u16string_view path, std::u16string_view name)
    {
        sim::RegistryStore::Key key = machine.registry().open(path);
        return key ? machine.registry().deleteValue(key, name) : LONG(ERROR_FILE_NOT_FOUND);
    }
    LONG deleteTree(std::u16string_view path) { return machine.registry().deleteTree(nullptr, path); }
    static std::vector<BYTE> bytesOf(std::u16string_view text, bool terminated = true)
    {
        const auto* p = reinterpret_cast<const BYTE*>(text.data());
        std::vector<BYTE> out(p, p + text.size() * 2);
        if (terminated) out.insert(out.end(), {0, 0});
        return out;
    }

    // A program at folder/name that appends one line to <name>.starts beside it each time it runs
    // (and then runs on for holdMs milliseconds when given).
    void writeProgram(const std::string& folder, const std::string& name, int holdMs = 0)
    {
        fs::create_directories(folder);
        const std::string path = folder + "/" + name;
        std::ofstream out(path);
        out << "#!/bin/sh\n";
        out << "echo started >> '" << path << ".starts'\n";
        if (holdMs > 0) out << "sleep " << holdMs / 1000.0 << "\n";
        out.close();
        fs::permissions(path, fs::perms::owner_all);
    }
    static int startsNow(const std::string& program)
    {
        std::ifstream in(program + ".starts");
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    // Waits (up to 20 s) until the program has noted `expected` starts; the count then.
    static int waitForStarts(const std::string& program, int expected)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int n = startsNow(program);
        while (n < expected && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            n = startsNow(program);
        }
        return n;
    }

    // The message boxes shown so far, each "caption|text|style".
    std::vector<std::string> messageBoxes() const
    {
        std::vector<std::string> out;
        for (const auto& e : sim::desktopEvents(const_cast<sim::Machine&>(machine))) {
            if (e.call != "MessageBox") continue;
            std::ostringstream line;
            line << sim::utf16ToUtf8(e.title) << "|" << sim::utf16ToUtf8(e.text) << "|0x" << std::hex << e.value;
            out.push_back(line.str());
        }
        return out;
    }
    // The desktop events of one call.
    std::vector<sim::DesktopEvent> events(const std::string& call) const
    {
        std::vector<sim::DesktopEvent> out;
        for (auto& e : sim::desktopEvents(const_cast<sim::Machine&>(machine)))
            if (e.call == call) out.push_back(e);
        return out;
    }

private:
    std::unique_ptr<sim::ProcessScope> scope_;
};

}  // namespace utilities::testing

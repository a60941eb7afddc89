// The stand-in host as a test drives it (vst3host/testing/hostbed.h).
#include "vst3host/testing/hostbed.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace vst3host::testing {

// An empty text skips the load and leaves the set-up as constructed. EXPECT_TRUE marks the test
// failed but lets it run on.
HostBed::HostBed(const std::string& setupText)
{
    context_.setIntegration(&integration_);
    std::string error;
    if (!setupText.empty()) {
        EXPECT_TRUE(integration_.setup().load(setupText, &error)) << error;
    }
}

HostBed::~HostBed()
{
    // Loops over a copy because unlistAsioDriver erases from listed_ itself.
    for (const std::string& name : std::vector<std::string>(listed_)) (void)unlistAsioDriver(name);
}

bool HostBed::listAsioDriver(const std::string& name)
{
    const std::string key = std::string(HostMixer::kAsioDriverKey) + "\\" + name;
    HKEY entry = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &entry, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The size includes the terminating zero, as REG_SZ data should.
    const LSTATUS e =
        RegSetValueExA(entry, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()), static_cast<DWORD>(name.size() + 1));
    // Closed before the result is looked at, so a failed write does not leak the handle.
    RegCloseKey(entry);
    if (e != ERROR_SUCCESS) return false;
    // Listing a name twice rewrites its value but keeps one record of it.
    if (std::find(listed_.begin(), listed_.end(), name) == listed_.end()) listed_.push_back(name);
    return true;
}

bool HostBed::unlistAsioDriver(const std::string& name)
{
    // The name is forgotten before the key is deleted, so the destructor does not try again after
    // a failed deletion.
    listed_.erase(std::remove(listed_.begin(), listed_.end(), name), listed_.end());
    const std::string key = std::string(HostMixer::kAsioDriverKey) + "\\" + name;
    return RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str()) == ERROR_SUCCESS;
}

Project* HostBed::newProject(const std::string& name)
{
    Project* p = projects().create(name);
    projects().activate(p);
    return p;
}

std::vector<std::string> HostBed::calls() const
{
    std::vector<std::string> out;
    for (const CallLog::Entry& e : integration_.calls().since(0)) out.push_back(e.text);
    return out;
}

}  // namespace vst3host::testing

// simctl reg: the registry tool on a store alone (every action, its errors) and once through a
// daemon (a value set by simctl is what the daemon's registry holds, and simctl reads it back).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simhost/testing/daemon.h"
#include "sim/registry.h"
#include "simhost/regctl.h"

namespace {

using simhost::registryControl;

// Works on an in-memory store with no daemon. The steps depend on order: the values set first are
// the ones that the later get and list calls print, and the deletes come last because they empty
// the key.
TEST(RegistryTool, GetSetAndDeleteOnTheStore)
{
    sim::RegistryStore registry;
    std::string text;
    const std::string key = "HKCU\\Software\\Jemora\\ZE Zoruro";
    EXPECT_EQ(registryControl(registry, "set", key, "useDriver", "dword:0", text), DWORD(ERROR_SUCCESS)) << text;
    // Starts at a value other than the expected 0, so the check passes only if getDword really
    // wrote to it. Reading through the store's own path also proves where HKCU leads, without
    // relying on the tool's get.
    DWORD v = 7;
    ASSERT_TRUE(registry.getDword(std::u16string(sim::kCurrentUserPath) + u"\\Software\\Jemora\\ZE Zoruro", u"useDriver", v));
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(registryControl(registry, "get", key, "useDriver", "", text), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(text, "dword:0");
    // The long root name in lower case must reach the same key as HKCU. The hexadecimal 0x40 is
    // stored as a number, so it comes back below as dword:64.
    EXPECT_EQ(registryControl(registry, "set", "hkey_current_user\\Software\\Jemora\\ZE Zoruro", "x", "dword:0x40", text),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(registryControl(registry, "set", key + "\\Sub", "name", "sz:Zoruro one", text), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(registryControl(registry, "get", key + "\\Sub", "name", "", text), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(text, "sz:Zoruro one");
    // With an empty value name, get describes the key itself: subkeys first, marked by a trailing
    // backslash, then its values. It does not descend, so the value inside Sub is absent.
    EXPECT_EQ(registryControl(registry, "get", key, "", "", text), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(text, "Sub\\\nuseDriver = dword:0\nx = dword:64\n");
    // Unlike get, list walks down into subkeys and prints each key's full path. The trailing
    // backslash given here must not show up in that path.
    EXPECT_EQ(registryControl(registry, "list", key + "\\", "", "", text), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(text, key + "\n  useDriver = dword:0\n  x = dword:64\n" + key + "\\Sub\n  name = sz:Zoruro one\n");

    // Malformed requests give ERROR_INVALID_PARAMETER, while well-formed ones naming something
    // absent give ERROR_FILE_NOT_FOUND. 4294967296 is 2^32, one more than a DWORD can hold.
    const struct {
        const char* action;
        std::string key;
        const char* name;
        const char* data;
        DWORD error;
    } refused[] = {
        {"get", "HKXX\\Software", "a", "", ERROR_INVALID_PARAMETER}, {"get", key + "\\Missing", "", "", ERROR_FILE_NOT_FOUND},
        {"get", key, "missing", "", ERROR_FILE_NOT_FOUND},           {"list", key + "\\Missing", "", "", ERROR_FILE_NOT_FOUND},
        {"set", key, "", "dword:1", ERROR_INVALID_PARAMETER},        {"set", key, "a", "dword:", ERROR_INVALID_PARAMETER},
        {"set", key, "a", "dword:-1", ERROR_INVALID_PARAMETER},      {"set", key, "a", "dword:4294967296", ERROR_INVALID_PARAMETER},
        {"set", key, "a", "dword:12x", ERROR_INVALID_PARAMETER},     {"set", key, "a", "qword:1", ERROR_INVALID_PARAMETER},
        {"delete", "HKCU", "", "", ERROR_INVALID_PARAMETER},         {"delete", key, "missing", "", ERROR_FILE_NOT_FOUND},
        {"rename", key, "a", "", ERROR_INVALID_PARAMETER},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(registryControl(registry, r.action, r.key, r.name, r.data, text), r.error) << r.action << " " << r.key << " " << r.name;
        EXPECT_FALSE(text.empty());
    }

    EXPECT_EQ(registryControl(registry, "delete", key, "x", "", text), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(registryControl(registry, "get", key, "x", "", text), DWORD(ERROR_FILE_NOT_FOUND));
    // An empty name deletes the whole key, where the call above with a name removed one value.
    EXPECT_EQ(registryControl(registry, "delete", key, "", "", text), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(registryControl(registry, "get", key + "\\Sub", "name", "", text), DWORD(ERROR_FILE_NOT_FOUND)) << "the key with its subkeys";
    EXPECT_EQ(registryControl(registry, "get", "HKCU\\Software\\Jemora", "", "", text), DWORD(ERROR_SUCCESS)) << "its parent stays";
}

TEST(RegistryTool, SimctlRegOnTheDaemon)
{
    simhost::testing::Daemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.logText();
    // Starts at -1 so that a 0 can only have come from a simctl run.
    int rc = -1;
    const std::string key = "HKCU\\Software\\Jemora\\ZE Zoruro";
    EXPECT_EQ(daemon.simctl({"reg", "set", key, "useDriver", "dword:0"}, &rc), key + " useDriver = dword:0\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(daemon.simctl({"reg", "get", key, "useDriver"}, &rc), "dword:0\n");
    EXPECT_EQ(rc, 0);
    (void)daemon.simctl({"reg", "delete", key, "useDriver"}, &rc);
    EXPECT_EQ(rc, 0);
    (void)daemon.simctl({"reg", "get", key, "useDriver"}, &rc);
    // A request that fails gives exit code 1; the set below, which lacks its data argument, gives
    // 2.
    EXPECT_EQ(rc, 1) << "gone";
    (void)daemon.simctl({"reg", "set", key, "useDriver"}, &rc);
    EXPECT_EQ(rc, 2) << "usage";
}

}  // namespace

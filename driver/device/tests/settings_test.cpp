// Driver settings in the registry: size limits of the values, the request time-out, the Windows
// version tests, the old routing value and the endpoint-format walk.
#include "device/support/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jmnt/testing.h"
#include "sim/machine.h"
#include "sim/registry.h"

namespace {

using namespace jmdbus;

// These tests put values straight into the registry store of a simulated machine, call the
// driver's settings functions and compare what they return or store. gtest builds a new fixture
// for each test, so a test starts with its own machine and sees only the values it has set itself.
// Setup attaches the kernel layer to that machine before a test body calls the driver. The
// endpoint-format patch also has a test without the fixture, because it works on a plain byte
// buffer.
struct SettingsTest : ::testing::Test {
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"jmdbus-settings-test.exe");
    // Members are built in the order they are declared, so the process must stand above the scope
    // that enters it, and the machine above both.
    sim::ProcessScope scope{process};

    void SetUp() override { jmnt::attachKernel(machine); }

    // The machine's registry store under HKEY_LOCAL_MACHINE (key is relative to it).
    void setValue(const std::u16string& key, const std::u16string& name, DWORD type, const void* data, DWORD size)
    {
        sim::RegistryStore::Key k;
        // A key that exists already also gives ERROR_SUCCESS: the tests below set several values
        // under one key. A failed ASSERT leaves only this helper, and the calling test runs on.
        ASSERT_EQ(machine.registry().createKey(nullptr, std::u16string(sim::kMachinePath) + u"\\" + key, k), ERROR_SUCCESS);
        ASSERT_EQ(machine.registry().setValue(k, name, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }
    void setSuiteValue(const std::u16string& subkey, const std::u16string& name, const std::vector<UCHAR>& data)
    {
        setValue(u"SOFTWARE\\JEMORA\\DOVodizu\\" + subkey, name, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
    }
    // An absent key and an absent value both come back as an empty vector. For an absent key the
    // caller's type is left as it was; for an absent value it becomes 0.
    std::vector<UCHAR> getValue(const std::u16string& key, const std::u16string& name, DWORD* type = nullptr)
    {
        sim::RegistryStore::Key k = machine.registry().open(std::u16string(sim::kMachinePath) + u"\\" + key);
        if (!k) return {};
        DWORD size = 0, t = 0;
        std::vector<UCHAR> data;
        // The first query passes no buffer and only asks for the size and type; the second fetches
        // the data into a vector of that size.
        if (machine.registry().queryValue(k, name, &t, nullptr, 0, &size) == ERROR_SUCCESS) {
            data.resize(size);
            machine.registry().queryValue(k, name, &t, data.data(), size, &size);
        }
        if (type) *type = t;
        return data;
    }
    void setVersion(ULONG major, ULONG minor)
    {
        // Major goes to offset 4 and minor to offset 8, and the rest stays zero. 284 bytes is
        // within the 288 that the limit table below accepts for this value.
        std::vector<UCHAR> record(284, 0);
        std::memcpy(record.data() + 4, &major, 4);
        std::memcpy(record.data() + 8, &minor, 4);
        setSuiteValue(u"JMDBUS", u"Version", record);
    }
};

// Counting starts at 1, so a copied byte can be told from zero fill and a shifted copy shows up.
// The values wrap after 255: 288 bytes run 1 to 255, then 0, then 1 to 32.
std::vector<UCHAR> counting(size_t n)
{
    std::vector<UCHAR> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<UCHAR>(i + 1);
    return v;
}

TEST_F(SettingsTest, ValuesLongerThanTheirLimitCountAsAbsent)
{
    struct Case {
        ULONG setting;
        const char16_t* subkey;
        const char16_t* name;
        size_t bytes;
        bool read;
    };
    // Most limits are tested from both sides, such as 84 bytes read and 85 refused for the routing
    // map. Rows for the same setting overwrite one registry value, so each row replaces what the
    // row before it stored.
    const Case cases[] = {
        {kSettingBufferSize, u"ASIO", u"BufferSize", 8, true},
        {kSettingBufferSize, u"ASIO", u"BufferSize", 12, true},   // the first 8 bytes are used
        {kSettingBufferSize, u"ASIO", u"BufferSize", 16, false},  // too long
        {kSettingLatencyOffset, u"ASIO", u"LatencyOffset", 12, true},
        {kSettingLatencyOffset, u"ASIO", u"LatencyOffset", 13, false},
        {kSettingAudioTimeOut, u"AudioTimeOut", u"Counter", 8, true},
        {kSettingAudioTimeOut, u"AudioTimeOut", u"Counter", 9, false},
        {kSettingWdmRouting, u"AudioAssignment", u"Map", 84, true},
        {kSettingWdmRouting, u"AudioAssignment", u"Map", 85, false},
        {kSettingIbsData, u"DriverEnv", u"ibsData", 20, true},
        {kSettingIbsData, u"DriverEnv", u"ibsData", 21, false},
        {kSettingBsCustom, u"DriverEnv", u"bsCustom", 8, true},
        {kSettingOsVersion, u"JMDBUS", u"Version", 288, true},
        {kSettingOsVersion, u"JMDBUS", u"Version", 289, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting) + " with " + std::to_string(c.bytes) + " bytes");
        const std::vector<UCHAR> data = counting(c.bytes);
        setSuiteValue(c.subkey, c.name, data);
        // The four extra bytes keep out[used] inside the vector, and the 0xEE fill shows whether
        // the read went past the setting's own size.
        std::vector<UCHAR> out(settingDataSize(c.setting) + 4, 0xEE);
        ULONG length = 0;
        // STATUS_PENDING is neither of the expected results, so a status that is never written
        // fails the test.
        NTSTATUS status = STATUS_PENDING;
        EXPECT_EQ(readSetting(c.setting, out.data(), static_cast<ULONG>(out.size()), &length, &status), c.read);
        if (c.read) {
            EXPECT_EQ(status, STATUS_SUCCESS);
            // The length reported is that of the stored value, not of the part copied: a 12-byte
            // BufferSize gives 12 although 8 bytes are used.
            EXPECT_EQ(length, c.bytes);
            const size_t used = settingDataSize(c.setting);
            // A row marked as readable must have at least settingDataSize bytes, or this would run
            // past the end of data. Shorter values have a test of their own.
            EXPECT_EQ(std::vector<UCHAR>(out.begin(), out.begin() + used), std::vector<UCHAR>(data.begin(), data.begin() + used));
            // Nothing past the used part is written.
            EXPECT_EQ(out[used], 0xEE);
        } else {
            // The return value is false for a too long value as for an absent one; only the status
            // differs, an absent value giving STATUS_OBJECT_NAME_NOT_FOUND.
            EXPECT_EQ(status, STATUS_BUFFER_OVERFLOW);
        }
    }
}

TEST_F(SettingsTest, ShortValueIsReadWithTheRestZero)
{
    setSuiteValue(u"ASIO", u"BufferSize", {0x00, 0x01});
    UCHAR out[8];
    // The buffer starts as 0xEE, so the six zeros expected after the two stored bytes must come
    // from readSetting.
    std::memset(out, 0xEE, sizeof out);
    ULONG length = 0;
    ASSERT_TRUE(readSetting(kSettingBufferSize, out, sizeof out, &length));
    // The length stays 2, which is how a caller can tell a short value from a full one padded with
    // real zeros.
    EXPECT_EQ(length, 2u);
    const UCHAR expected[8] = {0x00, 0x01, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out, expected, 8), 0);
}

TEST_F(SettingsTest, UnknownSettingsAndAbsentValues)
{
    ULONG value = 0;
    NTSTATUS status = STATUS_SUCCESS;
    // 8 is not a setting number. The status starts as success, so the failure has to overwrite it,
    // and a null length pointer is accepted.
    EXPECT_FALSE(readSetting(8, &value, sizeof value, nullptr, &status));
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(readSetting(kSettingBsCustom, &value, sizeof value, nullptr, &status));
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
    // Too small an output for the setting.
    EXPECT_FALSE(readSetting(kSettingBufferSize, &value, sizeof value, nullptr, &status));
    // BufferSize is absent here too, so this status instead of STATUS_OBJECT_NAME_NOT_FOUND shows
    // that the output size is checked before the registry result counts.
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
}

TEST_F(SettingsTest, RequestTimeOut)
{
    // With no value in the registry the time-out falls back to 20 seconds.
    EXPECT_EQ(requestTimeOutSeconds(), 20u);
    const ULONG five = 5;
    setValue(u"SOFTWARE\\JEMORA\\DOVodizu\\RequestTimeOut", u"Counter", REG_DWORD, &five, sizeof five);
    // The second call in the same process already sees 5, so the default from the first call must
    // not be kept.
    EXPECT_EQ(requestTimeOutSeconds(), 5u);
}

TEST_F(SettingsTest, WritesCreateTheKeysAndAreBinary)
{
    const ULONG sizes[2] = {1024, 256};
    // Nothing has created the ASIO key on this machine, so the write has to create it.
    EXPECT_EQ(writeSetting(kSettingBufferSize, sizes, sizeof sizes), STATUS_SUCCESS);
    DWORD type = 0;
    const std::vector<UCHAR> stored = getValue(u"SOFTWARE\\JEMORA\\DOVodizu\\ASIO", u"BufferSize", &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    // This must be an ASSERT: the comparison below reads 8 bytes from the vector.
    ASSERT_EQ(stored.size(), 8u);
    EXPECT_EQ(std::memcmp(stored.data(), sizes, 8), 0);

    JMDBUS_WDM_ROUTING_EXTENDED routing{};
    routing.Routing.PlaybackDeviceId = 0x00A0DE0000470001ull;
    EXPECT_EQ(writeSetting(kSettingWdmRouting, &routing, sizeof routing), STATUS_SUCCESS);
    // The extended form is the 32-byte routing plus six playback and six capture entries of 4
    // bytes: 32 + 48 = 80.
    EXPECT_EQ(getValue(u"SOFTWARE\\JEMORA\\DOVodizu\\AudioAssignment", u"Map").size(), 80u);
    const ULONG offsets[2] = {3, 4};
    EXPECT_EQ(writeSetting(kSettingLatencyOffset, offsets, sizeof offsets), STATUS_SUCCESS);

    // Only settings 0, 1 and 5, each with its own size.
    EXPECT_EQ(writeSetting(kSettingBufferSize, sizes, 4), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(writeSetting(kSettingRequestTimeOut, sizes, 4), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(writeSetting(kSettingOsVersion, sizes, 8), STATUS_UNSUCCESSFUL);
    // An unknown setting number gives the same status as a wrong size, so a caller cannot tell the
    // two apart.
    EXPECT_EQ(writeSetting(42, sizes, 8), STATUS_UNSUCCESSFUL);
}

TEST_F(SettingsTest, VersionTests)
{
    struct Case {
        ULONG major, minor;
        bool is60, atLeast61, atLeast60;
    };
    // 10.0 and 7.0 have a lower minor number than 6.1 but are still at least 6.1, so the minor
    // number may count only when the major numbers are equal.
    const Case cases[] = {
        {5, 1, false, false, false}, {6, 0, true, false, true},  {6, 1, false, true, true},
        {6, 2, false, true, true},   {10, 0, false, true, true}, {7, 0, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        // versionTest judges the numbers it is given, so these rows need no registry record;
        // isWindowsVersion below takes its numbers from the stored one.
        EXPECT_EQ(versionTest(kVersionIs60, c.major, c.minor), c.is60);
        EXPECT_EQ(versionTest(kVersionAtLeast61, c.major, c.minor), c.atLeast61);
        EXPECT_EQ(versionTest(kVersionAtLeast60, c.major, c.minor), c.atLeast60);
    }
    // Without the record every test is false; with it the registry decides.
    EXPECT_FALSE(isWindowsVersion(kVersionIs60));
    EXPECT_FALSE(isWindowsVersion(kVersionAtLeast61));
    EXPECT_FALSE(isWindowsVersion(kVersionAtLeast60));
    setVersion(6, 1);
    EXPECT_FALSE(isWindowsVersion(kVersionIs60));
    EXPECT_TRUE(isWindowsVersion(kVersionAtLeast61));
    EXPECT_TRUE(isWindowsVersion(kVersionAtLeast60));
    // Replacing the record turns two answers round within one process, so a result may not be
    // cached between calls.
    setVersion(6, 0);
    EXPECT_TRUE(isWindowsVersion(kVersionIs60));
    EXPECT_FALSE(isWindowsVersion(kVersionAtLeast61));
}

TEST_F(SettingsTest, OldRoutingValueIsExtended)
{
    // A 32-byte "Map" is read as it is; the driver then builds the 80-byte form.
    JMDBUS_WDM_ROUTING old{};
    old.PlaybackDeviceId = 0x00A0DE0000470001ull;
    old.PlaybackLeft = 0;
    old.PlaybackRight = 1;
    old.CaptureDeviceId = 0x00A0DE0000470002ull;
    old.CaptureLeft = 2;
    old.CaptureRight = 3;
    std::vector<UCHAR> bytes(sizeof old);
    std::memcpy(bytes.data(), &old, sizeof old);
    setSuiteValue(u"AudioAssignment", u"Map", bytes);
    JMDBUS_WDM_ROUTING_EXTENDED read{};
    ULONG length = 0;
    // The output has room for the 80-byte form, but the length of 32 tells the caller that the old
    // form was stored and the extra channels still have to be filled in.
    ASSERT_TRUE(readSetting(kSettingWdmRouting, &read, sizeof read, &length));
    EXPECT_EQ(length, 32u);

    // On a two-channel endpoint channels 3 to 8 are not used.
    JMDBUS_WDM_ROUTING_EXTENDED two{};
    // 0 and 18 are added to the playback and capture channels, and 2 and 2 are the channel counts
    // of the endpoints. Capture left 2 becomes 2 + 18 = 20, while playback keeps its numbers.
    extendRouting(read.Routing, 0, 18, 2, 2, &two);
    EXPECT_EQ(two.Routing.PlaybackDeviceId, old.PlaybackDeviceId);
    EXPECT_EQ(two.Routing.PlaybackLeft, 0u);
    EXPECT_EQ(two.Routing.PlaybackRight, 1u);
    EXPECT_EQ(two.Routing.CaptureDeviceId, old.CaptureDeviceId);
    EXPECT_EQ(two.Routing.CaptureLeft, 20u);  // counted on from the units before it
    EXPECT_EQ(two.Routing.CaptureRight, 21u);
    for (ULONG i = 0; i < JMDBUS_WDM_EXTRA_CHANNELS; ++i) {
        EXPECT_EQ(two.PlaybackExtra[i], JMDBUS_WDM_CHANNEL_UNUSED);
        EXPECT_EQ(two.CaptureExtra[i], JMDBUS_WDM_CHANNEL_UNUSED);
    }
    // An eight-channel playback endpoint gets the next channel numbers after the right one.
    JMDBUS_WDM_ROUTING_EXTENDED eight{};
    // Eight playback channels leave 8 - 2 = 6 extras, counted on from right channel 1 as 2 to 7.
    // Four capture channels leave two, 4 and 5 after right channel 3, and the other entries are
    // -1.
    extendRouting(read.Routing, 0, 0, 8, 4, &eight);
    const LONG playback[6] = {2, 3, 4, 5, 6, 7};
    const LONG capture[6] = {4, 5, -1, -1, -1, -1};
    for (ULONG i = 0; i < JMDBUS_WDM_EXTRA_CHANNELS; ++i) {
        EXPECT_EQ(eight.PlaybackExtra[i], playback[i]) << i;
        EXPECT_EQ(eight.CaptureExtra[i], capture[i]) << i;
    }
}

TEST(EndpointFormat, PatchNeedsTheBlockAlignment)
{
    // The alignment takes bytes 20 and 21, so 22 bytes is the least that can be patched; 21 holds
    // only half of it.
    for (ULONG length : {0u, 12u, 21u}) {
        // One byte more than the length keeps the vector from being empty at length 0 and shows a
        // write just past the end.
        std::vector<UCHAR> data(length + 1, 0x55);
        EXPECT_FALSE(patchEndpointFormat(data.data(), length, 48000)) << length;
        // At length 21 the rate field at offset 12 would fit, yet it must stay as it was: a
        // refused format is not changed in part.
        EXPECT_EQ(data, std::vector<UCHAR>(length + 1, 0x55));
    }
    std::vector<UCHAR> data(22, 0);
    data[20] = 8;  // block alignment 8
    ASSERT_TRUE(patchEndpointFormat(data.data(), 22, 96000));
    ULONG rate, bytes;
    std::memcpy(&rate, data.data() + 12, 4);
    std::memcpy(&bytes, data.data() + 16, 4);
    EXPECT_EQ(rate, 96000u);
    // Bytes per second is the rate times the block alignment: 96000 * 8 = 768000.
    EXPECT_EQ(bytes, 768000u);
}

TEST_F(SettingsTest, EndpointWalkPatchesTheDriversOwnEndpoints)
{
    const std::u16string root = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\";
    const std::u16string description = u"{b3f8fa53-0004-438e-9003-51a46e139bfc},6";
    const std::u16string engine = u"{e4870e26-3cc5-4cd2-ba46-ca0a9a70ed04},0";
    const std::u16string oem = u"{f19f064d-082c-4e27-bc73-6882a1bb8e4c},0";
    // The bytes per second at offset 16 are left zero, so a right value there later can only come
    // from the walk. A field that does not fit the size is left out.
    auto format = [](ULONG rate, USHORT align, size_t size) {
        std::vector<UCHAR> f(size, 0);
        if (size >= 16) std::memcpy(f.data() + 12, &rate, 4);
        if (size >= 22) std::memcpy(f.data() + 20, &align, 2);
        return f;
    };
    auto setText = [&](const std::u16string& key, const std::u16string& text) {
        // The size is in bytes and includes the terminating zero: two bytes for each UTF-16 unit.
        setValue(key, description, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
    };
    auto setBinary = [&](const std::u16string& key, const std::u16string& name, const std::vector<UCHAR>& v) {
        setValue(key, name, REG_BINARY, v.data(), static_cast<DWORD>(v.size()));
    };
    // Ours, the description in another case: both formats are patched.
    const std::u16string own = root + u"{0.0.0.00000000}.{aaaa}\\Properties";
    setText(own, u"JEMORA quellmark FW wdm AUDIO");
    setBinary(own, engine, format(44100, 8, 48));
    // The alignment differs from the engine format's 8, so using one value's alignment for the
    // other would give a wrong byte rate.
    setBinary(own, oem, format(44100, 6, 48));
    // Ours, but the engine format is too short to patch: it is skipped, the OEM format is patched.
    const std::u16string shortFormat = root + u"{0.0.0.00000000}.{bbbb}\\Properties";
    setText(shortFormat, u"Jemora Quellmark FW WDM Audio");
    setBinary(shortFormat, engine, format(44100, 8, 21));
    setBinary(shortFormat, oem, format(44100, 4, 22));
    // Someone else's endpoint.
    const std::u16string other = root + u"{0.0.0.00000000}.{cccc}\\Properties";
    setText(other, u"Speakers");
    // This format is long enough to be patched, so only the description keeps the walk away from
    // it.
    setBinary(other, engine, format(44100, 8, 48));
    // An endpoint without properties does not stop the walk.
    setValue(root + u"{0.0.0.00000000}.{0000}", u"DeviceState", REG_DWORD, "\1\0\0\0", 4);

    // True selects the Render endpoints. The walk reports success although one format was too
    // short and one endpoint has no properties.
    ASSERT_EQ(setEndpointFormats(true, 96000), STATUS_SUCCESS);

    auto rateOf = [](const std::vector<UCHAR>& v) {
        ULONG r = 0;
        if (v.size() >= 16) std::memcpy(&r, v.data() + 12, 4);
        return r;
    };
    auto bytesOf = [](const std::vector<UCHAR>& v) {
        ULONG r = 0;
        if (v.size() >= 20) std::memcpy(&r, v.data() + 16, 4);
        return r;
    };
    DWORD type = 0;
    std::vector<UCHAR> v = getValue(own, engine, &type);
    // Patching keeps the size and type of the value; only the rate and byte-rate fields are meant
    // to change.
    EXPECT_EQ(v.size(), 48u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(rateOf(v), 96000u);
    EXPECT_EQ(bytesOf(v), 96000u * 8);
    v = getValue(own, oem);
    EXPECT_EQ(rateOf(v), 96000u);
    EXPECT_EQ(bytesOf(v), 96000u * 6);
    v = getValue(shortFormat, engine);
    // The whole value is compared, so the old rate of 44100 must still be there.
    EXPECT_EQ(v, format(44100, 8, 21));
    v = getValue(shortFormat, oem);
    EXPECT_EQ(rateOf(v), 96000u);
    EXPECT_EQ(bytesOf(v), 96000u * 4);
    EXPECT_EQ(getValue(other, engine), format(44100, 8, 48));

    // Capture has no endpoints here: the walk reports the missing key.
    EXPECT_EQ(setEndpointFormats(false, 48000), STATUS_OBJECT_NAME_NOT_FOUND);
}

}  // namespace

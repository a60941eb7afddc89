/*
 * Reads and writes the driver's persistent settings in the registry and rewrites the sample rate
 * in the audio endpoints' stored formats. A table gives each setting its subkey, value name and
 * size limits; the reader and the writer both index it, so they agree on where a value lives. The
 * version test and the request time-out are built on the reader. The endpoint part walks the
 * system's endpoint keys, picks the driver's own by description and patches their formats in
 * place. The routing helper at the end only computes and touches no registry. The registry
 * functions are paged code.
 */
#include "device/support/settings.h"

#include <kit/kit.h>

namespace jmdbus {
namespace {

constexpr const WCHAR* kRoot = u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\";
constexpr const WCHAR* kSuite = u"DOVodizu\\";
constexpr ULONG kPathTag = PoolTag("JAvl");
constexpr ULONG kPartialHeader = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);

struct SettingInfo {
    const WCHAR* subkey;
    const WCHAR* value;
    ULONG tag;
    ULONG limit;  // longest data the query accepts; longer counts as absent
    ULONG used;   // bytes of the data the driver uses
};

// Indexed by the kSetting constants, so the order of rows must match their values. In each row the
// limit is 4 bytes above the used size, which leaves room to accept a slightly longer value and
// cut it.
constexpr SettingInfo kSettings[kSettingCount] = {
    {u"ASIO", u"BufferSize", PoolTag("Jabf"), 12, 8},     {u"AudioAssignment", u"Map", PoolTag("Jamp"), 84, 80},
    {u"AudioTimeOut", u"Counter", PoolTag("Jatc"), 8, 4}, {u"RequestTimeOut", u"Counter", PoolTag("Jdtc"), 8, 4},
    {u"JMDBUS", u"Version", PoolTag("Josv"), 288, 284},   {u"ASIO", u"LatencyOffset", PoolTag("Jalt"), 12, 8},
    {u"DriverEnv", u"ibsData", PoolTag("Jibf"), 20, 16},  {u"DriverEnv", u"bsCustom", PoolTag("Jspd"), 8, 4},
};

constexpr ULONG kDefaultRequestTimeOut = 20;

}  // namespace

ULONG settingDataSize(ULONG setting)
{
    return setting < kSettingCount ? kSettings[setting].used : 0;
}

// Returns true only if the value was read. With BufferSize (used 8, limit 12), a stored value of
// 10 bytes gives 8 bytes in out and a length of 10; one of 16 bytes does not fit, the query
// returns STATUS_BUFFER_OVERFLOW, which NT_SUCCESS rejects, and the setting counts as absent.
bool readSetting(ULONG setting, void* out, ULONG capacity, ULONG* length, NTSTATUS* status)
{
    PAGED_CODE();
    NTSTATUS s = STATUS_UNSUCCESSFUL;
    if (length) *length = 0;
    bool read = false;
    if (setting < kSettingCount && out && capacity >= kSettings[setting].used) {
        const SettingInfo& info = kSettings[setting];
        // Cleared before anything can fail, so a short value is padded with zeros, and a default
        // the caller had placed in out is lost even when the read fails.
        RtlZeroMemory(out, info.used);
        kit::CountedString path(NonPagedPool, kPathTag);
        s = path.assign(kRoot);
        if (NT_SUCCESS(s)) s = path.append(kSuite);
        if (NT_SUCCESS(s)) s = path.append(info.subkey);
        kit::RegistryKey key;
        if (NT_SUCCESS(s)) s = key.open(path.text(), KEY_READ);
        if (NT_SUCCESS(s)) {
            // One query into a buffer of fixed size: a longer value does not fit and counts as absent.
            const ULONG size = kPartialHeader + info.limit;
            auto* partial = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(NonPagedPool, size, info.tag));
            if (!partial) {
                s = STATUS_INSUFFICIENT_RESOURCES;
            } else {
                UNICODE_STRING name;
                RtlInitUnicodeString(&name, info.value);
                ULONG result = 0;
                s = ZwQueryValueKey(key.handle(), &name, KeyValuePartialInformation, partial, size, &result);
                if (NT_SUCCESS(s)) {
                    const ULONG n = partial->DataLength < info.used ? partial->DataLength : info.used;
                    RtlCopyMemory(out, partial->Data, n);
                    if (length) *length = partial->DataLength;
                    read = true;
                }
                ExFreePoolWithTag(partial, info.tag);
            }
        }
    }
    if (status) *status = s;
    return read;
}

// Accepts three settings and only at their exact size; the switch also keeps the table index in
// range, since every other number leaves before kSettings is used.
NTSTATUS writeSetting(ULONG setting, const void* data, ULONG size)
{
    PAGED_CODE();
    ULONG expected = 0;
    switch (setting) {
    case kSettingBufferSize:
    case kSettingLatencyOffset:
        expected = 8;
        break;
    case kSettingWdmRouting:
        expected = sizeof(JMDBUS_WDM_ROUTING_EXTENDED);
        break;
    default:
        return STATUS_UNSUCCESSFUL;
    }
    if (size != expected || !data) return STATUS_UNSUCCESSFUL;
    const SettingInfo& info = kSettings[setting];
    // Each level is created in turn: the suite's key, its DOVodizu key, then the subkey.
    kit::RegistryKey root, suite, key;
    // Creating a key makes only the last part of its path, so a missing parent has to be created
    // first.
    NTSTATUS s = root.create(kRoot, KEY_ALL_ACCESS);
    if (!NT_SUCCESS(s)) return s;
    s = suite.create(u"DOVodizu", KEY_ALL_ACCESS, &root);
    if (!NT_SUCCESS(s)) return s;
    s = key.create(info.subkey, KEY_ALL_ACCESS, &suite);
    if (!NT_SUCCESS(s)) return s;
    return key.setValue(info.value, REG_BINARY, data, size);
}

bool versionTest(ULONG test, ULONG major, ULONG minor)
{
    switch (test) {
    case kVersionIs60:
        return major == 6 && minor == 0;
    case kVersionAtLeast61:
        return major > 6 || (major == 6 && minor > 0);
    case kVersionAtLeast60:
        return major >= 6;
    default:
        return false;
    }
}

bool isWindowsVersion(ULONG test)
{
    PAGED_CODE();
    UCHAR record[284];
    // A missing record makes every test false. A short one is padded with zeros, so a missing
    // major reads as 0 and fails too.
    if (!readSetting(kSettingOsVersion, record, sizeof record)) return false;
    ULONG major, minor;
    RtlCopyMemory(&major, record + 4, 4);
    RtlCopyMemory(&minor, record + 8, 4);
    return versionTest(test, major, minor);
}

ULONG requestTimeOutSeconds()
{
    PAGED_CODE();
    ULONG seconds = 0;
    // The default of 20 applies only when the value cannot be read; a stored 0 is returned as 0.
    if (!readSetting(kSettingRequestTimeOut, &seconds, sizeof seconds)) return kDefaultRequestTimeOut;
    return seconds;
}

// Changes the rate and the bytes per second and keeps the block size, so channels and sample width
// stay as they were. At 48000 with a block of 8 bytes, 384000 goes to offset 16. The minimum
// length must cover the 22 bytes up to the end of the block size.
bool patchEndpointFormat(UCHAR* data, ULONG length, ULONG rate)
{
    if (!data || length < kEndpointFormatMinLength) return false;
    USHORT blockAlign;
    RtlCopyMemory(&blockAlign, data + 20, 2);
    const ULONG bytesPerSecond = rate * blockAlign;
    RtlCopyMemory(data + 12, &rate, 4);
    RtlCopyMemory(data + 16, &bytesPerSecond, 4);
    return true;
}

namespace {

constexpr const WCHAR* kEndpointRoot = u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\";
constexpr const WCHAR* kDescriptionValue = u"{b3f8fa53-0004-438e-9003-51a46e139bfc},6";
constexpr const WCHAR* kFormatValues[] = {
    u"{e4870e26-3cc5-4cd2-ba46-ca0a9a70ed04},0",  // the engine's device format
    u"{f19f064d-082c-4e27-bc73-6882a1bb8e4c},0",  // the OEM format
};
constexpr ULONG kRootTag = PoolTag("Jmrc");
constexpr ULONG kNameTag = PoolTag("Jknm");
constexpr ULONG kDescriptionTag = PoolTag("Jrsb");
constexpr ULONG kFormatTag = PoolTag("Jkvf");
// Longest value the walk reads (descriptions and serialised formats are far shorter).
constexpr ULONG kEndpointValueLimit = 4096;

// True when the endpoint's "Properties" key says it is one of the driver's own.
bool isOwnEndpoint(kit::RegistryKey& properties)
{
    ULONG size = 0;
    UCHAR probe;
    // A query with no room serves to learn the size; any answer but an overflow, such as a missing
    // value, means the endpoint is not ours.
    NTSTATUS s = properties.queryValue(kDescriptionValue, &probe, 0, &size);
    if (s != STATUS_BUFFER_OVERFLOW || size == 0 || size > kEndpointValueLimit) return false;
    auto* text = static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, size + sizeof(WCHAR), kDescriptionTag));
    if (!text) return false;
    s = properties.queryValue(kDescriptionValue, text, size, &size);
    bool own = false;
    if (NT_SUCCESS(s)) {
        ULONG chars = size / sizeof(WCHAR);
        while (chars > 0 && text[chars - 1] == 0) --chars;
        // Trailing zeros are dropped because the stored text may include its terminator, while the
        // length from RtlInitUnicodeString does not. The size limit of 4096 keeps the byte count
        // within a USHORT.
        UNICODE_STRING found{static_cast<USHORT>(chars * sizeof(WCHAR)), static_cast<USHORT>(chars * sizeof(WCHAR)), text};
        UNICODE_STRING mine;
        RtlInitUnicodeString(&mine, kEndpointDescription);
        own = RtlEqualUnicodeString(&found, &mine, TRUE) != FALSE;
    }
    ExFreePoolWithTag(text, kDescriptionTag);
    return own;
}

void patchFormatValue(kit::RegistryKey& properties, const WCHAR* value, ULONG rate)
{
    ULONG size = 0;
    UCHAR probe;
    NTSTATUS s = properties.queryValue(value, &probe, 0, &size);
    if (s != STATUS_BUFFER_OVERFLOW || size < kEndpointFormatMinLength || size > kEndpointValueLimit) return;
    auto* data = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, size, kFormatTag));
    if (!data) return;
    // The value may have changed since the first query, so the patch checks the size returned by
    // this one.
    s = properties.queryValue(value, data, size, &size);
    // A value shorter than the fields the patch touches is left alone.
    if (NT_SUCCESS(s) && patchEndpointFormat(data, size, rate))
        (void)properties.setValue(value, REG_BINARY, data, size);  // a value that cannot be written keeps its old format
    ExFreePoolWithTag(data, kFormatTag);
}

}  // namespace

// Succeeds even when no endpoint matched or a value could not be written. An enumeration error
// ends the walk early, and endpoints already patched keep the new rate.
NTSTATUS setEndpointFormats(bool render, ULONG rate)
{
    PAGED_CODE();
    kit::CountedString path(PagedPool, kRootTag);
    NTSTATUS s = path.assign(kEndpointRoot);
    if (NT_SUCCESS(s)) s = path.append(render ? u"Render" : u"Capture");
    if (!NT_SUCCESS(s)) return s;
    kit::RegistryKey endpoints;
    s = endpoints.open(path.text(), KEY_READ);
    if (!NT_SUCCESS(s)) return s;
    for (ULONG index = 0;; ++index) {
        kit::CountedString name(PagedPool, kNameTag);
        s = endpoints.subkeyName(index, name);
        if (s == STATUS_NO_MORE_ENTRIES) break;
        if (!NT_SUCCESS(s)) return s;
        kit::RegistryKey endpoint, properties;
        if (!NT_SUCCESS(endpoint.open(name.text(), KEY_READ, &endpoints))) continue;
        if (!NT_SUCCESS(properties.open(u"Properties", KEY_READ | KEY_SET_VALUE, &endpoint))) continue;
        if (!isOwnEndpoint(properties)) continue;
        for (const WCHAR* value : kFormatValues) patchFormatValue(properties, value, rate);
    }
    return STATUS_SUCCESS;
}

void extendRouting(const JMDBUS_WDM_ROUTING& routing, ULONG playbackOffset, ULONG captureOffset, ULONG playbackChannels,
                   ULONG captureChannels, JMDBUS_WDM_ROUTING_EXTENDED* out)
{
    // Built in a local and copied out last, so routing may refer to the Routing member of out
    // itself.
    JMDBUS_WDM_ROUTING_EXTENDED r{};
    r.Routing.PlaybackDeviceId = routing.PlaybackDeviceId;
    r.Routing.PlaybackLeft = routing.PlaybackLeft + playbackOffset;
    r.Routing.PlaybackRight = routing.PlaybackRight + playbackOffset;
    r.Routing.CaptureDeviceId = routing.CaptureDeviceId;
    r.Routing.CaptureLeft = routing.CaptureLeft + captureOffset;
    r.Routing.CaptureRight = routing.CaptureRight + captureOffset;
    for (ULONG i = 0; i < JMDBUS_WDM_EXTRA_CHANNELS; ++i) {
        const ULONG k = i + 3;  // WDM endpoint channel 3..8
        // Extra channels follow directly after the right one. With a right channel of 9 after the
        // offset and 4 playback channels, channel 3 gets 10, channel 4 gets 11, and 5 to 8 are
        // marked unused.
        r.PlaybackExtra[i] = k <= playbackChannels ? static_cast<LONG>(r.Routing.PlaybackRight + (k - 2)) : JMDBUS_WDM_CHANNEL_UNUSED;
        r.CaptureExtra[i] = k <= captureChannels ? static_cast<LONG>(r.Routing.CaptureRight + (k - 2)) : JMDBUS_WDM_CHANNEL_UNUSED;
    }
    *out = r;
}

}  // namespace jmdbus

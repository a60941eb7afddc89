// The transfer library's COM interface: the class, the root, device and port interfaces, the
// observers the clients implement, the event codes and the records that cross the boundary.
#pragma once

#include <objbase.h>
#include <unknwn.h>

#include <jmbase/layout.h>

// {25DC25B0-75C4-476C-9D68-416555C3F7B6}
inline constexpr CLSID CLSID_VekAsync = {0x25DC25B0, 0x75C4, 0x476C, {0x9D, 0x68, 0x41, 0x65, 0x55, 0xC3, 0xF7, 0xB6}};
inline constexpr IID IID_IVekAsync = {0xC21B0B5C, 0xD9D3, 0x410F, {0x84, 0x2B, 0x47, 0xF1, 0x79, 0x18, 0x5E, 0xEC}};
inline constexpr IID IID_IVekAsyncDev = {0x18725C10, 0xA27A, 0x4BD9, {0xA6, 0x17, 0xC7, 0xE7, 0x1E, 0x23, 0x38, 0x2B}};
inline constexpr IID IID_IVekAsyncPort = {0xE7A400F8, 0xB0CE, 0x4A2F, {0x9B, 0x95, 0x86, 0x89, 0x4A, 0x2E, 0x45, 0xBF}};
inline constexpr IID IID_IVekAsyncObserver = {0xCB608D98, 0x6F6E, 0x4FCF, {0xAF, 0xC9, 0xD9, 0xC5, 0xAC, 0xCC, 0x48, 0x3C}};
inline constexpr IID IID_IVekAsyncPortObserver = {0xD865F272, 0x3C6C, 0x457A, {0xBB, 0xE1, 0xBC, 0xD3, 0x28, 0x7F, 0x69, 0x7B}};

// Root events (and Advise mask bits).
inline constexpr ULONG VAE_DEVICECHANGE = 1;
inline constexpr ULONG VAE_BUSRESET = 2;
// Port events (and port Advise mask bits).
inline constexpr ULONG VAE_PORT_DATA = 1;
inline constexpr ULONG VAE_PORT_RECEIVEERROR = 2;
inline constexpr ULONG VAE_PORT_SENDRESULT = 4;
inline constexpr ULONG VAE_PORT_DISCONNECTED = 8;

// Output types.
inline constexpr ULONG VEK_OUTPUT_BLOCKING = 0;
inline constexpr ULONG VEK_OUTPUT_QUEUED = 1;
inline constexpr ULONG VEK_OUTPUT_REPORTED = 2;
// Reset flags.
inline constexpr ULONG VEK_RESET_RECEIVE = 1;
inline constexpr ULONG VEK_RESET_SEND = 2;

// Port types in use.
inline constexpr ULONG VEK_PORT_CONNECTION_MANAGER = 0x80000000;
inline constexpr ULONG VEK_PORT_CONTROL_PANEL = 0x80000001;
inline constexpr ULONG VEK_PORT_HOST_EXTENSION = 0x80000002;
inline constexpr ULONG VEK_PORT_EDIT = 0x45444954;  // "EDIT"

// One unit of GetDevs (280 bytes).
struct VekAsyncDevInfo {
    ULONG uniqueIdLow;
    ULONG uniqueIdHigh;
    ULONG vendorId;
    ULONG modelId;
    USHORT nameHeaderTop;   // bits 28-31 of the name header quadlet
    USHORT nameHeaderHigh;  // bits 16-31
    USHORT nameHeaderLow;   // bits 0-15
    USHORT nameLength;      // 0..255
    char name[256];
};
JM_RECORD(VekAsyncDevInfo, 280);
JM_FIELD(VekAsyncDevInfo, uniqueIdLow, 0);
JM_FIELD(VekAsyncDevInfo, uniqueIdHigh, 4);
JM_FIELD(VekAsyncDevInfo, vendorId, 8);
JM_FIELD(VekAsyncDevInfo, modelId, 12);
JM_FIELD(VekAsyncDevInfo, nameHeaderTop, 16);
JM_FIELD(VekAsyncDevInfo, nameHeaderHigh, 18);
JM_FIELD(VekAsyncDevInfo, nameHeaderLow, 20);
JM_FIELD(VekAsyncDevInfo, nameLength, 22);
JM_FIELD(VekAsyncDevInfo, name, 24);

struct VekAsyncDevList {
    ULONG count;
    VekAsyncDevInfo* entries;  // CoTaskMemAlloc; null when count is 0
};

// One port of GetPorts (12 bytes).
struct VekAsyncPortInfo {
    ULONG index;
    ULONG type;
    ULONG maxPacketSize;
};
JM_RECORD(VekAsyncPortInfo, 12);
JM_FIELD(VekAsyncPortInfo, index, 0);
JM_FIELD(VekAsyncPortInfo, type, 4);
JM_FIELD(VekAsyncPortInfo, maxPacketSize, 8);

struct VekAsyncPortList {
    ULONG count;
    VekAsyncPortInfo* entries;
};

// The detail of VAE_PORT_DATA.
struct VekAsyncData {
    ULONG length;
    BYTE* data;
};

struct IVekAsyncObserver : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Event(ULONG code) = 0;
};

struct IVekAsyncDev;
struct IVekAsyncPort;

struct IVekAsyncPortObserver : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Event(IVekAsyncPort* port, ULONG code, ULONG_PTR detail, ULONG_PTR context) = 0;
};

struct IVekAsync : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevs(VekAsyncDevList* list) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDev(ULONG uniqueIdLow, ULONG uniqueIdHigh, IVekAsyncDev** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Advise(ULONG mask, IVekAsyncObserver* observer) = 0;
};

struct IVekAsyncDev : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPorts(VekAsyncPortList* list) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenPort(ULONG index, IVekAsyncPort** out) = 0;
};

struct IVekAsyncPort : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Advise(ULONG mask, IVekAsyncPortObserver* observer) = 0;
    virtual HRESULT STDMETHODCALLTYPE Output(ULONG type, ULONG size, const BYTE* data, ULONG_PTR context) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset(ULONG flags) = 0;
};

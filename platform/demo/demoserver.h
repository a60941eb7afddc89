// The demo's in-process COM class (shared by the server and jmdemo).
#pragma once

#include <objbase.h>

// {3F6A2C51-8E04-4B7D-9A13-C2E5B8D0F467}
DEFINE_GUID(CLSID_JmDemoGreeter, 0x3F6A2C51, 0x8E04, 0x4B7D, 0x9A, 0x13, 0xC2, 0xE5, 0xB8, 0xD0, 0xF4, 0x67);
// {A81D7E29-3C6B-4F05-8E42-19B7D3C6A5F0}
DEFINE_GUID(IID_IJmDemoGreeter, 0xA81D7E29, 0x3C6B, 0x4F05, 0x8E, 0x42, 0x19, 0xB7, 0xD3, 0xC6, 0xA5, 0xF0);

struct IJmDemoGreeter : public IUnknown {
    // A greeting naming the calling process, allocated with CoTaskMemAlloc.
    virtual HRESULT STDMETHODCALLTYPE Greet(LPOLESTR* text) = 0;
};

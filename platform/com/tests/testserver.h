// The interface and class of the tests' in-process server (shared by the server and its tests).
#pragma once

#include <objbase.h>

// {9C4B7E1A-2D35-4F8B-A0C6-3E51D7F9B204}
DEFINE_GUID(CLSID_JmTestCounter, 0x9C4B7E1A, 0x2D35, 0x4F8B, 0xA0, 0xC6, 0x3E, 0x51, 0xD7, 0xF9, 0xB2, 0x04);
// {5E0F3B6D-81A4-4C27-9D1E-6B2A40C8F713}
DEFINE_GUID(IID_ITestCounter, 0x5E0F3B6D, 0x81A4, 0x4C27, 0x9D, 0x1E, 0x6B, 0x2A, 0x40, 0xC8, 0xF7, 0x13);

struct ITestCounter : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Add(LONG amount) = 0;
    virtual HRESULT STDMETHODCALLTYPE Get(LONG* value) = 0;
};

inline constexpr const char16_t* kTestCounterName = u"Jemora Test Counter";

// The tests' stand-in for the register-space server (lib1394::testing): an in-process COM server
// registered under CLSID_HAL_WEX_Zu that answers IHAL_WEX_Zu from a script the test sets. The
// state lives in the server library; a test reaches it through HalDoubleInstance() of the loaded
// library (haldouble::load). The register-space server itself must pass the same contract tests.
#pragma once

#include <windows.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <hal/hal_wex_zu.h>

namespace lib1394::testing {

// What a command answers: its status, and bytes written into the record (at an offset) and behind
// a pointer field of the record (at the pointer's offset), whatever the status.
struct HalScript {
    ULONG status = 0;
    std::vector<std::pair<ULONG, std::vector<BYTE>>> record;
    std::vector<std::pair<ULONG, std::vector<BYTE>>> pointed;
    // When set, answers instead (the record and its size; the status).
    std::function<ULONG(BYTE* record, ULONG size)> answer;

    template <class T>
    HalScript& at(ULONG offset, const T& value)
    {
        std::vector<BYTE> b(sizeof value);
        std::memcpy(b.data(), &value, sizeof value);
        record.emplace_back(offset, std::move(b));
        return *this;
    }
    template <class T>
    HalScript& behind(ULONG pointerOffset, const T& value)
    {
        std::vector<BYTE> b(sizeof value);
        std::memcpy(b.data(), &value, sizeof value);
        pointed.emplace_back(pointerOffset, std::move(b));
        return *this;
    }
};

struct HalCall {
    hal::HALTransporter transporter = nullptr;
    ULONG code = 0;
    ULONG size = 0;
    std::vector<BYTE> record;  // the record as it arrived
};

struct HalCreated {
    void* bus = nullptr;
    void* node = nullptr;
    void* context = nullptr;
    hal::HALTransporter handle = nullptr;
};

struct HalDouble {
    std::recursive_mutex m;
    hal::HALInfo info = hal::kHALInfo;
    HRESULT infoResult = S_OK;      // hook: GetHALInfo fails
    bool withoutInterface = false;  // hook: the object does not answer IID_IHAL_WEX_Zu
    ULONG createStatus = 0;         // non-zero: CreateTransporter fails (E_FAIL) with it
    bool busy = false;              // every command answers 4607
    ULONG generation = 0;           // the answer of 0x20009, raised by each such command
    std::map<ULONG, HalScript> script;
    std::vector<HalCall> calls;
    std::vector<HalCreated> created;
    std::set<hal::HALTransporter> live;
    std::vector<hal::HALTransporter> disposed;
    LONG objects = 0;  // live server objects
    ULONG nextHandle = 0x1000;

    void reset()
    {
        std::lock_guard g(m);
        info = hal::kHALInfo;
        infoResult = S_OK;
        withoutInterface = false;
        createStatus = 0;
        busy = false;
        generation = 0;
        script.clear();
        calls.clear();
        created.clear();
        live.clear();
        disposed.clear();
    }
    std::vector<HalCall> callsOf(ULONG code)
    {
        std::lock_guard g(m);
        std::vector<HalCall> out;
        for (const auto& c : calls)
            if (c.code == code) out.push_back(c);
        return out;
    }
};

}  // namespace lib1394::testing

// Exported by the server library.
extern "C" lib1394::testing::HalDouble* HalDoubleInstance();

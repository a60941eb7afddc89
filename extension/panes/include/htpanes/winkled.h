// The units' input LEDs following the host's selected tracks, and the unit's own input choice
// routing those tracks (htpanes/wixrho.h holds both objects):
//   CWinkLED        the LED bytes of each unit from the watched tracks (a selected track's inputs
//                   wink, 12, for two seconds, then stay lit, 15), the LED messages, and a unit's
//                   input choice routed to the selected tracks through a host input bus carrying
//                   that input (made when none exists)
//   FWinkLEDThread  sends each unit's LED message once a period until it is stopped
// Lock order: "CTrackParamList-Lock", then a unit's "IO-Lock".
#pragma once

#include "htext/fthread.h"
#include "htext/zudriverlib.h"
#include "htpanes/inputpanes.h"
#include "quellmark/containers.h"
#include "vst3host/hostintegration.h"

namespace Quellmark {

class WIX_RHO;

// The unit LED message: a head, one byte per unit input 1 to 8, F7.
inline constexpr uint32 kLedMessageSize = 17;
inline constexpr uint32 kLedInputs = 8;
// The LED states of a track.
inline constexpr uint16 kLedOff = 0;
inline constexpr uint16 kLedWinking = 12;
inline constexpr uint16 kLedLit = 15;
// How long a selected track's inputs wink (ms of the host's idle time).
inline constexpr uint32 kWinkMs = 2000;

class CWinkLED {
public:
    // None of them owned.
    CWinkLED(WIX_RHO* io, IHostObjectProvider* provider, CZuDriverLib* driver);
    CWinkLED(const CWinkLED&) = delete;
    CWinkLED& operator=(const CWinkLED&) = delete;

    // The LED bytes from the watched tracks; sends them when they settled, or clears lit LEDs
    // when the IO module is not ready.
    void follow();
    // send, when the IO module is ready, watches tracks, is not terminated and the driver facade
    // lists a unit (or there is none).
    void requestSend(bool allOff);
    // Each of the first three units' LED message (all off: the all-off message, kept as its own).
    void send(bool allOff);
    // A unit's input choice (unit position u, unit input c) routed to the selected tracks.
    void onUnitInputSelect(int32 u, int32 c);
    // The port count of a host channel's configuration, 0 when it gives none.
    int32 getChannelCount(FUnknown* channel);
    // Whether the IO module's state lets the LEDs be sent now.
    bool maySend();

private:
    bool trackInputMask(TArray<FUnknown*>& inputs, CTrackParam& track, uint32* mask, int32* unit);
    FUnknown* busForTrack(CTrackParam& track, int32 u, int32& c, int32 g, int32* busCount, int32* streams);
    FUnknown* findInputBus(TArray<FUnknown*>& inputs, int32 g);
    FUnknown* createInputBus(TArray<FUnknown*>& inputs, int32 g, int32 count);
    bool routeTrackInput(CTrackParam& track, FUnknown* bus, int32 c);
    int32 streamCount(CTrackParam& track);

    WIX_RHO* io_;
    IHostObjectProvider* provider_;
    CZuDriverLib* driver_;
};

class FWinkLEDThread : public FThread {
public:
    static constexpr uint32 kDefaultPeriodMs = 999;
    explicit FWinkLEDThread(WIX_RHO* io);
    void setPeriod(uint32 ms) { periodMs_ = ms; }
    uint32 period() const { return periodMs_; }
    // Wakes the thread for its end and waits at most ms for it; true when it ended.
    bool stop(uint32 ms);

protected:
    uint32 run() override;

private:
    WIX_RHO* io_;
    uint32 periodMs_ = kDefaultPeriodMs;
    FSemaphore semaphore_;
};

}  // namespace Quellmark

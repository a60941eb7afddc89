// The VST3 component interfaces, each whole in its published slot order: FUnknown, IPluginBase,
// IBStream, IComponent, IEditController with the component handler it is given and the plug-in
// view it creates, with the result codes in their Windows COM values and the records the slots
// take. The factory, processing, messaging and plug-frame interfaces are in the headers beside
// this one (factory.h, processing.h, messaging.h, plugframe.h).
//
// Interface ids are 16 bytes in the COM GUID layout (bytes 0 to 3 a little-endian word, 4 to 5 and
// 6 to 7 little-endian half-words, 8 to 15 single bytes); QM_INLINE_UID builds one from the four
// 32-bit values of its text form.
#pragma once

#include <cstdint>
#include <cstring>

#include "jmbase/layout.h"

namespace Quellmark {

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using tresult = int32;
using FIDString = const char8*;
using TUID = char[16];

// The result codes (the COM values: kResultOk is S_OK, kResultFalse S_FALSE, the failures the
// matching HRESULTs).
enum : tresult {
    kNoInterface = static_cast<tresult>(0x80004002),      // E_NOINTERFACE
    kResultOk = 0,                                        // S_OK
    kResultTrue = kResultOk,                              //
    kResultFalse = 1,                                     // S_FALSE
    kInvalidArgument = static_cast<tresult>(0x80070057),  // E_INVALIDARG
    kNotImplemented = static_cast<tresult>(0x80004001),   // E_NOTIMPL
    kInternalError = static_cast<tresult>(0x80004005),    // E_FAIL
    kNotInitialized = static_cast<tresult>(0x8000FFFF),   // E_UNEXPECTED
    kOutOfMemory = static_cast<tresult>(0x8007000E),      // E_OUTOFMEMORY
};

#define QM_UID_BYTE(value, shift) static_cast<char>((static_cast<std::uint32_t>(value) >> (shift)) & 0xFF)
// The 16 bytes of the id whose text form is l1-(l2 >> 16)-(l2 & 0xFFFF)-l3 l4, in the COM layout.
#define QM_INLINE_UID(l1, l2, l3, l4)                                                                                                 \
    {                                                                                                                                 \
        QM_UID_BYTE(l1, 0), QM_UID_BYTE(l1, 8), QM_UID_BYTE(l1, 16), QM_UID_BYTE(l1, 24), QM_UID_BYTE(l2, 16), QM_UID_BYTE(l2, 24),   \
            QM_UID_BYTE(l2, 0), QM_UID_BYTE(l2, 8), QM_UID_BYTE(l3, 24), QM_UID_BYTE(l3, 16), QM_UID_BYTE(l3, 8), QM_UID_BYTE(l3, 0), \
            QM_UID_BYTE(l4, 24), QM_UID_BYTE(l4, 16), QM_UID_BYTE(l4, 8), QM_UID_BYTE(l4, 0)                                          \
    }

// Two interface or class ids are the same 16 bytes.
inline bool iidEqual(const void* a, const void* b)
{
    return std::memcmp(a, b, sizeof(TUID)) == 0;
}

// The base of every interface: id lookup and reference counting.
class FUnknown {
public:
    // Slot 0: the interface with id iid (one reference added) in *obj, or kNoInterface and null.
    [[nodiscard]] virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;   // 1: the new count
    virtual uint32 release() = 0;  // 2: the new count; 0 deleted the object
    static constexpr TUID iid = QM_INLINE_UID(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

protected:
    ~FUnknown() = default;
};

// The object's interface I (one reference), null when the object is null or does not answer it.
template <class I>
I* queried(FUnknown* object)
{
    void* out = nullptr;
    if (!object || object->queryInterface(I::iid, &out) != kResultOk) return nullptr;
    return static_cast<I*>(out);
}

// The start and end of a plug-in object's life in its host.
class IPluginBase : public FUnknown {
public:
    [[nodiscard]] virtual tresult initialize(FUnknown* context) = 0;  // 3: the host context
    [[nodiscard]] virtual tresult terminate() = 0;                    // 4
    static constexpr TUID iid = QM_INLINE_UID(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);

protected:
    ~IPluginBase() = default;
};

// A byte stream the host or a file gives a plug-in to read and write its state.
class IBStream : public FUnknown {
public:
    enum IStreamSeekMode { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };

    // 3: up to numBytes into buffer; the bytes read in *numBytesRead when it is not null.
    [[nodiscard]] virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead = nullptr) = 0;
    // 4: numBytes from buffer; the bytes written in *numBytesWritten when it is not null.
    [[nodiscard]] virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten = nullptr) = 0;
    // 5: to pos counted by mode (IStreamSeekMode); the new position in *result when it is not null.
    [[nodiscard]] virtual tresult seek(int64 pos, int32 mode, int64* result = nullptr) = 0;
    [[nodiscard]] virtual tresult tell(int64* pos) = 0;  // 6
    static constexpr TUID iid = QM_INLINE_UID(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

protected:
    ~IBStream() = default;
};

namespace Vst {

using String128 = TChar[128];
using ParamID = uint32;
using ParamValue = double;
using UnitID = int32;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;

enum MediaTypes { kAudio = 0, kEvent = 1, kNumMediaTypes = 2 };
enum BusDirections { kInput = 0, kOutput = 1 };
enum BusTypes { kMain = 0, kAux = 1 };
enum IoModes { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };

// What getBusInfo reports of one bus (276 bytes).
struct BusInfo {
    enum BusFlags : uint32 { kDefaultActive = 1 << 0 };

    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};
JM_RECORD(BusInfo, 276);
JM_FIELD(BusInfo, mediaType, 0);
JM_FIELD(BusInfo, direction, 4);
JM_FIELD(BusInfo, channelCount, 8);
JM_FIELD(BusInfo, name, 12);
JM_FIELD(BusInfo, busType, 268);
JM_FIELD(BusInfo, flags, 272);

// One end of a routing question (12 bytes).
struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};
JM_RECORD(RoutingInfo, 12);
JM_FIELD(RoutingInfo, mediaType, 0);
JM_FIELD(RoutingInfo, busIndex, 4);
JM_FIELD(RoutingInfo, channel, 8);

// What getParameterInfo reports of one parameter (792 bytes; 4 bytes of alignment before the
// default value).
struct ParameterInfo {
    enum ParameterFlags : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };

    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};
JM_RECORD_LAYOUT(ParameterInfo, 792);
JM_FIELD(ParameterInfo, id, 0);
JM_FIELD(ParameterInfo, title, 4);
JM_FIELD(ParameterInfo, shortTitle, 260);
JM_FIELD(ParameterInfo, units, 516);
JM_FIELD(ParameterInfo, stepCount, 772);
JM_FIELD(ParameterInfo, defaultNormalizedValue, 776);
JM_FIELD(ParameterInfo, unitId, 784);
JM_FIELD(ParameterInfo, flags, 788);

// What a controller tells its host while the user edits a parameter (begin, perform, end form one
// gesture) and when the component must be set up again.
class IComponentHandler : public FUnknown {
public:
    [[nodiscard]] virtual tresult beginEdit(ParamID id) = 0;                                // 3
    [[nodiscard]] virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;  // 4
    [[nodiscard]] virtual tresult endEdit(ParamID id) = 0;                                  // 5
    [[nodiscard]] virtual tresult restartComponent(int32 flags) = 0;                        // 6
    static constexpr TUID iid = QM_INLINE_UID(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

protected:
    ~IComponentHandler() = default;
};
}  // namespace Vst

// A view's rectangle in its parent window's pixels (right and bottom exclusive; 16 bytes).
struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;

    int32 getWidth() const { return right - left; }
    int32 getHeight() const { return bottom - top; }
};
JM_RECORD(ViewRect, 16);
JM_FIELD(ViewRect, left, 0);
JM_FIELD(ViewRect, top, 4);
JM_FIELD(ViewRect, right, 8);
JM_FIELD(ViewRect, bottom, 12);

// The platform type a view is attached with on this system: a window handle.
inline constexpr FIDString kPlatformTypeHWND = "HWND";

class IPlugFrame;

// A plug-in's editor, shown in a window the host gives it.
class IPlugView : public FUnknown {
public:
    [[nodiscard]] virtual tresult isPlatformTypeSupported(FIDString type) = 0;                // 3
    [[nodiscard]] virtual tresult attached(void* parent, FIDString type) = 0;                 // 4
    [[nodiscard]] virtual tresult removed() = 0;                                              // 5
    [[nodiscard]] virtual tresult onWheel(float distance) = 0;                                // 6
    [[nodiscard]] virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;  // 7
    [[nodiscard]] virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;    // 8
    [[nodiscard]] virtual tresult getSize(ViewRect* size) = 0;                                // 9
    [[nodiscard]] virtual tresult onSize(ViewRect* newSize) = 0;                              // 10
    [[nodiscard]] virtual tresult onFocus(TBool state) = 0;                                   // 11
    [[nodiscard]] virtual tresult setFrame(IPlugFrame* frame) = 0;                            // 12
    [[nodiscard]] virtual tresult canResize() = 0;                                            // 13
    [[nodiscard]] virtual tresult checkSizeConstraint(ViewRect* rect) = 0;                    // 14
    static constexpr TUID iid = QM_INLINE_UID(0x8D110483, 0xFBF14927, 0x95D0E775, 0x61DFE80E);

protected:
    ~IPlugView() = default;
};

namespace Vst {

// The processing part of a plug-in: its buses, its activation and its state.
class IComponent : public IPluginBase {
public:
    [[nodiscard]] virtual tresult getControllerClassId(TUID classId) = 0;                                       // 5
    [[nodiscard]] virtual tresult setIoMode(IoMode mode) = 0;                                                   // 6
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;                                            // 7
    [[nodiscard]] virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;  // 8
    [[nodiscard]] virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;                // 9
    [[nodiscard]] virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;  // 10
    [[nodiscard]] virtual tresult setActive(TBool state) = 0;                                                   // 11
    [[nodiscard]] virtual tresult setState(IBStream* state) = 0;  // 12: restores what getState wrote
    [[nodiscard]] virtual tresult getState(IBStream* state) = 0;  // 13: writes the state at the stream's position
    static constexpr TUID iid = QM_INLINE_UID(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

protected:
    ~IComponent() = default;
};

// The editing part of a plug-in: its parameters, their texts and its editor view.
class IEditController : public IPluginBase {
public:
    [[nodiscard]] virtual tresult setComponentState(IBStream* state) = 0;                       // 5: the component's state
    [[nodiscard]] virtual tresult setState(IBStream* state) = 0;                                // 6: the controller's own
    [[nodiscard]] virtual tresult getState(IBStream* state) = 0;                                // 7
    virtual int32 getParameterCount() = 0;                                                      // 8
    [[nodiscard]] virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;  // 9
    [[nodiscard]] virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;  // 10
    [[nodiscard]] virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;    // 11
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;                              // 12
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;                                   // 13
    virtual ParamValue getParamNormalized(ParamID id) = 0;                                                              // 14
    [[nodiscard]] virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;                                 // 15
    [[nodiscard]] virtual tresult setComponentHandler(IComponentHandler* handler) = 0;                                  // 16
    virtual IPlugView* createView(FIDString name) = 0;                                                                  // 17
    static constexpr TUID iid = QM_INLINE_UID(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

protected:
    ~IEditController() = default;
};

}  // namespace Vst
}  // namespace Quellmark

// How a processor and its controller talk: connection points that exchange messages, a message's
// attribute list, and the host application interface the host context answers, through which
// either side allocates a message. Each interface whole in its published slot order.
#pragma once

#include "vst3host/interfaces.h"

namespace Quellmark::Vst {

using AttrID = const char8*;

// Typed values by key (integers, floats, UTF-16 strings, binary blocks).
class IAttributeList : public FUnknown {
public:
    [[nodiscard]] virtual tresult setInt(AttrID id, int64 value) = 0;             // 3
    [[nodiscard]] virtual tresult getInt(AttrID id, int64& value) = 0;            // 4
    [[nodiscard]] virtual tresult setFloat(AttrID id, double value) = 0;          // 5
    [[nodiscard]] virtual tresult getFloat(AttrID id, double& value) = 0;         // 6
    [[nodiscard]] virtual tresult setString(AttrID id, const TChar* string) = 0;  // 7
    // 8: the string with its terminator in at most sizeInBytes bytes.
    [[nodiscard]] virtual tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    [[nodiscard]] virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;    // 9
    [[nodiscard]] virtual tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;  // 10
    static constexpr TUID iid = QM_INLINE_UID(0x63733B9E, 0xD2474203, 0x8C338587, 0xB941D364);

protected:
    ~IAttributeList() = default;
};

// A message: an id text and its attributes.
class IMessage : public FUnknown {
public:
    virtual FIDString getMessageID() = 0;         // 3
    virtual void setMessageID(FIDString id) = 0;  // 4: the text is copied
    virtual IAttributeList* getAttributes() = 0;  // 5: no reference added
    static constexpr TUID iid = QM_INLINE_UID(0x830AC75F, 0xCBC046FD, 0xBF24A933, 0xB1AED2A2);

protected:
    ~IMessage() = default;
};

// One end of the connection between a processor and its controller.
class IConnectionPoint : public FUnknown {
public:
    [[nodiscard]] virtual tresult connect(IConnectionPoint* other) = 0;     // 3
    [[nodiscard]] virtual tresult disconnect(IConnectionPoint* other) = 0;  // 4
    [[nodiscard]] virtual tresult notify(IMessage* message) = 0;            // 5
    static constexpr TUID iid = QM_INLINE_UID(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);

protected:
    ~IConnectionPoint() = default;
};

// What the host context answers: the host's name and the objects it makes for its plug-ins
// (IMessage and IAttributeList).
class IHostApplication : public FUnknown {
public:
    [[nodiscard]] virtual tresult getName(String128 name) = 0;                         // 3
    [[nodiscard]] virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;  // 4
    static constexpr TUID iid = QM_INLINE_UID(0x2F8BB73B, 0x7F304641, 0xB2ADE0AF, 0xEE5C10EA);

protected:
    ~IHostApplication() = default;
};

}  // namespace Quellmark::Vst

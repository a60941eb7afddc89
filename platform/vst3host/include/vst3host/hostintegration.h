// The co-brand host's integration interfaces that a VST3 host context answers, each in its slot
// order (slot numbers in the comments): IHostObjectProvider, asked for on the context, gives the
// host's objects by interface id; IHostClassManager, one of them, makes an instance of a class of
// any module the host has loaded, named by an attribute ("UID": the class id's 32-digit text
// form), and takes it back. The host extension completes this header with the interfaces it
// calls.
#pragma once

#include "vst3host/interfaces.h"

namespace Quellmark {

class IHostObjectProvider : public FUnknown {
public:
    // 3: the host's object of interface iid (one reference) in *obj, or kNoInterface and null.
    [[nodiscard]] virtual tresult getObject(const TUID iid, void** obj) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0xEEC89683, 0x80DB4336, 0x9177273E, 0x138A763B);

protected:
    ~IHostObjectProvider() = default;
};

// The attribute that names a class by its id.
inline constexpr FIDString kHostClassAttributeUID = "UID";

class IHostClassManager : public FUnknown {
public:
    // 3, 4: not used by this system (kNotImplemented).
    [[nodiscard]] virtual tresult unused3() = 0;
    [[nodiscard]] virtual tresult unused4() = 0;
    // 5: a new instance (one reference, at its FUnknown) of the class whose attribute has value:
    // the attribute "UID" with the 32 hexadecimal digits of a class id; null for any other
    // attribute, a value that is no class id or a class no module has.
    virtual FUnknown* createInstance(FIDString attribute, FIDString value) = 0;
    // 6: takes back an instance it made (its reference released); kResultFalse for another object,
    // kInvalidArgument for null.
    [[nodiscard]] virtual tresult releaseInstance(FUnknown* instance) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x7EA3DDA1, 0x07904977, 0x97A48588, 0xC1B71185);

protected:
    ~IHostClassManager() = default;
};

}  // namespace Quellmark

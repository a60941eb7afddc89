// The host's side of a plug-in view: the frame around it, which the view asks to resize it.
#pragma once

#include "vst3host/interfaces.h"

namespace Quellmark {

class IPlugFrame : public FUnknown {
public:
    [[nodiscard]] virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;  // 3
    static constexpr TUID iid = QM_INLINE_UID(0x97556517, 0xCC78483F, 0x988723E2, 0x9856A414);

protected:
    ~IPlugFrame() = default;
};

}  // namespace Quellmark

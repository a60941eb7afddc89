// The opening of the direction-0 plug operations: attached (else 4615), the command lock held, the
// current layout in `l`, and the plug index below the layout's direction-0 plug count (else 4603).
#pragma once

#define JM_PLUG_LAYOUT(plug)                         \
    if (!IsAttached()) return FWERR_NOT_INITIALIZED; \
    Hold hold(*this);                                \
    CPlugLayout* l = layout();                       \
    ULONG plugs_ = 0;                                \
    if (!l || l->GetPlugCount(0, &plugs_) != FWERR_SUCCESS || (plug) >= plugs_) return FWERR_INVALID_PARAMETER

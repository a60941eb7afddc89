// The opening of the direction-0 plug operations: attached (else 4615), the command lock held, the
// current layout in `l`, and the plug index below the layout's direction-0 plug count (else 4603).
#pragma once

// The opening of the plug and channel operations that take a direction: attached (else 4615), the
// command lock held, the current layout in `l` (else 4602); for direction 1 the connection record
// of the index in `r` (else 4603) and its plug position in `position`, for direction 0 `r` null
// and `position` the index itself.
#define JM_RECORD_PLUG(kind, plug)                                     \
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;                   \
    Hold hold(*this);                                                  \
    CPlugLayout* l = layout();                                         \
    if (!l) return FWERR_NOT_FOUND;                                    \
    ConnectionRecord* r = (kind) ? record(plug) : nullptr;             \
    if ((kind) && (!r || r->plug < 0)) return FWERR_INVALID_PARAMETER; \
    const ULONG position = r ? ULONG(r->plug) : (plug);                \
    (void)position

#define JM_PLUG_LAYOUT(plug)                         \
    if (!IsAttached()) return FWERR_NOT_INITIALIZED; \
    Hold hold(*this);                                \
    CPlugLayout* l = layout();                       \
    ULONG plugs_ = 0;                                \
    if (!l || l->GetPlugCount(0, &plugs_) != FWERR_SUCCESS || (plug) >= plugs_) return FWERR_INVALID_PARAMETER

// The AV/C unit directory that the driver adds to the host's configuration ROM, and installing it
// with the 1394 stack.
#pragma once

#include <wdm.h>

#include "services/service_host.h"

namespace jmdbus {

inline constexpr ULONG kUnitDirectoryQuadlets = 24;
inline constexpr ULONG kUnitDirectoryBytes = kUnitDirectoryQuadlets * 4;

// The 96 bytes as they go on the bus (big-endian, CRC-16 in each header).
void buildUnitDirectory(UCHAR out[kUnitDirectoryBytes]);

class UnitDirectory {
public:
    explicit UnitDirectory(IServiceHost& host) : host_(host) {}
    ~UnitDirectory();
    UnitDirectory(const UnitDirectory&) = delete;
    UnitDirectory& operator=(const UnitDirectory&) = delete;

    [[nodiscard]] NTSTATUS add();
    [[nodiscard]] NTSTATUS remove();
    bool added() const noexcept { return handle_ != nullptr; }

private:
    void freeBuffer();
    IServiceHost& host_;
    PUCHAR buffer_ = nullptr;
    PMDL mdl_ = nullptr;
    HANDLE handle_ = nullptr;
};

}  // namespace jmdbus

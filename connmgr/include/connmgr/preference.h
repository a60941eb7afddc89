// The connection manager's preferences: the word-clock master and the remembered units under
// HKEY_CURRENT_USER "SOFTWARE\JEMORA\DOVodizu\CONNECTION MANAGER", read and written with the
// narrow-character registry functions.
#pragma once

#include <vector>

#include "connmgr/records.h"

namespace connmgr {

inline constexpr char kPreferenceKey[] = "SOFTWARE\\JEMORA\\DOVodizu\\CONNECTION MANAGER";
inline constexpr char kWordClockMasterValue[] = "WORD CLOCK MASTER";
inline constexpr char kDeviceEntriesValue[] = "DEVICE ENTRIES";

// A remembered unit's name buffer (262 bytes) with the text copied in (cut to 255 characters); null
// when memory runs out.
char* NewUnitName(const char* text);
// Frees the names of a list and empties it.
void FreeRemembered(std::vector<ZuRememberedUnit>& list);

class CZuCMPreference {
public:
    virtual ~CZuCMPreference() = default;
    // 0, or 4643 when the key exists but cannot be opened: the master id, and the remembered units
    // appended to list. A value that cannot be read counts as absent (an unreadable master leaves
    // *master as it was, an unreadable count reads none, an unreadable entry is left out and the
    // others are read). No key: 0, nothing changed.
    [[nodiscard]] ULONG Load(ULONG64* master, std::vector<ZuRememberedUnit>& list);
    // 0 or 4643.
    [[nodiscard]] ULONG Save(ULONG64 master, const std::vector<ZuRememberedUnit>& list);
    // 0 or 4643: every remembered unit forgotten, the master kept.
    [[nodiscard]] ULONG Delete();
};

}  // namespace connmgr

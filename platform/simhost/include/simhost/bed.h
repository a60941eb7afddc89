// The test bed simhost builds: 1394 buses and the units plugged into them.
//
// Bed file (text, one statement a line, '#' starts a comment):
//   bus <number>                  a 1394 bus (numbers 0..15, each once)
//   unit <model> [bus <number>]   a unit on the given bus (default: the last bus named)
// Models: HT470DS, HT470R, TARVO:<model id in hex> (0x10000d, 0x10000e, 0x110006..0x110009,
// 0x11000b..0x11000d).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

struct BedUnit {
    std::string model;      // as written ("HT470DS", "TARVO:0x110006")
    std::uint32_t modelId;  // the unit's model id
    unsigned bus;
};

struct Bed {
    std::vector<unsigned> buses;
    std::vector<BedUnit> units;
    std::string source;  // "embedded default" or the file's path
};

// The embedded default: one bus with one HT470DS and one HT470R.
extern const char* const kDefaultBedText;

// Parses bed text; false with "line N: ..." in error.
bool parseBed(std::string_view text, Bed& out, std::string& error);
bool loadBedFile(const std::string& path, Bed& out, std::string& error);
// One line: "bus 0: HT470DS, HT470R".
std::string describeBed(const Bed& bed);

// A fault simctl injects into a unit: "<kind>[:<count>]".
//   busy, drop, conflict, data-error, reset-after   the unit's next <count> requests (default 1;
//                                                   0: until cleared) are answered busy, not at
//                                                   all, with a conflict or data error, or answered
//                                                   and followed by a bus reset
//   vanish                                          the unit leaves the bus on its next request
//   skip-packets                                    its transmitter sends nothing in its next
//                                                   <count> data cycles (default 1, at most 480000)
//   clear                                           the unit answers normally again
struct Fault {
    enum class Kind { Clear, Busy, Drop, Conflict, DataError, ResetAfter, Vanish, SkipPackets };
    Kind kind = Kind::Clear;
    std::uint32_t count = 1;
};
bool parseFault(std::string_view text, Fault& out, std::string& error);

}  // namespace simhost

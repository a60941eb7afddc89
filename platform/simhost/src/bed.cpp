/*
 * Turns the text of a bed, a list of line-based statements, into a Bed of 1394 buses and the units
 * on them, and turns a fault given as text into a Fault. parseBed does the main work: loadBedFile
 * hands it a whole file and adds the path to the result or to the error, and describeBed prints a
 * finished bed on one line. The parsers report failure by returning false with a message in error,
 * and they leave out as it was.
 */
#include "simhost/bed.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace simhost {

// Uses parseBed's own grammar. Neither unit names a bus, so both land on bus 0, the last one named
// before them.
const char* const kDefaultBedText =
    "# simhost's default bed: one 1394 bus with one HT470DS and one HT470R\n"
    "bus 0\n"
    "unit HT470DS\n"
    "unit HT470R\n";

namespace {

// Plain model names must match exactly. A name with the TARVO: prefix carries its id in hex, and
// only the ids in the table pass: "TARVO:10000d" gives 0x10000d.
bool modelIdOf(const std::string& model, std::uint32_t& id)
{
    if (model == "HT470DS") {
        id = 0x100012;
        return true;
    }
    if (model == "HT470R") {
        id = 0x100011;
        return true;
    }
    if (model.rfind("TARVO:", 0) == 0) {
        const std::string hex = model.substr(6);
        char* end = nullptr;
        const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
        // strtoul stops at the first character that is not hex, so a nonzero *end means trailing
        // text, as in "10000dz".
        if (hex.empty() || !end || *end) return false;
        static const std::uint32_t kTarvo[] = {0x10000d, 0x10000e, 0x110006, 0x110007, 0x110008, 0x110009, 0x11000b, 0x11000c, 0x11000d};
        if (std::find(std::begin(kTarvo), std::end(kTarvo), v) == std::end(kTarvo)) return false;
        id = static_cast<std::uint32_t>(v);
        return true;
    }
    return false;
}

// The limit of two digits keeps stoul from throwing. "07" reads as 7, while "16" passes the digit
// check and fails the range.
bool parseBus(const std::string& word, unsigned& bus)
{
    if (word.empty() || word.size() > 2 || word.find_first_not_of("0123456789") != std::string::npos) return false;
    bus = static_cast<unsigned>(std::stoul(word));
    return bus <= 15;
}

}  // namespace

bool parseBed(std::string_view text, Bed& out, std::string& error)
{
    // Filled apart from out and moved there at the end, so an error halfway through leaves the
    // caller's bed whole.
    Bed bed;
    std::istringstream in{std::string(text)};
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A line holding just a comment ends up with no words and is skipped, but it still counts
        // in the line numbers of errors.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (w[0] == "bus") {
            unsigned bus = 0;
            if (w.size() != 2 || !parseBus(w[1], bus)) return fail("expected \"bus <0..15>\"");
            if (std::find(bed.buses.begin(), bed.buses.end(), bus) != bed.buses.end()) return fail("bus " + w[1] + " named twice");
            bed.buses.push_back(bus);
        } else if (w[0] == "unit") {
            if (w.size() != 2 && w.size() != 4) return fail("expected \"unit <model> [bus <n>]\"");
            BedUnit u;
            u.model = w[1];
            if (!modelIdOf(u.model, u.modelId)) return fail("unknown model \"" + w[1] + "\"");
            if (w.size() == 4) {
                if (w[2] != "bus" || !parseBus(w[3], u.bus)) return fail("expected \"bus <0..15>\" after the model");
                if (std::find(bed.buses.begin(), bed.buses.end(), u.bus) == bed.buses.end()) return fail("bus " + w[3] + " is not named");
            } else {
                if (bed.buses.empty()) return fail("a unit needs a bus first");
                // The nearest bus above wins: after "bus 0" and "bus 1", a plain "unit HT470R"
                // goes to bus 1.
                u.bus = bed.buses.back();
            }
            bed.units.push_back(u);
        } else {
            return fail("unknown statement \"" + w[0] + "\"");
        }
    }
    out = std::move(bed);
    return true;
}

// An empty file is no error: it parses to a bed without buses.
bool loadBedFile(const std::string& path, Bed& out, std::string& error)
{
    std::ifstream f(path);
    if (!f) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    if (!parseBed(ss.str(), out, error)) {
        error = path + ": " + error;
        return false;
    }
    out.source = path;
    return true;
}

// Groups units by bus, in the order the buses were named. The default bed reads "bus 0: HT470DS,
// HT470R".
std::string describeBed(const Bed& bed)
{
    if (bed.buses.empty()) return "no 1394 bus";
    std::string s;
    for (unsigned bus : bed.buses) {
        if (!s.empty()) s += "; ";
        s += "bus " + std::to_string(bus) + ":";
        bool any = false;
        for (const auto& u : bed.units) {
            if (u.bus != bus) continue;
            s += any ? ", " : " ";
            s += u.model;
            any = true;
        }
        if (!any) s += " (no units)";
    }
    return s;
}

// Takes "<name>" or "<name>:<count>". Without a colon, f.count keeps the default that Fault gives
// it.
bool parseFault(std::string_view text, Fault& out, std::string& error)
{
    struct Known {
        const char* name;
        Fault::Kind kind;
        bool counted;
    };
    static const Known kKinds[] = {
        {"clear", Fault::Kind::Clear, false},
        {"busy", Fault::Kind::Busy, true},
        {"drop", Fault::Kind::Drop, true},
        {"conflict", Fault::Kind::Conflict, true},
        {"data-error", Fault::Kind::DataError, true},
        {"reset-after", Fault::Kind::ResetAfter, true},
        {"vanish", Fault::Kind::Vanish, false},
        {"skip-packets", Fault::Kind::SkipPackets, true},
    };
    const auto colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    const Known* known = nullptr;
    for (const Known& k : kKinds) {
        if (name == k.name) known = &k;
    }
    if (!known) {
        error = "unknown fault \"" + std::string(name) + "\" (busy, drop, conflict, data-error, reset-after, vanish, skip-packets, clear)";
        return false;
    }
    Fault f;
    f.kind = known->kind;
    if (colon != std::string_view::npos) {
        const std::string count(text.substr(colon + 1));
        // Nine digits at most, so the largest count, 999999999, fits 32 bits. A kind that takes no
        // count refuses even a well-formed one, as in "vanish:3".
        if (!known->counted || count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos) {
            error = known->counted ? "bad count \"" + count + "\"" : std::string(name) + " takes no count";
            return false;
        }
        f.count = static_cast<std::uint32_t>(std::stoul(count));
    }
    // A transmitter's faults cannot be cleared: they run out.
    if (f.kind == Fault::Kind::SkipPackets && (f.count == 0 || f.count > 480000)) {
        error = "skip-packets takes 1 to 480000 cycles";
        return false;
    }
    out = f;
    return true;
}

}  // namespace simhost

/*
 * Turns the text of a package list into a PackageList, or into an error message for the caller.
 * Each line is cut into a keyword and its fields, which are checked, and a leading {app}, {sys} or
 * {vst3} is replaced by the folder it stands for. Targets that entries such as servers and drivers
 * name are held back until the last line is read, so an entry may stand before the file it needs.
 * The caller's list is filled only after everything has passed.
 */
#include "simsetup/packagelist.h"

#include <algorithm>
#include <map>

namespace simsetup {

namespace {

constexpr std::size_t kMaxPath = 259;  // MAX_PATH without the terminator

std::u16string widen(std::string_view s)
{
    // Copying byte by byte holds only because parsePackageList refuses bytes outside 0x20 to 0x7E
    // before a field gets here.
    return std::u16string(s.begin(), s.end());  // the list is ASCII
}

std::u16string lower(std::u16string s)
{
    for (char16_t& c : s) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    return s;
}

// A relative path's fault, empty when it has none.
std::string relativeFault(std::string_view path)
{
    if (path.empty()) return "an empty path";
    std::size_t start = 0;
    for (;;) {
        // The last name has no backslash after it, so npos is cut down to the path's length, which
        // also ends the loop below.
        const std::size_t end = std::min(path.find('\\', start), path.size());
        const std::string_view name = path.substr(start, end - start);
        // Catches a leading, a doubled and a trailing backslash: "a\" gives "a", then an empty
        // name at its end.
        if (name.empty()) return "an empty name in \"" + std::string(path) + "\"";
        // A ".." would let a target climb out of its folder.
        if (name == "." || name == "..") return "\"" + std::string(name) + "\" in \"" + std::string(path) + "\"";
        // The colon keeps out drive letters, and the slash a second separator that the split above
        // would miss.
        if (name.find_first_of("<>:\"/|?*") != std::string_view::npos)
            return "a character that no file name has in \"" + std::string(path) + "\"";
        if (end == path.size()) return {};
        start = end + 1;
    }
}

// TARGET: a folder of the machine, "\" and a relative path.
bool target(std::string_view field, std::u16string& out, std::string& why)
{
    static const struct {
        std::string_view name;
        std::u16string_view folder;
    } kFolders[] = {{"{app}", kAppFolder}, {"{sys}", kSystemFolder}, {"{vst3}", kVst3Folder}};
    for (const auto& f : kFolders) {
        if (field.substr(0, f.name.size()) != f.name) continue;
        // Refuses "{app}" and "{app}\" alike, as both name the folder itself; the length test
        // comes first so that the index after the prefix is in range.
        if (field.size() <= f.name.size() + 1 || field[f.name.size()] != '\\') {
            why = "the target \"" + std::string(field) + "\" names no file below " + std::string(f.name);
            return false;
        }
        if (std::string fault = relativeFault(field.substr(f.name.size() + 1)); !fault.empty()) {
            why = "the target has " + fault;
            return false;
        }
        // The backslash after the prefix is kept, so "{app}\bin\a.dll" becomes kAppFolder followed
        // by "\bin\a.dll".
        out = std::u16string(f.folder) + widen(field.substr(f.name.size()));
        if (out.size() > kMaxPath) {
            why = "the target \"" + std::string(field) + "\" is longer than a path may be";
            return false;
        }
        return true;
    }
    why = "the target \"" + std::string(field) + "\" starts with none of {app}, {sys}, {vst3}";
    return false;
}

// The source stays relative; install puts the medium's drive in front of it.
bool source(std::string_view field, std::u16string& out, std::string& why)
{
    if (std::string fault = relativeFault(field); !fault.empty()) {
        why = "the source has " + fault;
        return false;
    }
    out = widen(field);
    return true;
}

// Accepts one to four numbers of one to five digits each, with single dots between them.
bool isVersion(std::string_view v)
{
    int numbers = 0;
    std::size_t at = 0;
    // The "<=" gives a trailing dot one more round: "1.2." reaches at == 4, finds an empty number
    // and is refused, as is an empty text.
    while (at <= v.size()) {
        const std::size_t end = std::min(v.find('.', at), v.size());
        if (end == at || end - at > 5) return false;
        for (std::size_t i = at; i < end; ++i)
            if (v[i] < '0' || v[i] > '9') return false;
        ++numbers;
        at = end + 1;
    }
    return numbers <= 4;
}

// Splits at " | " only, so a bar without both spaces stays inside its field for the caller to
// refuse. The result has at least one field.
std::vector<std::string_view> fields(std::string_view rest)
{
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t bar = rest.find(" | ");
        out.push_back(rest.substr(0, bar));
        if (bar == std::string_view::npos) return out;
        rest.remove_prefix(bar + 3);
    }
}

}  // namespace

bool parsePackageList(std::string_view text, PackageList& out, std::string& error)
{
    // Emptied first, so a refused list leaves the caller with nothing half filled.
    out = PackageList{};
    PackageList list;
    // Every target once (names compare without case); what the lines after it may name.
    std::map<std::u16string, bool> installed;  // lower-case target -> true
    std::vector<std::u16string> folderTargets;
    struct Pending {
        std::size_t line;
        std::u16string target;
        bool belowFolder;
    };
    std::vector<Pending> named;
    std::size_t number = 0;
    bool haveVersion = false;
    auto refuse = [&](std::size_t line, const std::string& why) {
        error = "line " + std::to_string(line) + ": " + why;
        return false;
    };
    while (!text.empty()) {
        ++number;
        const std::size_t newline = text.find('\n');
        // A last line without its line end may have been cut short, so it is not taken.
        if (newline == std::string_view::npos) return refuse(number, "the last line has no line end");
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Runs before comments are skipped, so a tab or an accented letter is refused there too.
        for (const char c : line)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                return refuse(number, "a character that is not printable ASCII");
        if (line.empty() || line.front() == '#') continue;
        const std::size_t space = line.find(' ');
        const std::string_view keyword = line.substr(0, space);
        if (space == std::string_view::npos) return refuse(number, "\"" + std::string(keyword) + "\" without its fields");
        const std::vector<std::string_view> f = fields(line.substr(space + 1));
        // The exact count is what makes f[0], f[1] and f[2] valid in the branches below.
        static const std::map<std::string_view, std::size_t> kCounts = {
            {"version", 1}, {"file", 2}, {"folder", 2}, {"server", 1}, {"driver", 1}, {"launch", 1}, {"run", 2}, {"menu", 3}, {"close", 2}};
        const auto count = kCounts.find(keyword);
        if (count == kCounts.end()) return refuse(number, "unknown entry \"" + std::string(keyword) + "\"");
        if (f.size() != count->second)
            return refuse(number, "\"" + std::string(keyword) + "\" takes " + std::to_string(count->second) + " field(s), not " +
                                      std::to_string(f.size()));
        for (const std::string_view field : f)
            if (field.empty() || field.front() == ' ' || field.back() == ' ' || field.find('|') != std::string_view::npos)
                return refuse(number, "an empty field, or one with spaces at its ends or a \"|\"");
        std::string why;
        if (keyword == "version") {
            if (haveVersion) return refuse(number, "a second version");
            if (!isVersion(f[0])) return refuse(number, "the version \"" + std::string(f[0]) + "\" is not numbers and dots");
            haveVersion = true;
            list.version = widen(f[0]);
        } else if (keyword == "file" || keyword == "folder") {
            PackageCopy copy;
            if (!source(f[0], copy.source, why) || !target(f[1], copy.target, why)) return refuse(number, why);
            // Files and folders share this map, so a file and a folder cannot have the same target
            // either, whatever their case.
            if (!installed.emplace(lower(copy.target), true).second)
                return refuse(number, "the target \"" + std::string(f[1]) + "\" is installed twice");
            if (keyword == "file") {
                list.files.push_back(std::move(copy));
            } else {
                // The closing backslash keeps a folder "x\drv" from matching "x\drv2\a.inf" in the
                // prefix test at the end.
                folderTargets.push_back(lower(copy.target) + u"\\");
                list.folders.push_back(std::move(copy));
            }
        } else if (keyword == "close") {
            list.windows.push_back({widen(f[0]), widen(f[1])});
        } else {
            std::u16string path;
            // In each of the remaining entries the target is the last field, whether there are
            // one, two or three.
            if (!target(f.back(), path, why)) return refuse(number, why);
            named.push_back({number, path, keyword == "driver"});
            if (keyword == "server") list.servers.push_back(path);
            else if (keyword == "driver") list.drivers.push_back(path);
            else if (keyword == "launch") list.launches.push_back(path);
            else if (keyword == "run") list.runs.push_back({widen(f[0]), path});
            else list.menus.push_back({widen(f[0]), widen(f[1]), path});
        }
    }
    if (!haveVersion) {
        error = "the list has no version";
        return false;
    }
    // What the entries name must be put down by the list (a driver's INF may come with its folder).
    for (const Pending& p : named) {
        const std::u16string key = lower(p.target);
        bool found = installed.count(key) != 0;
        // rfind from position 0 tests whether the key starts with the folder; what the folder
        // really holds is not looked at here.
        if (!found && p.belowFolder)
            found = std::any_of(folderTargets.begin(), folderTargets.end(), [&](const std::u16string& f) { return key.rfind(f, 0) == 0; });
        if (!found) {
            std::string name(p.target.begin(), p.target.end());
            return refuse(p.line, "\"" + name + "\" is no file the list installs");
        }
    }
    out = std::move(list);
    error.clear();
    return true;
}

}  // namespace simsetup

// Drive paths: a Windows path on a drive turned into the Linux path of the drive's folder.
#include "sim/drives.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "jmbase/winerror.h"
#include "sim/text.h"

namespace sim {

// Gives the letter in upper case, or 0 when the path names no drive; c:/x and a bare C: are both
// accepted.
char16_t driveLetterOf(std::u16string_view path) noexcept
{
    if (path.size() < 2 || path[1] != u':') return 0;
    char16_t c = path[0];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c < u'A' || c > u'Z') return 0;
    if (path.size() > 2 && path[2] != u'\\' && path[2] != u'/') return 0;  // "C:x" (relative to the drive's folder) is not used
    return c;
}

namespace {

// The name in folder that equals name whatever the case; name itself when none does.
std::string findName(const std::string& folder, const std::string& name)
{
    struct stat st {};
    const std::string exact = folder + "/" + name;
    // lstat does not follow links, so a link with a missing target still counts as an exact match.
    // The folder is read only when this fails.
    if (::lstat(exact.c_str(), &st) == 0) return name;
    const std::u16string wanted = foldCase(utf8ToUtf16(name));
    std::string found;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (foldCase(utf8ToUtf16(e->d_name)) == wanted) {
                found = e->d_name;
                break;
            }
        }
        ::closedir(d);
    }
    return found.empty() ? name : found;
}

}  // namespace

// Works on the names first and on the disk second: a .. removes the name before it textually,
// whatever links the folders hold. Names the disk lacks are accepted, so the path of a file yet to
// be created resolves too.
DWORD resolveOnDrive(const std::string& root, char16_t letter, std::u16string_view path, std::string& host, std::u16string& drivePath)
{
    // The path's own letter is dropped; the letter passed in is what goes into drivePath.
    if (driveLetterOf(path)) path.remove_prefix(2);
    std::vector<std::u16string> names;
    std::size_t i = 0;
    // With a\b, i goes 0, 2, 4 and the loop ends past the size of 3. Doubled or trailing
    // separators give empty names, which are skipped.
    while (i <= path.size()) {
        std::size_t j = i;
        while (j < path.size() && path[j] != u'\\' && path[j] != u'/') ++j;
        const std::u16string_view name = path.substr(i, j - i);
        if (name == u"..") {
            if (names.empty()) return ERROR_ACCESS_DENIED;  // above the drive's top
            names.pop_back();
        } else if (!name.empty() && name != u".") {
            for (char16_t c : name)
                if (c < 0x20 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'*' || c == u'?' || c == u':')
                    return ERROR_INVALID_NAME;
            names.emplace_back(name);
        }
        i = j + 1;
    }
    host = root;
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    drivePath.assign(1, letter);
    drivePath += u":";
    // Once a name is missing, the ones below it are taken as given, without a search.
    bool missing = false;
    for (const auto& n : names) {
        const std::string name = utf16ToUtf8(n);
        const std::string onDisk = missing ? name : findName(host, name);
        struct stat st {};
        host += '/';
        host += onDisk;
        if (!missing && ::stat(host.c_str(), &st) != 0) missing = true;
        drivePath += u'\\';
        drivePath += utf8ToUtf16(onDisk);
    }
    if (names.empty()) drivePath += u"\\";
    return ERROR_SUCCESS;
}

}  // namespace sim

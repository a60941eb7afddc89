// Files and folders of this computer through the Win32 names: attributes, the folder search and
// the C runtime's wide fopen. A backslash in a path is a folder separator, as on Windows.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common.h"
#include "sim/text.h"

namespace {

// The error of a failed look-up: a missing last name or a missing folder on the way.
DWORD missingError(const std::string& path)
{
    // For "a/b/c.txt" the folder "a/b" decides: if it exists, only the file is missing, otherwise
    // the path is. A name with no folder, or directly under the root, can only be a missing file.
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
    struct stat st {};
    const std::string parent = path.substr(0, slash);
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD attributesOf(const struct stat& st)
{
    return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

FILETIME fileTime(const struct timespec& t)
{
    // 100-ns intervals since 1601.
    const unsigned long long ticks =
        (static_cast<unsigned long long>(t.tv_sec) + 11644473600ull) * 10000000ull + static_cast<unsigned long long>(t.tv_nsec) / 100u;
    // The Unix epoch, 0 seconds, gives 116444736000000000 ticks, split into high 27111902 and the
    // remaining low 32 bits. A time before 1970 wraps in the unsigned conversion and the added
    // offset wraps it back, so it comes out right from 1601 on.
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Both texts must be folded by the caller. After a mismatch the last star takes one more character
// and matching resumes behind it: for "a*b" and "acb" the star first takes nothing, "b" fails on
// "c", the star then takes "c" and "b" fits. Earlier stars need no second try.
bool matches(std::u16string_view pattern, std::u16string_view name)
{
    // Iterative wildcard match over folded text.
    std::size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = n;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    // The name is used up; anything but stars left in the pattern means no match.
    return p == pattern.size();
}

struct Found {
    std::u16string name;
    WIN32_FIND_DATAW data;
};

// The complete result of one search, gathered by FindFirstFileW. The handle given to the program
// is this object's address.
struct Search {
    std::vector<Found> found;
    std::size_t next = 0;
};

std::mutex searchesMutex;
// The searches now open. A handle is looked up here by its address before it is dereferenced, so a
// closed or foreign one gets ERROR_INVALID_HANDLE.
std::set<Search*> searches;

Search* takeSearch(HANDLE h)
{
    std::lock_guard<std::mutex> g(searchesMutex);
    auto* s = static_cast<Search*>(h);
    return searches.count(s) ? s : nullptr;
}

void fill(const Found& f, LPWIN32_FIND_DATAW out)
{
    *out = f.data;
}

}  // namespace

extern "C" {

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName)
{
    if (!lpFileName) return sim::win32::fail(ERROR_INVALID_PARAMETER, INVALID_FILE_ATTRIBUTES);
    sim::DrivePath resolved;
    if (const DWORD e = sim::win32::resolvePath(sim::win32::view(lpFileName), resolved))
        return sim::win32::fail(e, INVALID_FILE_ATTRIBUTES);
    const std::string& path = resolved.host;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return sim::win32::fail(missingError(path), INVALID_FILE_ATTRIBUTES);
    // The read-only mark comes from the drive, not from the file's permission bits, and folders do
    // not get it.
    return attributesOf(st) | (resolved.readOnly && !S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_READONLY : 0);
}

HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData)
{
    if (!lpFileName || !lpFindFileData) return sim::win32::fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    std::u16string pattern(sim::win32::view(lpFileName));
    std::replace(pattern.begin(), pattern.end(), u'\\', u'/');
    const std::size_t slash = pattern.find_last_of(u'/');
    // "C:\Windows\INF\*.inf" splits into the folder "C:/Windows/INF" and the pattern "*.inf".
    // Wildcards work in the last part only; a bare pattern searches the current folder.
    const std::u16string folder = slash == std::u16string::npos ? u"." : slash == 0 ? u"/" : pattern.substr(0, slash);
    const std::u16string last = sim::foldCase(slash == std::u16string::npos ? pattern : pattern.substr(slash + 1));
    if (last.empty()) return sim::win32::fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    sim::DrivePath resolved;
    if (const DWORD e = sim::win32::resolvePath(folder.empty() ? u"/" : folder, resolved)) return sim::win32::fail(e, INVALID_HANDLE_VALUE);
    const std::string hostFolder = resolved.host;
    DIR* dir = ::opendir(hostFolder.c_str());
    if (!dir) return sim::win32::fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    auto* search = new Search;
    // The whole folder is read now, so files added or removed later do not disturb FindNextFileW.
    while (const dirent* e = ::readdir(dir)) {
        const std::u16string name = sim::utf8ToUtf16(e->d_name);
        // A name must leave room for the closing zero in cFileName, which comes from the zeroed
        // data since the copy below writes none.
        if (name.size() >= MAX_PATH || !matches(last, sim::foldCase(name))) continue;
        struct stat st {};
        if (::stat((hostFolder + "/" + e->d_name).c_str(), &st) != 0) continue;  // gone meanwhile, or a dangling link
        Found f{name, {}};
        f.data.dwFileAttributes = attributesOf(st);
        f.data.ftCreationTime = fileTime(st.st_ctim);
        f.data.ftLastAccessTime = fileTime(st.st_atim);
        f.data.ftLastWriteTime = fileTime(st.st_mtim);
        const auto size = S_ISDIR(st.st_mode) ? 0ull : static_cast<unsigned long long>(st.st_size);
        // A file of 5368709120 bytes gives high 1 and low 1073741824.
        f.data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        f.data.nFileSizeLow = static_cast<DWORD>(size);
        name.copy(reinterpret_cast<char16_t*>(f.data.cFileName), name.size());
        search->found.push_back(std::move(f));
    }
    ::closedir(dir);
    // "." and ".." first, then the names by their upper case.
    std::sort(search->found.begin(), search->found.end(), [](const Found& a, const Found& b) {
        const bool dotsA = a.name == u"." || a.name == u"..";
        const bool dotsB = b.name == u"." || b.name == u"..";
        if (dotsA != dotsB) return dotsA;
        const std::u16string fa = sim::foldCase(a.name), fb = sim::foldCase(b.name);
        // Names that differ only in case can lie side by side on this computer; comparing them
        // exactly gives them a fixed order too.
        return fa != fb ? fa < fb : a.name < b.name;
    });
    if (search->found.empty()) {
        delete search;
        return sim::win32::fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    fill(search->found[0], lpFindFileData);
    search->next = 1;
    // Registered only once it is filled and sorted; the failing paths above never put a search
    // into the set.
    std::lock_guard<std::mutex> g(searchesMutex);
    searches.insert(search);
    return static_cast<HANDLE>(search);
}

BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData)
{
    Search* search = takeSearch(hFindFile);
    if (!search) return sim::win32::fail(ERROR_INVALID_HANDLE, FALSE);
    if (!lpFindFileData) return sim::win32::fail(ERROR_INVALID_PARAMETER, FALSE);
    // next stays at the end, so further calls give the same error until the search is closed.
    if (search->next >= search->found.size()) return sim::win32::fail(ERROR_NO_MORE_FILES, FALSE);
    fill(search->found[search->next++], lpFindFileData);
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile)
{
    Search* search = nullptr;
    {
        std::lock_guard<std::mutex> g(searchesMutex);
        auto* s = static_cast<Search*>(hFindFile);
        // erase tells whether the handle was still registered, so of two closes only one gets the
        // object to delete.
        if (searches.erase(s)) search = s;
    }
    if (!search) return sim::win32::fail(ERROR_INVALID_HANDLE, FALSE);
    delete search;
    return TRUE;
}

FILE* _wfopen(const WCHAR* filename, const WCHAR* mode)
{
    if (!filename || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    sim::DrivePath resolved;
    if (sim::win32::resolvePath(sim::win32::view(filename), resolved) != ERROR_SUCCESS) {
        // Failures are reported through errno, as the C runtime does. onDrive is set once the
        // drive's folder is known, so a path refused on an existing drive gives EACCES and an
        // unknown drive ENOENT.
        errno = resolved.onDrive ? EACCES : ENOENT;
        return nullptr;
    }
    const std::string m = sim::utf16ToUtf8(sim::win32::view(mode));
    // "r" and "rb" pass; "r+" is caught by its plus sign, since it can write as well.
    if (resolved.readOnly && m.find_first_of("wa+") != std::string::npos) {
        errno = EROFS;
        return nullptr;
    }
    return std::fopen(resolved.host.c_str(), m.c_str());
}

}  // extern "C"

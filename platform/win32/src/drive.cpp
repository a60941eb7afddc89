// Files on the machine's drives: a path that names a drive ("C:\Windows\INF\oem0.inf") is the file
// of the drive's folder on this computer (sim/drives.h), found whatever the case of its names, never
// outside that folder; a read-only drive refuses every change with ERROR_WRITE_PROTECT. Any other path
// is this computer's own, as the landed calls take it. Files opened with CreateFileW on a drive are
// the process's own (their handles never reach the machine's handle table).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "common.h"
#include "sim/text.h"

using namespace sim;
using namespace sim::win32;

namespace sim::win32 {

DWORD resolvePath(std::u16string_view path, DrivePath& out)
{
    out = DrivePath{};
    const char16_t letter = driveLetterOf(path);
    if (!letter) {
        out.host = utf16ToUtf8(path);
        std::replace(out.host.begin(), out.host.end(), '\\', '/');
        return out.host.empty() ? DWORD(ERROR_PATH_NOT_FOUND) : DWORD(ERROR_SUCCESS);
    }
    std::u16string root;
    bool readOnly = false;
    if (const DWORD e = systemCalls().driveFolder(letter, root, readOnly)) return e;
    out.onDrive = true;
    out.readOnly = readOnly;
    out.letter = letter;
    return resolveOnDrive(utf16ToUtf8(root), letter, path, out.host, out.path);
}

std::u16string drivePathOf(const std::string& host)
{
    for (char16_t letter : {u'C', u'D'}) {
        std::u16string root;
        bool readOnly = false;
        if (systemCalls().driveFolder(letter, root, readOnly) != ERROR_SUCCESS) continue;
        std::string r = utf16ToUtf8(root);
        while (r.size() > 1 && r.back() == '/') r.pop_back();
        if (host.size() <= r.size() || host.compare(0, r.size(), r) != 0 || host[r.size()] != '/') continue;
        std::u16string path{letter, u':'};
        std::u16string rest = utf8ToUtf16(host.substr(r.size()));
        std::replace(rest.begin(), rest.end(), u'/', u'\\');
        return path + rest;
    }
    return {};
}

}  // namespace sim::win32

namespace {

DWORD errnoError(int e)
{
    switch (e) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

// The error of a failed look-up of host: the last name missing, or a folder on the way.
DWORD missingError(const std::string& host)
{
    const std::size_t slash = host.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
    struct stat st {};
    return ::stat(host.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// Resolves a path that the call will change: a read-only drive refuses.
DWORD writablePath(LPCWSTR name, DrivePath& out)
{
    if (!name || !*name) return ERROR_PATH_NOT_FOUND;
    if (const DWORD e = resolvePath(view(name), out)) return e;
    return out.readOnly ? DWORD(ERROR_WRITE_PROTECT) : DWORD(ERROR_SUCCESS);
}

BOOL result(DWORD e)
{
    if (e != ERROR_SUCCESS) return fail<BOOL>(e, FALSE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD copyOut(std::u16string_view text, LPWSTR buffer, DWORD size)
{
    if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);  // the size needed, with the zero
    std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

// Files a process opened on a drive: handle values of their own range, never a machine handle's.
constexpr std::uintptr_t kFileHandleBase = 0x7E000000;
std::mutex filesMutex;
std::map<std::uintptr_t, int> openFiles;  // handle value -> descriptor
std::uintptr_t nextFile = kFileHandleBase;

int descriptorOf(HANDLE h)
{
    std::lock_guard<std::mutex> g(filesMutex);
    const auto it = openFiles.find(reinterpret_cast<std::uintptr_t>(h));
    return it == openFiles.end() ? -1 : it->second;
}

DWORD copyFile(const DrivePath& from, const DrivePath& to, bool failIfExists)
{
    struct stat st {};
    if (::stat(from.host.c_str(), &st) != 0) return missingError(from.host);
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    if (failIfExists && ::lstat(to.host.c_str(), &st) == 0) return ERROR_FILE_EXISTS;
    std::error_code error;
    // A link on the medium copies as the file behind it. The copy is written beside the target and
    // renamed over it, so that a program or driver running from the old file keeps its own. From the
    // read-only medium the copy is a hard link when both lie on one file system: nobody writes into
    // the medium's files (the build replaces its outputs), and a write into the copy breaks the link
    // first (breakLink).
    const std::string temporary = to.host + ".copying";
    std::filesystem::remove(temporary, error);
    error.clear();
    const std::filesystem::path source = std::filesystem::canonical(from.host, error);
    if (error || !from.readOnly || ::link(source.c_str(), temporary.c_str()) != 0) {
        error.clear();
        std::filesystem::copy_file(from.host, temporary, std::filesystem::copy_options::overwrite_existing, error);
    }
    if (!error) std::filesystem::rename(temporary, to.host, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return error.value() == ENOENT ? missingError(to.host) : errnoError(error.value());
    }
    return ERROR_SUCCESS;
}

// A file on a drive opened for writing: when it has other links (a copy from the medium), it becomes
// a file of its own first, so that the write never reaches the medium's file.
DWORD breakLink(const std::string& host)
{
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) return ERROR_SUCCESS;
    const std::string temporary = host + ".copying";
    std::error_code error;
    std::filesystem::copy_file(host, temporary, std::filesystem::copy_options::overwrite_existing, error);
    if (!error) std::filesystem::permissions(temporary, static_cast<std::filesystem::perms>(st.st_mode & 07777), error);
    if (!error) std::filesystem::rename(temporary, host, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return errnoError(error.value());
    }
    return ERROR_SUCCESS;
}

}  // namespace

namespace sim::win32 {

bool isDriveFile(HANDLE h)
{
    return descriptorOf(h) >= 0;
}

HANDLE openDriveFile(LPCWSTR name, DWORD access, DWORD disposition)
{
    DrivePath p;
    if (const DWORD e = resolvePath(view(name), p)) return fail<HANDLE>(e, INVALID_HANDLE_VALUE);
    const bool write = (access & (GENERIC_WRITE | FILE_WRITE_DATA)) != 0;
    const bool creates =
        disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (p.readOnly && (write || creates)) return fail<HANDLE>(ERROR_WRITE_PROTECT, INVALID_HANDLE_VALUE);
    int flags = O_CLOEXEC | (write ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY);
    switch (disposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    default:
        return fail<HANDLE>(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    struct stat st {};
    if (::stat(p.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail<HANDLE>(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    if (p.onDrive && (write || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING))
        if (const DWORD e = breakLink(p.host)) return fail<HANDLE>(e, INVALID_HANDLE_VALUE);
    const int fd = ::open(p.host.c_str(), flags, 0644);
    if (fd < 0) {
        const DWORD e = errno == ENOENT ? missingError(p.host) : errno == EEXIST ? DWORD(ERROR_FILE_EXISTS) : errnoError(errno);
        return fail<HANDLE>(e, INVALID_HANDLE_VALUE);
    }
    std::lock_guard<std::mutex> g(filesMutex);
    nextFile += 4;
    openFiles[nextFile] = fd;
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(nextFile);
}

bool closeDriveFile(HANDLE h)
{
    int fd = -1;
    {
        std::lock_guard<std::mutex> g(filesMutex);
        const auto it = openFiles.find(reinterpret_cast<std::uintptr_t>(h));
        if (it == openFiles.end()) return false;
        fd = it->second;
        openFiles.erase(it);
    }
    ::close(fd);
    return true;
}

BOOL driveFileIo(HANDLE h, bool write, void* buffer, DWORD n, LPDWORD done)
{
    const int fd = descriptorOf(h);
    if (fd < 0) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (done) *done = 0;
    if (n && !buffer) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const ssize_t r = write ? ::write(fd, buffer, n) : ::read(fd, buffer, n);
    if (r < 0) return fail<BOOL>(errno == EBADF ? DWORD(ERROR_ACCESS_DENIED) : errnoError(errno), FALSE);
    if (done) *done = static_cast<DWORD>(r);
    return TRUE;
}

}  // namespace sim::win32

extern "C" {

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
    const int fd = descriptorOf(hFile);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return fail<DWORD>(ERROR_INVALID_HANDLE, INVALID_FILE_SIZE);
    const auto size = static_cast<unsigned long long>(st.st_size);
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES)
{
    DrivePath p;
    if (const DWORD e = writablePath(lpPathName, p)) return result(e);
    if (::mkdir(p.host.c_str(), 0755) != 0) return result(errno == ENOENT ? DWORD(ERROR_PATH_NOT_FOUND) : errnoError(errno));
    return result(ERROR_SUCCESS);
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName)
{
    DrivePath p;
    if (const DWORD e = writablePath(lpPathName, p)) return result(e);
    if (p.onDrive && p.path.size() <= 3) return result(ERROR_ACCESS_DENIED);  // the drive's top
    if (::rmdir(p.host.c_str()) != 0)
        return result(errno == ENOENT ? missingError(p.host) : errno == ENOTDIR ? DWORD(ERROR_DIRECTORY) : errnoError(errno));
    return result(ERROR_SUCCESS);
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName)
{
    DrivePath p;
    if (const DWORD e = writablePath(lpFileName, p)) return result(e);
    struct stat st {};
    if (::lstat(p.host.c_str(), &st) != 0) return result(missingError(p.host));
    if (S_ISDIR(st.st_mode)) return result(ERROR_ACCESS_DENIED);
    if (::unlink(p.host.c_str()) != 0) return result(errnoError(errno));
    return result(ERROR_SUCCESS);
}

BOOL WINAPI CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists)
{
    if (!lpExistingFileName || !*lpExistingFileName) return result(ERROR_PATH_NOT_FOUND);
    DrivePath from, to;
    if (const DWORD e = resolvePath(view(lpExistingFileName), from)) return result(e);
    if (const DWORD e = writablePath(lpNewFileName, to)) return result(e);
    return result(copyFile(from, to, bFailIfExists != FALSE));
}

BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags)
{
    DrivePath from, to;
    if (const DWORD e = writablePath(lpExistingFileName, from)) return result(e);
    if (!lpNewFileName) return result(ERROR_INVALID_PARAMETER);  // deletion at the next start is not kept
    if (const DWORD e = writablePath(lpNewFileName, to)) return result(e);
    struct stat st {};
    if (::lstat(from.host.c_str(), &st) != 0) return result(missingError(from.host));
    if (!(dwFlags & MOVEFILE_REPLACE_EXISTING) && ::lstat(to.host.c_str(), &st) == 0) return result(ERROR_ALREADY_EXISTS);
    if (::rename(from.host.c_str(), to.host.c_str()) == 0) return result(ERROR_SUCCESS);
    if (errno != EXDEV) return result(errno == ENOENT ? missingError(to.host) : errnoError(errno));
    if (!(dwFlags & MOVEFILE_COPY_ALLOWED)) return result(ERROR_NOT_SAME_DEVICE);
    if (const DWORD e = copyFile(from, to, false)) return result(e);
    return result(::unlink(from.host.c_str()) == 0 ? DWORD(ERROR_SUCCESS) : errnoError(errno));
}

BOOL WINAPI MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName)
{
    return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart)
{
    if (!lpFileName || !*lpFileName) return fail<DWORD>(ERROR_INVALID_PARAMETER, 0);
    std::u16string full;
    if (driveLetterOf(view(lpFileName))) {
        DrivePath p;
        if (const DWORD e = resolvePath(view(lpFileName), p)) return fail<DWORD>(e, 0);
        full = p.path;
    } else {
        std::u16string name(view(lpFileName));
        if (name.front() != u'/' && name.front() != u'\\') {
            char cwd[4096];
            if (!::getcwd(cwd, sizeof cwd)) return fail<DWORD>(ERROR_PATH_NOT_FOUND, 0);
            name = utf8ToUtf16(cwd) + u"/" + name;
        }
        std::replace(name.begin(), name.end(), u'\\', u'/');
        full = utf8ToUtf16(std::filesystem::path(utf16ToUtf8(name)).lexically_normal().string());
    }
    const DWORD n = copyOut(full, lpBuffer, nBufferLength);
    if (n == full.size() && lpFilePart) {
        const std::size_t cut = full.find_last_of(u"\\/");
        *lpFilePart = cut == std::u16string::npos || cut + 1 == full.size() ? nullptr : lpBuffer + cut + 1;
    }
    return n;
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
    return copyOut(u"C:\\Windows", lpBuffer, uSize);
}

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
    return copyOut(u"C:\\Windows\\System32", lpBuffer, uSize);
}

}  // extern "C"

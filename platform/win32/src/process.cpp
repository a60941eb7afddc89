// Processes: CreateProcess, ShellExecute(Ex), GetExitCodeProcess; the shell's folders and dropped file lists.
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <vector>

#include "common.h"

using namespace sim;
using namespace sim::win32;

namespace {

// Starts programs for the CreateProcess and ShellExecute families, lists the files in a drop
// handle and looks up shell folders. The A entry points widen their text and the W ones take views
// of theirs, so both reach the same helpers. Process starts meet in createProcess, which passes a
// StartKind to the machine's system calls and stores handles and ids only on success. shellExecute
// sits on top of it: it checks the verb, sends web addresses elsewhere, quotes the file and turns
// a failure into an SE_ERR_ code. It reads that failure back through GetLastError, so
// createProcess must set the last error whenever it returns FALSE.
BOOL createProcess(std::u16string_view application, std::u16string_view commandLine, std::u16string_view directory,
                   LPPROCESS_INFORMATION info, StartKind kind = StartKind::Create)
{
    if (application.empty() && commandLine.empty()) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // Checked before the system call: with nowhere to put the handles, a started process would
    // leave both of them open and unreachable.
    if (!info) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    HandleValue process = 0, thread = 0;
    DWORD pid = 0, tid = 0;
    const DWORD e = systemCalls().createProcess(application, commandLine, directory, kind, process, thread, pid, tid);
    if (e != ERROR_SUCCESS) return fail<BOOL>(e, FALSE);
    info->hProcess = toHandle(process);
    info->hThread = toHandle(thread);
    info->dwProcessId = pid;
    info->dwThreadId = tid;
    return TRUE;
}

// Folds ASCII letters only, which is enough for the fixed verbs it is compared with: 'R' (82) + 32
// gives 'r' (114).
std::u16string lowerVerb(std::u16string_view verb)
{
    std::u16string v(verb);
    for (auto& c : v) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    return v;
}

// An empty verb counts as the default action and is treated as open. "runas" passes here too;
// shellExecute later tells it apart to pick the StartKind.
bool isOpenVerb(std::u16string_view verb)
{
    return verb.empty() || lowerVerb(verb) == u"open" || lowerVerb(verb) == u"runas";
}

// ShellExecute reports through a fake HINSTANCE: a value above 32 means success, while the SE_ERR_
// codes lie at or below 32. The number is cast as it is and must not be used as a module.
HINSTANCE shellResult(UINT code)
{
    return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(code));
}

// The start ShellExecute and ShellExecuteEx make: ERROR_SUCCESS, or the error with its SE_ERR_ code
// in code. The new process's handle stays open in process when asked for (null for a web address).
DWORD shellExecute(std::u16string_view verb, std::u16string_view file, std::u16string_view parameters, std::u16string_view directory,
                   UINT& code, HANDLE* process = nullptr)
{
    // Cleared first, so that each early return and the web address path leave the caller with a
    // null handle.
    if (process) *process = nullptr;
    // Success is assumed from here on, as 42 is above 32; the failing paths overwrite it.
    code = 42;
    // The comma expression sets code and then yields the Win32 error, so both results leave in one
    // statement. A verb such as "print" ends here.
    if (!isOpenVerb(verb)) return code = SE_ERR_NOASSOC, DWORD(ERROR_NO_ASSOCIATION);
    if (file.empty()) return code = SE_ERR_FNF, DWORD(ERROR_FILE_NOT_FOUND);
    // A web address goes to the machine's shell, which records it.
    if (file.find(u"://") != std::u16string_view::npos) {
        if (systemCalls().openAddress(file) == ERROR_SUCCESS) return ERROR_SUCCESS;
        return code = SE_ERR_NOASSOC, DWORD(ERROR_NO_ASSOCIATION);
    }
    // The quotes keep a path with spaces as one argument: file C:\a b.exe with parameters /x gives
    // "C:\a b.exe" /x.
    std::u16string commandLine = u"\"" + std::u16string(file) + u"\"";
    if (!parameters.empty()) commandLine += u" " + std::u16string(parameters);
    PROCESS_INFORMATION info{};
    const StartKind kind = lowerVerb(verb) == u"runas" ? StartKind::ShellRunAs : StartKind::Shell;
    if (!createProcess(file, commandLine, directory, &info, kind)) {
        // Read at once, before another call can change the last error.
        const DWORD e = GetLastError();
        switch (e) {
        case ERROR_CANCELLED:  // the user refused the elevation
            code = SE_ERR_ACCESSDENIED;
            break;
        case ERROR_FILE_NOT_FOUND:
            code = SE_ERR_FNF;
            break;
        case ERROR_PATH_NOT_FOUND:
            code = SE_ERR_PNF;
            break;
        case ERROR_ACCESS_DENIED:
            code = SE_ERR_ACCESSDENIED;
            break;
        case ERROR_BAD_EXE_FORMAT:
            code = SE_ERR_NOASSOC;
            break;
        // Errors without a mapping of their own still need a code of 32 or less, or the caller
        // would take the failed start for a success.
        default:
            code = SE_ERR_OOM;
        }
        return e;
    }
    // Neither ShellExecute form has a place for the thread handle, so it is closed here. The
    // process handle is closed as well unless the caller asked for it; closing handles does not
    // end the process.
    CloseHandle(info.hThread);
    if (process) *process = info.hProcess;
    else CloseHandle(info.hProcess);
    return ERROR_SUCCESS;
}

HINSTANCE shellExecuteResult(std::u16string_view verb, std::u16string_view file, std::u16string_view parameters,
                             std::u16string_view directory)
{
    UINT code = 0;
    (void)shellExecute(verb, file, parameters, directory, code);  // the code tells success or the failure
    return shellResult(code);
}

}  // namespace

extern "C" {

BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                           LPVOID, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW, LPPROCESS_INFORMATION lpProcessInformation)
{
    return createProcess(view(lpApplicationName), view(lpCommandLine), view(lpCurrentDirectory), lpProcessInformation);
}

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                           LPCSTR lpCurrentDirectory, LPSTARTUPINFOA, LPPROCESS_INFORMATION lpProcessInformation)
{
    // The widened strings are temporaries that live until the call returns, which keeps the views
    // taken of them valid throughout createProcess.
    return createProcess(widen(lpApplicationName), widen(lpCommandLine), widen(lpCurrentDirectory), lpProcessInformation);
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    if (!lpExitCode) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    DWORD code = 0;
    // The exit code goes to a local first, so a failed call leaves *lpExitCode as it was.
    const DWORD e = systemCalls().getExitCodeProcess(toValue(hProcess), code);
    if (e != ERROR_SUCCESS) return fail<BOOL>(e, FALSE);
    *lpExitCode = code;
    return TRUE;
}

HINSTANCE WINAPI ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory, INT)
{
    return shellExecuteResult(view(lpOperation), view(lpFile), view(lpParameters), view(lpDirectory));
}

HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory, INT)
{
    return shellExecuteResult(widen(lpOperation), widen(lpFile), widen(lpParameters), widen(lpDirectory));
}

BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo)
{
    // The size must match exactly; a structure of another size is refused before a field beyond
    // cbSize is touched.
    if (!pExecInfo || pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOW)) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    pExecInfo->hProcess = nullptr;
    UINT code = 0;
    // Without SEE_MASK_NOCLOSEPROCESS, shellExecute gets no place for the handle and closes it
    // itself, and hProcess stays null. With it, the caller owns the handle and must close it.
    const bool keep = (pExecInfo->fMask & SEE_MASK_NOCLOSEPROCESS) != 0;
    const DWORD e = shellExecute(view(pExecInfo->lpVerb), view(pExecInfo->lpFile), view(pExecInfo->lpParameters),
                                 view(pExecInfo->lpDirectory), code, keep ? &pExecInfo->hProcess : nullptr);
    // Set before the error check, so hInstApp carries the SE_ERR_ code on failure and 42 on
    // success.
    pExecInfo->hInstApp = shellResult(code);
    // Some failures in shellExecute are only returned, not stored, so the last error is set here
    // for all of them.
    if (e != ERROR_SUCCESS) return fail<BOOL>(e, FALSE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Parses the whole list on each call, then answers one of three questions: the number of files
// (iFile 0xFFFFFFFF), the length of one name without its terminator (null buffer), or the name
// itself.
UINT WINAPI DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch)
{
    const SIZE_T size = GlobalSize(hDrop);
    const auto* block = static_cast<const unsigned char*>(GlobalLock(hDrop));
    if (!block) return 0;
    // The names, each up to its terminator; the list ends at an empty name or the block's end.
    std::vector<std::u16string> names;
    DROPFILES header{};
    // A block too small for the header gives an empty list. The header is copied out, so the block
    // needs no particular alignment.
    if (size >= sizeof header) {
        std::memcpy(&header, block, sizeof header);
        // pFiles is the byte offset of the first name from the start of the block, not an index of
        // characters.
        std::size_t at = header.pFiles;
        while (at < size) {
            std::u16string name;
            if (header.fWide) {
                // Both bytes of a character must lie inside the block; a single byte left at the
                // end is not read.
                for (; at + 1 < size; at += 2) {
                    // Low byte first: 0x41 followed by 0x00 gives 0x0041, 'A'.
                    const char16_t c = static_cast<char16_t>(block[at] | (block[at + 1] << 8));
                    if (!c) break;
                    name += c;
                }
                // Steps over the two-byte terminator. If the block ended without one, at is now at
                // or past size and the outer loop stops.
                at += 2;
            } else {
                const std::size_t start = at;
                while (at < size && block[at]) ++at;
                name = widen(reinterpret_cast<const char*>(block + start), at - start);
                ++at;
            }
            if (name.empty()) break;
            names.push_back(std::move(name));
        }
    }
    (void)GlobalUnlock(hDrop);  // a fixed block is not counted: nothing to report
    if (iFile == 0xFFFFFFFF) return static_cast<UINT>(names.size());
    if (iFile >= names.size()) return 0;
    const std::u16string& name = names[iFile];
    if (!lpszFile) return static_cast<UINT>(name.size());
    if (cch == 0) return 0;
    // Leaves room for the terminator: a name of 10 characters with cch 4 copies 3, ends the text
    // at index 3 and returns 3.
    const std::size_t n = std::min<std::size_t>(name.size(), cch - 1);
    std::memcpy(lpszFile, name.data(), n * sizeof(char16_t));
    lpszFile[n] = 0;
    return static_cast<UINT>(n);
}

HRESULT WINAPI SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR pszPath)
{
    // CSIDL_FLAG_CREATE may be combined with the folder number, so it is masked off before the
    // comparison.
    const int folder = csidl & ~CSIDL_FLAG_CREATE;
    if ((folder != CSIDL_APPDATA && folder != CSIDL_COMMON_DOCUMENTS) || !pszPath) return E_INVALIDARG;
    std::u16string path;
    const DWORD found = folder == CSIDL_APPDATA ? systemCalls().appDataFolder(path) : systemCalls().commonDocumentsFolder(path);
    if (found != ERROR_SUCCESS) return E_FAIL;
    // pszPath is taken to hold MAX_PATH (260) characters, so a path may have at most 259 plus the
    // terminator.
    if (path.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    // copy() writes no terminator; the next line adds it.
    path.copy(reinterpret_cast<char16_t*>(pszPath), path.size());
    pszPath[path.size()] = 0;
    return S_OK;
}

}  // extern "C"

// Starting the build's programs for CreateProcess, and noticing when they end.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/desktop.h"
#include "sim/drives.h"
#include "sim/machine.h"
#include "sim/text.h"
#include "sim/thread.h"

extern char** environ;

namespace sim {

namespace {

// The Path value under this key tells resolveProgram where the programs are installed. It also
// decides whether an image path with a drive letter is looked up on that drive or by name only.
constexpr std::u16string_view kInstallKey = u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu";

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t';
}

// Splits a command line as Windows programs split theirs: the first token ends at white space or, when
// it starts quoted, at the next quote; in later tokens 2n backslashes before a quote give n and the
// quote toggles quoting, 2n+1 give n and a literal quote, "" inside quotes is a literal quote.
std::vector<std::u16string> splitCommandLine(std::u16string_view line)
{
    std::vector<std::u16string> out;
    std::size_t i = 0;
    while (i < line.size() && isSpace(line[i])) ++i;
    if (i >= line.size()) return out;
    std::u16string first;
    // In a quoted first token a backslash is an ordinary character, so a quoted folder path ending
    // in a backslash still ends at the next quote.
    if (line[i] == u'"') {
        ++i;
        while (i < line.size() && line[i] != u'"') first += line[i++];
        // Steps over the closing quote, which is missing when the line ends inside the quotes.
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && !isSpace(line[i])) first += line[i++];
    }
    out.push_back(std::move(first));
    // Text that touches the closing quote of the first token becomes a token of its own: "a"b
    // gives a and then b.
    for (;;) {
        while (i < line.size() && isSpace(line[i])) ++i;
        if (i >= line.size()) break;
        // An argument written as "" leaves this empty and is still pushed, so empty arguments keep
        // their place.
        std::u16string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !isSpace(line[i]))) {
            if (line[i] == u'\\') {
                std::size_t n = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++n;
                    ++i;
                }
                if (i < line.size() && line[i] == u'"') {
                    // Three backslashes before a quote give 3 / 2 = 1 backslash and, as 3 is odd,
                    // a literal quote. Two give one backslash and leave the quote for the next
                    // pass, where it toggles quoting.
                    arg.append(n / 2, u'\\');
                    if (n % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    // Backslashes with no quote after them stay as they are, so a path such as
                    // C:\a\\b passes unchanged.
                    arg.append(n, u'\\');
                }
                continue;
            }
            if (line[i] == u'"') {
                // The doubled quote adds one quote and quoting goes on: "a""b c" is the single
                // argument a"b c.
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += line[i++];
        }
        out.push_back(std::move(arg));
    }
    return out;
}

// Reduces an image path to the name programs are looked up by: the part after the last slash of
// either kind, without a final ".exe" in any case. "C:\x\Foo.EXE" gives "Foo", its own spelling
// kept.
std::u16string deliverableName(std::u16string_view image)
{
    const auto slash = image.find_last_of(u"\\/");
    std::u16string name(slash == std::u16string_view::npos ? image : image.substr(slash + 1));
    // A name that is nothing but ".exe" has four characters and is left whole, so the result does
    // not become empty through this step.
    if (name.size() > 4) {
        std::u16string ext = name.substr(name.size() - 4);
        for (auto& c : ext) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
        if (ext == u".exe") name.resize(name.size() - 4);
    }
    return name;
}

// Changes only A to Z. The bytes of longer UTF-8 characters pass untouched, so names outside ASCII
// have to match exactly.
std::string lowerAscii(std::string s)
{
    for (auto& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return s;
}

// Exit status to a Windows exit code.
DWORD exitCodeOf(int status)
{
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        // A Linux exit status keeps only eight bits, so the byte is sign-extended to bring back
        // small negative codes: 255 becomes -1, which is 0xFFFFFFFF, while 1 stays 1. Codes from
        // 128 to 255 therefore come out as large values.
        return static_cast<DWORD>(static_cast<std::int32_t>(static_cast<std::int8_t>(code)));
    }
    // A program ended by signal 9 reports 128 + 9 = 137, the convention shells use.
    if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
    return 1;
}

// The folder of this library, where the build put the stand-in operating system's libraries.
std::string systemLibraryFolder()
{
    // Worked out once and then kept. It asks the loader which module holds this very function; if
    // that or realpath fails the folder is empty, and launch leaves the library path alone.
    static const std::string folder = [] {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<const void*>(&systemLibraryFolder), &info) || !info.dli_fname) return std::string();
        // realpath allocates its result here, so it must be freed after the copy into path.
        char* real = realpath(info.dli_fname, nullptr);
        if (!real) return std::string();
        std::string path(real);
        free(real);
        return path.substr(0, path.find_last_of('/'));
    }();
    return folder;
}

}  // namespace

// Decides whether the new program runs elevated, before anything is started. A child of an
// elevated parent is elevated without a question, except for an AsUser start; otherwise the kind
// of start and the program's manifest decide. On an error elevated stays false and the program
// must not be launched.
DWORD Machine::startElevation(const Process& parent, const std::string& executable, StartKind kind, bool& elevated)
{
    elevated = kind != StartKind::AsUser && parent.elevated();
    if (elevated) return ERROR_SUCCESS;
    // The manifest lies beside the program under its full name plus ".manifest". If it cannot be
    // opened the text is empty, which counts as no demand for an administrator.
    std::ifstream in(executable + ".manifest");
    const std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool requiresAdministrator = manifest.find("\"requireAdministrator\"") != std::string::npos;
    const bool elevate = kind == StartKind::ShellRunAs || (kind == StartKind::Shell && requiresAdministrator);
    // Only the two shell kinds can raise a program. With any other kind, one that demands an
    // administrator fails here without the consent question being asked.
    if (!elevate) return requiresAdministrator ? DWORD(ERROR_ELEVATION_REQUIRED) : DWORD(ERROR_SUCCESS);
    const bool granted = elevationConsent();
    // Recorded whichever way the question was answered, so a refusal shows in the log too.
    DesktopLog::of(*this).record({"Consent", u"", utf8ToUtf16(executable), granted ? 1u : 0u, 0, parent.id()});
    if (!granted) return ERROR_CANCELLED;
    elevated = true;
    return ERROR_SUCCESS;
}

// Turns the CreateProcess names into a host file, its arguments and an image name. A path with a
// drive letter is followed on that drive; anything else, or any path when the install folder is a
// host folder, is reduced to its name and sought in the install folder. The outputs are to be used
// only on ERROR_SUCCESS, since some are filled in before a later step can fail.
DWORD Machine::resolveProgram(std::u16string_view application, std::u16string_view commandLine, std::string& executable,
                              std::vector<std::string>& arguments, std::u16string& imageName)
{
    std::vector<std::u16string> tokens = splitCommandLine(commandLine);
    std::u16string image(application);
    // An application name wins over the first token of the command line. The first token is left
    // out of the arguments in both cases, because launch puts the executable there itself.
    if (image.empty()) {
        if (tokens.empty()) return ERROR_FILE_NOT_FOUND;
        image = tokens.front();
    }
    arguments.clear();
    for (std::size_t i = 1; i < tokens.size(); ++i) arguments.push_back(utf16ToUtf8(tokens[i]));
    std::u16string installPath;
    // True only when an install path is set, is not empty and has no drive letter.
    const bool hostInstall = registry_.getString(kInstallKey, u"Path", installPath) && !installPath.empty() && !driveLetterOf(installPath);
    if (const char16_t letter = driveLetterOf(image); letter && !hostInstall) {
        // A program on a drive is the file there ("C:\\Program Files\\Jemora\\jmdcm.exe", the built
        // program behind it), its image name the file's own. An install path of this computer's
        // folders keeps the lookup by deliverable name below, whatever folder the image names.
        std::u16string root;
        bool readOnly = false;
        std::u16string drivePath;
        if (driveFolder(letter, root, readOnly) != ERROR_SUCCESS) return ERROR_PATH_NOT_FOUND;
        if (const DWORD e = resolveOnDrive(utf16ToUtf8(root), letter, image, executable, drivePath)) return e;
        struct stat st {};
        if (stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(executable.c_str(), X_OK) != 0)
            return ERROR_FILE_NOT_FOUND;
        // With no backslash in the path, find_last_of gives npos, and npos + 1 wraps to 0, so the
        // whole string is taken.
        imageName = drivePath.substr(drivePath.find_last_of(u'\\') + 1);
        return ERROR_SUCCESS;
    }
    const std::u16string name = deliverableName(image);
    // The two dot names would lead to a folder and not to a program.
    if (name.empty() || name == u"." || name == u"..") return ERROR_FILE_NOT_FOUND;
    std::u16string folder;
    if (!registry_.getString(kInstallKey, u"Path", folder) || folder.empty()) return ERROR_PATH_NOT_FOUND;
    std::string dir = utf16ToUtf8(folder);
    // An install path on a drive holds the programs as their Windows files, "jmdcm.exe"; one of this
    // computer's folders (the build's) holds them under their deliverable names.
    std::u16string fileName = name;
    if (const char16_t letter = driveLetterOf(folder)) {
        std::u16string root, drivePath;
        bool readOnly = false;
        if (driveFolder(letter, root, readOnly) != ERROR_SUCCESS) return ERROR_PATH_NOT_FOUND;
        if (const DWORD e = resolveOnDrive(utf16ToUtf8(root), letter, folder, dir, drivePath)) return e;
        fileName += u".exe";
    }
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    // Windows file names compare case-insensitively: "JMDCPL.EXE" is the program jmdcpl.
    executable = dir + "/" + utf16ToUtf8(fileName);
    struct stat st {};
    // The exact spelling is tried first. Only if it is missing is the folder read, and then the
    // first entry that matches without regard to case is taken.
    if (stat(executable.c_str(), &st) != 0) {
        const std::string wanted = lowerAscii(utf16ToUtf8(fileName));
        // Left empty when no entry matches, which the check after the search reports as not found.
        executable.clear();
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                if (lowerAscii(e->d_name) == wanted) {
                    executable = dir + "/" + e->d_name;
                    break;
                }
            }
            closedir(d);
        }
    }
    if (executable.empty() || stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(executable.c_str(), X_OK) != 0)
        return ERROR_FILE_NOT_FOUND;
    // Built from the name as the caller wrote it, not from the file that matched: a request for
    // "JMDCPL" gives "JMDCPL.exe".
    imageName = name + u".exe";
    return ERROR_SUCCESS;
}

// Spawns the program, ties its pid to the process object and hands the child to the reaper thread,
// which later reports its end. If the spawn fails, no child is registered and the process gets no
// pid.
DWORD Machine::launch(Process& process, Ref<ThreadObject> mainThread, const LaunchRequest& request)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A negative descriptor means no redirection, and the child then inherits this process's own
    // stream.
    for (int i = 0; i < 3; ++i) {
        if (request.stdio[i] >= 0) posix_spawn_file_actions_adddup2(&actions, request.stdio[i], i);
    }
    // Only the child changes folder; this process keeps its working folder.
    if (!request.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.directory.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and mask, whatever this process set.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The strings here and in envStore own the bytes that argv and envp point at. The pointers are
    // collected after the last change to each vector, because growing it could move short strings.
    std::vector<std::string> argStore;
    argStore.push_back(request.executable);
    argStore.insert(argStore.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    // An empty environment in the request means inheriting this process's variables, not starting
    // with none.
    std::vector<std::string> envStore = request.environment;
    if (envStore.empty())
        for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    // A program installed on a drive finds beside it only the deliverables; the stand-in operating
    // system's libraries stay in this machine's own folder, which its library path names.
    const std::string system = systemLibraryFolder();
    const std::string folder = request.executable.substr(0, request.executable.find_last_of('/'));
    if (!system.empty() && folder != system) {
        constexpr std::string_view kVariable = "LD_LIBRARY_PATH=";
        auto it = std::find_if(envStore.begin(), envStore.end(), [&](const std::string& e) { return e.rfind(kVariable, 0) == 0; });
        // The folder goes last, so folders already listed are searched first: "LD_LIBRARY_PATH=/a"
        // becomes "/a:" followed by the system folder. An empty value gets no colon, since the
        // loader reads an empty entry as the current folder.
        if (it == envStore.end()) envStore.push_back(std::string(kVariable) + system);
        else if (it->size() == kVariable.size()) *it += system;
        else *it += ":" + system;
    }
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, request.executable.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number directly and does not report through errno. Causes
    // other than a missing file or denied access come out as ERROR_BAD_EXE_FORMAT.
    if (rc != 0) return rc == ENOENT ? ERROR_FILE_NOT_FOUND : rc == EACCES ? ERROR_ACCESS_DENIED : ERROR_BAD_EXE_FORMAT;

    process.setHostPid(pid);
    auto child = std::make_unique<Child>();
    child->pid = pid;
    // Called by number, not through a C library wrapper. On failure it gives -1, which poll skips.
    child->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // The child entry holds references to the process and its main thread, so both outlive the
    // caller's own until the end has been reported.
    child->process = Ref<Process>(&process);
    child->mainThread = std::move(mainThread);
    std::lock_guard<std::mutex> g(childrenMutex_);
    // The watcher starts with the first launch. Checking under the lock keeps two launches from
    // starting two threads.
    if (reaperWake_ < 0) {
        reaperWake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        reaper_ = std::thread([this] { runReaper(); });
    }
    children_.push_back(std::move(child));
    // Wakes the reaper, whose current poll does not yet include the new child's descriptor.
    const std::uint64_t one = 1;
    (void)!write(reaperWake_, &one, sizeof one);
    return ERROR_SUCCESS;
}

// Body of the watcher thread. Each round it builds the poll list from the current children, waits,
// collects those that ended and reports them after letting go of the lock. It runs until the
// destructor sets reaperStop_.
void Machine::runReaper()
{
    for (;;) {
        std::vector<pollfd> fds;
        {
            std::lock_guard<std::mutex> g(childrenMutex_);
            if (reaperStop_) return;
            fds.push_back(pollfd{reaperWake_, POLLIN, 0});
            for (auto& c : children_) fds.push_back(pollfd{c->pidfd, POLLIN, 0});
        }
        // A child without a pidfd (old kernel) is polled for once a second.
        const int n = poll(fds.data(), fds.size(), 1000);
        if (n < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            // Reading sets the counter back to zero; otherwise each following poll would return at
            // once.
            std::uint64_t v;
            (void)!read(reaperWake_, &v, sizeof v);
        }
        std::vector<std::unique_ptr<Child>> ended;
        std::vector<DWORD> codes;
        {
            std::lock_guard<std::mutex> g(childrenMutex_);
            for (auto it = children_.begin(); it != children_.end();) {
                int status = 0;
                // Every child is asked, whichever descriptor woke the thread, which also covers
                // children without a pidfd. WNOHANG keeps the call from blocking while the lock is
                // held.
                const pid_t r = waitpid((*it)->pid, &status, WNOHANG);
                if (r == (*it)->pid || (r < 0 && errno == ECHILD)) {
                    // ECHILD means there is no status left to collect for this pid, so the child
                    // counts as ended with code 1.
                    codes.push_back(r == (*it)->pid ? exitCodeOf(status) : 1);
                    ended.push_back(std::move(*it));
                    it = children_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (std::size_t i = 0; i < ended.size(); ++i) {
            Child& c = *ended[i];
            if (c.pidfd >= 0) close(c.pidfd);
            // The main thread is marked before the process exits, both with the same code. The
            // lock is free by now, so this work does not hold up a launch.
            if (c.mainThread) c.mainThread->markExited(codes[i]);
            c.process->exit(codes[i]);
        }
    }
}

}  // namespace sim

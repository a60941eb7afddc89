// taskschd: the Task Scheduler's in-process server. The service's tasks are kept by the machine's
// shell record of tasks (the desktop log's "TaskRegistered" and "TaskDeleted" lines, which simctl
// reports); a task with a registration trigger starts its program at once for the Users group and
// is running while the program runs.
#include <jmcom/server.h>
#include <taskschd.h>
#include <winreg.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim/syscalls.h"

namespace {

// Gives COM clients a small task service: Service hands out a Folder and blank Definitions once
// Connect has succeeded, clients fill a Definition through its child objects, and Folder turns it
// into a TaskRecord in gTasks. That map is shared by every Folder in the process and guarded by
// gTasksMutex, so a task registered through one Folder is found through another. Registering may
// start a program, whose handle the record keeps and get_State polls. The constructor and
// destructor of Object feed gCounts, which decides whether the module can be unloaded.
sim::com::ServerCounts gCounts;

// Compared as exact text in RegisterTaskDefinition, so the same group given by name does not
// match.
constexpr const char16_t* kUsersGroup = u"S-1-5-32-545";

// Copies by the stored length, so the result does not depend on the BSTR's lifetime; a null BSTR
// gives an empty string.
std::u16string textOf(BSTR b)
{
    return b ? std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b)) : std::u16string();
}
// A BSTR variant holding null or no characters counts as empty too, since SysStringLen answers 0
// for both. Other types, VT_NULL included, do not.
bool emptyVariant(const VARIANT& v)
{
    return v.vt == VT_EMPTY || (v.vt == VT_BSTR && SysStringLen(v.bstrVal) == 0);
}

// An object of the server with one interface and a reference count.
template <class Interface>
class Object : public Interface {
public:
    Object() { gCounts.objectCreated(); }
    // Runs after the derived class's destructor and members, so the object stays counted until its
    // own teardown is over. Virtual because Release deletes through this class.
    virtual ~Object() { gCounts.objectDestroyed(); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        // IUnknown and the ids the derived class accepts in answers() all get the same pointer,
        // with a reference the caller must release.
        if (IsEqualIID(riid, IID_IUnknown) || answers(riid)) {
            *ppv = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because refs_ no longer exists once the object has deleted
        // itself.
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

protected:
    virtual bool answers(REFIID riid) const = 0;

private:
    // Starts at 1, the creator's reference, so a new object can go straight to a client without an
    // AddRef.
    LONG refs_ = 1;
};

// A registered task: its program's process while it runs.
struct TaskRecord {
    std::u16string program;
    // Null when nothing was started or the start failed, which get_State reports as ready;
    // DeleteTask closes it.
    HANDLE process = nullptr;
};
std::mutex gTasksMutex;
// Shared pointers let a RegisteredTask keep its record after the map drops it, and comparing them
// tells a replaced registration from the current one.
std::map<std::u16string, std::shared_ptr<TaskRecord>> gTasks;  // by name

class Settings final : public Object<ITaskSettings> {
public:
    HRESULT STDMETHODCALLTYPE put_DisallowStartIfOnBatteries(VARIANT_BOOL disallow) override
    {
        disallow_ = disallow;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DisallowStartIfOnBatteries(VARIANT_BOOL* disallow) override
    {
        if (!disallow) return E_POINTER;
        *disallow = disallow_;
        return S_OK;
    }

private:
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ITaskSettings); }
    VARIANT_BOOL disallow_ = VARIANT_TRUE;
};

class Trigger final : public Object<ITrigger> {
public:
    explicit Trigger(TASK_TRIGGER_TYPE2 type) : type_(type) {}
    HRESULT STDMETHODCALLTYPE get_Type(TASK_TRIGGER_TYPE2* type) override
    {
        if (!type) return E_POINTER;
        *type = type_;
        return S_OK;
    }

private:
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ITrigger); }
    TASK_TRIGGER_TYPE2 type_;
};

class Triggers final : public Object<ITriggerCollection> {
public:
    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override
    {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(types.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Create(TASK_TRIGGER_TYPE2 type, ITrigger** trigger) override
    {
        if (!trigger) return E_POINTER;
        // Only the type is kept. The Trigger object belongs to the client alone, so releasing it
        // does not take the trigger out of the definition.
        types.push_back(type);
        *trigger = new Trigger(type);
        return S_OK;
    }
    std::vector<TASK_TRIGGER_TYPE2> types;

private:
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ITriggerCollection); }
};

class ExecAction final : public Object<IExecAction> {
public:
    HRESULT STDMETHODCALLTYPE get_Type(TASK_ACTION_TYPE* type) override
    {
        if (!type) return E_POINTER;
        *type = TASK_ACTION_EXEC;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Path(BSTR* path) override
    {
        if (!path) return E_POINTER;
        *path = SysAllocString(path_.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Path(BSTR path) override
    {
        path_ = textOf(path);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Arguments(BSTR* arguments) override
    {
        if (!arguments) return E_POINTER;
        *arguments = SysAllocString(arguments_.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Arguments(BSTR arguments) override
    {
        arguments_ = textOf(arguments);
        return S_OK;
    }
    std::u16string path_;
    std::u16string arguments_;

private:
    // Both ids can be answered with one pointer because IExecAction derives from IAction.
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_IAction) || IsEqualIID(riid, IID_IExecAction); }
};

class Actions final : public Object<IActionCollection> {
public:
    ~Actions() override
    {
        // Drops the collection's reference only; an action that a client still holds lives on.
        for (ExecAction* a : actions) a->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override
    {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(actions.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Create(TASK_ACTION_TYPE type, IAction** action) override
    {
        if (!action) return E_POINTER;
        *action = nullptr;
        if (type != TASK_ACTION_EXEC) return E_INVALIDARG;
        // Two references result: the one from construction goes to the client and the added one
        // stays with the vector, so the action outlives a client that sets the path and then
        // releases it.
        auto* a = new ExecAction();
        a->AddRef();  // the collection's reference
        actions.push_back(a);
        *action = a;
        return S_OK;
    }
    std::vector<ExecAction*> actions;

private:
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_IActionCollection); }
};

class Definition final : public Object<ITaskDefinition> {
public:
    ~Definition() override
    {
        settings_->Release();
        triggers_->Release();
        actions_->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Settings(ITaskSettings** settings) override { return hand(settings_, settings); }
    HRESULT STDMETHODCALLTYPE get_Triggers(ITriggerCollection** triggers) override { return hand(triggers_, triggers); }
    HRESULT STDMETHODCALLTYPE get_Actions(IActionCollection** actions) override { return hand(actions_, actions); }
    // Public and of concrete type because RegisterTaskDefinition reads the trigger types and
    // actions directly, not through the COM interfaces.
    Triggers* triggers_ = new Triggers();
    Actions* actions_ = new Actions();

private:
    // Lends out a child: the definition keeps its own reference and the client gets another, so
    // either may let go first. Repeated calls return the same object, which is how a client's
    // edits reach the registration.
    template <class T, class I>
    static HRESULT hand(T* object, I** out)
    {
        if (!out) return E_POINTER;
        object->AddRef();
        *out = object;
        return S_OK;
    }
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ITaskDefinition); }
    Settings* settings_ = new Settings();
};

class RegisteredTask final : public Object<IRegisteredTask> {
public:
    RegisteredTask(std::u16string name, std::shared_ptr<TaskRecord> record) : name_(std::move(name)), record_(std::move(record)) {}
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override
    {
        if (!name) return E_POINTER;
        *name = SysAllocString(name_.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(TASK_STATE* state) override
    {
        if (!state) return E_POINTER;
        std::lock_guard lock(gTasksMutex);
        auto it = gTasks.find(name_);
        // The name alone is not enough: after a delete, or an update that put a new record under
        // the same name, this object refers to a task that is gone and must not report the newer
        // one's state.
        if (it == gTasks.end() || it->second != record_) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        // A wait of zero only polls: WAIT_TIMEOUT means the process has not ended. Holding the
        // mutex keeps the handle open meanwhile, as DeleteTask must first take the record out of
        // the map.
        const bool running = record_->process && WaitForSingleObject(record_->process, 0) == WAIT_TIMEOUT;
        *state = running ? TASK_STATE_RUNNING : TASK_STATE_READY;
        return S_OK;
    }

private:
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_IRegisteredTask); }
    std::u16string name_;
    std::shared_ptr<TaskRecord> record_;
};

// The task's program, started at once for the Users group (never elevated).
HANDLE startForUsers(const std::u16string& program, const std::u16string& arguments)
{
    // The program is quoted so that a path with spaces stays one argument: C:\a b.exe with
    // arguments -x gives "C:\a b.exe" -x.
    std::u16string commandLine = u"\"" + program + u"\"";
    if (!arguments.empty()) commandLine += u" " + arguments;
    sim::HandleValue process = 0, thread = 0;
    DWORD pid = 0, tid = 0;
    if (sim::systemCalls().createProcess(program, commandLine, u"", sim::StartKind::AsUser, process, thread, pid, tid) != ERROR_SUCCESS)
        return nullptr;
    // Only the process is tracked, so the thread handle is closed here; the process handle passes
    // to the caller.
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(thread)));
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(process));
}

void record(const char16_t* what, const std::u16string& name, const std::u16string& program)
{
    // The service's log of its tasks, which the machine's status shows; a lost line changes nothing here.
    (void)sim::systemCalls().recordDesktopEvent(what, name, program, 0, 0);
}

class Folder final : public Object<ITaskFolder> {
public:
    HRESULT STDMETHODCALLTYPE get_Path(BSTR* path) override
    {
        if (!path) return E_POINTER;
        *path = SysAllocString(u"\\");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteTask(BSTR name, LONG) override
    {
        // Keeps the record alive past the erase, so its handle and program can still be used once
        // the mutex is released.
        std::shared_ptr<TaskRecord> gone;
        {
            std::lock_guard lock(gTasksMutex);
            auto it = gTasks.find(textOf(name));
            if (it == gTasks.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            gone = it->second;
            gTasks.erase(it);
        }
        // The task's program goes on running: deleting a task does not end what it started.
        if (gone->process) CloseHandle(gone->process);
        record(u"TaskDeleted", textOf(name), gone->program);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterTaskDefinition(BSTR path, ITaskDefinition* definition, LONG flags, VARIANT userId, VARIANT,
                                                     TASK_LOGON_TYPE logonType, VARIANT, IRegisteredTask** task) override
    {
        // Cleared before the checks, so a caller never finds a stale pointer after a refusal. The
        // result itself is optional.
        if (task) *task = nullptr;
        if (!definition || !path || SysStringLen(path) == 0) return E_INVALIDARG;
        // TASK_UPDATE alone is refused; it only has an effect combined with TASK_CREATE.
        if (!(flags & TASK_CREATE)) return E_INVALIDARG;
        const bool forUsers = userId.vt == VT_BSTR && textOf(userId.bstrVal) == kUsersGroup && logonType == TASK_LOGON_GROUP;
        // Two combinations pass: the Users SID with group logon, or no user with an interactive
        // token. This comes before the action check, so a wrong group is answered with
        // E_ACCESSDENIED even when the definition has no action.
        if (!forUsers && !(emptyVariant(userId) && logonType == TASK_LOGON_INTERACTIVE_TOKEN)) return E_ACCESSDENIED;
        auto* def = static_cast<Definition*>(definition);
        // Exactly one action with a program is accepted; the size test must come first, since it
        // guards the index.
        if (def->actions_->actions.size() != 1 || def->actions_->actions[0]->path_.empty()) return E_INVALIDARG;
        const ExecAction& action = *def->actions_->actions[0];
        const std::u16string name = textOf(path);
        // A new record is made even for an update, which is what makes older RegisteredTask
        // objects for the name stale.
        auto created = std::make_shared<TaskRecord>();
        created->program = action.path_;
        {
            std::lock_guard lock(gTasksMutex);
            // The lookup and the insertion share one lock, so two threads registering the same new
            // name without TASK_UPDATE cannot both succeed.
            if (gTasks.count(name) && !(flags & TASK_UPDATE)) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
            gTasks[name] = created;
        }
        record(u"TaskRegistered", name, action.path_);
        bool registrationTrigger = false;
        // Triggers of other types are accepted but start nothing here, and several registration
        // triggers still start the program once.
        for (TASK_TRIGGER_TYPE2 t : def->triggers_->types) registrationTrigger = registrationTrigger || t == TASK_TRIGGER_REGISTRATION;
        if (registrationTrigger) {
            // Started without the mutex held, so other calls on the tasks do not wait for it. A
            // failed start leaves a null handle and the registration still succeeds.
            HANDLE process = startForUsers(action.path_, action.arguments_);
            std::lock_guard lock(gTasksMutex);
            // get_State reads this field under the same mutex.
            created->process = process;
        }
        // Shares the very record stored in the map, which get_State's comparison relies on.
        if (task) *task = new RegisteredTask(name, created);
        return S_OK;
    }

private:
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ITaskFolder); }
};

// Whether the machine's task scheduler service may run (not disabled).
bool serviceEnabled()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Schedule", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return true;
    DWORD type = 0, start = 0, size = sizeof start;
    const LONG e = RegQueryValueExW(key, u"Start", nullptr, &type, reinterpret_cast<BYTE*>(&start), &size);
    RegCloseKey(key);
    // Only a readable REG_DWORD of 4 counts as disabled. A missing key, a missing value or another
    // type leaves the service enabled.
    return !(e == ERROR_SUCCESS && type == REG_DWORD && start == 4);
}

class Service final : public Object<ITaskService> {
public:
    HRESULT STDMETHODCALLTYPE Connect(VARIANT serverName, VARIANT user, VARIANT domain, VARIANT password) override
    {
        // Any server name or credential is refused, so only the local machine under the caller's
        // own identity can be reached. This is tested before the service's start setting.
        if (!emptyVariant(serverName) || !emptyVariant(user) || !emptyVariant(domain) || !emptyVariant(password)) return E_ACCESSDENIED;
        if (!serviceEnabled()) return HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED);
        connected_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder** folder) override
    {
        if (!folder) return E_POINTER;
        *folder = nullptr;
        if (!connected_) return SCHED_E_SERVICE_NOT_CONNECTED;
        // The root is the only folder, and its path must be given as a single backslash; a null or
        // empty path is not found.
        if (textOf(path) != u"\\") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        *folder = new Folder();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NewTask(DWORD flags, ITaskDefinition** definition) override
    {
        if (!definition) return E_POINTER;
        *definition = nullptr;
        // Like GetFolder, this depends on a successful Connect on this same Service object; the
        // flag is not shared between instances.
        if (!connected_) return SCHED_E_SERVICE_NOT_CONNECTED;
        if (flags != 0) return E_INVALIDARG;
        *definition = new Definition();
        return S_OK;
    }

private:
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ITaskService); }
    bool connected_ = false;
};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv)
{
    return sim::com::getClassObject(clsid, CLSID_TaskScheduler, &sim::com::createPlain<Service>, gCounts, riid, ppv);
}

STDAPI DllCanUnloadNow()
{
    return gCounts.canUnload() ? S_OK : S_FALSE;
}

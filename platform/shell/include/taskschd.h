// Task Scheduler 2.0, as far as a program registers a one-shot task that runs a program at once in
// the Users group: the task service (an in-process server of the platform, "taskschd"), folders,
// task definitions with their settings, triggers and actions, and registered tasks. A registered task
// with a registration trigger starts its program at once, without administrator rights, and reports
// TASK_STATE_RUNNING while the program runs. The service is missing when the machine's "Schedule"
// service is disabled (HKLM SYSTEM\CurrentControlSet\Services\Schedule, REG_DWORD "Start" 4):
// Connect then fails with HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED).
#pragma once

#include <objbase.h>
#include <oleauto.h>
#include <unknwn.h>

#include "jmbase/guid.h"

DEFINE_GUID(CLSID_TaskScheduler, 0x0F87369F, 0xA4E5, 0x4CFC, 0xBD, 0x3E, 0x73, 0xE6, 0x15, 0x45, 0x72, 0xDD);
DEFINE_GUID(IID_ITaskService, 0x2FABA4C7, 0x4DA9, 0x4013, 0x96, 0x97, 0x20, 0xCC, 0x3F, 0xD4, 0x0F, 0x85);
DEFINE_GUID(IID_ITaskFolder, 0x8CFAC062, 0xA080, 0x4C15, 0x9A, 0x88, 0xAA, 0x7C, 0x2A, 0xF8, 0x0D, 0xFC);
DEFINE_GUID(IID_ITaskDefinition, 0xF5BC8FC5, 0x536D, 0x4F77, 0xB8, 0x52, 0xFB, 0xC1, 0x35, 0x6F, 0xDE, 0xBD);
DEFINE_GUID(IID_ITaskSettings, 0x8FD4711D, 0x2D02, 0x4C8C, 0x87, 0xE3, 0xEF, 0xF6, 0x99, 0xDE, 0x12, 0x7E);
DEFINE_GUID(IID_ITriggerCollection, 0x85DF5081, 0x1B24, 0x4F32, 0x87, 0x8A, 0xD9, 0xD1, 0x4D, 0xF4, 0xCB, 0x77);
DEFINE_GUID(IID_ITrigger, 0x09941815, 0xEA89, 0x4B5B, 0x89, 0xE0, 0x2A, 0x77, 0x38, 0x01, 0xFA, 0xC3);
DEFINE_GUID(IID_IActionCollection, 0x02820E19, 0x7B98, 0x4ED2, 0xB2, 0xE8, 0xFD, 0xCC, 0xCE, 0xFF, 0x61, 0x9B);
DEFINE_GUID(IID_IAction, 0xBAE54997, 0x48B1, 0x4CBE, 0x99, 0x65, 0xD6, 0xBE, 0x26, 0x3E, 0xBE, 0xA4);
DEFINE_GUID(IID_IExecAction, 0x4C3D624D, 0xFD6B, 0x49A3, 0xB9, 0xB7, 0x09, 0xCB, 0x3C, 0xD3, 0xF0, 0x47);
DEFINE_GUID(IID_IRegisteredTask, 0x9C86F320, 0xDEE3, 0x4DD1, 0xB9, 0x72, 0xA3, 0x03, 0xF2, 0x6B, 0x06, 0x1E);

enum TASK_TRIGGER_TYPE2 { TASK_TRIGGER_EVENT = 0, TASK_TRIGGER_TIME = 1, TASK_TRIGGER_REGISTRATION = 7, TASK_TRIGGER_LOGON = 9 };
enum TASK_ACTION_TYPE { TASK_ACTION_EXEC = 0 };
enum TASK_STATE { TASK_STATE_UNKNOWN = 0, TASK_STATE_DISABLED = 1, TASK_STATE_QUEUED = 2, TASK_STATE_READY = 3, TASK_STATE_RUNNING = 4 };
enum TASK_CREATION { TASK_VALIDATE_ONLY = 0x1, TASK_CREATE = 0x2, TASK_UPDATE = 0x4, TASK_CREATE_OR_UPDATE = 0x6 };
enum TASK_LOGON_TYPE {
    TASK_LOGON_NONE = 0,
    TASK_LOGON_PASSWORD = 1,
    TASK_LOGON_S4U = 2,
    TASK_LOGON_INTERACTIVE_TOKEN = 3,
    TASK_LOGON_GROUP = 4,
    TASK_LOGON_SERVICE_ACCOUNT = 5,
};

struct ITaskSettings : IUnknown {
    STDMETHOD(put_DisallowStartIfOnBatteries)(VARIANT_BOOL disallow) PURE;
    STDMETHOD(get_DisallowStartIfOnBatteries)(VARIANT_BOOL* disallow) PURE;
};

struct ITrigger : IUnknown {
    STDMETHOD(get_Type)(TASK_TRIGGER_TYPE2* type) PURE;
};

struct ITriggerCollection : IUnknown {
    STDMETHOD(get_Count)(LONG* count) PURE;
    STDMETHOD(Create)(TASK_TRIGGER_TYPE2 type, ITrigger** trigger) PURE;
};

struct IAction : IUnknown {
    STDMETHOD(get_Type)(TASK_ACTION_TYPE* type) PURE;
};

struct IExecAction : IAction {
    STDMETHOD(get_Path)(BSTR* path) PURE;
    STDMETHOD(put_Path)(BSTR path) PURE;
    STDMETHOD(get_Arguments)(BSTR* arguments) PURE;
    STDMETHOD(put_Arguments)(BSTR arguments) PURE;
};

struct IActionCollection : IUnknown {
    STDMETHOD(get_Count)(LONG* count) PURE;
    // TASK_ACTION_EXEC only (E_INVALIDARG otherwise).
    STDMETHOD(Create)(TASK_ACTION_TYPE type, IAction** action) PURE;
};

struct ITaskDefinition : IUnknown {
    STDMETHOD(get_Settings)(ITaskSettings** settings) PURE;
    STDMETHOD(get_Triggers)(ITriggerCollection** triggers) PURE;
    STDMETHOD(get_Actions)(IActionCollection** actions) PURE;
};

struct IRegisteredTask : IUnknown {
    STDMETHOD(get_Name)(BSTR* name) PURE;
    STDMETHOD(get_State)(TASK_STATE* state) PURE;
};

struct ITaskFolder : IUnknown {
    STDMETHOD(get_Path)(BSTR* path) PURE;
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a task that is not there.
    STDMETHOD(DeleteTask)(BSTR name, LONG flags) PURE;
    // TASK_CREATE (or TASK_CREATE_OR_UPDATE) of a definition with one exec action, for the user
    // "S-1-5-32-545" (the Users group) with TASK_LOGON_GROUP or for the calling user; the task's name
    // must be new for TASK_CREATE (HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)).
    STDMETHOD(RegisterTaskDefinition)
    (BSTR path, ITaskDefinition* definition, LONG flags, VARIANT userId, VARIANT password, TASK_LOGON_TYPE logonType, VARIANT sddl,
     IRegisteredTask** task) PURE;
};

struct ITaskService : IUnknown {
    // The local machine only: server, user, domain and password empty.
    STDMETHOD(Connect)(VARIANT serverName, VARIANT user, VARIANT domain, VARIANT password) PURE;
    // "\" only: the root folder. SCHED_E_SERVICE_NOT_CONNECTED before Connect.
    STDMETHOD(GetFolder)(BSTR path, ITaskFolder** folder) PURE;
    STDMETHOD(NewTask)(DWORD flags, ITaskDefinition** definition) PURE;
};

#define SCHED_E_SERVICE_NOT_CONNECTED JM_HRESULT(0x80070427)

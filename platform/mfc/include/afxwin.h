// A small stand-in of the application framework the connection manager is written against: the
// application object with its idle loop, the single-document template that makes a document, a
// frame and a view by their runtime classes, the frame window with PreCreateWindow and
// OnCreateClient, WindowProc ahead of the message map, timers, and message-map entries for
// WM_TIMER, WM_CLOSE, WM_ENDSESSION and WM_WINDOWPOSCHANGING. Wide characters only.
//
// A window's class may have a procedure of its own (DefWindowProc for the connection manager's
// frame): the framework takes the window over right after CreateWindowEx returns (the class's
// procedure saw WM_NCCREATE and WM_CREATE), then runs OnCreate itself; every later message goes
// through WindowProc, and Default() hands a message to the class's procedure.
#pragma once

#include <windows.h>
#include <winuser_desktop.h>

#include <functional>
#include <string>
#include <vector>

#define FWS_ADDTOTITLE 0x00008000L
#define AFX_IDW_PANE_FIRST 0xE900

class CObject;
class CWinApp;
class CDocument;
class CFrameWnd;

// ---- Runtime classes and dynamic creation ----
struct CRuntimeClass {
    const char* m_lpszClassName;
    CObject* (*m_pfnCreateObject)();
    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)
#define DECLARE_DYNCREATE(class_name)             \
public:                                           \
    static const CRuntimeClass class##class_name; \
    static CObject* CreateObject();
#define IMPLEMENT_DYNCREATE(class_name, base_class_name) \
    CObject* class_name::CreateObject()                  \
    {                                                    \
        return new class_name;                           \
    }                                                    \
    const CRuntimeClass class_name::class##class_name = {#class_name, &class_name::CreateObject};

class CObject {
public:
    virtual ~CObject() = default;
};

// ---- Message maps ----
class CCmdTarget;
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // 0 ends the table
    // Runs the handler on the target; the message's result.
    LRESULT (*pfn)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);
};
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                     \
protected:                                        \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)        \
    const AFX_MSGMAP* theClass::GetMessageMap() const \
    {                                                 \
        return GetThisMessageMap();                   \
    }                                                 \
    const AFX_MSGMAP* theClass::GetThisMessageMap()   \
    {                                                 \
        using ThisClass = theClass;                   \
        using TheBaseClass = baseClass;               \
        static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                      \
    {                                                                          \
        0, nullptr                                                             \
    }                                                                          \
    }                                                                          \
    ;                                                                          \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                               \
    }

#define ON_WM_TIMER()                                                   \
    {WM_TIMER, [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT {         \
         static_cast<ThisClass*>(t)->OnTimer(static_cast<UINT_PTR>(w)); \
         return 0;                                                      \
     }},
#define ON_WM_CLOSE()                                         \
    {WM_CLOSE, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(t)->OnClose();               \
         return 0;                                            \
     }},
#define ON_WM_ENDSESSION()                                               \
    {WM_ENDSESSION, [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT {     \
         static_cast<ThisClass*>(t)->OnEndSession(static_cast<BOOL>(w)); \
         return 0;                                                       \
     }},
#define ON_WM_WINDOWPOSCHANGING()                                                          \
    {WM_WINDOWPOSCHANGING, [](CCmdTarget* t, WPARAM, LPARAM l) -> LRESULT {                \
         static_cast<ThisClass*>(t)->OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(l)); \
         return 0;                                                                         \
     }},

class CCmdTarget : public CObject {
public:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

// ---- Windows ----
struct CCreateContext {
    const CRuntimeClass* m_pNewViewClass = nullptr;
    CDocument* m_pCurrentDoc = nullptr;
};

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    static CWnd* FromHandlePermanent(HWND hWnd);

    // Creates the window (PreCreateWindow may change everything first) and takes it over.
    virtual BOOL CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, int x, int y, int cx, int cy,
                          HWND hWndParent, UINT nID, LPVOID lpParam = nullptr);
    virtual BOOL PreCreateWindow(CREATESTRUCTW& cs);
    BOOL DestroyWindow();
    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer) { return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer); }
    BOOL KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return ::SendMessageW(m_hWnd, message, wParam, lParam); }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return ::PostMessageW(m_hWnd, message, wParam, lParam); }

    // Every message of the window: the message map, else DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The class's own procedure with the message in hand (from a handler).
    LRESULT Default();

    // Handlers the message-map entries call; each passes the message on by default. The main
    // window's OnEndSession(TRUE) also ends the application's message loop.
    virtual int OnCreate(CREATESTRUCTW* lpCreateStruct);
    void OnTimer(UINT_PTR nIDEvent);
    void OnClose();
    void OnEndSession(BOOL bEnding);
    void OnWindowPosChanging(WINDOWPOS* lpwndpos);

protected:
    // After WM_NCDESTROY: the window is gone.
    virtual void PostNcDestroy() {}
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

private:
    friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    void attach(HWND hWnd);
    void detach();
    WNDPROC m_pfnSuper = nullptr;
    MSG m_currentMsg = {};
};

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

class CDocument : public CCmdTarget {
public:
    virtual BOOL OnNewDocument();
    virtual void DeleteContents() {}
    BOOL IsModified() const { return m_bModified; }
    void SetModifiedFlag(BOOL bModified = TRUE) { m_bModified = bModified; }

private:
    BOOL m_bModified = FALSE;
};

class CView : public CWnd {
public:
    CDocument* GetDocument() const { return m_pDocument; }
    // The view's child window in its frame's client area.
    virtual BOOL Create(CWnd* pParent, UINT nID, CCreateContext* pContext);
    virtual void OnDraw(HDC hdc) = 0;
    virtual BOOL OnPreparePrinting(void*) { return TRUE; }

protected:
    void PostNcDestroy() override { delete this; }

private:
    CDocument* m_pDocument = nullptr;
};

class CScrollView : public CView {
public:
    void SetScrollSizes(int, SIZE sizeTotal) { m_totalSize = sizeTotal; }
    SIZE GetTotalSize() const { return m_totalSize; }

private:
    SIZE m_totalSize = {0, 0};
};

class CFrameWnd : public CWnd {
public:
    // Creates the frame (style, the resource's title "JMDCM"-like strings are the caller's) and its
    // view (OnCreateClient) for the context's document.
    virtual BOOL LoadFrame(UINT nIDResource, DWORD dwDefaultStyle, CWnd* pParentWnd, CCreateContext* pContext);
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    virtual BOOL OnCreateClient(CREATESTRUCTW* lpcs, CCreateContext* pContext);
    int OnCreate(CREATESTRUCTW* lpCreateStruct) override;
    CWnd* CreateView(CCreateContext* pContext, UINT nID = AFX_IDW_PANE_FIRST);
    CView* GetActiveView() const { return m_pViewActive; }
    virtual void ActivateFrame(int nCmdShow = -1);
    void InitialUpdateFrame(CDocument* pDoc, BOOL bMakeVisible);

protected:
    void PostNcDestroy() override;

private:
    CCreateContext* m_pContext = nullptr;
    CView* m_pViewActive = nullptr;
};

// ---- Documents ----
class CDocTemplate : public CCmdTarget {
public:
    virtual CDocument* OpenDocumentFile(LPCWSTR lpszPathName) = 0;
};

class CSingleDocTemplate : public CDocTemplate {
public:
    CSingleDocTemplate(UINT nIDResource, const CRuntimeClass* pDocClass, const CRuntimeClass* pFrameClass, const CRuntimeClass* pViewClass);
    ~CSingleDocTemplate() override;
    // A new document with its frame and view (only a new one: a path is refused).
    CDocument* OpenDocumentFile(LPCWSTR lpszPathName) override;

private:
    UINT m_nIDResource;
    const CRuntimeClass* m_pDocClass;
    const CRuntimeClass* m_pFrameClass;
    const CRuntimeClass* m_pViewClass;
    CDocument* m_pOnlyDoc = nullptr;
};

// ---- The application ----
class CCommandLineInfo : public CObject {
public:
    enum { FileNew, FileOpen, FileNothing = -1 } m_nShellCommand = FileNew;
    // One argument of the command line; flags ("/x", "-x") other than those below are ignored.
    virtual void ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL bLast);
    std::vector<const WCHAR*> m_args;
};

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    CWnd* m_pMainWnd = nullptr;
    HINSTANCE m_hInstance = nullptr;
    LPCWSTR m_pszAppName = nullptr;
    int m_argc = 0;
    WCHAR** m_argv = nullptr;

    virtual BOOL InitInstance() { return TRUE; }
    // The message loop: OnIdle(0), OnIdle(1), ... while the queue is empty and it asks for more; then
    // the next message. WM_QUIT ends it with ExitInstance's result.
    virtual int Run();
    virtual BOOL OnIdle(LONG lCount);
    // The exit code: WM_QUIT's wParam.
    virtual int ExitInstance();
    void AddDocTemplate(CDocTemplate* pTemplate);
    void ParseCommandLine(CCommandLineInfo& rCmdInfo);
    BOOL ProcessShellCommand(CCommandLineInfo& rCmdInfo);

    // The idle calls so far (tests).
    LONG idleCalls() const { return m_idleCalls; }

private:
    std::vector<CDocTemplate*> m_templates;
    int m_exitCode = 0;
    LONG m_idleCalls = 0;
};

// ---- Dialogs ----
// A dialog resource: the program's own template, registered by id (AfxRegisterDialogTemplate), from
// which CDialog makes the dialog window (class "#32770", title the caption) and keeps its controls'
// state (text, check) itself. An item that starts a group (group) begins a new radio group.
struct AFX_DLGITEM {
    enum Kind { PushButton, DefPushButton, AutoRadioButton, GroupBox, Text, Icon } kind;
    int id;  // -1 (IDC_STATIC) for a label
    LPCWSTR text;
    bool group = false;
};
struct AFX_DLGTEMPLATE {
    UINT id;
    LPCWSTR caption;
    std::vector<AFX_DLGITEM> items;
};
// Makes the template findable by its id; false when another template has that id.
bool AfxRegisterDialogTemplate(const AFX_DLGTEMPLATE* dialogTemplate);
#define IDC_STATIC (-1)
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BN_CLICKED 0

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    // Makes the dialog window, runs OnInitDialog and the dialog's message loop until EndDialog; the
    // result EndDialog was given, or -1 when the template is unknown or the window cannot be made.
    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog() { return TRUE; }
    // IDOK and IDCANCEL (button 1 and 2) end the dialog with their id.
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // A button's click (WM_COMMAND with BN_CLICKED): radio buttons check themselves first; then 1 and
    // 2 call OnOK and OnCancel; other ids go to OnButton.
    virtual void OnButton(int) {}
    virtual void OnDestroy() {}
    void EndDialog(int nResult);
    UINT GetTemplateId() const { return m_nIDTemplate; }
    const AFX_DLGTEMPLATE* GetTemplate() const { return m_pTemplate; }

    void SetIcon(HICON hIcon, BOOL bBigIcon);
    HICON GetIcon(BOOL bBigIcon) const { return bBigIcon ? m_hIconBig : m_hIconSmall; }
    // Checks `check` and unchecks the other buttons first..last.
    void CheckRadioButton(int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
    // The checked button of first..last, or 0.
    int GetCheckedRadioButton(int nIDFirstButton, int nIDLastButton) const;
    UINT IsDlgButtonChecked(int nIDButton) const;
    void CheckDlgButton(int nIDButton, UINT nCheck);
    // Whether the template has a control of that id.
    bool HasDlgItem(int nID) const;

    // The controls' state as text, one line per control: "<id> <kind> \"<text>\"[ checked]", below a
    // line "dialog <template id> \"<caption>\"". It stands for the dialog's picture in tests.
    std::string DumpControls() const;
    // A user's click on a control: what WM_COMMAND with BN_CLICKED does, posted to the dialog.
    BOOL ClickButton(int nID);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    CWnd* m_pParentWnd;

private:
    struct Control {
        AFX_DLGITEM item;
        UINT check = BST_UNCHECKED;
        int group = 0;
    };
    void clicked(int id);
    UINT m_nIDTemplate;
    const AFX_DLGTEMPLATE* m_pTemplate = nullptr;
    std::vector<Control> m_controls;
    HICON m_hIconBig = nullptr;
    HICON m_hIconSmall = nullptr;
    bool m_ended = false;
    int m_result = -1;
};

namespace afx::testing {
// The scripted user: called on the dialog's thread once each dialog's message loop first runs out of
// messages (after OnInitDialog), with the dialog; it clicks through CDialog::ClickButton. Without a
// script a dialog waits for messages sent to it.
using DialogScript = std::function<void(CDialog& dialog)>;
void setDialogScript(DialogScript script);
}  // namespace afx::testing

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
// The program's life: InitInstance, then Run (or ExitInstance when it refused). argv are the
// program's arguments after its name.
int AfxWinMain(int argc, WCHAR** argv);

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

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
// The program's life: InitInstance, then Run (or ExitInstance when it refused). argv are the
// program's arguments after its name.
int AfxWinMain(int argc, WCHAR** argv);

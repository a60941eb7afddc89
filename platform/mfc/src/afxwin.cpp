// The framework stand-in: windows taken over by AfxWndProc, message maps, the frame and its view,
// the single-document template, and the application's idle loop.
#include <afxwin.h>

#include <map>
#include <mutex>

namespace {

// Ties HWNDs to CWnd objects and sends their messages through AfxWndProc to WindowProc, which
// tries the message maps and then the window's earlier procedure or the system's. The template
// builds document, frame and view in that order, and the view is made inside the frame's own
// creation. Run pumps messages until the main frame's destruction posts WM_QUIT. Dialogs run a
// nested loop and keep their controls as plain records. The application object must exist before
// AfxWinMain, and the window, template and script tables are each reached under a mutex.
std::mutex gWindowsMutex;
// A function-local static is built on first use, so static initializers elsewhere can rely on it.
// Callers hold gWindowsMutex.
std::map<HWND, CWnd*>& windowMap()
{
    static std::map<HWND, CWnd*> m;
    return m;
}

// Not owned: the latest CWinApp constructed sets it, and that object's destructor clears it.
CWinApp* gApp = nullptr;

constexpr const WCHAR* kViewClass = u"JmMfcView";

// The framework's own classes, whose procedure is AfxWndProc; registered once per process (a
// second registration fails, and the window is then made with the class already there).
void registerOwnClass(const WCHAR* name)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &AfxWndProc;
    wc.lpszClassName = name;
    (void)RegisterClassW(&wc);
}

}  // namespace

// ---- Message maps ----

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    // A null handler ends a table, not message number 0; the null base function below ends the
    // chain.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const
{
    return GetThisMessageMap();
}

// ---- Windows ----

CWnd::~CWnd()
{
    if (m_hWnd) {
        HWND h = m_hWnd;
        // Detaching first means the messages sent during destruction find no object, so no handler
        // and no PostNcDestroy runs on a half-destroyed CWnd.
        detach();
        ::DestroyWindow(h);
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd)
{
    std::lock_guard g(gWindowsMutex);
    auto it = windowMap().find(hWnd);
    return it == windowMap().end() ? nullptr : it->second;
}

void CWnd::attach(HWND hWnd)
{
    m_hWnd = hWnd;
    {
        // The map entry comes before the procedure is swapped, so the first message to reach
        // AfxWndProc already finds its object.
        std::lock_guard g(gWindowsMutex);
        windowMap()[hWnd] = this;
    }
    const auto proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hWnd, GWLP_WNDPROC));
    // Windows of the framework's own classes already use AfxWndProc. Saving it as m_pfnSuper would
    // make DefWindowProc call back into AfxWndProc without end.
    if (proc != &AfxWndProc) {
        m_pfnSuper = proc;
        SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
    }
}

// Forgets the window without destroying it. The handle is the map key, so it is cleared last.
void CWnd::detach()
{
    std::lock_guard g(gWindowsMutex);
    windowMap().erase(m_hWnd);
    m_hWnd = nullptr;
}

// An override may edit the structure, since CreateEx creates the window from the edited values;
// returning FALSE stops before any window exists.
BOOL CWnd::PreCreateWindow(CREATESTRUCTW&)
{
    return TRUE;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, int x, int y, int cx, int cy,
                    HWND hWndParent, UINT nID, LPVOID lpParam)
{
    CREATESTRUCTW cs = {};
    cs.dwExStyle = dwExStyle;
    cs.lpszClass = lpszClassName;
    cs.lpszName = lpszWindowName;
    cs.style = static_cast<LONG>(dwStyle);
    cs.x = x;
    cs.y = y;
    cs.cx = cx;
    cs.cy = cy;
    cs.hwndParent = hWndParent;
    // For a child window this slot carries the control identifier rather than a menu.
    cs.hMenu = reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID));
    cs.hInstance = AfxGetInstanceHandle();
    cs.lpCreateParams = lpParam;
    if (!PreCreateWindow(cs)) return FALSE;
    HWND h = CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y, cs.cx, cs.cy, cs.hwndParent,
                             cs.hMenu, cs.hInstance, cs.lpCreateParams);
    if (!h) return FALSE;
    // The object is attached only now, so WM_NCCREATE and WM_CREATE went by without it; that is
    // why OnCreate is called by hand.
    attach(h);
    // The class's procedure had the creation messages; the framework's creation runs now.
    if (OnCreate(&cs) == -1) {
        DestroyWindow();
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::DestroyWindow()
{
    // A second call is harmless: WM_NCDESTROY has already cleared the handle through detach.
    if (!m_hWnd) return FALSE;
    return ::DestroyWindow(m_hWnd);
}

int CWnd::OnCreate(CREATESTRUCTW*)
{
    return 0;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // CallWindowProcW is needed because the value from GetWindowLongPtrW may be a special handle
    // rather than a callable address.
    if (m_pfnSuper) return CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

// Replays the message as AfxWndProc recorded it, so changes a handler makes to its own arguments
// are not passed on. It is meaningful only while a message is being handled.
LRESULT CWnd::Default()
{
    return DefWindowProc(m_currentMsg.message, m_currentMsg.wParam, m_currentMsg.lParam);
}

void CWnd::OnTimer(UINT_PTR)
{
    Default();
}
void CWnd::OnClose()
{
    Default();
}
void CWnd::OnEndSession(BOOL bEnding)
{
    Default();
    // bEnding is FALSE when the session end was called off, and then the application keeps
    // running.
    if (bEnding && gApp && gApp->m_pMainWnd == this) PostQuitMessage(0);  // the application ends with the session
}
void CWnd::OnWindowPosChanging(WINDOWPOS*)
{
    Default();
}

// Walks from the map GetMessageMap returns towards the base maps; the first match wins, so a
// derived entry hides a base one. *pResult is written only on a match.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e && e->pfn; ++e) {
            if (e->nMessage != message) continue;
            *pResult = e->pfn(this, wParam, lParam);
            return TRUE;
        }
    }
    return FALSE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (OnWndMsg(message, wParam, lParam, &result)) return result;
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* wnd = CWnd::FromHandlePermanent(hWnd);
    if (!wnd) return ::DefWindowProcW(hWnd, message, wParam, lParam);
    // Handlers can cause nested messages to the same window, such as WM_DESTROY during WM_CLOSE.
    // Restoring the outer message afterwards keeps a later Default() in the outer handler correct.
    const MSG saved = wnd->m_currentMsg;
    wnd->m_currentMsg = MSG{hWnd, message, wParam, lParam, 0, {0, 0}};
    const LRESULT result = wnd->WindowProc(message, wParam, lParam);
    // WM_NCDESTROY is the last message a window receives. The object is unmapped before
    // PostNcDestroy, and the result is held in a local because wnd may be gone afterwards.
    if (message == WM_NCDESTROY) {
        wnd->detach();
        wnd->PostNcDestroy();  // may delete the object
        return result;
    }
    // A handler that destroyed the window may have deleted the object with it.
    if (CWnd::FromHandlePermanent(hWnd) == wnd) wnd->m_currentMsg = saved;
    return result;
}

// ---- Documents and views ----

BOOL CDocument::OnNewDocument()
{
    DeleteContents();
    // Cleared after the contents, so a DeleteContents that marks the document modified still
    // leaves a new document unmodified.
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL CView::Create(CWnd* pParent, UINT nID, CCreateContext* pContext)
{
    if (!pParent) return FALSE;
    registerOwnClass(kViewClass);
    // Set before CreateEx so that the view's OnCreate can already reach its document. The view
    // starts at size 0 by 0.
    m_pDocument = pContext ? pContext->m_pCurrentDoc : nullptr;
    return CreateEx(0, kViewClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, pParent->m_hWnd, nID);
}

// ---- Frames ----

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCTW& cs)
{
    // LoadFrame passes no class name, so this default applies unless an override fills one in
    // first.
    if (!cs.lpszClass) {
        registerOwnClass(u"JmMfcFrame");
        cs.lpszClass = u"JmMfcFrame";
    }
    return TRUE;
}

BOOL CFrameWnd::LoadFrame(UINT nIDResource, DWORD dwDefaultStyle, CWnd* pParentWnd, CCreateContext* pContext)
{
    // OnCreate has no context parameter, so the member carries it through CreateEx; the pointer
    // refers to the caller's object and is valid only for that call.
    m_pContext = pContext;
    const BOOL ok = CreateEx(0, nullptr, u"", dwDefaultStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             pParentWnd ? pParentWnd->m_hWnd : nullptr, nIDResource);
    m_pContext = nullptr;
    return ok;
}

int CFrameWnd::OnCreate(CREATESTRUCTW* lpCreateStruct)
{
    if (!OnCreateClient(lpCreateStruct, m_pContext)) return -1;
    return 0;
}

BOOL CFrameWnd::OnCreateClient(CREATESTRUCTW*, CCreateContext* pContext)
{
    // A frame without a view class is valid and simply stays empty.
    if (pContext && pContext->m_pNewViewClass) return CreateView(pContext) != nullptr;
    return TRUE;
}

CWnd* CFrameWnd::CreateView(CCreateContext* pContext, UINT nID)
{
    if (!pContext || !pContext->m_pNewViewClass) return nullptr;
    auto* view = dynamic_cast<CView*>(pContext->m_pNewViewClass->CreateObject());
    if (!view) return nullptr;
    if (!view->Create(this, nID, pContext)) {
        delete view;
        return nullptr;
    }
    m_pViewActive = view;
    return view;
}

void CFrameWnd::ActivateFrame(int nCmdShow)
{
    ShowWindow(nCmdShow == -1 ? SW_SHOW : nCmdShow);
}

void CFrameWnd::InitialUpdateFrame(CDocument*, BOOL bMakeVisible)
{
    if (bMakeVisible) ActivateFrame();
}

// The frame frees itself here, so it must have been allocated with new. If it is the main window,
// the application's pointer is cleared first and WM_QUIT ends Run.
void CFrameWnd::PostNcDestroy()
{
    if (gApp && gApp->m_pMainWnd == this) {
        gApp->m_pMainWnd = nullptr;
        PostQuitMessage(0);
    }
    delete this;
}

// ---- The single-document template ----

CSingleDocTemplate::CSingleDocTemplate(UINT nIDResource, const CRuntimeClass* pDocClass, const CRuntimeClass* pFrameClass,
                                       const CRuntimeClass* pViewClass)
    : m_nIDResource(nIDResource), m_pDocClass(pDocClass), m_pFrameClass(pFrameClass), m_pViewClass(pViewClass)
{}

// The template owns its document; frames are not deleted here because they delete themselves.
CSingleDocTemplate::~CSingleDocTemplate()
{
    delete m_pOnlyDoc;
}

CDocument* CSingleDocTemplate::OpenDocumentFile(LPCWSTR lpszPathName)
{
    if (lpszPathName || !m_pDocClass || !m_pFrameClass) return nullptr;
    // The document is created once and reused: a later call resets it through OnNewDocument and
    // builds another frame around it.
    if (!m_pOnlyDoc) {
        m_pOnlyDoc = dynamic_cast<CDocument*>(m_pDocClass->CreateObject());
        if (!m_pOnlyDoc) return nullptr;
    }
    if (!m_pOnlyDoc->OnNewDocument()) return nullptr;
    auto* frame = dynamic_cast<CFrameWnd*>(m_pFrameClass->CreateObject());
    if (!frame) return nullptr;
    CCreateContext context;
    context.m_pNewViewClass = m_pViewClass;
    context.m_pCurrentDoc = m_pOnlyDoc;
    if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) {
        delete frame;  // its window, if any, went with the failed creation
        return nullptr;
    }
    // Only the first frame becomes the main window, and it does so before it is shown.
    if (gApp && !gApp->m_pMainWnd) gApp->m_pMainWnd = frame;
    frame->InitialUpdateFrame(m_pOnlyDoc, TRUE);
    return m_pOnlyDoc;
}

// ---- The application ----

void CCommandLineInfo::ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL)
{
    // Flags are ignored. One bare argument is enough to select FileOpen, which ProcessShellCommand
    // refuses.
    if (!bFlag) {
        m_args.push_back(pszParam);
        m_nShellCommand = FileOpen;
    }
}

CWinApp::CWinApp(LPCWSTR lpszAppName) : m_pszAppName(lpszAppName)
{
    gApp = this;
}

CWinApp::~CWinApp()
{
    for (CDocTemplate* t : m_templates) delete t;
    if (gApp == this) gApp = nullptr;
}

CWinApp* AfxGetApp()
{
    return gApp;
}

HINSTANCE AfxGetInstanceHandle()
{
    return gApp ? gApp->m_hInstance : nullptr;
}

// Takes ownership: the destructor deletes each template. Order matters, because FileNew uses the
// first one added.
void CWinApp::AddDocTemplate(CDocTemplate* pTemplate)
{
    if (pTemplate) m_templates.push_back(pTemplate);
}

void CWinApp::ParseCommandLine(CCommandLineInfo& rCmdInfo)
{
    for (int i = 0; i < m_argc; ++i) {
        const WCHAR* a = m_argv[i];
        const bool flag = a && (a[0] == u'/' || a[0] == u'-');
        // Strips one leading character from a flag: "/x" arrives as "x" with bFlag set, "--x" as
        // "-x". Counting starts at index 0, so a program name there would be parsed too.
        rCmdInfo.ParseParam(flag ? a + 1 : a, flag, i + 1 == m_argc);
    }
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& rCmdInfo)
{
    switch (rCmdInfo.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
        return !m_templates.empty() && m_templates.front()->OpenDocumentFile(nullptr) != nullptr;
    case CCommandLineInfo::FileNothing:
        return TRUE;
    default:
        return FALSE;  // no documents are opened from files
    }
}

BOOL CWinApp::OnIdle(LONG lCount)
{
    // TRUE asks for another idle call. Count 0 gives TRUE and count 1 gives FALSE, so a quiet
    // spell gets two calls.
    return lCount < 1;
}

int CWinApp::Run()
{
    MSG msg;
    LONG count = 0;
    bool idle = true;
    for (;;) {
        // PM_NOREMOVE only looks, leaving the message for GetMessageW. Once OnIdle declines, the
        // loop blocks there instead of spinning; each dispatched message re-arms idling from count
        // 0.
        while (idle && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            ++m_idleCalls;
            if (!OnIdle(count++)) idle = false;
        }
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        // 0 means WM_QUIT, whose wParam is the exit code; -1 is an error, where msg holds nothing
        // usable.
        if (got == 0 || got == -1) {
            m_exitCode = got == 0 ? static_cast<int>(msg.wParam) : -1;
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        idle = true;
        count = 0;
    }
    return ExitInstance();
}

int CWinApp::ExitInstance()
{
    return m_exitCode;
}

int AfxWinMain(int argc, WCHAR** argv)
{
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    app->m_argc = argc;
    // The array is not copied, so it must outlive the application's use of it.
    app->m_argv = argv;
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}

// ---- Dialogs ----

namespace {

// Guards both the template table and the script.
std::mutex gDialogsMutex;
std::map<UINT, const AFX_DLGTEMPLATE*>& dialogTemplates()
{
    static std::map<UINT, const AFX_DLGTEMPLATE*> m;
    return m;
}
afx::testing::DialogScript gDialogScript;

constexpr const WCHAR* kDialogClass = u"#32770";

const char* kindName(AFX_DLGITEM::Kind kind)
{
    switch (kind) {
    case AFX_DLGITEM::PushButton:
        return "button";
    case AFX_DLGITEM::DefPushButton:
        return "defbutton";
    case AFX_DLGITEM::AutoRadioButton:
        return "radio";
    case AFX_DLGITEM::GroupBox:
        return "group";
    case AFX_DLGITEM::Text:
        return "text";
    case AFX_DLGITEM::Icon:
        return "icon";
    }
    // Reached only by a value outside the enumeration; without a default case, compilers can warn
    // about an unhandled new kind.
    return "?";
}

// Encodes each 16-bit unit in one to three bytes: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
// Null gives an empty string.
std::string utf8(LPCWSTR text)
{
    std::string out;
    for (const WCHAR* p = text; p && *p; ++p) {
        const char32_t c = *p;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

bool AfxRegisterDialogTemplate(const AFX_DLGTEMPLATE* dialogTemplate)
{
    if (!dialogTemplate) return false;
    std::lock_guard g(gDialogsMutex);
    // emplace keeps the first entry for an id. Registering the same pointer again succeeds, while
    // a different template under that id is refused. Only the pointer is stored, so the template
    // must stay alive.
    auto [it, added] = dialogTemplates().emplace(dialogTemplate->id, dialogTemplate);
    return added || it->second == dialogTemplate;
}

void afx::testing::setDialogScript(DialogScript script)
{
    std::lock_guard g(gDialogsMutex);
    gDialogScript = std::move(script);
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_pParentWnd(pParentWnd), m_nIDTemplate(nIDTemplate) {}

INT_PTR CDialog::DoModal()
{
    {
        std::lock_guard g(gDialogsMutex);
        auto it = dialogTemplates().find(m_nIDTemplate);
        m_pTemplate = it == dialogTemplates().end() ? nullptr : it->second;
    }
    if (!m_pTemplate) return -1;
    // Control state is rebuilt on each run, so checks from an earlier run are dropped.
    m_controls.clear();
    int group = 0;
    for (const AFX_DLGITEM& item : m_pTemplate->items) {
        // A flagged item opens a new group: flags 1, 0, 1, 0 give groups 1, 1, 2, 2. Items before
        // the first flag are in group 0.
        if (item.group) ++group;
        m_controls.push_back(Control{item, BST_UNCHECKED, group});
    }
    // Reset before creation, so an EndDialog called from OnInitDialog stands and the loop is
    // skipped.
    m_ended = false;
    m_result = -1;
    registerOwnClass(kDialogClass);
    HWND parent = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
    if (!CreateEx(0, kDialogClass, m_pTemplate->caption, WS_POPUP | WS_CAPTION | WS_VISIBLE, 660, 390, 600, 300, parent, 0)) return -1;
    (void)OnInitDialog();
    bool scripted = false;
    MSG msg = {};
    while (!m_ended) {
        // The script runs once, when the queue is first empty, so messages posted during setup are
        // handled before it. The continue rechecks m_ended, which the script may have set.
        if (!scripted && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            scripted = true;
            afx::testing::DialogScript script;
            {
                std::lock_guard g(gDialogsMutex);
                // Copied under the lock but run outside it: a script that opens another dialog or
                // calls setDialogScript needs this same non-recursive mutex.
                script = gDialogScript;
            }
            if (script) script(*this);
            continue;
        }
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // WM_QUIT during the dialog: passed on to the outer loop, as a modal loop does.
            if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
            // GetMessageW can deliver sent messages whose handlers end the dialog, and a result
            // set that way is kept.
            if (!m_ended) EndDialog(IDCANCEL);
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Called while the window still exists. The control records survive DestroyWindow, so the
    // caller can read the choices after DoModal returns.
    OnDestroy();
    DestroyWindow();
    return m_result;
}

// Only records the result and raises the flag; DoModal destroys the window after leaving its loop.
void CDialog::EndDialog(int nResult)
{
    m_result = nResult;
    m_ended = true;
    if (m_hWnd) (void)::PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wakes the loop to see the end
}

void CDialog::SetIcon(HICON hIcon, BOOL bBigIcon)
{
    (bBigIcon ? m_hIconBig : m_hIconSmall) = hIcon;
}

void CDialog::CheckRadioButton(int nIDFirstButton, int nIDLastButton, int nIDCheckButton)
{
    for (Control& c : m_controls) {
        // The range is inclusive: with 10, 12, 11, control 11 is checked and 10 and 12 are
        // cleared. A check id outside the range clears them all.
        if (c.item.id < nIDFirstButton || c.item.id > nIDLastButton) continue;
        c.check = c.item.id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED;
    }
}

int CDialog::GetCheckedRadioButton(int nIDFirstButton, int nIDLastButton) const
{
    for (const Control& c : m_controls) {
        if (c.item.id >= nIDFirstButton && c.item.id <= nIDLastButton && c.check == BST_CHECKED) return c.item.id;
    }
    // 0 stands for no checked control in the range.
    return 0;
}

UINT CDialog::IsDlgButtonChecked(int nIDButton) const
{
    for (const Control& c : m_controls)
        if (c.item.id == nIDButton) return c.check;
    // An unknown id looks the same as an unchecked control; HasDlgItem tells them apart.
    return BST_UNCHECKED;
}

void CDialog::CheckDlgButton(int nIDButton, UINT nCheck)
{
    // Sets just this id; unlike a click, it leaves the rest of a radio group alone.
    for (Control& c : m_controls)
        if (c.item.id == nIDButton) c.check = nCheck;
}

bool CDialog::HasDlgItem(int nID) const
{
    for (const Control& c : m_controls)
        if (c.item.id == nID) return true;
    return false;
}

// Writes a heading with template id and caption, then one line per control in template order, such
// as 7 radio "One" checked. Before a template is found, the caption is empty.
std::string CDialog::DumpControls() const
{
    std::string out = "dialog " + std::to_string(m_nIDTemplate) + " \"" + utf8(m_pTemplate ? m_pTemplate->caption : u"") + "\"\n";
    for (const Control& c : m_controls) {
        out += std::to_string(c.item.id) + " " + kindName(c.item.kind) + " \"" + utf8(c.item.text) + "\"";
        if (c.check == BST_CHECKED) out += " checked";
        out += "\n";
    }
    return out;
}

BOOL CDialog::ClickButton(int nID)
{
    if (!m_hWnd || !HasDlgItem(nID)) return FALSE;
    // Posted, not sent: the click is handled when the dialog's loop reaches it, so its effects are
    // not visible on return.
    return ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(nID), BN_CLICKED), 0);
}

// Updates radio state before calling the handler, so OnButton already sees the new choice. OK and
// Cancel work by id even if the template has no such control.
void CDialog::clicked(int id)
{
    for (const Control& c : m_controls) {
        if (c.item.id != id) continue;
        if (c.item.kind == AFX_DLGITEM::AutoRadioButton) {
            // An automatic radio button checks itself and unchecks the others of its group.
            for (Control& other : m_controls) {
                if (other.group == c.group && other.item.kind == AFX_DLGITEM::AutoRadioButton)
                    other.check = other.item.id == id ? BST_CHECKED : BST_UNCHECKED;
            }
        }
        break;
    }
    if (id == IDOK) {
        OnOK();
    } else if (id == IDCANCEL) {
        OnCancel();
    } else {
        OnButton(id);
    }
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Checked before the message maps, so a map entry for a button click is not reached.
    // BN_CLICKED is 0, so a menu command passes this test as well.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        clicked(LOWORD(wParam));
        return 0;
    }
    // Default handling would destroy the window under the running loop; OnCancel takes its place.
    if (message == WM_CLOSE) {
        OnCancel();
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

/*
 * Holds the steps around the editor's run: making its images available, letting one instance run
 * per program path, and running the main window until the event loop ends. The program path feeds
 * instanceMutexName(), whose result is the name claimInstance() expects.
 */
#include "editorapp.h"

#include <QApplication>

#include <memory>

#include "mainwindow.h"
#include "qtwin/nativewindow.h"
#include "qtwin/text.h"

// Q_INIT_RESOURCE names the resource's initialiser in the namespace it stands in: outside ours.
static void initEditorImages()
{
    Q_INIT_RESOURCE(editor_images);
}

namespace htEditor {

void registerEditorResources()
{
    initEditorImages();
}

QString editorProgramPath()
{
    WCHAR buffer[256] = {};
    const DWORD n = GetModuleFileNameW(nullptr, buffer, 255);
    // A failed call returns 0, which gives an empty string.
    return QString::fromUtf16(buffer, static_cast<qsizetype>(n));
}

QString instanceMutexName(const QString& programPath)
{
    // Windows ignores case in paths and reserves the backslash in mutex names:
    // "C:\Apps\HTEditor.exe" becomes "c:appshteditor.exe".
    QString name = programPath.toLower();
    name.remove(QLatin1Char('\\'));
    return name;
}

bool claimInstance(const QString& mutexName, HANDLE* mutex)
{
    HANDLE h = CreateMutexW(nullptr, TRUE, qtwin::wideText(mutexName));
    // Read at once, before another call can overwrite it.
    const DWORD error = GetLastError();
    if (mutex) *mutex = nullptr;
    if (h && error == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        if (HWND running = FindWindowW(qtwin::NativeWindow::kClassName, u"ZE Zoruro")) {
            if (IsIconic(running)) (void)OpenIcon(running);
            else (void)SetForegroundWindow(running);
        }
        return false;
    }
    // The caller must keep this handle open while running, since the name is freed with its last
    // handle. If creation failed it is null, and the program still starts.
    if (mutex) *mutex = h;
    return true;
}

int runEditor(const QString& pluginFolder)
{
    auto* window = new MainWindow(pluginFolder);
    if (!window->init()) {
        delete window;
        return 0;
    }
    // The native side goes last: the end of the session is answered when it goes.
    auto native = std::make_unique<qtwin::NativeWindow>(window);
    window->show();
    const int rc = QApplication::exec();
    delete window;
    native.reset();
    return rc;
}

}  // namespace htEditor

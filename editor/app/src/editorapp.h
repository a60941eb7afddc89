// The program entry of HTEditor: one instance per program file (a named mutex named by the
// program's path), the application, the main window and its native side.
#pragma once

#include <QString>

#include <windows.h>

namespace htEditor {

// The program file's full path (GetModuleFileNameW).
QString editorProgramPath();
// The instance mutex's name: the path lower-cased, without backslashes.
QString instanceMutexName(const QString& programPath);
// True when this is the first editor of that program file (mutex receives the mutex, null when it
// could not be made: the editor then runs without the single-instance rule). False when one runs
// already: its window has been restored (when minimised) or brought to the front.
bool claimInstance(const QString& mutexName, HANDLE* mutex);

// Registers the editor's pictures (":/images/...").
void registerEditorResources();

// The program's body once the application object exists: the main window, its start-up, the event
// loop. pluginFolder empty: "plugins" beside the program. Returns the exit code.
int runEditor(const QString& pluginFolder = QString());

}  // namespace htEditor

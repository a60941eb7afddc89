// HTEditor: the editor of the audio interfaces.
#include <QApplication>
#include <QStyleFactory>

#include "editorapp.h"
#include "qtwin/fonts.h"

int main(int argc, char** argv)
{
    htEditor::registerEditorResources();
    HANDLE mutex = nullptr;
    if (!htEditor::claimInstance(htEditor::instanceMutexName(htEditor::editorProgramPath()), &mutex)) return 0;
    (void)qtwin::isolateFontconfig();  // without it the machine's fonts could be picked; the editor still runs
    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        (void)qtwin::installFonts();  // Qt's own fonts stand in when the project's cannot be loaded
        rc = htEditor::runEditor();
    }
    if (mutex) CloseHandle(mutex);
    return rc;
}

// jmdcpl: the control panel of the driver.
#include <QStyleFactory>

#include "cplapp.h"
#include "qtwin/fonts.h"

int main(int argc, char** argv)
{
    (void)qtwin::isolateFontconfig();  // without it the machine's fonts could be picked; the panel still runs
    int rc = 0;
    {
        jmdcpl::QJemoraFWControlPanelApp app(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        (void)qtwin::installFonts();  // Qt's own fonts stand in when the project's cannot be loaded
        rc = jmdcpl::RunControlPanel();
    }
    return rc;
}

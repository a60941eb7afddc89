// A Qt program for the X server test: a main window with a combo box, a dialog over it and the
// combo box's list open over both; once shown it writes the pictures saveWindowPictures writes (as
// simctl screenshot does) into the folder named by its argument, says "written" and runs until it
// is ended.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>

#include "qtwin/fonts.h"
#include "qtwin/pictures.h"

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    (void)qtwin::isolateFontconfig();  // the pictures are compared with themselves: any faces do
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    (void)qtwin::installFonts();
    QWidget main;
    main.setWindowTitle(QStringLiteral("Main"));
    main.setGeometry(0, 0, 400, 300);
    auto* combo = new QComboBox(&main);
    combo->addItems({QStringLiteral("44.1kHz"), QStringLiteral("48kHz"), QStringLiteral("88.2kHz"), QStringLiteral("96kHz")});
    combo->setGeometry(10, 10, 120, 24);
    main.show();
    QDialog dialog(&main);
    dialog.setWindowTitle(QStringLiteral("Dialog"));
    auto* text = new QLabel(QStringLiteral("A dialog over the window"), &dialog);
    text->move(10, 10);
    dialog.setGeometry(180, 120, 180, 80);
    QTimer::singleShot(200, [&] {
        dialog.show();
        combo->showPopup();
        QTimer::singleShot(200, [&] {
            const QStringList written = qtwin::saveWindowPictures(&main, QString::fromLocal8Bit(argv[1]));
            std::printf("%s\n", written.size() == 3 ? "written" : "not written");
            std::fflush(stdout);
        });
    });
    QTimer::singleShot(60000, &app, &QApplication::quit);
    return QApplication::exec();
}

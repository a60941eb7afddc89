#include "qtwin/pictures.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPixmap>
#include <QTabWidget>

#include "jmwin32/pictures.h"

namespace qtwin {

namespace {

bool writeGrab(QWidget* window, const QString& path)
{
    QCoreApplication::sendPostedEvents();
    window->ensurePolished();
    if (auto* layout = window->layout()) layout->activate();
    return window->grab().toImage().save(path, "PNG");
}

}  // namespace

QString pictureName(const QString& title, const QString& tab)
{
    const std::u16string name = jmwin32::pictureName(std::u16string_view(reinterpret_cast<const char16_t*>(title.utf16()), title.size()),
                                                     std::u16string_view(reinterpret_cast<const char16_t*>(tab.utf16()), tab.size()));
    return QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size()));
}

QStringList saveWindowPictures(QWidget* window, const QString& dir)
{
    QStringList written;
    if (!window || !QDir().mkpath(dir)) return written;
    const QString title = window->windowTitle();
    const QString whole = QDir(dir).filePath(pictureName(title, QString()));
    if (!writeGrab(window, whole)) return {};
    written << whole;
    // The program's other windows (before the tab pages are switched, which would close an open
    // drop-down list of a page): every shown top-level window (a dialog over this one, a window
    // of its own such as an effect window or a message box, an open drop-down list), named by its
    // title, or by its object or class name when it has none.
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible()) continue;
        QString name = other->windowTitle();
        if (name.isEmpty()) name = other->objectName();
        if (name.isEmpty()) name = QString::fromLatin1(other->metaObject()->className());
        QString path = QDir(dir).filePath(pictureName(name, QString()));
        for (int n = 2; written.contains(path); ++n)
            path = QDir(dir).filePath(pictureName(name + QStringLiteral(" (%1)").arg(n), QString()));
        if (!writeGrab(other, path)) return {};
        written << path;
    }
    for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
        const int current = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            const QString path = QDir(dir).filePath(pictureName(title, tabs->tabText(i)));
            if (!writeGrab(window, path)) return {};
            written << path;
        }
        tabs->setCurrentIndex(current);
    }
    return written;
}

}  // namespace qtwin

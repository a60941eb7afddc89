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
    // The dialogs open over the window (a modal dialog of one of its pages ...): each shown
    // top-level window whose parent lies in this window.
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || !other->parentWidget() || other->parentWidget()->window() != window) continue;
        const QString path = QDir(dir).filePath(pictureName(other->windowTitle(), QString()));
        if (!writeGrab(other, path)) return {};
        written << path;
    }
    return written;
}

}  // namespace qtwin

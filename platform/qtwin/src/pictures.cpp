#include "qtwin/pictures.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPixmap>
#include <QTabWidget>

namespace qtwin {

namespace {

QString fileSafe(QString s)
{
    for (QChar& c : s)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('*') || c == QLatin1Char('?') ||
            c == QLatin1Char('"') || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('|') || c.unicode() < 0x20)
            c = QLatin1Char('_');
    return s;
}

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
    const QString base = fileSafe(title.isEmpty() ? QStringLiteral("window") : title);
    return (tab.isEmpty() ? base : base + QStringLiteral(" - ") + fileSafe(tab)) + QStringLiteral(".png");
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

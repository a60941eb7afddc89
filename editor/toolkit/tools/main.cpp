// toolkit_gallery DIR: renders every control of the toolkit's first part in its states, one PNG
// per page, for a person to look at.
#include <QApplication>
#include <QDir>
#include <QStyleFactory>

#include <cstdio>

#include "gallery.h"
#include "qtwin/fonts.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: toolkit_gallery DIR\n");
        return 2;
    }
    (void)qtwin::isolateFontconfig();  // without it the machine's faces could be picked; the pages still render
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (!qtwin::installFonts()) return 1;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "toolkit_gallery: cannot make %s\n", argv[1]);
        return 1;
    }
    toolkit::gallery::Skins skins;
    if (!skins.ok()) {
        std::fprintf(stderr, "toolkit_gallery: cannot write the skins\n");
        return 1;
    }
    int failures = 0;
    for (const auto& page : toolkit::gallery::allPages(skins)) {
        const QString path = QDir(dir).filePath(page.name + QStringLiteral(".png"));
        if (page.image.isNull() || !page.image.save(path, "PNG")) {
            std::fprintf(stderr, "toolkit_gallery: cannot write %s\n", path.toLocal8Bit().constData());
            ++failures;
            continue;
        }
        std::printf("%s\n", path.toLocal8Bit().constData());
    }
    return failures ? 1 : 0;
}

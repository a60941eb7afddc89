// The toolkit gallery: every control of the toolkit's first part in its states, drawn from skins
// the gallery paints itself, one picture per page. The program toolkit_gallery writes the pages as
// PNGs for a person to look at; the tests compare the same pages with their reference images.
#pragma once

#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <vector>

namespace toolkit::gallery {

// Skin pictures painted by the gallery, written to a private folder (the controls load skins by path).
class Skins {
public:
    Skins();
    bool ok() const { return ok_; }
    // Two rows (up, down) and two columns (active, inactive), 40 x 20 cells.
    QString pushButton() const { return path("push.png"); }
    // Three rows (off, on, pressed), two columns, 40 x 20 cells.
    QString toggle3() const { return path("toggle3.png"); }
    // Two rows (off, on), one column, 20 x 14 cells.
    QString toggle2() const { return path("toggle2.png"); }
    // A two-row picture label, 32 x 16 cells.
    QString labelPicture() const { return path("label.png"); }
    // Ten frames of 24 x 24 stacked vertically.
    QString progress() const { return path("progress.png"); }
    // A menu highlight: two rows of 80 x 16 (normal, selected).
    QString highlight() const { return path("highlight.png"); }
    QString path(const char* name) const;

private:
    QTemporaryDir dir_;
    bool ok_ = false;
};

struct Page {
    QString name;
    QImage image;
};

// "buttons-and-labels": push, toggle, simple toggle buttons and a group in their states (up, down,
// checked, inactive with and without the inactive column), text and picture labels, text sliders
// (active, inactive), the progress control's frames.
QImage buttonsAndLabelsPage(const Skins& skins);
// "pulldown": the pulldown button closed, and open at zoom 0.5 and 1.0 with a highlighted entry.
QImage pulldownPage(const Skins& skins);
// "label-editor": an editable label with its in-place editor open.
QImage labelEditorPage(const Skins& skins);
// "menu": a QMenu in the menu style with every item kind (plain, disabled with a shortcut,
// checkable off and on, default, labelled and plain separators, an icon, a sub-menu), one item
// highlighted; and a menu bar.
QImage menuPage();
// "menubox": a plain MenuBox with numbers and an italic item, a list box with a selected row.
QImage menuBoxPage(const Skins& skins);

std::vector<Page> allPages(const Skins& skins);

}  // namespace toolkit::gallery

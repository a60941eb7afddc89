// The toolkit gallery: every control of the toolkit in its states, drawn from skins the gallery
// paints itself, one picture per page. The program toolkit_gallery writes the pages as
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
    // A fader track (two 16 x 140 columns: below the cap, above it) and its 16 x 24 cap.
    QString faderTrack() const { return path("fader-track.png"); }
    QString faderCap() const { return path("fader-cap.png"); }
    // Level meters, lit and unlit, 10 pixels wide and two pixels per segment of a full meter of
    // type 2 (24 high), 3 (62) and 4 (120).
    QString meterLit(int type) const;
    QString meterUnlit(int type) const;
    // A combo box button: two rows (normal, pressed) and two columns (active, inactive) of 16 x 16.
    QString comboButton() const { return path("combo-button.png"); }
    // An image-row highlight: two rows of 110 x 18 (normal, selected).
    QString rowHighlight() const { return path("row-highlight.png"); }
    // The scroll bar's pictures: 14 x 28 buttons (normal above, pressed below), slider caps, grip, fill.
    QString scrollUp() const { return path("scroll-up.png"); }
    QString scrollDown() const { return path("scroll-down.png"); }
    QString sliderTop() const { return path("slider-top.png"); }
    QString sliderBottom() const { return path("slider-bottom.png"); }
    QString sliderGrip() const { return path("slider-grip.png"); }
    QString sliderFill() const { return path("slider-fill.png"); }
    QString path(const char* name) const;

private:
    QTemporaryDir dir_;
    bool ok_ = false;
};

// A knob grid of cell x cell frames: rows frames turning from -150 to 150 degrees, and with
// disabledRow 0 a first row with the disabled look; columns image sets in different colours.
QImage knobGrid(int cell, int rows, int columns, bool disabledRow);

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

// "dial-and-fader": a dial's frames (its grid with the disabled row), dials at five values, a
// disabled dial showing its disabled row and a greyed dial without one; faders at minimum, middle
// and maximum with the top as maximum and as minimum.
QImage dialAndFaderPage(const Skins& skins);
// "popup-dial": a knob and its enlarged dial at phases 0.5 and 1.0, the value text trimmed.
QImage popupDialPage(const Skins& skins);
// "meter": meters of types 2, 3 and 4 at chosen bar and peak values.
QImage meterPage(const Skins& skins);
// "combobox": a combo box closed, open, with the image-row layout open, and while editing.
QImage comboBoxPage(const Skins& skins);
// "scrolling-list": an open scrolling list with its scroll bar, and the scroll bar with its up
// button, down button and groove pressed.
QImage scrollingListPage(const Skins& skins);

std::vector<Page> allPages(const Skins& skins);

}  // namespace toolkit::gallery

#include "gallery.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionMenuItem>

#include <memory>

#include "qtwin/fonts.h"
#include "toolkit/buttons.h"
#include "toolkit/labels.h"
#include "toolkit/listbox.h"
#include "toolkit/menubox.h"
#include "toolkit/menustyle.h"
#include "toolkit/utilities.h"

namespace toolkit::gallery {

namespace {

// One cell of a button skin: a bevelled face in the state's colour.
void drawCell(QPainter& p, const QRect& r, const QColor& face, const QColor& mark, bool pressed)
{
    p.fillRect(r, face);
    p.setPen(pressed ? face.darker(200) : face.lighter(150));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(pressed ? face.lighter(150) : face.darker(200));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.fillRect(QRect(r.left() + 4, r.center().y() - 1, 6, 3), mark);
}

QImage grid(int cellW, int cellH, int rows, int cols, const std::vector<QColor>& faces, const std::vector<QColor>& marks)
{
    QImage image(cellW * cols, cellH * rows, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            QColor face = faces[r];
            if (c == 1) face = QColor(70, 70, 70);  // the inactive column
            drawCell(p, QRect(c * cellW, r * cellH, cellW, cellH), face, c == 1 ? QColor(110, 110, 110) : marks[r],
                     r == rows - 1 && rows > 1);
        }
    }
    return image;
}

QFont pixelFont(int px, bool bold = false)
{
    QFont f(QStringLiteral("Jemora KRT Gothic"));
    f.setPixelSize(px);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return qtwin::mappedFont(f);
}

class Canvas : public AbstractControllerWidget {
public:
    explicit Canvas(const QSize& size)
    {
        setAttribute(Qt::WA_DontShowOnScreen, false);
        resize(size);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(32, 32, 32));
        p.setColor(QPalette::WindowText, QColor(220, 220, 220));
        setPalette(p);
        setAutoFillBackground(true);
    }
};

void caption(QPainter& p, int x, int y, const QString& text)
{
    p.setPen(QColor(200, 200, 200));
    p.setFont(pixelFont(10));
    p.drawText(x, y, text);
}

}  // namespace

Skins::Skins()
{
    if (!dir_.isValid()) return;
    ok_ = true;
    const QColor off(60, 90, 120), on(3, 148, 208), down(20, 60, 90);
    ok_ &= grid(40, 20, 2, 2, {off, down}, {Qt::white, Qt::yellow}).save(path("push.png"));
    ok_ &= grid(40, 20, 3, 2, {off, on, down}, {QColor(90, 90, 90), Qt::green, Qt::yellow}).save(path("toggle3.png"));
    ok_ &= grid(20, 14, 2, 1, {off, on}, {QColor(90, 90, 90), Qt::green}).save(path("toggle2.png"));
    {
        QImage label(32, 32, QImage::Format_ARGB32);
        QPainter p(&label);
        p.fillRect(0, 0, 32, 16, QColor(80, 80, 80));
        p.fillRect(0, 16, 32, 16, QColor(200, 120, 0));
        p.fillRect(8, 4, 16, 8, Qt::black);
        p.fillRect(8, 20, 16, 8, Qt::white);
        p.end();
        ok_ &= label.save(path("label.png"));
    }
    {
        QImage film(24, 240, QImage::Format_ARGB32);
        film.fill(QColor(20, 20, 20));
        QPainter p(&film);
        for (int i = 0; i < 10; ++i) p.fillRect(2, i * 24 + 2, 2 + i * 2, 20, QColor(0, 180, 80));
        p.end();
        ok_ &= film.save(path("progress.png"));
    }
    {
        QImage hl(80, 32, QImage::Format_ARGB32);
        QPainter p(&hl);
        p.fillRect(0, 0, 80, 16, QColor(45, 45, 45));
        p.fillRect(0, 16, 80, 16, QColor(3, 148, 208));
        p.end();
        ok_ &= hl.save(path("highlight.png"));
    }
}

QString Skins::path(const char* name) const
{
    return dir_.filePath(QString::fromLatin1(name));
}

QImage buttonsAndLabelsPage(const Skins& skins)
{
    Canvas canvas(QSize(360, 220));
    // Push buttons: up, down, inactive with the inactive column.
    auto* up = new PushButtonController(&canvas, QPoint(10, 20), skins.pushButton(), true);
    up->caption = QStringLiteral("OK");
    up->setCaptionFont(pixelFont(10));
    auto* inactive = new PushButtonController(&canvas, QPoint(110, 20), skins.pushButton(), true);
    inactive->setEnabled(false);
    auto* noColumn = new PushButtonController(&canvas, QPoint(160, 20), skins.toggle2(), false);
    noColumn->setEnabled(false);
    // Toggle buttons: off, on, three-row pressed, captioned on and off.
    auto* tOff = new ToggleButtonController(&canvas, QPoint(10, 60), skins.toggle3(), true, true);
    auto* tOn = new ToggleButtonController(&canvas, QPoint(60, 60), skins.toggle3(), true, true);
    tOn->setChecked(true);
    auto* tCapOn = new ToggleButtonController(&canvas, QPoint(110, 60), skins.toggle3(), true, true);
    tCapOn->caption = QStringLiteral("MUTE");
    tCapOn->setCaptionFont(pixelFont(9, true));
    tCapOn->setChecked(true);
    auto* tCapOff = new ToggleButtonController(&canvas, QPoint(160, 60), skins.toggle3(), true, true);
    tCapOff->caption = QStringLiteral("SOLO");
    tCapOff->setCaptionFont(pixelFont(9, true));
    auto* tInactive = new ToggleButtonController(&canvas, QPoint(210, 60), skins.toggle3(), true, true);
    tInactive->setEnabled(false);
    // Simple toggles and a group of three with the middle one current.
    auto* sOff = new SimpleToggleButtonController(&canvas, QPoint(10, 100), skins.toggle2());
    auto* sOn = new SimpleToggleButtonController(&canvas, QPoint(40, 100), skins.toggle2());
    sOn->setChecked(true);
    ButtonGroup group;
    std::vector<ToggleButtonController*> tabs;
    for (int i = 0; i < 3; ++i) {
        auto* tab = new ToggleButtonController(&canvas, QPoint(100 + i * 45, 100), skins.toggle3(), true, true);
        tab->caption = QStringLiteral("OUT %1").arg(i * 2 + 1);
        tab->setCaptionFont(pixelFont(8));
        group.addButton(tab);
        tabs.push_back(tab);
    }
    tabs[1]->setChecked(true);
    // Labels: text active and inactive, centred, picture label active and inactive.
    auto* text = new LabelController(&canvas, QRect(10, 140, 80, 16));
    text->setText(QStringLiteral("MIC 1"));
    text->setFont(pixelFont(11));
    text->background = QColor(50, 50, 50);
    text->textColor = Qt::white;
    auto* centred = new LabelController(&canvas, QRect(100, 140, 80, 16));
    centred->setText(QStringLiteral("Centred"));
    centred->setFont(pixelFont(11));
    centred->alignment = 0x84;
    centred->background = QColor(50, 50, 50);
    centred->textColor = QColor(3, 148, 208);
    auto* inactiveText = new LabelController(&canvas, QRect(190, 140, 80, 16));
    inactiveText->setText(QStringLiteral("Inactive"));
    inactiveText->setFont(pixelFont(11));
    inactiveText->inactiveBackground = QColor(40, 40, 40);
    inactiveText->inactiveTextColor = QColor(100, 100, 100);
    inactiveText->setEnabled(false);
    auto* pic = new LabelController(&canvas, QPoint(280, 140), skins.labelPicture(), true);
    auto* picInactive = new LabelController(&canvas, QPoint(320, 140), skins.labelPicture(), true);
    picInactive->setEnabled(false);
    // Text sliders, active and inactive, and three progress frames.
    auto* slider = new TextSliderController(&canvas, QRect(10, 175, 60, 16));
    slider->setFont(pixelFont(11));
    slider->paramChangeEvent(std::make_unique<ParamChangeEvent>(-6, QStringLiteral("-6.0dB")).get());
    auto* sliderOff = new TextSliderController(&canvas, QRect(80, 175, 60, 16));
    sliderOff->setFont(pixelFont(11));
    sliderOff->inactiveTextColor = QColor(110, 110, 110);
    sliderOff->paramChangeEvent(std::make_unique<ParamChangeEvent>(0, QStringLiteral("-\u221EdB")).get());
    sliderOff->setEnabled(false);
    auto* progress = new ProgressController(&canvas, QRect(160, 172, 24, 24), skins.progress(), true);
    for (AbstractController* c : std::initializer_list<AbstractController*>{
             up,      inactive, noColumn, tOff,    tOn,          tCapOn, tCapOff,     tInactive, sOff,      sOn,     tabs[0],
             tabs[1], tabs[2],  text,     centred, inactiveText, pic,    picInactive, slider,    sliderOff, progress})
        canvas.addController(c);
    // A pressed push button (down).
    auto* down = new PushButtonController(&canvas, QPoint(60, 20), skins.pushButton(), true);
    canvas.addController(down);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(65, 25), QPointF(65, 25), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    (void)down->mousePressEvent(&press);  // claimed: the button shows its down row
    return canvas.grab().toImage();
}

QImage pulldownPage(const Skins& skins)
{
    QImage page(3 * 150, 140, QImage::Format_ARGB32);
    page.fill(QColor(32, 32, 32));
    QPainter out(&page);
    const double zooms[] = {0.0, 0.5, 1.0};
    for (int i = 0; i < 3; ++i) {
        Canvas canvas(QSize(150, 140));
        auto* pulldown = new PopupMenuBoxController(&canvas, QRect(35, 60, 80, 16), QSize(80, 64));
        pulldown->faceColor = QColor(60, 60, 60);
        pulldown->faceTextColor = Qt::white;
        pulldown->popupBackgroundColor = QColor(45, 45, 45);
        pulldown->popupTextColor = QColor(153, 153, 153);
        pulldown->popupSelectedTextColor = Qt::white;
        pulldown->setFont(pixelFont(11));
        const char* texts[] = {"Hall", "Room", "Plate", "Off"};
        for (int e = 0; e < 4; ++e) pulldown->addMenuItem(QString::fromLatin1(texts[e]), QRect(0, e * 16, 80, 16), skins.highlight());
        canvas.addController(pulldown);
        pulldown->setCurrentIndex(1, false);
        if (zooms[i] > 0.0) {
            pulldown->setPopupOpen(true);
            pulldown->popup()->setHighlight(2);
            pulldown->popup()->setZoom(zooms[i]);
        }
        out.drawImage(i * 150, 0, canvas.grab().toImage());
        caption(out, i * 150 + 4, 134, i == 0 ? QStringLiteral("closed") : QStringLiteral("zoom %1").arg(zooms[i]));
    }
    return page;
}

QImage labelEditorPage(const Skins&)
{
    Canvas canvas(QSize(160, 40));
    auto* label = new LabelController(&canvas, QRect(20, 12, 120, 16));
    label->setText(QStringLiteral("ADAT 3"));
    label->setFont(pixelFont(11));
    label->alignment = 0x84;
    label->background = QColor(50, 50, 50);
    label->textColor = Qt::white;
    label->editable = true;
    canvas.addController(label);
    (void)label->beginEdit();  // editable: the editor opens over the label
    return canvas.grab().toImage();
}

QImage menuPage()
{
    CMenuStyle style;
    QMenu menu;
    menu.setStyle(&style);
    menu.setFont(pixelFont(11));
    menu.addAction(QStringLiteral("&Store Scene"));
    QAction* disabled = menu.addAction(QStringLiteral("Recall\tCtrl+R"));
    disabled->setEnabled(false);
    QAction* off = menu.addAction(QStringLiteral("Auto Store"));
    off->setCheckable(true);
    QAction* on = menu.addAction(QStringLiteral("Meters"));
    on->setCheckable(true);
    on->setChecked(true);
    QAction* def = menu.addAction(QStringLiteral("Open..."));
    menu.setDefaultAction(def);
    menu.addSection(QStringLiteral("Files"));
    QPixmap icon(12, 12);
    icon.fill(QColor(0, 180, 80));
    menu.addAction(QIcon(icon), QStringLiteral("Export"));
    menu.addSeparator();
    QMenu* sub = menu.addMenu(QStringLiteral("Recent"));
    sub->setStyle(&style);
    sub->addAction(QStringLiteral("a.hte"));
    QAction* highlighted = menu.addAction(QStringLiteral("Save As...\tCtrl+S"));
    menu.popup(QPoint(0, 0));
    menu.setActiveAction(highlighted);
    const QImage menuImage = menu.grab().toImage();
    menu.hide();

    // A menu bar's items, enabled selected, enabled and disabled, as the style draws them.
    QImage bar(menuImage.width(), 20, QImage::Format_ARGB32);
    bar.fill(QColor(32, 32, 32));
    {
        QPainter p(&bar);
        const char* names[] = {"File", "Edit", "View"};
        int x = 0;
        for (int i = 0; i < 3; ++i) {
            QStyleOptionMenuItem opt;
            opt.initFrom(&menu);
            opt.menuItemType = QStyleOptionMenuItem::Normal;
            opt.text = QString::fromLatin1(names[i]);
            opt.font = pixelFont(9);
            opt.fontMetrics = QFontMetrics(opt.font);
            opt.state = QStyle::State_None;
            if (i < 2) opt.state |= QStyle::State_Enabled;
            if (i == 0) opt.state |= QStyle::State_Selected;
            const QSize size = style.sizeFromContents(QStyle::CT_MenuBarItem, &opt, opt.fontMetrics.size(Qt::TextShowMnemonic, opt.text));
            opt.rect = QRect(x, 0, size.width(), size.height());
            p.setFont(opt.font);
            style.drawControl(QStyle::CE_MenuBarItem, &opt, &p);
            x += size.width() + 4;
        }
    }
    QImage page(menuImage.width(), menuImage.height() + bar.height() + 4, QImage::Format_ARGB32);
    page.fill(QColor(32, 32, 32));
    QPainter out(&page);
    out.drawImage(0, 0, bar);
    out.drawImage(0, bar.height() + 4, menuImage);
    return page;
}

QImage menuBoxPage(const Skins& skins)
{
    QWidget host;
    host.resize(260, 120);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, QColor(32, 32, 32));
    host.setPalette(pal);
    host.setAutoFillBackground(true);
    auto* box = new MenuBox(&host);
    box->setGeometry(10, 10, 110, 100);
    box->itemBackground = QColor(45, 45, 45);
    box->selectedBackground = QColor(3, 148, 208);
    box->selectedText = Qt::white;
    box->textColor = QColor(153, 153, 153);
    box->menuFont = pixelFont(11);
    box->numberBase = 1;
    const char* names[] = {"Scene A", "Scene B", "A very long scene name", "Scene D", "Scene E"};
    for (int i = 0; i < 5; ++i) {
        auto* item = new MenuBoxItem;
        item->rect = QRect(0, i * 18, 110, 18);
        item->numberRect = QRect(0, i * 18, 20, 18);
        item->textRect = QRect(22, i * 18, 86, 18);
        item->text = QString::fromLatin1(names[i]);
        item->italic = i == 3;
        box->addItem(item);
    }
    box->setCurrentIndex(1);
    auto* list = new ListBox(&host);
    list->setAttribute(Qt::WA_DeleteOnClose, false);
    list->setGeometry(140, 10, 80, 64);
    list->setHighlightImage(QImage(skins.highlight()));
    list->textColor = QColor(153, 153, 153);
    list->selectedText = Qt::white;
    list->menuFont = pixelFont(11);
    for (int i = 0; i < 4; ++i) {
        auto* item = new MenuBoxItem;
        item->rect = QRect(0, i * 16, 80, 16);
        item->textRect = QRect(4, i * 16, 72, 16);
        item->text = QStringLiteral("Row %1").arg(i + 1);
        list->addItem(item);
    }
    list->setCurrentIndex(2);
    return host.grab().toImage();
}

std::vector<Page> allPages(const Skins& skins)
{
    return {
        {QStringLiteral("buttons-and-labels"), buttonsAndLabelsPage(skins)},
        {QStringLiteral("pulldown"), pulldownPage(skins)},
        {QStringLiteral("label-editor"), labelEditorPage(skins)},
        {QStringLiteral("menu"), menuPage()},
        {QStringLiteral("menubox"), menuBoxPage(skins)},
    };
}

}  // namespace toolkit::gallery

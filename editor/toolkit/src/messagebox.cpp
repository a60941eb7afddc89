#include "toolkit/messagebox.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMenu>
#include <QPointer>

namespace toolkit {

const QString& MyMessageBox::title()
{
    static const QString t = QStringLiteral("ZE Zoruro");
    return t;
}

MyMessageBox::MyMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons,
                           QMessageBox::StandardButton defaultButton)
    : QMessageBox(icon, title(), text, buttons, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setDefaultButton(defaultButton);
}

namespace {
// The box lives on the heap behind a guard: whatever deletes its parent while the box's own event
// loop runs (a window the unit's change closes, an overlay the editor drops) deletes the box with
// it, and the loop ends; a box on the stack would then be freed as a child and again at the end of
// its scope. Such a box answers Cancel.
QMessageBox::StandardButton run(QWidget* parent, QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton)
{
    QPointer<MyMessageBox> box = new MyMessageBox(parent, icon, text, buttons, defaultButton);
    (void)box->exec();  // Qt 6 returns 0, not -1, for a box closed without a button: ask which was clicked
    if (!box) return QMessageBox::Cancel;
    const QMessageBox::StandardButton clicked = box->standardButton(box->clickedButton());
    delete box.data();
    return clicked == QMessageBox::NoButton ? QMessageBox::Cancel : clicked;
}
}  // namespace

QMessageBox::StandardButton MyMessageBox::question(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton)
{
    return run(parent, QMessageBox::Question, text, buttons, defaultButton);
}

QMessageBox::StandardButton MyMessageBox::warning(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons,
                                                  QMessageBox::StandardButton defaultButton)
{
    return run(parent, QMessageBox::Warning, text, buttons, defaultButton);
}

void closeModalChildren(QObject* root)
{
    if (!root) return;
    // Guarded copies first: ending one may delete another (a box with WA_DeleteOnClose).
    QList<QPointer<QMenu>> menus;
    for (QMenu* menu : root->findChildren<QMenu*>()) menus.append(menu);
    QList<QPointer<QDialog>> dialogs;
    for (QDialog* dialog : root->findChildren<QDialog*>()) dialogs.append(dialog);
    for (const QPointer<QMenu>& menu : menus)
        if (menu && menu->isVisible()) menu->close();
    for (const QPointer<QDialog>& dialog : dialogs)
        if (dialog && dialog->isVisible()) dialog->reject();
}

MyMessageBoxWithChkBox::MyMessageBoxWithChkBox(QWidget* parent, const QString& text, const QString& checkText, QMessageBox::Icon icon,
                                               QMessageBox::StandardButtons buttons)
    : MyMessageBox(parent, icon, text, buttons, QMessageBox::NoButton)
{
    if (!checkText.isEmpty()) check_ = new QCheckBox(checkText + QLatin1Char(' '), this);
}

void MyMessageBoxWithChkBox::setVisible(bool visible)
{
    QDialog::setVisible(visible);  // showing sizes the box (QMessageBox's own size)
    if (visible) placeCheckBox();
}

bool MyMessageBoxWithChkBox::event(QEvent* e)
{
    const bool result = MyMessageBox::event(e);
    // QMessageBox sizes itself again on every layout request; the check box's room goes on top.
    if (e->type() == QEvent::LayoutRequest && isVisible()) placeCheckBox();
    return result;
}

void MyMessageBoxWithChkBox::placeCheckBox()
{
    if (!check_) return;
    QSize hint = check_->sizeHint().expandedTo(check_->minimumSize()).boundedTo(check_->maximumSize());
    check_->resize(hint);
    const int w = qMax(width(), check_->width() + 60);
    const int h = height() + 2 * check_->height();
    setFixedSize(w, h);
    // The first existing standard button, in the order of the button flags.
    QAbstractButton* first = nullptr;
    for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1) {
        if (QAbstractButton* b = button(static_cast<QMessageBox::StandardButton>(bit))) {
            first = b;
            break;
        }
    }
    if (first) check_->move(w - check_->width(), h - 2 * check_->height() - first->height());
}

}  // namespace toolkit

#include "toolkit/messagebox.h"

#include <QAbstractButton>
#include <QEvent>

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
QMessageBox::StandardButton run(QWidget* parent, QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton)
{
    MyMessageBox box(parent, icon, text, buttons, defaultButton);
    (void)box.exec();  // Qt 6 returns 0, not -1, for a box closed without a button: ask which was clicked
    const QMessageBox::StandardButton clicked = box.standardButton(box.clickedButton());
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

/*
 * Provides a line editor that limits typing to a fixed character set, and a widget that shows a
 * picture as its background. The editor stores its text on gaining focus, so releasing Escape can
 * put it back before the focus goes to the parent. The context menu is built afresh for each
 * request, and its Paste entry depends on checking the clipboard against the validator in force.
 */
#include "toolkit/lineedit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDoubleValidator>
#include <QKeyEvent>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QRegularExpressionValidator>

#include <functional>

#include "toolkit/menustyle.h"

namespace toolkit {

namespace NS_ZuUtilities {

// The outer star makes the empty string valid, so the field can be cleared.
const QRegularExpression& CustomLineEdit::allowedText()
{
    // The range +-. takes in the comma, as the editor always accepted it.
    static const QRegularExpression expression(QStringLiteral(
        "([A-Z]|[a-z]|[0-9]|[\\s]|[/!$%&*+-.,:;<=>?@^_'`]|[\\(]|[\\)]|[\\[]|[\\]]|[\\x{22}]|[\\x{23}]|[\\x{5C}]|[\\x{221E}])*"));
    return expression;
}

CustomLineEdit::CustomLineEdit(QWidget* parent) : QLineEdit(parent)
{
    setValidator(new QRegularExpressionValidator(allowedText(), this));
}

void CustomLineEdit::focusInEvent(QFocusEvent* event)
{
    saved_ = text();
    QLineEdit::focusInEvent(event);
}

void CustomLineEdit::keyReleaseEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        // Restored before the signal and the focus change, because losing focus can make QLineEdit
        // emit editingFinished, and a listener must then read the old text.
        setText(saved_);
        emit abortEdit();
        if (parentWidget()) parentWidget()->setFocus(Qt::OtherFocusReason);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (parentWidget()) parentWidget()->setFocus(Qt::OtherFocusReason);
    }
    QLineEdit::keyReleaseEvent(event);
}

bool CustomLineEdit::pasteAllowed() const
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return true;
    const QValidator* v = validator();
    if (!v) return true;
    const QString text = clipboard->text();
    if (auto* re = qobject_cast<const QRegularExpressionValidator*>(v)) {
        // A null string means the clipboard holds no text.
        if (text.isNull()) return false;
        // Without anchors a starred pattern finds a match in any string: "a~b" would pass on its
        // "a" although ~ is outside the default set.
        const QRegularExpression whole(QRegularExpression::anchoredPattern(re->regularExpression().pattern()));
        return whole.match(text).hasMatch();
    }
    if (auto* d = qobject_cast<const QDoubleValidator*>(v)) {
        QString copy = text;
        int pos = 0;
        return d->validate(copy, pos) == QValidator::Acceptable;
    }
    return true;
}

QMenu* CustomLineEdit::buildContextMenu()
{
    // Just the menu object is kept from the standard menu; the caller must delete it.
    QMenu* menu = createStandardContextMenu();
    menu->clear();
    menu->setFont(font());
    struct Entry {
        const char* text;
        std::function<void()> slot;
        const char* shortcut;
        bool enabled;
        bool separatorBefore;
    };
    const Entry entries[] = {
        {"&Undo", [this] { undo(); }, "Ctrl+Z", isUndoAvailable(), false},
        {"&Redo", [this] { redo(); }, "Ctrl+Y", isRedoAvailable(), false},
        {"Cu&t", [this] { cut(); }, "Ctrl+X", hasSelectedText(), true},
        {"&Copy", [this] { copy(); }, "Ctrl+C", hasSelectedText(), false},
        {"&Paste", [this] { paste(); }, "Ctrl+V", pasteAllowed(), false},
    };
    for (const Entry& e : entries) {
        if (e.separatorBefore) menu->addSeparator();
        QAction* action = menu->addAction(QString::fromLatin1(e.text), this, e.slot);
        action->setShortcut(QKeySequence(QString::fromLatin1(e.shortcut)));
        action->setEnabled(e.enabled);
    }
    return menu;
}

void CustomLineEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // exec runs its own event loop, where the menu can be destroyed; the pointer then reads null
    // and the delete is skipped.
    QPointer<QMenu> menu = buildContextMenu();
    CMenuStyle style;  // lives as long as the menu is shown
    menu->setStyle(&style);
    setCursor(Qt::ArrowCursor);
    menu->exec(event->globalPos());
    setCursor(Qt::IBeamCursor);
    if (menu) {
        setFocus(Qt::OtherFocusReason);
        delete menu.data();
    }
}

MaskWidget::MaskWidget(QWidget* parent, const QPoint& position, const QString& imageName) : QWidget(parent, Qt::WindowFlags())
{
    const QPixmap pixmap(imageName);
    QPalette p = palette();
    p.setBrush(QPalette::All, backgroundRole(), QBrush(pixmap));
    setPalette(p);
    setAutoFillBackground(true);
    setGeometry(QRect(position, pixmap.size()));
}

void MaskWidget::setImage(const QString& imageName)
{
    // The geometry is not adapted to the new picture, so a smaller one repeats as a tile and a
    // larger one is cut off.
    QPalette p = palette();
    p.setBrush(QPalette::All, backgroundRole(), QBrush(QPixmap(imageName)));
    setPalette(p);
    update();
}

void MaskWidget::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    if (visible) raise();
    else lower();
}

}  // namespace NS_ZuUtilities

}  // namespace toolkit

// ListBox: a MenuBox that stays on screen as a list; a click selects a row, a double click edits
// its text in place (CustomLineEdit).
#pragma once

#include <QColor>

#include "toolkit/lineedit.h"
#include "toolkit/menubox.h"

namespace toolkit {

class ListBox : public MenuBox {
    Q_OBJECT
public:
    explicit ListBox(QWidget* parent);

    void setItemText(int row, const QString& text);  // no repaint; a row outside the list is ignored
    virtual void beginEdit(int row);
    virtual void selectItem(int row);
    virtual void commitEdit();
    NS_ZuUtilities::CustomLineEdit* editor() const { return editor_; }
    bool isEditing() const { return editor_ != nullptr; }

    void drawItems(QPainter* painter) override;

    bool editable = false;
    int maxLength = 16;
    QColor editBackground, editText;

protected slots:
    void slotEditingFinished();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    NS_ZuUtilities::CustomLineEdit* editor_ = nullptr;
    int editRow_ = -1;
};

}  // namespace toolkit

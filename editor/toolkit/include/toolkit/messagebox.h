// The editor's message boxes: title "ZE Zoruro", a fixed-size dialog, and one with a check box
// below the text.
#pragma once

#include <QCheckBox>
#include <QMessageBox>

namespace toolkit {

class MyMessageBox : public QMessageBox {
public:
    MyMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons,
                 QMessageBox::StandardButton defaultButton);

    // Modal; the standard button clicked, Cancel when the box was closed otherwise or went with
    // its parent while it was open (the box is a heap object: a caller whose parent can be
    // deleted meanwhile checks its own guard before it goes on).
    static QMessageBox::StandardButton question(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton warning(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    static const QString& title();
};

// Ends every menu and dialog open below root (their event loops return) before root goes: a
// deferred delete of root is then never delivered inside one of their loops, which would return
// into a destroyed owner.
void closeModalChildren(QObject* root);

class MyMessageBoxWithChkBox : public MyMessageBox {
    Q_OBJECT
public:
    MyMessageBoxWithChkBox(QWidget* parent, const QString& text, const QString& checkText, QMessageBox::Icon icon,
                           QMessageBox::StandardButtons buttons);
    // None when the check text was empty; read its state after the box closed.
    QCheckBox* checkBox() const { return check_; }
    void setVisible(bool visible) override;

protected:
    bool event(QEvent* e) override;

private:
    void placeCheckBox();
    QCheckBox* check_ = nullptr;
};

}  // namespace toolkit

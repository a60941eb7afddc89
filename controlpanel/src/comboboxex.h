// The control panel's combo box: items can be marked (drawn bold; the closed box is bold while its
// current item is marked), the keyboard follows the native Windows combo box, and the popup list
// is a QComboBoxExListView. An item's mark is its Qt::UserRole data: 1 marked, 0 (or none) not.
#pragma once

#include <QComboBox>
#include <QListView>

namespace jmdcpl {

class QComboBoxEx;

class QComboBoxExListView : public QListView {
    Q_OBJECT
public:
    explicit QComboBoxExListView(QComboBoxEx* combo);

protected:
    void paintEvent(QPaintEvent* event) override;
    void initViewItemOption(QStyleOptionViewItem* option) const override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    QComboBoxEx* combo_;
};

class QComboBoxEx : public QComboBox {
    Q_OBJECT
public:
    explicit QComboBoxEx(QWidget* parent = nullptr);

    // False when index is not below the item count.
    bool SetItemMarked(int index, bool marked);
    void RefreshFaceFont();

public slots:
    void setCurrentIndex(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class QComboBoxExListView;
    void SetBaseCurrentIndex(int index) { QComboBox::setCurrentIndex(index); }
};

}  // namespace jmdcpl

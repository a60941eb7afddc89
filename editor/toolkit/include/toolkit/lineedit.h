// NS_ZuUtilities: the single-line editor of every in-place edit (a fixed character set, Escape
// restores the text it had when it got the focus, a context menu in the menu style) and the
// picture widget MaskWidget.
#pragma once

#include <QLineEdit>
#include <QRegularExpression>
#include <QWidget>

namespace toolkit::NS_ZuUtilities {

class CustomLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CustomLineEdit(QWidget* parent = nullptr);

    // The characters an edit may hold: letters A-Z a-z, digits, white space, / ! $ % & * + , - . :
    // ; < = > ? @ ^ _ ' ` ( ) [ ] " # \ and the infinity sign.
    static const QRegularExpression& allowedText();
    QString savedText() const { return saved_; }
    // The context menu's entries as they would be built now (tests read their enabled states).
    QMenu* buildContextMenu();

signals:
    void abortEdit();
    void focusOutEdit();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool pasteAllowed() const;
    QString saved_;
};

// A child widget showing a picture as its background, sized to the picture. Showing it raises it
// above its siblings, hiding it lowers it.
class MaskWidget : public QWidget {
    Q_OBJECT
public:
    MaskWidget(QWidget* parent, const QPoint& position, const QString& imageName);
    void setImage(const QString& imageName);
    void setVisible(bool visible) override;
};

}  // namespace toolkit::NS_ZuUtilities

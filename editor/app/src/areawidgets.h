// The panels of the editor's frameless main window, each drawing its own content: AreaWidget (the
// base: a list of drawn controls, painted and fed in list order; mouse events that no control
// claims go on to the parent widget, which drags the window with them), HelpAreaWidget (setup,
// about and help buttons with their click areas), SystemAreaWidget (minimize and close) and
// AboutWidget (the about box laid over the window). The panels report their buttons by signals,
// which the main window connects.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "toolkit/buttons.h"
#include "toolkit/controller.h"

class QPainter;

namespace htEditor {

class AreaWidget : public toolkit::AbstractControllerWidget {
    Q_OBJECT
public:
    explicit AreaWidget(QWidget* parent);

    void addController(toolkit::AbstractController* control) { toolkit::AbstractControllerWidget::addController(control); }
    // Takes the control at index out of the list and destroys it.
    void removeController(int index);
    int controllerCount() const { return controllers().size(); }
    toolkit::AbstractController* controller(int index) const;

    // Draws what lies below the controls; nothing here.
    virtual void paintBackground(QPainter* painter);

protected:
    // The controls in list order, each guarded (a control's handler may remove controls).
    QList<QPointer<toolkit::AbstractController>> guarded() const;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Offers event to the controls in list order; unclaimed, it goes to the parent (translated).
    void route(QMouseEvent* event, bool (toolkit::AbstractController::*handler)(QMouseEvent*));
};

class AboutWidget : public AreaWidget {
    Q_OBJECT
public:
    explicit AboutWidget(QWidget* parent);

    void paintBackground(QPainter* painter) override;
    // Resizes to width x height and places the controls relative to the centred picture.
    virtual void arrange(int width, int height);

    // The product line and the legal notice drawn below the picture.
    static QString productLine();
    static QString legalNotice();

signals:
    // The close button, Escape or a press beside the controls: the box asks to be closed.
    void closed();

protected slots:
    void clicked_closeButton();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QImage picture_;
    QList<QPoint> homes_;  // each control's position relative to the picture
};

class HelpAreaWidget : public AreaWidget {
    Q_OBJECT
public:
    explicit HelpAreaWidget(QWidget* parent);
    // index 0 setup, 1 about, 2 help, -1 all: the button and its click area together.
    void setButtonEnabled(bool enabled, int index);

signals:
    // A click on a button or its click area.
    void setupClicked();
    void aboutClicked();
    void helpClicked();
};

class SystemAreaWidget : public AreaWidget {
    Q_OBJECT
public:
    // The minimize button minimizes the parent window.
    explicit SystemAreaWidget(QWidget* parent);

signals:
    void closeClicked();

protected slots:
    void clicked_minimizeButton();
};

}  // namespace htEditor

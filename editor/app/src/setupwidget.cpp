#include "setupwidget.h"

#include <QPainter>
#include <QShortcut>

SetupWidget::SetupWidget(QWidget* parent, zusystem::CZuSystem* system) : AreaWidget(parent), system_(system)
{
    setAttribute(Qt::WA_DeleteOnClose);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0, 0, 0, 0));
    setPalette(p);
    auto* close = new PushButtonController(this, QPoint(5, 4), QStringLiteral(":/images/rho_nsw_close.png"));
    if (parent) connect(close, SIGNAL(clicked()), parent, SLOT(closed_setup()));
    addController(close);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    if (parent) connect(escape, SIGNAL(activated()), parent, SLOT(closed_setup()));
}

void SetupWidget::addUnitPage(IZuDevice*, quint32, quint32)
{
    ++units_;
}

void SetupWidget::handleDriverNotification(quint32 flags, const quint64*, quint32)
{
    pending_ &= ~flags;
}

void SetupWidget::setPending(quint32 mask)
{
    pending_ |= mask;
}

void SetupWidget::paintBackground(QPainter* painter)
{
    painter->fillRect(rect().adjusted(0, 26, 0, 0), QColor(83, 83, 83, 192));
}

void SetupWidget::arrange(int width, int height)
{
    resize(width, height);
}

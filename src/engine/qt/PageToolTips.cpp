// The qt engine's page tooltips, shown as written rather than as the markup Qt would read.
#include "engine/qt/PageToolTips.h"

#include "common/PageText.h"

#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

bool PageToolTips::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    const auto* help = static_cast<QHelpEvent*>(event);
    if (widget->toolTip().isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), pageToolTipText(widget->toolTip()), widget);
    return true;
}

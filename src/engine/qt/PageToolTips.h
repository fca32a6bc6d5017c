// The qt engine's page tooltips, shown as written rather than as the markup Qt would read.
#pragma once

#include <QObject>

// Watches a view whose tooltip is the page's title under the pointer, and shows that text as
// written: Qt would show it as rich text, so a page could draw pictures, tables and styled
// boxes over the window, and name files this machine reads to show them.
class PageToolTips : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

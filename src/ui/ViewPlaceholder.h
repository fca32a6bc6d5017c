// What the browser area shows while the browser runs headless: a note, and its size.
#pragma once

#include <QLabel>
#include <QSize>

// What the browser area shows while the browser runs headless elsewhere: a note, and the
// area's size for the browser's view to follow.
class ViewPlaceholder : public QLabel {
    Q_OBJECT
public:
    explicit ViewPlaceholder(const QString& engine, QWidget* parent = nullptr);

signals:
    void sizeChanged(QSize size);

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// What the browser area shows while the browser runs headless: a note, and its size.
#include "ui/ViewPlaceholder.h"

#include <QResizeEvent>

ViewPlaceholder::ViewPlaceholder(const QString& engine, QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setText(tr("%1 runs headless: its page is not shown here.\nPictures (SaveToPNG) have "
               "this area's size.")
                .arg(engine));
}

void ViewPlaceholder::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    emit sizeChanged(event->size());
}

#include "widgets/caption_button.h"

#include <QKeyEvent>

namespace tuner {

CaptionButton::CaptionButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent) {}

void CaptionButton::keyPressEvent(QKeyEvent* event) {
    // Outside dialogs Qt's buttons answer Space only; keyboard users expect Enter as well.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        animateClick();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

} // namespace tuner

// The window's push buttons: a caption, and a click from the mouse, Space or Enter.
#pragma once

#include <QPushButton>

namespace tuner {

class CaptionButton : public QPushButton {
    Q_OBJECT
public:
    CaptionButton(const QString& caption, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tuner

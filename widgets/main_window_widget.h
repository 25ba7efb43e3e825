// The top-level window: fixed client area, background picture beneath all controls, and
// the hand cursor over its own surface.
#pragma once

#include "runtime/window_description.h"

#include <QPixmap>
#include <QWidget>

namespace tuner {

class MainWindowWidget : public QWidget {
    Q_OBJECT
public:
    explicit MainWindowWidget(const WindowDescription& description);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QPixmap m_background;
};

} // namespace tuner

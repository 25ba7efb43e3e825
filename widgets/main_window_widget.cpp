#include "widgets/main_window_widget.h"

#include "runtime/qt_text.h"

#include <QEvent>
#include <QIcon>
#include <QPainter>

namespace tuner {

MainWindowWidget::MainWindowWidget(const WindowDescription& description)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      m_background(ToQString(description.background)) {
    setObjectName(ToQString(description.name));
    setWindowTitle(ToQString(description.title));
    setWindowIcon(QIcon(ToQString(description.icon)));
    setAttribute(Qt::WA_DeleteOnClose);
    // The stored size is the client area; the frame is the desktop's and cannot resize it.
    setGeometry(description.rect.left, description.rect.top, description.rect.width,
                description.rect.height);
    setFixedSize(description.rect.width, description.rect.height);
    setCursor(description.cursor == CursorId::Hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAutoFillBackground(false);
}

void MainWindowWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The picture is larger than the client area: it is drawn at its own size from the
    // top-left corner and the rest is cut off, so it is never blurred by scaling.
    painter.fillRect(rect(), Qt::black);
    painter.drawPixmap(0, 0, m_background);
}

void MainWindowWidget::changeEvent(QEvent* event) {
    // A Wayland compositor that applies its changes to windows together (sway) shows this
    // window's new state, the first time its size and its focus, only once the window has
    // committed a frame after taking the change up. Nothing here looks different when focused,
    // so Qt 6.4 committed nothing until the next animation frame: the new window stayed blank
    // for some 90 ms (bench/README.md). A pixel drawn again makes that frame at once.
    if (event->type() == QEvent::ActivationChange)
        update(0, 0, 1, 1);
    QWidget::changeEvent(event);
}

} // namespace tuner

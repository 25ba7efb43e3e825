#include "widgets/window_builder.h"

#include "player_widget/media_player_widget.h"
#include "runtime/qt_text.h"
#include "widgets/caption_button.h"
#include "widgets/main_window_widget.h"
#include "widgets/picture_box.h"
#include "window/reading_order.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPushButton>
#include <QStyleFactory>
#include <ranges>

namespace tuner {

namespace {

Qt::CursorShape cursorShape(CursorId cursor) {
    return cursor == CursorId::Hand ? Qt::PointingHandCursor : Qt::ArrowCursor;
}

QWidget* buildControl(const ControlDescription& control, QWidget* parent) {
    QWidget* widget = nullptr;
    switch (control.kind) {
    case ControlKind::Button: {
        auto* button = new CaptionButton(ToQString(control.caption), parent);
        QObject::connect(button, &QPushButton::clicked, [bindings = control.bindings] {
            DeliverEvent(bindings, EventKind::Clicked);
        });
        widget = button;
        break;
    }
    case ControlKind::PictureBox:
        widget = new PictureBox(control, parent);
        break;
    case ControlKind::MediaPlayer:
        widget = new MediaPlayerWidget(parent, [lookup = control.captionFor](const QString& url) {
            return lookup ? ToQString(lookup(url.toStdString())) : QString();
        });
        break;
    case ControlKind::Window:
        break;
    }
    if (!widget)
        return nullptr;
    widget->setObjectName(ToQString(control.name));
    widget->setGeometry(control.rect.left, control.rect.top, control.rect.width,
                        control.rect.height);
    // Children inherit the window's hand cursor unless they are given their own.
    widget->setCursor(cursorShape(control.cursor));
    widget->setFocusPolicy(control.takesFocus ? Qt::StrongFocus : Qt::NoFocus);
    widget->setVisible(control.visible);
    return widget;
}

} // namespace

void DeliverEvent(std::span<const EventBinding> bindings, EventKind event) {
    for (const EventBinding& binding : bindings)
        if (binding.event == event)
            binding.action(binding.entry);
}

void ApplyApplicationLook() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Captions and the title are Chinese; the font travels with the program so they show
    // on machines without a CJK font.
    const int id =
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/NotoSansCJKsc-Subset.otf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    QFont font = QApplication::font();
    if (!families.isEmpty())
        font.setFamilies(families);
    font.setPixelSize(12);
    QApplication::setFont(font);
}

QWidget* BuildWindow(const WindowDescription& description) {
    auto* window = new MainWindowWidget(description);
    // Later siblings lie above earlier ones, so the bottom control is made first.
    for (const ControlDescription& control : description.controls | std::views::reverse)
        buildControl(control, window);
    // Creation order set the Tab order to the stacking order; a reader expects the page's.
    QWidget* previous = nullptr;
    for (const ControlDescription* control : FocusReadingOrder(description)) {
        QWidget* widget =
            window->findChild<QWidget*>(ToQString(control->name), Qt::FindDirectChildrenOnly);
        if (previous && widget)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
    return window;
}

} // namespace tuner

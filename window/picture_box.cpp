#include "window/picture_box.h"

#include "links/open_link.h"
#include "shell/qt_text.h"
#include "tuning/address_table.h"
#include "window/picture_descriptions.h"
#include "window/window_builder.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace tuner {

namespace {

// GIF frames that ask for no delay at all would otherwise spin the GUI thread; browsers
// show such frames for 100 ms, and so does this box (the name banner relies on it).
constexpr int kZeroDelayPaceMs = 100;
// Shorter stored delays are honoured down to this floor.
constexpr int kShortestDelayMs = 20;

QColor fillColor(ColorRef color, const QWidget& widget) {
    if (color == CLR_DEFAULT)
        return widget.palette().color(QPalette::Window);
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// Screen readers learn from the role whether a picture is a link or only decoration.
QAccessibleInterface* accessibleForPictureBox(const QString&, QObject* object) {
    auto* box = qobject_cast<PictureBox*>(object);
    if (!box)
        return nullptr;
    return new QAccessibleWidget(box, box->isLink() ? QAccessible::Link : QAccessible::Graphic);
}

} // namespace

PictureBox::PictureBox(const ControlDescription& description, QWidget* parent)
    : QWidget(parent), m_bindings(description.bindings), m_backColor(description.backColor),
      m_opaque(description.opaque) {
    static const bool accessibilityInstalled = [] {
        QAccessible::installFactory(&accessibleForPictureBox);
        return true;
    }();
    Q_UNUSED(accessibilityInstalled);
    describeForScreenReaders(description);
    if (!description.picture.empty())
        loadFrames(ToQString(description.picture),
                   QSize(description.rect.width, description.rect.height), description.fitToBox);
    // An opaque box covers its whole rectangle, so the window need not paint beneath it
    // whenever an animation frame changes.
    setAttribute(Qt::WA_OpaquePaintEvent, m_opaque);
    m_animation.setSingleShot(true);
    connect(&m_animation, &QTimer::timeout, this, &PictureBox::showNextFrame);
    if (m_frames.size() > 1)
        m_animation.start(m_frames.front().delayMs);
}

void PictureBox::loadFrames(const QString& resource, QSize boxSize, bool fitToBox) {
    QImageReader reader(resource);
    // An animation repeats for ever whatever loop count it stores, so all frames are read
    // once here and replayed from memory.
    while (reader.canRead()) {
        const int delay = reader.nextImageDelay();
        QImage image = reader.read();
        if (image.isNull())
            break;
        m_frames.push_back({std::move(image),
                            {},
                            delay <= 0 ? kZeroDelayPaceMs : std::max(delay, kShortestDelayMs)});
    }
    m_boxSize = boxSize;
    m_fitToBox = fitToBox;
    // For the screen the window will most likely open on; a move to another density scales
    // them again on the next paint.
    scaleFrames(devicePixelRatioF());
}

void PictureBox::scaleFrames(qreal devicePixelRatio) {
    // Scaling happens once per screen density rather than on every repaint. Fitted pictures
    // are stretched to the box exactly, so the whole picture fills the whole box; on a dense
    // screen they are scaled from the stored picture straight to the device pixels, so they
    // stay as sharp as the stored picture allows instead of being enlarged a second time.
    m_scaledFor = devicePixelRatio;
    for (Frame& frame : m_frames) {
        if (!m_fitToBox) {
            frame.image = frame.source;
            continue;
        }
        frame.image = frame.source.scaled((QSizeF(m_boxSize) * devicePixelRatio).toSize(),
                                          Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        frame.image.setDevicePixelRatio(devicePixelRatio);
    }
}

void PictureBox::describeForScreenReaders(const ControlDescription& description) {
    const char* shows = kStripWords;
    for (const PictureWords& words : PictureDescriptions)
        if (words.picture == description.picture)
            shows = words.shows;
    setAccessibleName(QCoreApplication::translate("PictureBox", shows));
    for (const EventBinding& binding : m_bindings)
        if (binding.event == EventKind::LeftButtonDown && binding.action == &OpenLink)
            setAccessibleDescription(QCoreApplication::translate("PictureBox", "Opens %1")
                                         .arg(ToQString(AddressEntry(binding.entry))));
}

bool PictureBox::isLink() const {
    return std::ranges::any_of(m_bindings, [](const EventBinding& binding) {
        return binding.event == EventKind::LeftButtonDown;
    });
}

void PictureBox::showNextFrame() {
    m_current = (m_current + 1) % static_cast<int>(m_frames.size());
    update();
    m_animation.start(m_frames[m_current].delayMs);
}

void PictureBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_opaque)
        painter.fillRect(rect(), fillColor(m_backColor, *this));
    if (m_frames.empty())
        return;
    if (m_scaledFor != devicePixelRatioF())
        scaleFrames(devicePixelRatioF());
    const QImage& image = m_frames[m_current].image;
    // Pictures at their own size sit at the top-left corner and are cut at the box's edges.
    painter.drawImage(0, 0, image);
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        DeliverEvent(m_bindings, EventKind::LeftButtonDown);
    event->accept();
}

} // namespace tuner

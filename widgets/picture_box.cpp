#include "widgets/picture_box.h"

#include "runtime/qt_text.h"
#include "widgets/window_builder.h"
#include "window/picture_descriptions.h"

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
    if (m_frameCount > 1)
        m_animation.start(m_frames.front().delayMs);
}

PictureBox::~PictureBox() = default;

void PictureBox::loadFrames(const QString& resource, QSize boxSize, bool fitToBox) {
    m_boxSize = boxSize;
    m_fitToBox = fitToBox;
    // For the screen the window will most likely open on; a move to another density scales
    // the frames again on the next paint.
    m_scaledFor = devicePixelRatioF();
    m_reader = std::make_unique<QImageReader>(resource);
    if (!readFrame()) {
        m_reader.reset();
        return;
    }
    // An animation repeats for ever whatever loop count it stores, so each frame is read
    // once and then replayed from memory.
    m_frameCount = std::max(m_reader->imageCount(), 1);
    if (m_frameCount == 1)
        m_reader.reset();
}

bool PictureBox::readFrame() {
    const int delay = m_reader->nextImageDelay();
    QImage image = m_reader->read();
    if (image.isNull())
        return false;
    Frame& frame = m_frames.emplace_back(Frame{
        std::move(image), {}, delay <= 0 ? kZeroDelayPaceMs : std::max(delay, kShortestDelayMs)});
    scale(frame);
    return true;
}

void PictureBox::scaleFrames(qreal devicePixelRatio) {
    m_scaledFor = devicePixelRatio;
    for (Frame& frame : m_frames)
        scale(frame);
}

void PictureBox::scale(Frame& frame) const {
    // Scaling happens once per screen density rather than on every repaint. Fitted pictures
    // are stretched to the box exactly, so the whole picture fills the whole box; on a dense
    // screen they are scaled from the stored picture straight to the device pixels, so they
    // stay as sharp as the stored picture allows instead of being enlarged a second time.
    if (!m_fitToBox) {
        frame.image = frame.source;
        return;
    }
    frame.image = frame.source.scaled((QSizeF(m_boxSize) * m_scaledFor).toSize(),
                                      Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    frame.image.setDevicePixelRatio(m_scaledFor);
}

void PictureBox::describeForScreenReaders(const ControlDescription& description) {
    const char* shows = kStripWords;
    for (const PictureWords& words : PictureDescriptions)
        if (words.picture == description.picture)
            shows = words.shows;
    setAccessibleName(QCoreApplication::translate("PictureBox", shows));
    if (!description.link.empty())
        setAccessibleDescription(
            QCoreApplication::translate("PictureBox", "Opens %1").arg(ToQString(description.link)));
}

bool PictureBox::isLink() const {
    return std::ranges::any_of(m_bindings, [](const EventBinding& binding) {
        return binding.event == EventKind::LeftButtonDown;
    });
}

void PictureBox::showNextFrame() {
    int next = (m_current + 1) % m_frameCount;
    if (next == static_cast<int>(m_frames.size()) && m_reader && !readFrame()) {
        // Fewer frames than the file said: those read are the animation.
        m_frameCount = static_cast<int>(m_frames.size());
        next = 0;
    }
    if (static_cast<int>(m_frames.size()) == m_frameCount)
        m_reader.reset();
    m_current = next;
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

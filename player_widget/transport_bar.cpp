#include "player_widget/transport_bar.h"

#include "player/player.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>

namespace tuner {

namespace {

const QColor kBackground(0x15, 0x19, 0x1e);
const QColor kForeground(0xd5, 0xdb, 0xe1);
constexpr int kIconSize = 16;
constexpr int kButtonSize = 26;

// The look of the bar's children on the dark band; a visible ring marks keyboard focus.
const char* const kStyleSheet = R"(
QLabel { color: #d5dbe1; }
QToolButton { border: 1px solid transparent; border-radius: 3px; background: transparent; }
QToolButton:hover { background: #262c34; }
QToolButton:pressed, QToolButton:checked { background: #323a44; }
QToolButton:focus { border-color: #5a9bd5; }
QSlider { background: transparent; }
QSlider::groove:horizontal { height: 4px; background: #2c333c; border-radius: 2px; }
QSlider::sub-page:horizontal { background: #5a9bd5; border-radius: 2px; }
QSlider::handle:horizontal {
    width: 10px; margin: -4px 0; border-radius: 5px; background: #d5dbe1;
    border: 1px solid #15191e;
}
QSlider::handle:horizontal:focus { border-color: #5a9bd5; background: #ffffff; }
QSlider::sub-page:horizontal:disabled { background: #4a525c; }
)";

// The controls' symbols, drawn here in the bar's light ink: the style's own media icons are
// drawn for light backgrounds, and finding them means searching the desktop's icon themes,
// which took longer than building the rest of the window.
enum class Glyph { Play, Pause, Stop, Volume, Muted };

void drawGlyph(QPainter& painter, Glyph glyph) {
    // On a 16 x 16 grid.
    const QPolygonF speaker{{2, 6}, {5, 6}, {9, 2.5}, {9, 13.5}, {5, 10}, {2, 10}};
    switch (glyph) {
    case Glyph::Play:
        painter.drawPolygon(QPolygonF{{4, 2.5}, {13.5, 8}, {4, 13.5}});
        return;
    case Glyph::Pause:
        painter.drawRect(QRectF(3.5, 3, 3, 10));
        painter.drawRect(QRectF(9.5, 3, 3, 10));
        return;
    case Glyph::Stop:
        painter.drawRect(QRectF(3.5, 3.5, 9, 9));
        return;
    case Glyph::Volume:
        painter.drawPolygon(speaker);
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(QRectF(7, 5, 6, 6), -50 * 16, 100 * 16);
        painter.drawArc(QRectF(5.5, 2.5, 10, 11), -50 * 16, 100 * 16);
        return;
    case Glyph::Muted:
        painter.drawPolygon(speaker);
        painter.drawLine(QLineF(11, 5.5, 15, 10.5));
        painter.drawLine(QLineF(15, 5.5, 11, 10.5));
        return;
    }
}

QIcon makeGlyphIcon(Glyph glyph) {
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0})
        for (const auto& [mode, alpha] : {std::pair{QIcon::Normal, 255}, {QIcon::Disabled, 90}}) {
            QPixmap pixmap(QSize(kIconSize, kIconSize) * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(kIconSize / 16.0, kIconSize / 16.0);
            QColor ink = kForeground;
            ink.setAlpha(alpha);
            painter.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(ink);
            drawGlyph(painter, glyph);
            painter.end();
            icon.addPixmap(pixmap, mode);
        }
    return icon;
}

// Made once: the play/pause icon changes with every state.
const QIcon& glyphIcon(Glyph glyph) {
    static const std::array<QIcon, 5> icons = {
        makeGlyphIcon(Glyph::Play),   makeGlyphIcon(Glyph::Pause), makeGlyphIcon(Glyph::Stop),
        makeGlyphIcon(Glyph::Volume), makeGlyphIcon(Glyph::Muted),
    };
    return icons[static_cast<std::size_t>(glyph)];
}

// A button takes a new icon (and lays itself out and repaints) only when its symbol changes:
// the state changes with every step of a buffering figure.
void showGlyph(QToolButton* button, Glyph glyph) {
    const QIcon& icon = glyphIcon(glyph);
    if (button->icon().cacheKey() != icon.cacheKey())
        button->setIcon(icon);
}

// Qt tells screen readers of every name it is given, changed or not; only changes are news.
void setAccessibleNameIfChanged(QWidget* widget, const QString& name) {
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

QToolButton* makeButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoRaise(true);
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setIconSize(QSize(kIconSize, kIconSize));
    return button;
}

} // namespace

TransportBar::TransportBar(QWidget* parent)
    : QWidget(parent), m_status(new QLabel(this)), m_playPause(makeButton(this)),
      m_stop(makeButton(this)), m_mute(makeButton(this)),
      m_volume(new QSlider(Qt::Horizontal, this)) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBackground);
    palette.setColor(QPalette::WindowText, kForeground);
    setPalette(palette);
    setStyleSheet(QString::fromLatin1(kStyleSheet));

    m_status->setObjectName(QStringLiteral("status"));
    m_playPause->setObjectName(QStringLiteral("playPause"));
    m_stop->setObjectName(QStringLiteral("stop"));
    m_mute->setObjectName(QStringLiteral("mute"));
    m_volume->setObjectName(QStringLiteral("volume"));
    m_status->setTextFormat(Qt::PlainText);
    m_mute->setCheckable(true);
    m_volume->setRange(kMinVolume, kMaxVolume);
    m_volume->setValue(kMaxVolume);
    m_volume->setPageStep(10);
    m_volume->setSingleStep(kVolumeStep);
    m_volume->setFocusPolicy(Qt::StrongFocus);
    m_volume->setFixedWidth(100);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(2);
    controls->addWidget(m_playPause);
    controls->addWidget(m_stop);
    controls->addStretch();
    controls->addWidget(m_mute);
    controls->addSpacing(4);
    controls->addWidget(m_volume);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 1, 8, 1);
    layout->setSpacing(0);
    layout->addWidget(m_status, 1);
    layout->addLayout(controls);

    connect(m_playPause, &QToolButton::clicked, this, &TransportBar::playPauseClicked);
    connect(m_stop, &QToolButton::clicked, this, &TransportBar::stopClicked);
    connect(m_mute, &QToolButton::toggled, this, &TransportBar::muteRequested);
    connect(m_volume, &QSlider::valueChanged, this, &TransportBar::volumeRequested);

    showState(PlayerState{});
}

void TransportBar::showVolume(int percent) {
    const QSignalBlocker quiet(m_volume);
    m_volume->setValue(percent);
}

void TransportBar::showMuted(bool muted) {
    {
        const QSignalBlocker quiet(m_mute);
        m_mute->setChecked(muted);
    }
    updateIcons();
    retranslate();
}

void TransportBar::showState(const PlayerState& state) {
    m_state = state;
    // Play/pause pauses what goes on; otherwise it plays (again). Nothing to play before the
    // first address.
    m_playPause->setEnabled(state.phase != PlayerPhase::Idle);
    m_stop->setEnabled(IsActive(state.phase));
    updateIcons();
    retranslate();
}

void TransportBar::updateIcons() {
    const bool pauses = IsActive(m_state.phase) && m_state.phase != PlayerPhase::Paused;
    showGlyph(m_playPause, pauses ? Glyph::Pause : Glyph::Play);
    showGlyph(m_stop, Glyph::Stop);
    showGlyph(m_mute, m_mute->isChecked() ? Glyph::Muted : Glyph::Volume);
}

void TransportBar::retranslate() {
    const bool pauses = IsActive(m_state.phase) && m_state.phase != PlayerPhase::Paused;
    const QString playPause = pauses ? tr("Pause") : tr("Play");
    m_playPause->setToolTip(playPause);
    setAccessibleNameIfChanged(m_playPause, playPause);
    m_stop->setToolTip(tr("Stop"));
    setAccessibleNameIfChanged(m_stop, tr("Stop"));
    const QString mute = m_mute->isChecked() ? tr("Unmute") : tr("Mute");
    m_mute->setToolTip(mute);
    // Screen readers hear a check box: its name stays, its checked state says whether muted.
    setAccessibleNameIfChanged(m_mute, tr("Mute"));
    m_volume->setToolTip(tr("Volume"));
    setAccessibleNameIfChanged(m_volume, tr("Volume"));
    m_statusText = StatusText(m_state);
    // Screen readers hear the status line as it changes (a name change), whole, even when it
    // is shown cut.
    setAccessibleNameIfChanged(m_status, m_statusText);
    updateStatusLine();
}

void TransportBar::updateStatusLine() {
    // A long stream title is cut with an ellipsis; the whole line is in the tooltip.
    const QString shown = m_status->fontMetrics().elidedText(m_statusText, Qt::ElideRight,
                                                             std::max(m_status->width(), 1));
    m_status->setText(shown);
    // A tool-tip is laid out as rich text whenever it merely looks like markup, and a station
    // chose its title: one naming a picture had the window load it from the disk. Escaped
    // into rich text of its own, the line shows as the text it is (and wraps).
    m_status->setToolTip(shown == m_statusText
                             ? QString()
                             : Qt::convertFromPlainText(m_statusText, Qt::WhiteSpaceNormal));
}

void TransportBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void TransportBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateStatusLine();
}

} // namespace tuner

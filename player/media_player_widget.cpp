/*
 * Shows the address last written as white text at the bottom of a black area.
 */
#include "player/media_player_widget.h"

#include <QVBoxLayout>

namespace tuner {

MediaPlayerWidget::MediaPlayerWidget(QWidget* parent)
    : QWidget(parent), m_status(new QLabel(this)) {
    // Without this attribute a QWidget subclass does not paint its style sheet's background.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("background: black; color: white;"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(m_status);
}

void MediaPlayerWidget::setUrl(const QString& url) {
    m_url = url;
    m_status->setText(url);
}

} // namespace tuner

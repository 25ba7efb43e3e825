// The embedded player, `播放器1`: writing its URL property makes it drop whatever it was
// doing and open the new address by itself.
#pragma once

#include <QLabel>
#include <QWidget>

namespace tuner {

class MediaPlayerWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString URL READ url WRITE setUrl)
public:
    explicit MediaPlayerWidget(QWidget* parent = nullptr);

    QString url() const { return m_url; }
    void setUrl(const QString& url);

private:
    QString m_url;
    QLabel* m_status;
};

} // namespace tuner

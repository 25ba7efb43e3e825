// The player's display area: the pictures the engine host draws, painted by an ordinary widget,
// so they stay in the window's own stacking order (a picture lying over the player stays on
// top) and the window needs no OpenGL at all: on a desktop without a graphics card OpenGL means
// a software rasteriser that repaints the whole window on every frame of its animations.
// Without a picture it shows the dark empty look.
#pragma once

#include <QImage>
#include <QWidget>

namespace tuner {

class VideoView : public QWidget {
    Q_OBJECT
public:
    explicit VideoView(QWidget* parent = nullptr);

    // Whether the newest station has a picture; without one the empty look shows.
    void showVideo(bool active);
    // The newest picture of that station.
    void showFrame(const QImage& frame);
    bool isVideoActive() const { return m_videoActive; }
    // The size pictures are wanted at, in device pixels.
    QSize frameSize() const;

signals:
    void frameSizeChanged(QSize size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_frame;
    bool m_videoActive = false;
};

} // namespace tuner

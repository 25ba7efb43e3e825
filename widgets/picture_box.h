// A picture box: a fill colour, and over it a still or animated picture, scaled to the box
// or at its own size; a left-button press runs the box's bindings.
#pragma once

#include "runtime/window_description.h"

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

class QImageReader;

namespace tuner {

class PictureBox : public QWidget {
    Q_OBJECT
public:
    PictureBox(const ControlDescription& description, QWidget* parent);
    ~PictureBox() override;

    // Animated pictures change frame on their own; exposed for tests of the pace.
    int frameCount() const { return m_frameCount; }
    int currentFrame() const { return m_current; }
    // Pressing it opens a web page.
    bool isLink() const;
    int currentFrameDelayMs() const { return m_frames.empty() ? 0 : m_frames[m_current].delayMs; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Frame {
        QImage source; // as stored
        QImage image;  // at the size it is drawn at, in device pixels
        int delayMs;
    };

    void describeForScreenReaders(const ControlDescription& description);
    void loadFrames(const QString& resource, QSize boxSize, bool fitToBox);
    bool readFrame();
    void showNextFrame();
    void scaleFrames(qreal devicePixelRatio);
    void scale(Frame& frame) const;

    std::span<const EventBinding> m_bindings;
    ColorRef m_backColor;
    bool m_opaque;
    std::vector<Frame> m_frames; // those read so far
    int m_frameCount = 0;
    // An animation's frames are read as they are first shown, so the window opens after
    // reading only the first; from the second round on they all come from memory.
    std::unique_ptr<QImageReader> m_reader;
    QSize m_boxSize;
    bool m_fitToBox = false;
    qreal m_scaledFor = 0; // the device pixel ratio the frames were last scaled for
    int m_current = 0;
    QTimer m_animation;
};

} // namespace tuner

// What the window shows, read back from the X server's screen: the red strips, each picture
// in its box as its settings say, the advert above the player, and the two animations.
#include "shell/qt_runtime.h"
#include "tests/support/recording_runtime.h"
#include "tests/support/screen_capture.h"
#include "widgets/picture_box.h"
#include "window/main_window.h"

#include <QElapsedTimer>
#include <QImageReader>
#include <QPainter>
#include <QScreen>
#include <QTest>

using namespace tuner;

namespace {

QList<QImage> framesOf(const QString& resource) {
    QList<QImage> frames;
    QImageReader reader(resource);
    for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read())
        frames.append(frame.convertToFormat(QImage::Format_ARGB32));
    return frames;
}

// Mean difference per channel of two equally sized images, 0..255.
double meanDifference(const QImage& a, const QImage& b) {
    Q_ASSERT(a.size() == b.size());
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double total = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                     std::abs(qBlue(p) - qBlue(q));
        }
    return total / (3.0 * x.width() * x.height());
}

// `picture` drawn over `ground` at the top-left corner, as a box without fill draws it.
QImage over(const QImage& ground, const QImage& picture) {
    QImage result = ground.convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&result);
    painter.drawImage(0, 0, picture);
    return result;
}

bool isPureRed(QRgb pixel) {
    return qRed(pixel) == 255 && qGreen(pixel) == 0 && qBlue(pixel) == 0;
}

} // namespace

class PicturesTest : public QObject {
    Q_OBJECT

    QtRuntime* m_qt = nullptr;
    testing::RecordingRuntime* m_recorder = nullptr;
    QWidget* m_window = nullptr;

    QImage screenshot() {
        return testing::CaptureWindow(m_window).convertToFormat(QImage::Format_RGB32);
    }
    PictureBox* box(const char* name) {
        return m_window->findChild<PictureBox*>(QString::fromUtf8(name));
    }

private slots:
    void initTestCase() {
        m_qt = new QtRuntime();
        m_recorder = new testing::RecordingRuntime(m_qt);
        ShowStartupWindow(MainWindow);
        m_window = m_qt->window();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QTest::qWait(300);
    }
    void cleanupTestCase() {
        delete m_recorder;
        delete m_qt;
    }

    void stripsArePureRedExactlyWhereTheyLie() {
        const QImage shot = screenshot();
        QCOMPARE(shot.size(), QSize(745, 497));
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 384; x <= 391; ++x)
                QVERIFY2(isPureRed(shot.pixel(x, y)),
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        for (int x = 0; x <= 743; ++x)
            for (int y = 272; y <= 279; ++y)
                QVERIFY2(isPureRed(shot.pixel(x, y)),
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        // Just outside: the columns left and right of the vertical strip and the rows above and
        // below the horizontal one (each but where it crosses the other strip), and the
        // column past the horizontal strip's end.
        const auto inVertical = [](int x) { return x >= 384 && x <= 391; };
        const auto inHorizontal = [](int y) { return y >= 272 && y <= 279; };
        int redOutside = 0;
        for (int y = 0; y < shot.height(); ++y)
            if (!inHorizontal(y))
                redOutside += isPureRed(shot.pixel(383, y)) + isPureRed(shot.pixel(392, y));
        for (int x = 0; x <= 743; ++x)
            if (!inVertical(x))
                redOutside += isPureRed(shot.pixel(x, 271)) + isPureRed(shot.pixel(x, 280));
        for (int y = 272; y <= 279; ++y)
            redOutside += isPureRed(shot.pixel(744, y));
        QCOMPARE(redOutside, 0);
    }

    void fittedPicturesShowWholeInTheirBoxes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("resource");
        QTest::newRow("advert over the player")
            << QStringLiteral("图片框11") << QStringLiteral(":/pictures/advert.jpg");
        QTest::newRow("emblem") << QStringLiteral("图片框5")
                                << QStringLiteral(":/pictures/emblem.jpg");
        QTest::newRow("pavilion") << QStringLiteral("图片框10")
                                  << QStringLiteral(":/pictures/pavilion.jpg");
    }
    void fittedPicturesShowWholeInTheirBoxes() {
        QFETCH(QString, name);
        QFETCH(QString, resource);
        const QRect rect = m_window->findChild<QWidget*>(name)->geometry();
        const QImage expected = framesOf(resource).front().scaled(
            rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage shown = screenshot().copy(rect);
        QVERIFY2(meanDifference(shown, expected) < 4.0,
                 qPrintable(QString::number(meanDifference(shown, expected))));
        // And not something else that happens to be dark: the picture at its own size,
        // cut at the box, would differ.
        const QImage unscaled = framesOf(resource).front().copy(QRect(QPoint(), rect.size()));
        QVERIFY(meanDifference(shown, unscaled) > 10.0);
    }

    void theBannerIsUnscaledAndCut() {
        PictureBox* banner = box("图片框2");
        QCOMPARE(banner->frameCount(), 5);
        const QImage shown = screenshot().copy(banner->geometry());
        double best = 255;
        for (const QImage& frame : framesOf(QStringLiteral(":/pictures/banner.gif")))
            best = std::min(best, meanDifference(shown, frame.copy(0, 0, 232, 56)));
        QVERIFY2(best < 2.0, qPrintable(QString::number(best)));
    }

    void theGreetingIsWholeOverTheWindowBackground() {
        PictureBox* greeting = box("图片框3");
        QCOMPARE(greeting->frameCount(), 4);
        const QRect rect = greeting->geometry();
        const QImage ground =
            framesOf(QStringLiteral(":/pictures/background.jpg")).front().copy(rect);
        const QImage shown = screenshot().copy(rect);
        double best = 255;
        for (const QImage& frame : framesOf(QStringLiteral(":/pictures/greeting.gif")))
            best = std::min(
                best,
                meanDifference(shown, over(ground, frame.scaled(rect.size(), Qt::IgnoreAspectRatio,
                                                                Qt::SmoothTransformation))));
        QVERIFY2(best < 4.0, qPrintable(QString::number(best)));
        // Its transparent ground shows the window's background, not a fill colour.
        QVERIFY(meanDifference(shown, ground) < 40.0);
    }

    void animationsAdvanceInOrderAtTheirPaceAndLoop_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("greeting") << QStringLiteral("图片框3") << 4 << 150;
        // The banner's frames ask for no delay; they are paced like a browser paces them.
        QTest::newRow("banner") << QStringLiteral("图片框2") << 5 << 100;
    }
    void animationsAdvanceInOrderAtTheirPaceAndLoop() {
        QFETCH(QString, name);
        QFETCH(int, frames);
        QFETCH(int, delayMs);
        auto* picture = m_window->findChild<PictureBox*>(name);
        QCOMPARE(picture->frameCount(), frames);
        QCOMPARE(picture->currentFrameDelayMs(), delayMs);

        // Watch two full cycles: every step goes to the next frame, wrapping to the first. The
        // pace is timed from the first change seen, so a partly elapsed first frame does not
        // count as a short one.
        const int steps = 2 * frames;
        int changes = 0, previous = picture->currentFrame();
        QElapsedTimer clock, sinceFirstChange;
        clock.start();
        while (changes < steps + 1 && clock.elapsed() < (steps + 1) * delayMs * 10) {
            QTest::qWait(5);
            const int now = picture->currentFrame();
            if (now != previous) {
                QCOMPARE(now, (previous + 1) % frames);
                previous = now;
                if (changes++ == 0)
                    sinceFirstChange.start();
            }
        }
        QCOMPARE(changes, steps + 1);
        // Loose bounds: a loaded machine may be late, never early by much.
        const double meanStep = double(sinceFirstChange.elapsed()) / steps;
        QVERIFY2(meanStep > 0.8 * delayMs && meanStep < 2.5 * delayMs,
                 qPrintable(QString::number(meanStep)));
    }
};

QTEST_MAIN(PicturesTest)
#include "test_pictures.moc"

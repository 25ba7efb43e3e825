// The window on a dense screen (QT_SCALE_FACTOR=2 on X11, an output of scale 2 on Wayland,
// where the window keeps its logical size): the fixed layout scales as a whole, every
// control lands at twice its coordinates in device pixels, and fitted pictures are drawn
// from the stored picture at device resolution rather than enlarged from a small copy.
#include "shell/qt_runtime.h"
#include "tests/support/screen_capture.h"
#include "window/main_window.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdlib>

using namespace tuner;

namespace {

constexpr int kScale = 2;

QRect doubled(const Rect& rect) {
    return {rect.left * kScale, rect.top * kScale, rect.width * kScale, rect.height * kScale};
}

// Mean difference per channel between two equally sized images.
double meanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size())
        return 255;
    qint64 sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    return double(sum) / (3.0 * x.width() * x.height());
}

} // namespace

class HighDpiTest : public QObject {
    Q_OBJECT

    QtRuntime* m_qt = nullptr;
    QWidget* m_window = nullptr;
    QImage m_screen; // the window's client area as the screen shows it, in device pixels

private slots:
    void initTestCase() {
        m_qt = new QtRuntime();
        ShowStartupWindow(MainWindow);
        m_window = m_qt->window();
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QCOMPARE(m_window->devicePixelRatioF(), qreal(kScale));
        QTest::qWait(300); // the first frames of the pictures are painted
        if (testing::OnWayland()) {
            m_screen = testing::CaptureWindow(m_window);
        } else {
            const QPoint origin = m_window->mapToGlobal(QPoint(0, 0)) * kScale;
            const QImage screen = m_window->screen()->grabWindow(0).toImage();
            m_screen = screen.copy(QRect(origin, m_window->size() * kScale));
        }
        QCOMPARE(m_screen.size(), QSize(745 * kScale, 497 * kScale));
        if (const QByteArray path = qgetenv("HIGH_DPI_SCREENSHOT"); !path.isEmpty())
            m_screen.save(QString::fromLocal8Bit(path));
    }

    void cleanupTestCase() { delete m_qt; }

    void everyControlSitsAtTwiceItsCoordinates() {
        for (const ControlDescription& control : MainWindow.controls) {
            QWidget* widget = m_window->findChild<QWidget*>(QString::fromUtf8(
                control.name.data(), static_cast<qsizetype>(control.name.size())));
            QVERIFY2(widget, control.name.data());
            const QPoint topLeft =
                (widget->mapToGlobal(QPoint(0, 0)) - m_window->mapToGlobal(QPoint(0, 0))) *
                widget->devicePixelRatioF();
            QCOMPARE(QRect(topLeft, widget->size() * widget->devicePixelRatioF()),
                     doubled(control.rect));
        }
    }

    // Each button drawn on its own at device resolution matches what the screen shows at
    // twice its coordinates (inside its rounded frame).
    void buttonsShowOnScreenWhereTheyBelong() {
        for (QPushButton* button : m_window->findChildren<QPushButton*>()) {
            const QImage alone = button->grab().toImage();
            QCOMPARE(alone.size(), button->size() * kScale);
            const QRect inside = QRect(QPoint(0, 0), alone.size()).adjusted(4, 4, -4, -4);
            const QRect onScreen = inside.translated(button->pos() * kScale);
            QVERIFY2(meanDifference(alone.copy(inside), m_screen.copy(onScreen)) < 2.0,
                     qPrintable(button->objectName()));
        }
    }

    void redStripsCoverTwiceTheirWidth() {
        // 图片框1 and 图片框4 are the red column at x 384..391 (768..783 on the device).
        for (const int y : {0, 200, 400, 600, 900}) {
            for (int x = 768; x <= 783; ++x)
                QCOMPARE(m_screen.pixelColor(x, y), QColor(Qt::red));
            QVERIFY(m_screen.pixelColor(766, y) != QColor(Qt::red));
        }
        // 图片框6, the row at y 272..279 (544..559) left of the column.
        for (int y = 544; y <= 559; ++y)
            QCOMPARE(m_screen.pixelColor(100, y), QColor(Qt::red));
        QVERIFY(m_screen.pixelColor(100, 542) != QColor(Qt::red));
        QVERIFY(m_screen.pixelColor(100, 561) != QColor(Qt::red));
    }

    // The emblem (207x217 stored, fitted to 288x184) drawn straight from the stored picture
    // at 576x368 device pixels; a copy scaled to the logical size and enlarged again would
    // smear every edge, and the comparison tells the two apart.
    void fittedPicturesAreSharpAtDeviceResolution() {
        const QRect box = doubled({48, 280, 288, 184});
        const QImage stored(QStringLiteral(":/pictures/emblem.jpg"));
        QVERIFY(!stored.isNull());
        const QImage sharp =
            stored.scaled(box.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage smeared =
            stored.scaled(box.size() / kScale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .scaled(box.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double shown = meanDifference(m_screen.copy(box), sharp);
        const double ofSmeared = meanDifference(smeared, sharp);
        qInfo("emblem: %.2f from the sharp picture; an enlarged copy would be %.2f", shown,
              ofSmeared);
        QVERIFY(shown < 1.0);
        QVERIFY(ofSmeared > 4 * shown + 1.0);
    }
};

int main(int argc, char** argv) {
    // On X11 Qt is told the density; a Wayland compositor tells it itself (its output's scale).
    if (qgetenv("QT_QPA_PLATFORM") != "wayland")
        qputenv("QT_SCALE_FACTOR", QByteArray::number(kScale));
    QApplication app(argc, argv);
    HighDpiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_high_dpi.moc"

// The built window held against its description: every live widget's name, kind, geometry,
// cursor, focus and binding, and real mouse input routed by the window itself.
#include "player_widget/media_player_widget.h"
#include "runtime/qt_text.h"
#include "shell/qt_runtime.h"
#include "tests/support/recording_runtime.h"
#include "tests/support/wayland_desktop.h"
#include "tuning/address_table.h"
#include "widgets/picture_box.h"
#include "window/main_window.h"

#include <QApplication>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QTest>
#include <QWindow>

using namespace tuner;
using tuner::testing::RecordedCall;
using tuner::testing::RecordingRuntime;

namespace {

// Counts presses that reach a widget, to tell which control the window routed them to.
class PressCounter : public QObject {
public:
    // Grows across deliveries and is not reset here, so a test wanting a fresh count makes a new
    // counter.
    int presses = 0;

protected:
    // Always returns false, so the watched widget still handles the event: a counted press also
    // has its normal effect, which lets one click prove both the routing and the action.
    bool eventFilter(QObject*, QEvent* event) override {
        // Only the press counts, so a click adds one and not two. Qt reports the second press of a
        // double-click as MouseButtonDblClick, which is not counted.
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

// Travels through the test table as an int, a type Qt Test's columns take without registration,
// and is cast back in the test that reads it.
enum class Kind { Button, Picture, Player };

} // namespace

// Runs all its tests on one window, built once, so what a test leaves in it, such as the player's
// URL or the focus, is there for the next. Input goes in at the native window, the actions it sets
// off are read from m_recorder->calls, and their effect is read from the live widgets. Tests
// therefore compare the URL before and after and do not assume a starting value.
class WindowTest : public QObject {
    Q_OBJECT

    QtRuntime* m_qt = nullptr;
    // Its calls list holds the actions run since init() or since a test last cleared it. Tests
    // compare the whole list, so a missing, extra or repeated action fails.
    RecordingRuntime* m_recorder = nullptr;
    // Obtained from m_qt after the window is shown; it stays valid only while that runtime keeps
    // the window.
    QWidget* m_window = nullptr;

    // Searches the whole tree below the window, not just its direct children, and gives null for
    // an unknown name. A test that must know the control sits directly on the window checks its
    // parent as well.
    QWidget* control(const QString& name) const { return m_window->findChild<QWidget*>(name); }

    // A press and release at a point of the window, routed by Qt as a real click would be.
    void clickAt(QPoint point, Qt::MouseButton button = Qt::LeftButton) {
        // The event goes to the QWindow, not to a widget, so Qt picks the receiver by position and
        // stacking. Sending it straight to a QWidget would skip that choice, and a control wrongly
        // covered by another would still appear to work. The point is in window coordinates.
        QTest::mouseClick(m_window->windowHandle(), button, {}, point);
    }

private slots:
    // A failed check here makes Qt Test run none of the test functions, so they may use m_window
    // without testing it for null.
    void initTestCase() {
        m_qt = new QtRuntime();
        // Built on top of the real runtime and before the window is shown, so that actions are
        // recorded and a property write still reaches the player.
        m_recorder = new RecordingRuntime(m_qt);
        ShowStartupWindow(MainWindow);
        m_window = m_qt->window();
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }
    // The recorder was given m_qt, so it is destroyed first and never outlives the runtime under
    // it.
    void cleanupTestCase() {
        delete m_recorder;
        delete m_qt;
    }
    // Qt Test calls this before each data row as well as before each plain test, so calls recorded
    // in one row cannot leak into the next.
    void init() { m_recorder->calls.clear(); }

    void windowIsBuiltAsDescribed() {
        QCOMPARE(m_window->objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Tavrello网络收音机V1.7 正式版"));
        // Size, minimum and maximum are all equal, which leaves the window no room to be resized;
        // the fixed coordinates used by the tests below depend on that.
        QCOMPARE(m_window->size(), QSize(745, 497));
        QCOMPARE(m_window->minimumSize(), QSize(745, 497));
        QCOMPARE(m_window->maximumSize(), QSize(745, 497));
        // A Wayland compositor places windows itself; on X11 the window asks for its place.
        if (!testing::OnWayland())
            QCOMPARE(m_window->geometry().topLeft(), QPoint(50, 50));
        QCOMPARE(m_window->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(!m_window->windowIcon().isNull());
        // Counts direct children only, so the player's inner controls are left out: 30 buttons, 11
        // pictures and one player make 42. A helper widget placed straight on the window would
        // fail here.
        QCOMPARE(m_window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(),
                 42);
    }

    void everyControlMatchesItsRow_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("hand");
        QTest::addColumn<bool>("focus");
        QTest::addColumn<int>("entry"); // what a click or press opens; 0 for unbound
        const auto B = int(Kind::Button), P = int(Kind::Picture), M = int(Kind::Player);
        // Coordinates are pixels relative to the window. A control may reach past the window's
        // edge: 图片框4 starts at 280 and is 272 high, ending at 552 in a window 497 high, yet its
        // centre row, 415, is still inside and can be clicked.
        struct Row {
            const char* name;
            int kind, left, top, width, height;
            bool hand;
            int entry;
        };
        // clang-format off
        const Row rows[] = {
            {"图片框11", P, 432, 280, 264, 144, true,  12},
            {"图片框5",  P,  48, 280, 288, 184, true,  10},
            {"按钮16",   B, 240, 240, 104,  24, false, 13},
            {"按钮14",   B, 416, 184, 112,  32, false, 21},
            {"图片框10", P, 224,   0, 144,  80, true,  10},
            {"图片框9",  P, 736, 272,   8,   8, false,  0},
            {"图片框8",  P, 384, 224,   8,  56, false,  0},
            {"图片框4",  P, 384, 280,   8, 272, false,  0},
            {"图片框7",  P, 384, 208,   8,  16, false,  0},
            {"图片框6",  P,   0, 272, 736,   8, false,  0},
            {"图片框3",  P,   0, 176, 152,  96, false,  0},
            {"图片框2",  P, 400,   8, 232,  56, false,  0},
            {"按钮30",   B, 488, 232, 120,  24, false, 17},
            {"按钮29",   B, 584, 192, 112,  24, false,  5},
            {"按钮28",   B, 608, 144, 104,  24, false,  3},
            {"按钮27",   B, 512, 144,  80,  24, false, 15},
            {"按钮26",   B, 408, 144,  88,  24, false,  2},
            {"按钮25",   B, 584, 112, 104,  24, false,  7},
            {"按钮24",   B, 496, 112,  72,  24, false,  8},
            {"按钮23",   B, 408, 112,  72,  24, false, 19},
            {"按钮22",   B, 664,  80,  64,  24, false,  6},
            {"按钮21",   B, 584,  80,  72,  24, false,  9},
            {"按钮20",   B, 496,  80,  72,  24, false, 18},
            {"按钮19",   B, 408,  80,  72,  24, false, 14},
            {"按钮18",   B, 648,  24,  88,  24, false,  0},
            {"按钮17",   B,  16,  24,  96,  24, false,  0},
            {"图片框1",  P, 384,   0,   8, 208, false,  0},
            {"按钮15",   B, 136, 144,  96,  24, false, 15},
            {"按钮13",   B, 200, 176, 136,  24, false, 17},
            {"按钮12",   B, 160, 208, 104,  24, false, 23},
            {"按钮11",   B, 240, 144, 128,  24, false,  3},
            {"按钮10",   B,  16, 144,  96,  24, false, 11},
            {"按钮9",    B, 256, 112, 104,  24, false,  2},
            {"按钮8",    B, 152, 112,  96,  24, false,  7},
            {"按钮7",    B,  80, 112,  64,  24, false,  8},
            {"按钮6",    B,   8, 112,  64,  24, false, 19},
            {"按钮5",    B, 296,  80,  72,  24, false,  1},
            {"按钮4",    B, 224,  80,  64,  24, false, 16},
            {"按钮3",    B, 152,  80,  64,  24, false,  4},
            {"按钮2",    B,  80,  80,  64,  24, false, 20},
            {"按钮1",    B,   8,  80,  64,  24, false, 22},
            {"播放器1",  M, 392, 280, 352, 192, false,  0},
        };
        // clang-format on
        QCOMPARE(std::size(rows), MainWindow.controls.size());
        // The focus column is derived from the kind: buttons and the player take the focus,
        // pictures do not. The UTF-8 name serves both as the row's label and as the object name to
        // look up.
        for (const Row& row : rows)
            QTest::newRow(row.name) << QString::fromUtf8(row.name) << row.kind
                                    << QRect(row.left, row.top, row.width, row.height) << row.hand
                                    << (row.kind != P) << row.entry;
    }
    void everyControlMatchesItsRow() {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(QRect, rect);
        QFETCH(bool, hand);
        QFETCH(bool, focus);
        QFETCH(int, entry);

        QWidget* widget = control(name);
        QVERIFY(widget);
        // Geometry is relative to the parent, so this check is what makes the rectangle below, and
        // the click point taken from it, valid as window coordinates.
        QCOMPARE(widget->parentWidget(), m_window);
        switch (Kind(kind)) {
        case Kind::Button:
            QVERIFY(qobject_cast<QPushButton*>(widget));
            break;
        case Kind::Picture:
            QVERIFY(qobject_cast<PictureBox*>(widget));
            break;
        case Kind::Player:
            QVERIFY(qobject_cast<MediaPlayerWidget*>(widget));
            break;
        }
        QCOMPARE(widget->geometry(), rect);
        QVERIFY(widget->isVisible());
        // A Qt widget with no cursor of its own reports its parent's, and the window's is the
        // hand. A row without the hand therefore passes only if the control sets the arrow itself.
        QCOMPARE(widget->cursor().shape(), hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
        QCOMPARE(widget->focusPolicy(), focus ? Qt::StrongFocus : Qt::NoFocus);

        // A real click delivered through the window: in the middle of the control, or for the
        // player (whose middle the advert covers) in its bottom band.
        const bool isPlayer = Kind(kind) == Kind::Player;
        const QPoint point = isPlayer ? QPoint(560, 450) : widget->geometry().center();
        // childAt gives the deepest widget at the point, which for the player may be one of its
        // inner controls; hence the ancestor test. A null result fails that test too, before the
        // filter is installed on it.
        QWidget* hit = m_window->childAt(point);
        QVERIFY(hit == widget || widget->isAncestorOf(hit));
        PressCounter counter;
        hit->installEventFilter(&counter);
        // Earlier rows have already tuned the player, so the URL is read just before the click and
        // not taken to be empty.
        const QString urlBefore = control(QStringLiteral("播放器1"))->property("URL").toString();
        clickAt(point);
        hit->removeEventFilter(&counter);
        QCOMPARE(counter.presses, 1);

        // Stays empty for entry 0, so an unbound control must cause no call at all. A bound button
        // writes the player's URL: 按钮16 with entry 13 expects one SetControlProperty carrying
        // address 13. A bound picture opens a web address instead: 图片框11 expects address 12.
        std::vector<RecordedCall> expected;
        if (entry && Kind(kind) == Kind::Button)
            expected = {{"SetControlProperty",
                         {"MainWindow", "播放器1", "URL", std::string(AddressEntry(entry))}}};
        if (entry && Kind(kind) == Kind::Picture)
            expected = {{"OpenWebAddress", {std::string(AddressEntry(entry))}}};
        QCOMPARE(m_recorder->calls, expected);

        const QString urlAfter = control(QStringLiteral("播放器1"))->property("URL").toString();
        // Only a bound button may change what the player holds; a picture or an unbound control
        // must leave the URL as it was.
        if (!expected.empty() && Kind(kind) == Kind::Button)
            QCOMPARE(urlAfter, QString::fromLatin1(AddressEntry(entry)));
        else
            QCOMPARE(urlAfter, urlBefore);
    }

    void stackingFollowsTheTable() {
        // Qt stacks later siblings above earlier ones: the children in reverse are the table.
        const QList<QWidget*> children =
            m_window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(children.size(), qsizetype(MainWindow.controls.size()));
        // With 42 children, index 0 pairs the last child, the topmost one, with the first table
        // entry, and index 41 pairs the first child with the last entry.
        for (qsizetype i = 0; i < children.size(); ++i)
            QCOMPARE(children[children.size() - 1 - i]->objectName(),
                     ToQString(MainWindow.controls[i].name));
    }

    void linkPicturesOpenOnThePressAnywhereInside_data() {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<int>("entry");
        QTest::newRow("advert over the player") << QStringLiteral("图片框11") << 12;
        QTest::newRow("emblem") << QStringLiteral("图片框5") << 10;
        QTest::newRow("pavilion") << QStringLiteral("图片框10") << 10;
    }
    void linkPicturesOpenOnThePressAnywhereInside() {
        QFETCH(QString, picture);
        QFETCH(int, entry);
        QWidget* player = control(QStringLiteral("播放器1"));
        // The advert lies wholly within the player's rectangle, so a press on it that fell through
        // would land on the player. This counter must still be zero at the end.
        PressCounter playerPresses;
        player->installEventFilter(&playerPresses);
        const QRect box = control(picture)->geometry();
        // QRect's right and bottom are the last pixels inside. The advert at 432, 280, sized 264
        // by 144, has its bottom right corner at 695, 423, so all five points belong to the
        // picture.
        const QPoint points[] = {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight(),
                                 box.center()};
        const RecordedCall opened = {"OpenWebAddress", {std::string(AddressEntry(entry))}};
        for (const QPoint& point : points) {
            m_recorder->calls.clear();
            // Opens on the press; moving off and releasing elsewhere changes nothing.
            QTest::mousePress(m_window->windowHandle(), Qt::LeftButton, {}, point);
            // Checked while the button is still down, which proves the press itself opens the
            // address. The second check, after the release, proves the release adds no further
            // call.
            QCOMPARE(m_recorder->calls, std::vector<RecordedCall>{opened});
            // This point lies below the player, whose last row is 471, and on no other control, so
            // the release happens well away from the picture.
            QTest::mouseMove(m_window->windowHandle(), QPoint(700, 490));
            QTest::mouseRelease(m_window->windowHandle(), Qt::LeftButton, {}, QPoint(700, 490));
            QCOMPARE(m_recorder->calls, std::vector<RecordedCall>{opened});
        }
        // Other buttons do nothing.
        m_recorder->calls.clear();
        clickAt(box.center(), Qt::RightButton);
        clickAt(box.center(), Qt::MiddleButton);
        QCOMPARE(m_recorder->calls, std::vector<RecordedCall>{});
        player->removeEventFilter(&playerPresses);
        QCOMPARE(playerPresses.presses, 0);
    }

    void thePlayersUncoveredBandsTakeItsOwnInput_data() {
        QTest::addColumn<QPoint>("point");
        // The points sit on the pixels next to the advert, which covers columns 432 to 695 and
        // rows 280 to 423: 431 is the last free column on its left, 696 the first on its right and
        // 424 the first row below. 743 and 471 are the player's own last column and row.
        QTest::newRow("left band") << QPoint(392, 280);
        QTest::newRow("left band, lower") << QPoint(431, 423);
        QTest::newRow("right band") << QPoint(696, 300);
        QTest::newRow("right band, corner") << QPoint(743, 280);
        QTest::newRow("bottom band") << QPoint(560, 424);
        QTest::newRow("bottom band, corner") << QPoint(743, 471);
    }
    void thePlayersUncoveredBandsTakeItsOwnInput() {
        QFETCH(QPoint, point);
        QWidget* player = control(QStringLiteral("播放器1"));
        QWidget* hit = m_window->childAt(point);
        QVERIFY(hit == player || player->isAncestorOf(hit));
        PressCounter presses;
        hit->installEventFilter(&presses);
        clickAt(point);
        hit->removeEventFilter(&presses);
        QCOMPARE(presses.presses, 1);
        QCOMPARE(m_recorder->calls, std::vector<RecordedCall>{});
    }

    void theWindowSurfaceRunsNothing() {
        // Between the controls: the background, with the hand cursor.
        const QPoint surface(150, 30);
        // A null result proves no control lies here, so the click goes to the window itself.
        QCOMPARE(m_window->childAt(surface), nullptr);
        clickAt(surface);
        QCOMPARE(m_recorder->calls, std::vector<RecordedCall>{});
    }

    void tabVisitsTheControlsInReadingOrder() {
        // Top to bottom, left to right, the left half before the right; then the player.
        const QStringList expected = {
            "按钮17", "按钮1",  "按钮2",  "按钮3",  "按钮4",  "按钮5",  "按钮6",  "按钮7",
            "按钮8",  "按钮9",  "按钮10", "按钮15", "按钮11", "按钮13", "按钮12", "按钮16",
            "按钮18", "按钮19", "按钮20", "按钮21", "按钮22", "按钮23", "按钮24", "按钮25",
            "按钮26", "按钮27", "按钮28", "按钮14", "按钮29", "按钮30", "播放器1"};
        // A widget gets the application's focus only once its window is active, and activation may
        // come later, so the focus is waited for before the first Tab.
        m_window->activateWindow();
        control(expected.front())->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), control(expected.front()));
        QWidget* player = control(QStringLiteral("播放器1"));
        QStringList visited = {expected.front()};
        // Tab on until the focus is back where it started; note each top-level control once.
        for (int presses = 0; presses < 60; ++presses) {
            // The key goes to whichever widget has the focus now, since Tab moves on from there.
            // The limit of 60 leaves room for several stops inside the player and still ends the
            // loop if the focus never comes round.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused);
            if (focused == control(expected.front()))
                break;
            const QString name =
                player->isAncestorOf(focused) ? player->objectName() : focused->objectName();
            // Stops inside the player all map to its name, and consecutive repeats are dropped, so
            // its inner controls count as one visit. Leaving the player and coming back would add
            // its name again and fail the comparison.
            if (visited.last() != name)
                visited.append(name);
        }
        QCOMPARE(visited, expected);
    }

    void spaceAndEnterClickTheFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("enter") << int(Qt::Key_Return);
        QTest::newRow("keypad enter") << int(Qt::Key_Enter);
    }
    void spaceAndEnterClickTheFocusedButton() {
        QFETCH(int, key);
        QWidget* button = control(QStringLiteral("按钮13"));
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
        QTest::keyClick(button, Qt::Key(key));
        const std::vector<RecordedCall> expected = {
            {"SetControlProperty",
             {"MainWindow", "播放器1", "URL", std::string(AddressEntry(17))}}};
        // Polls, so the call may arrive after the key event returns, but the list must match
        // exactly: one key stroke tunes once. 按钮13 is bound to entry 17 in the table above.
        QTRY_COMPARE(m_recorder->calls, expected);
    }

    // The tuning action's names are checked against the window when the tables compile; a
    // write the runtime cannot place anyway is a fault of the program and says so.
    void aWriteTheWindowCannotPlaceIsSaidLoudly_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("property");
        QTest::newRow("another window") << "OtherWindow"
                                        << "播放器1"
                                        << "URL";
        QTest::newRow("no such control") << "MainWindow"
                                         << "播放器2"
                                         << "URL";
        // Differs from the real name only in letter case, so the lookup has to be case-sensitive.
        // Each of the three rows has just one wrong name, which shows that every part of the path
        // is checked.
        QTest::newRow("no such property") << "MainWindow"
                                          << "播放器1"
                                          << "Url";
    }
    void aWriteTheWindowCannotPlaceIsSaidLoudly() {
        QFETCH(QString, window);
        QFETCH(QString, control);
        QFETCH(QString, property);
        auto* player = m_window->findChild<MediaPlayerWidget*>(QStringLiteral("播放器1"));
        const QString before = player->url();
        // Has to be registered before the write, since Qt Test matches messages as they are
        // logged; it fails the test if the message does not come.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^No property ")));
        // Calls the real runtime directly and not through the recorder, because its own handling
        // of the bad name is under test.
        m_qt->setControlProperty(window.toStdString(), control.toStdString(),
                                 property.toStdString(), "http://nowhere.invalid/x.asx");
        QCOMPARE(player->url(), before);
        // The names the tuning action uses do reach the player.
        m_qt->setControlProperty("MainWindow", "播放器1", "URL", "");
        // When the whole class runs, the key tests before this one leave a station's address in
        // the player, so finding it empty shows that the write arrived.
        QCOMPARE(player->url(), QString());
    }

    void theKeyboardFocusIsVisible() {
        // Each control that takes the focus, alone or inside the player, looks clearly
        // different with the focus than without it.
        QList<QWidget*> focusable;
        // The player widget itself is left out because its inner controls are measured one by one.
        // StrongFocus includes the TabFocus bit, so the buttons qualify.
        for (QWidget* widget : m_window->findChildren<QWidget*>())
            if (widget->focusPolicy() & Qt::TabFocus && widget->isVisible() &&
                widget->isEnabled() && !qobject_cast<MediaPlayerWidget*>(widget))
                focusable.append(widget);
        QVERIFY(focusable.size() > 30); // the 30 buttons and the player's own controls
        m_window->activateWindow();
        QTRY_VERIFY(m_window->isActiveWindow());
        for (QWidget* widget : focusable) {
            // Takes the focus away from the widget, so that the first picture shows its unfocused
            // look even if the previous test or round left the focus on it.
            m_window->setFocus();
            QTRY_VERIFY(!widget->hasFocus());
            const QImage without = widget->grab().toImage();
            widget->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY2(widget->hasFocus(), qPrintable(widget->objectName()));
            const QImage with = widget->grab().toImage();
            int changed = 0;
            for (int y = 0; y < with.height(); ++y)
                for (int x = 0; x < with.width(); ++x) {
                    const QRgb a = without.pixel(x, y), b = with.pixel(x, y);
                    // Adds one when the grey and blue differences together exceed 60. Blue has its
                    // own term because it weighs only 5/32 in qGray: a change of 100 in blue alone
                    // moves the grey by about 15, giving about 115, which counts. A change of 50
                    // gives at most 58 and does not.
                    changed += std::abs(qGray(a) - qGray(b)) + std::abs(qBlue(a) - qBlue(b)) > 60;
                }
            // Twenty pixels is a low bar for a real focus mark: a clear outline one pixel wide
            // around a 64 by 24 button changes 172.
            QVERIFY2(changed >= 20, qPrintable(widget->objectName() + QStringLiteral(": ") +
                                               QString::number(changed)));
        }
    }

    void captionsFitTheirButtonsInTheEmbeddedFont() {
        QFile file(QStringLiteral(":/fonts/NotoSansCJKsc-Subset.otf"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QRawFont embedded(file.readAll(), 12);
        QVERIFY(embedded.isValid());
        // Direct children only, which keeps the player's own buttons out of the caption check.
        for (QPushButton* button :
             m_window->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
            const QString caption = button->text();
            // Goes by whole code points, so a character stored as a surrogate pair is looked up
            // once and not as two halves the font could not have.
            for (char32_t ch : caption.toUcs4())
                QVERIFY2(embedded.supportsCharacter(ch), qPrintable(caption));
            QVERIFY(button->font().families().contains(embedded.familyName()));
            const int textWidth = button->fontMetrics().horizontalAdvance(caption);
            // Leaves at least 8 pixels of width and, below, 4 of height around the text: a button
            // 64 by 24 takes a caption up to 56 wide in a font up to 20 high.
            QVERIFY2(textWidth + 8 <= button->width(), qPrintable(caption));
            QVERIFY(button->fontMetrics().height() + 4 <= button->height());
        }
    }
};

// Creates the QApplication before any slot runs, which the widgets built in initTestCase need, and
// runs the tests in the order they are declared.
QTEST_MAIN(WindowTest)
#include "test_window.moc"

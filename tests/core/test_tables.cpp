// The constant tables and the actions they bind: exact addresses, the catalogue against the
// window description, and what each binding's action asks of the runtime.
#include "tests/support/recording_runtime.h"
#include "tuning/address_table.h"
#include "tuning/station_catalogue.h"
#include "window/main_window.h"
#include "window/start_program.h"

#include <QTest>
#include <algorithm>

using namespace tuner;
using tuner::testing::RecordedCall;
using tuner::testing::RecordingRuntime;

namespace {

// Searches linearly by exact name and returns a pointer into MainWindow.controls itself, so
// nothing is copied. With duplicate names the first match wins. An unknown name gives nullptr,
// which is why callers run QVERIFY on the result before dereferencing it.
const ControlDescription* findControl(std::string_view name) {
    for (const ControlDescription& control : MainWindow.controls)
        if (control.name == name)
            return &control;
    return nullptr;
}

// Builds the one record a station click should leave: a write to the URL property of 播放器1. The
// address is looked up by entry number, so tests using this check which entry was chosen, while
// addressTableHoldsExactTexts checks the text behind that number.
RecordedCall tuned(int entry) {
    return {"SetControlProperty",
            {"MainWindow", "播放器1", "URL", std::string(AddressEntry(entry))}};
}

} // namespace

// Qt Test runs each slot ending in _data first, then calls the slot of the same name once per row
// it added. The table texts are pinned literally in one test, which lets the others refer to
// addresses by entry number alone.
class TablesTest : public QObject {
    Q_OBJECT
private slots:
    void addressTableHoldsExactTexts_data() {
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("text");
        // Position matters: the first text is entry 1. The demo.php line continues the literal
        // before it, so both together form entry 12. A comma between them would make 24 texts and
        // shift every later entry by one.
        const char* expected[] = {
            "http://hosta.example/url166.asx",
            "mms://hostb.example/mopradio",
            "http://hosta.example/url271.asx",
            "http://hostc.example/asxnew/guangbo_94.asx",
            "http://hosta.example/url108.asx",
            "mms://hostd.example/936",
            "mms://hoste.example/911pop",
            "http://hosta.example/url35.asx",
            "http://hostf.example/sites/all/scripts/live-asx.php?q=953",
            "http://hostg.example/",
            "mms://hostd.example/914",
            "http://hosth.example/"
            "demo.php?from=google_gp_tp1_union&gclid=Gk8Tq2Lm_W4nXr7Yb1Zc9Hd3Pv",
            "http://hosta.example/url345.asx",
            "http://localhost:7144/stream/F728C6294AE7B6B7CACD94CCC3BF21B8.wmv?tip=203.0.113.7",
            "mms://hosti.example:8080/",
            "http://hostf.example/sites/all/scripts/live-asx.php?q=936",
            "http://hostj.example/live2.asx",
            "http://hostf.example/sites/all/scripts/live-asx.php?q=1036",
            "http://hosta.example/url32.asx",
            "http://hostk.example/l/wmp90823.asx",
            "http://hostl.example/templets/asx/urlfosh-binfen906.asx",
            "http://hostf.example/sites/all/scripts/live-asx.php?q=974",
            "http://hostk.example/l/2010-1/201012615173148302.asx",
        };
        // A failed comparison returns from this function before any row is added, so expected is
        // never indexed against a table of another size.
        QCOMPARE(std::size(expected), AddressTable.size());
        // Entries count from 1 and the array from 0: entry 1 reads expected[0] and entry 23 reads
        // expected[22]. The bound is a literal, so it has to change together with the list when an
        // entry is added.
        for (int entry = 1; entry <= 23; ++entry)
            QTest::addRow("entry %d", entry) << entry << QString::fromLatin1(expected[entry - 1]);
    }
    void addressTableHoldsExactTexts() {
        QFETCH(int, entry);
        QFETCH(QString, text);
        const std::string_view stored = AddressEntry(entry);
        QCOMPARE(QString::fromLatin1(stored.data(), qsizetype(stored.size())), text);
        // Zero-terminated where it is stored, and of the plain characters addresses use.
        QCOMPARE(stored.data()[stored.size()], '\0');
        // Letters and digits are accepted separately through std::isalnum. The cast to unsigned
        // char there is needed because a negative char value would be undefined behaviour.
        const std::string_view allowed = "&-./:=?_";
        QVERIFY(std::ranges::all_of(stored, [&](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || allowed.find(c) != allowed.npos;
        }));
    }

    void entryTwelveAndFourteenCarryWellFormedValues() {
        const std::string_view landing = AddressEntry(12);
        // The last '=' starts the final query value, skipping the earlier one after "from".
        // Without any '=', rfind gives npos, and adding 1 wraps to 0, so the whole address would
        // be taken.
        const auto gclid = landing.substr(landing.rfind('=') + 1);
        QCOMPARE(gclid.size(), std::size_t{26});
        QVERIFY(std::ranges::all_of(
            gclid, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }));
        const std::string_view relay = AddressEntry(14);
        const QString tip = QString::fromLatin1(relay.substr(relay.rfind('=') + 1));
        const QStringList octets = tip.split('.');
        QCOMPARE(octets.size(), 4);
        for (const QString& octet : octets) {
            bool ok = false;
            // toInt must run before ok is read, and the left side of && guarantees that. Empty or
            // non-numeric text clears ok and fails, even though toInt then returns 0.
            QVERIFY(octet.toInt(&ok) <= 255 && ok);
        }
    }

    void everyStationButtonTunesItsEntry_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("entry");
        // Entries may repeat: 按钮6 and 按钮23 both tune 19. Button names do not, and they double as
        // the row names shown in test output.
        const std::pair<const char*, int> rows[] = {
            {"按钮1", 22},  {"按钮2", 20},  {"按钮3", 4},   {"按钮4", 16},  {"按钮5", 1},
            {"按钮6", 19},  {"按钮7", 8},   {"按钮8", 7},   {"按钮9", 2},   {"按钮10", 11},
            {"按钮11", 3},  {"按钮12", 23}, {"按钮13", 17}, {"按钮15", 15}, {"按钮16", 13},
            {"按钮14", 21}, {"按钮19", 14}, {"按钮20", 18}, {"按钮21", 9},  {"按钮22", 6},
            {"按钮23", 19}, {"按钮24", 8},  {"按钮25", 7},  {"按钮26", 2},  {"按钮27", 15},
            {"按钮28", 3},  {"按钮29", 5},  {"按钮30", 17},
        };
        QCOMPARE(std::size(rows), StationCatalogue.size());
        for (auto [button, entry] : rows)
            QTest::newRow(button) << QString::fromUtf8(button) << entry;
    }
    void everyStationButtonTunesItsEntry() {
        QFETCH(QString, button);
        QFETCH(int, entry);
        const ControlDescription* control = findControl(button.toStdString());
        QVERIFY(control);
        QCOMPARE(control->kind, ControlKind::Button);
        // Exactly one binding is required, which also makes the front() call below valid.
        QCOMPARE(control->bindings.size(), std::size_t{1});
        const EventBinding& binding = control->bindings.front();
        QCOMPARE(binding.event, EventKind::Clicked);

        // The action receives only the entry number, so the recorder has to exist before the
        // action is called.
        RecordingRuntime runtime;
        binding.action(binding.entry);
        binding.action(binding.entry); // a second click writes the same address again
        // The whole call list is compared, so any additional recorded call, or a second click that
        // did nothing, would fail.
        QCOMPARE(runtime.calls, (std::vector<RecordedCall>{tuned(entry), tuned(entry)}));
    }

    void catalogueCaptionsAreTheButtonsCaptions() {
        for (const StationRow& row : StationCatalogue) {
            const ControlDescription* control = findControl(row.button);
            QVERIFY(control);
            QCOMPARE(control->caption, row.caption);
        }
        // Counts rows by their route member. 15 and 13 add up to the 28 rows of the station button
        // test, so a new station changes both places.
        QCOMPARE(std::ranges::count(StationCatalogue, Route::Telecom, &StationRow::route), 15);
        QCOMPARE(std::ranges::count(StationCatalogue, Route::Netcom, &StationRow::route), 13);
    }

    void linkPicturesOpenTheirPages_data() {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<int>("entry");
        // Two pictures share entry 10, so the rows are named by picture and not by entry.
        QTest::newRow("pavilion") << QStringLiteral("图片框10") << 10;
        QTest::newRow("emblem") << QStringLiteral("图片框5") << 10;
        QTest::newRow("advert") << QStringLiteral("图片框11") << 12;
    }
    void linkPicturesOpenTheirPages() {
        QFETCH(QString, picture);
        QFETCH(int, entry);
        const ControlDescription* control = findControl(picture.toStdString());
        QVERIFY(control);
        QCOMPARE(control->bindings.size(), std::size_t{1});
        const EventBinding& binding = control->bindings.front();
        QCOMPARE(binding.event, EventKind::LeftButtonDown);
        RecordingRuntime runtime;
        binding.action(binding.entry);
        QCOMPARE(runtime.calls, (std::vector<RecordedCall>{
                                    {"OpenWebAddress", {std::string(AddressEntry(entry))}}}));
    }

    void onlyStationsAndLinksAreBound() {
        int bound = 0;
        for (const ControlDescription& control : MainWindow.controls) {
            if (control.bindings.empty())
                continue;
            ++bound;
            // Requires exactly one catalogue row, so a button listed twice does not count as a
            // station.
            const bool station =
                std::ranges::count(StationCatalogue, control.name, &StationRow::button) == 1;
            const bool link = control.cursor == CursorId::Hand;
            // On two bools, != is exclusive or: a bound control that is both station and link
            // fails, and so does one that is neither. The name is passed as a C string for the
            // failure message.
            QVERIFY2(station != link, control.name.data());
        }
        // 28 station buttons plus 3 link pictures.
        QCOMPARE(bound, 31);
    }

    void startProgramRunsItsStepsInOrder() {
        // Declared outside the try block so the recorded calls survive the unwinding and can be
        // compared afterwards.
        RecordingRuntime runtime;
        try {
            // The recorder's exit request arrives as an exception, which hands control back to the
            // test. Reaching the next line means no exit was requested.
            StartProgram();
            QFAIL("StartProgram returned");
        } catch (const RecordingRuntime::ExitRequested& exit) {
            QCOMPARE(exit.exitCode, 0);
        }
        // Order is part of the check: cleanup is registered before the window is shown, and the
        // exit follows the message loop. The exit code appears here as text, but as a number in
        // the exception.
        const std::vector<RecordedCall> expected = {{"RegisterCleanup", {}},
                                                    {"ShowStartupWindow", {"MainWindow"}},
                                                    {"RunMessageLoop", {}},
                                                    {"ExitProgram", {"0"}}};
        QCOMPARE(runtime.calls, expected);
        // The RegisterCleanup record carries no arguments, so the routine itself is checked here,
        // as the sole one registered.
        QCOMPARE(runtime.cleanups, std::vector<CleanupRoutine>{&ReleaseGlobals});
    }
};

// Runs on QCoreApplication without a GUI, which suffices because the tests read tables and
// recorded calls.
QTEST_GUILESS_MAIN(TablesTest)
#include "test_tables.moc"

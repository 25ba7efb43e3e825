// Opening a web address: the desktop's standard opener gets the address as one argument,
// exactly as stored, without a shell; the call returns without waiting; a missing opener
// shows nothing of the program's own.
#include "links/open_link.h"
#include "shell/qt_runtime.h"
#include "tuning/address_table.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace tuner;

class WebOpenerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_bin;
    QByteArray m_originalPath = qgetenv("PATH");

    // An opener that writes each argument on a line of its own, then lingers like a browser and
    // marks when it is done lingering.
    void installRecordingOpener() {
        QFile opener(m_bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write(
            "#!/bin/sh\n"
            "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > \"$0.args.tmp\"\n"
            "mv \"$0.args.tmp\" \"$0.args\"\n"
            "sleep 5\n"
            ": > \"$0.finished\"\n");
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private slots:
    void cleanup() { qputenv("PATH", m_originalPath); }

    void theOpenerGetsTheAddressUnchanged_data() {
        QTest::addColumn<int>("entry");
        // Entry 12 carries "&" and "=" that a shell or a URL parser could mangle.
        QTest::newRow("advertiser's landing page") << 12;
        QTest::newRow("exhibition home page") << 10;
    }
    void theOpenerGetsTheAddressUnchanged() {
        QFETCH(int, entry);
        QVERIFY(m_bin.isValid());
        installRecordingOpener();
        const QString record = m_bin.filePath(QStringLiteral("xdg-open.args"));
        QFile::remove(record);
        qputenv("PATH", QFile::encodeName(m_bin.path()) + ":/usr/bin:/bin");

        const QString finished = m_bin.filePath(QStringLiteral("xdg-open.finished"));
        QFile::remove(finished);

        QtRuntime runtime;
        OpenLink(entry);
        // The opener lingers; the call must have returned without waiting for it.
        QVERIFY(!QFile::exists(finished));

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 5000);
        QFile arguments(record);
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        const std::string_view address = AddressEntry(entry);
        QCOMPARE(arguments.readAll(), QByteArray(address.data(), qsizetype(address.size())) + '\n');
    }

    void aMissingOpenerShowsNothing() {
        QTemporaryDir empty;
        qputenv("PATH", QFile::encodeName(empty.path()));
        QtRuntime runtime;
        const auto windowsBefore = QApplication::topLevelWidgets().size();
        // The opener was looked for, and its absence told to the log (the test fails if this
        // line never comes).
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "opener \\(xdg-open\\) did not start")));
        OpenLink(10);
        QTest::qWait(200);
        QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);
    }
};

QTEST_MAIN(WebOpenerTest)
#include "test_web_opener.moc"

// Prints the window's description, the address table, the station catalogue and the pictures'
// words as one JSON document, so that the Python tests and the bench read these facts from the
// same constant tables the program is built from. The build writes it to tables.json.
//
//   tuner_tables_json [OUTPUT]     (standard output without OUTPUT)
#include "links/open_link.h"
#include "tuning/address_table.h"
#include "tuning/station_catalogue.h"
#include "tuning/tune_to.h"
#include "window/main_window.h"
#include "window/picture_descriptions.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

using namespace tuner;

namespace {

// The view's length is passed along because a string_view need not end in a null byte; the bytes
// are read as UTF-8.
QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

QJsonObject rect(const Rect& r) {
    return {{"left", r.left}, {"top", r.top}, {"width", r.width}, {"height", r.height}};
}

// There is no default case, so a compiler's switch warning can point at a kind added to the enum
// but not here. The last return covers a value that matches no case.
QString kindName(ControlKind kind) {
    switch (kind) {
    case ControlKind::Window:
        return QStringLiteral("window");
    case ControlKind::Button:
        return QStringLiteral("button");
    case ControlKind::PictureBox:
        return QStringLiteral("picture");
    case ControlKind::MediaPlayer:
        return QStringLiteral("player");
    }
    return QStringLiteral("unknown");
}

// Any cursor but Hand comes out as "default", so a new cursor needs its own branch to be told
// apart.
QString cursorName(CursorId cursor) {
    return cursor == CursorId::Hand ? QStringLiteral("hand") : QStringLiteral("default");
}

// A binding names its action by the routine it calls: the only two the window binds.
QJsonObject binding(const EventBinding& b) {
    QJsonObject row{{"event", b.event == EventKind::Clicked ? "clicked" : "left-button-down"},
                    {"entry", b.entry}};
    // This compares function addresses: a binding that reached TuneTo through a wrapper would be
    // written as "other", and its control would get no "plays" key.
    if (b.action == &TuneTo)
        row.insert("action", "tune");
    else if (b.action == &OpenLink)
        row.insert("action", "open-link");
    else
        row.insert("action", "other");
    return row;
}

// The keys of a row vary with the control: "plays", "opens", "caption" and the picture keys are
// left out where they don't apply, so readers must test for them. If several bindings tune,
// "plays" holds the last one's entry, since insert replaces an existing key.
QJsonObject control(const ControlDescription& c) {
    QJsonObject row{{"kind", kindName(c.kind)}, {"name", text(c.name)},
                    {"rect", rect(c.rect)},     {"cursor", cursorName(c.cursor)},
                    {"visible", c.visible},     {"takes_focus", c.takesFocus}};
    QJsonArray bindings;
    for (const EventBinding& b : c.bindings) {
        bindings.append(binding(b));
        // What a click on the control does, for readers that need only that.
        if (b.action == &TuneTo)
            row.insert("plays", b.entry);
    }
    // Inserted after the loop because the object takes the array's value as it stands at this
    // moment; later appends would not show in the row.
    row.insert("bindings", bindings);
    if (!c.link.empty())
        row.insert("opens", text(c.link));
    if (c.kind == ControlKind::Button)
        row.insert("caption", text(c.caption));
    if (c.kind == ControlKind::PictureBox) {
        row.insert("picture", text(c.picture));
        row.insert("fit_to_box", c.fitToBox);
        // As a qint64, an unsigned 32-bit colour stays positive in the JSON: 0xFF000000 is written
        // as 4278190080.
        row.insert("back_color", qint64(c.backColor));
        row.insert("opaque", c.opaque);
    }
    return row;
}

QJsonObject window() {
    QJsonArray controls;
    for (const ControlDescription& c : MainWindow.controls)
        controls.append(control(c));
    return {{"name", text(MainWindow.name)},
            {"title", text(MainWindow.title)},
            {"rect", rect(MainWindow.rect)},
            {"cursor", cursorName(MainWindow.cursor)},
            {"visible", MainWindow.visible},
            {"icon", text(MainWindow.icon)},
            {"background", text(MainWindow.background)},
            {"controls", controls}};
}

QJsonArray addresses() {
    QJsonArray rows;
    // Entries count from 1, so a table of three addresses gives entries 1, 2 and 3, and the loop
    // includes the size itself.
    for (int entry = 1; entry <= int(AddressTable.size()); ++entry)
        rows.append(QJsonObject{{"entry", entry}, {"address", text(AddressEntry(entry))}});
    return rows;
}

QJsonArray stations() {
    QJsonArray rows;
    for (const StationRow& row : StationCatalogue)
        rows.append(QJsonObject{{"button", text(row.button)},
                                {"route", row.route == Route::Telecom ? "telecom" : "netcom"},
                                {"caption", text(row.caption)},
                                {"entry", row.entry}});
    return rows;
}

// Keyed by picture name, so a second row for the same picture would replace the first, and the
// table's order is not kept.
QJsonObject pictureWords() {
    QJsonObject words;
    for (const PictureWords& row : PictureDescriptions)
        words.insert(text(row.picture), QString::fromUtf8(row.shows));
    return {{"pictures", words}, {"strip", QString::fromUtf8(kStripWords)}};
}

} // namespace

int main(int argc, char* argv[]) {
    const QByteArray json = QJsonDocument(QJsonObject{{"window", window()},
                                                      {"addresses", addresses()},
                                                      {"stations", stations()},
                                                      {"picture_words", pictureWords()}})
                                .toJson(QJsonDocument::Indented);
    if (argc < 2) {
        std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
        return 0;
    }
    QFile out(QString::fromLocal8Bit(argv[1]));
    // The write is tried only once the open has succeeded, and a count short of the whole document
    // is a failure too. Truncating keeps the tail of a longer earlier file from following the new
    // JSON.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(json) != json.size()) {
        std::fprintf(stderr, "tuner_tables_json: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

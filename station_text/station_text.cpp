#include "station_text/station_text.h"

#include <QStringDecoder>

namespace tuner {

namespace {

// How much of a text is looked at: enough that the kept text survives the removal of control
// characters and white space in any ordinary title, and little enough that a title of a
// megabyte costs no more than one of a few kilobytes.
constexpr qsizetype kLookedAtLength = 16 * kMaxStationTextLength;
constexpr qsizetype kMaxLogLength = 512;
constexpr char16_t kEllipsis = 0x2026;

// C0 and C1 controls, the line and paragraph separators, and the marks that embed, override or
// isolate the direction of the text (which can make a title read backwards).
bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e ||
           c == 0x200f || c == 0x061c;
}

bool IsSpace(char32_t c) {
    return c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v' || QChar::isSpace(c);
}

// `text`'s characters without controls, white space folded, cut when longer than the room;
// `cutBeyond`: more of the text followed, which was not looked at.
QString Clean(QStringView text, bool cutBeyond) {
    QString kept;
    kept.reserve(std::min(text.size(), kMaxStationTextLength + 2));
    bool pendingSpace = false;
    bool cut = cutBeyond;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        qsizetype units = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        const qsizetype at = i;
        i += units - 1;
        if (IsSpace(c)) {
            pendingSpace = !kept.isEmpty();
            continue;
        }
        // Half a surrogate pair is no character either.
        if (IsControl(c) || (units == 1 && QChar::isSurrogate(c)))
            continue;
        if (kept.size() + (pendingSpace ? 1 : 0) + units > kMaxStationTextLength) {
            cut = true;
            break;
        }
        if (pendingSpace)
            kept += u' ';
        pendingSpace = false;
        kept += text.sliced(at, units);
    }
    if (!cut)
        return kept;
    // Room for the ellipsis, never inside a surrogate pair.
    qsizetype keep = std::min(kept.size(), kMaxStationTextLength - 1);
    if (keep > 0 && kept[keep - 1].isHighSurrogate())
        --keep;
    kept.truncate(keep);
    while (kept.endsWith(u' '))
        kept.chop(1);
    return kept + QChar(kEllipsis);
}

} // namespace

QString StationText(QStringView text) {
    const qsizetype looked = std::min(text.size(), kLookedAtLength);
    return Clean(text.first(looked), looked < text.size());
}

QString StationTextFromUtf8(QByteArrayView utf8) {
    // Each character takes at most four bytes. A decoder that is never told the input ended
    // keeps a character cut off at the end to itself.
    const qsizetype looked = std::min(utf8.size(), 4 * kLookedAtLength);
    if (looked == utf8.size())
        return Clean(QString::fromUtf8(utf8), false);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(utf8.first(looked));
    return Clean(decoded, true);
}

QString LogSafe(QStringView text) {
    qsizetype looked = std::min(text.size(), kMaxLogLength);
    if (looked < text.size() && text[looked - 1].isHighSurrogate())
        --looked;
    QString safe;
    safe.reserve(looked + 8);
    for (qsizetype i = 0; i < looked; ++i) {
        const QChar unit = text[i];
        const char16_t c = unit.unicode();
        const bool paired =
            (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ||
            (unit.isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate());
        if (c == u'\\')
            safe += QStringLiteral("\\\\");
        else if (c < 0x20 || c == 0x7f)
            safe += QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
        else if (IsControl(c) || (unit.isSurrogate() && !paired))
            safe += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
        else
            safe += unit;
    }
    if (looked < text.size())
        safe += QChar(kEllipsis);
    return safe;
}

} // namespace tuner

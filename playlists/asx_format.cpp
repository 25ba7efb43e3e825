// ASX metafiles as radio servers really send them: tags in any case, attribute values in any
// quotes or none, bare "&" in addresses, unclosed elements, scripts' warnings before the
// playlist. A forgiving tag scanner reads what it can instead of giving up at the first
// mistake the way an XML parser must.
#include "playlists/playlist_formats.h"

#include <QList>
#include <algorithm>

namespace tuner::playlist_formats {

namespace {

struct Attribute {
    QString name; // lower case
    QString value;
};

struct Token {
    enum class Kind { Text, StartTag, EndTag, End };
    Kind kind = Kind::End;
    QString name; // lower case, for tags
    QList<Attribute> attributes;
    QString text; // decoded, for text
};

bool IsSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool IsNameStart(QChar c) {
    return c.isLetter() || c == u'_' || c == u':';
}

bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u':' || c == u'-' || c == u'.';
}

// Entities a playlist writer may have used; anything else after "&" (an address's `&b=2`) is
// kept as written.
QString DecodeEntities(QStringView raw) {
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != u'&') {
            out += raw[i];
            continue;
        }
        // Looked for only as far as the longest entity reaches, so that a long run of bare "&"
        // costs no more than its length.
        const qsizetype found =
            raw.sliced(i + 1, std::min<qsizetype>(10, raw.size() - i - 1)).indexOf(u';');
        const qsizetype semicolon = found == -1 ? -1 : i + 1 + found;
        if (semicolon != -1) {
            const QStringView name = raw.sliced(i + 1, semicolon - i - 1);
            std::optional<char32_t> decoded;
            if (name.compare(u"amp", Qt::CaseInsensitive) == 0)
                decoded = U'&';
            else if (name.compare(u"lt", Qt::CaseInsensitive) == 0)
                decoded = U'<';
            else if (name.compare(u"gt", Qt::CaseInsensitive) == 0)
                decoded = U'>';
            else if (name.compare(u"quot", Qt::CaseInsensitive) == 0)
                decoded = U'"';
            else if (name.compare(u"apos", Qt::CaseInsensitive) == 0)
                decoded = U'\'';
            else if (name.size() > 1 && name[0] == u'#') {
                bool ok = false;
                const bool hex = name[1] == u'x' || name[1] == u'X';
                const uint code = name.sliced(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
                if (ok && code > 0 && code <= 0x10FFFF)
                    decoded = char32_t(code);
            }
            if (decoded) {
                out += QString::fromUcs4(&*decoded, 1);
                i = semicolon;
                continue;
            }
        }
        out += u'&';
    }
    return out;
}

// Splits the text into tags and the text between them, skipping comments, processing
// instructions and declarations. A tag it cannot make sense of is skipped and remembered as
// damage; the text ending inside a tag or comment is remembered as truncation.
class TagScanner {
public:
    explicit TagScanner(QStringView text) : m_text(text) {}

    bool truncated() const { return m_truncated; }
    bool damaged() const { return m_damaged; }

    Token next() {
        while (m_pos < m_text.size()) {
            if (m_text[m_pos] != u'<')
                return text(m_text.indexOf(u'<', m_pos));
            const QStringView rest = m_text.sliced(m_pos);
            if (rest.startsWith(u"<!--")) {
                if (!skipPast(u"-->"))
                    break;
            } else if (rest.startsWith(u"<![CDATA[")) {
                const qsizetype end = m_text.indexOf(u"]]>", m_pos);
                if (end == -1)
                    return truncate();
                Token token{Token::Kind::Text,
                            {},
                            {},
                            m_text.sliced(m_pos + 9, end - m_pos - 9).toString()};
                m_pos = end + 3;
                return token;
            } else if (rest.startsWith(u"<?")) {
                if (!skipPast(u"?>"))
                    break;
            } else if (rest.startsWith(u"<!")) {
                if (!skipPast(u">"))
                    break;
            } else if (rest.startsWith(u"</")) {
                return endTag();
            } else if (rest.size() > 1 && IsNameStart(rest[1])) {
                if (std::optional<Token> tag = startTag())
                    return *tag;
            } else {
                // A "<" that opens nothing ("a < b") is text.
                return text(m_text.indexOf(u'<', m_pos + 1));
            }
        }
        if (m_pos < m_text.size())
            return truncate();
        return {};
    }

private:
    Token text(qsizetype end) {
        if (end == -1)
            end = m_text.size();
        Token token{Token::Kind::Text, {}, {}, DecodeEntities(m_text.sliced(m_pos, end - m_pos))};
        m_pos = end;
        return token;
    }

    Token truncate() {
        m_truncated = true;
        m_pos = m_text.size();
        return {};
    }

    bool skipPast(QStringView end) {
        const qsizetype at = m_text.indexOf(end, m_pos);
        if (at == -1) {
            truncate();
            return false;
        }
        m_pos = at + end.size();
        return true;
    }

    QString name() {
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && IsNameChar(m_text[m_pos]))
            ++m_pos;
        return m_text.sliced(start, m_pos - start).toString().toLower();
    }

    void skipSpace() {
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos]))
            ++m_pos;
    }

    Token endTag() {
        m_pos += 2;
        Token token{Token::Kind::EndTag, name(), {}, {}};
        const qsizetype close = m_text.indexOf(u'>', m_pos);
        if (close == -1)
            return truncate();
        m_pos = close + 1;
        return token;
    }

    // Nothing if the tag is damaged beyond reading (it is then skipped).
    std::optional<Token> startTag() {
        ++m_pos;
        Token token{Token::Kind::StartTag, name(), {}, {}};
        for (;;) {
            skipSpace();
            if (m_pos >= m_text.size())
                return truncate();
            const QChar c = m_text[m_pos];
            if (c == u'>') {
                ++m_pos;
                return token;
            }
            if (c == u'/' || !IsNameStart(c)) {
                ++m_pos; // "/>" ends the tag next round; stray characters are dropped
                continue;
            }
            Attribute attribute{name(), {}};
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == u'=') {
                ++m_pos;
                skipSpace();
                std::optional<QString> value = attributeValue();
                if (m_truncated)
                    return Token{};
                if (!value) {
                    skipDamagedTag();
                    return std::nullopt;
                }
                attribute.value = DecodeEntities(*value);
            }
            token.attributes.append(attribute);
        }
    }

    // A value in double quotes, single quotes or none. A value whose closing quote is missing
    // runs to the end of the tag if the tag ends on the same line; otherwise it is damage.
    // One pass from the opening quote to the first quote, line end or "<", noting the first
    // ">" on the way: nothing is looked at twice, so that a tag of thousands of values, or a
    // line of unclosed quotes, is read in time proportional to its length.
    std::optional<QString> attributeValue() {
        if (m_pos >= m_text.size()) {
            truncate();
            return std::nullopt;
        }
        const QChar quote = m_text[m_pos];
        if (quote != u'"' && quote != u'\'') {
            const qsizetype start = m_pos;
            while (m_pos < m_text.size() && !IsSpace(m_text[m_pos]) && m_text[m_pos] != u'>')
                ++m_pos;
            return m_text.sliced(start, m_pos - start).toString();
        }
        const qsizetype start = m_pos + 1;
        qsizetype tagEnd = -1;
        qsizetype at = start;
        for (; at < m_text.size(); ++at) {
            const QChar c = m_text[at];
            if (c == quote) {
                m_pos = at + 1;
                return m_text.sliced(start, at - start).toString();
            }
            if (c == u'\n' || c == u'\r' || c == u'<')
                break;
            if (c == u'>' && tagEnd == -1)
                tagEnd = at;
        }
        if (tagEnd != -1) {
            QStringView value = m_text.sliced(start, tagEnd - start).trimmed();
            if (value.endsWith(u'/'))
                value.chop(1);
            m_pos = tagEnd;
            return value.trimmed().toString();
        }
        if (at == m_text.size())
            truncate();
        m_damageEnd = at;
        return std::nullopt;
    }

    // Reading resumes at the first "<" from where the damage was seen, never inside the tag
    // again: an unquoted value may hold a "<", and going back to it would read the same
    // attributes over and over.
    void skipDamagedTag() {
        m_damaged = true;
        const qsizetype next = m_text.indexOf(u'<', m_damageEnd);
        m_pos = next == -1 ? m_text.size() : next;
    }

    QStringView m_text;
    qsizetype m_pos = 0;
    qsizetype m_damageEnd = 0; // where the last damaged value's scan stopped
    bool m_truncated = false;
    bool m_damaged = false;
};

QString AttributeValue(const Token& tag, QStringView name) {
    for (const Attribute& attribute : tag.attributes)
        if (attribute.name == name)
            return attribute.value;
    return {};
}

bool IsTagDelimiter(QChar c) {
    return IsSpace(c) || c == u'>' || c == u'/';
}

// Builds the playlist from the tags: entries in order, refs in order within them, titles, and
// entry references. Elements it has no use for (param, moreinfo, banner, abstract, author,
// copyright, ...) pass by.
class AsxBuilder {
public:
    explicit AsxBuilder(const QUrl& base) : m_base(base) {}

    // False once the playlist has ended, or holds all the items it is read for.
    bool take(const Token& token) {
        switch (token.kind) {
        case Token::Kind::Text:
            if (m_title)
                *m_title += token.text;
            return true;
        case Token::Kind::StartTag:
            return startTag(token);
        case Token::Kind::EndTag:
            return endTag(token);
        case Token::Kind::End:
            break;
        }
        closeEntry();
        return false;
    }

    bool closed() const { return m_closed; }
    bool tooLarge() const { return m_refRoom < 0; }
    Playlist playlist() { return std::move(m_playlist); }

private:
    bool startTag(const Token& tag) {
        if (tag.name == u"title" && m_opened) {
            // The first title of the playlist or of an entry counts.
            QString& target = m_entry ? m_entry->title : m_playlist.title;
            m_title = target.isEmpty() ? &target : nullptr;
            return true;
        }
        m_title = nullptr;
        if (tag.name == u"asx") {
            m_opened = true;
        } else if (!m_opened) {
            // Whatever comes before the root (a script's warnings in HTML) is no part of it.
        } else if (tag.name == u"entry") {
            if (!closeEntry())
                return false;
            m_entry = PlaylistItem{};
            m_entryBase = m_base;
        } else if (tag.name == u"ref") {
            // Past the refs an entry is read for, the entry's other tags are only passed by.
            if (m_entry && m_entry->cut)
                return true;
            const std::optional<QUrl> ref =
                MakeRef(AttributeValue(tag, u"href"), currentBase(), m_refRoom);
            if (!ref)
                return true;
            if (m_entry)
                AddRef(*m_entry, *ref);
            else // a ref straight under <asx>: an entry of its own
                return AddItem(m_playlist, PlaylistItem{PlaylistItem::Kind::Media, {*ref}, {}});
        } else if (tag.name == u"entryref") {
            const std::optional<QUrl> ref =
                MakeRef(AttributeValue(tag, u"href"), currentBase(), m_refRoom);
            if (!ref)
                return true;
            // An entryref inside an entry (never valid) plays after it.
            return closeEntry() &&
                   AddItem(m_playlist, PlaylistItem{PlaylistItem::Kind::Playlist, {*ref}, {}});
        } else if (tag.name == u"base") {
            const std::optional<QUrl> base =
                MakeRef(AttributeValue(tag, u"href"), m_base, m_refRoom);
            // One without a host (`http:`, `file:///x/`) is no place for web refs: ignored.
            if (base && !base->isRelative() && !base->host().isEmpty())
                (m_entry ? m_entryBase : m_base) = *base;
        }
        return true;
    }

    bool endTag(const Token& tag) {
        if (tag.name == u"title")
            m_title = nullptr;
        else if (tag.name == u"entry")
            return closeEntry();
        else if (tag.name == u"asx" && m_opened) {
            closeEntry();
            m_closed = true;
            return false;
        }
        return true;
    }

    const QUrl& currentBase() const { return m_entry ? m_entryBase : m_base; }

    // False once the playlist holds all the items it is read for.
    bool closeEntry() {
        m_title = nullptr;
        if (!m_entry)
            return true;
        PlaylistItem entry = std::move(*m_entry);
        m_entry.reset();
        entry.title = entry.title.simplified();
        // An entry without a ref has nothing to play.
        return entry.refs.isEmpty() || AddItem(m_playlist, std::move(entry));
    }

    QUrl m_base;
    QUrl m_entryBase;
    Playlist m_playlist;
    std::optional<PlaylistItem> m_entry;
    QString* m_title = nullptr;
    qsizetype m_refRoom = kMaxPlaylistRefChars;
    bool m_opened = false;
    bool m_closed = false;
};

} // namespace

Claim ClaimAsx(QStringView head, bool final) {
    // A section header starts an INI-like file, never markup.
    if (head.trimmed().startsWith(u'['))
        return Claim::NotMine;
    // The root element anywhere in the head, so that a server script's warnings printed
    // before the playlist do not hide it.
    for (qsizetype at = head.indexOf(u"<asx", 0, Qt::CaseInsensitive); at != -1;
         at = head.indexOf(u"<asx", at + 1, Qt::CaseInsensitive)) {
        if (at + 4 == head.size())
            return final ? Claim::NotMine : Claim::NeedMore;
        if (IsTagDelimiter(head[at + 4]))
            return Claim::Mine;
    }
    return final ? Claim::NotMine : Claim::NeedMore;
}

ReadResult ReadAsx(QStringView text, const QUrl& base) {
    TagScanner scanner(text);
    AsxBuilder builder(base);
    while (builder.take(scanner.next())) {
    }
    if (builder.tooLarge())
        return PlaylistError::TooLarge;
    Playlist playlist = builder.playlist();
    playlist.title = playlist.title.simplified();
    if (!playlist.items.isEmpty())
        return playlist;
    // A cut or mangled file whose refs were lost is not an empty one; neither is one that
    // never reached its end.
    if (scanner.truncated() || scanner.damaged() || !builder.closed())
        return PlaylistError::Unreadable;
    return PlaylistError::Empty;
}

} // namespace tuner::playlist_formats

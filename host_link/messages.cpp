/*
 * Turns commands and events into bytes and back. A message is one tag byte, then fixed fields in
 * little-endian order, then at most one text with its length in front. Encode() picks a handler by
 * the variant's type and appends the fields through a Writer without checking their ranges; the
 * decoders read them in the same order through a Reader, which checks them. A decoder gives a
 * value only when the reads succeeded and used up all the bytes, so a field added on one side must
 * be added at the same place on the other.
 */
#include "host_link/messages.h"

#include "station_text/station_text.h"

#include <QtEndian>
#include <cstring>

namespace tuner::host_link {

namespace {

// The first byte of a message names it; commands and events never share a number, so a message
// sent the wrong way never decodes.
enum Tag : quint8 {
    // Values count up from here to kPing at 8, and from kRunning at 64 to kLog at 74. A tag put in
    // the middle renumbers those after it, so both ends must be built from the same list.
    kOpen = 1,
    kStop,
    kSetPaused,
    kSetVolume,
    kSetMuted,
    kUseFrames,
    kFrameTaken,
    kPing,
    kRunning = 64,
    kFileLoaded,
    kPlaybackStarted,
    kSoundProgressed,
    kBufferingChanged,
    kTitleChanged,
    kFileEnded,
    kVideoChanged,
    kFrameReady,
    kPong,
    kLog,
};

// Tokens are below 2^63 (MpvEngine::open).
constexpr quint64 kTokenLimit = quint64(1) << 63;
// Room left in a message for its one text, after the tag and the fixed fields.
constexpr qsizetype kTextRoom = kMaxMessageBytes - 64;

class Writer {
public:
    explicit Writer(quint8 tag) { m_bytes.append(char(tag)); }
    Writer& u8(quint8 value) {
        m_bytes.append(char(value));
        return *this;
    }
    Writer& u32(quint32 value) {
        char raw[4];
        qToLittleEndian(value, raw);
        m_bytes.append(raw, 4);
        return *this;
    }
    Writer& u64(quint64 value) {
        char raw[8];
        qToLittleEndian(value, raw);
        m_bytes.append(raw, 8);
        return *this;
    }
    Writer& i32(qint32 value) { return u32(quint32(value)); }
    // A length and the bytes, cut to the room a message has (never inside a UTF-8 character).
    Writer& bytes(QByteArrayView text) {
        // The limit is 8192 - 64 = 8128 bytes. If the first byte left out is a UTF-8 continuation
        // byte, the cut fell inside a character and moves back to its start: a three-byte
        // character starting at 8127 gives a size of 8127. A text that fits skips the loop, so the
        // byte past its end is not read.
        qsizetype size = std::min(text.size(), kTextRoom);
        while (size > 0 && size < text.size() && (quint8(text[size]) & 0xc0) == 0x80)
            --size;
        u32(quint32(size));
        m_bytes.append(text.data(), size);
        return *this;
    }
    QByteArray done() { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Reads fields front to back, and remembers failure: once m_ok is false it stays false, and
// further reads give zero or an empty view without moving on. Callers can therefore read all the
// fields and ask whole() once at the end. It only views the bytes, which must outlive it and the
// views that bytes() returns.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}
    quint8 u8() {
        if (!take(1))
            return 0;
        // take() has already moved m_at past the field, so the value lies just before it; the
        // wider reads below do the same.
        return quint8(m_bytes[m_at - 1]);
    }
    quint32 u32() {
        if (!take(4))
            return 0;
        return qFromLittleEndian<quint32>(m_bytes.data() + m_at - 4);
    }
    quint64 u64() {
        if (!take(8))
            return 0;
        return qFromLittleEndian<quint64>(m_bytes.data() + m_at - 8);
    }
    qint32 i32() { return qint32(u32()); }
    bool flag() {
        const quint8 value = u8();
        // Only 0 and 1 are well formed; 2 fails the whole message instead of counting as true.
        m_ok = m_ok && value <= 1;
        return value == 1;
    }
    quint64 token() {
        const quint64 value = u64();
        m_ok = m_ok && value < kTokenLimit;
        return value;
    }
    // Both ends of the range are allowed. A value outside it is still returned, with m_ok cleared,
    // so it must not be relied on before whole() has agreed.
    qint32 within(qint32 low, qint32 high) {
        const qint32 value = i32();
        m_ok = m_ok && value >= low && value <= high;
        return value;
    }
    QByteArrayView bytes() {
        const quint32 size = u32();
        // The length comes from the sender, so it is held against the bytes that are left before
        // the view is made: a length of 10 with 4 bytes left fails the message.
        if (!m_ok || size > quint32(m_bytes.size() - m_at)) {
            m_ok = false;
            return {};
        }
        m_at += size;
        return m_bytes.sliced(m_at - size, size);
    }
    // Whether everything read was well formed and nothing is left over.
    bool whole() const { return m_ok && m_at == m_bytes.size(); }

private:
    bool take(qsizetype count) {
        if (!m_ok || m_bytes.size() - m_at < count) {
            m_ok = false;
            return false;
        }
        m_at += count;
        return true;
    }

    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_ok = true;
};

// The reader comes by reference and is asked only in here, after the caller's arguments are
// evaluated. That is why a decoder can read a field inside the very call that checks it.
template <typename T> std::optional<T> Whole(const Reader& reader, T value) {
    return reader.whole() ? std::optional<T>(std::move(value)) : std::nullopt;
}

// Joins the lambdas into one object with a call operator for each type. std::visit needs a handler
// for every alternative, so a message type added to a variant without one does not compile.
template <typename... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };

} // namespace

// The field order is the wire format that DecodeCommand reads. SetVolume at 50 percent becomes
// five bytes: the tag 4, then 50, 0, 0, 0.
QByteArray Encode(const Command& command) {
    return std::visit(
        Overloaded{
            [](const command::Open& open) {
                return Writer(kOpen)
                    .u64(open.token)
                    .i32(open.openTimeoutMs)
                    .bytes(open.url.toEncoded())
                    .done();
            },
            [](const command::Stop&) { return Writer(kStop).done(); },
            [](const command::SetPaused& set) { return Writer(kSetPaused).u8(set.paused).done(); },
            [](const command::SetVolume& set) {
                return Writer(kSetVolume).i32(set.percent).done();
            },
            [](const command::SetMuted& set) { return Writer(kSetMuted).u8(set.muted).done(); },
            [](const command::UseFrames& use) {
                return Writer(kUseFrames).i32(use.width).i32(use.height).i32(use.stride).done();
            },
            [](const command::FrameTaken& taken) {
                return Writer(kFrameTaken).i32(taken.buffer).done();
            },
            [](const command::Ping& ping) { return Writer(kPing).u32(ping.serial).done(); },
        },
        command);
}

QByteArray Encode(const Event& event) {
    return std::visit(
        Overloaded{
            [](const event::Running& e) { return Writer(kRunning).i32(e.engines).done(); },
            [](const event::FileLoaded& e) { return Writer(kFileLoaded).u64(e.token).done(); },
            [](const event::PlaybackStarted& e) {
                return Writer(kPlaybackStarted).u64(e.token).done();
            },
            [](const event::SoundProgressed& e) {
                return Writer(kSoundProgressed).u64(e.token).done();
            },
            [](const event::BufferingChanged& e) {
                return Writer(kBufferingChanged).u64(e.token).u8(e.buffering).i32(e.percent).done();
            },
            [](const event::TitleChanged& e) {
                return Writer(kTitleChanged).u64(e.token).bytes(e.title.toUtf8()).done();
            },
            [](const event::FileEnded& e) {
                // Both enums travel as single bytes holding their numbers, so their numbering is
                // part of the format. The whole message takes 1 + 8 + 1 + 1 + 4 + 1 = 16 bytes.
                return Writer(kFileEnded)
                    .u64(e.token)
                    .u8(quint8(e.end.reason))
                    .u8(quint8(e.end.failure.kind))
                    .i32(e.end.failure.httpStatus)
                    .u8(e.end.endless)
                    .done();
            },
            [](const event::VideoChanged& e) { return Writer(kVideoChanged).u8(e.active).done(); },
            [](const event::FrameReady& e) { return Writer(kFrameReady).i32(e.buffer).done(); },
            [](const event::Pong& e) { return Writer(kPong).u32(e.serial).done(); },
            [](const event::Log& e) { return Writer(kLog).bytes(e.line.toUtf8()).done(); },
        },
        event);
}

// Event tags fall to the default case and give nothing. So does a right message with a byte too
// many: Stop is the tag alone, and two bytes starting with 2 are refused by whole().
std::optional<Command> DecodeCommand(QByteArrayView bytes) {
    if (bytes.isEmpty() || bytes.size() > kMaxMessageBytes)
        return std::nullopt;
    Reader reader(bytes);
    switch (reader.u8()) {
    case kOpen: {
        command::Open open;
        open.token = reader.token();
        // From no time at all up to one hour, in milliseconds.
        open.openTimeoutMs = reader.within(0, 3600 * 1000);
        open.url = QUrl::fromEncoded(reader.bytes().toByteArray(), QUrl::StrictMode);
        // A failed read gives empty bytes and so an invalid address, which ends here as well;
        // strict parsing refuses malformed addresses instead of mending them.
        if (!open.url.isValid())
            return std::nullopt;
        return Whole<Command>(reader, open);
    }
    case kStop:
        return Whole<Command>(reader, command::Stop{});
    case kSetPaused:
        return Whole<Command>(reader, command::SetPaused{reader.flag()});
    case kSetVolume:
        return Whole<Command>(reader, command::SetVolume{reader.within(0, 100)});
    case kSetMuted:
        return Whole<Command>(reader, command::SetMuted{reader.flag()});
    case kUseFrames: {
        command::UseFrames use;
        use.width = reader.within(1, kMaxFrameSide);
        use.height = reader.within(1, kMaxFrameSide);
        use.stride = reader.within(use.width * 4, kMaxFrameSide * 4 + 64);
        return Whole<Command>(reader, use);
    }
    case kFrameTaken:
        // Buffers are numbered from 0, so with two of them only 0 and 1 pass.
        return Whole<Command>(reader, command::FrameTaken{reader.within(0, kFrameBuffers - 1)});
    case kPing:
        return Whole<Command>(reader, command::Ping{reader.u32()});
    default:
        return std::nullopt;
    }
}

std::optional<Event> DecodeEvent(QByteArrayView bytes) {
    if (bytes.isEmpty() || bytes.size() > kMaxMessageBytes)
        return std::nullopt;
    Reader reader(bytes);
    switch (reader.u8()) {
    case kRunning:
        return Whole<Event>(reader, event::Running{reader.within(1, 2)});
    case kFileLoaded:
        return Whole<Event>(reader, event::FileLoaded{reader.token()});
    case kPlaybackStarted:
        return Whole<Event>(reader, event::PlaybackStarted{reader.token()});
    case kSoundProgressed:
        return Whole<Event>(reader, event::SoundProgressed{reader.token()});
    case kBufferingChanged: {
        event::BufferingChanged e;
        e.token = reader.token();
        e.buffering = reader.flag();
        e.percent = reader.within(0, 100);
        return Whole<Event>(reader, e);
    }
    case kTitleChanged: {
        event::TitleChanged e;
        e.token = reader.token();
        // The title's bytes go through the station text conversion before they become part of the
        // event, so receivers do not get them raw.
        e.title = StationTextFromUtf8(reader.bytes());
        return Whole<Event>(reader, e);
    }
    case kFileEnded: {
        event::FileEnded e;
        e.token = reader.token();
        const quint8 reason = reader.u8();
        const quint8 kind = reader.u8();
        e.end.failure.httpStatus = reader.within(0, 999);
        e.end.endless = reader.flag();
        // The numbers are compared before they are cast, so an unknown one does not become an enum
        // value. Failed and Unknown serve as the upper bounds: an enumerator numbered above them
        // would be refused here until the check is changed.
        if (reason > quint8(FileEnd::Reason::Failed) || kind > quint8(FailureKind::Unknown))
            return std::nullopt;
        e.end.reason = FileEnd::Reason(reason);
        e.end.failure.kind = FailureKind(kind);
        return Whole<Event>(reader, e);
    }
    case kVideoChanged:
        return Whole<Event>(reader, event::VideoChanged{reader.flag()});
    case kFrameReady:
        return Whole<Event>(reader, event::FrameReady{reader.within(0, kFrameBuffers - 1)});
    case kPong:
        return Whole<Event>(reader, event::Pong{reader.u32()});
    case kLog:
        // The line passes through LogSafe here, at decoding, so whoever takes the event gets the
        // treated text.
        return Whole<Event>(reader, event::Log{LogSafe(QString::fromUtf8(reader.bytes()))});
    default:
        return std::nullopt;
    }
}

} // namespace tuner::host_link

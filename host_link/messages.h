// What the window and the engine host say to each other: one message a datagram over their
// socket pair. The window's commands are the engine pair's interface; the host's events are the
// engine pair's signals, its pictures and its log lines. Whatever the host says is as untrusted
// as what a station sends (the host parses the network's bytes and may have been taken over):
// every field is decoded within bounds, text comes out as station text, and a message that does
// not decode is a host that misbehaves.
#pragma once

#include "playback/player_machine.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <optional>
#include <variant>

namespace tuner::host_link {

// The descriptor the host finds its end of the socket pair on.
inline constexpr int kHostSocketFd = 3;
// The largest message either side sends or accepts.
inline constexpr qsizetype kMaxMessageBytes = 8192;
// Buffers of pictures the window shares with the host: one shown, one being drawn.
inline constexpr int kFrameBuffers = 2;
// The largest picture the host is asked to draw, in pixels a side.
inline constexpr int kMaxFrameSide = 4096;

namespace command {
// As EnginePair::open.
struct Open {
    QUrl url;
    int openTimeoutMs = 0;
    quint64 token = 0;
    bool operator==(const Open&) const = default;
};
struct Stop {
    bool operator==(const Stop&) const = default;
};
struct SetPaused {
    bool paused = false;
    bool operator==(const SetPaused&) const = default;
};
struct SetVolume {
    int percent = 0;
    bool operator==(const SetVolume&) const = default;
};
struct SetMuted {
    bool muted = false;
    bool operator==(const SetMuted&) const = default;
};
// Pictures go into the shared memory that comes beside this message (kFrameBuffers buffers
// of `height` rows of `stride` bytes, one after the other), `width` pixels wide.
struct UseFrames {
    int width = 0;
    int height = 0;
    int stride = 0;
    bool operator==(const UseFrames&) const = default;
};
// The window has taken the picture in `buffer`: the host may draw into it again.
struct FrameTaken {
    int buffer = 0;
    bool operator==(const FrameTaken&) const = default;
};
// Answered by a Pong of the same serial from the host's event loop: a host that stops
// answering has hung.
struct Ping {
    quint32 serial = 0;
    bool operator==(const Ping&) const = default;
};
} // namespace command

using Command =
    std::variant<command::Open, command::Stop, command::SetPaused, command::SetVolume,
                 command::SetMuted, command::UseFrames, command::FrameTaken, command::Ping>;

namespace event {
// Another of the host's engines runs (inside its sandbox): `engines` run now.
struct Running {
    int engines = 1;
    bool operator==(const Running&) const = default;
};
struct FileLoaded {
    quint64 token = 0;
    bool operator==(const FileLoaded&) const = default;
};
struct PlaybackStarted {
    quint64 token = 0;
    bool operator==(const PlaybackStarted&) const = default;
};
struct SoundProgressed {
    quint64 token = 0;
    bool operator==(const SoundProgressed&) const = default;
};
struct BufferingChanged {
    quint64 token = 0;
    bool buffering = false;
    int percent = 0;
    bool operator==(const BufferingChanged&) const = default;
};
struct TitleChanged {
    quint64 token = 0;
    QString title;
    bool operator==(const TitleChanged&) const = default;
};
struct FileEnded {
    quint64 token = 0;
    FileEnd end;
    bool operator==(const FileEnded&) const = default;
};
// Whether the newest file's engine shows a picture.
struct VideoChanged {
    bool active = false;
    bool operator==(const VideoChanged&) const = default;
};
// A new picture is in `buffer`; the host draws no more into it until the window has taken it.
struct FrameReady {
    int buffer = 0;
    bool operator==(const FrameReady&) const = default;
};
struct Pong {
    quint32 serial = 0;
    bool operator==(const Pong&) const = default;
};
// A line for the developers' log.
struct Log {
    QString line;
    bool operator==(const Log&) const = default;
};
} // namespace event

using Event =
    std::variant<event::Running, event::FileLoaded, event::PlaybackStarted, event::SoundProgressed,
                 event::BufferingChanged, event::TitleChanged, event::FileEnded,
                 event::VideoChanged, event::FrameReady, event::Pong, event::Log>;

// A message as it goes over the socket: at most kMaxMessageBytes (an address or a title
// longer than its room is cut: the window never hands the host an address that long).
QByteArray Encode(const Command& command);
QByteArray Encode(const Event& event);
// The message, or nothing when the bytes are not one whole, well-formed message.
std::optional<Command> DecodeCommand(QByteArrayView bytes);
std::optional<Event> DecodeEvent(QByteArrayView bytes);

} // namespace tuner::host_link

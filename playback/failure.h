// Why a station could not be played, in the player's own words: what the status line names,
// whoever found it (the address resolver or the media engine).
#pragma once

namespace tuner {

enum class FailureKind {
    HostNotFound,
    ConnectionRefused,
    TimedOut,
    CertificateRejected, // a secure server whose certificate is not trusted (or not its own)
    HttpError,           // the server answered with an error status (httpStatus holds it)
    PlaylistUnreadable,  // the address led to a playlist nobody can make sense of
    PlaylistEmpty,       // a playlist that names nothing playable
    PlaylistLoop,        // playlists that lead back to themselves
    PlaylistTooLarge,    // a "playlist" far larger than any real one, or one whose playable refs
                         // lie past what one click tries (stream_resolver.h's caps)
    TooManyRedirects,    // the server's redirects go round in a loop, or on and on
    NoStream,            // the server took the connection and gave no stream (closed it)
    AddressRefused,      // a scheme or a local address the player will not open
    FormatNotSupported,  // the server sent something that is not a stream we can decode
    NoAudioOutput,       // the stream is fine, but no sound device could be opened
    ConnectionLost,      // the stream was playing and the server went away
    EngineStopped,       // the process the engine plays in died or stopped answering
    // The engine gave up without saying why. Stays last: what the engine host says is checked
    // against it.
    Unknown,
};

struct Failure {
    FailureKind kind = FailureKind::Unknown;
    int httpStatus = 0;
    bool operator==(const Failure&) const = default;
};

} // namespace tuner

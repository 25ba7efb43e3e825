// What plays the player's files, as the player sees it: the engine pair in the engine host's
// process, and the window's side of that host. What the player asks is carried out without
// waiting; what comes back is signalled on the thread the object lives on. Every signal about
// a file carries the token that file was opened with, so that news of a file opened before can
// be told from news of the newest.
#pragma once

#include "playback/player_machine.h"

#include <QObject>
#include <QUrl>

namespace tuner {

class MediaEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whatever is open stops, and `url` opens. `openTimeoutMs` bounds each network wait of the
    // new file. `token` must differ from the token of any file opened before and be below 2^63.
    virtual void open(const QUrl& url, int openTimeoutMs, quint64 token) = 0;
    // Stops the open file (and forgets one still waiting to be opened).
    virtual void stop() = 0;
    // Pauses or resumes; also what a newly opened file starts as.
    virtual void setPaused(bool paused) = 0;
    virtual void setVolume(int percent) = 0;
    virtual void setMuted(bool muted) = 0;

signals:
    // The stream is open and its format known.
    void fileLoaded(quint64 token);
    // Sound (or picture) comes out: first after opening, and again after every seek or gap.
    void playbackStarted(quint64 token);
    // The sound moved on by a second (its position, in whole seconds, changed).
    void soundProgressed(quint64 token);
    // Playback waits for data (`buffering`), with how full the wait's goal is.
    void bufferingChanged(quint64 token, bool buffering, int percent);
    void titleChanged(quint64 token, const QString& title);
    void fileEnded(quint64 token, const tuner::FileEnd& end);
};

} // namespace tuner

#include "engine/engine_pair.h"

#include "engine/mpv_engine.h"

#include <malloc.h>

namespace tuner {

namespace {

// How long after the last file began playing or was let go of the memory the engines no
// longer use is given back: never while a station opens.
constexpr int kGiveBackMs = 500;

} // namespace

EnginePair::EnginePair(QObject* parent) : EnginePair(nullptr, parent) {}

EnginePair::EnginePair(const MpvApi* api, QObject* parent) : MediaEngine(parent), m_api(api) {
    m_giveBack.setSingleShot(true);
    connect(&m_giveBack, &QTimer::timeout, this, [] { malloc_trim(0); });
    add(makeEngine());
}

std::unique_ptr<MpvEngine> EnginePair::makeEngine() const {
    return m_api ? std::make_unique<MpvEngine>(m_api, nullptr) : std::make_unique<MpvEngine>();
}

EnginePair::~EnginePair() = default;

void EnginePair::add(std::unique_ptr<MpvEngine> made) {
    MpvEngine* engine = made.get();
    m_engines[m_engines[0] ? 1 : 0] = std::move(made);
    connect(engine, &MpvEngine::running, this,
            [this, engine] { emit engineRunning(engine->api(), engine->handle()); });
    // The picture is the newest file's: the engine letting go of an older one has none to
    // show, whatever it says on its way out.
    connect(engine, &MpvEngine::videoActiveChanged, this, [this, engine](bool active) {
        if (engine == &current())
            emit videoChanged(engine->handle(), active);
    });
    // Both engines' answers go on as they come: each names its file by token, and the player
    // takes only those about the file it opened last.
    connect(engine, &MpvEngine::fileLoaded, this, &EnginePair::fileLoaded);
    connect(engine, &MpvEngine::playbackStarted, this, &EnginePair::playbackStarted);
    connect(engine, &MpvEngine::soundProgressed, this, &EnginePair::soundProgressed);
    connect(engine, &MpvEngine::bufferingChanged, this, &EnginePair::bufferingChanged);
    connect(engine, &MpvEngine::titleChanged, this, &EnginePair::titleChanged);
    connect(engine, &MpvEngine::fileEnded, this, &EnginePair::fileEnded);
    connect(engine, &MpvEngine::playbackStarted, this, &EnginePair::answered);
    connect(engine, &MpvEngine::fileEnded, this, &EnginePair::answered);
    // FFmpeg's lines are about the file being opened, which is the newest one's; and since
    // nothing orders the two engines' queues, an engine about to judge a file's end first has
    // the other's read, lest such a line still wait there.
    connect(engine, &MpvEngine::libraryLogLine, this,
            [this](const QString& line) { current().noteLogLine(line); });
    connect(engine, &MpvEngine::endsAhead, this, [this, engine] {
        for (const auto& other : m_engines)
            if (other && other.get() != engine)
                other->readLogNow();
    });
    // What was set before it was made.
    m_controls.replayTo(*engine);
}

void EnginePair::answered() {
    // The second engine once the first has answered for a file.
    if (!m_engines[1])
        add(makeEngine());
    // The C library keeps what a file's buffers held in its pools for the next file to reuse,
    // but never quite reuses it: after thousands of stations the tuner held more memory for
    // good. So the memory is handed back once things have settled (a station playing, or
    // none). Having the library hand back every large buffer as it was freed kept the memory
    // down too, but made every station's first sound later. (bench/README.md, "Figures behind
    // the code's choices".)
    m_giveBack.start(kGiveBackMs);
}

bool EnginePair::isRunning() const {
    return m_engines[0]->handle() != nullptr;
}

int EnginePair::runningCount() const {
    int count = 0;
    for (const auto& engine : m_engines)
        count += engine && engine->handle() ? 1 : 0;
    return count;
}

MpvEngine* EnginePair::otherRunning() const {
    MpvEngine* other = m_engines[1 - m_current].get();
    return other && other->handle() ? other : nullptr;
}

void EnginePair::open(const QUrl& url, int openTimeoutMs, quint64 token) {
    m_giveBack.stop();
    // The engines take turns: the one that held the old file lets go of it in its own time
    // while the other opens the new one. The exception comes with clicks faster than an engine
    // lets go: if the other engine is still letting go of an older file and this one is
    // already free, this one opens the new file itself.
    MpvEngine* other = otherRunning();
    if (other && (!other->holdsFile() || current().holdsFile())) {
        current().stop();
        m_current = 1 - m_current;
        emit videoChanged(other->handle(), false);
    }
    current().open(url, openTimeoutMs, token);
}

void EnginePair::stop() {
    for (const auto& engine : m_engines)
        if (engine)
            engine->stop();
}

void EnginePair::setPaused(bool paused) {
    m_controls.setPaused(paused);
    for (const auto& engine : m_engines)
        if (engine)
            engine->setPaused(paused);
}

void EnginePair::setVolume(int percent) {
    m_controls.setVolume(percent);
    for (const auto& engine : m_engines)
        if (engine)
            engine->setVolume(percent);
}

void EnginePair::setMuted(bool muted) {
    m_controls.setMuted(muted);
    for (const auto& engine : m_engines)
        if (engine)
            engine->setMuted(muted);
}

} // namespace tuner

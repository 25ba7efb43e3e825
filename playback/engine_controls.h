// What the player has set on its engines (pause, volume, mute), kept so that an engine that
// starts later (the pair's second engine, a new engine host) is told the same before it plays.
#pragma once

#include <optional>

namespace tuner {

class EngineControls {
public:
    void setPaused(bool paused) { m_paused = paused; }
    void setVolume(int percent) { m_volume = percent; }
    void setMuted(bool muted) { m_muted = muted; }

    // Tells `engine` (anything with setPaused, setVolume and setMuted) what was set: the
    // volume and mute once they were set at all, the pause only while paused (a new engine
    // starts unpaused).
    template <typename Engine> void replayTo(Engine& engine) const {
        if (m_volume)
            engine.setVolume(*m_volume);
        if (m_muted)
            engine.setMuted(*m_muted);
        if (m_paused)
            engine.setPaused(true);
    }

private:
    bool m_paused = false;
    std::optional<int> m_volume;
    std::optional<bool> m_muted;
};

} // namespace tuner

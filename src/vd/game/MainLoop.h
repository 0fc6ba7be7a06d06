#pragma once

#include <cstdint>
#include <functional>

#include <boost/shared_ptr.hpp>

namespace vd {

class GameManager;

// The game's frames: each updates every manager and system of the game manager it holds,
// handles the window's events and draws, until the window closes or an exception ends it.
class MainLoop {
public:
    // Milliseconds of a monotonic clock, from which the loop takes its frame times.
    using Clock = std::function<std::uint32_t()>;
    // Blocks for at least the given milliseconds.
    using Sleep = std::function<void(std::uint32_t)>;

    explicit MainLoop(boost::shared_ptr<GameManager> game);

    // Frames until the window closes, an exit is requested or an exception ends the loop.
    void run();

    // Tests replace them; an empty function brings back the real one.
    void setClock(Clock clock);
    void setSleep(Sleep sleep);
    // Without a window nothing else ends the loop: asked once a frame, where a window's
    // events would be taken; true ends it as a closed window does ("exit_game" first).
    void setStop(std::function<bool()> stop);

    // One frame; false when the loop is to end. Benchmarks drive frames one by one.
    bool frame(std::uint32_t frameTime);

private:
    // False when the window closed or an exit was requested.
    bool handleWindowEvents();
    void updateSubsystems(std::uint32_t frameTime);
    // Saves and unloads a hosted world, closes the window and drops every renderable.
    void endLoop();

    boost::shared_ptr<GameManager> m_game;
    Clock m_clock;
    Sleep m_sleep;
    std::function<bool()> m_stop;
};

// Registers run, the frames of a process without a window, into the current scope.
void exportMainLoop();

}  // namespace vd

#include "vd/game/MainLoop.h"

#include <array>
#include <chrono>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>

#include <boost/python.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Window/Event.hpp>

#include "vd/audio/AudioManager.h"
#include "vd/core/GameManager.h"
#include "vd/core/Role.h"
#include "vd/core/SceneManager.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/FileManager.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/frontend/Gameplay.h"
#include "vd/frontend/GuiManager.h"
#include "vd/frontend/SfmlEvent.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/network/Transport.h"
#include "vd/render/AnimationSystem.h"
#include "vd/render/ParticleSystem.h"
#include "vd/render/RenderSystem.h"
#include "vd/world/StateManager.h"

namespace bp = boost::python;

namespace vd {

namespace {

constexpr std::int32_t TICK_PERIOD = 3000;
constexpr std::uint32_t STANDALONE_FRAME = 13;

std::uint32_t steadyMilliseconds()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void sleepMilliseconds(std::uint32_t time)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(time));
}

// The error is always taken out of the interpreter, whether or not the record is written.
void warnScriptError(const char* context)
{
    std::string error = getPythonError();
    VD_WARN(context << error);
}

void logEngineException(const BasicException& exception)
{
    std::ostringstream stack;
    writeStackTrace(exception, stack);
    VD_ERROR(stack.str());
    if (const char* const* function = boost::get_error_info<boost::errinfo_api_function>(exception)) {
        std::cout << *function << std::endl;
        VD_ERROR("BasicException occured in " << *function);
    }
}

}  // namespace

MainLoop::MainLoop(boost::shared_ptr<GameManager> game) : m_game(std::move(game)) {}

void MainLoop::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void MainLoop::setSleep(Sleep sleep)
{
    m_sleep = std::move(sleep);
}

void MainLoop::setStop(std::function<bool()> stop)
{
    m_stop = std::move(stop);
}

void MainLoop::run()
{
    const Clock clock = m_clock ? m_clock : Clock(&steadyMilliseconds);
    // Unsigned arithmetic keeps frame times right across a wrap of the clock.
    const std::uint32_t start = clock();
    std::uint32_t previous = 0;
    for (;;) {
        const std::uint32_t elapsed = clock() - start;
        const std::uint32_t frameTime = elapsed - previous;
        previous = elapsed;
        try {
            if (!frame(frameTime)) {
                return;
            }
        } catch (const BasicException& exception) {
            logEngineException(exception);
            endLoop();
            return;
        } catch (const std::exception& exception) {
            VD_ERROR("Unexpected error caught during main loop: " << exception.what());
            endLoop();
            return;
        }
    }
}

bool MainLoop::frame(std::uint32_t frameTime)
{
    const bool standalone = role::isStandalone();
    GameManager& game = *m_game;
    util::Timer& tickCountdown = game.getTickCountdown();
    // A frame longer than the countdown's range still only empties it.
    tickCountdown.update(static_cast<std::int32_t>(
        std::min<std::uint32_t>(frameTime, std::numeric_limits<std::int32_t>::max())));

    game.getRenderSystem()->update(frameTime);
    game.getNetworkManager()->update(frameTime);
    game.getFileManager()->update();
    game.getStateManager()->update(m_game);

    if (!standalone && !handleWindowEvents()) {
        return false;
    }
    if (standalone && m_stop && m_stop()) {
        endLoop();
        return false;
    }

    try {
        game.getOnUpdate().invoke(frameTime);
    } catch (const bp::error_already_set&) {
        warnScriptError("Error during onUpdate: ");
    }
    if (tickCountdown.expired()) {
        try {
            (*game.getEvents())["tick"].invoke();
        } catch (const bp::error_already_set&) {
            warnScriptError("Error during tick: ");
        }
    }

    updateSubsystems(frameTime);

    // A script may have run the cleanup.
    if (boost::shared_ptr<SceneManager> scene = game.getSceneManager()) {
        scene->update(frameTime);
    }
    game.getAudioManager()->update(frameTime);
    game.getEntityManager()->update(frameTime);
    game.getParticleSystem()->update(frameTime);
    game.getNetworkManager()->service();

    if (!standalone) {
        game.getRenderSystem()->renderFrame();
    } else if (frameTime < STANDALONE_FRAME) {
        (m_sleep ? m_sleep : Sleep(&sleepMilliseconds))(STANDALONE_FRAME - frameTime);
    }

    if (tickCountdown.expired()) {
        tickCountdown.reset(TICK_PERIOD);
    }
    return true;
}

bool MainLoop::handleWindowEvents()
{
    GameManager& game = *m_game;
    boost::shared_ptr<sf::RenderWindow> window = game.getRenderSystem()->getWindow();
    if (!window) {
        return true;
    }
    sf::Event event;
    while (window->pollEvent(event)) {
        if (event.type == sf::Event::Closed || game.isExitRequested()) {
            endLoop();
            return false;
        }
        if (event.type == sf::Event::Resized) {
            game.getRenderSystem()->handleWindowResize();
        } else if (event.type == sf::Event::GainedFocus) {
            // Pages take their keyboard focus back as if the player had pressed Tab.
            sf::Event tab;
            tab.type = sf::Event::KeyPressed;
            tab.key = sf::Event::KeyEvent{sf::Keyboard::Tab, false, false, false, false};
            if (boost::shared_ptr<GuiManager> gui = game.getGuiManager()) {
                gui->handleEvent(tab);
            }
            game.setFocus(true);
        } else if (event.type == sf::Event::LostFocus) {
            game.setFocus(false);
        }
        if (boost::shared_ptr<SceneManager> scene = game.getSceneManager(); scene && isScriptEvent(event)) {
            scene->handleEvent(event);
        }
    }
    return true;
}

void MainLoop::updateSubsystems(std::uint32_t frameTime)
{
    GameManager& game = *m_game;
    const boost::shared_ptr<Subsystem> render = game.getRenderSystem();
    const boost::shared_ptr<Subsystem> animation = game.getAnimationSystem();
    // Copies: an update may register or unregister systems.
    std::vector<boost::shared_ptr<Subsystem>> subsystems;
    for (const auto& entry : game.getSubsystems()) {
        // The render system has had its update this frame; the animation system steps
        // with the input steps.
        if (entry.second && entry.second != render && entry.second != animation) {
            subsystems.push_back(entry.second);
        }
    }
    for (const boost::shared_ptr<Subsystem>& subsystem : subsystems) {
        subsystem->update(frameTime);
    }

    std::vector<bp::object> systems;
    for (const auto& entry : game.getSystems()) {
        systems.push_back(entry.second);
    }
    for (const bp::object& system : systems) {
        if (!hasattr(system, "update")) {
            continue;
        }
        try {
            system.attr("update")(frameTime);
        } catch (const bp::error_already_set&) {
            warnScriptError("Error while updating system: ");
        }
    }
}

void MainLoop::endLoop()
{
    // Also after an engine error: a hosted world saves itself here rather than being lost.
    (*m_game->getEvents())["exit_game"].invoke();
    boost::shared_ptr<RenderSystem> render = m_game->getRenderSystem();
    if (boost::shared_ptr<sf::RenderWindow> window = render->getWindow()) {
        window->close();
    }
    render->clearRenderables();
}

namespace {

volatile sig_atomic_t s_stopAsked = 0;

void askToStop(int)
{
    s_stopAsked = 1;
}

// While a script's loop runs, Ctrl-C and a service manager's SIGTERM end it between frames,
// so the hosted world saves itself. The interpreter's own handler would raise inside
// whichever script runs next, and the frame's guards would log that as the script's error.
class StopSignals {
public:
    StopSignals()
    {
        s_stopAsked = 0;
        struct sigaction action {};
        action.sa_handler = &askToStop;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
            sigaction(SIGNALS[i], &action, &m_previous[i]);
        }
    }
    ~StopSignals()
    {
        for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
            sigaction(SIGNALS[i], &m_previous[i], nullptr);
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static constexpr std::array<int, 2> SIGNALS{SIGINT, SIGTERM};
    std::array<struct sigaction, 2> m_previous{};
};

void runWithoutWindow()
{
    if (!role::isStandalone()) {
        raiseScriptError(PyExc_RuntimeError, "run is for a process without a window; the program runs its own loop");
    }
    // First, so a stop asked while the scene starts still lets the world save itself.
    StopSignals signals;
    boost::shared_ptr<GameManager> game = GameManager::get();
    // The world is played by the program's gameplay scene, which updates it; without a
    // window it has no player of its own.
    boost::shared_ptr<SceneManager> scenes = game->getSceneManager();
    if (!boost::dynamic_pointer_cast<Gameplay>(scenes->getActive())) {
        scenes->registerScene(States::GAMEPLAY, &createGameplayScene);
        scenes->transition(States::GAMEPLAY);
    }
    MainLoop loop(game);
    loop.setStop([&game] { return s_stopAsked != 0 || game->isExitRequested(); });
    loop.run();
    // The world has saved itself: its players are told now, not when they time out.
    std::shared_ptr<NetworkManager> network = game->getNetworkManager();
    std::shared_ptr<Server> server = network && role::isHost() ? network->getServer() : nullptr;
    if (server && server->getPeer()) {
        server->getPeer()->shutdown(server->getPeer()->goodbyeTime());
    }
}

}  // namespace

void exportMainLoop()
{
    bp::def("run", &runWithoutWindow,
            "Runs the game's frames in a process without a window (a host of its own), in the "
            "program's gameplay scene, until SIGINT (Ctrl-C) or SIGTERM arrives or a script calls "
            "game.exit(); the hosted world then saves itself, as when the program's window closes.");
}

}  // namespace vd

// The game manager's main loop and its ways back to a clean slate.
#include <chrono>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <boost/python.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Window/Event.hpp>

#include "vd/core/GameManager.h"
#include "vd/core/SceneManager.h"
#include "vd/core/StateManager.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/FileManager.h"
#include "vd/foundation/FontCache.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/frontend/AudioManager.h"
#include "vd/frontend/GuiManager.h"
#include "vd/frontend/SfmlEvent.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/AnimationSystem.h"
#include "vd/render/ParticleSystem.h"
#include "vd/render/RenderSystem.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Milliseconds from one "tick" event to the next, rounded up to whole frames: with frames of 13 ms
// the countdown runs out on the 231st, after 3003 ms.
constexpr std::int32_t TICK_PERIOD = 3000;
// Frame length in milliseconds that a process without a window aims for. A frameTime of 5 gives a
// sleep of 8, and from 13 on there is none; frameTime spans the previous pass of the loop, its
// sleep included.
constexpr std::uint32_t STANDALONE_FRAME = 13;

// The steady clock does not jump when the system time is changed. Cut to 32 bits, the count wraps
// about every 49.7 days.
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
    // The stored value is itself a C string, hence the pointer to a pointer. It is null when the
    // thrower attached no function name.
    if (const char* const* function = boost::get_error_info<boost::errinfo_api_function>(exception)) {
        std::cout << *function << std::endl;
        VD_ERROR("BasicException occured in " << *function);
    }
}

}  // namespace

// Takes effect at the next run, which picks its clock once at the start. An empty function selects
// the steady clock.
void GameManager::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

// Read afresh in each standalone frame that sleeps, so it can be changed while the loop runs. An
// empty function selects the thread's own sleep.
void GameManager::setSleep(Sleep sleep)
{
    m_sleep = std::move(sleep);
}

void GameManager::run()
{
    const Clock clock = m_clock ? m_clock : Clock(&steadyMilliseconds);
    // Unsigned arithmetic keeps frame times right across a wrap of the clock.
    const std::uint32_t start = clock();
    std::uint32_t previous = 0;
    for (;;) {
        // With a start of 4294967290 and a clock that has wrapped round to 4, the difference is
        // 10, as it should be.
        const std::uint32_t elapsed = clock() - start;
        const std::uint32_t frameTime = elapsed - previous;
        previous = elapsed;
        // bp::error_already_set does not derive from std::exception, so the handler for that type
        // does not take it. Script errors are therefore caught close to the script calls, in frame
        // and updateSubsystems.
        try {
            if (!frame(frameTime)) {
                // No endLoop here: handleWindowEvents has already called it before frame answers
                // false.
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

// Runs one pass: network, files and state first, then window events, script events and subsystems,
// then scene, audio, entities and particles, and drawing last, so that the picture shows this
// frame's changes. Returns false only when the window events ended the loop.
bool GameManager::frame(std::uint32_t frameTime)
{
    const bool standalone = NetworkManager::isStandalone();
    // A frame longer than the countdown's range still only empties it.
    m_tickCountdown.update(static_cast<std::int32_t>(
        std::min<std::uint32_t>(frameTime, std::numeric_limits<std::int32_t>::max())));

    m_render->update(frameTime);
    m_network->update(frameTime);
    m_file->update();
    m_state->update(shared_from_this());

    if (!standalone && !handleWindowEvents()) {
        return false;
    }

    try {
        m_onUpdate.invoke(frameTime);
    } catch (const bp::error_already_set&) {
        warnScriptError("Error during onUpdate: ");
    }
    // The tick comes after onUpdate and before the subsystems, whose updates can still see it
    // through isOnTick.
    if (m_tickCountdown.expired()) {
        try {
            (*m_events)["tick"].invoke();
        } catch (const bp::error_already_set&) {
            warnScriptError("Error during tick: ");
        }
    }

    updateSubsystems(frameTime);

    // A script may have run the cleanup.
    if (m_scene) {
        m_scene->update(frameTime);
    }
    m_audio->update(frameTime);
    m_entity->update(frameTime);
    m_particles->update(frameTime);

    if (!standalone) {
        m_render->renderFrame();
    } else if (frameTime < STANDALONE_FRAME) {
        (m_sleep ? m_sleep : Sleep(&sleepMilliseconds))(STANDALONE_FRAME - frameTime);
    }

    // Reset only now, because an earlier reset would make isOnTick false for the updates above.
    if (m_tickCountdown.expired()) {
        m_tickCountdown.reset(TICK_PERIOD);
    }
    return true;
}

bool GameManager::handleWindowEvents()
{
    boost::shared_ptr<sf::RenderWindow> window = m_render->getWindow();
    // Having no window is not a reason to stop, so the loop goes on.
    if (!window) {
        return true;
    }
    sf::Event event;
    while (window->pollEvent(event)) {
        if (event.type == sf::Event::Closed || m_exitRequested) {
            endLoop();
            // Leaves at once; events still queued are dropped together with the closed window.
            return false;
        }
        if (event.type == sf::Event::Resized) {
            m_render->handleWindowResize();
        } else if (event.type == sf::Event::GainedFocus) {
            // Pages take their keyboard focus back as if the player had pressed Tab.
            sf::Event tab;
            // The made-up key press goes to the gui alone. The scene is offered the original focus
            // event further down.
            tab.type = sf::Event::KeyPressed;
            tab.key = sf::Event::KeyEvent{sf::Keyboard::Tab, false, false, false, false};
            if (m_gui) {
                m_gui->handleEvent(tab);
            }
            m_hasFocus = true;
        } else if (event.type == sf::Event::LostFocus) {
            m_hasFocus = false;
        }
        // Tested for each event, since handling an earlier one may have run a script that called
        // cleanup.
        if (m_scene && isScriptEvent(event)) {
            m_scene->handleEvent(event);
        }
    }
    return true;
}

void GameManager::updateSubsystems(std::uint32_t frameTime)
{
    // Copies: an update may register or unregister systems.
    std::vector<boost::shared_ptr<Subsystem>> subsystems;
    for (const auto& entry : m_subsystems) {
        // The render system has had its update this frame; the animation system steps
        // with the input steps.
        if (entry.second && entry.second != m_render && entry.second != m_animation) {
            // Compared by pointer, so the two are left out under whatever name they are
            // registered.
            subsystems.push_back(entry.second);
        }
    }
    // A subsystem unregistered during this pass still gets its update from the copy, and one
    // registered meanwhile waits for the next frame.
    for (const boost::shared_ptr<Subsystem>& subsystem : subsystems) {
        subsystem->update(frameTime);
    }

    std::vector<bp::object> systems;
    for (const auto& entry : m_systems) {
        systems.push_back(entry.second);
    }
    for (const bp::object& system : systems) {
        // An update method is optional for script systems. This also passes over the None entries
        // that getSystem leaves for unknown names.
        if (!hasattr(system, "update")) {
            continue;
        }
        // Caught for each system separately, so one failing script does not keep the rest from
        // updating.
        try {
            system.attr("update")(frameTime);
        } catch (const bp::error_already_set&) {
            warnScriptError("Error while updating system: ");
        }
    }
}

// Raises the event before the window closes, so its listeners still find the window and the
// entities in place. The managers stay until cleanup.
void GameManager::endLoop()
{
    // Also after an engine error: a hosted world saves itself here rather than being lost.
    (*m_events)["exit_game"].invoke();
    if (boost::shared_ptr<sf::RenderWindow> window = m_render->getWindow()) {
        window->close();
    }
    m_render->clearRenderables();
}

void GameManager::cleanup()
{
    m_entity->reset();
    std::vector<boost::shared_ptr<Subsystem>> subsystems;
    for (const auto& entry : m_subsystems) {
        if (entry.second) {
            subsystems.push_back(entry.second);
        }
    }
    for (const boost::shared_ptr<Subsystem>& subsystem : subsystems) {
        subsystem->clear();
    }
    if (m_scene) {
        m_scene->clear();
    }
    // Emptied so that frame, if a script called this in the middle of it, skips the scene update.
    m_scene.reset();
    m_state->reset(shared_from_this());
    // Only a process with a window side has a gui to shut down. The pointer is dropped as well,
    // which makes a repeated cleanup pass over it.
    if (!NetworkManager::isStandalone() && m_gui) {
        m_gui->shutdown();
        m_gui.reset();
    }
    m_network->reset();
    FontCache::instance()->clean();
    // The process ends after this: writes still queued (a world saved on exit) finish first.
    m_file->flush();
}

void GameManager::reset()
{
    (*m_events)["unregistration"].invoke();
    // Comes after the event, whose listeners may still need the entities, and before the
    // registries lose the systems that serve them.
    m_entity->reset();
    m_subsystems.clear();
    m_systems.clear();
    m_data.clear();
}

void GameManager::reinitialize()
{
    m_events->reset();
    m_entity->reset();
    m_content->reset();
    m_subsystems.clear();
    m_systems.clear();
    m_network->reset();
    FontCache::instance()->clean();
    if (m_scene) {
        m_scene->clear();
    }
    // Must stay last: it makes the managers and systems anew, and the clearing above would
    // otherwise empty the new registries.
    initialize();
}

}  // namespace vd

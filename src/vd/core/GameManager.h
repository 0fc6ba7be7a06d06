#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/python/dict.hpp>
#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "util/Timer.h"
#include "vd/core/BasicSystem.h"
#include "vd/foundation/Event.h"
#include "vd/foundation/Vec2.h"
#include "vd/network/NetworkId.h"

namespace vd {

class AnimationSystem;
class AudioManager;
class ContentStash;
class DamageSystem;
class EntityManager;
class EventComponent;
class FileManager;
class GuiManager;
class NetworkManager;
class ParticleSystem;
class RenderSystem;
class SceneManager;
class StateManager;
class Subsystem;
class TimerSystem;

// The registry key of the subsystem classes that are looked up by class.
template <class T>
struct SubsystemKey;
template <>
struct SubsystemKey<BasicSystem> {
    static constexpr const char* value = "basic";
};
template <>
struct SubsystemKey<TimerSystem> {
    static constexpr const char* value = "timer";
};
template <>
struct SubsystemKey<DamageSystem> {
    static constexpr const char* value = "damage";
};
template <>
struct SubsystemKey<RenderSystem> {
    static constexpr const char* value = "render";
};
template <>
struct SubsystemKey<AnimationSystem> {
    static constexpr const char* value = "animation";
};

// The engine's central object: owns every manager and system, the registries of engine
// subsystems and script systems, and the named events. Always owned by a shared pointer.
class GameManager : public boost::enable_shared_from_this<GameManager>, private boost::noncopyable {
public:
    using SubsystemMap = util::Map<std::string, boost::shared_ptr<Subsystem>>;
    using SystemMap = util::Map<std::string, boost::python::object>;

    GameManager();
    ~GameManager();

    // The initialised singleton; the process stops when there is none yet.
    static boost::shared_ptr<GameManager> get();
    // The singleton as scripts see it (vardo.game), or None.
    static boost::python::object getScriptObject();

    // Makes every manager and system and publishes this manager as the singleton.
    void initialize();
    // Registers the core subsystems; the registration runs it after a reset.
    void registerCoreSubsystems();

    // The main loop: frames until the window closes or an exception ends it.
    void run();
    // Shutdown at the end of the process.
    void cleanup();
    // Empties the registries before a registration.
    void reset();
    // Makes every manager and system anew.
    void reinitialize();

    // Milliseconds of a monotonic clock, from which the main loop takes its frame times.
    using Clock = std::function<std::uint32_t()>;
    // Blocks for at least the given milliseconds.
    using Sleep = std::function<void(std::uint32_t)>;
    // Tests replace them; an empty function brings back the real one.
    void setClock(Clock clock);
    void setSleep(Sleep sleep);

    void registerSubsystem(boost::shared_ptr<Subsystem> subsystem, const std::string& name,
                           const std::string& component = std::string());
    void registerSubsystem(boost::shared_ptr<Subsystem> subsystem, const std::string& name,
                           const std::vector<std::string>& components);
    // Clears the subsystem and forgets it and its component keys; an unknown name does nothing.
    void unregisterSubsystem(const std::string& name);
    // The subsystem, or an empty pointer; never adds an entry.
    boost::shared_ptr<Subsystem> getSubsystem(const std::string& name) const;
    // The subsystem under the class's fixed key; a missing key raises vd::util::KeyError.
    template <class T>
    boost::shared_ptr<T> getSubsystem() const
    {
        return boost::static_pointer_cast<T>(m_subsystems.get(SubsystemKey<T>::value));
    }

    void registerSystem(const std::string& name, boost::python::object system);
    void unregisterSystem(const std::string& name);
    // The script system; an unknown name answers None and stays registered as None.
    boost::python::object getSystem(const std::string& name);
    bool hasSystem(const std::string& name) const;

    // A component kind made by the generic component system through the factory.
    void registerComponent(const std::string& key, const ComponentFactory& factory);

    bool isOnTick() const;
    void exit() { m_exitRequested = true; }
    bool isExitRequested() const { return m_exitRequested; }
    bool hasFocus() const { return m_hasFocus; }
    void setFocus(bool focus) { m_hasFocus = focus; }
    // False only while a focused page's text field has the keyboard.
    bool hasInputFocus() const;
    // The mouse relative to the window, in pixels; (0, 0) without a window.
    PixelVector getMousePosition() const;

    // Host only; elsewhere nothing happens. A system chat line to one peer.
    void sendMessage(const NetworkId& peer, const std::string& message);
    // Host only; elsewhere nothing happens. Logged, then sent to every peer.
    void broadcastMessage(const std::string& message);

    boost::shared_ptr<AudioManager> getAudioManager() const { return m_audio; }
    boost::shared_ptr<EntityManager> getEntityManager() const { return m_entity; }
    boost::shared_ptr<EventComponent> getEvents() const { return m_events; }
    std::shared_ptr<FileManager> getFileManager() const { return m_file; }
    boost::shared_ptr<GuiManager> getGuiManager() const { return m_gui; }
    boost::shared_ptr<ContentStash> getContentStash() const { return m_content; }
    std::shared_ptr<NetworkManager> getNetworkManager() const { return m_network; }
    boost::shared_ptr<SceneManager> getSceneManager() const { return m_scene; }
    boost::shared_ptr<StateManager> getStateManager() const { return m_state; }
    boost::shared_ptr<AnimationSystem> getAnimationSystem() const { return m_animation; }
    boost::shared_ptr<ParticleSystem> getParticleSystem() const { return m_particles; }
    boost::shared_ptr<BasicSystem> getBasicSystem() const { return m_basic; }
    boost::shared_ptr<RenderSystem> getRenderSystem() const { return m_render; }

    // Raised every frame with the frame time.
    Event& getOnUpdate() { return m_onUpdate; }
    // Free storage for scripts; always the same dictionary.
    boost::python::dict getData() const { return m_data; }
    util::Timer& getTickCountdown() { return m_tickCountdown; }
    const SubsystemMap& getSubsystems() const { return m_subsystems; }
    const SystemMap& getSystems() const { return m_systems; }

private:
    // One frame of the main loop; false when the loop is to end.
    bool frame(std::uint32_t frameTime);
    // False when the window closed or an exit was requested.
    bool handleWindowEvents();
    void updateSubsystems(std::uint32_t frameTime);
    // Saves and unloads a hosted world, closes the window and drops every renderable.
    void endLoop();

    void replaceResetListener(boost::python::object& current, boost::python::object replacement);

    boost::shared_ptr<AudioManager> m_audio;
    boost::shared_ptr<EntityManager> m_entity;
    boost::shared_ptr<EventComponent> m_events;
    Event m_onUpdate;
    // Held as its own script class holds it.
    std::shared_ptr<FileManager> m_file;
    boost::shared_ptr<GuiManager> m_gui;
    boost::shared_ptr<ContentStash> m_content;
    std::shared_ptr<NetworkManager> m_network;
    boost::shared_ptr<SceneManager> m_scene;
    boost::shared_ptr<StateManager> m_state;
    boost::shared_ptr<AnimationSystem> m_animation;
    boost::shared_ptr<ParticleSystem> m_particles;
    boost::shared_ptr<BasicSystem> m_basic;
    boost::shared_ptr<RenderSystem> m_render;
    SubsystemMap m_subsystems;
    SystemMap m_systems;
    bool m_hasFocus = true;
    bool m_exitRequested = false;
    util::Timer m_tickCountdown;
    boost::python::dict m_data;
    Clock m_clock;
    Sleep m_sleep;

    // The listeners this manager added to the network manager's onReset, so that a new
    // initialisation replaces them instead of piling up.
    boost::python::object m_particlesResetListener;
    boost::python::object m_audioResetListener;
};

// Registers Game into the current scope.
void exportGameManager();

}  // namespace vd

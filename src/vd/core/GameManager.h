#pragma once

#include <cstdint>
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

namespace vd {

class AnimationSystem;
class Assembly;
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

// The engine's central object: holds every manager and system, the registries of engine
// subsystems and script systems, the named events and the input-step counter. The
// managers of higher floors are made by the assembly (see Assembly.h). Always owned by a
// shared pointer.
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

    // The assembly of the process; set once, before the first initialisation.
    static void setAssembly(std::shared_ptr<Assembly> assembly);

    // The number of the current input step; 0 when the process starts. Only the
    // input-state manager advances and resets it.
    static std::uint32_t getStep();
    static void setStep(std::uint32_t step);

    // Publishes this manager as the singleton, then has the assembly make every manager
    // and system.
    void initialize();
    // Registers the core subsystems; the registration runs it after a reset.
    void registerCoreSubsystems();

    // Shutdown at the end of the process.
    void cleanup();
    // Empties the registries before a registration.
    void reset();
    // Makes every manager and system anew.
    void reinitialize();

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

    // For the assembly, which makes them.
    void setAudioManager(boost::shared_ptr<AudioManager> audio) { m_audio = std::move(audio); }
    void setEntityManager(boost::shared_ptr<EntityManager> entity) { m_entity = std::move(entity); }
    void setGuiManager(boost::shared_ptr<GuiManager> gui) { m_gui = std::move(gui); }
    void setNetworkManager(std::shared_ptr<NetworkManager> network) { m_network = std::move(network); }
    void setSceneManager(boost::shared_ptr<SceneManager> scene) { m_scene = std::move(scene); }
    void setStateManager(boost::shared_ptr<StateManager> state) { m_state = std::move(state); }
    void setAnimationSystem(boost::shared_ptr<AnimationSystem> animation) { m_animation = std::move(animation); }
    void setParticleSystem(boost::shared_ptr<ParticleSystem> particles) { m_particles = std::move(particles); }
    void setBasicSystem(boost::shared_ptr<BasicSystem> basic) { m_basic = std::move(basic); }
    void setRenderSystem(boost::shared_ptr<RenderSystem> render) { m_render = std::move(render); }
    // The listeners the assembly added to long-lived managers, so that a new assembly
    // replaces them instead of piling up.
    std::vector<boost::python::object>& getAssemblyListeners() { return m_assemblyListeners; }

    // Raised every frame with the frame time.
    Event& getOnUpdate() { return m_onUpdate; }
    // Free storage for scripts; always the same dictionary.
    boost::python::dict getData() const { return m_data; }
    util::Timer& getTickCountdown() { return m_tickCountdown; }
    const SubsystemMap& getSubsystems() const { return m_subsystems; }
    const SystemMap& getSystems() const { return m_systems; }

private:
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
    std::vector<boost::python::object> m_assemblyListeners;
};

// Registers Game into the current scope.
void exportGameManager();

}  // namespace vd

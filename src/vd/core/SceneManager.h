#pragma once

#include <cstdint>
#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "util/Map.h"
#include "vd/core/Scene.h"

namespace vd {

// Scene names; only Gameplay and Menu have factories.
namespace States {
inline const std::string GAMEPLAY = "Gameplay";
inline const std::string LOGO = "Logo";
inline const std::string MENU = "Menu";
}  // namespace States

using SceneFactory =
    boost::function<boost::shared_ptr<Scene>(const std::string&, boost::shared_ptr<GameManager>)>;

// Keeps the scene factories and the scenes made so far, by name, and the active scene.
class SceneManager {
public:
    explicit SceneManager(boost::shared_ptr<GameManager> game);

    void registerScene(const std::string& name, const SceneFactory& factory);
    bool hasScene(const std::string& name) const;

    // Hides the active scene, then makes, creates and shows a fresh scene of the name.
    // A name without a factory raises vd::util::KeyError and changes nothing.
    void transition(const std::string& name);

    // The scene stored under the active name; empty when there is none.
    boost::shared_ptr<Scene> getActive() const;
    const std::string& getActiveName() const { return m_active; }

    void update(std::uint32_t frameTime);
    void handleEvent(const sf::Event& event);

    // Drops every scene made so far; the factories and the active name stay.
    void clear();

private:
    // Weak: the game manager holds this one, and a strong pointer back would keep both,
    // with the whole engine they hold, after the game ends.
    boost::weak_ptr<GameManager> m_game;
    util::Map<std::string, boost::shared_ptr<Scene>> m_scenes;
    std::string m_active;
    util::Map<std::string, SceneFactory> m_factories;
};

// Registers SceneManager, States and Scene into the current scope.
void exportSceneManager();

}  // namespace vd

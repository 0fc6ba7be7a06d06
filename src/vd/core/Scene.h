#pragma once

#include <cstdint>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace sf {
class Event;
}

namespace vd {

class GameManager;

// One screen of the program (the menu, the game being played).
class Scene : public boost::enable_shared_from_this<Scene> {
public:
    Scene(const std::string& name, boost::shared_ptr<GameManager> game);
    virtual ~Scene() = default;

    virtual void create();
    virtual void update(std::uint32_t frameTime);
    virtual void handleEvent(const sf::Event& event);
    virtual void show();
    virtual void hide();

    const std::string& getName() const { return m_name; }
    boost::shared_ptr<GameManager> getGame() const { return m_game.lock(); }
    bool isShown() const { return m_shown; }

protected:
    std::string m_name;
    // The game holds its scenes, so a scene holding the game would keep both alive.
    boost::weak_ptr<GameManager> m_game;
    bool m_shown = true;
};

}  // namespace vd

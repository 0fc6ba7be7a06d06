#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <SFML/Graphics/Color.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/VertexArray.hpp>

#include "vd/foundation/Property.h"
#include "vd/render/KeptDrawing.h"
#include "vd/render/Renderable.h"

namespace vd {

class DataStream;

// Per channel from + (to - from) * t, truncated toward zero.
sf::Color lerpColor(const sf::Color& from, const sf::Color& to, float t);

// The world's game clock and the sky drawn from it: one game minute per second of frame
// time, a sky image with one column per hour (rows: top, bottom, background colour),
// blended towards the next hour and cross-faded when the image changes.
class WorldTime : public Renderable, public KeptDrawing {
public:
    static constexpr int HOURS_IN_DAY = 24;
    static constexpr int MINUTES_IN_HOUR = 60;
    static constexpr int TIME_IN_MINUTE = 1000;
    // The smallest sky image that has a column per hour and its three rows.
    static constexpr unsigned SKY_WIDTH = 24;
    static constexpr unsigned SKY_HEIGHT = 3;

    WorldTime();
    ~WorldTime() override;

    void advance(std::int32_t elapsed);

    int getHours() const { return hours.get(); }
    bool isDaytime() const;
    bool isNight() const;

    // Fades from the current sky to the image at path over transitionTime milliseconds.
    // The same path in other letter case does nothing; an image that cannot be read or
    // is too small is refused and the current sky kept.
    void setSkyImage(const std::string& path, std::uint32_t transitionTime);
    void handleResize(int width, int height);

    sf::Color getSkyColor(int hour, int row) const;
    void updateSky(int hour);

    void render(boost::shared_ptr<sf::RenderTarget> target) override;
    bool drawsAsBefore() override;

    // days, hours and minutes, 12 bytes.
    void write(DataStream& stream) const;
    void read(DataStream& stream);

    const sf::VertexArray& getVertices() const { return m_vertices; }
    std::int32_t getTransitionTime() const { return m_transitionTime; }

    // Milliseconds towards the next game minute.
    std::int32_t seconds = 0;
    PropertyInt days;
    PropertyInt hours;
    PropertyInt minutes;
    std::string skyPath;
    sf::Image previousSky;
    sf::Image currentSky;
    sf::Color backgroundColor;
    std::int32_t transitionRemaining = 0;

private:
    sf::VertexArray m_vertices;
    // The sky as last drawn.
    std::vector<sf::Vertex> m_drawn;
    std::int32_t m_transitionTime = 0;
};

// Registers WorldTime into the current scope.
void exportWorldTime();

}  // namespace vd

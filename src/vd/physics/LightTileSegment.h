#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace vd {

// Light levels are darkness: 0 is the brightest light, 128 unlit.
constexpr std::uint8_t LIGHT_DARK = 128;

// One quarter of a tile.
struct LightSubtile {
    std::uint8_t level = LIGHT_DARK;
    // 0, or 32 on the quarters of a wall tile that touch solid ground.
    std::uint8_t edge = 0;
    float red = 0;
    float green = 0;
    float blue = 0;
};

// One tile: a single level and colour until a quarter first differs, then four quarters
// that alone count. The quarters live inline so that a segment copies without allocating.
struct LightTile {
    // The quarter's level, or the tile's while it has no quarters.
    std::uint8_t getLevel(int subX, int subY) const
    {
        return m_hasSubtiles ? subtiles[subY * 2 + subX].level : level;
    }
    bool hasSubtiles() const { return m_hasSubtiles; }
    // The quarter for writing: the first write splits the tile into four copies of itself.
    LightSubtile& getSubtile(int subX, int subY)
    {
        if (!m_hasSubtiles) {
            splitSubtiles();
        }
        return subtiles[subY * 2 + subX];
    }
    void splitSubtiles()
    {
        subtiles.fill(LightSubtile{level, 0, red, green, blue});
        m_hasSubtiles = true;
    }

    std::uint8_t level = LIGHT_DARK;
    float red = 0;
    float green = 0;
    float blue = 0;
    // How much one step into this tile costs.
    std::uint8_t opacity = 0;
    // Quarter (x, y) at y * 2 + x; meaningful only once the tile has been split.
    std::array<LightSubtile, 4> subtiles{};

private:
    bool m_hasSubtiles = false;
};

// The light of one segment of 16 x 16 tiles.
struct LightTileSegment {
    static constexpr int SIZE = 16;
    // Milliseconds of a monotonic clock; tests replace it.
    using Clock = std::function<std::uint64_t()>;

    LightTileSegment();
    explicit LightTileSegment(std::uint32_t index);

    LightTile& getTile(int x, int y) { return tiles[y * SIZE + x]; }
    const LightTile& getTile(int x, int y) const { return tiles[y * SIZE + x]; }

    // Marks the segment as seen now.
    void see() { lastSeen = now(); }
    std::uint64_t getUnseenMilliseconds() const { return now() - lastSeen; }

    // An empty function brings back the real clock.
    static void setClock(Clock clock);
    static std::uint64_t now();

    std::uint32_t index = 0;
    // Tile (x, y) at y * 16 + x.
    std::array<LightTile, SIZE * SIZE> tiles{};
    std::uint64_t lastSeen = 0;
};

}  // namespace vd

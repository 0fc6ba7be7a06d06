#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <SFML/Graphics/Image.hpp>

namespace sf {
class Texture;
}

#include "vd/foundation/Vec2.h"

namespace vd {

// An image the engine draws, with the path it came from and, on demand, its opacity mask.
// Decoded on the CPU; the library texture is filled on first use, and only in a process
// with a window, so a host without a display still has sizes, pixels and masks.
class Texture {
public:
    using Mask = std::vector<std::vector<bool>>;

    Texture();
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Decodes the bytes; false (logged with the path) when they are no image, and the
    // texture stays 0 x 0.
    bool loadFromMemory(const void* data, std::size_t size, const boost::filesystem::path& path);
    // Stands in for the missing picture at path: one tile of magenta and black quarters, as
    // the tile layers draw a tile without a kind, plainly not a picture of the game's.
    void makePlaceholder(const boost::filesystem::path& path);

    // The library texture. A process without a window has none: BasicException.
    sf::Texture& get();
    const boost::filesystem::path& getPath() const { return m_path; }
    PixelVector getSize() const;
    std::uint32_t width() const;
    std::uint32_t height() const;
    // The pixels, read back from the library texture once it holds them.
    sf::Image copyToImage() const;
    // mask[x][y]: whether pixel (x, y) has any alpha. Built once, on the first call.
    const Mask& getMask();

private:
    // Made on first use: even an empty one needs a display for its GL context.
    std::unique_ptr<sf::Texture> m_texture;
    boost::filesystem::path m_path;
    Mask m_mask;
    // The decoded pixels until they are in the library texture.
    sf::Image m_image;
    bool m_uploaded = false;
};

// Registers Texture into the current scope.
void exportTexture();

}  // namespace vd

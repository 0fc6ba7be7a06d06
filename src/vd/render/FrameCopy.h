#pragma once

#include <cstdint>
#include <vector>

namespace sf {
class RenderTexture;
class RenderWindow;
class Texture;
}  // namespace sf

namespace vd {

// Whole-texture copies done by the driver, a plain copy where a textured quad would cost
// a pass of the renderer over every pixel. Each answers false, having done nothing, when
// the driver lacks what it needs; the caller then draws instead.

// Copies the pixels of from into to, a texture of the same size.
bool copyPixels(sf::RenderTexture& from, const sf::Texture& to);
// Puts the pixels of from onto the window's next frame, as a sprite of from drawn at the
// window's origin without blending would; from has the window's size.
bool copyToWindow(sf::RenderTexture& from, sf::RenderWindow& window);
// Reads the pixels of from, rows bottom up, 4 bytes a pixel.
bool readPixels(sf::RenderTexture& from, std::vector<std::uint8_t>& pixels);

}  // namespace vd

#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <SFML/Graphics/Image.hpp>

#include "vd/render/Texture.h"

namespace vd::test {

// A texture decoded from the image's PNG form, as the texture cache would load it, without
// leaving a file behind. Headless: the pixels stay on the CPU.
inline boost::shared_ptr<Texture> makeTexture(const sf::Image& image, const std::string& name = "made.png")
{
    const boost::filesystem::path file =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("vd-%%%%-%%%%.png");
    image.saveToFile(file.string());
    std::ifstream in(file.string(), std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    boost::system::error_code ignored;
    boost::filesystem::remove(file, ignored);
    auto texture = boost::make_shared<Texture>();
    texture->loadFromMemory(bytes.data(), bytes.size(), name);
    return texture;
}

// A width x height image, opaque where opaque(x, y) answers true, transparent elsewhere.
template <class Opaque>
sf::Image makeImage(unsigned width, unsigned height, Opaque opaque)
{
    sf::Image image;
    image.create(width, height, sf::Color::Transparent);
    for (unsigned x = 0; x < width; ++x) {
        for (unsigned y = 0; y < height; ++y) {
            if (opaque(x, y)) {
                image.setPixel(x, y, sf::Color::White);
            }
        }
    }
    return image;
}

}  // namespace vd::test

/*
 * Holds an image first as decoded pixels and later as an SFML texture. loadFromMemory or
 * makePlaceholder fills the pixels, and the first get() uploads them and drops the CPU copy.
 * m_uploaded says which side holds the picture, and the size, pixel and mask methods choose their
 * source by it, so they work before and after the upload.
 */
#include "vd/render/Texture.h"

#include <boost/python.hpp>
#include <SFML/Graphics/Texture.hpp>

#include "vd/foundation/Exception.h"

#include "vd/foundation/Log.h"
#include "vd/foundation/Sizes.h"
#include "vd/network/NetworkManager.h"

namespace bp = boost::python;

namespace vd {

Texture::Texture() = default;
Texture::~Texture() = default;

bool Texture::loadFromMemory(const void* data, std::size_t size, const boost::filesystem::path& path)
{
    // Set before decoding, so a texture that failed to decode can still tell its path.
    m_path = path;
    if (!m_image.loadFromMemory(data, size)) {
        VD_ERROR("Could not decode the image " << printable(path.string()));
        return false;
    }
    return true;
}

void Texture::makePlaceholder(const boost::filesystem::path& path)
{
    m_path = path;
    const auto side = static_cast<unsigned>(Sizes::TILE);
    const unsigned half = side / 2;
    m_image.create(side, side, sf::Color::Black);
    for (unsigned x = 0; x < side; ++x) {
        for (unsigned y = 0; y < side; ++y) {
            // Paints two opposite quarters. With a side of 4, half is 2: pixels (0, 0) and (3, 3)
            // turn magenta, while (3, 0) stays black.
            if ((x < half) == (y < half)) {
                m_image.setPixel(x, y, sf::Color::Magenta);
            }
        }
    }
    // Makes the next get() upload the placeholder, and until then lets the sizes come from
    // m_image.
    m_uploaded = false;
}

sf::Texture& Texture::get()
{
    if (!m_texture) {
        // Without a window there is no display to make a GL context on.
        if (NetworkManager::isStandalone()) {
            BOOST_THROW_EXCEPTION(BasicException() << boost::errinfo_api_function("Texture::get without a window"));
        }
        m_texture = std::make_unique<sf::Texture>();
    }
    // An image of width 0 is not uploaded, so the caller gets an empty texture. After a failed
    // upload the pixels are kept, and the next call tries again.
    if (!m_uploaded && m_image.getSize().x > 0) {
        if (m_texture->loadFromImage(m_image)) {
            m_uploaded = true;
            m_image = sf::Image();
        } else {
            VD_ERROR("Could not make a texture of the image " << printable(m_path.string()));
        }
    }
    return *m_texture;
}

PixelVector Texture::getSize() const
{
    return PixelVector(static_cast<int>(width()), static_cast<int>(height()));
}

std::uint32_t Texture::width() const
{
    // After the upload m_image is empty, so the size has to come from the texture.
    return m_uploaded ? m_texture->getSize().x : m_image.getSize().x;
}

std::uint32_t Texture::height() const
{
    return m_uploaded ? m_texture->getSize().y : m_image.getSize().y;
}

sf::Image Texture::copyToImage() const
{
    return m_uploaded ? m_texture->copyToImage() : m_image;
}

const Texture::Mask& Texture::getMask()
{
    // An empty mask means not built yet; an image of width 0 passes here on each call, at almost
    // no cost.
    if (!m_mask.empty()) {
        return m_mask;
    }
    // After an upload this copies the pixels back from the graphics card, which is slow and a
    // reason to keep the mask.
    const sf::Image image = copyToImage();
    const sf::Vector2u size = image.getSize();
    m_mask.reserve(size.x);
    for (unsigned x = 0; x < size.x; ++x) {
        std::vector<bool>& column = m_mask.emplace_back(size.y);
        for (unsigned y = 0; y < size.y; ++y) {
            column[y] = image.getPixel(x, y).a != 0;
        }
    }
    return m_mask;
}

namespace {

std::string texturePath(const Texture& texture)
{
    return texture.getPath().string();
}

}  // namespace

void exportTexture()
{
    // The reference returned by get keeps the owning Texture alive for as long as the script holds
    // it.
    bp::class_<Texture, boost::shared_ptr<Texture>, boost::noncopyable>("Texture", bp::no_init)
        .def("get", &Texture::get, bp::return_internal_reference<>(),
             "The library texture; an error in a process without a window.")
        .def("getPath", &texturePath, "The path the image was loaded from.")
        .def("getSize", &Texture::getSize, "The size in pixels.")
        .add_property("width", &Texture::width)
        .add_property("height", &Texture::height);
}

}  // namespace vd

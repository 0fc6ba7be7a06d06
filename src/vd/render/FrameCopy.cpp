#include "vd/render/FrameCopy.h"

#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <SFML/OpenGL.hpp>
#include <SFML/Window/Context.hpp>

namespace vd {

namespace {

constexpr GLenum TEXTURE_2D = 0x0DE1;
constexpr GLenum TEXTURE_BINDING_2D = 0x8069;
constexpr GLenum RGBA = 0x1908;
constexpr GLenum UNSIGNED_BYTE = 0x1401;
constexpr GLenum PACK_ALIGNMENT = 0x0D05;
constexpr GLenum DRAW_FRAMEBUFFER = 0x8CA9;
constexpr GLbitfield COLOR_BUFFER_BIT = 0x4000;
constexpr GLenum NEAREST = 0x2600;

// The engine does not link the GL library itself: the entry points come from the driver.
struct Gl {
    void(APIENTRY* getIntegerv)(GLenum, GLint*) = nullptr;
    void(APIENTRY* bindTexture)(GLenum, GLuint) = nullptr;
    void(APIENTRY* copyTexSubImage2D)(GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei) = nullptr;
    void(APIENTRY* readPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;
    void(APIENTRY* pixelStorei)(GLenum, GLint) = nullptr;
    void(APIENTRY* bindFramebuffer)(GLenum, GLuint) = nullptr;
    void(APIENTRY* blitFramebuffer)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield,
                                    GLenum) = nullptr;

    template <class F>
    static void load(F& function, const char* name)
    {
        function = reinterpret_cast<F>(sf::Context::getFunction(name));
    }
};

// Loaded in the first context that asks; the driver's entry points serve every context.
const Gl& gl()
{
    static const Gl loaded = [] {
        Gl made;
        Gl::load(made.getIntegerv, "glGetIntegerv");
        Gl::load(made.bindTexture, "glBindTexture");
        Gl::load(made.copyTexSubImage2D, "glCopyTexSubImage2D");
        Gl::load(made.readPixels, "glReadPixels");
        Gl::load(made.pixelStorei, "glPixelStorei");
        Gl::load(made.bindFramebuffer, "glBindFramebuffer");
        if (made.bindFramebuffer == nullptr) {
            Gl::load(made.bindFramebuffer, "glBindFramebufferEXT");
        }
        Gl::load(made.blitFramebuffer, "glBlitFramebuffer");
        if (made.blitFramebuffer == nullptr) {
            Gl::load(made.blitFramebuffer, "glBlitFramebufferEXT");
        }
        return made;
    }();
    return loaded;
}

}  // namespace

bool copyPixels(sf::RenderTexture& from, const sf::Texture& to)
{
    const sf::Vector2u size = from.getSize();
    if (to.getSize() != size || to.getNativeHandle() == 0 || !from.setActive(true)) {
        return false;
    }
    const Gl& g = gl();
    if (!g.getIntegerv || !g.bindTexture || !g.copyTexSubImage2D) {
        return false;
    }
    // The texture binding is restored: the render targets keep their own note of it.
    GLint bound = 0;
    g.getIntegerv(TEXTURE_BINDING_2D, &bound);
    g.bindTexture(TEXTURE_2D, to.getNativeHandle());
    g.copyTexSubImage2D(TEXTURE_2D, 0, 0, 0, 0, 0, static_cast<GLsizei>(size.x), static_cast<GLsizei>(size.y));
    g.bindTexture(TEXTURE_2D, static_cast<GLuint>(bound));
    return true;
}

bool copyToWindow(sf::RenderTexture& from, sf::RenderWindow& window)
{
    const sf::Vector2u size = from.getSize();
    const Gl& g = gl();
    if (window.getSize() != size || !g.bindFramebuffer || !g.blitFramebuffer) {
        return false;
    }
    // The window's context first: the texture then binds its framebuffer in that context,
    // whose own framebuffer is the window's.
    if (!window.setActive(true) || !from.setActive(true)) {
        return false;
    }
    g.bindFramebuffer(DRAW_FRAMEBUFFER, 0);
    const auto width = static_cast<GLint>(size.x);
    const auto height = static_cast<GLint>(size.y);
    // Both keep their rows bottom up, as the window shows a render texture's.
    g.blitFramebuffer(0, 0, width, height, 0, 0, width, height, COLOR_BUFFER_BIT, NEAREST);
    // Unbinds the texture's framebuffer: the window draws the overlay next.
    return window.setActive(true);
}

bool readPixels(sf::RenderTexture& from, std::vector<std::uint8_t>& pixels)
{
    const sf::Vector2u size = from.getSize();
    const Gl& g = gl();
    if (!g.readPixels || !g.pixelStorei || !from.setActive(true)) {
        return false;
    }
    pixels.resize(static_cast<std::size_t>(size.x) * size.y * 4);
    g.pixelStorei(PACK_ALIGNMENT, 4);
    g.readPixels(0, 0, static_cast<GLsizei>(size.x), static_cast<GLsizei>(size.y), RGBA, UNSIGNED_BYTE,
                 pixels.data());
    return true;
}

}  // namespace vd

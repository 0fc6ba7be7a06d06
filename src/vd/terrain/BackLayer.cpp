/*
 * Crossfades a realm's background between two sets of images. A transition swaps the two details,
 * fills the one now current and starts a countdown. Each update runs the countdown down and turns
 * it into opposite alphas for the pair, so a new fade becomes visible with the next update. Script
 * calls pass through scriptTransition, which checks the whole list of paths before the layer is
 * touched.
 */
#include "vd/terrain/BackLayer.h"

#include <algorithm>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/foundation/AssetCache.h"
#include "vd/foundation/ScriptError.h"
#include "vd/render/RenderSystem.h"
#include "vd/render/TextureCache.h"
#include "vd/terrain/BackLayerDetails.h"

namespace bp = boost::python;

namespace vd {

// Both details are made here and later only swapped, so the other methods use them without a null
// test.
BackLayer::BackLayer(LayerType type, const RealmSize& realmSize, boost::shared_ptr<RenderSystem> renderSystem)
    : Layer(type, realmSize)
    , m_renderSystem(std::move(renderSystem))
    , m_current(boost::make_shared<BackLayerDetails>())
    , m_previous(boost::make_shared<BackLayerDetails>())
{
}

BackLayer::~BackLayer() = default;

void BackLayer::render(boost::shared_ptr<sf::RenderTarget>) {}

void BackLayer::updateView(const Vector& offset, float zoom)
{
    m_previous->updateView(offset, zoom, m_realmSize);
    m_current->updateView(offset, zoom, m_realmSize);
}

void BackLayer::update(std::uint32_t elapsed)
{
    // A signed 32-bit value minus an unsigned one would wrap instead of going below zero, so the
    // subtraction is done in 64 bits and then cut at 0.
    m_remaining = static_cast<std::int32_t>(std::max<std::int64_t>(std::int64_t{m_remaining} - elapsed, 0));
    // A duration of 0 gives ratio 0, which shows the current details in full and avoids a division
    // by zero.
    const float ratio = m_duration != 0 ? static_cast<float>(m_remaining) / static_cast<float>(m_duration) : 0.0f;
    // With 750 of 1000 ms left the ratio is 0.75: the previous details get alpha 191 and the
    // current ones 64.
    m_previous->tint.a = static_cast<sf::Uint8>(ratio * 255);
    m_current->tint.a = static_cast<sf::Uint8>(255 - m_previous->tint.a);
}

void BackLayer::transition(std::uint32_t time, const std::vector<std::string>& paths, float offset,
                           const Vector& scroll, const Vector& center, const Vector& move)
{
    // The images shown so far become the previous ones, and the older details are reused for the
    // new strip.
    std::swap(m_current, m_previous);
    m_current->images = paths;
    m_current->y = offset;
    m_current->scroll = scroll;
    // front() needs a first path. With an empty list the old width stays, and the details draw
    // nothing for lack of images.
    if (!paths.empty()) {
        m_current->imageWidth = static_cast<std::uint32_t>(RenderSystem::getImageSize(paths.front()).x);
    }
    m_current->setViewCenter(center);
    m_current->updateView(move, 0.0f, m_realmSize);
    const auto signedTime = static_cast<std::int32_t>(time);
    m_duration = m_remaining = signedTime > 0 ? signedTime : 0;
}

void BackLayer::setColor(const sf::Color& color)
{
    for (BackLayerDetails* details : {m_current.get(), m_previous.get()}) {
        // Each details object keeps its own alpha, because update uses it for the fade.
        details->tint = sf::Color(color.r, color.g, color.b, details->tint.a);
    }
}

void BackLayer::addToRenderSystem(std::uint32_t priority)
{
    if (m_renderSystem) {
        m_renderSystem->addRenderable(m_previous, priority - 1);
        m_renderSystem->addRenderable(m_current, priority);
    }
}

void BackLayer::removeFromRenderSystem()
{
    if (m_renderSystem) {
        m_renderSystem->removeRenderable(m_previous);
        m_renderSystem->removeRenderable(m_current);
    }
}

namespace {

void scriptTransition(BackLayer& layer, std::uint32_t time, const bp::object& paths, float offset,
                      const Vector& scroll, const Vector& center, const Vector& move)
{
    // A Python str is iterable too, so it would otherwise be read as a list of one-character
    // paths.
    if (PyUnicode_Check(paths.ptr()) || PyBytes_Check(paths.ptr())) {
        raiseScriptError(PyExc_TypeError, "BackLayer.transition takes a list of paths");
    }
    std::vector<std::string> images;
    for (bp::stl_input_iterator<bp::object> it(paths), end; it != end; ++it) {
        bp::extract<std::string> path(*it);
        if (!path.check()) {
            raiseScriptError(PyExc_TypeError, "BackLayer.transition: every path must be a string");
        }
        images.push_back(path());
        // Scripts draw the packages' images only.
        AssetCache::requireInsideMods(TextureCache::instance()->redirect(images.back()), "BackLayer::transition");
    }
    layer.transition(time, images, offset, scroll, center, move);
}

}  // namespace

void exportBackLayer()
{
    // Layer has to be registered first, as Boost.Python looks up the base when it makes the class.
    bp::class_<BackLayer, bp::bases<Layer>, boost::shared_ptr<BackLayer>, boost::noncopyable>("BackLayer",
                                                                                              bp::no_init)
        .def("transition", &scriptTransition,
             (bp::arg("time"), bp::arg("paths"), bp::arg("offset"), bp::arg("scroll"), bp::arg("center"),
              bp::arg("move")),
             "Crossfades to the images over time milliseconds.")
        .def("setColor", &BackLayer::setColor, (bp::arg("color")), "Tints the layer; the crossfade stays.");
}

}  // namespace vd

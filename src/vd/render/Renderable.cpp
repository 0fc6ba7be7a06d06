#include "vd/render/Renderable.h"

#include <cmath>

#include <boost/python.hpp>
#include <SFML/Graphics/Drawable.hpp>
#include <SFML/Graphics/RenderTarget.hpp>

#include "vd/core/ScriptOwned.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

namespace {

float snapAxis(float center, float size)
{
    float half = std::floor(size / 2.0f);
    float d = center - half;
    d = d > 0 ? std::floor(d + 0.5f) : std::ceil(d - 0.5f);
    return half + d;
}

}  // namespace

Renderable::Renderable() = default;

Renderable::~Renderable() = default;

void Renderable::updateView(const Vector& offset, float zoom)
{
    viewCenter.x += scroll.x * offset.x;
    viewCenter.y += scroll.y * offset.y;
    sf::Vector2f center(viewCenter.x, viewCenter.y);
    if (pixelSnap) {
        // The top-left corner lands on a whole pixel.
        center.x = snapAxis(viewCenter.x, m_view.getSize().x);
        center.y = snapAxis(viewCenter.y, m_view.getSize().y);
    }
    m_view.setCenter(center);
    if (zoom != 0.0f) {
        m_view.zoom(zoom);
    }
}

Rect Renderable::getViewport() const
{
    const sf::Vector2f& center = m_view.getCenter();
    const sf::Vector2f& size = m_view.getSize();
    return Rect(center.x - size.x / 2, center.y - size.y / 2, size.x, size.y);
}

void Renderable::setViewCenter(const Vector& point)
{
    viewCenter = Vector(scroll.x * point.x, scroll.y * point.y);
    m_view.setCenter(viewCenter.x, viewCenter.y);
}

namespace {

// The engine side of a renderable class written in script. The script object owns it and
// every engine pointer to it keeps the script object alive (see ScriptOwned.h); it holds
// no counted reference to its own script object, which would never be freed. Overrides
// are looked up on every call, so methods added to the class later are honoured.
class RenderableWrap : public Renderable, public bp::wrapper<Renderable> {
public:
    explicit RenderableWrap(PyObject* self) { bp::detail::initialize_wrapper(self, this); }

    // A failing render, a missing one included, costs that renderable its frame only.
    void render(boost::shared_ptr<sf::RenderTarget> target) override
    {
        try {
            bp::call_method<void>(bp::detail::wrapper_base_::get_owner(*this), "render", target);
        } catch (const bp::error_already_set&) {
            logPythonError("Renderable render error");
        }
    }

    void updateView(const Vector& offset, float zoom) override
    {
        if (bp::override method = get_override("updateView")) {
            method(offset, zoom);
            return;
        }
        Renderable::updateView(offset, zoom);
    }

    void baseUpdateView(const Vector& offset, float zoom) { Renderable::updateView(offset, zoom); }
};

}  // namespace

}  // namespace vd

namespace boost::python {
template <>
struct has_back_reference<vd::RenderableWrap> : mpl::true_ {};
}  // namespace boost::python

namespace vd {

namespace {

void scriptUpdateView(Renderable& renderable, const Vector& offset, float zoom)
{
    // A script subclass reaching its base must not find its own override again.
    if (auto* wrap = dynamic_cast<RenderableWrap*>(&renderable)) {
        wrap->baseUpdateView(offset, zoom);
    } else {
        renderable.updateView(offset, zoom);
    }
}

sf::View getViewCopy(const Renderable& renderable)
{
    return renderable.getView();
}

void setView(Renderable& renderable, const sf::View& view)
{
    renderable.getView() = view;
}

void drawPlain(sf::RenderTarget& target, const sf::Drawable& drawable)
{
    target.draw(drawable);
}

void drawWithStates(sf::RenderTarget& target, const sf::Drawable& drawable, const sf::RenderStates& states)
{
    target.draw(drawable, states);
}

}  // namespace

void exportRenderable()
{
    using bp::arg;
    bp::class_<sf::View>("sfView", bp::init<>())
        .def("getCenter", &sf::View::getCenter, bp::return_value_policy<bp::copy_const_reference>())
        .def("getSize", &sf::View::getSize, bp::return_value_policy<bp::copy_const_reference>());

    bp::class_<sf::RenderTarget, boost::shared_ptr<sf::RenderTarget>, boost::noncopyable>("sfRenderTarget",
                                                                                          bp::no_init)
        .def("draw", &drawPlain, (arg("self"), arg("drawable")), "Draws with the default render states.")
        .def("draw", &drawWithStates, (arg("self"), arg("drawable"), arg("states")));

    bp::class_<RenderableWrap, boost::noncopyable>("Renderable", bp::init<>())
        .def("render", bp::pure_virtual(&Renderable::render), (arg("self"), arg("target")),
             "Draws into the target, whose view is already this renderable's view.")
        .def("getView", static_cast<sf::View& (Renderable::*)()>(&Renderable::getView),
             bp::return_internal_reference<>(), "The view, by reference.")
        .def("getViewport", &Renderable::getViewport, "The view's rectangle in world pixels.")
        .def("setViewCenter", &Renderable::setViewCenter, (arg("self"), arg("point")),
             "Centres the view on the point times the scroll factors.")
        .def("updateView", &scriptUpdateView, (arg("self"), arg("offset"), arg("zoom")),
             "Moves the camera by the offset times the scroll factors; a zoom other than 0 scales the view.")
        .def_readonly("priority", &Renderable::priority)
        .def_readwrite("scroll", &Renderable::scroll)
        .add_property("view", &getViewCopy, &setView);
    boost::python::to_python_converter<boost::shared_ptr<Renderable>,
                                       script::SharedToScript<Renderable, RenderableWrap>, true>();
}

}  // namespace vd

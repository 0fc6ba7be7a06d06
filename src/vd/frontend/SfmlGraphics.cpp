/*
 * Gives scripts the drawing types: blend modes, transforms, textures, shaders, render states and
 * drawables, as Boost.Python classes made by exportSfmlGraphics. Drawing runs both ways: a
 * script's draw call enters drawOn, goes through the SFML target, and for a drawable written in
 * script comes back out in DrawableWrap::draw. SFML keeps raw pointers to textures and shaders, so
 * the registrations tie the lifetime of those Python objects to the object that points at them.
 * Work that needs a GL context asks hasDisplay first, and changes to textures and shaders are
 * reported to RenderSystem::inputsChanged.
 */
#include <memory>
#include <string>

#include <boost/python.hpp>

#include <SFML/Graphics/RenderStates.hpp>
#include <SFML/Graphics/RenderTarget.hpp>
#include <SFML/Graphics/Shader.hpp>
#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <SFML/Graphics/Transform.hpp>
#include <SFML/Graphics/Transformable.hpp>
#include <SFML/Graphics/Vertex.hpp>
#include <SFML/Graphics/VertexArray.hpp>

#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/frontend/DrawableWrap.h"
#include "vd/frontend/InputDevices.h"
#include "vd/frontend/SfmlModule.h"
#include "vd/render/RenderSystem.h"

namespace bp = boost::python;

namespace vd {

// The way from C++ back into script: SFML calls this virtual method when a target draws a
// script-made drawable, and it forwards to the Python method. An exception raised there leaves as
// bp::error_already_set, through the SFML draw call, to whoever started the drawing.
void DrawableWrap::draw(sf::RenderTarget& target, sf::RenderStates states) const
{
    // Only a draw defined by a Python subclass counts as an override. The draw registered on
    // Drawable itself does not, so a subclass without its own ends in NotImplementedError.
    bp::override method = get_override("draw");
    if (!method) {
        PyErr_SetString(PyExc_NotImplementedError, "Drawable.draw must be provided by the drawable");
        bp::throw_error_already_set();
    }
    // bp::ptr passes the target by reference, since a render target cannot be copied. The Python
    // object made for it holds a bare pointer, so a script must not keep it beyond the target's
    // life. The states are passed as a copy.
    method(bp::ptr(&target), states);
}

namespace {

// The blend modes scripts name; SFML 2.5 makes them structs.
enum class ScriptBlendMode { BlendAlpha, BlendAdd, BlendMultiply, BlendNone };

// BlendAlpha has no case of its own: it shares the default with a value outside the enumeration,
// so every input gives a usable mode.
sf::BlendMode toBlendMode(ScriptBlendMode mode)
{
    switch (mode) {
    case ScriptBlendMode::BlendAdd:
        return sf::BlendAdd;
    case ScriptBlendMode::BlendMultiply:
        return sf::BlendMultiply;
    case ScriptBlendMode::BlendNone:
        return sf::BlendNone;
    default:
        return sf::BlendAlpha;
    }
}

// A mode scripts have no name for reads as the default, alpha blending.
ScriptBlendMode fromBlendMode(const sf::BlendMode& mode)
{
    // The comparison covers all factors and equations of the mode. A mode such as (One,
    // OneMinusSrcAlpha) matches none of the three and reads as BlendAlpha, so reading a mode and
    // writing it back can change it.
    if (mode == sf::BlendAdd) {
        return ScriptBlendMode::BlendAdd;
    }
    if (mode == sf::BlendMultiply) {
        return ScriptBlendMode::BlendMultiply;
    }
    if (mode == sf::BlendNone) {
        return ScriptBlendMode::BlendNone;
    }
    return ScriptBlendMode::BlendAlpha;
}

// Raises a Python RuntimeError instead of letting SFML end the process. The argument opens the
// message as its subject: "A texture" gives "A texture needs a display". It has to run before the
// SFML object is constructed, because the constructor already asks for a GL context.
void requireDisplay(const char* what)
{
    // SFML 2.5 aborts the process when it cannot open a display for a GL context.
    if (!hasDisplay()) {
        // The temporary string lives until the end of this statement, and Python copies the text,
        // so the c_str() pointer is valid long enough.
        PyErr_SetString(PyExc_RuntimeError, (std::string(what) + " needs a display").c_str());
        bp::throw_error_already_set();
    }
}

// Registered as Drawable.draw and inherited by Sprite and VertexArray. The target is taken as a
// plain object so that a wrong argument, None included, gets this function's own TypeError rather
// than Boost's signature mismatch text.
void drawOn(sf::Drawable& self, bp::object target, const sf::RenderStates& states)
{
    // Building the extractor converts nothing yet. check() has to come before the call below,
    // which would otherwise raise Boost's own error.
    bp::extract<sf::RenderTarget&> renderTarget(target);
    if (!renderTarget.check()) {
        PyErr_SetString(PyExc_TypeError, "draw needs a render target");
        bp::throw_error_already_set();
    }
    renderTarget().draw(self, states);
}

// Stands in for the constructor in Python. The raw pointer is handed to bp::make_constructor,
// whose holder takes ownership and deletes the texture with the Python object.
sf::Texture* makeTexture()
{
    requireDisplay("A texture");
    return new sf::Texture();
}

// What a script changes in a texture or shader is drawn from the next frame on, also where
// the frame would otherwise keep what it drew before.
bool createTexture(sf::Texture& texture, unsigned width, unsigned height)
{
    // Reported before the attempt and whatever its result, so a failed create also makes the next
    // frame draw anew.
    RenderSystem::inputsChanged();
    // The order matters: without a display the && stops here and SFML is not called, so the script
    // gets False.
    return hasDisplay() && texture.create(width, height);
}

// An empty area, which is the registered default, makes SFML load the whole image. The result is
// False for a file that cannot be loaded as well as for a missing display.
bool loadTexture(sf::Texture& texture, const std::string& file, const sf::IntRect& area)
{
    RenderSystem::inputsChanged();
    return hasDisplay() && texture.loadFromFile(file, area);
}

// Returns the same pointer type that the Shader class is registered to be held by, so the Python
// object shares ownership of the shader directly.
std::shared_ptr<sf::Shader> makeShader()
{
    requireDisplay("A shader");
    return std::make_shared<sf::Shader>();
}

// SFML needs a GL context to answer this, so the display is asked first. It is static in Python: a
// script can ask before making a shader, which would raise without a display.
bool isShaderAvailable()
{
    return hasDisplay() && sf::Shader::isAvailable();
}

// No display check is needed for a shader a script made, as makeShader has already insisted on
// one. This wrapper also fixes the overload that takes a vertex and a fragment shader together.
bool loadShaderFiles(sf::Shader& shader, const std::string& vertex, const std::string& fragment)
{
    RenderSystem::inputsChanged();
    return shader.loadFromFile(vertex, fragment);
}

// The counterpart of loadShaderFiles for source text: both strings are GLSL sources, not file
// names.
bool loadShaderText(sf::Shader& shader, const std::string& vertex, const std::string& fragment)
{
    RenderSystem::inputsChanged();
    return shader.loadFromMemory(vertex, fragment);
}

const char* const SETS_UNIFORM = "Sets the uniform; the next frame draws with it.";

// Makes a plain function out of each setParameter overload, with the change report in front. The
// argument types belong to the outer template so that they are known before Set is deduced:
// ShaderParameter<float, float>::set<&S::setParameter> can then only mean the overload with a name
// and two floats. A new uniform type needs just one more registration naming its arguments.
template <class... Args>
struct ShaderParameter {
    template <void (sf::Shader::*Set)(const std::string&, Args...)>
    static void set(sf::Shader& shader, const std::string& name, Args... values)
    {
        RenderSystem::inputsChanged();
        (shader.*Set)(name, values...);
    }
};

// Lets the script enumeration stand wherever SFML takes a blend mode.
void blendModeFromScript()
{
    // Boost converts an argument in two stages: convertible says whether the object fits, then
    // construct builds the C++ value. Both go by the registered enumeration, so an object that is
    // no BlendMode is refused and Boost can try another overload.
    struct Convert {
        // The returned pointer serves only as a yes; null means no. No Python error is set here,
        // because a refusal is a normal part of overload resolution.
        static void* convertible(PyObject* object)
        {
            return bp::extract<ScriptBlendMode>(object).check() ? object : nullptr;
        }
        // Runs only after convertible has agreed, so the extraction here does not need its own
        // check.
        static void construct(PyObject* object, bp::converter::rvalue_from_python_stage1_data* data)
        {
            // Boost provides this raw memory inside its own conversion record; the value is built
            // in place and Boost destroys it after the call.
            void* storage = reinterpret_cast<bp::converter::rvalue_from_python_storage<sf::BlendMode>*>(data)->storage.bytes;
            new (storage) sf::BlendMode(toBlendMode(bp::extract<ScriptBlendMode>(object)()));
            // Pointing convertible at the storage tells Boost where the finished value is and that
            // it has one to destroy. It must therefore come after the construction.
            data->convertible = storage;
        }
    };
    // Registered for the whole process and appended, so converters for sf::BlendMode that were
    // there earlier are tried first.
    bp::converter::registry::push_back(&Convert::convertible, &Convert::construct, bp::type_id<sf::BlendMode>());
}

// The property goes through the enumeration in both directions, so a script reads one of the
// registered names and not an SFML structure.
ScriptBlendMode getBlendMode(const sf::RenderStates& states)
{
    return fromBlendMode(states.blendMode);
}

void setBlendMode(sf::RenderStates& states, ScriptBlendMode mode)
{
    states.blendMode = toBlendMode(mode);
}

// Stores only the pointer; None from the script arrives as null and clears the texture. Keeping
// the texture alive is left to the call policy the property is registered with, so registering
// this function without that policy would leave the pointer dangling.
void setTexture(sf::RenderStates& states, const sf::Texture* texture)
{
    states.texture = texture;
}

// The same contract as setTexture: null clears the shader, and the registration's call policy
// keeps it alive.
void setShader(sf::RenderStates& states, const sf::Shader* shader)
{
    states.shader = shader;
}

// The casts pick one overload each, as the address of an overloaded method is ambiguous without
// them.
void exportTransform()
{
    using T = sf::Transform;
    using V = sf::Vector2f;
    // The changing methods return a reference to the transform itself. Python gets a copy of it:
    // t.rotate(90) changes t, and the object it returns is independent of t from then on.
    auto self = bp::return_value_policy<bp::copy_non_const_reference>();
    bp::class_<T>("Transform", "A 3x3 transform; the changing methods return the result.", bp::init<>())
        .def("combine", &T::combine, self, bp::arg("transform"))
        .def("getInverse", &T::getInverse)
        .def("rotate", static_cast<T& (T::*)(float)>(&T::rotate), self, bp::arg("angle"))
        .def("rotate", static_cast<T& (T::*)(float, float, float)>(&T::rotate), self,
             (bp::arg("angle"), bp::arg("centerX"), bp::arg("centerY")))
        .def("rotate", static_cast<T& (T::*)(float, const V&)>(&T::rotate), self,
             (bp::arg("angle"), bp::arg("center")))
        .def("scale", static_cast<T& (T::*)(float, float)>(&T::scale), self,
             (bp::arg("scaleX"), bp::arg("scaleY")))
        .def("scale", static_cast<T& (T::*)(float, float, float, float)>(&T::scale), self,
             (bp::arg("scaleX"), bp::arg("scaleY"), bp::arg("centerX"), bp::arg("centerY")))
        .def("scale", static_cast<T& (T::*)(const V&)>(&T::scale), self, bp::arg("factors"))
        .def("scale", static_cast<T& (T::*)(const V&, const V&)>(&T::scale), self,
             (bp::arg("factors"), bp::arg("center")))
        .def("translate", static_cast<T& (T::*)(float, float)>(&T::translate), self, (bp::arg("x"), bp::arg("y")))
        .def("translate", static_cast<T& (T::*)(const V&)>(&T::translate), self, bp::arg("offset"))
        .def("transformPoint", static_cast<V (T::*)(float, float) const>(&T::transformPoint),
             (bp::arg("x"), bp::arg("y")))
        .def("transformPoint", static_cast<V (T::*)(const V&) const>(&T::transformPoint), bp::arg("point"))
        .def("transformRect", &T::transformRect, bp::arg("rectangle"));
}

// Registered as a class of its own because Sprite names it as a base and takes over these methods.
void exportTransformable()
{
    using T = sf::Transformable;
    using V = sf::Vector2f;
    // The getters return references into the object. Copying them means that changing the vector
    // from getPosition does not move the object; a script has to pass it to setPosition.
    auto copy = bp::return_value_policy<bp::copy_const_reference>();
    bp::class_<T>("Transformable", bp::init<>())
        .def("getOrigin", &T::getOrigin, copy)
        .def("getScale", &T::getScale, copy)
        .def("getPosition", &T::getPosition, copy)
        .def("getRotation", &T::getRotation)
        .def("getTransform", &T::getTransform, copy)
        .def("getInverseTransform", &T::getInverseTransform, copy)
        .def("setOrigin", static_cast<void (T::*)(float, float)>(&T::setOrigin), (bp::arg("x"), bp::arg("y")))
        .def("setOrigin", static_cast<void (T::*)(const V&)>(&T::setOrigin), bp::arg("origin"))
        .def("setScale", static_cast<void (T::*)(float, float)>(&T::setScale), (bp::arg("x"), bp::arg("y")))
        .def("setScale", static_cast<void (T::*)(const V&)>(&T::setScale), bp::arg("factors"))
        .def("setPosition", static_cast<void (T::*)(float, float)>(&T::setPosition), (bp::arg("x"), bp::arg("y")))
        .def("setPosition", static_cast<void (T::*)(const V&)>(&T::setPosition), bp::arg("position"))
        .def("move", static_cast<void (T::*)(float, float)>(&T::move), (bp::arg("x"), bp::arg("y")))
        .def("move", static_cast<void (T::*)(const V&)>(&T::move), bp::arg("offset"))
        .def("scale", static_cast<void (T::*)(float, float)>(&T::scale), (bp::arg("x"), bp::arg("y")))
        .def("scale", static_cast<void (T::*)(const V&)>(&T::scale), bp::arg("factor"))
        .def("setRotation", &T::setRotation, bp::arg("angle"))
        .def("rotate", &T::rotate, bp::arg("angle"));
}

void exportTextureAndShader()
{
    // no_init drops the default constructor, leaving makeTexture as the only __init__. The default
    // for area becomes a Python object right at this registration, so sfIntRect must be known by
    // then; registerSfmlModule exports the rectangles earlier for that.
    bp::class_<sf::Texture>("sfTexture", "An image on the graphics card; needs a display.", bp::no_init)
        .def("__init__", bp::make_constructor(&makeTexture))
        .def("create", &createTexture, (bp::arg("width"), bp::arg("height")), "Success; False without a display.")
        .def("loadFromFile", &loadTexture, (bp::arg("filename"), bp::arg("area") = sf::IntRect()),
             "Success; False without a display.");

    using S = sf::Shader;
    // Positions count from self: 1 is the shader, 2 the name, 3 the texture. Each call adds a
    // texture to keep, and it is released only with the shader, even if another texture has taken
    // its uniform.
    auto keepArgument = bp::with_custodian_and_ward<1, 3>();
    // sf::Shader cannot be copied, so noncopyable is required here; without it Boost would try to
    // generate a copying conversion.
    bp::class_<S, std::shared_ptr<S>, boost::noncopyable>("Shader", "A GL shader; needs a display.", bp::no_init)
        .def("__init__", bp::make_constructor(&makeShader))
        .def("loadFromFile", &loadShaderFiles, (bp::arg("vertexShaderFilename"), bp::arg("fragmentShaderFilename")),
             "Compiles the program from the files; success.")
        .def("loadFromMemory", &loadShaderText, (bp::arg("vertexShader"), bp::arg("fragmentShader")),
             "Compiles the program from the sources; success.")
        .def("setParameter", &ShaderParameter<float>::set<&S::setParameter>,
             (bp::arg("name"), bp::arg("x")),
             SETS_UNIFORM)
        .def("setParameter", &ShaderParameter<float, float>::set<&S::setParameter>,
             (bp::arg("name"), bp::arg("x"), bp::arg("y")),
             SETS_UNIFORM)
        .def("setParameter", &ShaderParameter<float, float, float>::set<&S::setParameter>,
             (bp::arg("name"), bp::arg("x"), bp::arg("y"), bp::arg("z")),
             SETS_UNIFORM)
        .def("setParameter",
             &ShaderParameter<float, float, float, float>::set<&S::setParameter>,
             (bp::arg("name"), bp::arg("x"), bp::arg("y"), bp::arg("z"), bp::arg("w")),
             SETS_UNIFORM)
        .def("setParameter", &ShaderParameter<const sf::Vector2f&>::set<&S::setParameter>,
             (bp::arg("name"), bp::arg("vector")),
             SETS_UNIFORM)
        .def("setParameter", &ShaderParameter<const sf::Vector3f&>::set<&S::setParameter>,
             (bp::arg("name"), bp::arg("vector")),
             SETS_UNIFORM)
        .def("setParameter", &ShaderParameter<const sf::Color&>::set<&S::setParameter>,
             (bp::arg("name"), bp::arg("color")),
             SETS_UNIFORM)
        .def("setParameter", &ShaderParameter<const sf::Transform&>::set<&S::setParameter>,
             (bp::arg("name"), bp::arg("transform")),
             SETS_UNIFORM)
        // The shader samples the texture itself, so the texture lives while the shader does.
        .def("setParameter", &ShaderParameter<const sf::Texture&>::set<&S::setParameter>,
             keepArgument, (bp::arg("name"), bp::arg("texture")),
             SETS_UNIFORM)
        .def("isAvailable", &isShaderAvailable, "Whether shaders work here; False without a display.")
        .staticmethod("isAvailable");
    // The render system hands out its shaders (getShader) under boost's pointer.
    bp::register_ptr_to_python<boost::shared_ptr<S>>();
}

// Policy positions count self as 1. In the full constructor blendMode is 2, transform 3, texture 4
// and shader 5, hence the pairs <1, 4> and <1, 5>. The transform getter returns a live reference,
// so states.transform.translate(5, 0) changes the states themselves. A null texture or shader
// reads as None.
void exportRenderStates()
{
    using R = sf::RenderStates;
    // States point at their texture and shader, so they keep those alive on the script side.
    bp::class_<R>("RenderStates", bp::init<>())
        .def(bp::init<const sf::BlendMode&>(bp::arg("blendMode")))
        .def(bp::init<const sf::Transform&>(bp::arg("transform")))
        .def(bp::init<const sf::Texture*>(bp::arg("texture"))[bp::with_custodian_and_ward<1, 2>()])
        .def(bp::init<const sf::Shader*>(bp::arg("shader"))[bp::with_custodian_and_ward<1, 2>()])
        .def(bp::init<const sf::BlendMode&, const sf::Transform&, const sf::Texture*, const sf::Shader*>(
            (bp::arg("blendMode"), bp::arg("transform"), bp::arg("texture"), bp::arg("shader")))
                 [bp::with_custodian_and_ward<1, 4, bp::with_custodian_and_ward<1, 5>>()])
        .add_property("blendMode", &getBlendMode, &setBlendMode)
        .add_property("transform", bp::make_getter(&R::transform, bp::return_internal_reference<>()),
                      bp::make_setter(&R::transform))
        .add_property("texture", bp::make_getter(&R::texture, bp::return_internal_reference<>()),
                      bp::make_function(&setTexture, bp::with_custodian_and_ward<1, 2>()))
        .add_property("shader", bp::make_getter(&R::shader, bp::return_internal_reference<>()),
                      bp::make_function(&setShader, bp::with_custodian_and_ward<1, 2>()));
}

// Only script subclasses are made: Drawable itself has nothing to draw.
struct DrawableInit {
    // The __init__ that Boost generated, taken before this object replaces it on the class.
    bp::object init;
    // The Drawable class object, kept to recognise an attempt to make Drawable itself.
    bp::object drawable;

    // The instance is args[0], which always exists because the function is registered with a
    // minimum of one argument.
    bp::object operator()(bp::tuple args, bp::dict keywords) const
    {
        // Compares class identity, not inheritance: an instance of a subclass has a different
        // __class__ and passes.
        if (bp::object(args[0].attr("__class__")).ptr() == drawable.ptr()) {
            PyErr_SetString(PyExc_TypeError, "Drawable cannot be made itself; derive a drawable from it");
            bp::throw_error_already_set();
        }
        // Self is still the first of args, so the generated constructor gets what it would have
        // got directly. It creates the C++ part; a subclass with its own __init__ has to call this
        // one.
        return init(*args, **keywords);
    }
};

// Drawable has to be registered first, since Sprite and VertexArray name it as a base and take
// draw from it.
void exportDrawables()
{
    bp::object drawable =
        bp::class_<DrawableWrap, boost::noncopyable>("Drawable", "Base of what can be drawn; draw is abstract.",
                                                     bp::init<>())
            .def("draw", &drawOn, (bp::arg("target"), bp::arg("states")), "Draws on the render target.");
    // The right side is evaluated first, so DrawableInit captures the generated __init__ and not
    // itself. Sprite and VertexArray have constructors of their own and do not pass through this
    // check.
    drawable.attr("__init__") = bp::raw_function(DrawableInit{drawable.attr("__init__"), drawable}, 1);

    using S = sf::Sprite;
    auto copy = bp::return_value_policy<bp::copy_const_reference>();
    // Naming the bases registers the conversions that let drawOn accept a sprite as an
    // sf::Drawable and let the Transformable methods work on it.
    bp::class_<S, bp::bases<sf::Drawable, sf::Transformable>>("Sprite", bp::init<>())
        // The sprite draws from the texture itself, so the texture lives while the sprite does.
        .def(bp::init<const sf::Texture&>(bp::arg("texture"))[bp::with_custodian_and_ward<1, 2>()])
        .def("getTextureRect", &S::getTextureRect, copy)
        .def("setTextureRect", &S::setTextureRect, bp::arg("rectangle"))
        .def("getColor", &S::getColor, copy)
        .def("setColor", &S::setColor, bp::arg("color"))
        .def("getGlobalBounds", &S::getGlobalBounds);

    using V = sf::Vertex;
    // The getters return references into the vertex, so v.position.x = 3 changes the vertex
    // itself. The reference keeps the vertex alive as long as the script holds it.
    bp::class_<V>("Vertex", bp::init<>())
        .def(bp::init<const sf::Vector2f&>(bp::arg("position")))
        .def(bp::init<const sf::Vector2f&, const sf::Color&>((bp::arg("position"), bp::arg("color"))))
        .def(bp::init<const sf::Vector2f&, const sf::Vector2f&>((bp::arg("position"), bp::arg("texCoords"))))
        .def(bp::init<const sf::Vector2f&, const sf::Color&, const sf::Vector2f&>(
            (bp::arg("position"), bp::arg("color"), bp::arg("texCoords"))))
        .add_property("position", bp::make_getter(&V::position, bp::return_internal_reference<>()),
                      bp::make_setter(&V::position))
        .add_property("color", bp::make_getter(&V::color, bp::return_internal_reference<>()),
                      bp::make_setter(&V::color))
        .add_property("texCoords", bp::make_getter(&V::texCoords, bp::return_internal_reference<>()),
                      bp::make_setter(&V::texCoords));

    using A = sf::VertexArray;
    bp::class_<A, bp::bases<sf::Drawable>>("VertexArray", bp::init<>())
        .def(bp::init<sf::PrimitiveType, bp::optional<std::size_t>>((bp::arg("type"), bp::arg("vertexCount") = 0)))
        .def("getVertexCount", &A::getVertexCount)
        .def("clear", &A::clear)
        .def("resize", &A::resize, bp::arg("vertexCount"))
        .def("append", &A::append, bp::arg("vertex"))
        .def("setPrimitiveType", &A::setPrimitiveType, bp::arg("type"))
        .def("getPrimitiveType", &A::getPrimitiveType)
        .def("getBounds", &A::getBounds);
}

}  // namespace

// The order counts: enumerations and base classes have to be registered before a class that uses
// them as a base or a default value. Sprite needs Transformable, for example, so
// exportTransformable runs before exportDrawables.
void exportSfmlGraphics()
{
    bp::enum_<ScriptBlendMode>("BlendMode")
        .value("BlendAlpha", ScriptBlendMode::BlendAlpha)
        .value("BlendAdd", ScriptBlendMode::BlendAdd)
        .value("BlendMultiply", ScriptBlendMode::BlendMultiply)
        .value("BlendNone", ScriptBlendMode::BlendNone);
    blendModeFromScript();
    // The script names of the strips and the fan carry an extra s: LinesStrip stands for
    // sf::LineStrip. Scripts use these spellings, so they have to stay.
    bp::enum_<sf::PrimitiveType>("PrimitiveType")
        .value("Points", sf::Points)
        .value("Lines", sf::Lines)
        .value("LinesStrip", sf::LineStrip)
        .value("Triangles", sf::Triangles)
        .value("TrianglesStrip", sf::TriangleStrip)
        .value("TrianglesFan", sf::TriangleFan)
        .value("Quads", sf::Quads);

    exportTransform();
    exportTransformable();
    exportTextureAndShader();
    exportRenderStates();
    exportDrawables();
}

}  // namespace vd

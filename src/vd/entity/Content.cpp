/*
 * Implements a content file's record and its script class. The name is worked out from the path on
 * request, while identity rests on the id alone: equality and hash both use it, so two records
 * with one id are equal even when their paths differ. Paths from script pass through scriptPath
 * before they reach the C++ code.
 */
#include "vd/entity/Content.h"

#include <locale>
#include <sstream>

#include <boost/python.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/File.h"

namespace bp = boost::python;

namespace vd {

Content::Content(std::uint32_t id, const std::string& package, const boost::filesystem::path& path)
    : m_id(id), m_package(package), m_path(path)
{
}

std::string Content::nameFromPath(const boost::filesystem::path& path)
{
    const std::string element = path.filename().string();
    if (element == "." || element == "..") {
        return std::string();
    }
    // The last dot counts: "Big.Stone.ce" gives "Big.Stone", and a name without a dot gives an
    // empty string.
    const std::string::size_type dot = element.rfind('.');
    if (dot == std::string::npos) {
        return std::string();
    }
    const std::string extension = element.substr(dot);
    const std::locale locale;
    static const std::string wanted = ".CE";
    if (extension.size() != wanted.size()) {
        return std::string();
    }
    // The length was checked above, so both strings can be indexed together. Only the file's side
    // is raised to upper case; wanted must stay in capitals.
    for (std::size_t index = 0; index < wanted.size(); ++index) {
        if (std::toupper(extension[index], locale) != wanted[index]) {
            return std::string();
        }
    }
    return element.substr(0, dot);
}

std::string quotedPath(const boost::filesystem::path& path)
{
    std::string text = "\"";
    for (char c : path.string()) {
        // The marker is escaped as well as the quote, so the text can be read back unambiguously:
        // a"b&c becomes "a&"b&&c".
        if (c == '"' || c == '&') {
            text += '&';
        }
        text += c;
    }
    return text + "\"";
}

std::string Content::repr() const
{
    std::ostringstream text;
    text << "<Content( id=" << m_id << ", name=" << getName() << ", path=" << quotedPath(m_path) << ")>";
    return text.str();
}

namespace {

boost::shared_ptr<Content> makeContent(std::uint32_t id, const std::string& package, const bp::object& path)
{
    return boost::shared_ptr<Content>(new Content(id, package, scriptPath(path)));
}

std::string scriptName(const bp::object& path) { return Content::nameFromPath(scriptPath(path)); }

std::string pathText(const Content& content) { return content.getPath().string(); }

bool contentEquals(const Content& self, const bp::object& other)
{
    // An object that is not a Content compares as unequal instead of raising a conversion error.
    bp::extract<const Content&> content(other);
    return content.check() && content() == self;
}

// Must agree with contentEquals: equal contents need equal hashes to work as dictionary keys.
std::size_t contentHash(const Content& self) { return self.getId(); }

}  // namespace

void exportContent()
{
    using bp::arg;
    // no_init drops the default constructor; the __init__ made from makeContent is how scripts
    // build one.
    bp::class_<Content, boost::shared_ptr<Content>, boost::noncopyable>("Content", bp::no_init)
        .def("__init__", bp::make_constructor(&makeContent, bp::default_call_policies(),
                                              (arg("id"), arg("package"), arg("path"))))
        .add_property("id", &Content::getId)
        .add_property("entity", &Content::getEntity)
        .def("getId", &Content::getId)
        .def("getName", &Content::getName)
        .def("getPath", &pathText)
        .def("getPackage", &Content::getPackage, bp::return_value_policy<bp::copy_const_reference>())
        .def("getEntity", &Content::getEntity)
        .def("__repr__", &Content::repr)
        .def("__eq__", &contentEquals)
        .def("__hash__", &contentHash)
        .def("nameFromPath", &scriptName, (arg("path")))
        .staticmethod("nameFromPath");
}

}  // namespace vd

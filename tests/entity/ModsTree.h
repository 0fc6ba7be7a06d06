#pragma once

#include <string>

#include <boost/python.hpp>

#include "support/TempFolder.h"

namespace vd::test {

// A working folder with a "mods" folder of fixture packages, importable while it lives.
// Package modules are imported by name, so everything imported from the folder is
// forgotten again at the end and the next tree may reuse the names.
class ModsTree : public TempFolder {
public:
    ModsTree()
    {
        boost::filesystem::create_directories(path() / "mods");
        // Fixture modules are rewritten within one second: never trust a cached compile.
        boost::python::import("sys").attr("dont_write_bytecode") = true;
        boost::python::import("sys").attr("path").attr("insert")(0, modsPath());
    }

    ~ModsTree()
    {
        namespace bp = boost::python;
        bp::exec(
            "import sys, importlib\n"
            "sys.path[:] = [p for p in sys.path if p != root]\n"
            "sys.path_importer_cache.pop(root, None)\n"
            "for name, module in list(sys.modules.items()):\n"
            "    if (getattr(module, '__file__', None) or '').startswith(root):\n"
            "        del sys.modules[name]\n"
            "importlib.invalidate_caches()\n",
            globals(), globals());
    }

    // A package module with the attributes given as Python assignments.
    void package(const std::string& folder, const std::string& attributes) const
    {
        write("mods/" + folder + "/__init__.py", attributes);
    }

    // A package with every attribute, of the given priority.
    void package(const std::string& folder, int priority) const
    {
        package(folder, "title = 'T'\nauthor = 'A'\ndescription = 'D'\nversion = 3\npriority = " +
                            std::to_string(priority) + "\n");
    }

    // A content file that declares the content of the name with the given component list.
    void content(const std::string& file, const std::string& name, const std::string& components = "[]") const
    {
        write("mods/" + file,
              "import vardo\n"
              "class _Content:\n"
              "    name = '" + name + "'\n"
              "    components = " + components + "\n"
              "    _onCreate = None\n"
              "    _onDestroy = None\n"
              "vardo.game.entity.associate(_Content())\n");
    }

private:
    std::string modsPath() const { return (path() / "mods").string(); }

    boost::python::dict globals() const
    {
        boost::python::dict ns;
        ns["__builtins__"] = boost::python::import("builtins");
        ns["root"] = modsPath();
        return ns;
    }
};

}  // namespace vd::test

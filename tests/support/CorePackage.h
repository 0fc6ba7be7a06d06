#pragma once

// The source tree's sample package "core" in a run folder's "mods", importable from there
// as the program's own start makes the packages, and a new character of it. Header only:
// the benchmarks use it too.

#include <string>

#include <boost/filesystem.hpp>
#include <boost/python.hpp>

#include "vd/characters/CharacterInfo.h"
#include "vd/characters/Player.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/Message.h"

namespace vd::test {

// The source tree: the benchmarks are given it, the tests their data folder in it.
inline boost::filesystem::path sourceTree()
{
#ifdef VD_SOURCE_DIR
    return boost::filesystem::path(VD_SOURCE_DIR);
#else
    return boost::filesystem::path(VD_TEST_DATA_DIR).parent_path().parent_path();
#endif
}

// Links the tree's package into the folder of packages, making the folder.
inline void linkCorePackage(const boost::filesystem::path& mods)
{
    boost::filesystem::create_directories(mods);
    boost::filesystem::create_directory_symlink(sourceTree() / "mods" / "core", mods / "core");
}

// The package linked into <folder>/mods, that folder first on the interpreter's import path
// while the object lives. The interpreter must be running.
class CorePackage {
public:
    explicit CorePackage(const boost::filesystem::path& folder) : m_mods((folder / "mods").string())
    {
        linkCorePackage(m_mods);
        boost::python::import("sys").attr("path").attr("insert")(0, m_mods);
    }
    ~CorePackage() { boost::python::import("sys").attr("path").attr("remove")(m_mods); }
    CorePackage(const CorePackage&) = delete;
    CorePackage& operator=(const CorePackage&) = delete;

private:
    std::string m_mods;
};

// The message the menu sends for a character of the package it has just made: the package's
// block says so, and the host gives it its first things.
inline DataStream newCoreCharacter(const std::string& name)
{
    DataStream out(static_cast<std::uint8_t>(CHARACTER_INFO));
    CharacterInfo info;
    info.name = name;
    info.body = "adventurer";
    info.write(out);
    out.writeUint8(Normal);
    out.writeUint32(0);
    out.writeString(name);
    out.writeUint8(0);
    out.writeUint8(1);
    out.writeString("core");
    out.diverge();
    out.writeUint8(1);
    out.converge();
    out.writePixelVector(PixelVector(800, 600));
    return out;
}

}  // namespace vd::test

#pragma once

#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace vd {

class Entity;

// One content file (".ce") of a package: its id, its package's name, its path and its
// content entity. Only the content entity changes after construction.
class Content {
public:
    Content(std::uint32_t id, const std::string& package, const boost::filesystem::path& path);

    std::uint32_t getId() const { return m_id; }
    // Derived from the path every time (nameFromPath).
    std::string getName() const { return nameFromPath(m_path); }
    const boost::filesystem::path& getPath() const { return m_path; }
    const std::string& getPackage() const { return m_package; }
    // Empty before the content entities are made and after they were dropped.
    boost::shared_ptr<Entity> getEntity() const { return m_entity.lock(); }
    void setEntity(const boost::shared_ptr<Entity>& entity) { m_entity = entity; }

    // Equal exactly when the ids are equal.
    bool operator==(const Content& other) const { return m_id == other.m_id; }

    // The stem of the last path element when its extension is ".ce" in any letter case,
    // else "".
    static std::string nameFromPath(const boost::filesystem::path& path);

    // <Content( id=5, name=Stone, path="mods/core/Stone.ce")>
    std::string repr() const;

private:
    std::uint32_t m_id;
    std::string m_package;
    boost::filesystem::path m_path;
    boost::weak_ptr<Entity> m_entity;
};

// A path written between double quotes, with '&' before every '"' and '&' inside it.
std::string quotedPath(const boost::filesystem::path& path);

// Registers Content into the current scope.
void exportContent();

}  // namespace vd

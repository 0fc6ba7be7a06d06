#pragma once

#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"

namespace vd {

class Content;
class DataStream;
class EntityManager;
class PackageList;

// While one lives, content references in streams are written and read by name instead
// of by id (character files and character information). Not meant to be nested: the
// end of an inner scope ends the outer one too.
class ContentNameScope {
public:
    ContentNameScope()
    {
        s_active = true;
        s_unknown = 0;
    }
    ~ContentNameScope() { s_active = false; }
    ContentNameScope(const ContentNameScope&) = delete;
    ContentNameScope& operator=(const ContentNameScope&) = delete;

    static bool isActive() { return s_active; }
    // Names read in this scope that named no content: what was made from them is left out.
    static std::uint32_t unknownNames() { return s_unknown; }
    static void noteUnknown() { ++s_unknown; }

private:
    static bool s_active;
    static std::uint32_t s_unknown;
};

// The registry of all content of all packages: discovers the packages under a folder,
// files every content by a process-wide id, resolves contents by id, by name or by
// "package:name", and writes content references and the package list into streams.
// Main thread only.
class ContentStash {
public:
    using ContentIdMap = util::Map<std::uint32_t, boost::shared_ptr<Content>>;

    // Ids 1 to 4 are never handed out by discovery; 0 stands for no content.
    static constexpr std::uint32_t FIRST_CONTENT_ID = 5;

    ContentStash();
    ContentStash(const ContentStash&) = delete;
    ContentStash& operator=(const ContentStash&) = delete;

    // No contents, a new empty package list, and the shared id counter back to 5.
    void reset();
    void discover(const boost::filesystem::path& packagePath);
    // Files every content of every package by id, core package first.
    void loadPackages();
    // The shared counter: returns it, then moves it on.
    static std::uint32_t nextContentId() { return s_nextContentId++; }
    static std::uint32_t getNextContentId() { return s_nextContentId; }

    ContentIdMap& getContents() { return m_contents; }
    const boost::shared_ptr<PackageList>& getPackages() const { return m_packages; }
    // Empty, after an INFO record, for an id nobody holds.
    boost::shared_ptr<Content> get(std::uint32_t id) const;
    // A bare name (the last package in the Last order that has it wins over core) or
    // "package:name"; empty, after an INFO record, when nothing holds it.
    boost::shared_ptr<Content> get(const std::string& name) const;
    // Builds the content entity of every content; a content whose file fails is logged
    // and left without one while the others are built.
    void populateContentEntities(const boost::shared_ptr<EntityManager>& entityManager);

    // A content reference by id (0 = none).
    void packContent(const boost::shared_ptr<Content>& content, DataStream& stream) const;
    boost::shared_ptr<Content> unpackContent(DataStream& stream) const;
    // By name while a ContentNameScope is open, otherwise by id.
    void writeContent(const boost::shared_ptr<Content>& content, DataStream& stream) const;
    boost::shared_ptr<Content> loadContent(DataStream& stream) const;

    // The package list alone (world information).
    void pack(DataStream& stream) const;
    void unpack(DataStream& stream);
    // The id counter and the package list (a world's "content" file); reading also adds
    // what "mods" holds beyond it. A refused stream leaves the stash as it was.
    void write(DataStream& stream) const;
    void read(DataStream& stream);
    bool validate() const;

private:
    // Replaces the package list by one read from the stream, or throws leaving it as it is.
    static boost::shared_ptr<PackageList> readPackages(DataStream& stream);

    static std::uint32_t s_nextContentId;

    ContentIdMap m_contents;
    boost::shared_ptr<PackageList> m_packages;
};

// Registers ContentStash and ContentIdMap into the current scope.
void exportContentStash();

}  // namespace vd

/*
 * Keeps an id index over the contents that the package list holds, and turns content references
 * into stream data and back. Discovering or reading packages replaces the list, then loadPackages
 * fills the index from it. Lookups by id use the index, while lookups by name ask the packages in
 * order. Content entities are built in a separate step, once the index is filled. The id counter
 * is static, so all stashes share it.
 */
#include "vd/entity/ContentStash.h"

#include <algorithm>
#include <vector>

#include <boost/algorithm/string/split.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>

#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/Package.h"
#include "vd/entity/PackageList.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/File.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

bool ContentNameScope::s_active = false;
std::uint32_t ContentNameScope::s_unknown = 0;
std::uint32_t ContentStash::s_nextContentId = ContentStash::FIRST_CONTENT_ID;

ContentStash::ContentStash()
{
    reset();
}

void ContentStash::reset()
{
    s_nextContentId = FIRST_CONTENT_ID;
    m_contents.clear();
    m_packages = boost::make_shared<PackageList>();
}

void ContentStash::discover(const fs::path& packagePath)
{
    // Starts from an empty list and a rewound counter, so nothing found earlier stays in the
    // index.
    reset();
    m_packages->discover(packagePath);
    loadPackages();
}

void ContentStash::loadPackages()
{
    // Adds to the index without clearing it, so callers reset first. If two contents carry the
    // same id, the one filed later replaces the earlier.
    for (const boost::shared_ptr<Package>& package : m_packages->getOrdered(CorePackageLoading::First)) {
        VD_INFO("Loading mod package: " << printable(package->getName()));
        for (const auto& entry : package->getContents()) {
            if (entry.second) {
                m_contents[entry.second->getId()] = entry.second;
            }
        }
    }
}

boost::shared_ptr<Content> ContentStash::get(std::uint32_t id) const
{
    auto found = m_contents.find(id);
    if (found == m_contents.end()) {
        VD_INFO("Could not find content with unknown id: " << id);
        return {};
    }
    return found->second;
}

boost::shared_ptr<Content> ContentStash::get(const std::string& name) const
{
    // An empty name means no content and returns without a log record.
    if (name.empty()) {
        return {};
    }
    if (name.find(':') != std::string::npos) {
        std::vector<std::string> parts;
        // "core:Stone" splits into two parts and is looked up in that package alone. "a:b:c" gives
        // three parts and finds nothing.
        boost::algorithm::split(parts, name, [](char c) { return c == ':'; });
        // Qualified names never fall back to the unqualified search.
        if (parts.size() == 2 && m_packages->hasPackage(parts[0])) {
            boost::shared_ptr<Package> package = m_packages->getPackage(parts[0]);
            if (package->has(parts[1])) {
                return package->get(parts[1]);
            }
        }
    } else {
        // The first package that has the name ends the search, so this order decides which of
        // several contents with one name is returned.
        for (const boost::shared_ptr<Package>& package : m_packages->getOrdered(CorePackageLoading::Last)) {
            if (package->has(name)) {
                return package->get(name);
            }
        }
    }
    VD_INFO("Could not find content: " << printable(name));
    return {};
}

void ContentStash::populateContentEntities(const boost::shared_ptr<EntityManager>& entityManager)
{
    if (!entityManager) {
        return;
    }
    // A copy: a content file may do anything, also to this stash.
    const ContentIdMap contents = m_contents;
    for (const auto& [id, content] : contents) {
        // Content files are outside input: one that fails is skipped, the others load.
        try {
            // A content built earlier, as the material of another, keeps that prototype:
            // a second one would leave the first one's holders with a stale copy.
            content->setEntity(entityManager->getContentEntity(content));
        } catch (const bp::error_already_set&) {
            logPythonError("Skipped the content entity of " + quotedPath(content->getPath()));
        } catch (const BasicException&) {
            // The entity manager has logged why, naming the content: one record for a modder.
            VD_DEBUG("Skipped the content entity of " << printable(quotedPath(content->getPath())));
        } catch (const std::exception& error) {
            VD_WARN("Skipped the content entity of " << printable(quotedPath(content->getPath())) << ": " << error.what());
        }
    }
}

void ContentStash::packContent(const boost::shared_ptr<Content>& content, DataStream& stream) const
{
    // 0 is free to mean none because discovery starts at FIRST_CONTENT_ID.
    stream.writeUint32(content ? content->getId() : 0);
}

boost::shared_ptr<Content> ContentStash::unpackContent(DataStream& stream) const
{
    const std::uint32_t id = stream.readUint32();
    // 0 skips the lookup, so a missing reference leaves no log record. An id that is not in the
    // index also comes back empty, but is logged.
    return id == 0 ? boost::shared_ptr<Content>() : get(id);
}

void ContentStash::writeContent(const boost::shared_ptr<Content>& content, DataStream& stream) const
{
    // The stream does not say which form was used: a reference written inside a ContentNameScope
    // must be read inside one too. The name goes out without its package, so on reading the
    // package order decides which content it means.
    if (ContentNameScope::isActive()) {
        stream.writeString(content ? content->getName() : std::string());
    } else {
        packContent(content, stream);
    }
}

boost::shared_ptr<Content> ContentStash::loadContent(DataStream& stream) const
{
    if (ContentNameScope::isActive()) {
        const std::string name = stream.readString();
        boost::shared_ptr<Content> content = name.empty() ? boost::shared_ptr<Content>() : get(name);
        // An empty name was written for no content and is not counted. A name that finds nothing
        // is, so that the reader can tell the two empty results apart through unknownNames.
        if (!content && !name.empty()) {
            ContentNameScope::noteUnknown();
        }
        return content;
    }
    return unpackContent(stream);
}

void ContentStash::pack(DataStream& stream) const
{
    m_packages->write(stream);
}

boost::shared_ptr<PackageList> ContentStash::readPackages(DataStream& stream)
{
    // Reads into a fresh list, so an exception part way through leaves the current one untouched.
    auto packages = boost::make_shared<PackageList>();
    packages->read(stream);
    return packages;
}

void ContentStash::unpack(DataStream& stream)
{
    // Reading comes before the reset: if the stream is refused, the stash still has its old
    // packages and index.
    boost::shared_ptr<PackageList> packages = readPackages(stream);
    reset();
    m_packages = packages;
    loadPackages();
}

void ContentStash::write(DataStream& stream) const
{
    // read takes the counter and the list in this same order. pack leaves the counter out, so the
    // two formats cannot be exchanged.
    stream.writeUint32(s_nextContentId);
    m_packages->write(stream);
}

void ContentStash::read(DataStream& stream)
{
    std::uint32_t next = stream.readUint32();
    boost::shared_ptr<PackageList> packages = readPackages(stream);
    // New content must never take 0 (no content) nor an id the stream already gave out.
    next = std::max(next, FIRST_CONTENT_ID);
    // Raises the counter above the ids in the list. With 9 from the stream, a content with id 12
    // and a missing one with id 20, next goes from 9 to 13 to 21. UINT32_MAX is passed over
    // because adding 1 would wrap to 0.
    for (const auto& named : packages->getPackages()) {
        for (const auto& entry : named.second->getContents()) {
            if (entry.second && entry.second->getId() >= next && entry.second->getId() != UINT32_MAX) {
                next = entry.second->getId() + 1;
            }
        }
        // Missing contents keep their ids reserved as well, so new content cannot take one of
        // them.
        for (const auto& entry : named.second->getMissing()) {
            if (entry.second.id >= next && entry.second.id != UINT32_MAX) {
                next = entry.second.id + 1;
            }
        }
    }
    // The reset sets the counter back to 5, so the computed value has to be stored after it, and
    // before discover looks for new content.
    reset();
    s_nextContentId = next;
    m_packages = packages;
    m_packages->discover("mods");
    loadPackages();
}

bool ContentStash::validate() const
{
    return m_packages->validate();
}

namespace {

void scriptDiscover(ContentStash& stash, const bp::object& path)
{
    stash.discover(scriptPath(path));
}

// This and getByName give each overload of get a plain function of its own to register.
boost::shared_ptr<Content> getById(const ContentStash& stash, std::uint32_t id)
{
    return stash.get(id);
}

boost::shared_ptr<Content> getByName(const ContentStash& stash, const std::string& name)
{
    return stash.get(name);
}

}  // namespace

void exportContentStash()
{
    using bp::arg;
    // getContents hands out a reference into the stash, and return_internal_reference keeps the
    // stash alive while a script holds the map. getPackages copies the shared pointer, so a script
    // may go on holding a list that the stash has since replaced.
    bp::class_<ContentStash, boost::shared_ptr<ContentStash>, boost::noncopyable>("ContentStash", bp::init<>())
        .def("discover", &scriptDiscover, (arg("self"), arg("packagePath")))
        .def("populateContentEntities", &ContentStash::populateContentEntities, (arg("self"), arg("entityManager")))
        .def("getContents", &ContentStash::getContents, bp::return_internal_reference<>())
        .def("getPackages", &ContentStash::getPackages, bp::return_value_policy<bp::copy_const_reference>())
        .def("get", &getByName, (arg("self"), arg("content")))
        // Registered last so it is tried first: an integer is an id.
        .def("get", &getById, (arg("self"), arg("contentId")))
        .def("packContent", &ContentStash::packContent, (arg("self"), arg("content"), arg("stream")))
        .def("unpackContent", &ContentStash::unpackContent, (arg("self"), arg("stream")))
        .def("writeContent", &ContentStash::writeContent, (arg("self"), arg("content"), arg("stream")))
        .def("loadContent", &ContentStash::loadContent, (arg("self"), arg("stream")))
        .def("validate", &ContentStash::validate)
        .def("pack", &ContentStash::pack, (arg("self"), arg("stream")))
        .def("unpack", &ContentStash::unpack, (arg("self"), arg("stream")))
        .def("write", &ContentStash::write, (arg("self"), arg("stream")))
        .def("read", &ContentStash::read, (arg("self"), arg("stream")))
        .def("__setattr__", &strictSetattr);

    // Contents are shared pointers: entries need no proxies.
    bp::class_<ContentStash::ContentIdMap>("ContentIdMap")
        .def(bp::map_indexing_suite<ContentStash::ContentIdMap, true>());
}

}  // namespace vd

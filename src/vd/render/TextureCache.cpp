/*
 * Hands out shared textures by path, decoding an image when its path is first asked for. The
 * public getters differ in how they resolve the path; both then apply the redirections and end in
 * load, which looks in the map before it opens the file. Changes to the redirections or the cache
 * are reported to RenderSystem.
 */
#include "vd/render/TextureCache.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/foundation/File.h"
#include "vd/render/RenderSystem.h"
#include "vd/render/Texture.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

TextureCache::TextureCache() = default;
TextureCache::~TextureCache() = default;

boost::shared_ptr<TextureCache> TextureCache::instance()
{
    static boost::shared_ptr<TextureCache> single(new TextureCache);
    return single;
}

// Resolves first and redirects second, so redirections are matched against full content paths and
// not against what the script wrote.
boost::shared_ptr<Texture> TextureCache::get(const fs::path& path)
{
    boost::shared_ptr<TextureCache> cache = instance();
    return cache->load(cache->redirect(getFullPath(path, fs::path())));
}

boost::shared_ptr<Texture> TextureCache::getAbsolute(const fs::path& path)
{
    boost::shared_ptr<TextureCache> cache = instance();
    return cache->load(cache->redirect(path));
}

boost::shared_ptr<Texture> TextureCache::load(const fs::path& path)
{
    // The key is the path text after redirection, so two spellings of one file make two entries.
    const std::string key = path.string();
    auto found = m_textures.find(key);
    if (found != m_textures.end()) {
        return found->second;
    }
    std::shared_ptr<File> file = File::open(path);
    auto texture = boost::make_shared<Texture>();
    texture->loadFromMemory(file->data(), static_cast<std::size_t>(file->size()), path);
    m_textures.emplace(key, texture);
    return texture;
}

// Loaded textures need no eviction: a redirected lookup asks for a different key. The notice
// follows the base call, so the new mapping is in place by then.
void TextureCache::redirection(const fs::path& from, const fs::path& to)
{
    AssetCache::redirection(from, to);
    RenderSystem::inputsChanged();
}

void TextureCache::clean()
{
    AssetCache::clean();
    m_textures.clear();
    RenderSystem::inputsChanged();
}

namespace {

boost::shared_ptr<Texture> scriptGet(const bp::object& path)
{
    return TextureCache::get(scriptPath(path));
}

boost::shared_ptr<Texture> scriptGetAbsolute(const bp::object& path)
{
    // Scripts read images of the packages only.
    fs::path given = scriptPath(path);
    // The redirected path is checked because that is the file load would open. The call below gets
    // the path as given, since getAbsolute redirects it itself and would otherwise do so twice.
    AssetCache::requireInsideMods(TextureCache::instance()->redirect(given), "TextureCache::getAbsolute");
    return TextureCache::getAbsolute(given);
}

}  // namespace

void exportTextureCache()
{
    bp::class_<TextureCache, boost::shared_ptr<TextureCache>, bp::bases<AssetCache>, boost::noncopyable>(
        "TextureCache", bp::no_init)
        .def("instance", &TextureCache::instance, "The process-wide cache.")
        .staticmethod("instance")
        .def("get", &scriptGet, bp::arg("path"),
             "The texture of a content path, relative to the calling script's folder unless it starts with mods/.")
        .staticmethod("get")
        .def("getAbsolute", &scriptGetAbsolute, bp::arg("path"),
             "The texture of a path from the working folder.")
        .staticmethod("getAbsolute");
}

}  // namespace vd

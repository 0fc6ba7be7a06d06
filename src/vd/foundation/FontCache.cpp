/*
 * Hands out fonts shared by the whole process: a path is redirected first and looked up by the
 * result, so two paths redirected to one file share one font.
 */
#include "vd/foundation/FontCache.h"

#include <SFML/Graphics/Font.hpp>

#include "vd/foundation/Log.h"

namespace fs = boost::filesystem;

namespace vd {

FontCache::FontCache() = default;
FontCache::~FontCache() = default;

boost::shared_ptr<FontCache> FontCache::instance()
{
    static boost::shared_ptr<FontCache> single(new FontCache);
    return single;
}

sf::Font& FontCache::get(const fs::path& path)
{
    boost::shared_ptr<FontCache> cache = instance();
    fs::path resolved = cache->redirect(path);
    std::string key = resolved.string();
    auto found = cache->m_fonts.find(key);
    if (found == cache->m_fonts.end()) {
        auto font = std::make_unique<sf::Font>();
        if (isInsideMods(resolved)) {
            font->loadFromFile(key);
        } else {
            // Kept like a failed load, so a text drawn every frame logs this once.
            VD_ERROR("Font path leads outside the mods folder: " << printable(key));
        }
        // Stored whether or not the load worked, so later calls find the entry instead of trying
        // the file again, until clean() empties the map.
        found = cache->m_fonts.emplace(key, std::move(font)).first;
    }
    return *found->second;
}

void FontCache::clean()
{
    AssetCache::clean();
    m_fonts.clear();
}

}  // namespace vd

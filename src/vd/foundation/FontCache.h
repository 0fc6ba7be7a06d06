#pragma once

#include <map>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "vd/foundation/AssetCache.h"

namespace sf {
class Font;
}

namespace vd {

// The process-wide cache of fonts: each font file is loaded once, on first request.
class FontCache : public AssetCache {
public:
    FontCache();
    ~FontCache() override;

    static boost::shared_ptr<FontCache> instance();
    // The font for the path after redirection; valid until the next clean. A file
    // that fails to load, or lies outside "mods", gives an empty font, kept as well.
    static sf::Font& get(const boost::filesystem::path& path);

    void clean() override;

private:
    std::map<std::string, std::unique_ptr<sf::Font>> m_fonts;
};

}  // namespace vd

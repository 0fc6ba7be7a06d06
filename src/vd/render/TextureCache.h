#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/foundation/AssetCache.h"

namespace vd {

class Texture;

// The process-wide cache of images: each path string is read and decoded once.
class TextureCache : public AssetCache {
public:
    TextureCache();
    ~TextureCache() override;

    static boost::shared_ptr<TextureCache> instance();
    // A content path: resolved against the running script's folder, then redirected.
    static boost::shared_ptr<Texture> get(const boost::filesystem::path& path);
    // A path from the working folder, only redirected.
    static boost::shared_ptr<Texture> getAbsolute(const boost::filesystem::path& path);

    // Each changes the image behind a path, which the frame then draws anew.
    void redirection(const boost::filesystem::path& from, const boost::filesystem::path& to) override;
    // Textures still held elsewhere stay valid.
    void clean() override;

private:
    // A missing file raises FileNotFound and caches nothing; an undecodable one is
    // cached empty, so it is reported once.
    boost::shared_ptr<Texture> load(const boost::filesystem::path& path);

    util::Map<std::string, boost::shared_ptr<Texture>> m_textures;
};

// Registers TextureCache into the current scope.
void exportTextureCache();

}  // namespace vd

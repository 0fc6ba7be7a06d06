/*
 * Tests the texture cache with small images written into a temporary folder. The cache is one
 * shared instance that maps a path string to a texture, so the fixture empties it around each
 * test. The tests load by path, compare the returned pointers to see what was cached, and read
 * size and mask to see what was decoded.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <SFML/Graphics/Image.hpp>

#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "vd/foundation/Exception.h"
#include "vd/render/Texture.h"
#include "vd/render/TextureCache.h"

namespace fs = boost::filesystem;
using vd::Texture;
using vd::TextureCache;

namespace {

// A fresh working folder and an empty cache, which is emptied again after.
class TextureCacheTest : public testing::Test {
protected:
    // The tests reuse paths such as mods/a/sheet.png. An entry left from an earlier test would be
    // returned in place of the file written by this one.
    void SetUp() override { TextureCache::instance()->clean(); }
    void TearDown() override { TextureCache::instance()->clean(); }

    // A 3 x 2 image: (1, 0) transparent, (2, 1) with alpha 1, the rest opaque.
    void writeImage(const std::string& path)
    {
        sf::Image image;
        image.create(3, 2, sf::Color::Red);
        image.setPixel(1, 0, sf::Color(10, 20, 30, 0));
        image.setPixel(2, 1, sf::Color(10, 20, 30, 1));
        fs::create_directories(fs::path(path).parent_path());
        // A fatal assertion leaves only this helper; the calling test still goes on.
        ASSERT_TRUE(image.saveToFile(path));
    }

    vd::test::TempFolder folder;
};

TEST_F(TextureCacheTest, OneTexturePerPathStringUntilClean)
{
    writeImage("mods/a/sheet.png");
    auto first = TextureCache::getAbsolute("mods/a/sheet.png");
    EXPECT_EQ(TextureCache::getAbsolute("mods/a/sheet.png"), first);
    EXPECT_EQ(first->getSize(), vd::PixelVector(3, 2));
    EXPECT_EQ(first->width(), 3u);
    EXPECT_EQ(first->height(), 2u);
    EXPECT_EQ(first->getPath(), fs::path("mods/a/sheet.png"));

    // The same file by another spelling is another texture.
    auto other = TextureCache::getAbsolute("mods/a/../a/sheet.png");
    EXPECT_NE(other, first);

    TextureCache::instance()->clean();
    auto fresh = TextureCache::getAbsolute("mods/a/sheet.png");
    // Holding first keeps its address in use, so a different pointer proves that a new texture was
    // made.
    EXPECT_NE(fresh, first);
    // One held from before stays usable.
    EXPECT_EQ(first->getSize(), vd::PixelVector(3, 2));
    EXPECT_EQ(first->getMask().size(), 3u);
}

TEST_F(TextureCacheTest, ContentPathsStartingWithModsAreKept)
{
    writeImage("mods/a/sheet.png");
    EXPECT_EQ(TextureCache::get("mods/a/sheet.png"), TextureCache::getAbsolute("mods/a/sheet.png"));
    // Starting with mods is not enough for get: a path that climbs out again with ".." raises.
    EXPECT_THROW(TextureCache::get("mods/../secret.png"), vd::UnsafePath);
}

TEST_F(TextureCacheTest, ARedirectedPathLoadsItsTarget)
{
    writeImage("mods/b/new.png");
    // The old file is not created. The texture is cached under the target's path, so both names
    // give the same pointer.
    TextureCache::instance()->redirection("mods/b/old.png", "mods/b/new.png");
    auto texture = TextureCache::getAbsolute("mods/b/old.png");
    EXPECT_EQ(texture->getPath(), fs::path("mods/b/new.png"));
    EXPECT_EQ(texture, TextureCache::getAbsolute("mods/b/new.png"));
    EXPECT_EQ(texture->getSize(), vd::PixelVector(3, 2));
}

TEST_F(TextureCacheTest, MaskIsColumnFirstAndAnyAlphaIsOpaque)
{
    writeImage("mods/a/sheet.png");
    const Texture::Mask& mask = TextureCache::getAbsolute("mods/a/sheet.png")->getMask();
    // Indexed as mask[x][y], with 3 columns of 2 entries. The transparent pixel (1, 0) is the
    // false at mask[1][0], and alpha 1 at (2, 1) already counts as true.
    Texture::Mask expected = {{true, true}, {false, true}, {true, true}};
    EXPECT_EQ(mask, expected);
}

TEST_F(TextureCacheTest, AMissingFileRaisesAndCachesNothing)
{
    EXPECT_THROW(TextureCache::getAbsolute("mods/a/none.png"), vd::FileNotFound);
    // The same path loads once the file exists, so the failed lookup left no entry behind.
    writeImage("mods/a/none.png");
    EXPECT_EQ(TextureCache::getAbsolute("mods/a/none.png")->getSize(), vd::PixelVector(3, 2));
}

TEST_F(TextureCacheTest, AnUndecodableFileIsLoggedOnceAndCachedEmpty)
{
    folder.write("mods/a/broken.png", "not an image");
    vd::test::LogCapture log;
    auto texture = TextureCache::getAbsolute("mods/a/broken.png");
    EXPECT_EQ(texture->getSize(), vd::PixelVector(0, 0));
    EXPECT_TRUE(texture->getMask().empty());
    // The empty texture is kept like a good one. The second lookup therefore does not decode
    // again, which is why two lookups leave a single log entry.
    EXPECT_EQ(TextureCache::getAbsolute("mods/a/broken.png"), texture);
    auto errors = log.find("mods/a/broken.png");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, log4cplus::ERROR_LOG_LEVEL);
}

}  // namespace

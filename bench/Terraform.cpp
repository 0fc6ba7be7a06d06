// Bulk writes of world generation against their raw parts: fillTiles over a 1,000 x 500
// tile area against writing the same ids into the segments in a plain loop, and
// placeTiles through a mask against the same plain loop reading the mask, stretched over
// the area, from a plain array of bits.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <SFML/Graphics/Image.hpp>

#include "vd/generation/BoolStamp.h"
#include "vd/generation/Terraform.h"
#include "vd/terrain/TileLayer.h"

namespace {

// 1,024 by 512 tiles.
const vd::RealmSize REALM(vd::PixelVector(16384, 8192));
const vd::TileRect AREA(12, 6, 1000, 500);

struct Scene {
    Scene()
    {
        layer = boost::make_shared<vd::TileLayer>(vd::LayerType::Ground, REALM);
        vd::Terraform::createSegments(*layer, vd::SegmentRect(0, 0, REALM.segmentWidth, REALM.segmentHeight), 0);
        // A 64 x 32 mask, half of its pixels set, read from a scratch folder.
        folder = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("terraform-%%%%%%");
        boost::filesystem::create_directories(folder);
        sf::Image image;
        image.create(64, 32, sf::Color::Transparent);
        for (unsigned x = 0; x < 64; ++x) {
            for (unsigned y = 0; y < 32; ++y) {
                if ((x / 4 + y / 4) % 2 == 0) {
                    image.setPixel(x, y, sf::Color::White);
                }
            }
        }
        const boost::filesystem::path path = folder / "mask.png";
        image.saveToFile(path.string());
        stamp = std::make_unique<vd::BoolStamp>(path, false, false);
    }
    ~Scene() { boost::filesystem::remove_all(folder); }

    boost::shared_ptr<vd::TileLayer> layer;
    boost::filesystem::path folder;
    std::unique_ptr<vd::BoolStamp> stamp;
};

Scene& scene()
{
    static Scene made;
    return made;
}

const std::int64_t TILES = static_cast<std::int64_t>(AREA.width) * AREA.height;

void BM_FillTiles(benchmark::State& state)
{
    Scene& s = scene();
    std::uint32_t id = 0;
    for (auto _ : state) {
        vd::Terraform::fillTiles(*s.layer, AREA, id = (id + 1) % 4, vd::Terraform::ALL);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * TILES);
}
BENCHMARK(BM_FillTiles);

// The ids written into the segments by a plain loop over the area's tiles, where the
// test of the tile's place in the area allows.
template <class Allows>
void plainWrite(vd::TileLayer& layer, std::uint32_t id, Allows allows)
{
    const int segmentHeight = REALM.segmentHeight;
    for (int y = AREA.top; y < AREA.top + AREA.height; ++y) {
        for (int x = AREA.left; x < AREA.left + AREA.width; ++x) {
            if (allows(x - AREA.left, y - AREA.top)) {
                const auto segment = static_cast<std::uint32_t>((x / 16) * segmentHeight + y / 16);
                (*layer.tiles.find(segment))[x % 16][y % 16].id = id;
            }
        }
    }
}

// Anchor: the ids written into the segments by a plain loop over the same tiles.
void BM_FillTilesAnchorPlainLoop(benchmark::State& state)
{
    Scene& s = scene();
    std::uint32_t id = 0;
    for (auto _ : state) {
        plainWrite(*s.layer, id = (id + 1) % 4, [](int, int) { return true; });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * TILES);
}
BENCHMARK(BM_FillTilesAnchorPlainLoop);

void BM_PlaceTiles(benchmark::State& state)
{
    Scene& s = scene();
    std::uint32_t id = 0;
    for (auto _ : state) {
        vd::Terraform::placeTiles(id = (id + 1) % 4, AREA, *s.layer, vd::Terraform::ALL, *s.stamp);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * TILES);
}
BENCHMARK(BM_PlaceTiles);

// Anchor for placeTiles: the plain loop, each tile's mask bit read from a plain array at
// the pixel the stretched mask puts there.
void BM_PlaceTilesAnchorPlainLoop(benchmark::State& state)
{
    Scene& s = scene();
    const std::uint64_t width = s.stamp->width;
    const std::uint64_t height = s.stamp->height;
    std::vector<std::uint8_t> bits(width * height);
    for (std::uint64_t x = 0; x < width; ++x) {
        for (std::uint64_t y = 0; y < height; ++y) {
            bits[x * height + y] = s.stamp->columns[x][y] ? 1 : 0;
        }
    }
    const auto across = static_cast<std::uint64_t>(AREA.width);
    const auto down = static_cast<std::uint64_t>(AREA.height);
    std::uint32_t id = 0;
    for (auto _ : state) {
        plainWrite(*s.layer, id = (id + 1) % 4, [&](int x, int y) {
            const std::uint64_t column = width * static_cast<std::uint64_t>(x) / across;
            const std::uint64_t row = height * static_cast<std::uint64_t>(y) / down;
            return bits[column * height + row] != 0;
        });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * TILES);
}
BENCHMARK(BM_PlaceTilesAnchorPlainLoop);

}  // namespace

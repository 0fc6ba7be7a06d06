// The entity spatial index of a realm 32,768 by 8,192 pixels.
// 1. 10,000 entities moving 3 pixels per step with two indexes listening, against the
//    anchor: the same moves in two plain uniform grids of 1024-pixel cells. Refiling
//    happens only when a corner changes cell, so most steps cost the key comparisons.
// 2. The entities of a 2,000-pixel square, against the anchor: a linear scan of the
//    plain positions with an exact overlap test. The index answers cell-coarse sets.
#include "vd/terrain/EntitySpatial.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/Interpreter.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/RealmSize.h"
#include "vd/render/RenderComponent.h"

// Times moves and area queries of 10,000 entities through EntitySpatial, and the same work done by
// simpler code. Entities and indexes are built before the timed loops. In the move benchmark the
// loop calls just setPosition on the render components, while its anchor changes plain positions
// and hands them to PlainGrid::move. Both sides draw their places from start and share the entity
// count, step and 32-pixel size; if one of these changes on one side alone, the times no longer
// compare.
extern "C" PyObject* PyInit_vardo();

namespace {

constexpr int ENTITIES = 10000;
constexpr std::uint32_t WIDTH = 32768;
constexpr float HEIGHT = 8192.0f;
constexpr float STEP = 3.0f;

const vd::RealmSize& realmSize()
{
    // The indexes are given this object's address, so it has to outlive them, which a function's
    // static does.
    static const vd::RealmSize size(vd::PixelVector(static_cast<int>(WIDTH), static_cast<int>(HEIGHT)));
    return size;
}

// Spread over the realm by a fixed pattern, so runs compare.
vd::Vector start(int i)
{
    // Entity 5 starts at x 39595 % 32768 = 6827 and y 523645 % 8000 = 3645. With y below 8000, a
    // 32-pixel entity ends inside the height of 8192. The products are ints: from i = 20506 on, i
    // * 104729 would overflow.
    return vd::Vector(static_cast<float>((i * 7919) % WIDTH), static_cast<float>((i * 104729) % 8000));
}

std::vector<boost::shared_ptr<vd::Entity>> makeEntities()
{
    // Entities hold script lists.
    static const bool started = [] {
        // A static is initialized once, so the interpreter starts a single time however often the
        // benchmarks call makeEntities.
        vd::startInterpreter(&PyInit_vardo);
        boost::python::import("vardo");
        return true;
    }();
    (void)started;
    std::vector<boost::shared_ptr<vd::Entity>> entities;
    for (int i = 0; i < ENTITIES; ++i) {
        auto entity = boost::make_shared<vd::Entity>("thing", static_cast<std::uint32_t>(i + 1),
                                                     boost::shared_ptr<vd::Content>());
        auto render = boost::make_shared<vd::RenderComponent>();
        // The same extent as PlainGrid::SIZE; the two have to change together.
        render->getSprite().setTextureRect(sf::IntRect(0, 0, 32, 32));
        entity->addRender(render);
        const vd::Vector at = start(i);
        render->setPosition(at.x, at.y, WIDTH);
        entities.push_back(entity);
    }
    return entities;
}

void BM_SpatialMoves(benchmark::State& state)
{
    std::vector<boost::shared_ptr<vd::Entity>> entities = makeEntities();
    vd::EntitySpatial first(&realmSize());
    vd::EntitySpatial second(&realmSize());
    for (const auto& entity : entities) {
        first.add(entity);
        second.add(entity);
    }
    for (auto _ : state) {
        for (const auto& entity : entities) {
            vd::RenderComponent& render = *entity->getRender();
            const vd::Vector& at = render.getPosition();
            render.setPosition(at.x + STEP, at.y, WIDTH);
        }
    }
    benchmark::DoNotOptimize(first.getCells().size());
    state.SetItemsProcessed(state.iterations() * ENTITIES);
}
BENCHMARK(BM_SpatialMoves)->Unit(benchmark::kMicrosecond);

// A uniform grid in its plainest form: a list of entity numbers per cell, and per entity
// the cells of its top-left and bottom-right corners.
class PlainGrid {
public:
    static constexpr int COLUMNS = static_cast<int>(WIDTH) / 1024;
    // The division gives 8. The ninth row takes a corner at y 8192 or a little below it, whose key
    // would otherwise fall into the next column.
    static constexpr int ROWS = static_cast<int>(HEIGHT) / 1024 + 1;
    static constexpr float SIZE = 32.0f;

    explicit PlainGrid(const std::vector<vd::Vector>& positions) : m_cells(COLUMNS * ROWS), m_corners(positions.size())
    {
        for (std::size_t i = 0; i < positions.size(); ++i) {
            m_corners[i] = corners(positions[i]);
            file(i, true);
        }
    }

    // Most calls end at the comparison: with two corners, 3 pixels per step and 1024-pixel
    // columns, about 10000 * 2 * 3 / 1024 = 59 entities are refiled per step.
    void move(std::size_t i, const vd::Vector& to)
    {
        const Corners now = corners(to);
        if (now.first == m_corners[i].first && now.last == m_corners[i].last) {
            return;
        }
        // The entity leaves its old cells while m_corners still holds the old keys, since file
        // reads the cells from there.
        file(i, false);
        m_corners[i] = now;
        file(i, true);
    }

private:
    struct Corners {
        int first;
        int last;
    };

    // Cells are numbered column by column: (6827, 3645) lies in column 6, row 3, so its key is 6 *
    // 9 + 3 = 57. One subtraction wraps x, so x must be at least 0 and less than twice the width.
    static int key(float x, float y)
    {
        int column = static_cast<int>(x) / 1024;
        if (column >= COLUMNS) {
            column -= COLUMNS;
        }
        return column * ROWS + static_cast<int>(y) / 1024;
    }

    static Corners corners(const vd::Vector& at) { return Corners{key(at.x, at.y), key(at.x + SIZE, at.y + SIZE)}; }

    void file(std::size_t i, bool in)
    {
        const int first = m_corners[i].first;
        const int last = m_corners[i].last;
        // Adding COLUMNS keeps the difference positive across the seam: from column 31 to column 0
        // it is (0 - 31 + 32) % 32 = 1, and columns 31 and 0 are visited.
        const int columns = (last / ROWS - first / ROWS + COLUMNS) % COLUMNS;
        for (int c = 0; c <= columns; ++c) {
            const int column = (first / ROWS + c) % COLUMNS;
            // Rows don't wrap, so the bottom corner's row must not be less than the top one's.
            for (int row = first % ROWS; row <= last % ROWS; ++row) {
                std::vector<std::uint32_t>& cell = m_cells[static_cast<std::size_t>(column * ROWS + row)];
                if (in) {
                    cell.push_back(static_cast<std::uint32_t>(i));
                } else {
                    // The number is present because it was filed under the same corners. The last
                    // number takes its place, which avoids shifting the rest but gives up the
                    // order within the cell.
                    auto found = std::find(cell.begin(), cell.end(), static_cast<std::uint32_t>(i));
                    *found = cell.back();
                    cell.pop_back();
                }
            }
        }
    }

    std::vector<std::vector<std::uint32_t>> m_cells;
    std::vector<Corners> m_corners;
};

void BM_SpatialMovesAnchor(benchmark::State& state)
{
    std::vector<vd::Vector> positions;
    for (int i = 0; i < ENTITIES; ++i) {
        positions.push_back(start(i));
    }
    PlainGrid first(positions);
    PlainGrid second(positions);
    for (auto _ : state) {
        for (std::size_t i = 0; i < positions.size(); ++i) {
            vd::Vector& at = positions[i];
            float x = at.x + STEP;
            // Keeps x below the width, so that the right corner, 32 pixels further, needs no more
            // than the one subtraction in key.
            if (x >= static_cast<float>(WIDTH)) {
                x -= static_cast<float>(WIDTH);
            }
            at.x = x;
            first.move(i, at);
            second.move(i, at);
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(positions.data());
    state.SetItemsProcessed(state.iterations() * ENTITIES);
}
BENCHMARK(BM_SpatialMovesAnchor)->Unit(benchmark::kMicrosecond);

const vd::Rect QUERY(12000.0f, 3000.0f, 2000.0f, 2000.0f);

void BM_SpatialNearby(benchmark::State& state)
{
    std::vector<boost::shared_ptr<vd::Entity>> entities = makeEntities();
    vd::EntitySpatial index(&realmSize());
    for (const auto& entity : entities) {
        index.add(entity);
    }
    std::size_t found = 0;
    for (auto _ : state) {
        found += index.getInRect(QUERY).size();
    }
    benchmark::DoNotOptimize(found);
    // One more query after the timed loop gives the size of a single answer, where found holds the
    // sum over the iterations.
    state.counters["found"] = static_cast<double>(index.getInRect(QUERY).size());
}
BENCHMARK(BM_SpatialNearby)->Unit(benchmark::kMicrosecond);

void BM_SpatialNearbyAnchor(benchmark::State& state)
{
    std::vector<boost::shared_ptr<vd::Entity>> entities = makeEntities();
    std::vector<vd::Rect> rects;
    for (const auto& entity : entities) {
        rects.push_back(entity->getRender()->getRect());
    }
    std::size_t found = 0;
    for (auto _ : state) {
        // Pointers leave the reference counts alone, and they stay valid because entities doesn't
        // change during the loop.
        std::vector<const boost::shared_ptr<vd::Entity>*> hits;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (QUERY.intersects(rects[i], static_cast<float>(WIDTH))) {
                hits.push_back(&entities[i]);
            }
        }
        found += hits.size();
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_SpatialNearbyAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace

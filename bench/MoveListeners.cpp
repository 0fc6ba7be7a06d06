// Move notifications of 10,000 render components with two native listeners each, against
// the anchor: the same two callbacks per component called from a plain vector with the
// same arguments. The ratio is the cost of the listener lists and of setPosition itself.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <boost/make_shared.hpp>

#include "vd/render/RenderComponent.h"

namespace {

constexpr int COMPONENTS = 10000;
constexpr std::uint32_t WIDTH = 4096;

struct Counter {
    std::uint64_t calls = 0;
    float sum = 0.0f;
};

void moved(void* context, vd::RenderComponent&, const vd::Rect& from, const vd::Rect& to)
{
    auto* counter = static_cast<Counter*>(context);
    ++counter->calls;
    counter->sum += to.left - from.left;
}

void BM_MoveListeners(benchmark::State& state)
{
    Counter counter;
    std::vector<boost::shared_ptr<vd::RenderComponent>> components;
    std::vector<vd::RenderComponent::MoveListeners::Handle> handles;
    for (int i = 0; i < COMPONENTS; ++i) {
        auto render = boost::make_shared<vd::RenderComponent>();
        render->setPosition(static_cast<float>(i % WIDTH), 100.0f, WIDTH);
        handles.push_back(render->addMoveListener(&moved, &counter));
        handles.push_back(render->addMoveListener(&moved, &counter));
        components.push_back(render);
    }
    for (auto _ : state) {
        for (const auto& render : components) {
            const vd::Vector& at = render->getPosition();
            render->setPosition(at.x + 1.0f, at.y, WIDTH);
        }
    }
    benchmark::DoNotOptimize(counter.sum);
    state.SetItemsProcessed(state.iterations() * COMPONENTS);
}
BENCHMARK(BM_MoveListeners)->Unit(benchmark::kMicrosecond);

// The anchor: positions in plain structs, the same callbacks in a vector.
void BM_MoveListenersAnchor(benchmark::State& state)
{
    struct Listener {
        vd::RenderComponent::MoveCallback callback;
        void* context;
    };
    struct Plain {
        vd::Vector position;
        Listener listeners[2];
    };
    Counter counter;
    // The callbacks receive a component as the engine's do.
    auto component = boost::make_shared<vd::RenderComponent>();
    std::vector<Plain> plain;
    for (int i = 0; i < COMPONENTS; ++i) {
        plain.push_back(Plain{vd::Vector(static_cast<float>(i % WIDTH), 100.0f),
                              {{&moved, &counter}, {&moved, &counter}}});
    }
    for (auto _ : state) {
        for (Plain& item : plain) {
            const vd::Rect from(item.position.x, item.position.y, 0.0f, 0.0f);
            float x = item.position.x + 1.0f;
            if (x >= static_cast<float>(WIDTH)) {
                x -= static_cast<float>(WIDTH);
            }
            item.position.x = x;
            const vd::Rect to(item.position.x, item.position.y, 0.0f, 0.0f);
            for (const Listener& listener : item.listeners) {
                listener.callback(listener.context, *component, from, to);
            }
        }
    }
    benchmark::DoNotOptimize(counter.sum);
    state.SetItemsProcessed(state.iterations() * COMPONENTS);
}
BENCHMARK(BM_MoveListenersAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace

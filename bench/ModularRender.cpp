// The update of N characters of 30 parts each (rebuilding their drawn parts and bounds)
// against its anchor, copying the same number of sprites into a reused list. Headless.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <boost/filesystem.hpp>

#include <boost/make_shared.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/Sprite.hpp>

#include "vd/network/NetworkManager.h"
#include "vd/render/ModularRenderComponent.h"
#include "vd/render/Texture.h"

namespace {

// Both benchmarks multiply their item count by this, so ModularUpdate's rate is per part and
// compares directly with SpriteCopy's rate per sprite. With Arg(100) each handles 3,000 items an
// iteration.
constexpr int PARTS = 30;

boost::shared_ptr<vd::Texture> partTexture()
{
    // Built on the first call, which falls in the untimed setup, then shared by all parts of all
    // characters.
    static boost::shared_ptr<vd::Texture> texture = [] {
        sf::Image image;
        image.create(8, 8, sf::Color::Red);
        // This library version encodes to files only.
        const boost::filesystem::path file =
            boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("vd-part-%%%%.png");
        image.saveToFile(file.string());
        // Binary mode keeps the PNG bytes unaltered on platforms that translate line ends. They
        // are read in full before the file is removed.
        std::ifstream in(file.string(), std::ios::binary);
        const std::vector<char> png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        boost::filesystem::remove(file);
        auto made = boost::make_shared<vd::Texture>();
        made->loadFromMemory(png.data(), png.size(), "part.png");
        return made;
    }();
    return texture;
}

// A character without a sprite data file whose idle key shows 30 parts.
boost::shared_ptr<vd::ModularRenderComponent> character(int index)
{
    auto component =
        boost::make_shared<vd::ModularRenderComponent>(vd::ModularRenderDefinition(), nullptr, nullptr);
    // Nothing here adds a mainline key, so front() relies on the new animation already holding
    // one.
    vd::ModularKey& key = component->getAnimations()["idle"].mainline.front();
    for (int part = 0; part < PARTS; ++part) {
        // The same number keys the section here and becomes the spriteId below; the two must stay
        // in step.
        vd::TextureSection& section = component->getTextures()[part];
        section.texture = partTexture();
        section.mask = section.texture;
        section.rect = vd::PixelRect(0, 0, 8, 8);
        auto sprite = boost::make_shared<vd::ModularSprite>();
        sprite->spriteId = part;
        sprite->position = vd::Vector(static_cast<float>(part), static_cast<float>(part % 5));
        // Both lists get the same sprite object, not two copies.
        key.sprites.push_back(sprite);
        key.entries.push_back(sprite);
    }
    // Chosen only after the key is filled, so the component is never given an empty idle frame.
    component->setFrame(vd::AnimationFrame("idle", 0, 0), "");
    component->setPosition(static_cast<float>(index * 40), 100.0f, 0);
    return component;
}

void ModularUpdate(benchmark::State& state)
{
    vd::NetworkManager::setStandalone(true);
    std::vector<boost::shared_ptr<vd::ModularRenderComponent>> characters;
    for (int i = 0; i < state.range(0); ++i) {
        characters.push_back(character(i));
    }
    for (auto _ : state) {
        for (const auto& component : characters) {
            // Zero is passed each time, so every iteration gives the component the same input.
            component->update(0);
        }
        // front() needs at least one character, which the arguments 100 and 1000 ensure.
        benchmark::DoNotOptimize(characters.front()->getRect());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * PARTS);
}
BENCHMARK(ModularUpdate)->Arg(100)->Arg(1000);

// The anchor: the same number of sprites copied into a list that keeps its room.
void SpriteCopy(benchmark::State& state)
{
    const std::size_t count = static_cast<std::size_t>(state.range(0)) * PARTS;
    sf::Sprite sprite;
    sprite.setTextureRect(sf::IntRect(0, 0, 8, 8));
    std::vector<sf::Sprite> copies;
    copies.reserve(count);
    for (auto _ : state) {
        // clear() keeps the reserved capacity, so no push_back reallocates inside the timed loop.
        copies.clear();
        for (std::size_t i = 0; i < count; ++i) {
            copies.push_back(sprite);
        }
        benchmark::DoNotOptimize(copies.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(SpriteCopy)->Arg(100)->Arg(1000);

}  // namespace

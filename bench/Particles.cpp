// 100 emitters of about 500 particles each, updated, aged and drawn once per frame, against
// the same arithmetic over plain arrays drawn the same way. Counts the allocations of a
// frame once the spares are full: update and ageing allocate nothing. Draws into a render texture:
// start under Xvfb.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include <boost/make_shared.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/Graphics/Transform.hpp>
#include <SFML/Graphics/VertexArray.hpp>

#include "vd/foundation/Random.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/ParticleEmitter.h"

#include "AllocationCount.h"

namespace {

constexpr int EMITTERS = 100;
// Milliseconds per simulated frame. With one particle every 2 ms, each emitter gains 16 / 2 = 8
// particles a frame.
constexpr std::uint32_t FRAME = 16;
// One particle every 2 ms living 1000 ms: about 500 live per emitter.
constexpr std::uint32_t RATE = 2;
constexpr std::int32_t LIFE = 1000;

// Callers must return on false, before target() creates a render texture, which needs a display
// for its GL context.
bool needDisplay(benchmark::State& state)
{
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return false;
    }
    return true;
}

// Both benchmarks draw into this one canvas, created on first use, so neither has a target of a
// different size or state to explain a difference in time.
boost::shared_ptr<sf::RenderTexture> target()
{
    static boost::shared_ptr<sf::RenderTexture> texture = [] {
        vd::NetworkManager::setStandalone(false);
        auto made = boost::make_shared<sf::RenderTexture>();
        made->create(512, 512);
        return made;
    }();
    return texture;
}

void BM_ParticleEmitters(benchmark::State& state)
{
    if (!needDisplay(state)) {
        return;
    }
    boost::shared_ptr<sf::RenderTexture> canvas = target();
    std::vector<vd::ParticleEmitter> emitters;
    // Room for all emitters up front, so emplace_back never has to move those already built.
    emitters.reserve(EMITTERS);
    for (int i = 0; i < EMITTERS; ++i) {
        emitters.emplace_back(0, 0, vd::Vector(static_cast<float>(i * 5), 256), 0x7FFFFFFF, RATE);
        vd::ParticleEmitter& e = emitters.back();
        e.amount = 1;
        // Equal ends fix the lifetime, which lets the particle count settle to a steady value. The
        // anchor's push() repeats these ranges by hand, so a change here needs the same change
        // there.
        e.particleLife = vd::Range<std::int32_t>(LIFE, LIFE);
        e.velocityStart = vd::Range<vd::Vector>(vd::Vector(-1, -1), vd::Vector(1, 1));
        e.scaleStart = vd::Range<vd::Vector>(vd::Vector(1, 1), vd::Vector(2, 2));
        e.rotationChange = vd::Range<float>(0, 90);
        e.colorStart = vd::Range<sf::Color>(sf::Color::White, sf::Color::Yellow);
    }
    // The GL driver may allocate while drawing; the emitters' own work is counted apart.
    std::size_t ownAllocations = 0;
    // Three passes over all emitters: spawn and move, age, then draw. Only the first two lie
    // between the allocation readings.
    auto frame = [&] {
        const std::size_t start = bench::allocations();
        for (vd::ParticleEmitter& e : emitters) {
            e.update(FRAME);
        }
        for (vd::ParticleEmitter& e : emitters) {
            e.updateLife(FRAME);
        }
        ownAllocations += bench::allocations() - start;
        for (vd::ParticleEmitter& e : emitters) {
            e.render(canvas);
        }
    };
    // Until the counts are steady and the spares full.
    for (int i = 0; i < 80; ++i) {
        // 80 frames cover 1,280 ms, more than one 1,000 ms life, so particles are already dying as
        // fast as they appear when timing starts.
        frame();
    }
    // Drops what the warm-up allocated, so both counters start from the steady state.
    ownAllocations = 0;
    std::size_t before = bench::allocations();
    std::size_t frames = 0;
    for (auto _ : state) {
        frame();
        ++frames;
    }
    canvas->display();
    // This total also includes drawing and the display() call above, while the next counter holds
    // only update and ageing. The fallback to 1 avoids dividing by zero if no frame ran.
    state.counters["allocations_per_frame"] =
        static_cast<double>(bench::allocations() - before) / static_cast<double>(frames ? frames : 1);
    state.counters["update_allocations_per_frame"] =
        static_cast<double>(ownAllocations) / static_cast<double>(frames ? frames : 1);
    state.counters["particles"] = static_cast<double>(emitters.front().getCount() * EMITTERS);
}
BENCHMARK(BM_ParticleEmitters)->Unit(benchmark::kMicrosecond);

// The anchor: the same draws, motion, ageing and quads over plain arrays.
struct Plain {
    // Index i is the same particle in every vector of this struct, so push() and swapOut() must
    // touch all of them or the arrays fall out of step. The 0 and 1 suffixes mark the values at
    // birth and at death.
    std::vector<float> x, y, vx0, vy0, vx1, vy1, s0, s1, r0, r1;
    std::vector<std::int32_t> remaining;
    std::vector<sf::Color> c0, c1;
    sf::VertexArray vertices{sf::Quads};
    float originX = 0;
    // Milliseconds passed but not yet turned into particles.
    std::uint32_t last = 0;

    // Makes five random draws per particle: scale, two velocity parts, final rotation and colour.
    void push()
    {
        const float t = vd::Random::getFloat();
        x.push_back(originX);
        y.push_back(256);
        vx0.push_back(-1 + 2 * vd::Random::getFloat());
        vy0.push_back(-1 + 2 * vd::Random::getFloat());
        // The end velocity equals the start, so the blend in the frame loop does its arithmetic
        // without changing the speed.
        vx1.push_back(vx0.back());
        vy1.push_back(vy0.back());
        s0.push_back(1 + t);
        s1.push_back(1 + t);
        r0.push_back(0);
        r1.push_back(90 * vd::Random::getFloat());
        // White and yellow differ only in blue, so one draw covers the range: 0.5 gives 127.
        c0.push_back(sf::Color(255, 255, static_cast<sf::Uint8>(255 * vd::Random::getFloat())));
        c1.push_back(sf::Color::Black);
        remaining.push_back(LIFE);
    }
    // Removes in constant time by moving the last particle into slot i, so order is not kept. If i
    // is the last, it is assigned to itself and then popped.
    void swapOut(std::size_t i)
    {
        for (auto* v : {&x, &y, &vx0, &vy0, &vx1, &vy1, &s0, &s1, &r0, &r1}) {
            (*v)[i] = v->back();
            v->pop_back();
        }
        c0[i] = c0.back();
        c0.pop_back();
        c1[i] = c1.back();
        c1.pop_back();
        remaining[i] = remaining.back();
        remaining.pop_back();
    }
};

void BM_PlainParticleArrays(benchmark::State& state)
{
    if (!needDisplay(state)) {
        return;
    }
    boost::shared_ptr<sf::RenderTexture> canvas = target();
    std::vector<Plain> sets(EMITTERS);
    for (int i = 0; i < EMITTERS; ++i) {
        sets[i].originX = static_cast<float>(i * 5);
    }
    auto frame = [&] {
        for (Plain& p : sets) {
            for (std::size_t i = 0; i < p.x.size(); ++i) {
                // Clamped at zero so that t below stays within 0 and 1: with 8 ms left, a 16 ms
                // frame gives 0, not -8.
                p.remaining[i] = std::max<std::int32_t>(p.remaining[i] - static_cast<std::int32_t>(FRAME), 0);
                const float t = 1.0f - static_cast<float>(p.remaining[i]) / LIFE;
                // 16 / 16.666666 is about 0.96, so a velocity of 1 moves a particle 0.96 units a
                // frame.
                const float f = FRAME / 16.666666f;
                p.x[i] += (p.vx0[i] + (p.vx1[i] - p.vx0[i]) * t) * f;
                p.y[i] += (p.vy0[i] + (p.vy1[i] - p.vy0[i]) * t) * f;
            }
            p.last += FRAME;
            // Runs after the motion loop, so new particles are neither moved nor aged in the frame
            // that makes them.
            while (p.last >= RATE) {
                p.last -= RATE;
                p.push();
            }
        }
        for (Plain& p : sets) {
            for (std::size_t i = 0; i < p.x.size();) {
                if (p.remaining[i] > 0) {
                    ++i;
                } else {
                    // i stays put, because the slot now holds the former last particle, which has
                    // not been tested yet.
                    p.swapOut(i);
                }
            }
        }
        for (Plain& p : sets) {
            p.vertices.clear();
            p.vertices.resize(4 * p.x.size());
            for (std::size_t i = 0; i < p.x.size(); ++i) {
                const float t = 1.0f - static_cast<float>(p.remaining[i]) / LIFE;
                const float s = p.s0[i] + (p.s1[i] - p.s0[i]) * t;
                sf::Transform transform;
                transform.translate(p.x[i], p.y[i]);
                // SFML applies the last call to a point first: the unit square is rotated and
                // scaled about its centre, then moved. At scale 2, unrotated, corner (0, 0)
                // becomes (-0.5, -0.5) before the move.
                transform.scale(s, s, 0.5f, 0.5f);
                transform.rotate(p.r0[i] + (p.r1[i] - p.r0[i]) * t, 0.5f, 0.5f);
                const sf::Color c(static_cast<sf::Uint8>(p.c0[i].r + (p.c1[i].r - p.c0[i].r) * t),
                                  static_cast<sf::Uint8>(p.c0[i].g + (p.c1[i].g - p.c0[i].g) * t),
                                  static_cast<sf::Uint8>(p.c0[i].b + (p.c1[i].b - p.c0[i].b) * t), 255);
                // Taken after the resize above, which may move the vertices.
                sf::Vertex* quad = &p.vertices[4 * i];
                quad[0] = sf::Vertex(transform.transformPoint(0, 0), c);
                quad[1] = sf::Vertex(transform.transformPoint(0, 1), c);
                quad[2] = sf::Vertex(transform.transformPoint(1, 1), c);
                quad[3] = sf::Vertex(transform.transformPoint(1, 0), c);
            }
            canvas->draw(p.vertices);
        }
    };
    for (int i = 0; i < 80; ++i) {
        frame();
    }
    for (auto _ : state) {
        frame();
    }
    canvas->display();
    // All sets spawn and expire in step, so the first one speaks for the rest. A particle lasts 63
    // frames, giving 63 * 8 = 504 per set and 50,400 in all.
    state.counters["particles"] = static_cast<double>(sets.front().x.size() * EMITTERS);
}
BENCHMARK(BM_PlainParticleArrays)->Unit(benchmark::kMicrosecond);

}  // namespace

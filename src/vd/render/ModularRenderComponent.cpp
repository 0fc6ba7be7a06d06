/*
 * Draws an entity as many part images, placed by the keys of its animations. The constructor loads
 * the character file into textures, animations and tables from part names to keys and from keys to
 * entries. setFrame picks a key for each group, update turns those keys into the list of drawn
 * parts, and render draws that list with an optional trail behind it. Changes to parts edit the
 * shared animation entries or their textures, so they last through later updates; a host also
 * queues them for pack, and unpack replays them. write and read save the placement and group
 * frames instead.
 */
#include "vd/render/ModularRenderComponent.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/filesystem/operations.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>
#include <SFML/Graphics/RenderTarget.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/Graphics/Shader.hpp>
#include <SFML/Graphics/Texture.hpp>

#include "vd/core/Role.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/AssetCache.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/render/SpriteDataFile.h"
#include "vd/render/Texture.h"
#include "vd/render/TextureCache.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

namespace {

// A process without a window has no library textures: sprites keep only their rectangles.
bool hasDisplay() { return !role::isStandalone(); }

// The error_code overload keeps an unreadable path from throwing; it counts as absent, as an empty
// one does.
bool fileExists(const fs::path& path)
{
    boost::system::error_code error;
    return !path.empty() && fs::exists(path, error);
}

// x rounds halves up, y halves away from zero, as the render component places sprites.
float roundX(float x) { return std::floor(x + 0.5f); }
// For -2.5 roundX gives floor(-2.0) = -2, while roundY gives ceil(-3.0) = -3; for 2.5 both give 3.
float roundY(float y) { return y > 0.0f ? std::floor(y + 0.5f) : std::ceil(y - 0.5f); }

bool finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// The rectangle is set in any case, so a sprite without a texture still has bounds for update to
// measure. The sprite only points to the texture: the caller has to keep it alive.
void showTexture(sf::Sprite& sprite, const boost::shared_ptr<Texture>& texture, const PixelRect& rect)
{
    if (texture && hasDisplay()) {
        sprite.setTexture(texture->get(), false);
    }
    sprite.setTextureRect(sf::IntRect(rect.left, rect.top, rect.width, rect.height));
}

// The smallest bytes of a change: its kind byte.
constexpr std::uint32_t MIN_CHANGE_SIZE = 1;
// A group of the file form: two empty strings and an index.
constexpr std::uint32_t MIN_GROUP_SIZE = 12;

std::uint32_t remaining(const DataStream& stream) { return stream.size() - stream.readPosition(); }

}  // namespace


// ---- texture sections ----

void TextureSection::load(const fs::path& path)
{
    texture = TextureCache::getAbsolute(path);
    // For arm.png the mask is arm_mask.png in the same folder; with no such file the texture
    // serves as its own mask.
    const fs::path candidate =
        path.parent_path() / (path.stem().string() + "_mask" + path.extension().string());
    mask = fileExists(candidate) ? TextureCache::getAbsolute(candidate) : texture;
}

// ---- construction ----

ModularRenderComponent::ModularRenderComponent(const ModularRenderDefinition& definition,
                                               boost::shared_ptr<sf::Shader> hsvShader,
                                               boost::shared_ptr<sf::RenderTexture> modularTexture)
    : m_modularDefinition(definition), m_hsvShader(std::move(hsvShader)), m_pivot(definition.origin),
      m_modularTexture(std::move(modularTexture))
{
    // update walks the groups, so a definition without any gets one with the empty name.
    if (m_modularDefinition.groups.empty()) {
        m_modularDefinition.groups.emplace_back();
    }
    for (const std::string& group : m_modularDefinition.groups) {
        m_groupFrames[group] = AnimationFrame(std::string(), 0, 0);
    }
    loadCharacterFile();
}

ModularRenderComponent::~ModularRenderComponent() = default;

void ModularRenderComponent::loadCharacterFile()
{
    const fs::path file(m_modularDefinition.characterFile);
    if (!fileExists(file)) {
        // Without a character file one idle animation with a single key and no parts remains, so
        // setFrame accepts "idle" and update draws nothing for it.
        ModularAnimation& idle = m_animations["idle"];
        idle.name = "idle";
        idle.mainline.push_back(ModularKey());
        return;
    }
    // Read whole before anything is placed: a damaged file leaves nothing half loaded.
    SpriteDataFile data = SpriteDataFile::read(file);
    m_spriteIds.clear();
    m_animations.clear();
    // A known name that update skips: setting it as a frame blanks a group.
    m_animations["empty"].name = "empty";
    for (const SpriteDataFile::Image& image : data.images) {
        TextureSection& section = m_textures[image.key];
        section.load(image.path);
        section.rect.width = static_cast<int>(section.texture->width());
        section.rect.height = static_cast<int>(section.texture->height());
        // Several images may share a name, so a name leads to a list of keys.
        m_spriteIds[image.name].push_back(image.key);
        auto aliases = m_modularDefinition.mappings.find(image.name);
        if (aliases != m_modularDefinition.mappings.end()) {
            for (const std::string& alias : aliases->second) {
                m_spriteIds[alias].push_back(image.key);
            }
        }
    }
    for (auto& [name, animation] : data.animations) {
        // Indexes the part entries by key before the animation is moved. Shared pointers hold the
        // entries, so those in the index stay the very objects applyKey reads, and a change made
        // through the index shows in the animation.
        auto collect = [this](const std::vector<ModularKey>& keys) {
            for (const ModularKey& key : keys) {
                for (const boost::shared_ptr<ModularSprite>& part : key.sprites) {
                    m_modularSprites[part->spriteId].push_back(part);
                }
            }
        };
        collect(animation.mainline);
        for (const std::vector<ModularKey>& line : animation.timelines) {
            collect(line);
        }
        m_animations[name] = std::move(animation);
    }
}

std::vector<KeyedAnimation> ModularRenderComponent::getKeyedAnimations() const
{
    std::vector<KeyedAnimation> result;
    result.reserve(m_animations.size());
    for (const auto& [name, animation] : m_animations) {
        KeyedAnimation keyed;
        keyed.name = name;
        // Clamped before the cast to unsigned, which would turn -1 into 4294967295.
        keyed.length = static_cast<std::uint32_t>(std::max(animation.length, 0));
        keyed.keys.reserve(animation.mainline.size());
        // A group's step indexes the mainline, so a key's frame is its place there.
        for (std::size_t index = 0; index < animation.mainline.size(); ++index) {
            keyed.keys.push_back({static_cast<std::uint32_t>(index),
                                  static_cast<std::uint32_t>(std::max(animation.mainline[index].time, 0))});
        }
        result.push_back(std::move(keyed));
    }
    return result;
}

// ---- update ----

void ModularRenderComponent::update(std::uint32_t)
{
    m_sprites.clear();
    ModularAnimationClock* clock = nullptr;
    // Declared outside the if so that the component stays alive while the raw clock pointer is
    // used in the loop below.
    boost::shared_ptr<Component> animation;
    if (boost::shared_ptr<Entity> entity = getParent(); entity && entity->has("animation")) {
        animation = entity->get("animation");
        // Null when the component offers no clock; timelines are then read at time 0.
        clock = dynamic_cast<ModularAnimationClock*>(animation.get());
    }
    // Groups are built in the definition's order, so parts of a later group cover those of an
    // earlier one.
    for (const std::string& group : m_modularDefinition.groups) {
        const AnimationFrame& step = m_groupFrames[group];
        if (step.name.empty() || step.name == "empty") {
            continue;
        }
        auto found = m_animations.find(step.name);
        // setFrame does not check the index, so a frame past the mainline's end is dropped here.
        if (found == m_animations.end() || step.index >= found->second.mainline.size()) {
            continue;
        }
        const std::uint32_t time = clock ? clock->groupPlayTime(group) : 0;
        applyKey(found->second, found->second.mainline[step.index], time, 0);
    }

    if (m_sprites.empty()) {
        // With nothing to draw the bounds are a single pixel at the position, not an empty
        // rectangle.
        m_bounds = Rect(m_position.x, m_position.y, 1.0f, 1.0f);
        return;
    }
    const float largest = std::numeric_limits<float>::max();
    float left = largest;
    float top = largest;
    float right = 1.0f;
    float bottom = 1.0f;
    for (const ModularRenderSprite& record : m_sprites) {
        const sf::FloatRect g = record.sprite.getGlobalBounds();
        left = std::min(left, g.left);
        top = std::min(top, g.top);
        right = std::max(right, g.left + g.width);
        bottom = std::max(bottom, g.top + g.height);
    }
    m_bounds = Rect(left, top, right - left, bottom - top);
    if (m_bounds.left == largest) {
        m_bounds.left = 0.0f;
    }
    if (m_bounds.top == largest) {
        m_bounds.top = 0.0f;
    }
}

// Appends a record for each visible part of the key, in file order, and follows timeline
// references by calling itself with the key current at the given time. Of a reference only its
// visibility and timeline index count; its position, scale and rotation are not passed down to the
// parts.
void ModularRenderComponent::applyKey(const ModularAnimation& animation, const ModularKey& key, std::uint32_t time,
                                      int depth)
{
    // A timeline may refer back to itself, so the depth limit is what ends the recursion. The flag
    // keeps the log to one report per component, as update comes here again and again.
    if (depth >= MAX_KEY_DEPTH) {
        if (!m_depthReported) {
            VD_ERROR("Timeline references of the animation " << animation.name << " nest deeper than "
                                                             << MAX_KEY_DEPTH << "; the deeper ones are not drawn");
            m_depthReported = true;
        }
        return;
    }
    // The base is rounded once for all parts, which keeps them in step with each other; the
    // entries' own offsets are added unrounded.
    const float bx = roundX(m_position.x);
    const float by = roundY(m_position.y);
    for (const boost::shared_ptr<ModularSprite>& entry : key.entries) {
        if (!entry->isVisible) {
            continue;
        }
        if (entry->timeline >= 0) {
            const auto line = static_cast<std::size_t>(entry->timeline);
            if (line >= animation.timelines.size() || animation.timelines[line].empty()) {
                continue;
            }
            const std::vector<ModularKey>& keys = animation.timelines[line];
            // The last key is the fallback, both from its own time on and before the first key's.
            // With keys at 50, 100 and 250, time 120 picks the key at 100, while 300 and 20 both
            // pick the one at 250.
            const ModularKey* chosen = &keys.back();
            for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
                // Compared in 64 bits, because a 32-bit comparison with the unsigned play time
                // would turn a negative key time into a huge one.
                if (static_cast<std::int64_t>(keys[i].time) <= time && time < static_cast<std::int64_t>(keys[i + 1].time)) {
                    chosen = &keys[i];
                    break;
                }
            }
            applyKey(animation, *chosen, time, depth + 1);
            continue;
        }
        auto found = m_textures.find(entry->spriteId);
        if (found == m_textures.end() || !found->second.texture) {
            continue;
        }
        const TextureSection& section = found->second;
        float sx = m_scale.x * entry->scale.x;
        const float sy = m_scale.y * entry->scale.y;
        float px = entry->position.x + bx;
        const float py = entry->position.y + by;
        float rotation = entry->rotation;
        // Mirrored when just one of the two flips is set; two flips cancel out.
        if (m_flipX != entry->flipX) {
            if (sx > 0.0f) {
                sx = -sx;
            }
            // Reflects the part about the pivot. At scale 1 with a pivot of 10, an entry at 4 and
            // a base of 100, px goes from 104 to 116: six pixels left of the pivot become six to
            // the right of it.
            px += 2.0f * std::fabs(sx) * (m_pivot.x - entry->position.x);
            // A mirrored image turns the other way, so the angle changes sign.
            rotation = -entry->rotation;
        }
        ModularRenderSprite record;
        showTexture(record.sprite, section.texture, section.rect);
        record.sprite.setRotation(rotation);
        record.sprite.setScale(sx, sy);
        record.sprite.setPosition(px, py);
        record.sprite.setColor(sf::Color(255, 255, 255, m_alpha));
        record.sprite.setOrigin(section.origin.x, section.origin.y);
        record.modular = entry;
        // The sprite holds just a pointer to the texture, so the record owns it; a trail snapshot
        // can then still draw an image that changeSprite has since replaced.
        record.texture = section.texture;
        record.mask = section.mask;
        // Render states set by a script last until the next update.
        entry->states = sf::RenderStates::Default;
        m_sprites.push_back(std::move(record));
    }
}

// ---- drawing ----

void ModularRenderComponent::drawPart(const boost::shared_ptr<sf::RenderTarget>& target, ModularRenderSprite& record)
{
    if (!target || !record.modular) {
        return;
    }
    ModularSprite& modular = *record.modular;
    // A null shader is allowed: the part is then drawn without the colour shift.
    modular.states.shader = m_hsvShader.get();
    if (m_hsvShader) {
        // All parts share one shader, so its uniform has to be set right before each draw.
        m_hsvShader->setUniform("hsv", sf::Glsl::Vec3(modular.hsv.x, modular.hsv.y, modular.hsv.z));
    }
    target->draw(record.sprite, modular.states);
}

// The trail goes first to lie behind the parts, and the snapshot is taken after drawing, so a
// frame is not part of its own trail.
void ModularRenderComponent::render(const boost::shared_ptr<sf::RenderTarget>& target, std::int32_t realmHalfWidth)
{
    drawTrail(target, realmHalfWidth);
    for (ModularRenderSprite& record : m_sprites) {
        drawPart(target, record);
    }
    updateTrail();
}

// Draws the parts shifted sideways to x; the height passed in is ignored. The shift stays in the
// records until update builds them anew, and the snapshot taken at the end includes it.
void ModularRenderComponent::renderAt(const boost::shared_ptr<sf::RenderTarget>& target, float x, float,
                                      std::int32_t realmHalfWidth)
{
    drawTrail(target, realmHalfWidth);
    const float dx = x - m_position.x;
    for (ModularRenderSprite& record : m_sprites) {
        record.sprite.move(dx, 0.0f);
        drawPart(target, record);
    }
    updateTrail();
}

// Draws each snapshot into the helper texture first and then the whole texture with one alpha, so
// that overlapping parts fade as a single image instead of showing through each other.
void ModularRenderComponent::drawTrail(const boost::shared_ptr<sf::RenderTarget>& target, std::int32_t realmHalfWidth)
{
    if (m_trailLength == 0 || m_snapshots.empty() || !target || !m_modularTexture) {
        return;
    }
    // The snapshots run from newest to oldest and fade in even steps. With five of them the step
    // is 0.1 and the alphas are 0.6, 0.5, 0.4, 0.3 and 0.2.
    float alpha = 0.6f;
    const float step = 0.5f / static_cast<float>(m_snapshots.size());
    // The two views are swapped: the texture takes the target's, so the parts fall where they
    // would on the target, and the target takes the texture's, so the finished image is laid out
    // in the texture's own coordinates.
    const sf::View saved = m_modularTexture->getView();
    m_modularTexture->setView(target->getView());
    target->setView(saved);
    const boost::shared_ptr<sf::RenderTarget> texture(m_modularTexture, m_modularTexture.get());
    for (ModularRenderSpriteList& snapshot : m_snapshots) {
        m_modularTexture->clear(sf::Color(0, 0, 0, 0));
        for (ModularRenderSprite& record : snapshot) {
            const float recordX = record.sprite.getPosition().x;
            // In a realm that wraps round, a snapshot taken before the component crossed the edge
            // lies far off. With a half width of 1000, a component at 1990 and a part at 10 are
            // 1980 apart, so the part moves by 2000 to 2010. A half width of 0 moves nothing.
            if (std::fabs(recordX - m_position.x) > static_cast<float>(realmHalfWidth)) {
                const float shift = 2.0f * static_cast<float>(realmHalfWidth);
                record.sprite.move(m_position.x < recordX ? -shift : shift, 0.0f);
            }
            drawPart(texture, record);
        }
        m_modularTexture->display();
        sf::Sprite whole(m_modularTexture->getTexture());
        whole.setColor(sf::Color(255, 255, 255, static_cast<sf::Uint8>(alpha * 255.0f)));
        target->draw(whole, sf::RenderStates::Default);
        alpha -= step;
    }
    // The texture still holds the target's view, so the target has to get it back before the
    // texture's own is restored.
    target->setView(m_modularTexture->getView());
    m_modularTexture->setView(saved);
}

void ModularRenderComponent::updateTrail()
{
    if (m_trailLength == 0) {
        return;
    }
    // Counted by drawings, not by time. With an interval of 5 the counter reaches 4 on the fourth
    // drawing after a snapshot, which takes the next one.
    ++m_trailCounter;
    if (static_cast<int>(m_trailCounter) != static_cast<int>(m_trailInterval) - 1) {
        return;
    }
    // The oldest goes before the newest comes in front, so the list does not grow past the trail
    // length.
    if (m_snapshots.size() >= m_trailLength) {
        m_snapshots.pop_back();
    }
    // The records are copied, but their entries are shared, so a later colour change also shows in
    // the trail.
    m_snapshots.push_front(m_sprites);
    m_trailCounter = 0;
}

void ModularRenderComponent::setTrail(std::uint16_t length, std::uint16_t interval)
{
    RenderComponent::setTrail(length, interval);
    // updateTrail drops at most one snapshot at a time, so old ones would outlast a switch to a
    // shorter trail.
    m_snapshots.clear();
}

// ---- placement ----

void ModularRenderComponent::setFrame(const AnimationFrame& frame, const std::string& group)
{
    // An unknown animation leaves the group's frame as it was.
    if (m_animations.count(frame.name) != 0) {
        m_groupFrames[group] = frame;
    }
}

void ModularRenderComponent::setRotation(float degrees) { m_rotation = degrees; }

// applyKey reads the scale, so the drawn parts change size at the next update.
void ModularRenderComponent::setScale(const Vector& scale) { m_scale = scale; }

void ModularRenderComponent::flipX(bool flip)
{
    if (flip != m_flipX) {
        markChanged();
        m_flipX = flip;
    }
}

PixelVector ModularRenderComponent::getSize() const
{
    return PixelVector(static_cast<int>(m_bounds.width), static_cast<int>(m_bounds.height));
}

// Asking for a group not yet known adds a default frame for it, which write then saves as well.
std::string ModularRenderComponent::getFrame(const std::string& group) const { return m_groupFrames[group].name; }

void ModularRenderComponent::setPosition(float x, float y, std::uint32_t wrapWidth)
{
    // A NaN would stay in the bounds and parts through every later move, as differences with it
    // are NaN too.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        VD_ERROR("Refused a non-finite position (" << x << ", " << y << ")");
        return;
    }
    markChanged();
    m_previousPosition = m_position;
    // Brings x back by one width at most: with a width of 2000, -5 becomes 1995 and 2003 becomes
    // 3. A width of 0 leaves x as it is.
    if (wrapWidth != 0) {
        const float width = static_cast<float>(wrapWidth);
        if (x < 0.0f) {
            x += width;
        } else if (x >= width) {
            x -= width;
        }
    }
    // Taken after the wrap, so the drawn parts jump across with the component.
    const float dx = x - m_previousPosition.x;
    const float dy = y - m_previousPosition.y;
    m_position = Vector(x, y);
    // The parts move by whole pixels only. Steps of 0.4 do not move them, until update places them
    // anew from the rounded position.
    const float rdx = std::floor(dx + 0.5f);
    const float rdy = roundY(dy);
    for (ModularRenderSprite& record : m_sprites) {
        record.sprite.move(rdx, rdy);
    }
    m_bounds.left += rdx;
    m_bounds.top += rdy;
    // The earlier bounds are those stored at the last move, so a change of size made by update in
    // between is told as well. The field is renewed before the call, so whatever that reaches
    // finds the new state.
    const Rect before = m_previousBounds;
    const Rect after = m_bounds;
    m_previousBounds = m_bounds;
    tellMove(before, after);
}

// ---- parts by name ----

void ModularRenderComponent::queue(SpriteChange change)
{
    // Elsewhere the change has been made locally and is not passed on.
    if (role::isHost()) {
        m_pendingChanges.push_back(std::move(change));
    }
}

// Applies the change to the entries of every key under the name, in all animations, so it holds
// when another animation starts. An unknown name changes nothing.
template <typename Change>
void ModularRenderComponent::forEachPart(const std::string& name, Change change)
{
    auto keys = m_spriteIds.find(name);
    if (keys == m_spriteIds.end()) {
        return;
    }
    for (std::int32_t key : keys->second) {
        for (const boost::shared_ptr<ModularSprite>& sprite : m_modularSprites[key]) {
            change(*sprite);
        }
    }
}

// A sheet name stands for the images in its entries, handled one by one by this same method, each
// queuing its own change. An entry must therefore not carry the name of its own sheet, or the
// calls would not end.
void ModularRenderComponent::changeSpriteVisibility(const std::string& name, bool visible)
{
    auto sheet = m_modularDefinition.sheets.find(name);
    if (sheet != m_modularDefinition.sheets.end()) {
        // A copy: the names are looked up while the definition stays as it is.
        const ModularRenderDefinition::SpriteSheet entries = sheet->second;
        for (const SheetEntry& entry : entries) {
            changeSpriteVisibility(entry.image, visible);
        }
        return;
    }
    dirty();
    forEachPart(name, [&](ModularSprite& sprite) { sprite.isVisible = visible; });
    SpriteChange change;
    change.kind = SpriteChange::VISIBILITY;
    change.name = name;
    change.visible = visible;
    queue(std::move(change));
}

// Unlike visibility, the name is not looked up as a sheet. drawPart reads the shift at each draw,
// so it shows without an update.
void ModularRenderComponent::changeSpriteColor(const std::string& name, const Vector3& hsv)
{
    dirty();
    forEachPart(name, [&](ModularSprite& sprite) { sprite.hsv = hsv; });
    SpriteChange change;
    change.kind = SpriteChange::COLOR;
    change.name = name;
    change.hsv = hsv;
    queue(std::move(change));
}

void ModularRenderComponent::changeSprite(const Substitution& substitution)
{
    // An empty replacement takes the part off; it is then queued as a visibility change, not as a
    // substitution.
    if (substitution.replacement.empty()) {
        changeSpriteVisibility(substitution.base, false);
        return;
    }
    dirty();
    // A new image also makes the part visible again, which undoes an earlier hiding by an empty
    // replacement.
    auto showAll = [this](std::int32_t key) {
        for (const boost::shared_ptr<ModularSprite>& sprite : m_modularSprites[key]) {
            sprite->isVisible = true;
        }
    };
    auto sheet = m_modularDefinition.sheets.find(substitution.base);
    if (sheet != m_modularDefinition.sheets.end()) {
        // Every image of the sheet is cut from the one replacement file, each with its own
        // rectangle and origin from the entry.
        for (const SheetEntry& entry : sheet->second) {
            auto keys = m_spriteIds.find(entry.image);
            if (keys == m_spriteIds.end()) {
                continue;
            }
            for (std::int32_t key : keys->second) {
                TextureSection& section = m_textures[key];
                section.load(substitution.replacement);
                section.rect = entry.textureRect;
                section.origin = entry.origin;
                showAll(key);
            }
        }
    } else if (auto keys = m_spriteIds.find(substitution.base); keys != m_spriteIds.end()) {
        for (std::int32_t key : keys->second) {
            TextureSection& section = m_textures[key];
            section.texture = TextureCache::getAbsolute(substitution.replacement);
            section.rect = PixelRect(0, 0, static_cast<int>(section.texture->width()),
                                     static_cast<int>(section.texture->height()));
            section.origin = substitution.origin;
            showAll(key);
        }
    }
    // Reached only when the images loaded: an exception from the loading leaves nothing queued.
    SpriteChange change;
    change.kind = SpriteChange::SUBSTITUTION;
    change.substitution = substitution;
    queue(std::move(change));
}

void ModularRenderComponent::changeSprites(const SubstitutionMap& substitutions)
{
    for (const auto& [base, substitution] : substitutions) {
        // The map's key sets the order only; the part is named by the base inside the
        // substitution.
        changeSprite(substitution);
    }
}

// Searches the parts built by the last update, so those hidden then are missing. The records are
// copies: moving one's sprite leaves the drawing alone, while a change to its entry reaches the
// component.
ModularRenderSpriteList ModularRenderComponent::getSprites(const std::string& name) const
{
    ModularRenderSpriteList result;
    auto keys = m_spriteIds.find(name);
    if (keys == m_spriteIds.end()) {
        return result;
    }
    for (std::int32_t key : keys->second) {
        for (const ModularRenderSprite& record : m_sprites) {
            if (record.modular && record.modular->spriteId == key) {
                result.push_back(record);
            }
        }
    }
    return result;
}

ModularRenderSpriteList ModularRenderComponent::getSprites(const std::vector<std::string>& names) const
{
    ModularRenderSpriteList result;
    for (const std::string& name : names) {
        ModularRenderSpriteList some = getSprites(name);
        result.insert(result.end(), some.begin(), some.end());
    }
    return result;
}

ModularRenderSprite ModularRenderComponent::getTopSprite(const Vector& point) const
{
    // Later parts cover earlier ones, so the search runs from the back.
    for (auto record = m_sprites.rbegin(); record != m_sprites.rend(); ++record) {
        const sf::Vector2f position = record->sprite.getPosition();
        const sf::IntRect rect = record->sprite.getTextureRect();
        // The left and top edges belong to the part, the right and bottom do not: at 10 with a
        // width of 32 it covers 10 up to but not including 42.
        if (position.x <= point.x && point.x < position.x + static_cast<float>(rect.width) && position.y <= point.y &&
            point.y < position.y + static_cast<float>(rect.height)) {
            return *record;
        }
    }
    return ModularRenderSprite();
}

void ModularRenderComponent::addTexture(std::int32_t key, const fs::path& path)
{
    TextureSection& section = m_textures[key];
    section.load(path);
    section.rect.width = static_cast<int>(section.texture->width());
    section.rect.height = static_cast<int>(section.texture->height());
    // A second call with the same key and path lists the key twice, and getSprites would then
    // return its parts twice.
    m_spriteIds[path.string()].push_back(key);
}

// ---- state forms ----

ModularRenderComponent::Placement ModularRenderComponent::readPlacement(DataStream& stream)
{
    // The order has to match pack and write, which both begin with these six values. Nothing is
    // checked or applied here; the caller tests the stream first.
    Placement placement;
    placement.origin = stream.readVector();
    placement.position = stream.readVector();
    placement.rotation = stream.readFloat();
    placement.scale = stream.readVector();
    placement.flipX = stream.readBool();
    placement.flipY = stream.readBool();
    return placement;
}

void ModularRenderComponent::applyPlacement(const Placement& placement)
{
    m_origin = placement.origin;
    // A component that ignores positions still takes the origin, rotation and scale.
    if (!m_shouldIgnorePosition) {
        m_flipX = placement.flipX;
        m_flipY = placement.flipY;
    }
    setOrigin(m_origin.x, m_origin.y);
    setRotation(placement.rotation);
    setScale(placement.scale);
    if (!m_shouldIgnorePosition) {
        setPosition(placement.position.x, placement.position.y, 0);
    }
}

// Writes the placement, then the changes queued since the last pack. The layout is a contract with
// unpack: each kind byte decides which fields follow.
void ModularRenderComponent::pack(DataStream& stream)
{
    stream.writeVector(m_origin);
    stream.writeVector(m_position);
    stream.writeFloat(m_rotation);
    stream.writeVector(m_scale);
    stream.writeBool(m_flipX);
    stream.writeBool(m_flipY);
    stream.writeInt32(static_cast<std::int32_t>(m_pendingChanges.size()));
    for (const SpriteChange& change : m_pendingChanges) {
        stream.writeUint8(static_cast<std::uint8_t>(change.kind));
        if (change.kind == SpriteChange::VISIBILITY) {
            stream.writeString(change.name);
            stream.writeBool(change.visible);
        } else if (change.kind == SpriteChange::COLOR) {
            stream.writeString(change.name);
            stream.writeVector3(change.hsv);
        } else {
            stream.writeString(change.substitution.base);
            stream.writeString(change.substitution.replacement);
            stream.writeVector(change.substitution.origin);
        }
    }
    update(0);
    // A change is sent once; a second pack right after carries the placement only.
    m_pendingChanges.clear();
}

void ModularRenderComponent::unpack(DataStream& stream)
{
    const Placement placement = readPlacement(stream);
    const std::int32_t count = stream.readInt32();
    if (!stream.good() || !finite(placement.position)) {
        VD_ERROR("A modular render record with a non-finite position, or cut short, was ignored");
        return;
    }
    // Applied before the changes are looked at, so a damaged list of changes costs the changes but
    // not the placement.
    applyPlacement(placement);
    // The count is held against the bytes left before memory is reserved for it: with 10 bytes
    // left, 11 changes are refused. The sign is tested first, as the cast would make a negative
    // count huge.
    if (count < 0 || static_cast<std::uint32_t>(count) > remaining(stream) / MIN_CHANGE_SIZE) {
        VD_ERROR("A modular render record announced " << count << " part changes in " << remaining(stream)
                                                      << " bytes; none were applied");
        return;
    }
    // All read before any is applied: a record cut short changes nothing.
    std::vector<SpriteChange> changes;
    changes.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        SpriteChange change;
        change.kind = stream.readUint8();
        if (change.kind == SpriteChange::VISIBILITY) {
            change.name = stream.readString();
            change.visible = stream.readBool();
        } else if (change.kind == SpriteChange::COLOR) {
            change.name = stream.readString();
            change.hsv = stream.readVector3();
        } else if (change.kind == SpriteChange::SUBSTITUTION) {
            change.substitution.base = stream.readString();
            change.substitution.replacement = stream.readString();
            change.substitution.origin = stream.readVector();
        }
        changes.push_back(std::move(change));
    }
    if (!stream.good()) {
        VD_ERROR("A modular render record's " << count << " part changes were cut short; none were applied");
        return;
    }
    for (const SpriteChange& change : changes) {
        if (change.kind == SpriteChange::VISIBILITY) {
            // On a host these calls queue the change again, for its own next pack.
            changeSpriteVisibility(change.name, change.visible);
        } else if (change.kind == SpriteChange::COLOR) {
            changeSpriteColor(change.name, change.hsv);
        } else if (change.kind == SpriteChange::SUBSTITUTION) {
            const Substitution& substitution = change.substitution;
            // A peer names images under "mods" only; nothing else of this machine is read.
            if (!substitution.replacement.empty() && !AssetCache::isInsideMods(substitution.replacement)) {
                VD_ERROR("Refused a received substitution of " << substitution.base << " by "
                                                               << substitution.replacement << ": outside mods");
                continue;
            }
            // One image that fails to load is reported and passed over; the changes after it still
            // apply.
            try {
                changeSprite(substitution);
            } catch (const BasicException&) {
                VD_ERROR("The received substitution of " << substitution.base << " by " << substitution.replacement
                                                         << " could not be loaded");
            }
        }
    }
}

void ModularRenderComponent::write(DataStream& stream)
{
    stream.writeVector(m_origin);
    stream.writeVector(m_position);
    stream.writeFloat(m_rotation);
    stream.writeVector(m_scale);
    stream.writeBool(m_flipX);
    stream.writeBool(m_flipY);
    stream.writeInt32(static_cast<std::int32_t>(m_groupFrames.size()));
    for (const auto& [group, step] : m_groupFrames) {
        stream.writeString(group);
        stream.writeInt32(static_cast<std::int32_t>(step.index));
        stream.writeString(step.name);
    }
}

void ModularRenderComponent::read(DataStream& stream, std::uint16_t)
{
    const Placement placement = readPlacement(stream);
    const std::int32_t count = stream.readInt32();
    // A group takes at least 12 bytes, so 120 bytes left allow a count of at most 10.
    if (!stream.good() || !finite(placement.position) || count < 0 ||
        static_cast<std::uint32_t>(count) > remaining(stream) / MIN_GROUP_SIZE) {
        VD_ERROR("A saved modular render record with a non-finite position, a bad group count or cut short "
                 "was ignored");
        return;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string group = stream.readString();
        const std::int32_t index = stream.readInt32();
        const std::string name = stream.readString();
        if (!stream.good()) {
            VD_ERROR("A saved modular render record's groups were cut short");
            // Groups read in full so far stay set, and the placement is still applied below.
            break;
        }
        // The group has been read all the same, to move the stream on to what follows it.
        if (m_shouldIgnorePosition) {
            continue;
        }
        AnimationFrame step = m_groupFrames[group];
        // A negative index becomes a very large one, which update finds beyond the mainline and
        // skips.
        step.index = static_cast<std::uint32_t>(index);
        step.name = name;
        setFrame(step, group);
    }
    applyPlacement(placement);
}

// ---- script face ----

namespace {

void scriptRender(ModularRenderComponent& self, const boost::shared_ptr<sf::RenderTarget>& target,
                  std::int32_t halfWidth)
{
    self.render(target, halfWidth);
}

void scriptSetPosition(ModularRenderComponent& self, const Vector& position, std::uint32_t wrapWidth)
{
    self.setPosition(position.x, position.y, wrapWidth);
}

ModularRenderSpriteList allSprites(const ModularRenderComponent& self) { return self.getSprites(); }

ModularRenderSpriteList spritesOf(const ModularRenderComponent& self, const std::string& name)
{
    return self.getSprites(name);
}

ModularRenderSpriteList spritesOfNames(const ModularRenderComponent& self, const bp::list& names)
{
    std::vector<std::string> list;
    for (bp::ssize_t i = 0; i < bp::len(names); ++i) {
        // Goes through str() first, so a list item that is not a string is taken by its text.
        list.push_back(bp::extract<std::string>(bp::str(names[i])));
    }
    return self.getSprites(list);
}

// Scripts name images of the packages only.
void scriptAddTexture(ModularRenderComponent& self, std::int32_t key, const fs::path& path)
{
    AssetCache::requireInsideMods(path, "ModularRenderComponent::addTexture");
    self.addTexture(key, path);
}

std::uint8_t getAlpha(const ModularRenderComponent& self) { return self.getAlpha(); }
void setAlpha(ModularRenderComponent& self, std::uint8_t alpha) { self.setAlpha(alpha); }

void setIgnorePosition(ModularRenderComponent& self, bool ignore) { self.setShouldIgnorePosition(ignore); }

// The pointer is shared with the script, so an edit of the entry there changes the component's own
// animation.
boost::shared_ptr<ModularSprite> modularOf(const ModularRenderSprite& record) { return record.modular; }
void setModular(ModularRenderSprite& record, const boost::shared_ptr<ModularSprite>& modular)
{
    record.modular = modular;
}
boost::shared_ptr<Texture> textureOf(const ModularRenderSprite& record) { return record.texture; }
void setTexture(ModularRenderSprite& record, const boost::shared_ptr<Texture>& texture) { record.texture = texture; }

}  // namespace

// RenderComponent has to be registered with Python before this runs, as Boost.Python looks the
// base up when it makes the derived class.
void exportModularRenderComponent()
{
    using bp::arg;
    bp::class_<ModularSprite, boost::shared_ptr<ModularSprite>>("ModularSprite", "One placed part of a modular key.")
        .def_readwrite("id", &ModularSprite::id)
        .def_readwrite("spriteId", &ModularSprite::spriteId, "The part key whose image is shown.")
        .def_readwrite("isVisible", &ModularSprite::isVisible)
        .def_readwrite("position", &ModularSprite::position, "Relative to the component's rounded position.")
        .def_readwrite("scale", &ModularSprite::scale)
        .def_readwrite("states", &ModularSprite::states)
        .def_readwrite("hsv", &ModularSprite::hsv, "The shift handed to the HSV shader.")
        .def_readwrite("flipX", &ModularSprite::flipX);
    // The elements are shared pointers already, so the true switches off the suite's proxies.
    bp::class_<ModularSpriteList>("ModularSpriteList").def(bp::vector_indexing_suite<ModularSpriteList, true>());
    bp::class_<ModularRenderComponent::ModularSpriteListMap>("ModularSpriteListMap")
        .def(bp::map_indexing_suite<ModularRenderComponent::ModularSpriteListMap>());
    // The part keys' lists are the world's SegmentList binding, the same vector type.
    bp::class_<ModularRenderComponent::SpriteNameIdsMap>("SpriteNameIdsMap")
        .def(bp::map_indexing_suite<ModularRenderComponent::SpriteNameIdsMap>());

    bp::class_<ModularRenderSprite>("ModularRenderSprite", "One drawn part: its sprite, texture and modular entry.")
        .def_readwrite("id", &ModularRenderSprite::id)
        .def_readwrite("sprite", &ModularRenderSprite::sprite)
        .add_property("modular", &modularOf, &setModular)
        .add_property("texture", &textureOf, &setTexture);
    bp::class_<ModularRenderSpriteList>("ModularRenderSpriteList")
        .def(bp::vector_indexing_suite<ModularRenderSpriteList>());

    // Scripts cannot construct one themselves. Of the getSprites overloads Boost.Python tries the
    // one registered last first, so a plain name is matched before a list of names.
    bp::class_<ModularRenderComponent, bp::bases<RenderComponent>, boost::shared_ptr<ModularRenderComponent>,
               boost::noncopyable>("ModularRenderComponent", "An entity drawn as many animated part images.",
                                   bp::no_init)
        .def("update", &ModularRenderComponent::update, (arg("self"), arg("elapsed")),
             "Rebuilds the drawn parts from each group's current key.")
        .def("render", &scriptRender, (arg("self"), arg("target"), arg("realmHalfWidth") = 0),
             "Draws the trail and the parts.")
        .def("getRect", &ModularRenderComponent::getRect, "The rectangle covering the drawn parts.")
        .def("getTopSprite", &ModularRenderComponent::getTopSprite, (arg("self"), arg("point")),
             "The last drawn part at the point, origin, scale and rotation left out; else an empty record.")
        .def("setPosition", &scriptSetPosition, (arg("self"), arg("position"), arg("wrapWidth") = 0u),
             "Moves the component and its drawn parts.")
        .def("hideSprite", &ModularRenderComponent::hideSprite, (arg("self"), arg("name")))
        .def("showSprite", &ModularRenderComponent::showSprite, (arg("self"), arg("name")))
        .def("changeSpriteVisibility", &ModularRenderComponent::changeSpriteVisibility,
             (arg("self"), arg("name"), arg("visible")), "Shows or hides the parts of a name or sheet.")
        .def("changeSprite", &ModularRenderComponent::changeSprite, (arg("self"), arg("substitution")),
             "Replaces a part's or sheet's images, or hides it for an empty replacement.")
        .def("changeSpriteColor", &ModularRenderComponent::changeSpriteColor, (arg("self"), arg("name"), arg("hsv")),
             "Gives the parts of a name an HSV shift.")
        .def("changeSprites", &ModularRenderComponent::changeSprites, (arg("self"), arg("substitutions")),
             "changeSprite for each substitution, in order of the base names.")
        .def("getColor", &ModularRenderComponent::getColor)
        .def("setColor", &ModularRenderComponent::setColor, (arg("self"), arg("color")))
        .def("getSprites", &allSprites, arg("self"), "The drawn parts in drawing order.")
        .def("getSprites", &spritesOfNames, (arg("self"), arg("names")),
             "The drawn parts of each name, name after name.")
        .def("getSprites", &spritesOf, (arg("self"), arg("name")), "The drawn parts of a name.")
        .def("addTexture", &scriptAddTexture, (arg("self"), arg("key"), arg("path")),
             "Loads an image under \"mods\" as a part key; the path is also the part name.")
        .add_property("alpha", &getAlpha, &setAlpha, "The alpha of every drawn part.")
        .add_property("spriteIds",
                      bp::make_function(&ModularRenderComponent::getSpriteIds, bp::return_internal_reference<>()),
                      "Part keys by part name.")
        .add_property("modularSprites",
                      bp::make_function(&ModularRenderComponent::getModularSprites, bp::return_internal_reference<>()),
                      "The part entries of all animations by part key.")
        .add_property("shouldIgnorePosition", &ModularRenderComponent::getShouldIgnorePosition, &setIgnorePosition,
                      "Whether the state forms keep this component's position, flips and steps.");
}

}  // namespace vd

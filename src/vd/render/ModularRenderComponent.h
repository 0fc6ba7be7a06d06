#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <SFML/Graphics/Sprite.hpp>

#include "util/Map.h"
#include "vd/render/ModularAnimation.h"
#include "vd/render/ModularRenderDefinition.h"
#include "vd/render/AnimationSource.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/Substitution.h"

namespace sf {
class RenderTexture;
class Shader;
}  // namespace sf

namespace vd {

class Texture;

// The image of one part key.
struct TextureSection {
    // The texture from the cache, and the mask from the path's "_mask" sibling where one
    // exists, else the texture itself.
    void load(const boost::filesystem::path& path);

    boost::shared_ptr<Texture> texture;
    // Stands for the part in pixel-exact tests.
    boost::shared_ptr<Texture> mask;
    PixelRect rect;
    Vector origin;
};

// One drawn part, copied by value.
struct ModularRenderSprite {
    // The same entry drawn with the same images at the same place.
    bool operator==(const ModularRenderSprite& other) const
    {
        return modular == other.modular && texture == other.texture && mask == other.mask &&
               sprite.getPosition() == other.sprite.getPosition() &&
               sprite.getTextureRect() == other.sprite.getTextureRect();
    }

    // A script field; the engine neither sets nor reads it.
    std::uint8_t id = 0;
    boost::shared_ptr<ModularSprite> modular;
    sf::Sprite sprite;
    boost::shared_ptr<Texture> texture;
    boost::shared_ptr<Texture> mask;
};

using ModularRenderSpriteList = std::vector<ModularRenderSprite>;

// A change of parts by name, queued for the network form.
struct SpriteChange {
    enum Kind : std::uint32_t { VISIBILITY = 0, COLOR = 1, SUBSTITUTION = 2 };

    std::uint32_t kind = VISIBILITY;
    std::string name;
    Vector3 hsv{0.0f, 0.0f, 0.0f};
    bool visible = false;
    Substitution substitution;
};

// An entity drawn as many part images from a sprite data file, animated per group. Keeps
// the render component's role as the entity's position; its base sprite is never drawn.
class ModularRenderComponent : public RenderComponent, public AnimationSource {
public:
    static constexpr std::uint16_t CID = 6;
    // Timeline references nest no deeper than this: a damaged file must not recurse forever.
    static constexpr int MAX_KEY_DEPTH = 16;

    using AnimationMap = util::Map<std::string, ModularAnimation>;
    using TextureMap = util::Map<std::int32_t, TextureSection>;
    using ModularSpriteListMap = util::Map<std::int32_t, ModularSpriteList>;
    using SpriteNameIdsMap = util::Map<std::string, std::vector<std::int32_t>>;
    using GroupFrames = util::Map<std::string, AnimationFrame>;

    // Loads the sprite data file at once; a damaged one raises the file errors.
    ModularRenderComponent(const ModularRenderDefinition& definition, boost::shared_ptr<sf::Shader> hsvShader,
                           boost::shared_ptr<sf::RenderTexture> modularTexture);
    ~ModularRenderComponent() override;

    std::string getType() const override { return "modularRender"; }
    std::vector<KeyedAnimation> getKeyedAnimations() const override;
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    // Rebuilds the drawn parts from each group's current key and the bounds from them.
    void update(std::uint32_t elapsed) override;
    // Network form: placement, then the queued changes, which it empties.
    void pack(DataStream& stream) override;
    void unpack(DataStream& stream) override;
    // File form: placement and each group's step.
    void write(DataStream& stream) override;
    void read(DataStream& stream, std::uint16_t version) override;

    // ---- render component slots ----
    void render(const boost::shared_ptr<sf::RenderTarget>& target, std::int32_t realmHalfWidth = 0) override;
    // Shifts the drawn parts by x - position.x until the next update; y is not used.
    void renderAt(const boost::shared_ptr<sf::RenderTarget>& target, float x, float y,
                  std::int32_t realmHalfWidth) override;
    void updateTrail() override;
    // Kept only when an animation of the step's name exists.
    void setFrame(const AnimationFrame& frame, const std::string& group = std::string()) override;
    // Stored and carried by the state forms; the parts are not turned.
    void setRotation(float degrees) override;
    // Multiplies every part's scale from the next update.
    void setScale(const Vector& scale) override;
    // Parts are mirrored about the pivot from the next update.
    void flipX(bool flip) override;
    void setTrail(std::uint16_t length, std::uint16_t interval) override;
    PixelVector getSize() const override;
    float getRotation() const override { return m_rotation; }
    Vector getScale() const override { return m_scale; }
    Vector getOrigin() const override { return m_origin; }
    Rect getRect() const override { return m_bounds; }
    // The name of the group's step; an unknown group is added with an empty step.
    std::string getFrame(const std::string& group = std::string()) const override;
    // Moves the drawn parts and the bounds along, then tells the move listeners and onMove.
    void setPosition(float x, float y, std::uint32_t wrapWidth) override;

    // ---- own slots ----
    virtual void drawPart(const boost::shared_ptr<sf::RenderTarget>& target, ModularRenderSprite& record);
    virtual void drawTrail(const boost::shared_ptr<sf::RenderTarget>& target, std::int32_t realmHalfWidth);
    virtual void setAlpha(std::uint8_t alpha) { m_alpha = alpha; }
    virtual std::uint8_t getAlpha() const { return m_alpha; }

    // ---- parts by name ----
    void changeSpriteVisibility(const std::string& name, bool visible);
    void hideSprite(const std::string& name) { changeSpriteVisibility(name, false); }
    void showSprite(const std::string& name) { changeSpriteVisibility(name, true); }
    void changeSpriteColor(const std::string& name, const Vector3& hsv);
    void changeSprite(const Substitution& substitution);
    // In ascending order of the base names.
    void changeSprites(const SubstitutionMap& substitutions);
    // The drawn parts in drawing order; by name, those showing the name's part keys.
    const ModularRenderSpriteList& getSprites() const { return m_sprites; }
    ModularRenderSpriteList getSprites(const std::string& name) const;
    ModularRenderSpriteList getSprites(const std::vector<std::string>& names) const;
    // The last drawn part whose unturned, unscaled rectangle holds the point; else an
    // empty record.
    ModularRenderSprite getTopSprite(const Vector& point) const;
    // The image at path becomes part key; the path is also the part name.
    void addTexture(std::int32_t key, const boost::filesystem::path& path);

    // ---- the rest ----
    // The step shown in the group; an unknown group is added with an empty step.
    AnimationFrame& getGroupFrame(const std::string& group) { return m_groupFrames[group]; }
    const GroupFrames& getGroupFrames() const { return m_groupFrames; }
    AnimationMap& getAnimations() { return m_animations; }
    TextureMap& getTextures() { return m_textures; }
    ModularSpriteListMap& getModularSprites() { return m_modularSprites; }
    SpriteNameIdsMap& getSpriteIds() { return m_spriteIds; }
    const std::vector<SpriteChange>& getPendingChanges() const { return m_pendingChanges; }
    const ModularRenderDefinition& getModularDefinition() const { return m_modularDefinition; }
    // Newest first.
    const std::deque<ModularRenderSpriteList>& getSnapshots() const { return m_snapshots; }
    bool getShouldIgnorePosition() const { return m_shouldIgnorePosition; }
    void setShouldIgnorePosition(bool ignore = true) { m_shouldIgnorePosition = ignore; }

private:
    // The placement values both state forms carry.
    struct Placement {
        Vector origin;
        Vector position;
        float rotation = 0.0f;
        Vector scale;
        bool flipX = false;
        bool flipY = false;
    };

    void loadCharacterFile();
    void applyKey(const ModularAnimation& animation, const ModularKey& key, std::uint32_t time, int depth);
    // Changes are kept for the network form on the host only: only the host packs.
    void queue(SpriteChange change);
    // Calls change on every loaded part drawn from the image name.
    template <typename Change>
    void forEachPart(const std::string& name, Change change);
    static Placement readPlacement(DataStream& stream);
    // Position, flips and steps stay when shouldIgnorePosition is set.
    void applyPlacement(const Placement& placement);

    ModularRenderDefinition m_modularDefinition;
    boost::shared_ptr<sf::Shader> m_hsvShader;
    std::uint8_t m_alpha = 255;
    Rect m_previousBounds;
    Rect m_bounds;
    Vector m_origin;
    Vector m_scale{1.0f, 1.0f};
    Vector m_pivot;
    float m_rotation = 0.0f;
    bool m_shouldIgnorePosition = false;
    mutable GroupFrames m_groupFrames;
    AnimationMap m_animations;
    TextureMap m_textures;
    ModularRenderSpriteList m_sprites;
    ModularSpriteListMap m_modularSprites;
    SpriteNameIdsMap m_spriteIds;
    boost::shared_ptr<sf::RenderTexture> m_modularTexture;
    std::deque<ModularRenderSpriteList> m_snapshots;
    std::vector<SpriteChange> m_pendingChanges;
    bool m_depthReported = false;
};

// Registers ModularRenderComponent, ModularRenderSprite, ModularSprite and their lists
// and maps into the current scope.
void exportModularRenderComponent();

}  // namespace vd

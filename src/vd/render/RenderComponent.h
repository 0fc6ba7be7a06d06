#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include <boost/shared_ptr.hpp>
#include <SFML/Graphics/RenderStates.hpp>
#include <SFML/Graphics/Sprite.hpp>

#include "vd/StateList.h"
#include "vd/core/Component.h"
#include "vd/entity/Placement.h"
#include "vd/foundation/CallbackList.h"
#include "vd/foundation/Event.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"
#include "vd/render/RenderDefinition.h"
#include "vd/render/SpriteData.h"

namespace sf {
class RenderTarget;
class Shader;
}  // namespace sf

namespace vd {

class Texture;

// One step of a render component's history.
struct RenderState {
    Vector position;
    Vector previousPosition;
    bool flipX = false;
    bool flipY = false;
};

// An entity's picture and its place in the world: the entity's position is this
// component's. Holds the sprite, the position with the previous one, the flips, the
// frame shown, the main image, icon, world icon and mask, a trail of sprite copies and
// the per-step history. Images face right; flipX makes them face left.
class RenderComponent : public Component, public PositionHolder {
public:
    static constexpr std::uint16_t CID = 5;
    static constexpr std::uint8_t HISTORY = 16;

    // Told (component, old rectangle, new rectangle) on every setPosition. The component is
    // not held for the call: one that drops its last reference ends the notification.
    using MoveListeners = CallbackList<RenderComponent&, const Rect&, const Rect&>;
    using MoveCallback = MoveListeners::Callback;

    // The render part of a modular render component: no definition, no images, at (0, 0).
    RenderComponent();
    // The render system passes the main image as the icon when the definition has none.
    RenderComponent(const RenderDefinition& definition, boost::shared_ptr<Texture> image,
                    boost::shared_ptr<Texture> icon);
    ~RenderComponent() override;

    std::string getType() const override { return "render"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    // Empties the shown-image marker after the base clean.
    void clean() override;
    // Network form: origin, unflipped top-left, colour, rotation, scale, flips, frame
    // index, shown-image marker.
    void pack(DataStream& stream) override;
    void unpack(DataStream& stream) override;
    // File form: unflipped top-left, origin, flips, frame index.
    void write(DataStream& stream) override;
    void read(DataStream& stream, std::uint16_t version) override;
    void save(std::uint32_t step) override;
    // Frozen meanwhile, so its own changes are not marked dirty.
    void restore(std::uint32_t step) override;
    // Whether the image and icon files exist; each missing one is logged at WARN.
    bool validate() override;

    // ---- own operations, in slot order ----
    // The sprite alone with the shader: no trail, no position change.
    virtual void draw(const boost::shared_ptr<sf::RenderTarget>& target, const boost::shared_ptr<sf::Shader>& shader);
    virtual void render(const boost::shared_ptr<sf::RenderTarget>& target, std::int32_t realmHalfWidth = 0);
    // Draws the trail, then the sprite at (x, y), with the one-shot render states. Trail
    // copies more than realmHalfWidth away are moved for good across the seam.
    virtual void renderAt(const boost::shared_ptr<sf::RenderTarget>& target, float x, float y,
                          std::int32_t realmHalfWidth);
    // x rounds halves up, y halves away from zero; the stored position keeps its fraction.
    virtual void setSpritePosition(float x, float y);
    virtual void updateTrail();
    // Shows a frame rectangle; an index already shown or outside the rectangles does
    // nothing. group is for the modular component.
    virtual void setFrame(const AnimationFrame& frame, const std::string& group = std::string());
    virtual void setColor(const sf::Color& color);
    virtual void setRotation(float degrees);
    virtual void setScale(const Vector& scale);
    virtual void setOrigin(float x, float y);
    // The origin goes to the middle of the frame, and the position moves back by it.
    virtual void setOriginToCenter();
    const Vector& getPosition() const override { return m_position; }
    // The position alone: no previous position, changed flag or listener.
    virtual void setVolatilePosition(float x, float y, std::uint32_t wrapWidth);
    // The picture keeps covering the same rectangle; sets the changed flag, no dirty mark.
    virtual void flipX(bool flip);
    // As flipX vertically; marks dirty and leaves the changed flag.
    virtual void flipY(bool flip);
    // Faces the point, the short way round a world of wrapWidth.
    virtual void faceDirection(const Vector& point, std::uint32_t wrapWidth);
    // A copy of the sprite is kept every interval - 1 updateTrail calls, at most length.
    virtual void setTrail(std::uint16_t length, std::uint16_t interval);
    virtual std::string getImagePath() const;
    // The icon path, else the image path.
    virtual std::string getIconPath() const;
    // The world-icon path, else getIconPath.
    virtual std::string getWorldIconPath() const;
    // The frame rectangle's size.
    virtual PixelVector getSize() const;
    virtual PixelVector getIconSize() const;
    virtual sf::Color getColor() const;
    virtual float getRotation() const;
    virtual Vector getScale() const;
    virtual const Vector& getPreviousPosition() const { return m_previousPosition; }
    virtual Vector getOrigin() const;
    // (position - origin, frame size): neither flip nor scale enters.
    virtual Rect getRect() const;
    virtual boost::shared_ptr<Texture> getTexture() const { return m_image; }
    virtual boost::shared_ptr<Texture> getMask() const { return m_mask; }
    virtual bool getFlipX() const { return m_flipX; }
    virtual bool getFlipY() const { return m_flipY; }
    virtual std::string getFrame(const std::string& group = std::string()) const;
    virtual bool hasChanged() const { return m_changed; }
    virtual void clearChanged() { m_changed = false; }
    // For a change the position does not show, such as a body that stopped. The entity
    // learns of a change when the flag rises.
    void markChanged()
    {
        if (!m_changed) {
            m_changed = true;
            tellChanged();
        }
    }
    // Keeps the old position as the previous one, sets the changed flag and tells the
    // move listeners, then onMove, also when nothing moved. x is brought into
    // [0, wrapWidth) when wrapWidth is not 0. A non-finite x or y is refused. A kind with
    // a rectangle of its own (getRect) moves itself.
    void setPosition(float x, float y, std::uint32_t wrapWidth) override;

    // ---- the rest ----
    // Subscribes a native move listener, newest first; dropping the handle unsubscribes.
    [[nodiscard]] MoveListeners::Handle addMoveListener(MoveCallback callback, void* context);
    MoveListeners& getMoveListeners() { return m_moveListeners; }
    // The entity took `now` as its render component in place of `previous`: previous's
    // move listeners are told a move to the new one's rectangle, whatever it is, and may
    // take up its moves from there.
    static void tellReplaced(RenderComponent& previous, const RenderComponent& now);
    Event& getOnMove() { return m_onMove; }
    bool hasMoved() const { return m_position != m_previousPosition; }
    void resetPreviousPosition() { m_previousPosition = m_position; }
    // Reports a quiet move (setVolatilePosition) once, from the previous position.
    void applyMove();
    Vector getCenter() const;
    // Shows the texture in place of the main image, keeping the frame rectangle.
    void setTexture(const boost::shared_ptr<Texture>& texture);
    // Switch the sprite to an image; each marks dirty and sets the shown-image marker.
    void showImage();
    void showIcon();
    void showWorldIcon();
    // "" (none since the last clean), "1" image, "2" icon, "3" world icon.
    const std::string& getShownImage() const { return m_shownImage; }

    SpriteData& getSpriteData() { return m_spriteData; }
    sf::Sprite& getSprite() { return m_sprite; }
    const sf::Sprite& getSprite() const { return m_sprite; }
    sf::RenderStates& getStates() { return m_states; }
    std::int32_t getFrameIndex() const { return m_frameIndex; }
    const RenderDefinition& getDefinition() const { return m_definition; }
    boost::shared_ptr<Texture> getIconTexture() const { return m_icon; }
    boost::shared_ptr<Texture> getWorldIconTexture() const { return m_worldIcon; }
    // The texture the sprite shows now; empty for a component without images.
    boost::shared_ptr<Texture> getShownTexture() const { return m_shownTexture; }
    // Newest first.
    const std::deque<sf::Sprite>& getTrail() const { return m_trail; }
    const StateList<RenderState>& getHistory() const { return m_history; }

protected:
    // Lists the entity with the changed ones.
    void tellChanged();
    // The sprite shows the texture; with resetRect its rectangle becomes the whole image.
    void useTexture(const boost::shared_ptr<Texture>& texture, bool resetRect);
    // The position both stream forms write: the same whether flipped or not.
    Vector unflippedTopLeft() const;
    // Tells the move listeners, then onMove; the last thing a move does, as a listener may
    // destroy this component.
    void tellMove(const Rect& before, const Rect& after);
    // A change of the picture that moved the rectangle from before without a move: the
    // native move listeners refile what they filed by it; scripts' onMove hears moves only.
    void tellReshaped(const Rect& before);
    // Sets origin, position, frame and flips as a stream form gives them, so the
    // component shows what the sender showed whatever its own flips were.
    void placeFromStream(const Vector& origin, const Vector& topLeft, bool positionAfterFrame, bool flippedX,
                         bool flippedY, std::int32_t frameIndex);

    MoveListeners m_moveListeners;
    Event m_onMove;
    Vector m_position;
    Vector m_previousPosition;
    // Beside the position too: every move sets it.
    bool m_changed = false;
    // Beside the position: a move reads the sprite's origin and size, and a body's step
    // should not wait on three scattered cache lines for them.
    sf::Sprite m_sprite;
    std::string m_frameName;
    std::int32_t m_frameIndex = -1;
    bool m_flipX = false;
    bool m_flipY = false;
    sf::RenderStates m_states;
    StateList<RenderState> m_history{HISTORY};
    std::uint16_t m_trailLength = 0;
    std::uint16_t m_trailInterval = 0;
    std::uint16_t m_trailCounter = 0;
    RenderDefinition m_definition;
    boost::shared_ptr<Texture> m_image;
    boost::shared_ptr<Texture> m_icon;
    boost::shared_ptr<Texture> m_worldIcon;
    boost::shared_ptr<Texture> m_mask;
    SpriteData m_spriteData;
    std::string m_shownImage;
    std::deque<sf::Sprite> m_trail;
    boost::shared_ptr<Texture> m_shownTexture;
};

// Registers RenderComponent into the current scope.
void exportRenderComponent();

}  // namespace vd

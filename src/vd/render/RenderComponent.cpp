/*
 * Holds an entity's sprite together with its position, frame, flips and trail, and tells listeners
 * when its rectangle changes. The position lives apart from the sprite, which follows when
 * setSpritePosition runs, as it does on each render. Changes of shape compare getRect before and
 * after and tell the native move listeners; setPosition tells them too and then goes on to the
 * script event onMove. Two stream forms, pack with unpack and write with read, carry the unflipped
 * placement and rebuild it through placeFromStream. For rewinding, save and restore keep positions
 * and flips by step.
 */
#include "vd/render/RenderComponent.h"

#include <cmath>
#include <exception>

#include <boost/filesystem/operations.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/RenderTarget.hpp>
#include <SFML/Graphics/Shader.hpp>
#include <SFML/Graphics/Texture.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/Texture.h"
#include "vd/render/TextureCache.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Into [0, wrapWidth) whatever the distance; 0 leaves x alone.
float wrapped(float x, std::uint32_t wrapWidth)
{
    if (wrapWidth == 0) {
        return x;
    }
    const float width = static_cast<float>(wrapWidth);
    // Most positions are already in range and skip the division.
    if (x >= 0.0f && x < width) {
        return x;
    }
    // fmod keeps the sign of x: with width 100, 250 gives 50, while -30 stays -30 and needs the
    // width added to become 70.
    x = std::fmod(x, width);
    if (x < 0.0f) {
        x += width;
    }
    // A tiny negative x rounds up to the width itself.
    if (x >= width) {
        x -= width;
    }
    return x;
}

bool finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

Vector toVector(const sf::Vector2f& v) { return Vector(v.x, v.y); }

Rect rectAt(const Vector& position, const sf::Vector2f& origin, const PixelVector& size)
{
    // The origin is the point of the picture that sits on the position, so the corner lies that
    // far up and left. Scale, rotation and flips do not enter.
    return Rect(position.x - origin.x, position.y - origin.y, static_cast<float>(size.x), static_cast<float>(size.y));
}

// A process without a window has no library textures: the sprite keeps only its rectangle.
bool hasDisplay() { return !NetworkManager::isStandalone(); }

}  // namespace

RenderComponent::RenderComponent() = default;

RenderComponent::RenderComponent(const RenderDefinition& definition, boost::shared_ptr<Texture> image,
                                 boost::shared_ptr<Texture> icon)
    : m_position(-1.0f, -1.0f), m_previousPosition(-1.0f, -1.0f), m_definition(definition),
      m_image(std::move(image)), m_icon(std::move(icon))
{
    // A definition without its own world icon shares the icon, and one without its own mask is
    // tested against the main image.
    m_worldIcon = m_definition.wicon.empty() ? m_icon : TextureCache::getAbsolute(m_definition.wicon);
    m_mask = m_definition.mask.empty() ? m_image : TextureCache::getAbsolute(m_definition.mask);
    // Gives the sprite the whole image as its rectangle first; setFrame below then narrows it to
    // the first frame.
    useTexture(m_image, true);
    m_spriteData = m_definition.data;
    // A definition without frames gets one that covers the whole image, so index 0 exists. If the
    // image is missing as well, the list stays empty and setFrame does nothing.
    if (m_spriteData.frames.empty() && m_image) {
        m_spriteData.frames.emplace_back(0, 0, m_image->width(), m_image->height());
    }
    setFrame(AnimationFrame(std::string(), 0, 1));

    m_sprite.setPosition(-1.0f, -1.0f);
    m_flipX = m_definition.flipX;
    m_flipY = m_definition.flipY;
    // A flip is kept as a negative scale. It is set directly, not through flipX and flipY, because
    // those would also shift the position, which still holds its unset value of -1.
    m_sprite.setScale(m_definition.scale.x * (m_flipX ? -1.0f : 1.0f),
                      m_definition.scale.y * (m_flipY ? -1.0f : 1.0f));
    m_sprite.setRotation(m_definition.rotation);
    // Fully transparent black stands for no colour given, and the sprite then keeps its default
    // colour.
    if (m_definition.color != sf::Color(0, 0, 0, 0)) {
        m_sprite.setColor(m_definition.color);
    }
}

RenderComponent::~RenderComponent() = default;

// ---- state forms ----

void RenderComponent::clean()
{
    Component::clean();
    // Until one of the show calls sets it again, pack no longer sends a picture code, and the
    // receiver leaves its picture as it is.
    m_shownImage.clear();
}

// Gives the corner the picture would have without flips, by taking back the shift flipX and flipY
// added to the position. With width 32 and origin 10, a flip moved x from 100 to 112; here 112 -
// 10 - 32 + 20 gives 90, the same as 100 - 10.
Vector RenderComponent::unflippedTopLeft() const
{
    const sf::Vector2f origin = m_sprite.getOrigin();
    const PixelVector size = getSize();
    Vector topLeft(m_position.x - origin.x, m_position.y - origin.y);
    if (m_flipX) {
        topLeft.x = topLeft.x - static_cast<float>(size.x) + 2.0f * origin.x;
    }
    if (m_flipY) {
        topLeft.y = topLeft.y - static_cast<float>(size.y) + 2.0f * origin.y;
    }
    return topLeft;
}

void RenderComponent::pack(DataStream& stream)
{
    // unpack reads the fields in exactly this order. The corner is sent unflipped so that the
    // receiver can apply the flips itself and arrive at the same position.
    stream.writeVector(toVector(m_sprite.getOrigin()));
    stream.writeVector(unflippedTopLeft());
    stream.writeColor(m_sprite.getColor());
    stream.writeFloat(m_sprite.getRotation());
    stream.writeVector(toVector(m_sprite.getScale()));
    stream.writeBool(m_flipX);
    stream.writeBool(m_flipY);
    stream.writeInt32(m_frameIndex);
    stream.writeString(m_shownImage);
}

void RenderComponent::placeFromStream(const Vector& origin, const Vector& topLeft, bool positionAfterFrame,
                                      bool flippedX, bool flippedY, std::int32_t frameIndex)
{
    // Back to the unflipped picture first: the flips below then move the position
    // exactly as they moved the sender's.
    const sf::Vector2f scale = m_sprite.getScale();
    // flipX and flipY negate the scale, so it has to be positive, with both flags false, before
    // they run again.
    m_sprite.setScale(std::fabs(scale.x), std::fabs(scale.y));
    m_flipX = false;
    m_flipY = false;

    m_sprite.setOrigin(origin.x, origin.y);
    if (!positionAfterFrame) {
        // Here the position is built from the origin that was sent, before the frame can put its
        // own origin in place. The previous position is set equal, so the jump is not kept as a
        // move.
        m_position = topLeft + origin;
        m_previousPosition = m_position;
    }
    // If the frame is already shown or the index is out of range, setFrame changes nothing and the
    // sent origin stays.
    setFrame(AnimationFrame(std::string(), static_cast<std::uint32_t>(frameIndex), 0));
    if (positionAfterFrame) {
        // The file form adds the origin the frame left in place.
        m_position = topLeft + toVector(m_sprite.getOrigin());
        m_previousPosition = m_position;
    }
    // The flips come last because their shift depends on the frame's size and on the final origin.
    flipX(flippedX);
    flipY(flippedY);
}

void RenderComponent::unpack(DataStream& stream)
{
    // All fields are read before any is applied, so a bad record leaves the component unchanged.
    const Vector origin = stream.readVector();
    const Vector topLeft = stream.readVector();
    const sf::Color color = stream.readColor();
    const float rotation = stream.readFloat();
    const Vector scale = stream.readVector();
    const bool flippedX = stream.readBool();
    const bool flippedY = stream.readBool();
    const std::int32_t frameIndex = stream.readInt32();
    const std::string shown = stream.readString();
    if (!stream.good() || !finite(origin) || !finite(topLeft)) {
        VD_ERROR("A render record with a non-finite position or origin, or cut short, was ignored");
        return;
    }
    m_sprite.setColor(color);
    m_sprite.setRotation(rotation);
    // Set before placeFromStream, which takes the absolute value and lets the flips put the signs
    // back.
    m_sprite.setScale(scale.x, scale.y);
    placeFromStream(origin, topLeft, false, flippedX, flippedY, frameIndex);
    // The codes are those the show functions store. This follows the placement because showing an
    // icon replaces the frame's rectangle, which setFrame would otherwise overwrite. Any other
    // text leaves the picture alone.
    if (shown == "1") {
        showImage();
    } else if (shown == "2") {
        showIcon();
    } else if (shown == "3") {
        showWorldIcon();
    }
}

void RenderComponent::write(DataStream& stream)
{
    // The corner comes before the origin here, the reverse of pack, so the two forms cannot be
    // read by each other's reader. Colour, rotation, scale and the picture code are left out.
    stream.writeVector(unflippedTopLeft());
    stream.writeVector(toVector(m_sprite.getOrigin()));
    stream.writeBool(m_flipX);
    stream.writeBool(m_flipY);
    stream.writeInt32(m_frameIndex);
}

void RenderComponent::read(DataStream& stream, std::uint16_t)
{
    const Vector topLeft = stream.readVector();
    const Vector origin = stream.readVector();
    const bool flippedX = stream.readBool();
    const bool flippedY = stream.readBool();
    const std::int32_t frameIndex = stream.readInt32();
    if (!stream.good() || !finite(origin) || !finite(topLeft)) {
        VD_ERROR("A saved render record with a non-finite position or origin, or cut short, was ignored");
        return;
    }
    // Passing true makes the position use the origin in force after the frame is set, which may be
    // the frame's own and not the one read.
    placeFromStream(origin, topLeft, true, flippedX, flippedY, frameIndex);
}

void RenderComponent::save(std::uint32_t step)
{
    // Frame, colour, rotation and scale are not part of the history, so a rewind leaves them as
    // they are.
    m_history.add(step, RenderState{m_position, m_previousPosition, m_flipX, m_flipY});
}

void RenderComponent::restore(std::uint32_t step)
{
    // A step older than anything kept has no state to return to, and the component stays where it
    // is.
    if (m_history.empty() || step < m_history.oldestStep()) {
        return;
    }
    // Unfrozen on every way out: a frozen component would never be marked dirty again.
    struct Thaw {
        RenderComponent& component;
        ~Thaw() { component.setFrozen(false); }
    } thaw{*this};
    setFrozen(true);
    const RenderState state = m_history.restore(step);
    // Assigned directly, because setPosition would overwrite the previous position and raise
    // onMove.
    m_position = state.position;
    m_previousPosition = state.previousPosition;
    VD_INFO("Restoring position to: (" << m_position.x << ", " << m_position.y << ")");
    flipX(state.flipX);
    flipY(state.flipY);
}

bool RenderComponent::validate()
{
    auto exists = [](const std::string& path) {
        // With the error code overload, a path that cannot be examined counts as missing instead
        // of throwing.
        boost::system::error_code error;
        return !path.empty() && boost::filesystem::exists(path, error);
    };
    // Both paths are checked before returning, so one call logs both problems. The mask and world
    // icon paths are not looked at.
    bool valid = true;
    if (!exists(m_definition.image)) {
        VD_WARN("Image path does not exist: " << m_definition.image);
        valid = false;
    }
    if (!exists(m_definition.icon)) {
        VD_WARN("Icon path does not exist: " << m_definition.icon);
        valid = false;
    }
    return valid;
}

// ---- drawing ----

void RenderComponent::useTexture(const boost::shared_ptr<Texture>& texture, bool resetRect)
{
    // Remembered because the show functions compare against it to skip needless work, and because
    // the sprite holds just a plain pointer to its texture, which must stay alive.
    m_shownTexture = texture;
    if (!texture) {
        return;
    }
    if (hasDisplay()) {
        m_sprite.setTexture(texture->get(), resetRect);
    } else if (resetRect) {
        // Without a window the sprite gets no texture, yet its rectangle must still have the right
        // size, since getSize and getRect depend on it.
        m_sprite.setTextureRect(sf::IntRect(0, 0, static_cast<int>(texture->width()),
                                            static_cast<int>(texture->height())));
    }
}

void RenderComponent::draw(const boost::shared_ptr<sf::RenderTarget>& target, const boost::shared_ptr<sf::Shader>& shader)
{
    if (!target) {
        return;
    }
    sf::RenderStates states;
    // A null shader means drawing without one. This path ignores the trail and m_states, and draws
    // the sprite where it stands.
    states.shader = shader.get();
    target->draw(m_sprite, states);
}

void RenderComponent::render(const boost::shared_ptr<sf::RenderTarget>& target, std::int32_t realmHalfWidth)
{
    renderAt(target, m_position.x, m_position.y, realmHalfWidth);
}

void RenderComponent::renderAt(const boost::shared_ptr<sf::RenderTarget>& target, float x, float y,
                               std::int32_t realmHalfWidth)
{
    // The sprite is placed even when there is no target, so later pixel tests find it in the right
    // spot.
    setSpritePosition(x, y);
    for (sf::Sprite& copy : m_trail) {
        const float copyX = copy.getPosition().x;
        // A copy more than half a realm away was left on the other side of the seam. With half
        // width 500, the sprite at 10 and a copy at 990, the copy moves by -1000 to -10 and the
        // trail stays joined. A half width of 0 gives a shift of 0.
        if (static_cast<float>(realmHalfWidth) < std::fabs(copyX - x)) {
            const float shift = 2.0f * static_cast<float>(realmHalfWidth);
            copy.move(x < copyX ? -shift : shift, 0.0f);
        }
        if (target) {
            target->draw(copy, m_states);
        }
    }
    if (target) {
        // Drawn after the copies, so the sprite lies on top of its trail.
        target->draw(m_sprite, m_states);
    }
    // Render states hold for one call; whoever wants them again must set them before the next.
    m_states = sf::RenderStates::Default;
}

void RenderComponent::setSpritePosition(float x, float y)
{
    const float half = 0.5f;
    // Halves go up for x, but away from zero for y: -2.5 becomes -2 in x and -3 in y. A y of -1
    // stays -1, so the unset mark survives the rounding.
    const float shownX = std::floor(x + half);
    const float shownY = y > 0.0f ? std::floor(y + half) : std::ceil(y - half);
    m_sprite.setPosition(shownX, shownY);
}

void RenderComponent::updateTrail()
{
    if (m_trailLength == 0) {
        return;
    }
    ++m_trailCounter;
    // With an interval of 4 the counter reaches 3 on every third call, and a copy is taken then.
    if (static_cast<int>(m_trailCounter) != static_cast<int>(m_trailInterval) - 1) {
        return;
    }
    // The newest copy goes to the front, so the back holds the oldest, and dropping it keeps the
    // trail at its length.
    if (m_trail.size() >= m_trailLength) {
        m_trail.pop_back();
    }
    // Copies the whole sprite, with the place, frame and colour it has now, so later changes do
    // not touch the trail.
    m_trail.push_front(m_sprite);
    m_trailCounter = 0;
}

void RenderComponent::setTrail(std::uint16_t length, std::uint16_t interval)
{
    m_trailLength = length;
    m_trailInterval = interval;
    m_trailCounter = 0;
    // updateTrail drops at most one copy for each it adds, so a trail longer than a newly set
    // length would not shrink by itself. Emptying it here makes the new length hold.
    m_trail.clear();
}

// ---- frame, look and position ----

void RenderComponent::setFrame(const AnimationFrame& frame, const std::string&)
{
    // Asking for the frame already shown does nothing at all; even a different name in the request
    // is not taken over.
    if (static_cast<std::int32_t>(frame.index) == m_frameIndex) {
        return;
    }
    // Negative indices of the stream forms arrive as large unsigned ones.
    if (frame.index >= m_spriteData.frames.size()) {
        return;
    }
    const Frame& rect = m_spriteData.frames[frame.index];
    // Taken before the rectangle and origin change, because both enter getRect.
    const Rect before = getRect();
    m_sprite.setTextureRect(sf::IntRect(static_cast<int>(rect.x), static_cast<int>(rect.y),
                                        static_cast<int>(rect.width), static_cast<int>(rect.height)));
    // A frame with a zero origin keeps the one in force, whether setOrigin or an earlier frame put
    // it there.
    if (rect.origin != Vector()) {
        m_sprite.setOrigin(rect.origin.x, rect.origin.y);
    }
    m_frameName = frame.name;
    m_frameIndex = static_cast<std::int32_t>(frame.index);
    // Told last, so a listener that asks for the frame or the size gets the new one.
    tellReshaped(before);
}

void RenderComponent::setColor(const sf::Color& color)
{
    dirty();
    m_sprite.setColor(color);
}

void RenderComponent::setRotation(float degrees)
{
    // Rotation, like colour and scale, does not enter getRect, so there is no change of shape to
    // tell.
    dirty();
    m_sprite.setRotation(degrees);
}

void RenderComponent::setScale(const Vector& scale)
{
    dirty();
    m_sprite.setScale(scale.x, scale.y);
}

void RenderComponent::setOrigin(float x, float y)
{
    // The position stays, so the rectangle slides: raising the x origin from 0 to 8 moves its left
    // edge 8 to the left.
    const Rect before = getRect();
    m_sprite.setOrigin(x, y);
    tellReshaped(before);
}

void RenderComponent::setOriginToCenter()
{
    const sf::IntRect rect = m_sprite.getTextureRect();
    const Vector origin(static_cast<float>(rect.width) * 0.5f, static_cast<float>(rect.height) * 0.5f);
    const Rect before = getRect();
    m_sprite.setOrigin(origin.x, origin.y);
    // Written directly, so the previous position is kept and onMove is not raised; the native
    // listeners still hear of the new rectangle. A 32 by 16 frame at (100, 100) gets origin (16,
    // 8) and position (84, 92).
    m_position = m_position - origin;
    tellReshaped(before);
}

void RenderComponent::tellChanged()
{
    // A component without a parent entity has nobody to tell.
    if (boost::shared_ptr<Entity> entity = getParent()) {
        entity->noteChange();
    }
}

void RenderComponent::setPosition(float x, float y, std::uint32_t wrapWidth)
{
    // A NaN or infinity would spread into every rectangle built from the position, so the old one
    // is kept.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        VD_ERROR("Refused a non-finite position (" << x << ", " << y << ")");
        return;
    }
    m_previousPosition = m_position;
    markChanged();
    // getRect's rectangle before and after, its origin and size read once.
    const sf::Vector2f origin = m_sprite.getOrigin();
    const PixelVector size = getSize();
    const Rect oldRect = rectAt(m_position, origin, size);
    // Only x wraps; y is taken as given. In a world 1000 wide, x 1010 becomes 10, so the two
    // rectangles told below can lie at opposite ends of the world.
    m_position = Vector(wrapped(x, wrapWidth), y);
    // Told even if the new position equals the old one.
    tellMove(oldRect, rectAt(m_position, origin, size));
}

void RenderComponent::tellReshaped(const Rect& before)
{
    const Rect after = getRect();
    // Equal rectangles are kept quiet, as when a flip has its origin in the middle. This path does
    // not raise onMove.
    if (after != before) {
        m_moveListeners.invoke(*this, before, after);
    }
}

void RenderComponent::tellReplaced(RenderComponent& previous, const RenderComponent& now)
{
    // Those who listened to the old component hear its last rectangle and the newcomer's as one
    // change. The newcomer's own listeners are not called.
    previous.m_moveListeners.invoke(previous, previous.getRect(), now.getRect());
}

void RenderComponent::tellMove(const Rect& before, const Rect& after)
{
    // Native listeners get the component itself: holding it costs two atomic count changes
    // per body per step, and each keeps the processor from overlapping the next body's reads.
    if (!m_moveListeners.invoke(*this, before, after) || m_onMove.empty()) {
        return;
    }
    // Held for the whole call: a script may drop the entity's last other reference.
    boost::shared_ptr<RenderComponent> self;
    if (boost::shared_ptr<Component> owned = weak_from_this().lock()) {
        // Shares ownership with the Component pointer while pointing at this object, so no second
        // reference count arises. If no shared pointer owns the component, self stays null.
        self = boost::shared_ptr<RenderComponent>(std::move(owned), this);
    }
    m_onMove.invoke(self, before, after);
}

void RenderComponent::setVolatilePosition(float x, float y, std::uint32_t wrapWidth)
{
    if (!std::isfinite(x) || !std::isfinite(y)) {
        VD_ERROR("Refused a non-finite position (" << x << ", " << y << ")");
        return;
    }
    // The previous position is left alone and no listener is called; applyMove can announce the
    // move later.
    m_position = Vector(wrapped(x, wrapWidth), y);
}

void RenderComponent::flipX(bool flip)
{
    if (flip == m_flipX) {
        return;
    }
    // Marked once it is clear that the flip really changes; asking for the present state costs
    // nothing.
    markChanged();
    const Rect before = getRect();
    m_flipX = flip;
    const sf::Vector2f scale = m_sprite.getScale();
    m_sprite.setScale(-scale.x, scale.y);
    const float width = static_cast<float>(getSize().x);
    const float originX = m_sprite.getOrigin().x;
    // A negative scale mirrors about the origin, so the position has to shift for the picture to
    // cover the same ground. With width 32, origin 10 and x 100 it covers 90 to 122; mirrored at
    // 112 it covers 90 to 122 again. Flipping back subtracts the same 12.
    m_position.x += flip ? width - 2.0f * originX : -width + 2.0f * originX;
    tellReshaped(before);
}

void RenderComponent::flipY(bool flip)
{
    if (flip == m_flipY) {
        return;
    }
    dirty();
    const Rect before = getRect();
    m_flipY = flip;
    const sf::Vector2f scale = m_sprite.getScale();
    m_sprite.setScale(scale.x, -scale.y);
    const float height = static_cast<float>(getSize().y);
    const float originY = m_sprite.getOrigin().y;
    // The same shift as in flipX with height for width: height 16 and origin 0 move y by 16, and
    // flipping back takes it away.
    m_position.y += flip ? height - 2.0f * originY : -height + 2.0f * originY;
    tellReshaped(before);
}

void RenderComponent::faceDirection(const Vector& point, std::uint32_t wrapWidth)
{
    const Rect rect = getRect();
    const float centerX = rect.left + rect.width * 0.5f;
    // Flipped means facing left, so the artwork is expected to face right. A point exactly at the
    // centre counts as right.
    bool left = point.x < centerX;
    // Nearer the other way round the world.
    if (wrapWidth != 0 && static_cast<float>(wrapWidth / 2) < std::fabs(centerX - point.x)) {
        // In a world 1000 wide with the centre at 950 and the point at 20, the distance 930
        // exceeds 500: the point is nearer across the right edge, so left turns into right.
        left = !left;
    }
    flipX(left);
}

std::string RenderComponent::getImagePath() const { return m_definition.image; }

std::string RenderComponent::getIconPath() const
{
    return m_definition.icon.empty() ? getImagePath() : m_definition.icon;
}

std::string RenderComponent::getWorldIconPath() const
{
    return m_definition.wicon.empty() ? getIconPath() : m_definition.wicon;
}

PixelVector RenderComponent::getSize() const
{
    // The size of whatever is shown now, unscaled; after showIcon it is the icon's.
    const sf::IntRect rect = m_sprite.getTextureRect();
    return PixelVector(rect.width, rect.height);
}

PixelVector RenderComponent::getIconSize() const
{
    return m_icon ? m_icon->getSize() : PixelVector(0, 0);
}

sf::Color RenderComponent::getColor() const { return m_sprite.getColor(); }

float RenderComponent::getRotation() const { return m_sprite.getRotation(); }

Vector RenderComponent::getScale() const { return toVector(m_sprite.getScale()); }

Vector RenderComponent::getOrigin() const { return toVector(m_sprite.getOrigin()); }

Rect RenderComponent::getRect() const
{
    return rectAt(m_position, m_sprite.getOrigin(), getSize());
}

std::string RenderComponent::getFrame(const std::string&) const { return m_frameName; }

// ---- the rest ----

RenderComponent::MoveListeners::Handle RenderComponent::addMoveListener(MoveCallback callback, void* context)
{
    // The callback hears both kinds of change: moves through setPosition, and new rectangles from
    // frames, origins, flips or pictures.
    return m_moveListeners.add(callback, context);
}

void RenderComponent::applyMove()
{
    if (m_position == m_previousPosition) {
        return;
    }
    const Vector target = m_position;
    // Steps back first because setPosition takes the current position as the old one. If silent
    // moves went from x 10 to 14, this returns to 10 and the next line announces 10 to 14. The
    // wrap width is 0, so x is not wrapped a second time.
    setVolatilePosition(m_previousPosition.x, m_previousPosition.y, 0);
    setPosition(target.x, target.y, 0);
}

Vector RenderComponent::getCenter() const
{
    const Rect rect = getRect();
    return Vector(rect.left + rect.width * 0.5f, rect.top + rect.height * 0.5f);
}

void RenderComponent::setTexture(const boost::shared_ptr<Texture>& texture)
{
    m_image = texture;
    // The rectangle is kept, so no change of shape is told. The mask used for pixel tests also
    // stays the same.
    useTexture(texture, false);
}

void RenderComponent::showImage()
{
    if (m_shownTexture == m_image) {
        return;
    }
    dirty();
    const Rect before = getRect();
    useTexture(m_image, false);
    // The icons replaced the rectangle with their whole picture, so the frame has to be put back
    // by hand: setFrame would return at once because the index has not changed.
    if (m_frameIndex >= 0 && static_cast<std::size_t>(m_frameIndex) < m_spriteData.frames.size()) {
        const Frame& rect = m_spriteData.frames[static_cast<std::size_t>(m_frameIndex)];
        m_sprite.setTextureRect(sf::IntRect(static_cast<int>(rect.x), static_cast<int>(rect.y),
                                            static_cast<int>(rect.width), static_cast<int>(rect.height)));
        m_sprite.setOrigin(rect.origin.x, rect.origin.y);
    }
    // pack sends this code, and unpack turns it back into the matching show call.
    m_shownImage = "1";
    tellReshaped(before);
}

void RenderComponent::showIcon()
{
    if (m_shownTexture == m_icon) {
        return;
    }
    dirty();
    const Rect before = getRect();
    // An icon is shown whole, so the rectangle is reset to its full size. The frame index is kept,
    // which lets showImage return to the same frame.
    useTexture(m_icon, true);
    m_shownImage = "2";
    tellReshaped(before);
}

void RenderComponent::showWorldIcon()
{
    // If the definition names no world icon, this is the icon itself; calling after showIcon then
    // does nothing and the code stays "2".
    if (m_shownTexture == m_worldIcon) {
        return;
    }
    dirty();
    const Rect before = getRect();
    useTexture(m_worldIcon, true);
    m_shownImage = "3";
    tellReshaped(before);
}

// ---- script face ----

namespace {

// Scripts give the target as the library's render target, texture or window.
void scriptRender(RenderComponent& self, const boost::shared_ptr<sf::RenderTarget>& target, std::int32_t halfWidth)
{
    self.render(target, halfWidth);
}

// Gives scripts a form of setOrigin that takes a vector, next to the one with two numbers.
void scriptSetOrigin(RenderComponent& self, const Vector& origin) { self.setOrigin(origin.x, origin.y); }

void scriptSetVolatilePosition(RenderComponent& self, float x, float y, std::uint32_t wrapWidth)
{
    self.setVolatilePosition(x, y, wrapWidth);
}

}  // namespace

void exportRenderComponent()
{
    using bp::arg;
    // Component has to be registered with Boost.Python before this runs. The states, sprite and
    // onMove properties return references into the component and keep it alive while a script
    // holds them. Changes made through sprite go straight to the drawing object, so they neither
    // mark the component dirty nor tell a listener.
    bp::class_<RenderComponent, bp::bases<Component>, boost::shared_ptr<RenderComponent>, boost::noncopyable>(
        "RenderComponent", "An entity's picture and its place in the world.", bp::no_init)
        .def("render", &scriptRender, (arg("self"), arg("target"), arg("realmHalfWidth") = 0),
             "Draws the trail and the sprite at the component's position.")
        .def("getPreviousPosition", &RenderComponent::getPreviousPosition,
             bp::return_value_policy<bp::copy_const_reference>(), "The position before the last move.")
        .def("setVolatilePosition", &scriptSetVolatilePosition,
             (arg("self"), arg("x"), arg("y"), arg("wrapWidth") = 0u),
             "Moves without telling anyone and without keeping the previous position.")
        .def("flipX", &RenderComponent::flipX, (arg("self"), arg("flip")),
             "Mirrors horizontally, covering the same rectangle.")
        .def("flipY", &RenderComponent::flipY, (arg("self"), arg("flip")),
             "Mirrors vertically, covering the same rectangle.")
        .def("getFlipX", &RenderComponent::getFlipX)
        .def("getFlipY", &RenderComponent::getFlipY)
        .def("faceDirection", &RenderComponent::faceDirection, (arg("self"), arg("point"), arg("wrapWidth") = 0u),
             "Faces the point, the short way round the world.")
        .def("getRect", &RenderComponent::getRect, "The frame's rectangle at the position, flips ignored.")
        .def("getCenter", &RenderComponent::getCenter, "The middle of getRect.")
        .def("getOrigin", &RenderComponent::getOrigin)
        .def("setOrigin", &scriptSetOrigin, (arg("self"), arg("origin")))
        .def("setOrigin", &RenderComponent::setOrigin, (arg("self"), arg("x"), arg("y")))
        .def("setOriginToCenter", &RenderComponent::setOriginToCenter,
             "Puts the origin in the frame's middle and moves the position back by it.")
        .def("getColor", &RenderComponent::getColor)
        .def("setColor", &RenderComponent::setColor, (arg("self"), arg("color")))
        .def("getFrame", &RenderComponent::getFrame, (arg("self"), arg("group") = std::string()),
             "The name of the frame shown.")
        .def("setRotation", &RenderComponent::setRotation, (arg("self"), arg("degrees")))
        .def("getRotation", &RenderComponent::getRotation)
        .def("getSize", &RenderComponent::getSize, "The frame's size in pixels.")
        .def("setTexture", &RenderComponent::setTexture, (arg("self"), arg("texture")),
             "Shows the texture in place of the main image, keeping the frame.")
        .def("getImagePath", &RenderComponent::getImagePath)
        .def("getIconPath", &RenderComponent::getIconPath, "The icon path, else the image path.")
        .def("getWorldIconPath", &RenderComponent::getWorldIconPath, "The world-icon path, else getIconPath.")
        .def("hasMoved", &RenderComponent::hasMoved, "Whether the position differs from the previous one.")
        .def("setTrail", &RenderComponent::setTrail, (arg("self"), arg("length"), arg("interval")),
             "Keeps up to length sprite copies, one every interval - 1 updates.")
        .add_property("states", bp::make_function(&RenderComponent::getStates, bp::return_internal_reference<>()),
                      "The render states of the next draw only.")
        .add_property("sprite",
                      bp::make_function(static_cast<sf::Sprite& (RenderComponent::*)()>(&RenderComponent::getSprite),
                                        bp::return_internal_reference<>()))
        .add_property("onMove", bp::make_function(&RenderComponent::getOnMove, bp::return_internal_reference<>()),
                      "Raised with (component, old rectangle, new rectangle) on every move.");
}

}  // namespace vd

#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>
#include <SFML/Graphics/Color.hpp>

namespace vd {

class CellNode;
class TileComponent;
struct Neighbor;

// One 8 by 8 pixel cell of liquid, 0 to 8 units (script class "AutomataCell").
class Cell {
public:
    enum Type : std::uint32_t { WATER = 1, LAVA = 2 };

    static constexpr std::uint8_t MAX_QUANTITY = 8;

    virtual ~Cell();
    virtual bool shouldUpdate(std::uint32_t tick) const;
    // Moves liquid between this cell and its four neighbours; true while it still holds
    // liquid. The records tell the automaton what changed in each neighbour slot.
    virtual bool update(Neighbor& north, Neighbor& south, Neighbor& east, Neighbor& west) = 0;
    virtual void setActive(bool active);
    virtual std::uint8_t getMaxQuantity() const;
    virtual std::uint8_t getLightIntensity() const;
    virtual std::uint8_t getLightAbsorption() const;
    virtual bool isFull() const;

    bool isActive() const { return active; }
    std::uint8_t getQuantity() const { return quantity; }
    void setQuantity(std::uint8_t value) { quantity = value; }
    Type getType() const { return static_cast<Type>(type); }

    std::uint32_t type = WATER;
    bool active = false;
    std::uint8_t quantity = 0;

protected:
    Cell() = default;
    Cell(const Cell&) = default;
    Cell& operator=(const Cell&) = default;
};

using CellPtr = boost::shared_ptr<Cell>;

// Water: falls, pulls from above and evens out sideways.
class WaterCell : public Cell {
public:
    enum Direction : std::uint32_t { NONE = 0, DOWN = 2, TOWARDS_EAST = 3, TOWARDS_WEST = 4 };

    explicit WaterCell(std::uint8_t quantity);
    ~WaterCell() override;

    bool update(Neighbor& north, Neighbor& south, Neighbor& east, Neighbor& west) override;
    std::uint8_t getMaxQuantity() const override;
    std::uint8_t getLightAbsorption() const override;
    // A new cell of this cell's kind: liquid spreads as what it is.
    virtual boost::shared_ptr<WaterCell> make(std::uint8_t quantity) const;

    std::uint32_t direction = NONE;
    // 0 to 100; a cell with settle 0 no longer passes on a difference of one unit.
    std::uint8_t settle = 0;

private:
    void pullFromAbove(Neighbor& north);
    void flowInto(Neighbor& side, std::uint8_t blockingSide);
};

// Lava: water that moves on every fourth tick and glows red.
class LavaCell : public WaterCell {
public:
    explicit LavaCell(std::uint8_t quantity);
    ~LavaCell() override;

    bool shouldUpdate(std::uint32_t tick) const override;
    std::uint8_t getLightIntensity() const override;
    std::uint8_t getLightAbsorption() const override;
    boost::shared_ptr<WaterCell> make(std::uint8_t quantity) const override;
    virtual sf::Color getLightColor() const;
    virtual std::uint8_t getLightBrightness() const;
    virtual std::uint8_t getLightFalloff() const;
};

// How a cell sees one neighbour slot during its update, and what the update did there.
struct Neighbor {
    // Sides of a tile that liquid cannot cross, as a tile kind's collisions mask.
    enum Side : std::uint8_t { TOP = 1, BOTTOM = 2, LEFT = 4, RIGHT = 8 };

    Neighbor() = default;
    Neighbor(std::int32_t dx, std::int32_t dy) : offsetX(dx), offsetY(dy) {}

    bool blocks(std::uint8_t side) const;
    // The update puts a new cell into the slot, or takes the slot's cell away.
    Cell& replace(CellPtr made);
    void empty();

    // The bottom node holding the slot; the tree owns it. Plain pointers here and below:
    // the records are refilled for every active cell, and reference counts were a good
    // part of a flowing lake's step.
    CellNode* node = nullptr;
    // The slot's cell; the update may replace or empty it and the automaton writes it back.
    // A plain pointer, as the node: the slot holds the cell through the update, and a
    // cell the update makes is held in `made` until the automaton stores it.
    Cell* cell = nullptr;
    CellPtr made;
    std::int32_t localX = 0;
    std::int32_t localY = 0;
    std::int32_t cellX = 0;
    std::int32_t cellY = 0;
    // The ground tile's kind there (the tile kinds' table owns it); null when there is
    // none or it is the updating cell's tile.
    const TileComponent* tile = nullptr;
    bool sameTile = false;
    bool replaced = false;
    bool bigChange = false;
    bool smallChange = false;
    std::int32_t offsetX = 0;
    std::int32_t offsetY = 0;
};

// Registers AutomataCell and CellList into the current scope.
void exportAutomataCell();
// Registers WaterCell into the current scope (after AutomataCell).
void exportWaterCell();
// Registers LavaCell into the current scope (after WaterCell).
void exportLavaCell();

}  // namespace vd

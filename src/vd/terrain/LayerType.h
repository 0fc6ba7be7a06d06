#pragma once

namespace vd {

// The layers of a realm, also the layer number that entities and tiles carry.
// Among the backgrounds the value grows toward the viewer.
enum class LayerType : int {
    None = 0,
    BG3 = 1,
    BG2 = 2,
    BG1 = 3,
    Wall = 4,
    Back = 5,
    Item = 6,
    Active = 7,
    Ground = 8,
    Fore = 9,
    Dropped = 10,
    WallAndGround = 11,
};

// Whether entities of that layer live in an entity layer.
inline bool isEntityLayer(int type)
{
    switch (static_cast<LayerType>(type)) {
    case LayerType::Back:
    case LayerType::Item:
    case LayerType::Active:
    case LayerType::Fore:
    case LayerType::Dropped:
        return true;
    default:
        return false;
    }
}

// Registers the enumeration Layer into the current scope.
void exportLayerType();

}  // namespace vd

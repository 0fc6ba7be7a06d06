#pragma once
// Process-wide constants and tables that exist from program load on, before main, for
// the subsystems that use them. None depends on another or on the interpreter.

#include <array>
#include <utility>

#include <boost/random/mersenne_twister.hpp>

namespace vd::globals {

inline constexpr const char* SCENE_LOGO = "Logo";
inline constexpr const char* SCENE_MENU = "Menu";
inline constexpr const char* SCENE_GAMEPLAY = "Gameplay";

// Between a package's name and a content's name in a content reference.
inline constexpr const char* CONTENT_SEPARATOR = ":";

// Every tile component copies this whole state into its own generator, so each starts
// from the same default-seeded state. Never advanced.
inline const boost::random::mt19937 TILE_GENERATOR_TEMPLATE{};

// Red, green, blue, alpha.
inline constexpr std::array<int, 4> TERRAFORM_BLUE{0, 0, 255, 255};
inline constexpr std::array<int, 4> TERRAFORM_RED{255, 0, 0, 255};

// Outlined text: moved by each entry in turn (relative moves) and drawn after each move,
// visiting the eight neighbours clockwise from the top left; the return move then puts it
// back before it is drawn in its own colour.
inline constexpr std::array<std::pair<int, int>, 8> TEXT_OUTLINE_OFFSETS{
    {{-1, -1}, {1, 0}, {1, 0}, {0, 1}, {0, 1}, {-1, 0}, {-1, 0}, {0, -1}}};
inline constexpr std::pair<int, int> TEXT_OUTLINE_RETURN{1, 0};
// Shadowed text: right, lower right, lower.
inline constexpr std::array<std::pair<int, int>, 3> TEXT_SHADOW_OFFSETS{{{1, 0}, {0, 1}, {-1, 0}}};
inline constexpr std::pair<int, int> TEXT_SHADOW_RETURN{0, -1};

// The animation a placement axis of the type (index) shows when it names none of its own.
inline constexpr std::array<const char*, 7> PLACEMENT_AXIS_ANIMATIONS{"", "ceiling", "floor", "wall", "wall",
                                                                     "backwall", "wall"};

// What a tool's compatibility list may name, compared ignoring letter case.
inline constexpr const char* TOOL_TARGET_ITEM = "item";
inline constexpr const char* TOOL_TARGET_HARVEST = "harvest";

}  // namespace vd::globals

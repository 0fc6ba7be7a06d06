#include "vd/game/ScriptModule.h"

#include <cstdint>
#include <vector>

#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/core/ScriptModule.h"
#include "vd/game/Assembly.h"

namespace bp = boost::python;

namespace vd {

// The export functions, each beside its class; the layout sees only these declarations.

// util
void exportObjectMap();
void exportStringSet();
void exportTimer();
void exportUint32Set();

// foundation
void exportAssetCache();
void exportBasicException();
void exportDataStream();
void exportEvent();
void exportFile();
void exportFileManager();
void exportLocale();
void exportLog();
void exportPathConversion();
void exportProperty();
void exportPySpatial();
void exportRandom();
void exportRanges();
void exportRealmSize();
void exportRectangles();
void exportSizes();
void exportVec3();
void exportVectors();

// core
void exportComponent();
void exportComponentDefinition();
void exportGameManager();
void exportRegistration();
void exportSceneManager();
void exportSubsystem();
void exportTimerSystem();

// entity
void exportContent();
void exportContentStash();
void exportDamageSystem();
void exportEntity();
void exportEntityManager();
void exportEventComponent();
void exportPackage();
void exportPackageList();
void exportTriggerComponent();

// network
void exportChat();
void exportClient();
void exportConnection();
void exportNetworkManager();
void exportServer();

// render
void exportRenderable();
void exportTexture();
void exportTextureCache();
void exportAnimationComponent();
void exportAnimationDefinition();
void exportAnimationSystem();
void exportParticleSystem();
void exportPixelCheck();
void exportDrawableText();
void exportDebugDrawSystem();
void exportRenderComponent();
void exportRenderDefinition();
void exportRenderSystem();
void exportSpriteData();
void exportSubstitution();
void exportSubstitutionDefinition();
void exportModularRenderDefinition();
void exportModularRenderComponent();
void exportConvertScmlToData();

// physics
void exportLightHandler();
void exportTileComponent();
void exportTileSystem();
void exportPhysicsHandler();
void exportPlacementHandler();
void exportPhysicsDefinition();
void exportPhysicsComponent();
void exportTilePhysicsComponent();
void exportPhysicsSystem();
void exportPhysicsParticleEmitter();

// items
void exportCooldown();
void exportItem();
void exportToolItem();
void exportItemBag();
void exportItemComponent();
void exportBagComponent();
void exportInventoryComponent();
void exportDroppedHandler();

// crafting
void exportCraftComponent();
void exportSurfaceComponent();
void exportCraftSystem();

// characters
void exportPlayerStateComponent();
void exportSkill();
void exportStat();
void exportStatsComponent();
void exportTalent();
void exportTalentsComponent();
void exportCombatComponent();
void exportEffectsComponent();
void exportEffectsSystem();
void exportNpcComponent();
void exportNpcSystem();
void exportMonsterComponent();
void exportMonsterSystem();
void exportPlayer();
void exportBodyComponent();
void exportBodySystem();
void exportCustomizationComponent();
void exportCustomizationSystem();
void exportReservesComponent();
// Toolbar, tools, weapons and gear.
void exportToolbarComponent();
void exportToolComponent();
void exportWeaponComponent();
void exportGearComponent();

// terrain
void exportAutomataManager();
void exportLayer();
void exportTile();
void exportTileLayer();
void exportTilePosition();
void exportLayerManager();
void exportLayerType();
void exportEntityLayer();

// terrain: drawing
void exportBackLayer();

// terrain: liquids
void exportWaterCell();
void exportLavaCell();

// world
void exportRealm();
void exportRealmArea();
void exportRealmInfo();
void exportRealmLoader();
void exportStateManager();
void exportWorld();
void exportWorldTime();

// generation
void exportBiomeTracker();
void exportBiome();
void exportBiomeBackground();

// frontend
void exportJSArray();
void exportJSObject();
void exportJSValue();
void exportInput();
void exportInputDevices();
void exportVideoMode();
void exportAudioManager();
void exportColor();
void exportGuiManager();
void exportView();
void registerSfmlModule();

// items: equipment and dropped items
void exportEquipmentComponent();
void exportEquipmentSystem();
void exportDroppedComponent();
void exportDroppedSystem();

// physics: placement
void exportPlacementDefinition();
void exportPlacementComponent();
void exportPlacementSystem();

// physics: lighting
void exportLightSource();
void exportLightDefinition();
void exportHullDefinition();
void exportLightComponent();
void exportLightSystem();

// generation: stamps, terraforming and plants
void exportBoolStamp();
void exportColorStamp();
void exportTerraform();
void exportOrganicDefinition();
void exportOrganicComponent();
void exportOrganicSystem();
// frontend: the gameplay scene's overlay
void exportOverlay();
// game: the frames of a process without a window
void exportMainLoop();

namespace {

// Makes `name` in the current scope, enters it for `fill`, and leaves it.
template <class Fill>
void submodule(const char* name, Fill fill)
{
    bp::scope entered(createSubmodule(name));
    fill();
}

template <class Fill>
void existingSubmodule(const char* name, Fill fill)
{
    // A temporary scope restores the old scope when it goes, so it must be gone
    // before the submodule is entered.
    bp::object existing = bp::scope().attr(name);
    bp::scope entered(existing);
    fill();
}

void exportUint32List()
{
    bp::class_<std::vector<std::uint32_t>>("Uint32List")
        .def(bp::vector_indexing_suite<std::vector<std::uint32_t>>());
}

}  // namespace

void exportUtilModule()
{
    submodule("util", [] {
        exportAssetCache();
        exportVectors();
        exportVec3();
        exportRectangles();
        exportProperty();
        exportRanges();
        exportEvent();
        exportTimer();
        exportPySpatial();
        exportSizes();
        exportPathConversion();
        exportRandom();
        exportConvertScmlToData();
        exportUint32Set();
        exportUint32List();
        exportObjectMap();
        exportStringSet();
    });
}

namespace {

void exportNetworkModule()
{
    exportNetworkManager();
    exportConnection();
    exportClient();
    exportServer();
}

void exportGraphicModule()
{
    exportRenderable();
    exportTexture();
    exportTextureCache();
    exportSpriteData();
    exportPixelCheck();
    exportSubstitution();
    exportColor();
    exportVideoMode();
    exportDrawableText();
    submodule("ui", [] {
        exportView();
        exportGuiManager();
        exportJSValue();
        exportJSObject();
        exportJSArray();
    });
}

// The tile kinds and layers; the realm's handlers follow once their bases exist.
void exportRealmLayers()
{
    exportLayerType();
    exportTilePosition();
    exportTile();
    exportLayer();
    exportTileLayer();
    exportEntityLayer();
    exportBackLayer();
}

void exportComponentModule()
{
    exportComponentDefinition();
    exportComponent();
    exportSubstitutionDefinition();
    exportCombatComponent();
    exportEffectsComponent();
    exportNpcComponent();
    exportMonsterComponent();
    exportEventComponent();
    exportRenderDefinition();
    exportRenderComponent();
    exportModularRenderDefinition();
    exportModularRenderComponent();
    exportAnimationDefinition();
    exportAnimationComponent();
    exportPlayerStateComponent();
    exportStatsComponent();
    exportTalentsComponent();
    exportTriggerComponent();
    exportTileComponent();
    exportItemComponent();
    exportBagComponent();
    exportInventoryComponent();
    // crafting
    exportCraftComponent();
    exportSurfaceComponent();
    // Bodies.
    exportPhysicsDefinition();
    exportPhysicsComponent();
    exportTilePhysicsComponent();
    // Equipment and dropped items.
    exportEquipmentComponent();
    exportDroppedComponent();
    // Bodies, customizations and reserves.
    exportBodyComponent();
    exportCustomizationComponent();
    exportReservesComponent();
    // Placement.
    exportPlacementDefinition();
    exportPlacementComponent();
    // Toolbar, tools, weapons and gear.
    exportToolbarComponent();
    exportToolComponent();
    exportWeaponComponent();
    exportGearComponent();
}

void exportSubsystemModule()
{
    exportSubsystem();
    exportRegistration();
    exportAnimationSystem();
    exportEffectsSystem();
    exportNpcSystem();
    exportMonsterSystem();
    exportRenderSystem();
    exportTileSystem();
    // crafting
    exportCraftSystem();
    exportPhysicsSystem();
    // Equipment and dropped items.
    exportEquipmentSystem();
    exportDroppedSystem();
    // Bodies and customizations.
    exportBodySystem();
    exportCustomizationSystem();
    // Placement.
    exportPlacementSystem();
}

void exportIoModule()
{
    exportDataStream();
    exportFileManager();
    exportFile();
    exportInputDevices();
    exportInput();
}

void exportPackageModule()
{
    exportContent();
    exportContentStash();
    exportPackage();
    exportPackageList();
}

// The world and its realm's handlers, after the subsystem classes and the layers they use.
void exportWorldModule()
{
    exportWorld();
    exportRealmLoader();
    exportWorldTime();
    existingSubmodule("realm", [] {
        exportDroppedHandler();
        exportLightHandler();
        exportPhysicsHandler();
        exportPlacementHandler();
        exportRealmArea();
        exportRealm();
        exportRealmInfo();
        exportRealmSize();
        exportBiomeTracker();
        exportLayerManager();
        exportAutomataManager();
        // Liquid cells, after their base AutomataCell.
        exportWaterCell();
        exportLavaCell();
    });
}

// Light sources beside the realm's light handler; their components and system.
void exportLighting()
{
    existingSubmodule("world", [] { existingSubmodule("realm", [] { exportLightSource(); }); });
    existingSubmodule("component", [] {
        exportLightDefinition();
        exportHullDefinition();
        exportLightComponent();
    });
    existingSubmodule("subsystem", [] { exportLightSystem(); });
}

// Stamps, terraforming and plants.
void exportGeneration()
{
    existingSubmodule("worldgen", [] {
        exportBoolStamp();
        exportColorStamp();
        exportTerraform();
    });
    existingSubmodule("component", [] {
        exportOrganicDefinition();
        exportOrganicComponent();
    });
    existingSubmodule("subsystem", [] { exportOrganicSystem(); });
}

// Classes at the module's top level.
void exportTopLevel()
{
    exportAudioManager();
    exportDamageSystem();
    exportEntity();
    exportEntityManager();
    exportSceneManager();
    exportMainLoop();
    exportStateManager();
    exportTimerSystem();
    exportLocale();
    exportPlayer();
    exportCooldown();
    exportItem();
    exportToolItem();
    exportItemBag();
    exportSkill();
    exportStat();
    exportTalent();
}

// The biome kinds in worldgen, their backgrounds beside the tracker.
void exportBiomes()
{
    existingSubmodule("worldgen", [] { exportBiome(); });
    existingSubmodule("world", [] { existingSubmodule("realm", [] { exportBiomeBackground(); }); });
}

}  // namespace

// The order is the registration order: a base class before those derived from it, and a
// submodule made before it is reopened.
void initScriptModule()
{
    beginScriptModule();
    // User docs and script signatures shown, native signatures hidden; the previous
    // settings come back when this object goes, also on an error.
    bp::docstring_options docs(true, true, false);
    // First, so that the translators of its kinds, registered later, are tried before it.
    exportBasicException();

    startLogging();
    submodule("log", [] { exportLog(); });
    exportUtilModule();
    submodule("network", exportNetworkModule);
    exportGameManager();
    exportChat();
    submodule("sfml", [] { registerSfmlModule(); });
    submodule("graphic", exportGraphicModule);
    submodule("world", [] { submodule("realm", exportRealmLayers); });
    submodule("component", exportComponentModule);
    submodule("subsystem", exportSubsystemModule);
    submodule("io", exportIoModule);
    submodule("package", exportPackageModule);
    submodule("particle", [] {
        exportParticleSystem();
        exportPhysicsParticleEmitter();
    });
    // After the subsystem classes, which it derives from.
    existingSubmodule("graphic", [] { exportDebugDrawSystem(); });
    existingSubmodule("world", exportWorldModule);
    submodule("worldgen", [] {});
    bp::scope().attr("isRelease") = true;

    exportLighting();
    exportGeneration();
    exportTopLevel();
    exportBiomes();
    // The gameplay scene's overlay, after Renderable.
    exportOverlay();

    startGame();
}

}  // namespace vd

/*
 * Builds the Python module vardo: initScriptModule records the module being filled, sets up
 * logging, calls the export functions inside nested submodule scopes, and finally creates and
 * initialises the game manager. An export registers into whatever Boost.Python scope is current,
 * so the surrounding submodule call decides where its names appear. Order matters: some submodules
 * made early are entered again later, and Boost.Python needs a base class or a default argument's
 * type registered before the binding that uses it.
 */
#include "vd/core/ScriptModule.h"

#include <cstdint>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "util/Map.h"
#include "util/Set.h"
#include "util/Timer.h"
#include "util/UnorderedSet.h"
#include "vd/characters/CombatComponent.h"
#include "vd/characters/Player.h"
#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"
#include "vd/core/GameManager.h"
#include "vd/core/Registration.h"
#include "vd/core/SceneManager.h"
#include "vd/core/StateManager.h"
#include "vd/core/Subsystem.h"
#include "vd/core/TimerSystem.h"
#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/DamageSystem.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/entity/Package.h"
#include "vd/entity/PackageList.h"
#include "vd/entity/TriggerComponent.h"
#include "vd/foundation/AssetCache.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Event.h"
#include "vd/foundation/File.h"
#include "vd/foundation/FileManager.h"
#include "vd/foundation/Locale.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Property.h"
#include "vd/foundation/PySpatial.h"
#include "vd/foundation/Random.h"
#include "vd/foundation/Range.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/ScriptPath.h"
#include "vd/foundation/Sizes.h"
#include "vd/foundation/Vec2.h"
#include "vd/foundation/Vec3.h"
#include "vd/frontend/AudioManager.h"
#include "vd/frontend/Color.h"
#include "vd/frontend/GuiManager.h"
#include "vd/frontend/JSArray.h"
#include "vd/frontend/JSObject.h"
#include "vd/frontend/JSValue.h"
#include "vd/frontend/SfmlModule.h"
#include "vd/generation/BiomeTracker.h"
#include "vd/items/DroppedHandler.h"
#include "vd/network/Client.h"
#include "vd/network/Connection.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/physics/LightHandler.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/physics/PlacementHandler.h"
#include "vd/render/AnimationSystem.h"
#include "vd/render/ParticleSystem.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/RenderSystem.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/LayerType.h"
#include "vd/world/Realm.h"
#include "vd/world/RealmArea.h"
#include "vd/world/RealmInfo.h"
#include "vd/world/RealmLoader.h"
#include "vd/world/RealmSize.h"
#include "vd/world/SegmentList.h"
#include "vd/world/World.h"
#include "vd/world/WorldTime.h"

namespace bp = boost::python;

namespace vd {

bp::object createSubmodule(const std::string& name)
{
    // A default-made scope refers to the current one without changing it. Inside a module named
    // vardo, graphic gives vardo.graphic, and ui made within that gives vardo.graphic.ui.
    bp::scope current;
    std::string fullName = bp::extract<std::string>(current.attr("__name__"));
    fullName += "." + name;
    // PyImport_AddModule makes the module once and returns the same one afterwards.
    PyObject* module = PyImport_AddModule(fullName.c_str());
    if (!module) {
        bp::throw_error_already_set();
    }
    // PyImport_AddModule returns a borrowed reference. Here borrowed makes the handle take a count
    // of its own; without it, releasing the handle would drop the one that sys.modules owns.
    bp::object submodule{bp::handle<>(bp::borrowed(module))};
    // The entry in sys.modules does not by itself make the submodule reachable as an attribute of
    // its parent.
    current.attr(name.c_str()) = submodule;
    return submodule;
}

namespace {

// Holds None until initScriptModule fills it, since a default-made bp::object is None;
// getScriptModule tests for exactly that.
bp::object& moduleBeingInitialized()
{
    // Leaked: the module must not be released after the interpreter has gone.
    static auto* module = new bp::object();
    return *module;
}

// Makes `name` in the current scope, enters it for `fill`, and leaves it.
template <class Fill>
void submodule(const char* name, Fill fill)
{
    // The scope object makes the submodule current until it is destroyed, so the previous scope
    // returns when fill ends or throws.
    bp::scope entered(createSubmodule(name));
    fill();
}

// Enters a submodule that an earlier submodule call made, so that more names can be added to it.
// If the current scope has no such attribute, reading it raises a Python error and fill does not
// run.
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
    // The suite gives scripts list-like access with len, indexing, slices and append. The elements
    // are plain numbers, so indexing yields a copy.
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
        exportUint32Set();
        exportUint32List();
        exportObjectMap();
        exportStringSet();
    });
}

bp::object getScriptModule()
{
    // Once set, the stored module stays set, so the import below is reached only where
    // initScriptModule has not begun.
    if (!moduleBeingInitialized().is_none()) {
        return moduleBeingInitialized();
    }
    return bp::import("vardo");
}

void initScriptModule()
{
    // Must come before the exports: from here on getScriptModule answers with this module, which
    // cannot yet be imported by name.
    moduleBeingInitialized() = bp::scope();
    // User docs and script signatures shown, native signatures hidden; the previous
    // settings come back when this object goes, also on an error.
    bp::docstring_options docs(true, true, false);

    Log::initialize();
    submodule("log", [] { exportLog(); });
    exportUtilModule();
    submodule("network", [] {
        exportNetworkManager();
        exportConnection();
        exportClient();
        exportServer();
    });
    exportGameManager();
    submodule("sfml", [] { registerSfmlModule(); });
    submodule("graphic", [] {
        exportColor();
        submodule("ui", [] {
            exportGuiManager();
            exportJSValue();
            exportJSObject();
            exportJSArray();
        });
    });
    // Only LayerType goes in here, ahead of the components and subsystems; the other classes of
    // world and realm are added further down, when both submodules are entered again.
    submodule("world", [] { submodule("realm", [] { exportLayerType(); }); });
    submodule("component", [] {
        exportComponentDefinition();
        exportComponent();
        exportCombatComponent();
        exportEventComponent();
        exportRenderComponent();
        exportTriggerComponent();
    });
    submodule("subsystem", [] {
        exportSubsystem();
        exportRegistration();
        exportAnimationSystem();
        exportRenderSystem();
    });
    submodule("io", [] {
        exportDataStream();
        exportFileManager();
        exportFile();
    });
    submodule("package", [] {
        exportContent();
        exportContentStash();
        exportPackage();
        exportPackageList();
    });
    submodule("particle", [] { exportParticleSystem(); });
    existingSubmodule("world", [] {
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
        });
    });
    // Exports nothing, yet the submodule exists, so scripts can import it by name.
    submodule("worldgen", [] {});
    // The submodule scopes have all closed by now, so this attribute and the exports after it land
    // in vardo itself.
    bp::scope().attr("isRelease") = true;

    exportAudioManager();
    exportDamageSystem();
    exportEntity();
    exportEntityManager();
    exportSceneManager();
    exportStateManager();
    exportTimerSystem();
    exportLocale();
    exportPlayer();

    // The singleton keeps the manager alive once initialised.
    boost::make_shared<GameManager>()->initialize();
}

}  // namespace vd

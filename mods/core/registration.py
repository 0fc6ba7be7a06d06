"""Registers what the core package adds to the engine. The engine calls `register` at
every registration: when the menu opens and when a world is created, joined or loaded."""

import vardo
from vardo.component import CombatComponent, ComponentFactory

from core import host
from core.daylight import Daylight
from core.input import PlayerInput

# Named events and the package's listeners of them.
LISTENERS = {
    "create_realm": host.shape_realm,
    "world_created": host.start_hosting,
    "player_spawn": host.spawn_player,
    "world_saved": host.write_world_files,
    "world_unloaded": host.end_session,
}


def make_combat(entity, key, definition):
    """The factory of the combat kind, which the engine leaves to the packages."""
    combat = CombatComponent(definition=definition)
    entity.add(combat)
    return combat


def register():
    game = vardo.game
    game.registerComponent("combat", ComponentFactory.create(make_combat))
    game.registerSystem("input", PlayerInput())
    game.registerSystem("daylight", Daylight())
    for name, listener in LISTENERS.items():
        # Registration runs again for every world; the events may keep their listeners.
        game.events[name].remove(listener)
        game.events[name].listen(listener)
    vardo.log.Log.debug("Core package registered")

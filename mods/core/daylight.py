"""The script system "daylight": the light of open air follows the world's clock, so night
darkens the ground and the characters as it darkens the sky.

The lighting counts levels from 0 (full light) to 128 (dark); the ambient level is the level
of open air, from which the light spreads into the ground."""

import vardo
from vardo.graphic import Color
from vardo.world import World

DAY_LEVEL = 0
NIGHT_LEVEL = 64
# Game minutes of the day between which the light changes, as the sky image's columns do:
# dawn from 4:00 to 7:00, dusk from 17:00 to 21:00.
DAWN = (4 * 60, 7 * 60)
DUSK = (17 * 60, 21 * 60)
# The lighting takes no colour of ambient light; the call still wants one.
WHITE = Color(255, 255, 255)


def _towards(start, end, minute, origin, goal):
    return origin + (goal - origin) * (minute - start) / (end - start)


def ambient_level(hours, minutes):
    """The ambient level at a time of day: full light by day, NIGHT_LEVEL by night, and a
    straight change between them at dawn and dusk."""
    minute = hours * 60 + minutes
    if DAWN[0] <= minute < DAWN[1]:
        level = _towards(*DAWN, minute, NIGHT_LEVEL, DAY_LEVEL)
    elif DUSK[0] <= minute < DUSK[1]:
        level = _towards(*DUSK, minute, DAY_LEVEL, NIGHT_LEVEL)
    elif DAWN[1] <= minute < DUSK[0]:
        level = DAY_LEVEL
    else:
        level = NIGHT_LEVEL
    return int(round(level))


class Daylight:
    """The package's daylight system; the registration files it under "daylight". Every
    realm takes the level; a realm whose level does not change keeps its light data."""

    def update(self, frameTime):
        world = World.get()
        if world is None:
            return
        time = world.time
        level = ambient_level(time.hours.get(), time.minutes.get())
        for realm in world.getRealms():
            realm.lighting.setAmbient(level, WHITE)

"""Registers what the core package adds to the engine. The engine calls `register` at
every registration: when the menu opens and when a world is created, joined or loaded."""

import vardo


def register():
    vardo.log.Log.debug("Core package registered")

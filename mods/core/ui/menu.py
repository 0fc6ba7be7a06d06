"""The main menu: the engine makes `MainMenu` when it enters the menu scene."""

import vardo


class MainMenu:
    """The script side of the menu scene. `register` runs once after the menu is made,
    `update` every frame with the elapsed milliseconds, `hide` when the menu is left."""

    def __init__(self):
        self.game = vardo.game
        self.elapsed = 0
        self.shown = False

    def register(self):
        self.shown = True
        vardo.log.Log.info("Main menu ready")

    def update(self, frameTime):
        self.elapsed += frameTime

    def hide(self):
        self.shown = False

"""The core package: what the engine needs to start, and the sample world's content."""

title = "Core"
author = "The vorn developers"
description = "The engine's own content: tiles, the player and the menu."
version = 1
# The package list always loads core first (and looks names up in it last).
priority = 0

title = "Probe"
author = "tests"
description = "Writes what the game shows to probe.json."
version = 1
priority = 1

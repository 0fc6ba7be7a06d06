"""The fixtures of conftest.py for a package's own tests outside this folder, where pytest
does not look for conftest.py: `python3 -m pytest -p package_fixtures mods/brick/tests`."""

from conftest import core_run, game, log_lines, package_run, world  # noqa: F401

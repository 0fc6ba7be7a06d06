"""Helpers for content files (".ce").

A content file runs once, the first time its content is used, and declares what the
entities of that content are made of:

    from core.define import content
    from vardo.component import Event

    content("lamp", [Event()], onCreate=lambda entity: ...)
"""

import vardo


class ContentObject:
    """What a content file hands to the entity manager: the content's name, its component
    definitions in the order their components are made, and the hooks called with each
    entity made of the content and with each entity of it that is destroyed."""

    def __init__(self, name, components=(), onCreate=None, onDestroy=None):
        self.name = name
        self.components = list(components)
        self._onCreate = onCreate
        self._onDestroy = onDestroy


def content(name, components=(), onCreate=None, onDestroy=None):
    """Declares the content of the running content file; returns its vardo.package.Content.
    Call it exactly once per content file."""
    return vardo.game.entity.associate(ContentObject(name, components, onCreate, onDestroy))

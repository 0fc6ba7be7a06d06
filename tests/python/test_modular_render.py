"""Substitutions, modular render definitions and components and the SCML converter as scripts see them."""
import pytest

import vardo
from vardo import Entity
from vardo.component import ModularRender, ModularRenderComponent, SheetEntry, SubstitutionDefinition
from vardo.graphic import Substitution, SubstitutionMap, TextureCache
from vardo.util import PixelRect, Vector, convertScmlToData

# A 2 x 1 RGBA image as an uncompressed TGA: left pixel opaque red, right one transparent.
TGA = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 8]) + bytes([0, 0, 255, 255, 0, 0, 0, 0])


@pytest.fixture
def images(tmp_path, monkeypatch):
    folder = tmp_path / "mods" / "pkg"
    folder.mkdir(parents=True)
    monkeypatch.chdir(tmp_path)
    TextureCache.instance().clean()
    yield folder
    TextureCache.instance().clean()


def test_substitutions_are_true_when_they_name_a_part_and_hide_without_replacement():
    hidden = Substitution("arm", "")
    assert hidden and hidden.isHidden()
    assert not Substitution("", "mods/a.png")
    swap = Substitution("arm", "mods/a.png", Vector(1, 2))
    assert not swap.isHidden() and swap.origin == Vector(1, 2)
    subs = SubstitutionMap()
    subs["arm"] = swap
    assert subs["arm"].replacement == "mods/a.png"


def test_substitution_definitions_file_resolved_replacements_by_base(images):
    definition = SubstitutionDefinition()
    definition.addSub("arm", "mods/pkg/a.png")
    definition.addSub("arm", "mods/pkg/b.png", Vector(3, 4))
    definition.hide("head")
    assert definition.substitutions["arm"].replacement == "mods/pkg/b.png"
    assert definition.substitutions["arm"].origin == Vector(3, 4)
    assert definition.substitutions["head"].isHidden()
    assert len(definition.substitutions) == 2
    with pytest.raises(RuntimeError, match="SubstitutionDefinition::getType Not Implemented"):
        definition.getType()


def test_modular_render_definitions_keep_sheets_and_groups():
    definition = ModularRender("mods/pkg/hero.dat")
    assert definition.characterFile == "mods/pkg/hero.dat"
    assert definition.getType() == "modularRender"
    definition.setOrder(["legs", "body"])
    definition.addMapping("arm", "arm.png")
    entry = SheetEntry("arm.png", PixelRect(0, 0, 4, 4), Vector(2, 2))
    assert entry == SheetEntry("arm.png", PixelRect(0, 0, 4, 4))
    definition.sheets["arms"] = vardo.component.SpriteSheet()
    definition.sheets["arms"].append(entry)
    assert definition.sheets["arms"][0].origin == Vector(2, 2)


def test_the_converter_raises_what_is_missing(images):
    (images / "bad.scml").write_text("<spriter_data><folder id='0'/></spriter_data>")
    with pytest.raises(RuntimeError, match="No such node"):
        convertScmlToData(str(images / "bad.scml"))
    assert not (images / "bad.dat").exists()
    (images / "ok.scml").write_text("<spriter_data><folder id='0'><file id='1' name='a.tga'/></folder>"
                                    "<entity><animation name='idle' length='10'/></entity></spriter_data>")
    convertScmlToData(images / "ok.scml")
    assert (images / "ok.dat").exists()


def test_the_render_system_makes_modular_components_that_take_textures_under_mods(images):
    (images / "arm.tga").write_bytes(TGA)
    vardo.game.registerCoreSubsystems()
    render = vardo.game.render
    thing = Entity("hero", 300, None)
    render.create(thing, "modularRender", ModularRender())
    try:
        component = thing.getRender()
        assert isinstance(component, ModularRenderComponent)
        component.addTexture(7, "mods/pkg/arm.tga")
        assert list(component.spriteIds["mods/pkg/arm.tga"]) == [7]
        with pytest.raises(ValueError):
            component.addTexture(8, "/etc/passwd")
        component.hideSprite("mods/pkg/arm.tga")
        component.changeSprite(Substitution("mods/pkg/arm.tga", "mods/pkg/arm.tga"))
        component.update(0)
        assert len(component.getSprites()) == 0 and len(component.getSprites(["a", "b"])) == 0
        assert component.getRect().width == 1
        component.alpha = 100
        assert component.alpha == 100
        component.shouldIgnorePosition = True
        assert component.shouldIgnorePosition
        assert component.getTopSprite(Vector(0, 0)).modular is None
    finally:
        render.clear()

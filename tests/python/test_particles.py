"""Particle emitters, the particle system, drawable text and debug drawing as scripts see them."""
import pytest

import vardo
from vardo.graphic import Color, DebugDrawSystem, DrawableText, TextureCache
from vardo.particle import Particle, ParticleEmitter, ParticleSystem
from vardo.util import PixelRect, Random, Rect, Vector


@pytest.fixture
def texture_folder(tmp_path, monkeypatch):
    """A working folder with a 2 x 1 image under "mods", and an empty texture cache."""
    (tmp_path / "mods" / "fx").mkdir(parents=True)
    header = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 8])
    (tmp_path / "mods" / "fx" / "dot.tga").write_bytes(header + bytes([0, 0, 255, 255, 0, 0, 0, 0]))
    monkeypatch.chdir(tmp_path)
    TextureCache.instance().clean()
    yield tmp_path
    TextureCache.instance().clean()


@pytest.fixture
def particles(game):
    system = game.particles
    yield system
    system.clear()


def emitter(rate=0, amount=1, life=1000):
    e = ParticleEmitter(0, 0, Vector(10, 20), 5000, rate)
    e.amount = amount
    e.particleLife.min = life
    e.particleLife.max = life
    return e


def test_settings_and_ranges_are_changed_in_place():
    e = ParticleEmitter(3, 6400, Vector(1, 2), 700, 25)
    assert e.realmUid == 3
    assert (e.lifetime.total(), e.lifetime.remaining()) == (700, 700)
    assert (e.rate, e.amount, e.lastEmission) == (25, 0, 0)
    assert e.scaleStart.min == Vector(1, 1) and e.scaleStart.max == Vector(1, 1)
    assert e.colorStart.min == Color(0, 0, 0, 255)
    assert e.texture is None
    e.velocityStart.min = Vector(2, 0)
    assert e.velocityStart.min == Vector(2, 0)
    with pytest.raises(AttributeError):
        e.realmUid = 4


def test_bursts_with_a_script_particle_factory():
    made = []

    class Sparks(ParticleEmitter):
        def createParticle(self, life, position, color, velocity, rotation, scale):
            particle = Particle()
            particle.position = position
            particle.lifetime.reset(life)
            made.append(particle)
            return particle

    e = Sparks(0, 0, Vector(10, 20), 5000, 0)
    e.amount = 3
    e.particleLife.min = e.particleLife.max = 100
    e.update(0)
    assert e.getCount() == 3
    assert len(made) == 3 and made[0].position == Vector(10, 20)
    assert e.getPosition() == Vector(10, 20)


def test_overrides_take_part_and_reach_their_base(particles):
    calls = []

    class Counted(ParticleEmitter):
        def update(self, elapsed):
            calls.append(elapsed)
            ParticleEmitter.update(self, elapsed)

        def getPosition(self):
            return Vector(-5, -5)

    e = Counted(0, 0, Vector(10, 20), 5000, 0)
    e.amount = 1
    e.particleLife.min = e.particleLife.max = 1000
    particles.add(e)
    particles.update(16)
    assert calls == [16]
    assert particles.getCount() == 1
    particles.remove(e)
    assert particles.getCount() == 0


def test_a_failing_override_is_logged_and_the_frame_goes_on(particles, log_lines):
    class Broken(ParticleEmitter):
        def update(self, elapsed):
            raise RuntimeError("no sparks today")

    particles.add(Broken(0, 0, Vector(0, 0), 100, 0))
    plain = emitter()
    particles.add(plain)
    particles.update(10)
    assert plain.getCount() == 1
    assert any("no sparks today" in line for line in log_lines())
    # Called directly, the error reaches the script.
    with pytest.raises(RuntimeError):
        Broken(0, 0, Vector(0, 0), 100, 0).update(1)


def test_a_factory_that_returns_no_particle_is_a_type_error():
    class Empty(ParticleEmitter):
        def createParticle(self, *args):
            return None

    e = Empty(0, 0, Vector(0, 0), 100, 0)
    e.amount = 1
    with pytest.raises(TypeError):
        e.update(0)


def test_set_texture_appends_rectangles(texture_folder):
    e = emitter()
    texture = TextureCache.getAbsolute("mods/fx/dot.tga")
    e.setTexture(texture)
    e.setTexture(texture, [PixelRect(1, 0, 1, 1)])
    assert e.texture.getPath() == texture.getPath()
    e.update(0)
    assert e.getCount() == 1
    with pytest.raises(TypeError):
        e.setTexture(texture, [Rect(0, 0, 1, 1)])


def test_the_particle_system_is_the_game_managers():
    assert isinstance(vardo.game.particles, ParticleSystem)
    with pytest.raises(AttributeError):
        vardo.game.particles = None


def test_drawable_text_keeps_its_settings(texture_folder):
    text = DrawableText("Hallo", "mods/fonts/none.ttf")
    assert text.getSize() == 20
    assert text.getString() == "Hallo"
    text.setString("Welt")
    text.setSize(12)
    text.setColor(Color(1, 2, 3))
    text.setPosition(Vector(4, 5))
    assert (text.getString(), text.getSize()) == ("Welt", 12)
    assert text.getColor() == Color(1, 2, 3)
    assert text.getPosition() == Vector(4, 5)
    assert DrawableText(text="x", font="mods/fonts/none.ttf", size=9).getSize() == 9


def test_debug_shapes_queue_by_their_three_forms():
    debug = DebugDrawSystem()
    assert debug.enabled is False
    debug.add(rect=Rect(0, 0, 4, 4), color=Color(255, 0, 0))
    debug.add(position=Vector(1, 1), radius=3.0, color=Color(0, 255, 0))
    debug.add(point1=Vector(0, 0), point2=Vector(5, 5), color=Color(0, 0, 255))
    debug.enabled = True
    assert debug.enabled

"""Bodies and a realm's physics as scripts see them, headless."""
import math

import pytest

import vardo
from vardo import Entity
from vardo.component import Direction, Physics, PhysicsComponent, Render, Slope
from vardo.graphic import SpriteFrame, TextureCache
from vardo.util import PixelVector, Rect, Vector
from vardo.world.realm import PhysicsCollision, PhysicsComponentList, Realm, RealmSize

# A 16 x 16 RGBA TGA, uncompressed, every pixel opaque.
TGA = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 16, 0, 32, 8]) + bytes([255, 255, 255, 255]) * 256


@pytest.fixture
def world(tmp_path, monkeypatch):
    """A realm and the registered systems; a picture to give entities."""
    (tmp_path / "mods" / "pkg").mkdir(parents=True)
    (tmp_path / "mods" / "pkg" / "box.tga").write_bytes(TGA)
    monkeypatch.chdir(tmp_path)
    TextureCache.instance().clean()
    vardo.subsystem.registration(vardo.game)
    realm = Realm.create(game=vardo.game, uid=4, name="Bodies", realmSize=RealmSize(PixelVector(8192, 2048)),
                         time=None, groundLevel=90)
    yield realm
    vardo.game.render.clear()
    vardo.game.getSubsystem("physics").clear()
    TextureCache.instance().clean()


ids = iter(range(9000, 10000))


def make(realm, x, y, definition=None, render=True):
    thing = Entity("box", next(ids), None)
    if render:
        picture = Render("mods/pkg/box.tga")
        picture.data.frames.append(SpriteFrame(0, 0, 16, 16))
        vardo.game.render.create(thing, "render", picture)
    thing.setPosition(Vector(x, y))
    if definition is not None:
        vardo.game.getSubsystem("physics").create(thing, "physics", definition)
    realm.add(thing)
    return thing


def test_the_definition_has_its_defaults_and_keyword_order():
    d = Physics()
    assert (d.active, d.collision, d.passthrough, d.hasGroundCollision, d.immovable, d.slope) == (
        True, 0, 0, True, False, 0)
    assert (d.gravity, d.friction, d.fallCap, d.body) == (Vector(0, 0.5), Vector(0, 0), Vector(0, 6), Rect(0, 0, 0, 0))
    positional = Physics(False, Direction.ALL, Direction.TOP, False, True, Vector(0, 1))
    assert (positional.active, positional.collision, positional.passthrough, positional.hasGroundCollision,
            positional.immovable, positional.gravity) == (False, 15, 1, False, True, Vector(0, 1))
    keyword = Physics(slope=Slope.LEFT, body=Rect(1, 2, 3, 4))
    assert keyword.slope == 1 and keyword.body == Rect(1, 2, 3, 4)
    # Vectors come by reference: a script changes them in place.
    d.gravity.y = 2
    assert d.gravity == Vector(0, 2)
    assert d.getType() == "physics"
    with pytest.raises(ValueError):
        Physics(body=Rect(0, 0, math.inf, 4))
    with pytest.raises(ValueError):
        d.body = Rect(math.nan, 0, 1, 1)
    assert (int(Direction.NONE), int(Direction.VERTICAL), int(Direction.HORIZONTAL), int(Slope.RIGHT)) == (0, 3, 12, 2)


def test_the_system_needs_the_render_component_first(world, log_lines):
    thing = make(world, 100, 100, render=False)
    # The engine's ComponentOrderError reaches scripts as a RuntimeError.
    with pytest.raises(RuntimeError):
        vardo.game.getSubsystem("physics").create(thing, "physics", Physics())
    assert "WARN|PhysicsComponent requires entity to have RenderComponent added first." in log_lines()
    assert not thing.has("physics")
    with pytest.raises(TypeError):
        vardo.game.getSubsystem("physics").create(make(world, 0, 0), "physics", Render("mods/pkg/box.tga"))


def test_a_script_steps_a_realm_without_a_window(world):
    ball = make(world, 100, 100, Physics())
    body = ball.get("physics")
    assert isinstance(body, PhysicsComponent)
    steps = []
    body.onTimeStep.listen(lambda c, time: steps.append(time))
    world.physics.update(time=15)
    assert steps == [15]
    assert ball.getPosition() == Vector(100, 100.5)
    assert body.getVelocity() == Vector(0, 0.5)
    world.physics.timestep([ball], 15)
    assert ball.getPosition() == Vector(100, 101.5)
    assert body.calculateJumpHeight(speed=-5, height=0) == 22.5
    assert body.getWorldBody() == Rect(100, 101.5, 16, 16)
    with pytest.raises(TypeError):
        body.mass = 3


def test_a_sleeping_body_still_sees_every_step(world):
    """Asleep, a body is not stepped, yet "perform_physics" gets it every step and a
    listener of its onTimeStep, added while it sleeps, is called every step."""
    still = make(world, 100, 100, Physics(gravity=Vector(0, 0)))
    body = still.get("physics")
    for _ in range(22):
        world.physics.update(15)
    assert body.sleeping
    sets = []
    times = []
    vardo.game.events["perform_physics"].listen(lambda entities, time: sets.append(len(entities)))
    try:
        body.onTimeStep.listen(lambda c, time: times.append((c.sleeping, time)))
        for _ in range(3):
            world.physics.update(15)
    finally:
        vardo.game.events["perform_physics"].clear()
    assert sets == [1, 1, 1]
    assert times == [(True, 15)] * 3
    assert still.getPosition() == Vector(100, 100)
    # A listener that answers True is gone; the body is left alone again.
    body.onTimeStep.clear()
    body.onTimeStep.listen(lambda c, time: times.append("last") or True)
    for _ in range(3):
        world.physics.update(15)
    assert times[3:] == ["last"]


def test_a_kept_event_gains_a_listener_after_its_body_fell_asleep(world):
    """A script that read the event while the body was awake and listens only once it
    sleeps is called every step all the same."""
    still = make(world, 100, 100, Physics(gravity=Vector(0, 0)))
    kept = still.get("physics").onTimeStep
    for _ in range(25):
        world.physics.update(15)
    assert still.get("physics").sleeping
    times = []
    kept.listen(lambda c, time: times.append(time))
    for _ in range(2):
        world.physics.update(15)
    assert times == [15, 15]


def test_listeners_see_every_body_integrated_before_any_is_collided(world):
    """Also after steps that ran no script: a move's listener sees the bodies after it
    integrated, an onTimeStep listener those before it not yet collided."""
    rising = make(world, 100, 100, Physics())
    falling = make(world, 300, 100, Physics())
    for _ in range(3):
        world.physics.update(15)
    seen = []
    rising.get("render").onMove.listen(lambda *args: seen.append(falling.getPosition().y))
    world.physics.update(15)
    assert seen == [falling.getPosition().y]
    rising.get("render").onMove.clear()
    for _ in range(3):
        world.physics.update(15)
    # Past the realm's top after its integration; its collision puts it back.
    rising.setPosition(Vector(100, 2))
    rising.get("physics").setVelocity(Vector(0, -5))
    falling.get("physics").onTimeStep.listen(lambda c, time: seen.append(rising.getPosition().y))
    world.physics.update(15)
    assert seen[1:] == [-2.5]
    assert rising.getPosition().y == 0


def test_two_bodies_push_each_other_apart_through_the_script_face(world):
    solid = Physics(collision=Direction.ALL, gravity=Vector(0, 0))
    left = make(world, 98, 100, solid)
    right = make(world, 114, 100, solid)
    left.get("physics").setVelocity(Vector(2, 0))
    right.get("physics").setVelocity(Vector(-2, 0))
    world.physics.update(15)
    assert (left.getPosition().x, right.getPosition().x) == (98, 114)
    touching = world.physics.getTouching(left.get("physics"), Direction.RIGHT)
    assert isinstance(touching, PhysicsComponentList) and len(touching) == 1
    assert touching[0].getCenter() == right.get("physics").getCenter()
    assert len(world.physics.getTouching(left.get("physics"), Direction.VERTICAL)) == 0


def test_the_handler_refuses_what_would_break_it(world):
    handler = world.physics
    plain = make(world, 10, 10)
    body = make(world, 50, 50, Physics()).get("physics")
    # An entity without a body is left out by add and refused where a body is needed.
    handler.add(plain)
    handler.remove(plain)
    with pytest.raises(ValueError):
        handler.timestep([plain], 15)
    with pytest.raises(ValueError):
        handler.isOnSlope(plain)
    with pytest.raises(ValueError):
        handler.getTouching(None, Direction.TOP)
    with pytest.raises(ValueError):
        handler.separateX(body, None)
    with pytest.raises(ValueError):
        handler.separateSlope(body, PhysicsCollision())
    with pytest.raises(ValueError):
        handler.wakeNearby(Rect(0, 0, math.nan, 10))
    with pytest.raises(ValueError):
        handler.getCollisionX(1, body, Rect(math.inf, 0, 1, 1), Direction.LEFT, 16)
    hit = handler.getCollisionX(1, body, Rect(0, 0, 1, 1), Direction.LEFT, 16)
    assert hit.component is None and hit.slope == 0 and not hit.shouldCollide
    with pytest.raises(TypeError):
        hit.extra = 1
    with pytest.raises(TypeError):
        handler.extra = 1


@pytest.fixture
def current_world(tmp_path, monkeypatch):
    from vardo.util import TileVector
    from vardo.world import World
    monkeypatch.chdir(tmp_path)
    vardo.game.network.setupPassthrough()
    made = World.create(vardo.game, "bodies", TileVector(512, 64))
    yield made
    World.reset()
    vardo.game.network.reset()


def test_a_physics_particle_emitter_belongs_to_a_realm_of_the_world(current_world):
    from vardo.particle import ParticleEmitter, PhysicsParticleEmitter
    uid = current_world.realm.uid
    emitter = PhysicsParticleEmitter(realmUid=uid, loopWidth=8192, position=Vector(10, 20), lifetime=100, rate=0)
    assert isinstance(emitter, ParticleEmitter) and emitter.realmUid == uid
    assert (emitter.gravity, emitter.friction, emitter.restitution, emitter.fallCap) == (
        Vector(0, 0.5), Vector(0, 0), Vector(0, 0), Vector(0, 6))
    emitter.gravity = Vector(0, 1)
    assert emitter.gravity == Vector(0, 1)
    emitter.amount = 1
    emitter.particleLife.min = emitter.particleLife.max = 1000
    emitter.update(15)
    assert emitter.getCount() == 1
    # The engine's util::KeyError of the realm lookup, as the binding hands it on.
    with pytest.raises(RuntimeError):
        PhysicsParticleEmitter(uid + 100, 8192, Vector(0, 0), 100, 0)

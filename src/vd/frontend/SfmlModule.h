#pragma once

namespace vd {

// Registers the script classes of the multimedia library's types into the current scope
// (vardo.sfml), and sends SFML's error output, and that of the sound libraries beneath it,
// to the log (loggers "sfml" and "audio"), before any sound is made.
void registerSfmlModule();

// Time and the functions making one.
void exportSfmlTime();
// SoundStatus, SoundBuffer, SoundSource, Music and Sound.
void exportSfmlAudio();
// sfVector, sfTileVector and sfVector3f.
void exportSfmlVectors();
// sfRect and sfIntRect.
void exportSfmlRects();
// BlendMode, PrimitiveType, Transform, Transformable, sfTexture, Shader, RenderStates,
// Drawable, Sprite, Vertex and VertexArray.
void exportSfmlGraphics();

}  // namespace vd

// The order in which each hook list calls the units that joined it, in one place. A unit joins a
// list with its constant here, so the order is the one written below whatever order the modules
// start in (`app/Kelmora.cpp`'s module table). Lower runs first; the gaps leave room for units
// still to come. Each block says why its order matters.
#pragma once

#include <cstdint>

namespace HookOrder {

// OnContextReady (GameStart, once the context and the root task are up). The GUI loads its scale,
// font textures and tasks first; the shader-program builder starts on the live context; the
// shader manager's plug-in registers last, as it builds on the builder.
inline constexpr int32_t ReadyGUI = 100;
inline constexpr int32_t ReadyShadePrgBuilder = 200;
inline constexpr int32_t ReadyShaderPlugIn = 300;

// OnGLStarted (GLStart, once the fixed GL state is set). The texture unit reads the limits and
// builds its format table.
inline constexpr int32_t GLStartedTextures = 100;

// OnContextShutdown (before the context is released). The settings are written first, while
// everything still runs; the builder's programs go before the GUI frees its textures; the shadow
// maps' pooled cube textures and depth buffers go before the texture unit, which comes last and
// deletes every GL name still held, the others' included.
inline constexpr int32_t ShutdownSaveSettings = 100;
inline constexpr int32_t ShutdownShadePrgBuilder = 200;
// The character factory lets go of its models, their materials and textures, and its packages.
inline constexpr int32_t ShutdownCharacterFactory = 240;
inline constexpr int32_t ShutdownShadowMaps = 250;
inline constexpr int32_t ShutdownProcTextures = 260;   // the procedural-texture generator's programs and frame buffer
inline constexpr int32_t ShutdownGUI = 300;
inline constexpr int32_t ShutdownTextures = 400;

// ApplicationHandler (each frame, before the deferred calls). A bounded run counts its frames
// first; the game's scene validates before the scenes the simulation let go are freed; the screen
// saver's permission follows the pause state last.
inline constexpr int32_t AppCountFrames = 100;
// The game's input sample and its deferred character actions (parking), before the scene validates
// the sectors those actions changed.
inline constexpr int32_t AppGameActions = 150;
inline constexpr int32_t AppGameScene = 200;
inline constexpr int32_t AppFreeScenes = 300;
inline constexpr int32_t AppScreenSaver = 400;

// OnStaleFileSweep (StartUp, once the user folder is known). The save games' slot files are the
// only ones so far; the order matters only for the log.
inline constexpr int32_t StaleSaveGames = 100;

// KeyDefCommandDone (after each command of a key definition). The program's frame step.
inline constexpr int32_t KeyDefFrame = 100;

// OnFrame (each frame step, or the simulation thread's step). The audio environment's update.
inline constexpr int32_t FrameAudio = 10;

// TexFormatHook (BuildTexFormats, after the five own rows). The block-compressed rows, then the
// byte-reversed ones.
inline constexpr int32_t TexFormatsBlock = 100;
inline constexpr int32_t TexFormatsBGR = 200;

// ScaleHook (the GUI's scale changed). The graphics' metrics first, then whoever else joined.
inline constexpr int32_t ScaleGraphics = 100;

// SceneCreatedHook (a scene was made). The skinning manager joins the scene.
inline constexpr int32_t SceneSkinning = 100;

// MaximiseHook (a form was maximised, restored or hidden). The scene task counts maximised
// viewports.
inline constexpr int32_t MaximiseSceneTask = 100;

}  // namespace HookOrder

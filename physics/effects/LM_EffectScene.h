// The effects in a scene: their built-in materials, the builders the game and the content reader
// call (the blood sprays of a game scene, the dissolve of a rigid body, and the portal, placed by
// content through chunk 0x3DD0E004), the effects' module start, the decal pass of bloody weapons
// and the effects' drawing pass. The effects are particle nodes (LM_ParticleNodes.h).
//
// Threads: the builders run on the main thread (they append content to the scene; the simulation
// takes the new systems in with the sector's append). The passes run on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "physics/effects/LM_Blood.h"
#include "physics/effects/LM_ParticleNodes.h"
#include "physics/soft/LM_Particles.h"
#include "physics/effects/LM_PhysFx.h"

class TGeometry;
class TLMCReader;
class TMaterialManager3;
class TScene;
class TSubObject;
struct TMaterial;

constexpr uint32_t CID_Portal = 0x3DD0E004;

// The built-in material records (stored format) and their names.
inline constexpr const char* BloodPrtMaterial = "_BloodPrt02";
inline constexpr const char* PortalPrtMaterial = "_PrtlPrt01";
inline constexpr const char* DissolvePrtMaterial = "_DispPrt01";
std::vector<uint8_t> BloodPrtRecord();
std::vector<uint8_t> PortalPrtRecord();
std::vector<uint8_t> DissolvePrtRecord();

// The scene's blood sprays: a node "_BloodSpray" among the scene's top nodes, made and appended
// when the scene has none, else the one it holds. In a scene carrying the effects (see
// InitialiseEffects) clearing the scene moves the node to the world sector instead of freeing it
// (a free node the scene's effects keep, out of the scene's and the simulation's lists, its bursts
// ended and its particles retired: the bodies they rode on go with the content), and the next call
// appends that same system to the scene again; in any other scene the node goes with the content
// and the next call makes a new one. Emitters start switched off; AddSpray switches one on at a
// wound.
TBloodSprays* CreateBloodSprays(TScene& Scene, TMaterialManager3* Materials);

// Turns Body into a cloud of sparks: a one-shot system over its box (and its linked bodies')
// appended to Scene beside the body, which removes its node once every spark is dead. Returns the
// system, or null when the body has no node in a scene.
TDispDissolve* DissolveRigidBody(TTetraRBD& Body, TScene& Scene, TMaterialManager3* Materials);

// The portal: an arch of sparks about Pos, not yet in a scene (what the content reader puts in a
// node's place), and the same appended to Scene.
std::unique_ptr<TGeometry> MakePortalEffect(const TA3f& Pos, TScene& Scene, TMaterialManager3* Materials);
TPortalEffect* CreatePortalEffect(const TA3f& Pos, TScene& Scene, TMaterialManager3* Materials);

// The reader of chunk 0x3DD0E004 on a node: in a game scene the node is replaced by a portal at
// its place (keeping its handle); elsewhere the chunk is left unread. A payload shorter than its
// 4 bytes refuses the file (the reader names it, the chunk and the offset).
void ReadPortalChunk(std::unique_ptr<T3DNode>& Node, TLMCReader& Reader, uint32_t ChunkEnd);

// Registers the effects' chunk readers, the portal's and the cloth's, and joins the scenes' creation
// (the game's module table, after the scenes and the renderer). From then on every new scene carries
// its effects: its weapon blood (SceneWeaponBlood) and, once it has a simulation, on each of its
// renderers the decal pass of that blood and the effects' drawing pass (installed at the scene's
// validation, main thread). FinaliseEffects takes the passes off the renderers of the scenes still
// alive and leaves the scenes' creation; scenes made later carry no effects.
void InitialiseEffects();
void FinaliseEffects();
// What InitialiseEffects joins to SceneCreatedHook: gives the scene its effects.
void EffectsSceneHook(TScene& Scene);

// -- Weapon blood decals -------------------------------------------------------------------------

class TAbstractRenderer;

// The decal pass of bloody weapons: joins the renderer's base-opaques event (priority 0, so the
// decal lies on the weapon before the environment and the blended passes) and, each time it fires,
// multiplies the blood decal into the picture over every weapon of Blood that some view sees and
// whose level is above 0.01. Every weapon of Blood must have been registered through AddWeapon here
// (the pass draws the mesh's first part with the mesh's matrix). The decal's texture is "BldGr02D"
// from the texture libraries (a placeholder when the libraries lack it). Main thread, context
// current; the pass leaves the event when it goes, and the renderer must outlive it.
class TWeaponBloodDecals {
public:
    TWeaponBloodDecals(TWeaponBlood& Blood, TAbstractRenderer& Renderer);
    ~TWeaponBloodDecals();
    // The renderer went first (a scene frees its renderers before its plug-ins; the renderer's end
    // cleared its events): the pass's end leaves it alone.
    void RendererGone() { Joined = false; }
    TWeaponBloodDecals(const TWeaponBloodDecals&) = delete;
    TWeaponBloodDecals& operator=(const TWeaponBloodDecals&) = delete;

    // Registers Mesh with the weapon list, its top the highest point of its box along its own y
    // axis. Returns the weapon's id.
    int32_t AddWeapon(TGeometry& Mesh);
    // The pass itself (what the event runs).
    void RenderDecals();

    TWeaponBlood& Blood;

private:
    struct TDecalGL;   // the shader, its texture and the two programs, made on first draw
    TAbstractRenderer& Renderer;
    std::unique_ptr<TDecalGL> GLState;
    bool Joined = true;
};

// -- The effects' drawing pass -------------------------------------------------------------------

class TSimulation;

// Draws the physics effects of Sim's sectors into the frame: joins the renderer's additive-drawn
// event (priority 1) and, each time it fires, for every sector some view sees, pushes the sector's
// matrix and calls Render of each of its effects in list order. The effect lists are read under
// the simulation's node lock (the simulation thread adds and frees effects). Main thread; the pass
// leaves the event when it goes, and the renderer and the simulation must outlive it.
class TEffectsPass {
public:
    TEffectsPass(TSimulation& Sim, TAbstractRenderer& Renderer);
    ~TEffectsPass();
    TEffectsPass(const TEffectsPass&) = delete;
    TEffectsPass& operator=(const TEffectsPass&) = delete;
    void RenderEffects();
    void RendererGone() { Joined = false; }   // as TWeaponBloodDecals::RendererGone

private:
    TSimulation& Sim;
    TAbstractRenderer& Renderer;
    bool Joined = true;
};

// The weapon blood of a scene made while the effects run (the list the scene's decal passes draw);
// null for any other scene.
TWeaponBlood* SceneWeaponBlood(TScene& Scene);
// The number of renderers of Scene that carry the effects' passes (0 for a scene without them).
int32_t SceneEffectPasses(TScene& Scene);

// lmcview: the 3D inspection tool for content files. `lmcview file.lmc` (or `lmcview package.lpk
// entry`) opens the game's window, reads the content through the scene task's library loading,
// opens a scene viewport with the navigation camera (orbit with the right button, wheel zoom, the
// movement keys) and draws it with the renderer; a left click prints the name of the node under
// the pointer on the output stream. The materials and textures are the game's: the material
// library nested in Resource.lpk and Textures.lpk of the data folder (the executable's).
//
// `lmcview --simulate` steps the scene as the game does: the scene gets its simulation from the
// program's simulation thread (the game's own), and the character bodies in it stand on their feet.
// Without content it shows the sample body standing on the sample floor, where P pushes it and H
// drops it from a height; with --fight, two armed NPCs of the game's AI fight on that floor.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <ostream>
#include <string>
#include <vector>

#include "core/maths/LM_Vectors.h"

class TSceneTaskInt;
class T3DNode;
class TMaterialManager3;
class TScene;
class TDataLibrary;
struct TModule;

// What content brings and asks of the viewer's renderer. HasLights: it has light sources of its
// own (without, the viewer lights it). AOMapMode: the ambient-light volume (2) for a grid level,
// whose voxel and scene lights fill it as in the game; else the elevation map (1) when a geometry
// is marked to receive ambient occlusion; else none (0). Bloom: a material reflects the screen,
// and that reflection is read from the view's bloom; with it the renderer's local reflections go
// on, as in the game.
struct TContentLighting {
    bool HasLights = false;
    uint32_t AOMapMode = 0;
    bool Bloom = false;
};
TContentLighting ContentLighting(const std::vector<std::unique_ptr<T3DNode>>& Nodes, bool GridLevel);

class TContentViewer {
public:
    TContentViewer();
    ~TContentViewer();
    TContentViewer(const TContentViewer&) = delete;
    TContentViewer& operator=(const TContentViewer&) = delete;

    // Reads the content named by the arguments (a file; or a package and its entry) into a scene,
    // with the data folder's materials when it has them. False when it cannot be read: the reason
    // (the reader's message, or which file could not be opened) has gone to the message sink.
    bool Load(const std::vector<std::string>& Args, const std::string& DataDir);
    // A character the game's factory builds from the record stored in RecordFile (empty: the
    // sample's dressed character) with the data folder's packages, object database and materials.
    // False when the record, a package or the base body cannot be read (said through the sink).
    bool LoadCharacter(const std::string& RecordFile, const std::string& DataDir);
    // The sample body (Fight: two of them, armed and hostile, with their NPC brains) standing on the
    // sample floor, both read from the data folder's Resource.lpk as the game reads them. False
    // (said through the sink) when the package, an entry or the animation set cannot be had.
    bool LoadSampleBodies(const std::string& DataDir, bool Fight);
    // Once the window and its context run: the scene viewport over the whole window, the camera
    // looking down into the content, and the click that prints node names to Out. Content without
    // a light of its own gets the viewer's: a light from above the camera's shoulder and an
    // ambient term, through the scene's own light and environment, so nothing shows black.
    void Open(std::ostream& Out);
    // The task, its viewport and scene go; the materials after them.
    void Close();
    // Simulate mode's keys on the viewport (Key a virtual key): P pushes the bodies sideways, H
    // lifts them and lets them fall. Queued for the simulation thread. True when Key was one.
    bool BodyKey(int32_t Key);

    // Set before Load: the scene is stepped by the program's simulation thread, and the character
    // bodies of the content stand under control.
    bool Simulate = false;
    // Set before Load: the content under the generated sky of this name ("dawn", "noon", "dusk",
    // "night", "storm"; the sky's modules must run), the camera low and facing the sun (the moon
    // by night); empty for none. A map read from a package then stands on its terrain, the
    // package's entry of its name with ".lmt", when there is one.
    std::string Sky;
    std::vector<class TMotileDynamics*> Bodies;   // borrowed: the scene owns them
    std::unique_ptr<class TViewerFight> Fight;     // the fight mode's AI set-up

    TSceneTaskInt* Task = nullptr;     // borrowed: the GUI task owns it
    class TLightSource* DefaultLight = nullptr;   // borrowed from the scene; null when the content has lights
    std::vector<std::string> Printed;  // every name a click printed, in order
    TContentLighting Asks;             // of the content read by Load
    float Floor = 0;                   // the content's lowest point: the focus never goes below it
    class TStaticTerrain* Terrain = nullptr;   // borrowed from the scene: the map's terrain, if any
    int32_t TerrainFrames = 0;         // frames still asked for after the terrain's tiles are drawn

private:
    void PrepareMaterials(const std::string& DataDir);
    bool StandBodies();
    void MakeScene(const std::string& Name);
    // The named sky on the scene's environment; where the camera looks from (towards the sun or
    // the moon, a little above the content).
    TA3f OpenSky(class T3DViewport& V);
    static void PickAction(void* Obj, class TCursor& Cursor, int32_t& Result, struct TCursorUpdateProc& Update);
    std::unique_ptr<TScene> Scene;
    std::vector<std::unique_ptr<class T3DNode>> Pending;   // read, waiting for the context
    std::unique_ptr<TMaterialManager3> Manager;
    std::unique_ptr<class TPackageLibrary> TileSets;   // the data folder's resource package
    std::vector<uint8_t> TerrainEntry;   // the map's terrain (".lmt") until Open loads it
    std::string TerrainEntryName;
    std::ostream* Out = nullptr;
    TA3f Centre{};
    float Radius = 0;
    TA3f ViewDir;                       // where the camera looks from, from the content's centre
    std::vector<const T3DNode*> Framed;  // the nodes the camera frames (none: all of the content)
    std::optional<std::pair<TA3f, TA3f>> FramedBox;   // else the box it frames
};

// The engine's modules the viewer runs on, in start order (no game, audio or simulation).
const std::vector<TModule>& ContentViewerModules();
// The simulate mode's: the viewer's, then the physics and effects, the character bodies and their
// animation set, and the program's simulation thread (ending first).
const std::vector<TModule>& SimulatingViewerModules();

// The whole tool: arguments after the program name (an optional --frames=N ends it after N
// frames; --simulate and --fight as above). Exit 0 after the window closed, 1 for content or a window that cannot be had (said on
// Err), 2 for bad arguments.
int RunLmcView(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

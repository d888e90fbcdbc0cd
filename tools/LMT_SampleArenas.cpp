// The arena's sample maps (see the header).
#include "tools/LMT_SampleArenas.h"

#include <string>
#include <string_view>

#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_SampleLevels.h"
#include "tools/LMT_SampleScenes.h"

namespace {

// A 32 x 32 map whose rows From..To hold the room's cells in columns C0..C1.
std::vector<std::string_view> ArenaRoomRows(int32_t C0, int32_t C1, int32_t From, int32_t To, std::string& Row) {
    Row = std::string(size_t(C0), '.') + std::string(size_t(C1 - C0 + 1), 'a') + std::string(size_t(31 - C1), '.');
    std::vector<std::string_view> Rows(32, "................................");
    for (int32_t R = From; R <= To; ++R) Rows[size_t(R)] = Row;
    return Rows;
}

void SetArenaGrid(TScene& Scene, const TSampleGrid& Grid) {
    Scene.SetGridSize(Grid.Ext[0], Grid.Ext[1]);
    Scene.WGrid = Grid.WGrid;
    Scene.WGridV = Grid.WGridV;
    Scene.WGridT = Grid.WGridT;
}

// A solid box standing on the floor: half extents H, its foot's middle at Foot.
std::unique_ptr<TMesh> StandingBox(const std::string& Name, TA3f H, TA3f Foot, TMaterial* M) {
    auto B = MakeBoxMesh(Name.c_str(), H, {Foot[0], Foot[1] + H[1], Foot[2]}, M);
    B->ObjFlag |= OF_CollisionMesh;
    return B;
}

// The hub's interactive nodes are named by the byte $AA and their kind.
std::string Interactive(std::string_view Kind) { return std::string(1, char(0xAA)) + std::string(Kind); }

void AddLights(TScene& Scene, std::initializer_list<TA3f> At, float Range) {
    int32_t I = 0;
    for (const TA3f& P : At) {
        const std::string Name = "light_" + std::to_string(I++);
        Scene.AddChild(MakePointLight(Name.c_str(), P, {1, 0.8f, 0.6f}, Range));
    }
}

}  // namespace

std::vector<uint8_t> SampleArenaHubContent() {
    std::string Row;
    const std::vector<std::string_view> Rows = ArenaRoomRows(14, 17, 14, 18, Row);
    TMaterial Wood, Cloth, Stone;   // named only: the game's material library supplies them
    Wood.Name = StrToCStr("wood01");
    Cloth.Name = StrToCStr("cloth01");
    Stone.Name = StrToCStr("uwa_wall01");
    TScene Scene;
    SetArenaGrid(Scene, EncodeAsciiLevel(Rows, {}));
    // The shop counter, long side towards the player, behind the shopkeeper's spot.
    Scene.AddChild(StandingBox(Interactive("ArenaShop"), {150, 50, 35}, ArenaHubShopCounter, &Wood));
    // The two boards: a wooden panel on two posts each, the panel the node the player clicks.
    for (const TA3f& At : {ArenaHubMatchBoard, ArenaHubRosterBoard}) {
        Scene.AddChild(StandingBox(Interactive("ArenaMach"), {110, 70, 6}, {At[0], 90, At[2]}, &Wood));
        const std::string Side = At[0] > 0 ? "m" : "r";
        Scene.AddChild(StandingBox("post_l" + Side, {6, 115, 6}, {At[0] - 100, 0, At[2] - 10}, &Stone));
        Scene.AddChild(StandingBox("post_r" + Side, {6, 115, 6}, {At[0] + 100, 0, At[2] - 10}, &Stone));
    }
    // A rug on the player's place.
    Scene.AddChild(MakeBoxMesh("rug", {90, 1, 60}, {ArenaHubPlayer[0], 1, ArenaHubPlayer[2]}, &Cloth));
    AddLights(Scene, {{-450, 250, -600}, {450, 250, -600}, {0, 250, 300}, {0, 250, 1300}}, 1200);
    return WriteSampleGridScene(Scene);
}

std::vector<uint8_t> SampleArenaMapContent() {
    std::string Row;
    const std::vector<std::string_view> Rows = ArenaRoomRows(12, 17, 14, 17, Row);
    TMaterial Stone;
    Stone.Name = StrToCStr("uwa_wall01");
    TScene Scene;
    SetArenaGrid(Scene, EncodeAsciiLevel(Rows, {}));
    // Pillars where no map's fight circle (nor its spots, 200 off the centre) reaches.
    for (const TA3f& At : std::initializer_list<TA3f>{{-2100, 0, 900}, {900, 0, -900}, {-900, 0, 900}, {-2100, 0, 300}})
        Scene.AddChild(StandingBox("pillar_" + std::to_string(int(At[0])) + "_" + std::to_string(int(At[2])), {40, 150, 40}, At, &Stone));
    AddLights(Scene, {{-1800, 250, -600}, {-1800, 250, 600}, {-600, 250, -600}, {-600, 250, 600}, {600, 250, -600}, {600, 250, 600}},
              1100);
    return WriteSampleGridScene(Scene);
}

bool AddSampleArenaMaps(TPackageWriter& Resource) {
    std::vector<uint8_t> Hub = SampleArenaHubContent(), Map = SampleArenaMapContent();
    if (Hub.empty() || Map.empty() || !Resource.AddEntry("arenahub.lmc", std::move(Hub))) return false;
    for (int32_t I = 1; I <= 5; ++I)
        if (!Resource.AddEntry("arena" + std::to_string(I) + ".lmc", Map)) return false;
    return true;
}

// The sample loot: a small level whose own database holds two chests and the loot tables their
// slots name, and the chests' model. The level is written by the engine's content writer, its
// database by the game's own database writer; the tables draw from the sample items' base UIDs.
//
//   t_loot.lmc  a floor, a lamp and two placed chests; its database:
//     scene UID 1    "Oak chest": the start letter (base 268), then four slots of the armoury
//     scene UID 2    "Iron-bound chest": three slots of the armoury, then two of the wardrobe
//     scene UID 100  the armoury: one to three main draws among the sword, mace and axe (one copy
//                    each) and the hatchet (two at most); one sure round shield (one at most); the
//                    rest filled with daggers (damped), torches or nothing
//     scene UID 101  the wardrobe: one or two main draws among tunic and trousers (recoloured),
//                    boots and vest (one each); the rest filled with caps, gloves or nothing
//   obj_chest01 (Objects.lpk)  a wooden box, the chests' model
//
// Threads: any (what is built here belongs to the caller).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/maths/LM_Vectors.h"

class T3DNode;
class TLMCExporter;
class TPackageWriter;

inline constexpr const char* SampleLootLevel = "t_loot.lmc";
inline constexpr const char* SampleChestModel = "obj_chest01";
// Scene UIDs of the level's database (without the scene scope bit).
constexpr uint32_t SampleOakChest = 1, SampleIronChest = 2, SampleArmouryTable = 100, SampleWardrobeTable = 101;

// The level's database image alone (the fuzz seeds of the loot generator).
std::vector<uint8_t> SampleLootDatabaseImage();
// The level's database (both chests and both tables) as a content writer's database chunks, for
// another level that places these chests (the first story level places the oak chest).
std::function<void(TLMCExporter&)> SampleLootDatabaseChunks();
// A placed chest of that database: a database-object node at At.
std::unique_ptr<T3DNode> SampleChestPlacement(uint32_t UID, TA3f At);
// The level's content; empty when the writer refused (it reports why).
std::vector<uint8_t> SampleLootLevelContent();
// The chests' model, a content file for the object package.
std::vector<uint8_t> SampleChestModelContent();
// The level into the resource package and the model into the object package; false when the
// content writer or the package writer refused.
bool AddSampleLootLevel(TPackageWriter& Resource);
bool AddSampleChestModel(TPackageWriter& Objects);
// A story save written by the game's save routine into Folder (slot 1, "Corwin" in t_loot, the
// level as its scene entry and as "kelmora04", its flags from before the portal-reset flag): the
// fuzz seed of the save loader that reaches the preview's scene database and the portal question.
// Its bytes, empty when the save failed. The save module is reset afterwards.
std::vector<uint8_t> SampleLootSaveFile(const std::string& Folder);

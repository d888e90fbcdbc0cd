// The sample data of the character factory, made from the sample humanoid with the engine's content
// writer:
//   humanbase.lmc   race 0's base body: the humanoid's 18 part meshes in one tree (the pelvis the
//                   root), every part carrying its body chunk with the tetrahedron as authored (the
//                   factory makes it a quarter larger), sub-objects in the material "skin_human";
//                   no skin-part bits (the factory marks the parts it skins itself)
//   garment models  for Characters.lpk: a plain top node named after the model, its pieces meshes
//                   named "PPCC..." (body part, coverage digits, free text), each the part's own
//                   shape pushed out along its normals, nested as the body parts are
//   hair models     for CharExt.lpk: a cap of hair over the head in the head's frame
//
// Threads: any (the nodes built here belong to the caller).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/LMT_SampleScenes.h"

// humanbase.lmc; empty when the writer refused.
std::vector<uint8_t> HumanBaseContent();
// The garment models by entry name (the items' ModelName lower-cased).
std::vector<TSampleLibObject> SampleGarmentModels();
// The hair models, in the order of their entry names (style n is the n-th entry).
std::vector<TSampleLibObject> SampleHairModels();

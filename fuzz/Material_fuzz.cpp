// Feeds bytes to the material-record reader as a stored record, then compiles them into a material
// the way a library entry is. A record the reader accepts must walk to its end inside its bytes, and
// no stored record may reach a texture other than by name: a texture table with one live handle is
// set up, and a compiled map holding that texture would mean a handle was taken from stored bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/base/LM_MessageSink.h"
#include "render/materials/LM_Materials.h"

namespace {

void Quiet(uint32_t, const std::string&, const std::string&) {}

// Held for the whole run and never destroyed: no release may run at exit, after the texture unit's
// own state may already be gone.
TTextureRef& Planted = *new TTextureRef;
uint32_t PlantedHandle = 0;

// Set up once, before the first input: libFuzzer's own start-up hook, not a static
// initialiser, which could run before the engine's own globals are constructed.
void StartUp() {
    MessageSink = Quiet;
    InitialiseImages();
    InitialisePixelFormats();
    InitialiseTextures();
    // Private (no name), so a record can reach it only through its handle.
    Planted = AddTextureDeferred(nullptr, CreateImage(1, 1, 0, PF_RGB8), CStr{}, 0);
    PlantedHandle = RegisterMatTexture(Planted);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 1u << 20) return 0;
    std::vector<uint8_t> Bytes(Data, Data + Size);   // exactly sized, so overreads are caught
    TMaterialRecord Rec;
    if (ReadMaterialRecord(Bytes, TRecordOrigin::Stored, Rec)) {
        size_t End = MatRecordSize;
        for (const TMapChunk& C : Rec.Maps) {
            if (C.Offset != End || C.Size < MapChunkHeadSize || C.Size > Size - End) std::abort();
            if (C.Flags & MTF_DirectTexture) std::abort();
            End += C.Size;
        }
        if (End != Size) std::abort();
        // What the writer makes of it reads back the same.
        TMaterialRecord Again;
        if (!ReadMaterialRecord(BuildMaterialRecord(Rec), TRecordOrigin::Stored, Again)) std::abort();
    }
    TManagedMaterial M;
    M.Name = StrToCStr("fuzz");
    M.Compile(Bytes);
    for (const TMatTexture* Map : {&M.EmiMap, &M.DifMap, &M.SpcMap, &M.RefMap, &M.DspMap, &M.TrnMap, &M.DrtMap})
        if (Map->Tex == Planted) std::abort();
    M.ReleaseTextures();
    FlushTexUploads();
    return 0;
}

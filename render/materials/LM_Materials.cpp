/*
 * Turns a stored material record into the live state of a material, and builds such records from
 * parsed ones. Compile parses the bytes with ReadMaterialRecord, fills the colours, blend state
 * and collision sound, lets the registered plug-ins work on the result, then loads the textures
 * through ReadMaps. CompileShadersn runs on that compiled state and adds a plain emissive shader
 * when no plug-in has covered a term. Two tables are shared by the whole module: textures handed
 * out by number for the engine's own records, guarded by a mutex, and the plug-in list, which has
 * no lock and must not change while a material walks it.
 */
#include "render/materials/LM_Materials.h"

#include "core/data/LM_Inifile.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/maths/LM_Vectors.h"
#include "core/base/LM_MessageSink.h"
#include "core/base/LM_MessageText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

// ==================================================================================================
// Little-endian fields
// ==================================================================================================

namespace {

// The stored default record's Requires carries bit 0 (positions) with its colours and normals;
// nothing reads it, but the record keeps its bytes.
constexpr uint32_t RQ_Position = 0x1;

// Reflection maps load filtered and clamped; bit 25 marks the texture as one (LM_Textures' image
// bits 24-27).
constexpr uint32_t TP_ReflectionMap = 0x02000000u;
constexpr uint32_t RefMapTexParams =
    ((TP_FilterBits | TP_AnisoReduce) & ~(TP_RepeatS | TP_RepeatT | TP_RepeatR)) | TP_ReflectionMap;
// Fails the build if a change to the TP_ constants would alter the combined value, which is
// 0x020000F3. The mask takes nothing from 243, which lies wholly below bit 16.
static_assert(RefMapTexParams == ((243 & ~0x70000u) | 0x02000000u));

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of P
// matters. The bytes 01 02 00 00 give 0x201. Nothing is bounds-checked here: four readable bytes
// are the caller's duty.
uint32_t U32At(const uint8_t* P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
// Copies the bit pattern instead of casting the pointer, which would break the aliasing rules. The
// value is not checked, so a stored NaN or infinity comes through as it is.
float F32At(const uint8_t* P) {
    uint32_t U = U32At(P);
    float F;
    std::memcpy(&F, &U, 4);
    return F;
}
// The length of the destination array decides how many bytes are read, so resizing an array in the
// record head also changes what is taken from the record.
template <size_t N>
void FloatsAt(const uint8_t* P, std::array<float, N>& Out) {
    for (size_t I = 0; I < N; ++I) Out[I] = F32At(P + 4 * I);
}

// Overwrites bytes that must already exist; the vector is not grown. The shift count is 8 * I,
// since multiplication binds tighter than the shift, so the lowest byte goes first, as U32At
// expects.
void PutU32(std::vector<uint8_t>& B, size_t At, uint32_t V) {
    for (int I = 0; I < 4; ++I) B[At + size_t(I)] = uint8_t(V >> 8 * I);
}
void PutF32(std::vector<uint8_t>& B, size_t At, float F) {
    uint32_t U;
    std::memcpy(&U, &F, 4);
    PutU32(B, At, U);
}
template <size_t N>
void PutFloats(std::vector<uint8_t>& B, size_t At, const std::array<float, N>& V) {
    for (size_t I = 0; I < N; ++I) PutF32(B, At + 4 * I, V[I]);
}

std::string Hex(uint32_t V) { return "0x" + HexText(V); }

}  // namespace

// ==================================================================================================
// Parameter words
// ==================================================================================================

int32_t MatShadowQuality(uint32_t MatParams) {
    // The two bits together form a code: neither gives 2, the first alone 1, the second alone 0,
    // both 3. ReadMaps sets MP_DiffuseMap once a diffuse texture is there, so a stored word of 0
    // answers 2 but can answer 0 after the material is compiled.
    switch (MatParams & (MP_ShadowQ1 | MP_DiffuseMap)) {
        case 0: return 2;
        case MP_ShadowQ1: return 1;
        case MP_DiffuseMap: return 0;
        default: return 3;
    }
}

// Decides whether ReadMaterialRecord parses a chunk's payload or steps over it. A new map type has
// to be added here and in MapTypeName, or its chunks are skipped with a note.
bool KnownMapType(uint32_t Type) {
    switch (Type) {
        case MCT_Diffuse: case MCT_Specular: case MCT_Emission: case MCT_Reflection: case MCT_Normal:
        case MCT_Opacity: case MCT_Displacement: case MCT_Transmission: case MCT_Dirt:
            return true;
        default:
            return false;
    }
}

const char* MapTypeName(uint32_t Type) {
    switch (Type) {
        case MCT_Diffuse: return "diffuse";
        case MCT_Specular: return "specular";
        case MCT_Emission: return "emission";
        case MCT_Reflection: return "reflection";
        case MCT_Normal: return "normal";
        case MCT_Opacity: return "opacity";
        case MCT_Displacement: return "displacement";
        case MCT_Transmission: return "transmission";
        case MCT_Dirt: return "dirt";
        default: return "unknown";
    }
}

// ==================================================================================================
// Stored records
// ==================================================================================================

namespace {

// Needs at least 176 readable bytes, which the caller's check against MatRecordSize covers. Some
// offsets, such as 48, 80 and 96, are not read, so whatever a record holds there is lost when it
// is rebuilt.
void ReadHead(const uint8_t* P, TMatRecordHead& H) {
    FloatsAt(P + 0, H.Emission);
    FloatsAt(P + 16, H.Diffuse);
    FloatsAt(P + 32, H.Specular);
    H.Ambient = F32At(P + 52);
    H.Opacity = F32At(P + 56);
    H.Glossiness = F32At(P + 60);
    H.SpecLevel = F32At(P + 64);
    H.BlendMode = U32At(P + 68);
    H.MatParams = U32At(P + 72);
    H.MatParamsEx = U32At(P + 76);
    H.TexParams = U32At(P + 84);
    H.RefFallOff = F32At(P + 88);
    H.RefFallExp = F32At(P + 92);
    H.TrnFallOff = F32At(P + 100);
    H.TrnFallExp = F32At(P + 104);
    FloatsAt(P + 108, H.Transmit);
    FloatsAt(P + 124, H.TexOffset);
    FloatsAt(P + 132, H.TexScale);
    H.TexRotation = F32At(P + 140);
    H.Requires = U32At(P + 144);
    H.PluginBits = U32At(P + 148);
    H.PPDenst = F32At(P + 164);
    std::memcpy(H.SoundPrefix.data(), P + 172, 4);
}

// Mirrors ReadHead offset for offset; the two must change together, or a record no longer survives
// being written and read back. Offsets not written keep the zeros the buffer was created with.
void WriteHead(std::vector<uint8_t>& B, const TMatRecordHead& H) {
    PutFloats(B, 0, H.Emission);
    PutFloats(B, 16, H.Diffuse);
    PutFloats(B, 32, H.Specular);
    PutF32(B, 52, H.Ambient);
    PutF32(B, 56, H.Opacity);
    PutF32(B, 60, H.Glossiness);
    PutF32(B, 64, H.SpecLevel);
    PutU32(B, 68, H.BlendMode);
    PutU32(B, 72, H.MatParams);
    PutU32(B, 76, H.MatParamsEx);
    PutU32(B, 84, H.TexParams);
    PutF32(B, 88, H.RefFallOff);
    PutF32(B, 92, H.RefFallExp);
    PutF32(B, 100, H.TrnFallOff);
    PutF32(B, 104, H.TrnFallExp);
    PutFloats(B, 108, H.Transmit);
    PutFloats(B, 124, H.TexOffset);
    PutFloats(B, 132, H.TexScale);
    PutF32(B, 140, H.TexRotation);
    PutU32(B, 144, H.Requires);
    PutU32(B, 148, H.PluginBits);
    PutF32(B, 164, H.PPDenst);
    std::memcpy(B.data() + 172, H.SoundPrefix.data(), 4);
}

// A stored source is {SrcType, SrcHndl, 16-byte name}. Only the name kind can live in stored bytes
// (the other kinds hold addresses), at one of the three locations the loaders know.
bool UsableStoredSource(uint32_t SrcType) {
    // Unexpected bits make the source unusable instead of being masked away, and a source with no
    // location fails too, so an all-zero source is refused.
    const uint32_t Loc = SrcType & DS_LocationMask;
    return (SrcType & ~(DS_NameMask | DS_LocationMask)) == 0 && (SrcType & DS_NameMask) == DS_NameCStr &&
           Loc != 0 && (Loc & ~(DS_File | DS_TextureLibs | DS_Resource)) == 0;
}

}  // namespace

// Separates two kinds of trouble. Broken structure refuses the whole record, while an unknown map
// type or source kind only adds a note and leaves that chunk unusable. After a refusal Record may
// still hold the head and the chunks read so far, so use it only when the result is true.
bool ReadMaterialRecord(std::span<const uint8_t> Bytes, TRecordOrigin Origin, TMaterialRecord& Record,
                        std::string* Problem, std::vector<std::string>* Notes) {
    // Returns false so that each failure is a single return statement. Problem and Notes may both
    // be null, as they are when LoadNormalMap reads the record.
    auto Refuse = [Problem](std::string Why) {
        if (Problem) *Problem = std::move(Why);
        return false;
    };
    auto Note = [Notes](std::string Line) {
        if (Notes) Notes->push_back(std::move(Line));
    };
    Record = {};
    // A record of exactly 184 bytes is valid and simply has no maps.
    if (Bytes.size() < MatRecordSize)
        return Refuse("record of " + std::to_string(Bytes.size()) + " bytes, shorter than its 184-byte header");
    const uint8_t* const P = Bytes.data();
    ReadHead(P, Record.Head);
    // Sizes are checked against what is left before anything is read, so a chunk can neither
    // loop (size below its header) nor reach past the record.
    size_t Pos = MatRecordSize;
    while (Pos < Bytes.size()) {
        const size_t Left = Bytes.size() - Pos;
        if (Left < MapChunkHeadSize)
            return Refuse(std::to_string(Left) + " stray bytes at offset " + std::to_string(Pos));
        TMapChunk C;
        C.Type = U32At(P + Pos);
        C.Size = U32At(P + Pos + 4);
        C.Offset = uint32_t(Pos);
        if (C.Size < MapChunkHeadSize)
            return Refuse("map chunk of size " + std::to_string(C.Size) + " at offset " + std::to_string(Pos));
        // In a 240-byte record the first chunk starts at 184 with 56 bytes left: a size of 56
        // passes this check and, once read, ends the loop exactly, while 60 is refused.
        if (C.Size > Left)
            return Refuse("map chunk of size " + std::to_string(C.Size) + " at offset " + std::to_string(Pos) +
                          " runs past the record's " + std::to_string(Bytes.size()) + " bytes");
        // Tested before the payload length, so an unknown chunk may be as short as its own header.
        // It is still added to Maps, which keeps the list in step with the bytes.
        if (!KnownMapType(C.Type)) {
            Note("map chunk of unknown type " + Hex(C.Type) + " at offset " + std::to_string(Pos) + " skipped");
        } else if (C.Size < MapChunkHeadSize + MapPayloadSize) {
            return Refuse("map chunk of size " + std::to_string(C.Size) + " at offset " + std::to_string(Pos) +
                          " is too short for its map");
        } else {
            const uint8_t* Q = P + Pos + MapChunkHeadSize;
            C.Flags = U32At(Q);
            C.Amount = F32At(Q + 4);
            FloatsAt(Q + 8, C.Colour);
            const uint8_t* S = Q + 24;
            // A direct chunk carries a handle into the table of RegisterMatTexture, which means
            // something only in the running process. That is why a stored record holding one is
            // refused outright and not merely noted.
            if (C.Flags & MTF_DirectTexture) {
                if (Origin == TRecordOrigin::Stored)
                    return Refuse("map chunk at offset " + std::to_string(Pos) +
                                  " refers to a texture directly, which only the engine's own materials may");
                C.TexHandle = U32At(S + 20);
                C.Usable = true;
            } else if (!UsableStoredSource(U32At(S))) {
                Note(std::string(MapTypeName(C.Type)) + " map at offset " + std::to_string(Pos) +
                     " has an unknown source kind " + Hex(U32At(S)) + " and is skipped");
            } else {
                CStr Name;
                std::memcpy(Name.data(), S + 8, 16);
                // The name kind has been verified by now, so only the location bits are passed on,
                // along with the stored SrcHndl.
                C.Source = MakeNameSource(Name, U32At(S) & DS_LocationMask, U32At(S + 4));
                C.Usable = true;
            }
        }
        Record.Maps.push_back(std::move(C));
        // C has just been moved from, so the size is taken from the stored copy. Stepping by the
        // stated size also skips extra bytes at the end of a chunk longer than the fields read
        // here.
        Pos += Record.Maps.back().Size;
    }
    return true;
}

// Each chunk is written at the fixed full length, whatever its Size says, and neither Offset nor
// Usable is consulted. Trailing bytes of a longer chunk are therefore not carried over.
std::vector<uint8_t> BuildMaterialRecord(const TMaterialRecord& Record) {
    std::vector<uint8_t> B(MatRecordSize, 0);
    WriteHead(B, Record.Head);
    for (const TMapChunk& C : Record.Maps) {
        const size_t At = B.size();
        // Growing the vector may move its storage, so the writes below go by offset and not by
        // pointer. The zero fill supplies the source fields that the branches leave alone.
        B.resize(At + MapChunkHeadSize + MapPayloadSize, 0);
        PutU32(B, At, C.Type);
        PutU32(B, At + 4, MapChunkHeadSize + MapPayloadSize);
        PutU32(B, At + 8, C.Flags);
        PutF32(B, At + 12, C.Amount);
        PutFloats(B, At + 16, C.Colour);
        const size_t S = At + 32;
        // A direct chunk stores only its handle and reads back only with an origin other than
        // Stored. A source that is neither direct nor a name stays all zero, which
        // ReadMaterialRecord then marks as unusable.
        if (C.Flags & MTF_DirectTexture) {
            PutU32(B, S + 20, C.TexHandle);
        } else if ((C.Source.SrcType & DS_NameMask) == DS_NameCStr) {
            PutU32(B, S, C.Source.SrcType);
            PutU32(B, S + 4, C.Source.SrcHndl);
            std::memcpy(B.data() + S + 8, C.Source.Name.data(), 16);
        }
    }
    return B;
}

// The chunk names a texture in the texture libraries, tinted white. Size needs no value, as
// BuildMaterialRecord writes its own; if Flags contains MTF_DirectTexture, the caller must also
// set TexHandle.
TMapChunk MakeMapChunk(uint32_t Type, const char* Name, float Amount, uint32_t Flags) {
    TMapChunk C;
    C.Type = Type;
    C.Flags = Flags;
    C.Amount = Amount;
    C.Colour = {1, 1, 1, 1};
    C.Source = MakeNameSource(StrToCStr(Name), DS_TextureLibs);
    C.Usable = true;
    return C;
}

// A grey lit material without maps, so the result is just the 184-byte header. PluginBits of 1
// admits the plug-ins whose PlugInID has bit 0 set.
std::vector<uint8_t> DefaultMaterialRecord() {
    TMaterialRecord R;
    TMatRecordHead& H = R.Head;
    H.Diffuse = {0.427f, 0.427f, 0.427f, 1};
    H.Specular = {1, 1, 1, 1};
    H.Ambient = 0.5f;
    H.Opacity = 1.0f;
    H.Glossiness = 0.1f;
    H.SpecLevel = 0.2f;
    H.BlendMode = BF_Off;
    H.MatParams = MP_Ambient | MP_Diffuse | MP_Specular;
    H.TrnFallExp = 2.0f;
    H.Requires = RQ_Colours | RQ_Normals | RQ_Position;
    H.PluginBits = 1;
    return BuildMaterialRecord(R);
}

// ==================================================================================================
// The material texture table
// ==================================================================================================

namespace {

// A slot without a texture is free for reuse. Its generation outlives the texture, which is how a
// handle from an earlier occupant is told apart from the current one.
struct TMatTexSlot {
    TTextureRef Tex;
    uint16_t Generation = 1;
};

std::mutex MatTexMtx;   // guards MatTexSlots
std::vector<TMatTexSlot> MatTexSlots;

// Handle: slot index + 1 in the low 16 bits, the slot's generation above.
bool SlotOf(uint32_t Handle, size_t& Index) {
    // The caller must hold MatTexMtx. Handle 0x00020003 means index 2 at generation 2; it fails if
    // the slot is empty or has moved on to another generation. Handle 0 fails as well, so it can
    // stand for no texture.
    const uint32_t Low = Handle & 0xFFFF;
    if (Low == 0 || Low > MatTexSlots.size()) return false;
    Index = Low - 1;
    return MatTexSlots[Index].Tex && MatTexSlots[Index].Generation == (Handle >> 16);
}

}  // namespace

// The table keeps its own reference until UnregisterMatTexture is called. Registering the same
// texture twice gives two handles, each to be unregistered by itself. A result of 0 means there
// was no texture or no room.
uint32_t RegisterMatTexture(const TTextureRef& Texture) {
    if (!Texture) return 0;
    std::scoped_lock Lock(MatTexMtx);
    size_t I = 0;
    while (I < MatTexSlots.size() && MatTexSlots[I].Tex) ++I;
    if (I == MatTexSlots.size()) {
        // Index + 1 has to fit in 16 bits. The last usable index is 0xFFFE, stored as 0xFFFF; one
        // more would spill into the generation half of the handle.
        if (I >= 0xFFFF) return 0;
        MatTexSlots.emplace_back();
    }
    MatTexSlots[I].Tex = Texture;
    return uint32_t(I + 1) | uint32_t(MatTexSlots[I].Generation) << 16;
}

void UnregisterMatTexture(uint32_t Handle) {
    TTextureRef Tex;   // released outside the lock
    {
        std::scoped_lock Lock(MatTexMtx);
        size_t I;
        if (!SlotOf(Handle, I)) return;
        Tex = std::move(MatTexSlots[I].Tex);
        // Invalidates the handles given out for this slot so far. The 16-bit counter wraps from
        // 0xFFFF to 0 and is then moved on to 1, so a generation is never 0.
        if (++MatTexSlots[I].Generation == 0) MatTexSlots[I].Generation = 1;
    }
}

// The reference is copied while the lock is held, so the caller's texture stays alive even if
// another thread unregisters the handle straight afterwards.
TTextureRef AcquireMatTexture(uint32_t Handle) {
    std::scoped_lock Lock(MatTexMtx);
    size_t I;
    if (!SlotOf(Handle, I)) return nullptr;
    return MatTexSlots[I].Tex;
}

// Counts occupied slots; the table itself does not shrink, so its size says nothing about live
// textures.
int32_t MatTextureCount() {
    std::scoped_lock Lock(MatTexMtx);
    return int32_t(std::count_if(MatTexSlots.begin(), MatTexSlots.end(), [](const TMatTexSlot& S) { return bool(S.Tex); }));
}

// ==================================================================================================
// Plug-ins
// ==================================================================================================

namespace {
std::vector<TMaterialPlugIn> PlugInList;
}

// Keeps the list in descending priority, with equal priorities in order of registration. At ends
// up just after the last entry of the same or higher priority: with 5, 3, 3 in the list, a new 4
// goes second and a new 3 goes last. This is also the order in which materials call the plug-ins.
void RegisterMaterialPlugIn(const TMaterialPlugIn& PlugIn) {
    const uint32_t Priority = PlugIn.PlugFlag & PPF_PriorityMask;
    auto At = PlugInList.begin();
    for (auto It = PlugInList.begin(); It != PlugInList.end(); ++It)
        if ((It->PlugFlag & PPF_PriorityMask) >= Priority) At = It + 1;
    PlugInList.insert(At, PlugIn);
}

// Hands out the list itself, not a copy, so registering or clearing plug-ins invalidates iterators
// held by a caller.
const std::vector<TMaterialPlugIn>& MaterialPlugIns() { return PlugInList; }
void ClearMaterialPlugIns() { PlugInList.clear(); }

// ==================================================================================================
// Materials
// ==================================================================================================

TSoundSet* (*GetColSoundProc)(const std::string& Name) = nullptr;
// Both hooks start out null and are tested before each call, so materials also work with no sound
// system attached; ColSound is then null after a compile.
void (*ReleaseColSoundProc)(TSoundSet*& Set) = nullptr;

TManagedMaterial::TManagedMaterial() = default;

TManagedMaterial::~TManagedMaterial() {
    if (ColSound && ReleaseColSoundProc) ReleaseColSoundProc(ColSound);
    ReleaseTextures();
}

// OpMap is a plain pointer borrowed from DifMap's texture, so it has to be cleared along with it
// or it would dangle. The flags, amounts and colours of the maps are left as they were.
void TManagedMaterial::ReleaseTextures() {
    for (TMatTexture* M : {&EmiMap, &DifMap, &SpcMap, &RefMap, &NrmMap, &DspMap, &TrnMap, &DrtMap})
        M->Tex.Reset();
    OpMap = nullptr;
}

// The returned pointer still belongs to the material's plug-in entry and must not be freed by the
// caller. Null means that this plug-in has stored nothing here.
void* TManagedMaterial::PlugInData(uint32_t PlugInID) const {
    for (const TRTMatPlugIn& P : PlugIn)
        if (P.PlugInID == PlugInID) return P.Data.get();
    return nullptr;
}

namespace {

std::string CompileErrorText(const CStr& Name) { return "Error compiling material: " + CStrToPChar(Name); }
void ReportCompileError(const CStr& Name) { ReportMessage(MK_Error, "Material error", CompileErrorText(Name)); }
void ReportCompileError(const CStr& Name, const std::exception& E) {
    ReportMessage(MK_Error, "Material error", WithCause(CompileErrorText(Name), E));
}

// For plug-ins with PPF_KeepsData: the material's data (null: skip when PPF_NeedsData).
bool PlugInCall(const TManagedMaterial& M, const TMaterialPlugIn& P, void*& Data) {
    Data = nullptr;
    // Both flag tests compare against the full mask, so a flag made of several bits counts only
    // when all are set. A plug-in with neither flag is still called, with null data.
    if ((P.PlugFlag & PPF_KeepsData) == PPF_KeepsData) Data = M.PlugInData(P.PlugInID);
    return !((P.PlugFlag & PPF_NeedsData) == PPF_NeedsData && !Data);
}

// Alpha is a coverage value and not a colour, so it passes through unconverted.
void SetLinear(TA4f& C) {
    TA3f V{C[0], C[1], C[2]};
    SRGBToLinearCol3f(V);
    C = {V[0], V[1], V[2], C[3]};
}

}  // namespace

// Name must be set beforehand: it goes into the messages and can supply the sound prefix. A
// refused record leaves the state alone apart from Origin, while an exception further on leaves
// the fields set up to that point.
bool TManagedMaterial::Compile(std::span<const uint8_t> Bytes, TRecordOrigin From) {
    Origin = From;
    TMaterialRecord Rec;
    std::string Problem;
    std::vector<std::string> Notes;
    if (!ReadMaterialRecord(Bytes, Origin, Rec, &Problem, &Notes)) {
        ReportMessage(MK_Error, "Data error", "Invalid material record " + CStrToPChar(Name) + ": " + Problem + ".");
        ReportCompileError(Name);
        return false;
    }
    for (const std::string& Line : Notes) ReportMessage(MK_Error, "Data error", CStrToPChar(Name) + ": " + Line + ".");
    try {
        const TMatRecordHead& H = Rec.Head;
        // Zero is taken as not given, and becomes 1.
        PPDenst = H.PPDenst == 0 ? 1.0f : H.PPDenst;
        TexParams = H.TexParams | TP_FilterBits;
        MatParamsEx = H.MatParamsEx;
        Emission = H.Emission;
        Diffuse = H.Diffuse;
        Specular = H.Specular;
        Ambient = H.Ambient;
        Transmit = H.Transmit;
        RefFallOff = H.RefFallOff;
        RefFallExp = H.RefFallExp;
        SpecLevel = H.SpecLevel;

        // The collision sound: the record's prefix, or the name's first three characters.
        size_t PrefixLen = 0;
        while (PrefixLen < 4 && H.SoundPrefix[PrefixLen]) ++PrefixLen;
        // Built with an explicit length because a prefix that fills all four characters has no
        // terminator. With an empty prefix, a material named "metal_floor" asks for "metcol".
        std::string Prefix(H.SoundPrefix.data(), PrefixLen);
        if (Prefix.empty()) Prefix = CStrToPChar(Name).substr(0, 3);
        ColSoundName = Prefix + "col";
        if (ColSound && ReleaseColSoundProc) ReleaseColSoundProc(ColSound);
        ColSound = GetColSoundProc ? GetColSoundProc(ColSoundName) : nullptr;

        // Coordinates are treated as row vectors: offset + 0.5 is the pivot, rotation by
        // -TexRotation and then scaling happen about it, and the pivot lands on 0.5. With no
        // rotation or offset and a scale of 2, the translation is 0.5 - 0.5 * 2 = -0.5, so 0.5
        // stays at 0.5 and 1 goes to 1.5. Without the flag TexMat is not touched.
        if (MatParamsEx & MPX_TexMat) {
            const float C = std::cos(-H.TexRotation), S = std::sin(-H.TexRotation);
            const float Sx = H.TexScale[0], Sy = H.TexScale[1];
            const float Ox = H.TexOffset[0] + 0.5f, Oy = H.TexOffset[1] + 0.5f;
            TexMat = {{{C * Sx, -S * Sy, 0},
                       {Sx * S, C * Sy, 0},
                       {0, 0, 1},
                       {0.5f - Ox * C * Sx - Oy * Sx * S, 0.5f - Ox * (-S * Sy) - Oy * C * Sy, 0}}};
        }
        // Has to come before both the linear conversion and the scaling of Specular below. It uses
        // the stored colours, and further down SpecLevel would be applied twice. The default
        // record gives 1 * 0.2 + 0.427 = 0.627 per channel.
        for (int I = 0; I < 3; ++I) LitRGBOut[size_t(I)] = Specular[size_t(I)] * SpecLevel + Diffuse[size_t(I)];
        if (IniState().LinearRGB) {
            SetLinear(Transmit);
            SetLinear(Emission);
            SetLinear(Diffuse);
            SetLinear(Specular);
        }
        BloodCol = {0.45f, 0.03f, 0.02f, 0.5f};
        Glossiness = H.Glossiness * 128;
        // Reflect takes the specular colour at full strength, so this copy must stay ahead of the
        // scaling by SpecLevel on the next line.
        Reflect = Specular;
        for (int I = 0; I < 3; ++I) Specular[size_t(I)] *= SpecLevel;
        Opacity = H.Opacity;
        BlendMode = H.BlendMode;
        TrnFallOff = H.TrnFallOff;
        TrnFallExp = H.TrnFallExp;
        // An alpha-tested material gets BF_Off's state in place of its stored blend, and bits
        // outside BF_StateMask survive. This must precede the shadow test, which reads the blend
        // bits.
        if (BlendMode & BM_AlphaTest) BlendMode = (BlendMode & ~uint32_t(BF_StateMask)) | BF_Off;
        // An opacity of exactly 0.8 already casts no shadow, and neither does a blend that adds
        // onto the full destination. MPX_NoShadow can only take shadows away.
        CastShadows = !(Opacity <= 0.8f || (BlendMode & BM_DestMask) == BM_DestOne);
        if (MatParamsEx & MPX_NoShadow) CastShadows = false;
        MatParams = H.MatParams;
        Requires = H.Requires;
        PluginBits = H.PluginBits;
        OpMap = nullptr;

        // Plug-ins see the fields filled in above and the raw record, but run before ReadMaps, so
        // the bits and textures it adds are not there yet. One is called only if its PlugInID
        // shares a bit with PluginBits.
        for (const TMaterialPlugIn& P : MaterialPlugIns()) {
            void* Data;
            if (!(P.PlugInID & PluginBits) || !P.CompileMaterial || !PlugInCall(*this, P, Data)) continue;
            P.CompileMaterial(*this, Bytes, Data);
        }
        // When this hook is set it replaces ReadMaps entirely, including the MatParams bits and
        // OpMap that ReadMaps would set.
        if (CompileTextures)
            CompileTextures(*this, Bytes);
        else
            ReadMaps(Rec, Bytes);
    } catch (const std::exception& E) {
        ReportCompileError(Name, E);
        return false;
    }
    // Stays after the texture step because it needs to know whether an opacity map was found. An
    // alpha blend with opacity 1, no falloff and no opacity map would show nothing behind it, so
    // it becomes BF_Off.
    if ((BlendMode & BM_DestMask) == BM_DestOneMinusSrcAlpha && Opacity > 0.99f && TrnFallOff < 0.01f &&
        !(MatParams & MP_OpacityMap))
        BlendMode = (BlendMode & ~uint32_t(BF_StateMask)) | BF_Off;
    // When both maps resolve to the same texture object, the shaders are told to take specular
    // from the diffuse map instead. The first test keeps two empty maps from counting as equal.
    if (SpcMap.Tex && SpcMap.Tex == DifMap.Tex) MatParams = (MatParams & ~uint32_t(MP_SpecularMap)) | MP_SpecInDiffuse;
    return true;
}

// Chunks apply in record order, and diffuse and opacity both write DifMap and OpMap, so the later
// one wins. Diffuse, opacity, displacement, transmission and dirt set their MatParams bit only
// once a texture is there; specular, emission and reflection set none here.
void TManagedMaterial::ReadMaps(const TMaterialRecord& Rec, std::span<const uint8_t>) {
    const bool AlphaTest = BlendMode & BM_AlphaTest;
    for (const TMapChunk& C : Rec.Maps) {
        if (!C.Usable) continue;
        switch (C.Type) {
            case MCT_Diffuse:
                ReloadTexmap(DifMap, C);
                OpMap = DifMap.Tex.Get();
                if (AlphaTest) BlendMode |= BM_CutOutMap;
                if (DifMap.Tex) MatParams |= MP_DiffuseMap;
                break;
            case MCT_Specular: ReloadTexmap(SpcMap, C); break;
            case MCT_Emission: ReloadTexmap(EmiMap, C); break;
            case MCT_Reflection: {
                // Not done through ReloadTexmap, because a reflection needs its own texture
                // parameters, and because flags, amount and colour are taken here for direct
                // textures too.
                RefMap.Flags = C.Flags;
                RefMap.Amnt = C.Amount;
                RefMap.TexCol = C.Colour;
                if (C.Flags & MTF_DirectTexture)
                    RefMap.Tex = AcquireMatTexture(C.TexHandle);
                else
                    // Bits 24-27 mark the texture as a reflection map; given with the load, they reach
                    // the texture's parameters the way image flags do at upload, without another
                    // thread's upload racing a later change.
                    RefMap.Tex = LoadTextureDeferred(TextureManager.get(), C.Source, RefMapTexParams);
                break;
            }
            case MCT_Opacity: {
                DifMap.Flags = C.Flags;
                DifMap.Amnt = C.Amount;
                DifMap.TexCol = C.Colour;
                // The opacity map lives in DifMap, and OpMap only points at its texture without
                // owning it, so the pointer is refreshed right after each load.
                DifMap.Tex = ResolveTexture(C);
                OpMap = DifMap.Tex.Get();
                if (AlphaTest) BlendMode |= BM_CutOutMap;
                if (DifMap.Tex) MatParams |= MP_OpacityMap;
                break;
            }
            case MCT_Displacement: {
                DspMap.Flags = C.Flags;
                DspMap.Amnt = C.Amount;
                DspMap.TexCol = C.Colour;
                DspMap.Tex = LoadDspMapTexture(C);
                if (DspMap.Tex) MatParams |= MP_DisplacementMap;
                break;
            }
            case MCT_Transmission:
                ReloadTexmap(TrnMap, C);
                if (TrnMap.Tex) MatParams |= MP_TransmissionMap;
                break;
            case MCT_Dirt:
                ReloadTexmap(DrtMap, C);
                if (DrtMap.Tex) MatParams |= MP_DirtMap;
                break;
            default: break;   // the normal map is the shader plug-in's (LoadNormalMap)
        }
    }
}

void TManagedMaterial::ReloadTexmap(TMatTexture& Map, const TMapChunk& C) {
    // For a direct texture only the reference changes; Flags, Amnt and TexCol keep their previous
    // values. A handle that is no longer registered leaves the map empty.
    if (C.Flags & MTF_DirectTexture) {
        Map.Tex = AcquireMatTexture(C.TexHandle);
    } else {
        Map.Flags = C.Flags;
        Map.Amnt = C.Amount;
        Map.TexCol = C.Colour;
        Map.Tex = LoadTextureDeferred(TextureManager.get(), C.Source, TexParams);
    }
}

TTextureRef TManagedMaterial::ResolveTexture(const TMapChunk& C) const {
    if (C.Flags & MTF_DirectTexture) return AcquireMatTexture(C.TexHandle);
    return LoadTextureDeferred(TextureManager.get(), C.Source, TexParams);
}

// Looks for a single-value texture in three steps: one already loaded under the plain name, one
// under the name with a "v" added, then the source itself, converted if necessary. The second name
// keeps a converted copy apart from a colour texture of the same name used by another map. Null
// means the image could not be loaded or converted.
TTextureRef TManagedMaterial::LoadDspMapTexture(const TMapChunk& C) const {
    if (C.Flags & MTF_DirectTexture) return AcquireMatTexture(C.TexHandle);
    // Compares bits 13 to 15 of the pixel format, so every format of that class is accepted and
    // not just PF_VAL8.
    constexpr uint32_t SingleValueMask = 0xE000, SingleValueClass = 0x4000;
    CStr Base{};
    if (C.Source.SrcType & DS_File)
        GetDataSourceBaseName(C.Source, Base);
    else
        Base = C.Source.Name;
    CStr Lower;
    LowerCaseCStr(Lower, Base);
    const std::string Text = CStrToPChar(Lower);
    // Cutting to 15 characters leaves room for the suffix within the 16 of a CStr. "rock" becomes
    // "rockv", and the full-length "cobblestone_wall" becomes "cobblestone_walv".
    std::string VText = Text.substr(0, 15) + "V";
    CStr VName;
    LowerCaseCStr(VName, StrToCStr(VText));
    TTextureManager* Mgr = TextureManager.get();
    TTextureRef Tex;
    if (Mgr && Mgr->GetTexture(Lower, Tex)) {
        if ((Tex->Image.PixelFormat & SingleValueMask) == SingleValueClass) return Tex;
        Tex.Reset();
    }
    // Taken without the format test, since this is the name under which converted copies are added
    // below.
    if (Mgr && Mgr->GetTexture(VName, Tex)) return Tex;
    PLMImage Image = nullptr;
    if (!LoadTexImage(Image, C.Source) || !Image) return nullptr;
    if ((Image->PixelFormat & SingleValueMask) == SingleValueClass)
        return AddTextureDeferred(Mgr, std::move(Image), Lower, TexParams | TP_LinearData);
    ReportMessage(MK_Notice, "Texture manager", "Displacement map using sub-optimal format. " + Text);
    if (!ConvertImageFormat(Image, PF_VAL8)) {
        ReportMessage(MK_BoxError, "Texture manager", "Unable to convert displacement map to suitable format. " + Text);
        return nullptr;
    }
    return AddTextureDeferred(Mgr, std::move(Image), VName, TexParams);
}

// Reads the record afresh, because plug-ins are handed its bytes and not the parsed form. It uses
// M.TexParams, so Compile must have set them first, which it has by the time it calls the
// plug-ins. Origin must be the material's own, or a record with direct textures is refused. With
// several normal maps the last one wins.
void LoadNormalMap(TManagedMaterial& M, std::span<const uint8_t> Bytes, TRecordOrigin Origin) {
    TMaterialRecord Rec;
    if (!ReadMaterialRecord(Bytes, Origin, Rec)) return;   // Compile reports the record
    for (const TMapChunk& C : Rec.Maps) {
        if (C.Type != MCT_Normal || !C.Usable) continue;
        M.NrmMap.Flags = C.Flags;
        M.NrmMap.Amnt = C.Amount;
        M.NrmMap.TexCol = C.Colour;
        M.NrmMap.Tex = (C.Flags & MTF_DirectTexture) ? AcquireMatTexture(C.TexHandle)
                                                     : LoadTextureDeferred(TextureManager.get(), C.Source, M.TexParams);
    }
}

void TManagedMaterial::CompileShadersn(TShaderFactory& F) {
    // A material with an opacity map but no term at all is given the emission term, so that there
    // is something to build a shader for.
    if ((MatParams & (MP_OpacityMap | MP_TermMask)) == MP_OpacityMap) MatParams |= MP_Emission;
    ShaderBuildParams2 = F.ReviseMatParams(MatParams);
    // Ambient or diffuse takes precedence over specular, and the last value covers a material with
    // none of the three.
    BaseTerm = (MatParams & (MP_Ambient | MP_Diffuse)) ? 1 : (MatParams & MP_Specular) ? 4 : 8;
    CvrdTerms = 0;
    for (const TMaterialPlugIn& P : MaterialPlugIns()) {
        void* Data;
        if (!(P.PlugInID & PluginBits) || !P.CompileShaders || !PlugInCall(*this, P, Data)) continue;
        // Each plug-in is given the same CvrdTerms and can see which terms earlier,
        // higher-priority plug-ins have already covered.
        P.CompileShaders(*this, F, Data, CvrdTerms);
    }
    // The fallback below is made only when nothing at all was covered. Partial coverage counts as
    // handled, and a material with no opacity needs no shader.
    if (CvrdTerms != 0 || Opacity <= 0) return;
    TShader* S = nullptr;
    if (!F.NewShader(MatParams & MP_TermMask, BlendMode, S) || !S) return;
    S->MatrlParams |= MP_Emission | (MatParams & MP_PassThrough);
    S->ShdrVBFrmt = 1;
    S->EmisT = Emission;
    if (DifMap.Tex) {
        // The shader borrows this pointer without a reference of its own here, so DifMap must keep
        // its texture for as long as the shader is drawn. Texture coordinates join the vertex
        // format only in this case.
        S->Tex0 = DifMap.Tex.Get();
        S->ShdrVBFrmt |= VB_TexCoords;
    }
    S->BlendFunc = BF_Off;
    // Recorded from the shader's final parameters, so the emission term added above is included if
    // it was missing from MatParams.
    CvrdTerms |= S->MatrlParams & MP_TermMask;
}

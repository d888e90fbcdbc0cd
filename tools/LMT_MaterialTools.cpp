/*
 * Turns stored material records into readable text, and builds sample materials and textures from
 * tables. For printing, the record's bytes are taken from a plain file or copied out of one or two
 * levels of library, parsed by the engine's record reader and then written out field by field. For
 * the samples, a texture recipe becomes a height field, then pixels, then a mip chain and a stored
 * image, while a material recipe fills a record head and adds up to two map chunks. The two sample
 * tables are tied together by name only: a material's map names must be those of texture recipes.
 */
#include "tools/LMT_MaterialTools.h"

#include "core/data/LM_DataManager.h"
#include "core/images/LME_Image_Noise.h"
#include "core/images/LMP_Mipmaps_Kaiser.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/base/LM_MessageText.h"
#include "tools/LMT_ImageWriter.h"
#include "tools/LMT_ToolSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>

// ==================================================================================================
// lmmprint
// ==================================================================================================

namespace {

std::string Hex(uint32_t V) { return DollarHex(V); }

// %g keeps six significant digits and drops trailing zeros, so 0.5 prints as 0.5 and 1 as 1. The
// longest result fits the buffer easily.
std::string Num(float F) {
    char B[32];
    std::snprintf(B, sizeof B, "%g", double(F));
    return B;
}

template <size_t N>
std::string Nums(const std::array<float, N>& V) {
    std::string S;
    for (size_t I = 0; I < N; ++I) {
        if (I) S += ' ';
        S += Num(V[I]);
    }
    return S;
}

// Meant for usable chunks only. The direct-texture flag is tested first, because such a chunk is
// described by its handle and not by its source.
std::string SourceText(const TMapChunk& C) {
    if (C.Flags & MTF_DirectTexture) return "texture handle " + Hex(C.TexHandle);
    std::string Where;
    // Only the location bits choose the word, but the whole SrcType is printed, so a location
    // without a word here can still be read from the number.
    const uint32_t Loc = C.Source.SrcType & DS_LocationMask;
    if (Loc == DS_TextureLibs) Where = "texture libraries";
    else if (Loc == DS_File) Where = "file";
    else if (Loc == DS_Resource) Where = "resource";
    return Hex(C.Source.SrcType) + " " + Where + " \"" + CStrToPChar(C.Source.Name) + "\"";
}

// The record's bytes from a file, a library entry, or an entry of a library nested in a package.
bool LoadRecordBytes(const std::vector<std::string>& Args, std::vector<uint8_t>& Bytes, std::string& What,
                     std::ostream& Err) {
    // Lib is loaded from a view of this buffer, so File is declared before Lib and outlives it.
    std::vector<uint8_t> File;
    if (!ReadHostFile(Args[0], File)) {
        Err << "lmmprint: cannot read " << Args[0] << '\n';
        return false;
    }
    What = Args[0];
    // With one argument the file is passed on whole and unchecked; the record reader in
    // RunLmmPrint judges whether it is a material.
    if (Args.size() == 1) {
        Bytes = std::move(File);
        return true;
    }
    TMemBlockLibrary Lib;
    Lib.SetSource(Args[0]);
    if (!Lib.LoadMem(TMemoryBlock::View(File.data(), uint32_t(File.size())))) return false;   // reported
    TMemBlockLibrary Nested;
    // From is the library the material is looked up in: the outer one for two arguments, the
    // nested one for three.
    TMemBlockLibrary* From = &Lib;
    if (Args.size() == 3) {
        TMemoryBlock Inner;
        if (!Lib.GetEntryData_N(StrToCStr(Args[1]), Inner)) {
            Err << "lmmprint: " << Args[0] << " has no library " << Args[1] << '\n';
            return false;
        }
        Nested.SetSource(Args[1]);
        if (!Nested.LoadMem(Inner)) return false;
        From = &Nested;
        // What grows into a path for the caller's messages, such as package.lpk:materials:wood01.
        What += ":" + Args[1];
    }
    const std::string& Name = Args.back();
    // The material is looked up in lower case, so Wood01 asks for wood01, while the message below
    // shows the name as typed. The nested library's name above is passed on without this step.
    CStr Lower;
    LowerCaseCStr(Lower, StrToCStr(Name));
    const int32_t Entry = From->GetEntry(Lower);
    if (Entry < 0) {
        Err << "lmmprint: " << What << " has no material " << Name << '\n';
        return false;
    }
    TMemoryBlock Block;
    if (!From->GetEntryData(Entry, Block)) {
        Err << "Material Manager: Material has no data: " << Name << '\n';
        return false;
    }
    // The record is copied out here because the libraries and the file buffer end with this
    // function.
    Bytes.assign(Block.Memory(), Block.Memory() + Block.Size());
    What += ":" + Name;
    return true;
}

}  // namespace

void PrintMaterialRecord(const TMaterialRecord& R, std::ostream& Out) {
    const TMatRecordHead& H = R.Head;
    // The prefix has four bytes and no terminator when all four are used, so its length is counted
    // up to that limit: 's', 't', 'n', 0 gives 3.
    size_t PrefixLen = 0;
    while (PrefixLen < 4 && H.SoundPrefix[PrefixLen]) ++PrefixLen;
    // Glossiness is stored as the exponent divided by 128, so a stored 0.25 is shown with exponent
    // 32.
    Out << "Emission: " << Nums(H.Emission) << '\n'
        << "Diffuse: " << Nums(H.Diffuse) << '\n'
        << "Specular: " << Nums(H.Specular) << '\n'
        << "Transmission: " << Nums(H.Transmit) << '\n'
        << "Ambient: " << Num(H.Ambient) << '\n'
        << "Opacity: " << Num(H.Opacity) << '\n'
        << "Glossiness: " << Num(H.Glossiness) << " (exponent " << Num(H.Glossiness * 128) << ")\n"
        << "SpecLevel: " << Num(H.SpecLevel) << '\n'
        << "BlendMode: " << Hex(H.BlendMode) << '\n'
        << "MatParams: " << Hex(H.MatParams) << '\n'
        << "MatParamsEx: " << Hex(H.MatParamsEx) << '\n'
        << "TexParams: " << Hex(H.TexParams) << '\n'
        << "Requires: " << Hex(H.Requires) << '\n'
        << "PluginBits: " << Hex(H.PluginBits) << '\n'
        << "Reflection fall-off: " << Num(H.RefFallOff) << " exponent " << Num(H.RefFallExp) << '\n'
        << "Translucency fall-off: " << Num(H.TrnFallOff) << " exponent " << Num(H.TrnFallExp) << '\n'
        << "Texture offset: " << Nums(H.TexOffset) << '\n'
        << "Texture scale: " << Nums(H.TexScale) << '\n'
        << "Texture rotation: " << Num(H.TexRotation) << '\n'
        << "Particle density: " << Num(H.PPDenst) << '\n'
        << "Sound prefix: \"" << std::string(H.SoundPrefix.data(), PrefixLen) << "\"\n"
        << "Maps: " << R.Maps.size() << '\n';
    for (const TMapChunk& C : R.Maps) {
        Out << "  " << C.Offset << ' ' << MapTypeName(C.Type) << ' ' << Hex(C.Type) << " size " << C.Size;
        // The flags, amount, colour and source are printed for known map types only; an unknown
        // one still shows its offset, type and size.
        if (!KnownMapType(C.Type)) {
            Out << " (skipped)\n";
            continue;
        }
        Out << " flags " << Hex(C.Flags) << " amount " << Num(C.Amount) << " colour " << Nums(C.Colour);
        if (C.Usable)
            Out << " source " << SourceText(C) << '\n';
        else
            Out << " source of unknown kind (skipped)\n";
    }
}

int RunLmmPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    if (Args.empty() || Args.size() > 3) {
        Err << "usage: lmmprint record | lmmprint library.lpk name | lmmprint package.lpk library name\n";
        return 2;
    }
    // The sink is in place before anything is loaded, since LoadRecordBytes returns false without
    // a message of its own when a library fails to load.
    TSinkToStream Sink(Err);
    std::vector<uint8_t> Bytes;
    std::string What;
    if (!LoadRecordBytes(Args, Bytes, What, Err)) return 1;
    TMaterialRecord Rec;
    std::string Problem;
    std::vector<std::string> Notes;
    if (!ReadMaterialRecord(Bytes, TRecordOrigin::Stored, Rec, &Problem, &Notes)) {
        Err << "Data error: Invalid material record " << What << ": " << Problem << ".\n";
        return 1;
    }
    PrintMaterialRecord(Rec, Out);
    // Notes do not change the exit status: the record was accepted and has already been printed,
    // and these lines go to the error stream.
    for (const std::string& N : Notes) Err << "Data error: " << What << ": " << N << ".\n";
    return 0;
}

// ==================================================================================================
// Sample textures
// ==================================================================================================

namespace {

// FNV-1a: each asset has its own seed, so adding one never changes another.
uint32_t NameSeed(const std::string& Name) {
    uint32_t H = 2166136261u;
    // The bytes are taken as unsigned so that one above 127 does not spread its sign into the
    // hash. The product wraps modulo 2^32, as FNV-1a needs.
    for (unsigned char C : Name) H = (H ^ C) * 16777619u;
    return H;
}

// Stain: four soft discs, one in each quarter (the particles' atlas variants), for a material that
// multiplies the picture behind it (the blood spray's): the colour fades to white with the alpha,
// so the square about a disc leaves the frame as it was. Its tint keeps nearly all of the red: a
// burst piles a dozen particles or more on one spot, each multiplying the frame again, and there
// it darkens to a deep red rather than to black.
enum class TPattern { Plain, Bricks, Tiles, Planks, Disc, SoftDisc, Stain, Flame, Spatter, Ridges };

// Name serves both as the entry's name and as the source of the noise seed, so renaming a recipe
// changes its picture. Tint has no effect on normal maps or on the luminance formats.
struct TTextureRecipe {
    const char* Name;
    TPattern Pattern;
    TA3f Tint;
    bool Normal;       // an XYZ8 normal map from the same heights
    bool Effect;       // an effect picture (the smaller size)
    uint32_t Format;   // of the diffuse or effect picture
};

// A normal map that belongs to a diffuse map has the same name with a final n for the d, and the
// same pattern. MakeTexture depends on both to give the pair matching heights.
const TTextureRecipe Recipes[] = {
    {"uwawall01d", TPattern::Bricks, {0.55f, 0.5f, 0.45f}, false, false, PF_RGB8},
    {"uwawall01n", TPattern::Bricks, {}, true, false, PF_XYZ8},
    {"uwafloor01d", TPattern::Tiles, {0.45f, 0.42f, 0.4f}, false, false, PF_RGB8},
    {"uwafloor01n", TPattern::Tiles, {}, true, false, PF_XYZ8},
    {"wood01d", TPattern::Planks, {0.45f, 0.3f, 0.15f}, false, false, PF_RGB8},
    {"metal01d", TPattern::Plain, {0.6f, 0.6f, 0.62f}, false, false, PF_RGB8},
    {"cloth01d", TPattern::Plain, {0.5f, 0.45f, 0.35f}, false, false, PF_RGB8},
    {"leather01d", TPattern::Plain, {0.35f, 0.22f, 0.12f}, false, false, PF_RGB8},
    {"sand01d", TPattern::Plain, {0.76f, 0.68f, 0.5f}, false, false, PF_RGB8},
    {"bldprt02", TPattern::Stain, {0.96f, 0.1f, 0.08f}, false, true, PF_RGBA8},
    {"prtdot01", TPattern::SoftDisc, {1, 1, 1}, false, true, PF_LUMA8},
    {"prtdot02", TPattern::Disc, {1, 1, 1}, false, true, PF_LUMA8},
    {"fireprt01", TPattern::Flame, {1.0f, 0.55f, 0.15f}, false, true, PF_RGBA8},
    {"fireprt02", TPattern::Flame, {1.0f, 0.35f, 0.05f}, false, true, PF_RGBA8},
    {"efcfb01e", TPattern::Plain, {0.3f, 0.5f, 1.0f}, false, true, PF_RGB8},
    {"beamnoise01", TPattern::Ridges, {1, 1, 1}, false, true, PF_LUM8},
    {"spatter01", TPattern::Spatter, {0.45f, 0.03f, 0.02f}, false, true, PF_RGBA8},
    // The character factory's hair material (straight and curly): the hair colour tints them.
    {"harhps1d", TPattern::Plain, {1.0f, 0.55f, 0.25f}, false, false, PF_RGB8},
    {"harhps1s", TPattern::Plain, {0.3f, 0.3f, 0.3f}, false, false, PF_RGB8},
    {"harhpc1d", TPattern::Plain, {1.0f, 0.55f, 0.25f}, false, false, PF_RGB8},
    {"harhpc1s", TPattern::Plain, {0.3f, 0.3f, 0.3f}, false, false, PF_RGB8},
};

// Race 0's skin maps (the resource package): the skin's base colour, which the character's tone
// tints, and its shine, for each sex.
const TTextureRecipe SkinRecipes[] = {
    {"humandifm", TPattern::Plain, {0.9f, 0.58f, 0.42f}, false, false, PF_RGB8},
    {"humanspcm", TPattern::Plain, {0.35f, 0.35f, 0.35f}, false, false, PF_RGB8},
    {"humandiff", TPattern::Plain, {0.92f, 0.62f, 0.48f}, false, false, PF_RGB8},
    {"humanspcf", TPattern::Plain, {0.3f, 0.3f, 0.3f}, false, false, PF_RGB8},
    {"humannrmm0", TPattern::Plain, {}, true, false, PF_XYZ8},
    {"humannrmm1", TPattern::Ridges, {}, true, false, PF_XYZ8},
    {"humannrmm5", TPattern::Ridges, {}, true, false, PF_XYZ8},
    {"humannrmf0", TPattern::Plain, {}, true, false, PF_XYZ8},
    {"skindecomp", TPattern::Spatter, {0.35f, 0.3f, 0.2f}, false, false, PF_RGB8},
    {"bearda01", TPattern::Ridges, {1, 1, 1}, false, false, PF_RGB8},
    {"beard01n", TPattern::Ridges, {}, true, false, PF_XYZ8},
};

// Heights 0..1 from a noise image of the engine, shaped by the pattern (grooves lie at 0).
std::vector<float> Heights(const TTextureRecipe& R, int32_t S, uint32_t Seed) {
    PLMImage Noise = CreateImage(S, S, 0, PF_LUM8);
    // The third argument follows the size: 256 gives 8 - 2 = 6, 32 gives 3 and 16 gives 2, never
    // less than 1.
    GenerateNoiseImage(*Noise, std::max(1, int32_t(std::log2(double(S))) - 2), Seed);
    if (R.Pattern == TPattern::Ridges) RidgeRemapImage(*Noise);
    std::vector<float> H(size_t(S) * size_t(S));
    // For S = 256 a brick course is 32 rows high and a tile 64 pixels wide. The lower bound of 2
    // keeps the divisors below from reaching 0 at very small sizes.
    const int32_t Brick = std::max(2, S / 8), Tile = std::max(2, S / 4);
    for (int32_t Y = 0; Y < S; ++Y)
        for (int32_t X = 0; X < S; ++X) {
            float V = Noise->Data[size_t(Y) * size_t(S) + size_t(X)] / 255.0f;
            switch (R.Pattern) {
                case TPattern::Bricks: {
                    // Bricks are twice as wide as high, and odd courses are shifted by half a
                    // brick. With Brick = 32 the upright joints lie at X = 0, 64, 128 in course 0
                    // and at X = 32, 96, 160 in course 1.
                    const int32_t Row = Y / Brick, Shift = (Row % 2) * Brick;
                    if (Y % Brick == 0 || (X + Shift) % (2 * Brick) == 0) V *= 0.25f;
                    break;
                }
                case TPattern::Tiles:
                    if (Y % Tile == 0 || X % Tile == 0) V *= 0.3f;
                    break;
                case TPattern::Planks:
                    // Wavy grain: the sine runs down the rows with a period of about 8, and the
                    // noise shifts its phase by up to 6 radians. On every row that is a multiple
                    // of S / 4 the sine is cancelled, leaving a flat line at 0.5 between planks.
                    V = 0.5f + 0.5f * std::sin(float(Y) * 0.8f + V * 6.0f) * (Y % std::max(2, S / 4) == 0 ? 0.0f : 1.0f);
                    break;
                default: break;
            }
            H[size_t(Y) * size_t(S) + size_t(X)] = V;
        }
    return H;
}

// The alpha of the particle shapes: 1 at the centre, 0 at the edge.
float Disc(int32_t X, int32_t Y, int32_t S, bool Soft) {
    // Pixel centres are mapped to -1..1, which keeps the shape symmetric: for S = 64 the first
    // column lies at -0.984 and the last at +0.984.
    const float Dx = (X + 0.5f) / S * 2 - 1, Dy = (Y + 0.5f) / S * 2 - 1;
    const float D = std::sqrt(Dx * Dx + Dy * Dy);
    if (!Soft) return D < 0.8f ? 1.0f : 0.0f;
    // Corner pixels lie farther than 1 from the centre, so the clamp is what keeps their alpha at
    // 0.
    return std::clamp(1.0f - D, 0.0f, 1.0f);
}

// Clamps before scaling, so out-of-range values saturate instead of wrapping. It rounds to
// nearest: 0.5 becomes 127.5 and then 128.
uint8_t Byte(float V) { return uint8_t(std::lround(std::clamp(V, 0.0f, 1.0f) * 255.0f)); }

PLMImage MakeTexture(const TTextureRecipe& R, int32_t S) {
    // A normal map's last letter is replaced by d before hashing, so uwawall01n gets the seed of
    // uwawall01d. The heights then agree as long as pattern and size do too.
    const uint32_t Seed = NameSeed(R.Normal ? std::string(R.Name).substr(0, std::strlen(R.Name) - 1) + "d" : R.Name);
    const std::vector<float> H = Heights(R, S, Seed);   // a normal map shares its diffuse map's heights
    uint32_t Flags = IF_MipChain | IF_RepeatS | IF_RepeatT;
    if (R.Normal) Flags |= IF_Renormalise;
    // Effect pictures lose the repeat bits set above, while the other textures tile.
    if (R.Effect) Flags &= ~(IF_RepeatS | IF_RepeatT);
    PLMImage Img = CreateImage(S, S, Flags, R.Format);
    const int32_t Bpp = PixelFormatBytes(R.Format);
    // Coordinates wrap round the edges: X = -1 reads column S - 1 and X = S reads column 0. Adding
    // S first keeps the remainder from being negative. Normals at the border therefore match
    // across the seam when the texture tiles.
    auto At = [&H, S](int32_t X, int32_t Y) { return H[size_t((Y + S) % S) * size_t(S) + size_t((X + S) % S)]; };
    for (int32_t Y = 0; Y < S; ++Y)
        for (int32_t X = 0; X < S; ++X) {
            uint8_t* P = Img->Data + (size_t(Y) * size_t(S) + size_t(X)) * size_t(Bpp);
            const float V = At(X, Y);
            if (R.Normal) {
                const float K = 4.0f;
                // The slope comes from the neighbours on both sides, negated so that the normal
                // leans away from rising ground. Flat ground gives (0, 0, 1), stored as 128, 128,
                // 255. A rise of 0.25 between the left and right neighbours gives (-1, 0, 1),
                // which is stored as 37, 128, 218.
                float N[3] = {-(At(X + 1, Y) - At(X - 1, Y)) * K, -(At(X, Y + 1) - At(X, Y - 1)) * K, 1};
                // Z is fixed at 1, so the length is at least 1 and the division below cannot be by
                // zero.
                const float L = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
                for (int C = 0; C < 3; ++C) P[C] = Byte(N[C] / L * 0.5f + 0.5f);
                continue;
            }
            // Heights darken the colour to no less than 0.55 of its tint, so grooves stay visible
            // without going black. Patterns that need another shade or an alpha override these
            // defaults below.
            float Shade = 0.55f + 0.45f * V, Alpha = 1;
            switch (R.Pattern) {
                case TPattern::Disc: Alpha = Disc(X, Y, S, false); Shade = 1; break;
                case TPattern::SoftDisc: Alpha = Disc(X, Y, S, true); Shade = R.Format == PF_LUMA8 ? 1 : Shade; break;
                // The remainders restart the disc in each quarter: for S = 64, X = 40 is column 8
                // of a disc 32 pixels wide.
                case TPattern::Stain: Alpha = Disc(X % (S / 2), Y % (S / 2), S / 2, true); Shade = 1; break;
                // Multiplying by the height breaks up the soft disc, so the flame thins out
                // unevenly while its alpha still falls to 0 at the edge.
                case TPattern::Flame: Alpha = Disc(X, Y, S, true) * V; Shade = 0.6f + 0.4f * V; break;
                case TPattern::Spatter: Alpha = V > 0.55f ? 1.0f : 0.0f; break;
                case TPattern::Ridges: Shade = V; break;
                default: break;
            }
            // The format decides how many bytes are written: 1 for PF_LUM8, 2 for PF_LUMA8, and 3
            // or 4 for the colour formats. Alpha is dropped where the format has no place for it.
            if (R.Format == PF_LUM8) {
                P[0] = Byte(Shade);
            } else if (R.Format == PF_LUMA8) {
                P[0] = Byte(Shade);
                P[1] = Byte(Alpha);
            } else {
                for (int C = 0; C < 3; ++C) {
                    const float Colour = R.Tint[size_t(C)] * Shade;
                    // Stain blends from white to the colour by alpha. At alpha 0.5 the green tint
                    // of 0.1 gives 1 - 0.5 * 0.9 = 0.55, and at alpha 0 all three channels are 1,
                    // which leaves a multiplied background unchanged.
                    P[C] = Byte(R.Pattern == TPattern::Stain ? 1 - Alpha * (1 - Colour) : Colour);
                }
                if (R.Format == PF_RGBA8) P[3] = Byte(Alpha);
            }
        }
    // Every further level filtered from the first by the engine's mip-map generator.
    TMipLevelRec Rec;
    // Level 0 is the picture just drawn, so generation starts at 1. The pixels must be complete by
    // now, because the smaller levels are filtered from them.
    Rec.Level = 1;
    GenerateMipLevels(*Img, 1, 99, Rec, [&Img](const uint8_t* Bytes, TMipLevelRec& L) {
        // The callback copies each filtered level into its own place in the image's memory. Offset
        // and length are those of the stored level, so the generator has to deliver that many
        // bytes.
        const TImageLevel Level = GetImageLevel(*Img, L.Level);
        std::memcpy(Img->Data + Level.Offset, Bytes, size_t(Level.Bytes));
    });
    return Img;
}

}  // namespace

// Entry names get the .lmi ending here, whereas SampleTextures uses the bare recipe name. The maps
// are 32 pixels square when Tiny and 128 otherwise.
std::vector<TSampleEntry> SampleSkinMaps(bool Tiny) {
    std::vector<TSampleEntry> Out;
    for (const TTextureRecipe& R : SkinRecipes) Out.push_back({std::string(R.Name) + ".lmi", BuildImageFile(*MakeTexture(R, Tiny ? 32 : 128), TImageCoding::Smaller)});
    return Out;
}

std::vector<TSampleEntry> SampleTextures(bool Tiny) {
    std::vector<TSampleEntry> Out;
    for (const TTextureRecipe& R : Recipes) {
        // A diffuse map and its normal map both have Effect false and so come out the same size,
        // which their shared heights require. Each size is a power of two, so the halves and
        // quarters used by the patterns divide evenly.
        const int32_t S = R.Effect ? (Tiny ? 16 : 64) : (Tiny ? 32 : 256);
        PLMImage Img = MakeTexture(R, S);
        Out.push_back({R.Name, BuildImageFile(*Img, TImageCoding::Smaller)});
    }
    return Out;
}

// ==================================================================================================
// Sample materials
// ==================================================================================================

namespace {

// The strings must not be null: the map names are tested by their first character. At most four
// bytes of Sound reach the record.
struct TMaterialRecipe {
    const char* Name;
    TA3f Diffuse;
    float SpecLevel, Glossiness;   // glossiness as stored (exponent / 128)
    const char* DiffuseMap;        // "" for none
    const char* NormalMap;
    const char* Sound;             // collision-sound prefix
    TA3f Emission;
};

// Each map name that is not empty is the name of an entry in Recipes, so a texture has to be
// renamed in both tables. The order here is the order of the entries returned.
const TMaterialRecipe MaterialRecipes[] = {
    {"black", {0, 0, 0}, 0, 0.05f, "", "", "stn", {0, 0, 0}},
    {"uwa_wall01", {1, 1, 1}, 0.25f, 0.15f, "uwawall01d", "uwawall01n", "stn", {0, 0, 0}},
    {"+uwa_floor01", {1, 1, 1}, 0.3f, 0.2f, "uwafloor01d", "uwafloor01n", "stn", {0, 0, 0}},
    {"uwa_ceil01", {0.8f, 0.8f, 0.8f}, 0.1f, 0.1f, "uwawall01d", "uwawall01n", "stn", {0, 0, 0}},
    {"skin_human", {0.8f, 0.6f, 0.5f}, 0.2f, 0.2f, "", "", "fls", {0, 0, 0}},
    {"cloth01", {1, 1, 1}, 0.05f, 0.05f, "cloth01d", "", "fls", {0, 0, 0}},
    {"leather01", {1, 1, 1}, 0.3f, 0.25f, "leather01d", "", "fls", {0, 0, 0}},
    {"hair01", {0.28f, 0.17f, 0.09f}, 0.15f, 0.2f, "", "", "fls", {0, 0, 0}},
    {"metal01", {1, 1, 1}, 0.9f, 0.6f, "metal01d", "", "mtl", {0, 0, 0}},
    {"wood01", {1, 1, 1}, 0.15f, 0.15f, "wood01d", "", "wod", {0, 0, 0}},
    {"torch01", {1, 1, 1}, 0.1f, 0.1f, "wood01d", "", "wod", {1.0f, 0.6f, 0.25f}},
    {"sand01", {1, 1, 1}, 0.05f, 0.05f, "sand01d", "", "stn", {0, 0, 0}},
};

}  // namespace

std::vector<TSampleEntry> SampleMaterials() {
    std::vector<TSampleEntry> Out;
    for (const TMaterialRecipe& M : MaterialRecipes) {
        TMaterialRecord R;
        TMatRecordHead& H = R.Head;
        // The recipes hold three components; the record's fourth is filled with 1.
        H.Emission = {M.Emission[0], M.Emission[1], M.Emission[2], 1};
        H.Diffuse = {M.Diffuse[0], M.Diffuse[1], M.Diffuse[2], 1};
        H.Specular = {1, 1, 1, 1};
        H.Ambient = 0.5f;
        H.Opacity = 1;
        H.Glossiness = M.Glossiness;
        H.SpecLevel = M.SpecLevel;
        H.BlendMode = BF_Off;
        // The emission bit depends on the red component alone, so a glowing recipe needs red above
        // 0. Of these recipes only torch01, with red at 1.0, gets it.
        H.MatParams = MP_Ambient | MP_Diffuse | MP_Specular | (M.Emission[0] > 0 ? uint32_t(MP_Emission) : 0u);
        H.TexParams = 0x30000;   // tiling: repeat in S and T
        H.TrnFallExp = 2;
        // A normal map adds bit 0x4: uwa_wall01 gets 0x17 and wood01 0x13. This has to agree with
        // the normal chunk added below, which is why both test the same string.
        H.Requires = 0x13 | (*M.NormalMap ? 0x4 : 0);
        H.PluginBits = 1;
        H.PPDenst = 1;
        // No terminator is copied. A three-letter prefix such as stn leaves the fourth byte as the
        // record initialised it, and the limit of 4 keeps a longer one inside the field.
        std::memcpy(H.SoundPrefix.data(), M.Sound, std::min<size_t>(4, std::strlen(M.Sound)));
        // The diffuse chunk comes before the normal chunk, and an empty name adds none, so black
        // is written with no maps at all.
        if (*M.DiffuseMap) R.Maps.push_back(MakeMapChunk(MCT_Diffuse, M.DiffuseMap));
        if (*M.NormalMap) R.Maps.push_back(MakeMapChunk(MCT_Normal, M.NormalMap));
        Out.push_back({M.Name, BuildMaterialRecord(R)});
    }
    return Out;
}

// The pixel-format table, ConvertImageFormat and the helpers the converters share.
#include "core/images/LMP_PixelFormats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

// Keeps a table of pixel formats and changes an image's format through it. Rows are appended by
// RegisterPixelFormat and found by linear search, so lookups depend on registration having run
// first. ConvertImageFormat tries a plain relabel, then uses the source format's row for the
// default target and the converter, picks where the output goes, and updates the image's label and
// size once the converter succeeds. The remaining functions are stateless per-pixel loops and
// roundings for converters to call, most of them ordered so input and output can share a buffer.
std::vector<TExPixelFormat> PixelFormats;

// -- The table ------------------------------------------------------------------------------------

void RegisterPixelFormat(uint32_t Format, uint32_t StdFmt, TPixelConvertProc ConvertProc, std::string_view Name) {
    TExPixelFormat Row;
    Row.Format = Format;
    Row.StdFmt = StdFmt;
    Row.ConvertProc = ConvertProc;
    StrToCStr(Name, Row.name);
    // Growing the vector can move the rows, so a pointer or reference to a row does not survive a
    // registration; FindPixelFormat hands out an index instead.
    PixelFormats.push_back(Row);
}

int32_t FindPixelFormat(uint32_t Format) {
    for (size_t I = 0; I < PixelFormats.size(); ++I)
        if (PixelFormats[I].Format == Format) return int32_t(I);
    return -1;
}

std::string PixelFormatName(uint32_t Format) {
    const int32_t Row = FindPixelFormat(Format);
    return Row < 0 ? std::string() : CStrToPChar(PixelFormats[size_t(Row)].name);
}

uint32_t PixelFormatByName(std::string_view Name) {
    // The stored names went through the same StrToCStr conversion, so both sides of the comparison
    // have the same form.
    const CStr Wanted = StrToCStr(Name);
    if (Name.size() > size_t(CStrSize)) return 0;
    for (const TExPixelFormat& Row : PixelFormats)
        if (CompareCStrNoCase(Row.name, Wanted) == 0) return Row.Format;
    return 0;
}

void FreePixelFormats() {
    PixelFormats.clear();
    // clear() alone keeps the capacity; this asks for the memory back too.
    PixelFormats.shrink_to_fit();
}

// -- Conversion -----------------------------------------------------------------------------------

namespace {

// The total over all faces is held to this limit, which keeps the later int32_t casts of the
// per-face size in range.
constexpr int64_t MaxImageBytes = std::numeric_limits<int32_t>::max();

// Formats sharing their bytes: only the label changes.
bool OnlyRelabel(uint32_t Labelled, uint32_t From, uint32_t To) {
    // In block-compressed codes bit 20 belongs to the block-size field: 16 bytes per block stores
    // 15 in bits 19-23, which sets it. Without the second test such a code would pass as
    // PF_SameBytes.
    return (Labelled & PF_SameBytes) && !(Labelled & PF_BlockCompressed) && SamePixelFamilyOrder(From, To);
}

}  // namespace

bool ConvertImageFormat(PLMImage& Image, uint32_t Target) {
    if (!Image || (Image->StrFlgs & SF_RunLength)) return false;
    const uint32_t Source = Image->PixelFormat;
    if (Target == Source) return true;
    // Runs before the table lookup, so a source without a row can still be relabelled. RGB8 to
    // XYZ8 ends here: the codes differ only in bits outside PF_FamilyOrderMask.
    if (Target && OnlyRelabel(Target, Source, Target)) {
        Image->PixelFormat = Target;
        return true;
    }
    const int32_t Row = FindPixelFormat(Source);
    if (Row < 0) return false;
    if (Target == 0) Target = PixelFormats[size_t(Row)].StdFmt;
    if (Target == Source) return true;
    // Covers the opposite direction, such as XYZ8 to RGB8 where the source carries PF_SameBytes,
    // and a target just taken from the row.
    if (OnlyRelabel(Source, Source, Target) || OnlyRelabel(Target, Source, Target)) {
        Image->PixelFormat = Target;
        return true;
    }

    // The converter reads the size rule's bytes from each face: an image holding less is refused.
    const int64_t Have = CalcImageMemSize(*Image);
    const int64_t N = CalcImageMemSize(*Image, Target);
    const int32_t Faces = ImageFaces(*Image);
    TPixelConvertProc Convert = PixelFormats[size_t(Row)].ConvertProc;
    if (!Convert || !Image->Data || Image->ImgMemSz < Have || N <= 0 || N * Faces > MaxImageBytes) return false;
    const size_t Bytes = size_t(N) * size_t(Faces);

    // Pixels that are not the image's own are never written (they may be read-only or shared);
    // in place also needs faces packed to the size rule, so no face overwrites the next one's input.
    const uint16_t Storage = ImageStorage(*Image);
    const bool OwnPixels = Storage == SF_OneBlock || Storage == SF_Separate;
    // With matching sizes, 64 bytes per face can become 48 in place, while 48 to 64 needs new
    // memory.
    const bool InPlace = OwnPixels && N <= Image->ImgMemSz && Image->ImgMemSz == Have;

    PLMImage NewBlock;
    OwnedHeapBytes NewPixels;
    uint8_t* Out = Image->Data;
    if (!InPlace && Storage == SF_OneBlock) {
        NewBlock = CreateImageLike(*Image, N);
        if (!NewBlock) return false;
        Out = NewBlock->Data;
    } else if (!InPlace) {
        NewPixels = NewPixelBuffer(Bytes, false);
        if (!NewPixels) return false;
        Out = NewPixels.get();
    }

    // When Out is new memory, a failure here leaves the image as it was and the new allocation is
    // released on return.
    if (!Convert(*Image, Target, Out)) return false;

    if (NewBlock) {
        Image = std::move(NewBlock);
    } else if (InPlace) {
        // Trim what the result no longer needs.
        if (N < Image->ImgMemSz) ResizeImagePixels(Image, int32_t(N));
    } else {
        SetImagePixels(Image, std::move(NewPixels));
    }
    // Must follow the branches above, since Image may by now refer to a different object.
    Image->PixelFormat = Target;
    Image->ImgMemSz = int32_t(N);
    return true;
}

// -- Helpers for converters -----------------------------------------------------------------------

void RGBToLuminance(const uint8_t* Pixels, uint8_t* Out, int64_t Count, int32_t Stride) {
    for (int64_t I = 0; I < Count; ++I) {
        const uint8_t* P = Pixels + I * Stride;
        const float L = 0.299f * float(P[0]) + 0.587f * float(P[1]) + 0.114f * float(P[2]);
        Out[I] = uint8_t(std::min(std::nearbyint(L), 255.0f));
    }
}

namespace {

// Widens a Bits-wide field to 8 bits by repeating its top bits in the free low bits.
inline uint8_t Widen(uint32_t V, int Bits) { return uint8_t(V << (8 - Bits) | V >> (2 * Bits - 8)); }

// B0, B1 and B2 are field widths counted from the low bit. For 5, 6, 5 the word 0x8410 splits into
// 16, 32, 16 and widens to 132, 130, 132.
template <int B0, int B1, int B2>
void UnpackWords(const uint8_t* Words, uint8_t* Out, int64_t Count) {
    for (int64_t I = Count; I-- > 0;) {   // backwards: Out may be Words (3 bytes from 2)
        const uint32_t W = uint32_t(Words[2 * I]) | uint32_t(Words[2 * I + 1]) << 8;
        const uint8_t A = Widen(W & ((1u << B0) - 1), B0);
        const uint8_t B = Widen(W >> B0 & ((1u << B1) - 1), B1);
        const uint8_t C = Widen(W >> (B0 + B1) & ((1u << B2) - 1), B2);
        Out[3 * I] = A;
        Out[3 * I + 1] = B;
        Out[3 * I + 2] = C;
    }
}

}  // namespace

// The three fields cover bits 0-14; bit 15 is ignored.
void Unpack555(const uint8_t* Words, uint8_t* Out, int64_t Count) { UnpackWords<5, 5, 5>(Words, Out, Count); }
void Unpack565(const uint8_t* Words, uint8_t* Out, int64_t Count) { UnpackWords<5, 6, 5>(Words, Out, Count); }

void UnpackBits(const uint8_t* Bits, uint8_t* Out, int64_t Count) {
    for (int64_t I = Count; I-- > 0;) Out[I] = (Bits[I / 8] >> (I % 8) & 1) ? 255 : 0;
}

void BytesToFloats(const uint8_t* Bytes, float* Out, int64_t Count) {
    for (int64_t I = Count; I-- > 0;) Out[I] = float(Bytes[I]) / 255.0f;
}

uint8_t UnitFloatToByte(float V) {
    // Written as a negated comparison so NaN lands here too; converting NaN to an integer is
    // undefined.
    if (!(V > 0.0f)) return 0;
    if (V >= 1.0f) return 255;
    return uint8_t(std::nearbyint(V * 255.0f));
}

uint8_t SignedFloatToByte(float V) {
    if (!(V > -1.0f)) return 0;
    if (V >= 1.0f) return 255;
    // In the default rounding mode 0.0 gives 127.5, a tie that goes to the even 128.
    return uint8_t(std::nearbyint(V * 127.5f + 127.5f));
}

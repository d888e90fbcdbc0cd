// The image record: size rules, lifecycle, copying, the stored header and its run-length code,
// and reading images from memory blocks, files and resources.
#include "core/images/LM_Images.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/data/LM_DataFiles.h"
#include "core/data/LM_FileNames.h"
#include "core/data/LM_Resources.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/base/LM_Assert.h"
#include "core/base/LM_MessageSink.h"
#include "core/base/LM_MessageText.h"

namespace {

constexpr const char* ImageFileCaption = "Image file";
constexpr const char* ImageCopyCaption = "Image copy";
// ImgMemSz and CodedSz are 32-bit signed, so sizes are worked out in 64 bits and compared with
// this limit, counting the faces together.
constexpr int64_t MaxImageBytes = std::numeric_limits<int32_t>::max();

// Format 0 stands for the image's own format; another value asks how large the same image would be
// in that format.
uint32_t OwnFormat(const TLMImage& Image, uint32_t Format) { return Format ? Format : Image.PixelFormat; }

// Bytes of all faces for ImgMemSz bytes per face.
size_t FacesBytes(const TLMImage& Image, int64_t PerFace) { return size_t(PerFace) * size_t(ImageFaces(Image)); }

// Halves each dimension above 1: the next level of a mip chain.
void NextLevel(int32_t& W, int32_t& H) {
    // Odd sizes round down and 1 stays 1, so 5 x 1 goes to 2 x 1 and then 1 x 1.
    if (W > 1) W /= 2;
    if (H > 1) H /= 2;
}

bool ValidEdges(int32_t W, int32_t H) { return W >= 1 && H >= 1 && W <= MaxImageEdge && H <= MaxImageEdge; }

void ReportImage(const char* Caption, std::string_view Name, const std::string& Text) {
    ReportMessage(MK_Error, Caption, Name.empty() ? Text : std::string(Name) + ": " + Text);
}

// Built byte by byte, lowest first, so neither the machine's byte order nor the alignment of P
// matters: 1, 2, 0, 0 reads as 513.
uint32_t GetU32(const uint8_t* P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
uint16_t GetU16(const uint8_t* P) { return uint16_t(P[0] | P[1] << 8); }
void PutU32(uint8_t* P, uint32_t V) {
    for (int I = 0; I < 4; ++I) P[I] = uint8_t(V >> 8 * I);
}
void PutU16(uint8_t* P, uint16_t V) {
    P[0] = uint8_t(V);
    P[1] = uint8_t(V >> 8);
}

std::string Hex(uint32_t V) { return DollarHex(V, 8); }

// A one-allocation image of PerFace bytes per face with a copy of Header; pixels zeroed.
TLMImage* NewImageBlock(const TLMImage& Header, int64_t PerFace) {
    const size_t Bytes = FacesBytes(Header, PerFace);
    // Record and pixels share one allocation, with the pixels right behind the record. The zeroes
    // from calloc are what DecodeImageRLE leaves in place when its code ends early.
    auto* Image = static_cast<TLMImage*>(std::calloc(1, sizeof(TLMImage) + Bytes));
    if (!Image) return nullptr;
    *Image = Header;
    // Copying Header also copied its pixel pointer, count and storage bits, which belong to
    // another record. They are replaced here, and the run-length bit goes because the new pixels
    // are raw.
    Image->Data = ImagePixelsAfter(Image);
    Image->RefCount = 0;
    Image->StrFlgs = uint16_t((Header.StrFlgs & ~(SF_StorageMask | SF_RunLength)) | SF_OneBlock);
    Image->ImgMemSz = int32_t(PerFace);
    Image->CodedSz = 0;
    return Image;
}

// Copies each face of Source (face stride Source.ImgMemSz) to Out (face stride OutStride); bytes
// the source face does not have are zeroed.
void CopyFaces(const TLMImage& Source, uint8_t* Out, int64_t OutStride) {
    // The bytes to copy per face, at most what the target face holds. With an OutStride of 64, a
    // 100-byte source face gives 64 bytes, and a 40-byte one gives 40 followed by 24 zeroes.
    const int64_t Have = Source.Data ? std::clamp<int64_t>(Source.ImgMemSz, 0, OutStride) : 0;
    for (int32_t F = 0; F < ImageFaces(Source); ++F) {
        uint8_t* To = Out + F * OutStride;
        if (Have > 0) std::memmove(To, Source.Data + F * int64_t(Source.ImgMemSz), size_t(Have));
        if (OutStride > Have) std::memset(To + Have, 0, size_t(OutStride - Have));
    }
}

}  // namespace

// -- Size rules -----------------------------------------------------------------------------------

int64_t CalcLevelSize(int32_t Width, int32_t Height, uint32_t Format) {
    if (Width <= 0 || Height <= 0) return 0;
    const int64_t W = Width, H = Height;
    if (IsBlockFormat(Format)) {
        // Partly covered blocks count as whole ones: with an edge of 4, a 10 x 6 level takes 3 x 2
        // = 6 blocks.
        const int64_t B = BlockFormatEdge(Format);
        return ((W + B - 1) / B) * ((H + B - 1) / B) * BlockFormatBytes(Format);
    }
    // Bits are rounded up to bytes once for the level, not per row: 5 x 3 pixels of one bit are 15
    // bits, stored in 2 bytes.
    if (Format & PF_Packed) return (W * H * PixelFormatBits(Format) + 7) / 8;
    return W * H * PixelFormatBytes(Format);
}

// The bytes of one face, including its mip levels if it has a chain. At one byte per pixel a 4 x 2
// chain takes 8 + 2 + 1 = 11 bytes.
int64_t CalcImageMemSize(const TLMImage& Image, uint32_t Format) {
    const uint32_t F = OwnFormat(Image, Format);
    int32_t W = Image.Size[0], H = Image.Size[1];
    int64_t Bytes = CalcLevelSize(W, H, F);
    if (!(Image.ImgFlgs & IF_MipChain) || Bytes == 0) return Bytes;
    // The sum is 2 just at 1 x 1, so a long, thin image goes on until its longer side has shrunk
    // to 1 too.
    while (W + H > 2) {
        NextLevel(W, H);
        Bytes += CalcLevelSize(W, H, F);
    }
    return Bytes;
}

// The first level of one face, even when the image has a chain; CopyImage sizes a copy without
// mips by it.
int64_t CalcImageBaseSize(const TLMImage& Image, uint32_t Format) {
    return CalcLevelSize(Image.Size[0], Image.Size[1], OwnFormat(Image, Format));
}

int32_t CountImageLevels(const TLMImage& Image) {
    int32_t W = Image.Size[0], H = Image.Size[1];
    if (W <= 0 || H <= 0) return 0;
    int32_t Levels = 1;
    // Stops at 1 x 1 like CalcImageMemSize, and the two must agree or level offsets would run past
    // the face. A 4 x 2 chain has 3 levels.
    if (Image.ImgFlgs & IF_MipChain)
        for (; W + H > 2; ++Levels) NextLevel(W, H);
    return Levels;
}

int64_t CountImagePixels(const TLMImage& Image) {
    int32_t W = Image.Size[0], H = Image.Size[1];
    if (W <= 0 || H <= 0) return 0;
    int64_t Pixels = int64_t(W) * H;
    if (Image.ImgFlgs & IF_MipChain)
        while (W + H > 2) {
            NextLevel(W, H);
            Pixels += int64_t(W) * H;
        }
    // Unlike the byte sizes above, this covers all faces, which is why MapImagePixels divides it
    // by the face count.
    return Pixels * ImageFaces(Image);
}

TImageLevel GetImageLevel(const TLMImage& Image, int32_t Level, uint32_t Format) {
    const uint32_t F = OwnFormat(Image, Format);
    TImageLevel L;
    // A level outside the chain gives back the TImageLevel as it was constructed.
    if (Level < 0 || Level >= CountImageLevels(Image)) return L;
    L.Width = Image.Size[0];
    L.Height = Image.Size[1];
    // The offset is the sum of the larger levels before this one, counted from the start of a
    // face. In a 4 x 2 chain of one-byte pixels, level 2 starts at 8 + 2 = 10. Callers add the
    // face's own start.
    for (int32_t I = 0; I < Level; ++I) {
        L.Offset += CalcLevelSize(L.Width, L.Height, F);
        NextLevel(L.Width, L.Height);
    }
    L.Bytes = CalcLevelSize(L.Width, L.Height, F);
    return L;
}

// -- Lifecycle ------------------------------------------------------------------------------------

namespace {

// The header of a new image, or false when the size rule gives nothing or too much.
bool MakeHeader(int32_t Width, int32_t Height, uint32_t Flags, uint32_t Format, TLMImage& Header, int64_t& PerFace) {
    if (!ValidEdges(Width, Height)) return false;
    Header = TLMImage{};
    Header.Size[0] = Width;
    Header.Size[1] = Height;
    Header.PixelFormat = Format;
    Header.ImgFlgs = Flags;
    PerFace = CalcImageMemSize(Header);
    // A format without a pixel size gives 0 and is refused here. The upper limit also makes sure
    // that the cast below keeps the value.
    if (PerFace <= 0 || PerFace * ImageFaces(Header) > MaxImageBytes) return false;
    Header.ImgMemSz = int32_t(PerFace);
    return true;
}

}  // namespace

PLMImage CreateImage(int32_t Width, int32_t Height, uint32_t Flags, uint32_t Format) {
    TLMImage Header;
    int64_t PerFace = 0;
    if (!MakeHeader(Width, Height, Flags, Format, Header, PerFace)) return nullptr;
    // Record and pixels are allocated apart, so the pixels can later be resized without moving the
    // record that other handles point to.
    OwnedHeapBytes Pixels = NewPixelBuffer(FacesBytes(Header, PerFace), true);
    auto* Image = static_cast<TLMImage*>(std::malloc(sizeof(TLMImage)));
    // Either allocation may have failed. The record is freed by hand, and free accepts null;
    // Pixels releases its own memory.
    if (!Pixels || !Image) {
        std::free(Image);
        return nullptr;
    }
    *Image = Header;
    // Has to follow the header copy, which would otherwise overwrite the pointer.
    Image->Data = Pixels.release();
    Image->StrFlgs = SF_Separate;
    return PLMImage(Image);
}

PLMImage CreateImageBlock(int32_t Width, int32_t Height, uint32_t Flags, uint32_t Format) {
    // Flags without a field bit get the default one before the header is made, so the size rule
    // and the new record see the same flags.
    if ((Flags & IF_FieldMask) == 0) Flags |= IF_FieldDefault;
    TLMImage Header;
    int64_t PerFace = 0;
    if (!MakeHeader(Width, Height, Flags, Format, Header, PerFace)) return nullptr;
    return PLMImage(NewImageBlock(Header, PerFace));
}

PLMImage CreateImageLike(const TLMImage& Header, int64_t PerFace) {
    // PerFace is the caller's figure and may differ from the size rule for Header's format; it is
    // checked for range alone.
    if (PerFace <= 0 || PerFace * ImageFaces(Header) > MaxImageBytes) return nullptr;
    return PLMImage(NewImageBlock(Header, PerFace));
}

OwnedHeapBytes NewPixelBuffer(size_t Bytes, bool Zeroed) {
    // At least one byte is asked for, since malloc(0) may return null and callers take null as a
    // failure.
    const size_t Size = std::max<size_t>(Bytes, 1);
    return OwnedHeapBytes(static_cast<uint8_t*>(Zeroed ? std::calloc(1, Size) : std::malloc(Size)));
}

// Meant for a record that holds no pixels of its own, as the old Data pointer is simply replaced.
// A false return leaves the record as it was.
bool AllocImagePixels(TLMImage& Image) {
    const int64_t PerFace = CalcImageMemSize(Image);
    if (!ValidEdges(Image.Size[0], Image.Size[1]) || PerFace <= 0 || PerFace * ImageFaces(Image) > MaxImageBytes)
        return false;
    OwnedHeapBytes Pixels = NewPixelBuffer(FacesBytes(Image, PerFace), true);
    if (!Pixels) return false;
    Image.Data = Pixels.release();
    Image.ImgMemSz = int32_t(PerFace);
    Image.StrFlgs = uint16_t((Image.StrFlgs & ~(SF_StorageMask | SF_RunLength)) | SF_Separate);
    Image.CodedSz = 0;
    return true;
}

PLMImage::PLMImage(const PLMImage& Other) : Image(Other.Image) {
    // RefCount counts the handles beyond the first, so a new image has 0 and a copied handle makes
    // it 1. Borrowed records are not counted, as their owner decides how long they live.
    if (Image && ImageStorage(*Image) != SF_Borrowed) ++Image->RefCount;
}

void PLMImage::Reset() {
    // The handle is emptied first, whatever then happens to the record.
    TLMImage* Held = std::exchange(Image, nullptr);
    if (!Held || ImageStorage(*Held) == SF_Borrowed) return;
    // With two handles the count is 1: the first Reset brings it to 0 and leaves, the second
    // brings it to -1 and frees the image.
    if (--Held->RefCount >= 0) return;
    // Separate pixels are freed before the record that points to them; in a one-allocation image
    // they go with the record.
    if (ImageStorage(*Held) == SF_Separate) std::free(Held->Data);
    std::free(Held);
}

void FreeImagePixels(PLMImage& Image) {
    if (!Image) return;
    switch (ImageStorage(*Image)) {
    case SF_OneBlock: {
        // Reallocating can change the record's address, which would leave other handles pointing
        // at the old one.
        LM_ASSERT(Image->RefCount <= 0, "FreeImagePixels: a one-allocation image other handles hold cannot move");
        TLMImage* Record = Image.Detach();
        // If realloc fails, the old block is still valid and stays in use at its old size.
        if (auto* Shrunk = static_cast<TLMImage*>(std::realloc(Record, sizeof(TLMImage)))) Record = Shrunk;
        Image = PLMImage(Record);
        break;
    }
    case SF_Separate: std::free(Image->Data); break;
    case SF_Borrowed:
        // The record is someone else's too: only forget the pixels.
        Image->Data = nullptr;
        return;
    default: break;
    }
    // With the storage bits cleared the record is a bare header, so Reset will free just the
    // record. ImgMemSz keeps its value.
    Image->StrFlgs &= uint16_t(~(SF_StorageMask | SF_RunLength));
    Image->Data = nullptr;
    Image->CodedSz = 0;
}

// Bytes is the new size per face. ImgMemSz and the pixels change together, and a false return
// leaves both as they were.
bool ResizeImagePixels(PLMImage& Image, int32_t Bytes) {
    if (!Image || Bytes < 0 || int64_t(Bytes) * ImageFaces(*Image) > MaxImageBytes) return false;
    // Old and New are totals over the faces. Without pixels Old is 0, so the whole new buffer
    // counts as added.
    const size_t Old = Image->Data ? FacesBytes(*Image, std::max(Image->ImgMemSz, 0)) : 0;
    const size_t New = FacesBytes(*Image, Bytes);
    switch (ImageStorage(*Image)) {
    case SF_OneBlock: {
        LM_ASSERT(Image->RefCount <= 0, "ResizeImagePixels: a one-allocation image other handles hold cannot move");
        // Moves record and pixels in one step. On failure the handle still holds the old,
        // unchanged block.
        auto* Moved = static_cast<TLMImage*>(std::realloc(Image.Get(), sizeof(TLMImage) + New));
        if (!Moved) return false;
        // The old address may be gone after realloc. Detach makes the handle forget it, or the
        // assignment below would try to release it a second time.
        Image.Detach();
        Image = PLMImage(Moved);
        // The stored pointer still refers to the old position of the block, so it is worked out
        // again from the new one.
        Image->Data = ImagePixelsAfter(Image);
        break;
    }
    case SF_Separate: {
        auto* Moved = static_cast<uint8_t*>(std::realloc(Image->Data, std::max<size_t>(New, 1)));
        if (!Moved) return false;
        Image->Data = Moved;
        break;
    }
    default: {
        // Pixels that are not ours stay with their owner; the image gets its own copy.
        OwnedHeapBytes Pixels = NewPixelBuffer(New, true);
        if (!Pixels) return false;
        // Copies what both buffers have room for. The new buffer came zeroed, so this case can
        // return without the clearing below.
        if (Image->Data && Old) std::memcpy(Pixels.get(), Image->Data, std::min(Old, New));
        Image->Data = Pixels.release();
        Image->StrFlgs = uint16_t((Image->StrFlgs & ~SF_StorageMask) | SF_Separate);
        Image->ImgMemSz = Bytes;
        return true;
    }
    }
    // realloc leaves added memory undefined: growing from 100 to 160 bytes clears bytes 100 to
    // 159.
    if (New > Old) std::memset(Image->Data + Old, 0, New - Old);
    Image->ImgMemSz = Bytes;
    return true;
}

// Takes over the buffer after letting go of the old pixels. ImgMemSz is not changed here, so it
// has to describe the new buffer by the time the pixels are read.
void SetImagePixels(PLMImage& Image, OwnedHeapBytes Pixels) {
    if (!Image) return;
    FreeImagePixels(Image);
    Image->Data = Pixels.release();
    Image->StrFlgs = uint16_t((Image->StrFlgs & ~SF_StorageMask) | SF_Separate);
}

// -- Copying --------------------------------------------------------------------------------------

void CopyImageInto(const TLMImage& Source, TLMImage* Target, bool WithMips) {
    const TLMImage Src = Source;   // Target may be Source itself
    *Target = Src;
    // Target is raw memory with room for the record and the pixels behind it; nothing is allocated
    // here. The copied record still names Src's pixels, so the pointer is set anew.
    Target->Data = ImagePixelsAfter(Target);
    Target->RefCount = 0;
    Target->StrFlgs = SF_OneBlock;
    Target->CodedSz = 0;
    if (!WithMips) {
        // The chain flag must go before the size is worked out, or the result would still include
        // the mip levels.
        Target->ImgFlgs &= ~IF_MipChain;
        Target->ImgMemSz = int32_t(CalcImageMemSize(*Target));
    }
    // Faces are read at Src's stride and written at Target's. When a 4 x 2 chain of one-byte
    // pixels loses its mips, 8 of 11 bytes are kept per face, and the second face moves from byte
    // 11 to byte 8.
    CopyFaces(Src, Target->Data, Target->ImgMemSz);
}

namespace {

// Target keeps its separate pixel buffer: resized and filled with Source's faces.
bool CopyIntoSeparate(const TLMImage& Source, TLMImage& Target, bool WithMips, int64_t PerFace) {
    // Resized before the record is touched, so a failure leaves Target whole. The new address is
    // put back after the record copy, which overwrites Data.
    auto* Pixels = static_cast<uint8_t*>(std::realloc(Target.Data, std::max<size_t>(FacesBytes(Source, PerFace), 1)));
    if (!Pixels) return false;
    Target = Source;
    Target.Data = Pixels;
    if (!WithMips) Target.ImgFlgs &= ~IF_MipChain;
    Target.RefCount = 0;
    Target.StrFlgs = uint16_t((Source.StrFlgs & ~(SF_StorageMask | SF_RunLength)) | SF_Separate);
    Target.ImgMemSz = int32_t(PerFace);
    Target.CodedSz = 0;
    CopyFaces(Source, Pixels, PerFace);
    return true;
}

}  // namespace

bool CopyImage(const TLMImage& SourceImage, PLMImage& Target, bool WithMips) {
    const TLMImage* Source = &SourceImage;
    PLMImage Kept;   // holds the source alive when Target was its handle, until the copy is made
    if (Target.Get() == Source) {
        ReportMessage(MK_Error, ImageCopyCaption, "Source and destination image are the same.");
        Kept = std::move(Target);   // the caller's variable gets a new copy; the source is left as it is
    }
    PLMImage Decoded = nullptr;
    // Coded pixels cannot be copied by face size, so the copy is made from a decoded image.
    // Decoded lives to the end of the function and keeps Source valid.
    if (Source->StrFlgs & SF_RunLength) {
        ReportMessage(MK_Error, ImageCopyCaption, "Source image is run length encoded.");
        if (!DecodeImageRLE(*Source, Decoded)) return false;
        Source = Decoded.Get();
    }
    // With mips the stored size is used as it stands, without them the size rule for the first
    // level.
    const int64_t PerFace = WithMips ? Source->ImgMemSz : CalcImageBaseSize(*Source);
    const size_t Bytes = FacesBytes(*Source, PerFace);
    bool Ok = true;
    // An image other handles hold too is theirs as well: this handle lets go of it and gets a new one.
    const bool Shared = Target && ImageStorage(*Target) != SF_Borrowed && Target->RefCount > 0;
    // A missing or shared target is treated like a borrowed one, which sends it to a fresh
    // allocation below.
    const uint16_t Storage = Target && !Shared ? ImageStorage(*Target) : SF_Borrowed;
    if (Storage == SF_Separate) {
        Ok = CopyIntoSeparate(*Source, *Target, WithMips, PerFace);
    } else {
        // One allocation or a bare header is resized; borrowed, shared or missing targets get a new one.
        void* Old = Target && Storage != SF_Borrowed ? Target.Get() : nullptr;
        // With Old null, realloc acts as malloc. If it fails, Target still holds what it held
        // before.
        auto* Block = static_cast<TLMImage*>(std::realloc(Old, sizeof(TLMImage) + Bytes));
        if (Block) {
            if (Old) Target.Detach();   // realloc took the record over
            CopyImageInto(*Source, Block, WithMips);
            Target = PLMImage(Block);
        } else {
            Ok = false;
        }
    }
    return Ok;
}

// -- Stored header --------------------------------------------------------------------------------

void PutImageHeader(const TLMImage& Image, uint8_t* Out) {
    // Fills 32 bytes in little-endian order. The pixel pointer and the coded size are not stored;
    // a reader derives them from the block it loads.
    PutU32(Out + 0, ImageFileTag);
    PutU32(Out + 4, uint32_t(Image.Size[0]));
    PutU32(Out + 8, uint32_t(Image.Size[1]));
    PutU32(Out + 12, uint32_t(Image.Size[2]));
    PutU32(Out + 16, Image.PixelFormat);
    PutU32(Out + 20, Image.ImgFlgs);
    PutU16(Out + 24, uint16_t(Image.RefCount));
    PutU16(Out + 26, Image.StrFlgs);
    PutU32(Out + 28, uint32_t(Image.ImgMemSz));
}

bool GetImageHeader(const uint8_t* Bytes, size_t Count, TLMImage& Header) {
    // The fields below reach up to offset 31, so a shorter block is refused before one is read.
    if (!Bytes || Count < ImageFileHeaderSize) return false;
    Header = TLMImage{};
    Header.Size[0] = int32_t(GetU32(Bytes + 4));
    Header.Size[1] = int32_t(GetU32(Bytes + 8));
    Header.Size[2] = int32_t(GetU32(Bytes + 12));
    Header.PixelFormat = GetU32(Bytes + 16);
    Header.ImgFlgs = GetU32(Bytes + 20);
    // Only the run-length bit is taken over: the storage bits describe how the writer held the
    // image in memory, which means nothing to the loaded one.
    Header.StrFlgs = GetU16(Bytes + 26) & SF_RunLength;
    Header.ImgMemSz = int32_t(GetU32(Bytes + 28));
    return true;
}

// Returns the reason for a refusal, or an empty string when the header can be used. The edges are
// tested first, as the sizes below are computed from them.
std::string CheckImageHeader(const TLMImage& Header, uint64_t DataBytes) {
    const int32_t W = Header.Size[0], H = Header.Size[1];
    if (!ValidEdges(W, H))
        return "image size " + std::to_string(W) + " x " + std::to_string(H) + " is outside 1 to " +
               std::to_string(MaxImageEdge) + ".";
    const int64_t PerFace = CalcImageMemSize(Header);
    if (PerFace <= 0) return "pixel format " + Hex(Header.PixelFormat) + " has no pixel size.";
    if (PerFace * ImageFaces(Header) > MaxImageBytes)
        return "image of " + std::to_string(PerFace * ImageFaces(Header)) + " bytes is too large.";
    // The stored size must match the rule exactly, because later code walks faces by ImgMemSz and
    // levels by the rule.
    if (Header.ImgMemSz != PerFace)
        return "memory size " + std::to_string(Header.ImgMemSz) + " does not match " + std::to_string(PerFace) +
               " for " + std::to_string(W) + " x " + std::to_string(H) + " in format " + Hex(Header.PixelFormat) + ".";
    const uint64_t Need = uint64_t(PerFace) * uint64_t(ImageFaces(Header));
    // Raw pixels must be there in full, while extra bytes at the end are accepted. A coded length
    // says nothing about the decoded one, so DecodeImageRLE reports a shortage instead.
    if (!(Header.StrFlgs & SF_RunLength) && DataBytes < Need)
        return "pixel data is " + std::to_string(DataBytes) + " bytes, " + std::to_string(Need) + " expected.";
    return {};
}

// -- Run-length code ------------------------------------------------------------------------------

int32_t RunLengthUnit(uint32_t Format) {
    // The number of bytes a run repeats as one unit; families not listed repeat single bytes.
    switch (Format & PF_FamilyMask) {
    case 0xC600: return 3;
    case 0xE608: return 4;
    case 0x6208: return 2;
    default: return 1;
    }
}

size_t DecodeRunLength(const uint8_t* In, size_t InSize, uint8_t* Out, size_t OutSize, int32_t Unit) {
    const size_t U = size_t(std::clamp(Unit, 1, 4));
    // Codes up to this limit announce C + 1 literal units, higher ones a repeated unit. For
    // multi-byte units code 62 means 63 literals and code 63 two repeats; for single bytes code 63
    // means 64 literals and code 64 three repeats.
    const uint32_t LiteralLimit = U > 1 ? 256 - RunLengthR : 257 - RunLengthR;   // 62 or 63
    size_t Pos = 0, Done = 0;
    while (Done < OutSize && Pos < InSize) {
        const uint32_t C = In[Pos++];
        if (C <= LiteralLimit) {
            const size_t Want = (C + 1) * U;
            // Cut to what the input still has and the output still takes, so a broken code can
            // neither read nor write past its buffer.
            const size_t Take = std::min({Want, InSize - Pos, OutSize - Done});
            std::memcpy(Out + Done, In + Pos, Take);
            Pos += Take;
            Done += Take;
            continue;
        }
        if (InSize - Pos < U) break;   // the repeated unit itself is cut off
        const uint8_t* Unit0 = In + Pos;
        Pos += U;
        // Code 65 repeats its unit 4 times, which is 12 bytes for a 3-byte unit. The last copy may
        // be cut in the middle of a unit when Out is full.
        for (uint32_t N = C - 61; N > 0 && Done < OutSize; --N) {
            const size_t Take = std::min(U, OutSize - Done);
            std::memcpy(Out + Done, Unit0, Take);
            Done += Take;
        }
    }
    // Less than OutSize when the input ran out first; the caller compares the two.
    return Done;
}

bool DecodeImageRLE(const TLMImage& Image, PLMImage& Result, std::string_view Name) {
    if (Image.ImgMemSz < 0 || int64_t(Image.ImgMemSz) * ImageFaces(Image) > MaxImageBytes) return false;
    PLMImage Decoded(NewImageBlock(Image, Image.ImgMemSz));
    if (!Decoded) return false;
    // One stream covers every face, so a coded cube map never leaves faces unfilled.
    const size_t Want = FacesBytes(Image, Image.ImgMemSz);
    // Missing pixels or a negative coded size count as an empty stream, which gives a black image
    // and a report.
    const size_t Coded = Image.Data ? size_t(std::max(Image.CodedSz, 0)) : 0;
    const size_t Got = DecodeRunLength(Image.Data, Coded, Decoded->Data, Want, RunLengthUnit(Image.PixelFormat));
    // A short stream is reported but still counts as success. False is returned for a bad size or
    // failed allocation, with Result left alone.
    if (Got < Want)
        ReportImage(ImageFileCaption, Name,
                    "run-length code ends after " + std::to_string(Got) + " of " + std::to_string(Want) +
                        " bytes; the rest of the pixels is left black.");
    Result = std::move(Decoded);
    return true;
}

// -- Reading --------------------------------------------------------------------------------------

namespace {

// Turns an owned block (stored header, then PerFace x faces raw bytes) into a one-allocation image
// in place: the record is larger than the stored header, so the pixels move up a little.
TLMImage* TakeOverBlock(TMemoryBlock& Block, const TLMImage& Header, size_t Bytes) {
    static_assert(sizeof(TLMImage) >= ImageFileHeaderSize);
    OwnedHeapBytes Taken = Block.TakeBytes();   // the memory is the image's now
    // If this fails, Taken still owns the old memory and frees it, and Block has already given it
    // up.
    auto* Memory = static_cast<uint8_t*>(std::realloc(Taken.get(), sizeof(TLMImage) + Bytes));
    if (!Memory) return nullptr;
    (void)Taken.release();   // realloc took it over
    // Source and destination overlap, hence memmove. It must run before the record is written,
    // since the record is at least as long as the stored header and could cover the first pixels.
    std::memmove(Memory + sizeof(TLMImage), Memory + ImageFileHeaderSize, Bytes);
    auto* Image = reinterpret_cast<TLMImage*>(Memory);
    *Image = Header;
    Image->Data = ImagePixelsAfter(Image);
    Image->StrFlgs = SF_OneBlock;
    return Image;
}

}  // namespace

bool ImageFromMemBlock(PLMImage& Image, TMemoryBlock& Block, std::string_view Name) {
    TLMImage Header;
    if (!Block.Memory() || !GetImageHeader(Block.Memory(), Block.Size(), Header)) {
        ReportImage(ImageFileCaption, Name,
                    "file of " + std::to_string(Block.Size()) + " bytes is shorter than the 32-byte image header.");
        return false;
    }
    // Cannot wrap below zero, because GetImageHeader refused blocks shorter than the header.
    const uint64_t DataBytes = Block.Size() - ImageFileHeaderSize;
    const std::string Why = CheckImageHeader(Header, DataBytes);
    if (!Why.empty()) {
        ReportImage(ImageFileCaption, Name, Why);
        return false;
    }
    PLMImage Loaded = nullptr;
    if (Header.StrFlgs & SF_RunLength) {
        // Points into Block for the time of the decoding, so Block is emptied afterwards and not
        // before.
        Header.Data = Block.Memory() + ImageFileHeaderSize;
        Header.CodedSz = int32_t(std::min<uint64_t>(DataBytes, uint64_t(MaxImageBytes)));
        if (!DecodeImageRLE(Header, Loaded, Name)) return false;
        Block.Resize(0);
    } else {
        const size_t Bytes = FacesBytes(Header, Header.ImgMemSz);
        // An owned block becomes the image itself, without a second buffer for the pixels.
        if (Block.Owned()) {
            Loaded = PLMImage(TakeOverBlock(Block, Header, Bytes));
        } else {
            // Package views and resources belong to their owner, which may move or drop them.
            Loaded = PLMImage(NewImageBlock(Header, Header.ImgMemSz));
            if (Loaded) {
                std::memcpy(Loaded->Data, Block.Memory() + ImageFileHeaderSize, Bytes);
                Block.Resize(0);
            }
        }
        if (!Loaded) return false;
    }
    // Assigned last, so a failed read leaves the caller's image as it was.
    Image = std::move(Loaded);
    return true;
}

bool ReadImageBlock(PLMImage& Image, TMemoryBlock& Block, int32_t Index, std::string_view Name) {
    bool Ok = false;
    // Index 0 is the native format. InitialiseImages registers it without a reader, so it is
    // handled here and not through the table.
    if (Index == 0) {
        Ok = ImageFromMemBlock(Image, Block, Name);
    } else if (TFormatReadProc Read = GetFileFormatReadProc(FileFormats, Index)) {
        Ok = Read(&Image, Block);
    }
    // The block is emptied whether or not the reader succeeded, so callers cannot use its contents
    // afterwards.
    Block.Resize(0);
    return Ok;
}

bool LoadImageSource(PLMImage& Image, const TDataSource& Source) {
    TMemoryBlock Block;
    switch (Source.SrcType & DS_LocationMask) {
    case DS_File: {
        const std::string Name = GetDataSourceName(Source);
        CStr Ext;
        ExtractExtCStr(Name, Ext);
        const int32_t Index = FileFormats.FindFormat(Ext);
        // The extension is looked up first, so a file of an unknown kind is not read at all.
        if (Index < 0 || !ReadDataSourceFile(Source, Block)) return false;
        return ReadImageBlock(Image, Block, Index, Name);
    }
    case DS_Resource: {
        if (!LoadResourceBlock(Source, Block)) return false;
        // Resources are read as native images; no extension is looked at.
        return ImageFromMemBlock(Image, Block, GetDataSourceName(Source));
    }
    default: return false;
    }
}

int32_t RegisterImageFormat(const CStr& Ext, TFormatReadProc ReadProc, std::string_view Desc) {
    return FileFormats.AddFormat(Ext, ReadProc, Desc);
}

// -- Module start and end -------------------------------------------------------------------------

void InitialiseImages() {
    const CStr Ext = StrToCStr("lmi");
    // Makes a repeated start harmless: with the native format already in front there is nothing to
    // do.
    if (FileFormats.FindFormat(Ext) == 0) return;
    if (FileFormats.Count() == 0) {
        FileFormats.AddFormat(Ext, nullptr, "Lumarch Image");
        return;
    }
    // Readers registered earlier than this module would shift; the native format is always 0.
    TFileFormat Native;
    Native.Ext = Ext;
    Native.Desc = "Lumarch Image";
    // Goes in front, not at the end, as ReadImageBlock takes index 0 for the native format.
    // Formats registered earlier move up by one.
    FileFormats.Formats.insert(FileFormats.Formats.begin(), Native);
}

void FinaliseImages() {
    // Drops the file formats and the pixel converters, although InitialiseImages sets up just the
    // former.
    FileFormats.Free();
    FreePixelFormats();
}

// The engine's one in-memory picture, TLMImage, and its file format (".lmi"). Decoders produce an
// image, the pixel-format converters (LMP_PixelFormats) change its format, the mip-map and
// resampling code reshapes it, textures and the icon atlas consume it. This unit owns:
//   - the record, its storage kinds, PLMImage (the counted handle that holds one), and the
//     memory-size rules (mip chains, cube maps, packed and block-compressed formats);
//   - the 32-byte stored header and its checks, and the run-length code of stored pixels;
//   - creating, copying and resizing images and their pixel buffers; taking over a memory block;
//     loading from a data source (file by extension through FileFormats, or executable resource);
//   - entry 0 of FileFormats ("lmi"), registered by InitialiseImages.
//
// Pixel data: one face is the levels one after another, largest first, each width x height pixels
// in rows without padding (row 0 is the bottom row as GL samples it); each next level halves width
// and height (a 1 stays 1) until both are 1. A cube map holds six faces of ImgMemSz bytes in a row.
//
// Ownership: a PLMImage handle holds an image; the image is freed when its last handle goes.
//
// Threads: images have no locks; an image belongs to one thread at a time. FileFormats is filled
// at module start on the main thread and only read afterwards, so any thread may load images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/data/LM_DataSource.h"
#include "core/data/LM_FileFormats.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/names/LM_Names.h"

// -- Flags ----------------------------------------------------------------------------------------

// ImgFlgs. Bits not named here are texture parameters the texture unit merges in when binding.
inline constexpr uint32_t IF_MipChain = 0x00080000;      // a mip chain follows the first level
inline constexpr uint32_t IF_ShapeMask = 0x70000000;     // texture shape, bits 28-30
inline constexpr uint32_t IF_CubeMap = 0x40000000;       // shape 4: six faces of ImgMemSz bytes
inline constexpr uint32_t IF_FieldMask = 0x00C00000;     // bits 22-23: CreateImageBlock makes 0 into 2
inline constexpr uint32_t IF_FieldDefault = 0x00800000;

// StrFlgs: who owns what (StrFlgs & SF_StorageMask), and the coded state.
inline constexpr uint16_t SF_HeaderOnly = 0x0000;   // only the header allocation is owned
inline constexpr uint16_t SF_OneBlock = 0x1000;     // header and pixels are one allocation
inline constexpr uint16_t SF_Separate = 0x2000;     // the pixels are a separate allocation
inline constexpr uint16_t SF_Borrowed = 0x3000;     // header and pixels belong to someone else
inline constexpr uint16_t SF_StorageMask = 0x3000;
inline constexpr uint16_t SF_RunLength = 0x4000;    // Data holds CodedSz bytes of run-length code

// -- The record -----------------------------------------------------------------------------------

// A plain record, held through PLMImage. Every allocation an image owns comes from std::malloc and is
// freed by the image unit. In one allocation (SF_OneBlock) the pixels start right after the record:
// Data == ImagePixelsAfter(Image).
struct TLMImage {
    uint8_t* Data = nullptr;        // the pixel bytes (pointer-sized; the stored tag takes its place)
    int32_t Size[3] = {0, 0, 1};    // width, height, depth (depth 1; never part of a size rule)
    uint32_t PixelFormat = 0;       // LMP_PixelFormats code
    uint32_t ImgFlgs = 0;
    int16_t RefCount = 0;           // handles beyond the first; freed when the last handle goes
    uint16_t StrFlgs = 0;
    int32_t ImgMemSz = 0;           // bytes of one face's pixels, mip chain included
    int32_t CodedSz = 0;            // with SF_RunLength: bytes of code at Data; otherwise 0
};

// A counted reference to an image: the one way to hold one. Copying a handle adds a reference
// (RefCount + 1); destroying, resetting or assigning over one drops it (RefCount - 1), and below 0
// the image is freed by its storage. A record marked SF_Borrowed belongs to whoever made it: its
// handles neither count nor free it, so one such record (a placeholder) may be shared by threads.
class PLMImage {
public:
    PLMImage() = default;
    PLMImage(std::nullptr_t) {}
    // Takes over the one reference a record comes with: an image the image unit allocated, or a
    // record of the caller's marked SF_Borrowed.
    explicit PLMImage(TLMImage* Record) : Image(Record) {}
    PLMImage(const PLMImage& Other);
    PLMImage(PLMImage&& Other) noexcept : Image(std::exchange(Other.Image, nullptr)) {}
    PLMImage& operator=(PLMImage Other) noexcept {
        std::swap(Image, Other.Image);
        return *this;
    }
    ~PLMImage() { Reset(); }

    TLMImage* Get() const { return Image; }
    TLMImage* operator->() const { return Image; }
    TLMImage& operator*() const { return *Image; }
    explicit operator bool() const { return Image != nullptr; }
    friend bool operator==(const PLMImage& A, const PLMImage& B) { return A.Image == B.Image; }
    friend bool operator==(const PLMImage& A, std::nullptr_t) { return A.Image == nullptr; }

    // Drops the reference now; the handle becomes empty.
    void Reset();
    // The record, no longer held by this handle and not released: for the image unit, whose
    // reallocations move a record (it wraps the moved record in a new handle).
    TLMImage* Detach() { return std::exchange(Image, nullptr); }

private:
    TLMImage* Image = nullptr;
};

inline uint8_t* ImagePixelsAfter(TLMImage* Image) { return reinterpret_cast<uint8_t*>(Image + 1); }
inline uint8_t* ImagePixelsAfter(const PLMImage& Image) { return ImagePixelsAfter(Image.Get()); }
inline int32_t ImageFaces(const TLMImage& Image) {
    return (Image.ImgFlgs & IF_ShapeMask) == IF_CubeMap ? 6 : 1;
}
inline uint16_t ImageStorage(const TLMImage& Image) { return Image.StrFlgs & SF_StorageMask; }

// -- Size rules -----------------------------------------------------------------------------------

// Bytes of one w x h level in Format: block-compressed formats round to whole blocks, packed
// formats to whole bytes, others take whole bytes per pixel. 0 for a size or format of nothing.
int64_t CalcLevelSize(int32_t Width, int32_t Height, uint32_t Format);
// Bytes of one face for the image's width and height in Format (0 = the image's own), with every
// further level when IF_MipChain is set: while width + height > 2, each dimension above 1 halves.
int64_t CalcImageMemSize(const TLMImage& Image, uint32_t Format = 0);
// The same for the first level alone (IF_MipChain ignored).
int64_t CalcImageBaseSize(const TLMImage& Image, uint32_t Format = 0);
// Pixels of all levels of all faces: how many pixels a converter processes.
int64_t CountImagePixels(const TLMImage& Image);
// 1 without a mip chain; otherwise the levels down to 1 x 1.
int32_t CountImageLevels(const TLMImage& Image);

// Where one level lies within a face (Format 0 = the image's own).
struct TImageLevel {
    int32_t Width = 0, Height = 0;
    int64_t Offset = 0;   // from the start of the face
    int64_t Bytes = 0;
};
TImageLevel GetImageLevel(const TLMImage& Image, int32_t Level, uint32_t Format = 0);

// -- Lifecycle ------------------------------------------------------------------------------------

// The largest width or height an image may have (bigger images are refused, never allocated).
inline constexpr int32_t MaxImageEdge = 32768;

// A header (depth 1, RefCount 0) and a separate pixel buffer (SF_Separate) of CalcImageMemSize
// bytes, six times that for a cube map. Pixels are zeroed. nullptr for a width or height outside
// 1..MaxImageEdge or a format of no bytes.
PLMImage CreateImage(int32_t Width, int32_t Height, uint32_t Flags, uint32_t Format);
// The same in one allocation (SF_OneBlock); bits 22-23 of Flags become 2 when they are 0.
PLMImage CreateImageBlock(int32_t Width, int32_t Height, uint32_t Flags, uint32_t Format);
// A one-allocation image (SF_OneBlock) with a copy of Header (RefCount 0, not coded) and PerFace
// zeroed bytes per face; nullptr for a size of no bytes or too many.
PLMImage CreateImageLike(const TLMImage& Header, int64_t PerFace);
// For a filled-in header that owns no pixels: ImgMemSz computed, a new zeroed separate buffer.
bool AllocImagePixels(TLMImage& Image);
// A separate pixel buffer of Bytes bytes (at least 1 allocated), zeroed when asked: for code that
// fills new pixels before they replace an image's own (SetImagePixels). nullptr when out of memory.
OwnedHeapBytes NewPixelBuffer(size_t Bytes, bool Zeroed);
// Pixels become the image's separate pixel buffer (SF_Separate); what it owned before is freed
// first (one allocation: the record shrinks to itself, Image may move). ImgMemSz is not changed.
// Borrowed pixels are left to their owner; a borrowed record becomes SF_Separate too, so from
// then on its handles free it: only a record its owner gives up (a std::malloc one) may take this.
void SetImagePixels(PLMImage& Image, OwnedHeapBytes Pixels);
// SF_OneBlock (held by this handle alone): the allocation shrinks to the record (Image may move);
// SF_Separate: the buffer is freed. Then the storage bits are cleared and Data is nullptr.
// Borrowed pixels are left alone.
void FreeImagePixels(PLMImage& Image);
// ImgMemSz := Bytes per face; the pixel memory is resized to match (Image may move). Borrowed
// pixels stay with their owner: a new separate buffer is made. New bytes are zeroed.
bool ResizeImagePixels(PLMImage& Image, int32_t Bytes);

// -- Copying --------------------------------------------------------------------------------------

// Target is an allocation with room for the record and the pixels. The header is copied, Data
// := the bytes after the record, RefCount 0, SF_OneBlock; WithMips false clears IF_MipChain and
// copies the first level of each face only.
void CopyImageInto(const TLMImage& Source, TLMImage* Target, bool WithMips);
// Copies Source into Target, reusing Target's storage where it can (Target may move; nullptr, a
// borrowed image or one other handles hold too gets a new allocation, the others keep theirs). Copying an image onto itself, or a run-length coded
// source, is reported (caption "Image copy") and still yields an independent decoded copy.
bool CopyImage(const TLMImage& Source, PLMImage& Target, bool WithMips);

// -- Stored header --------------------------------------------------------------------------------

inline constexpr uint32_t ImageFileTag = 0x1D2D3DC6;
inline constexpr uint32_t ImageFileHeaderSize = 32;

// The 32 bytes as stored, little-endian, with the tag in place of the pixel pointer.
void PutImageHeader(const TLMImage& Image, uint8_t* Out);
// Reads the 32 bytes into Header (Data nullptr, RefCount 0, CodedSz 0; only SF_RunLength of the
// stored StrFlgs is kept). False when fewer than 32 bytes are given. Nothing is checked.
bool GetImageHeader(const uint8_t* Bytes, size_t Count, TLMImage& Header);
// "" when Header describes an image the engine can hold with DataBytes bytes after the header;
// otherwise why not: width or height outside 1..MaxImageEdge, a format of no bytes, ImgMemSz
// unequal to CalcImageMemSize, or raw pixels shorter than ImgMemSz times the faces.
std::string CheckImageHeader(const TLMImage& Header, uint64_t DataBytes);

// -- Run-length code ------------------------------------------------------------------------------

// Packets open with a control byte c. Units of 2, 3 or 4 bytes: c <= 62 is c + 1 literal units,
// c >= 63 one unit repeated c - 61 times. Byte units: c <= 63 is c + 1 literal bytes, c >= 64 one
// byte repeated c - 61 times. Both limits come from RunLengthR.
inline constexpr int32_t RunLengthR = 194;
// The unit size of Format: 3 for three-byte colour, 4 for colour with alpha, 2 for luminance with
// alpha, otherwise 1 (compared with the format masked with $800CFFFF).
int32_t RunLengthUnit(uint32_t Format);
// Decodes In until OutSize bytes are produced or the code ends; a packet that would pass OutSize
// is cut there, and a packet cut short by the end of the code keeps what it has. Returns the bytes
// produced (the rest of Out is untouched).
size_t DecodeRunLength(const uint8_t* In, size_t InSize, uint8_t* Out, size_t OutSize, int32_t Unit);
// Decodes a coded image (SF_RunLength, CodedSz bytes at Data) into a new one-allocation image of
// ImgMemSz bytes per face (every face is decoded from one stream) and releases what Result held.
// A stream that ends early leaves the missing pixels zero and is reported (caption "Image file",
// with Name when given).
bool DecodeImageRLE(const TLMImage& Image, PLMImage& Result, std::string_view Name = {});

// -- Reading --------------------------------------------------------------------------------------

// A stored image in Block becomes Image (releasing what it held). Owned heap blocks are taken
// over without a second allocation; borrowed memory (a package entry view, a resource) is copied,
// since its owner may move or drop it. A header CheckImageHeader refuses is reported with Name
// (caption "Image file") and the call returns false with Image and Block unchanged. On success
// Block is emptied.
bool ImageFromMemBlock(PLMImage& Image, TMemoryBlock& Block, std::string_view Name = {});
// Block's bytes as FileFormats entry Index: 0 the native image (refusals reported with Name),
// otherwise the entry's registered reader; false without one. Block is emptied either way.
bool ReadImageBlock(PLMImage& Image, TMemoryBlock& Block, int32_t Index, std::string_view Name);
// A file (DS_File, by its extension through FileFormats; index 0 is the native format) or an
// executable resource (DS_Resource). False, with Image unchanged, when nothing could be read or
// the data was refused.
bool LoadImageSource(PLMImage& Image, const TDataSource& Source);
// FileFormats.AddFormat. A ReadProc gets the address of a PLMImage variable and the file's bytes.
int32_t RegisterImageFormat(const CStr& Ext, TFormatReadProc ReadProc, std::string_view Desc);

// -- Module start and end -------------------------------------------------------------------------

// Registers "lmi" ("Lumarch Image", no reader) as entry 0 of FileFormats. Repeated calls do nothing.
void InitialiseImages();
// Frees FileFormats and the pixel-format table.
void FinaliseImages();

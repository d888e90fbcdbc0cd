// Item pictures as the item windows see them: handles to a shared, counted cache of pictures, one
// per item and appearance, each with its footprint, drawn at a point and hit-tested by its
// opacity. The containers, the drag and the windows hold handles and call only this interface;
// behind it stands the rendered icon cache (QV_ItemIcons.h) unless a test sets a cache of its own.
//
// Handles: 0 is no picture. A handle stays valid until its last holder releases it.
//
// Threads: the main thread.
#pragma once

#include <cstdint>

#include "core/maths/LM_Vectors.h"

// The appearance bits a container passes when it asks for a picture: the state without its top
// four bits (the hand and quality marks never change a picture).
inline constexpr uint32_t PictureStateBits = 0x0FFFFFFF;

class TItemPictures {
public:
    virtual ~TItemPictures() = default;

    // The cache made ready (first use); later calls do nothing.
    virtual void Ensure() = 0;
    // A handle (one more holder) of the item's picture in this appearance; 0 when the item has no
    // picture (no database entry, no item record, no model).
    virtual uint32_t Add(uint32_t UID, uint32_t State) = 0;
    // One holder fewer: 0 for a handle that names nothing (nothing changes), 1 when holders
    // remain, 2 when it was the last and the picture went. The variable is set to 0 when the
    // result is 1 or 2.
    virtual int32_t Release(uint32_t& Handle) = 0;
    // As Release, but only for pictures that follow the item's depletion; any other picture is
    // left cached (result 0, handle kept). Windows that reopen often keep ordinary pictures.
    virtual int32_t ReleaseIfDepletionKeyed(uint32_t& Handle) = 0;
    // The item a handle pictures; 0 for a handle that names nothing.
    virtual uint32_t ItemUID(uint32_t Handle) const = 0;
    // Half the visible picture's width and height, plus one GUI unit: the item's footprint.
    virtual TA2i Extent(uint32_t Handle) const = 0;
    // The edge of an icon cell in pixels (GUI unit x 40).
    virtual int32_t IconSize() const = 0;
    // Draws the picture with its top-left corner at (X, Y) of the current GUI origin, faded with
    // the GUI's opacity.
    virtual void Draw(uint32_t Handle, int32_t X, int32_t Y) = 0;
    // True when the picture is opaque at icon pixel (X, Y).
    virtual bool IsHit(uint32_t Handle, int32_t X, int32_t Y) const = 0;
    // While batching, new pictures are not uploaded one by one; EndBatch uploads once.
    virtual void BeginBatch() = 0;
    virtual void EndBatch(bool AnyAdded) = 0;
};

// The pictures every item window uses: the rendered icons unless another cache was set.
TItemPictures& ItemPictures();
// Sets the cache (borrowed; it must outlive every window); null goes back to the rendered icons.
void SetItemPictures(TItemPictures* Pictures);

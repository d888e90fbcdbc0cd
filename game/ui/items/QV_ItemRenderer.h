// The item renderer: pictures of items made from their 3D models. An item's model is read from the
// objects package into a private scene that holds nothing else, framed by a camera looking along -x,
// rendered at twice the icon size with bloom (colour; the bloom worked out over the bytes read back,
// QV_ItemBloom.h) and a coverage pass (alpha) on black, one pass each (the downsample supersamples),
// downsampled to the icon size with the Kaiser filter, and its alpha thickened so thin parts (a
// blade seen edge-on) stay visible at icon size. The model's nodes are consumed by each render.
//
// TItemModelPictures is the program's TItemPictureMaker: it looks the item up (item record, model
// name, the objects package), reads the model, dims a depletion-keyed item's lights, and renders.
//
// Owns: the private scene, its material manager (the project's material libraries), the view, the
// coverage renderer and both images. Threads: main thread, GL context current.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/gl/LM_OpenGL.h"
#include "core/images/LM_Images.h"
#include "core/maths/LM_Vectors.h"
#include "game/ui/items/QV_ItemIcons.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/nodes/LM_SceneNodes.h"

class T3DView;
class TAlphaRenderer;
class TFrameBuffer;
class TMaterialManager3;
class TScene;
struct TSceneMaterials;

// Where the time of the last picture went, in milliseconds (the benchmark prints them). Bloom is
// part of Render: from the colour pass's last drawing call to the bloomed picture's bytes, the wait
// for the rasteriser to finish the colour included.
struct TItemRenderTimes {
    double Read = 0, Render = 0, Downsample = 0, Thicken = 0, Bloom = 0;
};

class TItemRenderer {
public:
    explicit TItemRenderer(int32_t IconSize);
    ~TItemRenderer();
    TItemRenderer(const TItemRenderer&) = delete;
    TItemRenderer& operator=(const TItemRenderer&) = delete;

    // The view and both images follow a new icon edge.
    void UpdateSize(int32_t IconSize);
    // Reads an item model (content bytes, Name in messages) into the private scene: its top-level
    // nodes, not yet appended. False, with Error, when the content is refused or has no top node.
    bool ReadModel(const uint8_t* Bytes, size_t Size, const std::string& Name, std::vector<OwnedNode>& Nodes, std::string& Error);
    // Renders Nodes (consumed) into SImg: framed with margin (Zoom: tightly), measured into ItmExt,
    // rendered into RImg, downsampled and thickened. False, with Error, when nothing could be
    // rendered (SImg is then cleared, never left holding an earlier item's picture).
    bool RenderItem2(std::vector<OwnedNode> Nodes, bool Zoom, std::string& Error);

    TScene& Scene() { return *ItemScene; }
    TMaterialManager3& Materials() { return *Manager; }
    T3DView& View() { return *ItemView; }

    PLMImage RImg;                 // 2 x icon size square, RGBA8: the render
    PLMImage SImg;                 // icon size square, RGBA8: the finished picture
    TA2f ItmExt{};                 // the last item's width and height in SImg, pixels
    TItemRenderTimes Times;        // of the last RenderItem2 (Read: of the last ReadModel)
    // The bloom as the view draws it with the rasteriser, rather than worked out over the read-back
    // bytes (QV_ItemBloom.h): the tests compare the two.
    bool GPUBloom = false;

private:
    // The view into RImg, drawn in the renderer's own off-screen buffer: colour with bloom, alpha
    // from a coverage pass. False, with Error, without a renderer or an off-screen buffer.
    bool RenderPicture(std::string& Error);
    bool MakeTarget(int32_t W, int32_t H);   // the off-screen buffer at W x H (made again at a new size)
    void ReleaseTarget();

    int32_t Size = 0;
    std::unique_ptr<TSceneMaterials> Parked;   // what the manager writes to after the scene goes
    std::unique_ptr<TMaterialManager3> Manager;
    std::unique_ptr<TScene> ItemScene;
    std::unique_ptr<T3DView> ItemView;
    std::unique_ptr<TAlphaRenderer> Coverage;   // the coverage pass's renderer, kept with its programs
    std::unique_ptr<TFrameBuffer> Target;   // colour and depth render buffers of the picture's size
    GLuint ColourRB = 0, DepthRB = 0;
    bool TargetSRGB = false;
};

// The item pictures the program shows: item record -> model in the objects package -> renderer.
class TItemModelPictures : public TItemPictureMaker {
public:
    TItemModelPictures();
    ~TItemModelPictures() override;
    void SetIconSize(int32_t IconSize) override;
    // False (reported through the message sink with the item and the model) when the item has no
    // item record, the model is missing from the objects package or refused, or the renderer
    // cannot run (no GL context).
    bool MakePicture(uint32_t UID, uint32_t Key, TItemPicture& Out) override;
    TItemRenderer* Renderer() { return ItemRender.get(); }   // null until the first picture

private:
    int32_t Size = 0;
    std::unique_ptr<TItemRenderer> ItemRender;
};

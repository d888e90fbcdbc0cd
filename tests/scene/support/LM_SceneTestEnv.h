// What the scene tests share: the node tables set up once per test program with messages caught
// (by core/LM_CatchSink.h unless a test brings its own sink), and vertex streams made from vectors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/LM_CatchSink.h"
#include "core/base/LM_MessageSink.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"

class TSceneTestEnv : public ::testing::Environment {
public:
    // Messages go to Sink for the whole program; null leaves the default sink in place.
    explicit TSceneTestEnv(TMessageSinkProc Sink = CatchSink) : Sink(Sink) {}
    void SetUp() override {
        if (Sink) MessageSink = Sink;
        InitialiseSceneNodes();
    }
    void TearDown() override { FinaliseSceneNodes(); }

private:
    TMessageSinkProc Sink;
};

// A stream of Items; the element size of DatFlg's form must be that of T.
template <class T>
TVertexData MakeStream(uint32_t DatFlg, int32_t VMap, uint32_t MapFlg, const std::vector<T>& Items) {
    TVertexData S;
    S.DatFlg = DatFlg;
    S.VMap = VMap;
    S.MapFlg = MapFlg;
    S.Allocate(int32_t(Items.size()));
    EXPECT_EQ(size_t(VertexDataElementSize(DatFlg)), sizeof(T));
    if (!Items.empty()) std::memcpy(S.Data.get(), Items.data(), Items.size() * sizeof(T));
    return S;
}

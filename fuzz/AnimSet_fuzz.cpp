// Feeds bytes to the animation-set reader as a whole .lsq file, then walks what it kept the way a
// body does: every set's table entry, every key's records up to the parts per key, and the handle
// assignment onto a copy-shaped body. A count the reader trusts shows up as an overread, a huge
// allocation or a leak; a master chain it follows forever shows up as a hang or a stack overflow.
#include <cstdint>
#include <memory>
#include <vector>

#include "characters/body/QV_AnimSets.h"
#include "fuzz/LM_FuzzStart.h"

namespace {

class TAnyParts : public TAnimBodyParts {
public:
    bool IsBodyPart(const T3DNode& Node) const override { return Node.PhysObj != nullptr; }
    void CopyRefPhysics(T3DNode&, const T3DNode&) override {}
    void CopyScale(T3DNode&, const T3DNode&) override {}
    void InitialiseConstraints(T3DNode&) override {}
};

// A small body of rigid parts: a root with three children, one of them with a child.
std::unique_ptr<T3DNode> Body() {
    auto Part = [](float X, float Y) {
        auto N = std::make_unique<T3DNode>();
        N->PhysObj = std::make_unique<TPhysicsController>();
        N->PhysObj->PCFlags = 0x12800000;
        N->LclMat[3] = {X, Y, 0};
        return N;
    };
    auto Root = Part(0, 96);
    Root->AddChild(Part(-8, -8))->AddChild(Part(0, -40));
    Root->AddChild(Part(8, -8));
    Root->AddChild(Part(0, 9));
    return Root;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return StartFuzzer({InitialiseSceneNodes}); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 1u << 20) return 0;
    std::vector<uint8_t> Bytes(Data, Data + Size);   // exactly sized, so overreads are caught
    TMotileAnimSet2 Set;
    Set.Load(Bytes, "fuzz.lsq");
    float Sum = 0;
    for (const TMCSeqSet& S : Set.SeqSet)
        for (int32_t I = 0; I < Set.Sequences; ++I) {
            const TMCSeqData* Q = S.Sequence(I);
            if (S.HasTable() && !Q) __builtin_trap();   // a loaded table has no hole
            if (!Q) continue;
            for (int32_t K = 0; K < Q->nKF; ++K) {
                Sum += Q->KFT[size_t(K)] + Q->KPos[size_t(K)][1];
                for (int32_t P = 0; P < Set.PartsPerKey; ++P) Sum += Q->KF[size_t(K)][size_t(P)].Rot[3];
            }
        }
    TAnyParts Parts;
    std::unique_ptr<T3DNode> B = Body();
    Set.AssignHandles(*B, Parts);
    Set.RebuilMotileConstraints(*B, Parts);
    volatile float Keep = Sum;
    (void)Keep;
    return 0;
}

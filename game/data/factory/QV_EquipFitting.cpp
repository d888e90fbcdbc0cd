// Worn items fitted to the body's parts: which layers of which garments show, which naked parts stay
// visible, which of a garment's variant pieces fit the clothes over it, and which garment gives a
// part its armour sound. The chosen pieces are copied, merged into the skin and let go again.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "core/base/LM_MessageSink.h"
#include "core/data/LM_DataManager.h"
#include "game/data/factory/QV_CharacterFactory.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "physics/bodies/LM_Dynamics.h"
#include "scene/animation/LM_Morphing.h"
#include "scene/animation/LM_Skinning.h"
#include "scene/meshes/LME_MeshTools.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"

namespace {

uint64_t LayerByte(uint64_t M, int32_t J) { return (M >> (8 * J)) & 255; }

// The nodes of one item's pieces chosen for the current fit.
std::unordered_set<const T3DNode*> ChosenPieces;

void ForEachPieceNode(T3DNode& N, const std::function<void(T3DNode&)>& Do) {
    Do(N);
    for (const auto& C : N.ChildList()) ForEachPieceNode(*C, Do);
}

// An instance of Master that keeps only its chosen children (recursively): the master's handle,
// local and world matrices; a mesh gets parts of its own.
OwnedNode ChosenCopy(T3DNode& Master) {
    OwnedNode N = Master.CreateInstance();
    if (!N) return nullptr;
    N->ObjHandle = Master.ObjHandle;
    N->LclMat = Master.LclMat;
    N->WrlMat = Master.WrlMat;
    if (auto* M = dynamic_cast<TMesh*>(N.get())) {
        MakeMeshUnique(*M);
        M->ObjFlag |= 0x4000;
        // The master's morph binding comes along: the copy is a master of its own now.
        if (const auto* Out = dynamic_cast<const TMorphOutput*>(Master.ExtData.get())) {
            auto Copy = std::make_unique<TMorphOutput>();
            Copy->Block = Out->Block;
            M->ExtData = std::move(Copy);
        }
    }
    N->PhysObj.reset();
    N->ObjHandle = Master.ObjHandle;
    N->WrlMat = Master.WrlMat;
    for (const auto& C : Master.ChildList())
        if (ChosenPieces.count(C.get()))
            if (OwnedNode Sub = ChosenCopy(*C)) {
                const P3DNode Raw = N->AddChild(std::move(Sub));
                Raw->WrlMat = C->WrlMat;
            }
    return N;
}

// The outermost layer an apparel block uses: the highest byte set in any positive SlotUse.
int32_t ApparelLayer(const TCApparel& A) {
    int32_t Top = 0;
    for (const int64_t U : A.SlotUse)
        if (U > 0)
            for (int32_t J = 7; J > Top; --J)
                if (LayerByte(uint64_t(U), J)) {
                    Top = J;
                    break;
                }
    return Top;
}

}  // namespace

TItemFit FitItemMasks(const TCApparel& A, uint32_t PartMask, const std::array<uint64_t, BodyParts>& SltCov) {
    TItemFit F;
    for (int32_t P = 1; P <= BodyParts; ++P) {
        const size_t K = size_t(P - 1);
        const int64_t Use = A.SlotUse[K];
        if (Use <= 0 || !(PartMask & (1u << K))) continue;
        uint64_t Acc = 0;
        for (int32_t J = 7; J >= 0; --J) {
            const uint64_t U = LayerByte(uint64_t(Use), J);
            if (!U) continue;
            if (P == BodyPartShoulder) F.Shoulder = std::max(F.Shoulder, J);
            F.Use[K] |= U;
            for (int32_t Outer = J + 1; Outer <= 7; ++Outer) F.Cov[K] |= LayerByte(SltCov[K], Outer) & ~Acc & U;
            Acc |= U;
        }
        F.Vis[K] = F.Use[K] & ~F.Cov[K];
    }
    return F;
}

void TCharacterFactory::AssignNamedParts(T3DNode& Node) {
    const int32_t P = PiecePart(Node.Name);
    Node.ObjHandle = P > 0 ? P : ItemPlainNode;
    if (P > 0) {
        AssignPartMask |= 1u << (P - 1);
        if (const P3DNode Body = RPart[size_t(P - 1)]) {
            // The piece sits where the race's part does: its local matrix taken against its parent.
            TA4x3f ParentInv = IdentityMat4x3;
            if (Node.Parent) InvertAffine4x3(ParentInv, Node.Parent->WrlMat);
            MulMat4x3(Node.LclMat, Body->WrlMat, ParentInv);
            Node.Updatematrices();
        }
    }
    for (const auto& C : Node.ChildList()) AssignNamedParts(*C);
}

void TCharacterFactory::AddItem3(uint32_t ItemID) {
    TCApparel A{};
    if (!GetObjRecord(ItemID, PB_ApparelRec, A)) return;
    TLoadedItem Item;
    Item.iData = A;
    Item.ItmUID = ItemID;
    Item.LyrIdx = ApparelLayer(A);
    Item.MdlName = A.ModelName;
    const auto At = std::find_if(Items.rbegin(), Items.rend(), [&](const TLoadedItem& I) { return I.LyrIdx <= Item.LyrIdx; });
    const auto Where = At.base();
    const auto Cached = std::find_if(ItemCache.begin(), ItemCache.end(), [&](const TLoadedItem& I) { return I.MdlName == A.ModelName; });
    AssignPartMask = 0;
    if (Cached != ItemCache.end()) {
        Item.Nodes = Cached->Nodes;
        for (const P3DNode N : Item.Nodes) AssignNamedParts(*N);
        Item.PartMask = AssignPartMask;
        Items.insert(Where, std::move(Item));
        return;
    }
    if (!Src.Characters) return;
    std::string Name(CStrToPChar(A.ModelName));
    for (char& C : Name) C = char(std::tolower(static_cast<unsigned char>(C)));
    if (!LoadInto(*Src.Characters, StrToCStr(Name), Item.Nodes)) return;
    for (const P3DNode N : Item.Nodes) {
        AssignNamedParts(*N);
        ForEachPieceNode(*N, [](T3DNode& X) {
            if (auto* G = dynamic_cast<TGeometry*>(&X))
                for (const SharedSubObject& S : G->SubObj) {
                    if (!S) continue;
                    S->SOFlags |= SOF_Opaque;
                    // A placeholder stands for a generated material, which is drawn opaque.
                    if (S->Material && S->Material->Name[0] == '&') S->Material->BlendMode = 0;
                }
        });
    }
    Item.PartMask = AssignPartMask;
    ItemCache.push_back(Item);
    Items.insert(Where, std::move(Item));
}

int32_t TCharacterFactory::GetItemNodeScore(T3DNode& Node) {
    const int32_t P = Node.ObjHandle;
    if (P < 1 || P > BodyParts) return -1;
    const uint64_t M = uint64_t(PieceCoverage(Node.Name));
    if ((ItmCov[size_t(P - 1)] & M) < M) return -1;   // a region it needs covered is not
    int32_t Score = std::popcount(M & 15);
    const TBodyPartDesc& D = BodyPart(P);
    for (int32_t L = 0; L < D.Links; ++L) {
        const int32_t C = D.LinkID[size_t(L)];
        if (!ItmVis[size_t(C - 1)]) continue;
        P3DNode Best = nullptr;
        int32_t BestScore = -1;
        for (const auto& Child : Node.ChildList()) {
            if (Child->ObjHandle != C) continue;
            ChosenPieces.erase(Child.get());
            const int32_t S = GetItemNodeScore(*Child);
            if (S > BestScore) {
                BestScore = S;
                Best = Child.get();
            }
        }
        if (!Best) return -1;   // a visible child part without a usable piece fails this piece too
        ChosenPieces.insert(Best);
        Score += BestScore;
    }
    return Score;
}

P3DNode TCharacterFactory::FindBestRoot(const std::vector<P3DNode>& Nodes, int32_t PartID) {
    P3DNode Best = nullptr;
    int32_t BestScore = -1;
    std::function<void(T3DNode&)> Walk = [&](T3DNode& N) {
        if (N.ObjHandle == PartID) {
            const int32_t S = GetItemNodeScore(N);
            if (S > BestScore) {
                BestScore = S;
                Best = &N;
            }
        }
        for (const auto& C : N.ChildList()) Walk(*C);
    };
    for (const P3DNode N : Nodes) Walk(*N);
    // Scoring the others cleared marks below the winner: score it once more to mark its own choice.
    if (Best) {
        GetItemNodeScore(*Best);
        ChosenPieces.insert(Best);
    }
    return Best;
}

void TCharacterFactory::FindItemRoots(const std::vector<P3DNode>& Nodes, int32_t PartID, std::vector<P3DNode>& Roots) {
    const TBodyPartDesc& D = BodyPart(PartID);
    for (int32_t L = 0; L < D.Links; ++L) {
        const int32_t C = D.LinkID[size_t(L)];
        if (!ItmVis[size_t(PartID - 1)] && ItmVis[size_t(C - 1)])
            if (const P3DNode R = FindBestRoot(Nodes, C)) Roots.push_back(R);
        FindItemRoots(Nodes, C, Roots);
    }
}

void TCharacterFactory::FitItem(const TLoadedItem& Item, TSkinController2& Ctrl) {
    const TItemFit Fit = FitItemMasks(Item.iData, Item.PartMask, SltCov);
    ItmUse = Fit.Use;
    ItmCov = Fit.Cov;
    ItmVis = Fit.Vis;
    ShoulderCov = std::max(ShoulderCov, float(Fit.Shoulder));
    for (size_t K = 0; K < size_t(BodyParts); ++K)
        if (PartSnd[K].Mask < int64_t(ItmVis[K])) PartSnd[K] = {int64_t(ItmVis[K]), Item.iData.Sound};
    ChosenPieces.clear();
    std::vector<P3DNode> Roots;
    if (ItmVis[0] > 0)
        if (const P3DNode R = FindBestRoot(Item.Nodes, 1)) Roots.push_back(R);
    FindItemRoots(Item.Nodes, 1, Roots);
    // The chosen pieces copied: the model's masters are bound to the race's morph set once (binding
    // is the costly part), their copies take the binding along.
    std::vector<OwnedNode> Copies;
    std::vector<P3DNode> CopyRoots;
    for (const P3DNode Root : Roots) {
        if (MorphCtrl)
            try {
                ForEachPieceNode(*Root, [&](T3DNode& N) {
                    auto* M = dynamic_cast<TMesh*>(&N);
                    if (!M || PieceBinding[M] == MorphCtrl) return;
                    M->ExtData.reset();
                    MorphCtrl->BuildMorphData(*M);
                    PieceBinding[M] = MorphCtrl;
                });
            } catch (const std::exception&) {
                ReportMessage(MK_Error, "Morpher", "Error processing item morphs.");
            }
        OwnedNode Copy = ChosenCopy(*Root);
        if (!dynamic_cast<TMesh*>(Copy.get())) continue;
        CopyRoots.push_back(Copy.get());
        Copies.push_back(std::move(Copy));
    }
    // The garment's dyed layers join the character's texture job; its placeholders draw the result.
    try {
        AddTextureLayers(Item, CopyRoots);
    } catch (const std::exception&) {
        ReportMessage(MK_Error, "Character assembly", "Error processing equipment layers.");
    }
    for (OwnedNode& Copy : Copies) {
        auto* Mesh = static_cast<TMesh*>(Copy.get());
        const CStr RootName = Mesh->Name;
        if (MorphCtrl) {
            try {
                ApplyMorph(*Mesh);
            } catch (const std::exception&) {
                ReportMessage(MK_Error, "Morpher", "Error processing item morphs.");
            }
        }
        try {
            Ctrl.AddSkinnedNode(*Mesh);
            ForEachPieceNode(*Mesh, [&](T3DNode& N) {
                auto* M = dynamic_cast<TMesh*>(&N);
                if (!M || !(M->ObjFlag & OF_FactorySkinPart)) return;
                M->ObjFlag = (M->ObjFlag | 0x40000 | 0x80000) & ~uint32_t(0x10000 | 0x20000);
                if (!CollapseSkinPart(*SkinMesh, *M, Item.ItmUID)) throw std::runtime_error("refused");
                Fitted.push_back({Item.ItmUID, M->Name});
            });
        } catch (const std::exception&) {
            ReportMessage(MK_Error, "Character assembly", "Error skinning item model: " + std::string(CStrToPChar(RootName)));
        }
    }
    ChosenPieces.clear();
}

void TCharacterFactory::ProcessItems() {
    SltCov.fill(0);
    PartSnd.fill({});
    ShoulderCov = 0;
    NakedMask = 0;
    Fitted.clear();
    for (const TLoadedItem& I : Items)
        for (size_t K = 0; K < size_t(BodyParts); ++K) SltCov[K] |= uint64_t(I.iData.SlotCov[K]);
    if (!SkinMesh || !SkinMesh->GeomCtrl) return;
    auto& Ctrl = static_cast<TSkinController2&>(*SkinMesh->GeomCtrl);
    // Pieces skin against the body's parts: a piece of part p blends with p's neighbours.
    Ctrl.GetNodeList = [this](T3DNode& Node, TDASkinPivot& Pivots) {
        T3DNode* N = &Node;
        if (N->ObjHandle > 0 && N->ObjHandle <= BodyParts && Part[size_t(N->ObjHandle - 1)]) N = Part[size_t(N->ObjHandle - 1)];
        if (N->Parent && (N->Parent->ObjFlag & OF_FactorySkinPart) && dynamic_cast<TMesh*>(N->Parent)) Pivots.push_back({N->Parent, {0, 0, 0}});
        for (const auto& C : N->ChildList())
            if ((C->ObjFlag & OF_FactorySkinPart) && dynamic_cast<TMesh*>(C.get())) Pivots.push_back({C.get(), C->LclMat[3]});
    };
    for (int32_t P = 1; P <= BodyParts; ++P) {
        const size_t K = size_t(P - 1);
        const uint64_t Need = uint64_t(BodyPart(P).CovBits);
        auto* Naked = dynamic_cast<TMesh*>(Part[K]);
        if ((Need & SltCov[K]) < Need && Naked && CollapseSkinPart(*SkinMesh, *Naked, 0)) NakedMask |= 1u << K;
    }
    for (const TLoadedItem& I : Items) FitItem(I, Ctrl);
    Ctrl.GetNodeList = nullptr;
}

// Body chunks of content files: the payload checked and read into a record, the part made from
// it, and the part written back.
#include "characters/body/QV_MotileChunks.h"
#include "characters/body/QV_MotileSounds.h"

#include <bit>
#include <cstring>

#include "core/base/LM_MessageSink.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/bodies/LM_Dynamics_Tools.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"

namespace {

// Little-endian reads that stay inside a span: each fails (false) rather than pass its end.
class TPayload {
public:
    // Holds a view of B and copies nothing, so the bytes must outlive the reader.
    explicit TPayload(std::span<const uint8_t> B) : Bytes(B) {}
    // Builds the value from single bytes by shifting, so neither the host's byte order nor
    // alignment matters: 00 B1 D0 3D gives 0x3DD0B100. On failure V and Pos stay as they were.
    bool U32(uint32_t& V) {
        if (Left() < 4) return false;
        V = 0;
        for (size_t K = 0; K < 4; ++K) V |= uint32_t(Bytes[Pos + K]) << (8 * K);
        Pos += 4;
        return true;
    }
    // Takes over the bit pattern unchanged, so infinities and NaN pass here; rejecting them is
    // left to the callers.
    bool F32(float& V) {
        uint32_t U;
        if (!U32(U)) return false;
        V = std::bit_cast<float>(U);
        return true;
    }
    // The components are read in order and the first failure stops the rest, so a failed call may
    // have filled part of V.
    bool V3(TA3f& V) { return F32(V[0]) && F32(V[1]) && F32(V[2]); }
    // Pos is also moved directly by ParseBodyChunk and can then lie past the end; without the
    // comparison the unsigned subtraction would wrap to a huge count and let reads leave the span.
    size_t Left() const { return Pos < Bytes.size() ? Bytes.size() - Pos : 0; }
    std::span<const uint8_t> Bytes;
    size_t Pos = 0;
};

void PutU32(std::vector<uint8_t>& B, uint32_t V) {
    for (int K = 0; K < 4; ++K) B.push_back(uint8_t(V >> (8 * K)));
}
void PutF32(std::vector<uint8_t>& B, float V) { PutU32(B, std::bit_cast<uint32_t>(V)); }
void PutV3(std::vector<uint8_t>& B, const TA3f& V) {
    for (float F : V) PutF32(B, F);
}

// The longest result is the dollar sign, eight digits and the terminator, 10 characters, so the
// buffer cannot cut it short.
std::string Hex(uint32_t V) {
    char S[16];
    std::snprintf(S, sizeof S, "$%X", V);
    return S;
}

// A count of records of Size bytes after the count, which must fit what the sub-chunk has left.
bool Count(TPayload& P, uint32_t Size, uint32_t Id, uint32_t& N, std::string& Why) {
    if (!P.U32(N)) {
        Why = "sub-chunk " + Hex(Id) + " too short for its count";
        return false;
    }
    // The product is taken in 64 bits: 0x10000000 records of 16 bytes would wrap to 0 in 32 bits
    // and pass. Bytes left over after the records are accepted.
    if (uint64_t(N) * Size > P.Left()) {
        Why = "sub-chunk " + Hex(Id) + " counts " + std::to_string(N) + " records of " + std::to_string(Size) +
              " bytes in " + std::to_string(P.Left());
        return false;
    }
    return true;
}

// Replaces what Out held, so a repeated sub-chunk overrides the earlier one. The coordinates are
// tested here because the rigid-body checks in PartFromRecord are given only R.Body and do not see
// these points.
bool ReadPoints(TPayload& P, uint32_t Id, std::vector<TBodyPointRecord>& Out, std::string& Why) {
    uint32_t N;
    if (!Count(P, 16, Id, N, Why)) return false;
    // Count has shown that N records of 16 bytes are present, which bounds this allocation by the
    // payload's size and lets the reads below ignore their results.
    Out.resize(N);
    for (TBodyPointRecord& R : Out) {
        P.U32(R.Flags);
        P.V3(R.Pos);
        if (!std::isfinite(R.Pos[0]) || !std::isfinite(R.Pos[1]) || !std::isfinite(R.Pos[2])) {
            Why = "a point of sub-chunk " + Hex(Id) + " that is not a number";
            return false;
        }
    }
    return true;
}

// Only the position goes into the point; the record's flag word acts on the whole part, through
// LastPointFlags.
TRBBlncPt PointFrom(const TBodyPointRecord& R) {
    TRBBlncPt P;
    P.lPos = R.Pos;
    return P;
}

void ReadBodyChunk(std::unique_ptr<T3DNode>& Node, TLMCReader& Reader, uint32_t ChunkEnd, bool Root) {
    if (Reader.NoNodeChunks || !Node) return;
    // Taken before the payload is fetched, so that a refusal reports where the payload starts.
    const uint32_t At = Reader.GetStreamPos();
    // An end before the current position gives an empty payload, which ParseBodyChunk then refuses
    // for its short header.
    const std::span<const uint8_t> Payload = Reader.Bytes(ChunkEnd > At ? ChunkEnd - At : 0);
    TBodyChunkRecord R;
    std::string Why;
    if (ParseBodyChunk(Payload, R, Why) && PartFromRecord(R, *Node, Root, Why)) return;
    ReportMessage(MK_Error, "Data error",
                  "Body part " + NodeName(*Node) + " in " + Reader.FileName + " (chunk " + Hex(Root ? CID_CharBodyRoot : CID_CharBodyPart) +
                      " at offset " + std::to_string(At) + ") refused: " + Why + ".");
}

}  // namespace

bool ParseBodyChunk(std::span<const uint8_t> Payload, TBodyChunkRecord& R, std::string& Why) {
    // Starts from an empty record, so a reused R keeps no lists or flag word from an earlier
    // payload.
    R = {};
    TPayload P(Payload);
    // The 92 bytes are 4 + 4 + 48 + 16 + 4 + 16. This one test covers every header read below,
    // which is why their results are not looked at.
    if (Payload.size() < BodyChunkHeaderSize) {
        Why = "a header of " + std::to_string(Payload.size()) + " bytes (" + std::to_string(BodyChunkHeaderSize) + " needed)";
        return false;
    }
    TRigidBodyRecord& B = R.Body;
    P.U32(B.PCFlags);
    P.F32(B.IMass);
    for (TA3f& V : B.IDPoint) P.V3(V);
    for (float& F : B.PrtMass) P.F32(F);
    P.F32(B.Friction);
    // Steps over the reserved bytes, from 76 to 92, where the first sub-chunk begins.
    P.Pos += 16;
    // A sub-chunk header takes 8 bytes; a shorter tail ends the loop and is ignored, not refused.
    while (P.Left() >= 8) {
        uint32_t Id = 0, Size = 0;
        P.U32(Id);
        P.U32(Size);
        // Size is compared with what is left instead of being added to Pos, so a huge value cannot
        // overflow the test.
        if (Size > P.Left()) {
            Why = "sub-chunk " + Hex(Id) + " of " + std::to_string(Size) + " bytes passes the chunk's end";
            return false;
        }
        // S sees this sub-chunk's data alone, so a wrong count inside it cannot reach into the
        // next one. P moves on by the declared size at once, whatever the cases below read of S.
        TPayload S(P.Bytes.subspan(P.Pos, Size));
        P.Pos += Size;
        uint32_t N = 0;
        switch (Id) {
            case CID_RBSpheres:
                S.Pos += 4;
                if (S.Pos > S.Bytes.size()) {
                    Why = "sub-chunk " + Hex(Id) + " too short for its count";
                    return false;
                }
                if (!Count(S, 16, Id, N, Why)) return false;
                // The limit is tested before the resize, so a refused count changes nothing in the
                // list.
                if (N > uint32_t(MaxColSpheres)) {
                    Why = std::to_string(N) + " collision spheres (at most " + std::to_string(MaxColSpheres) + ")";
                    return false;
                }
                B.ColSp.resize(N);
                for (auto& Q : B.ColSp) {
                    // The 16 bytes are kept as they stand in the file. Count has already proved
                    // that N such records fit, so the copy stays inside the span.
                    std::memcpy(Q.data(), S.Bytes.data() + S.Pos, 16);
                    S.Pos += 16;
                }
                break;
            case CID_RBLinks:
                // A link record is 4 + 12 + 12 + 4 + 4 + 4 = 40 bytes.
                if (!Count(S, 40, Id, N, Why)) return false;
                B.Links.resize(N);
                for (TRBLinkRecord& L : B.Links) {
                    S.U32(L.Flags);
                    S.V3(L.LCs);
                    S.V3(L.RCs);
                    S.F32(L.Dst);
                    S.F32(L.Str);
                    S.F32(L.Fric);
                    // Body chunks carry no slide axis: a slider bit here would slide along nothing.
                    L.Flags &= ~uint32_t(LF_Slider);
                }
                break;
            case CID_BodyBalancePoints:
            case CID_BodyGroundAnchors: {
                std::vector<TBodyPointRecord>& Points = Id == CID_BodyBalancePoints ? R.BlncPts : R.BlncAns;
                if (!ReadPoints(S, Id, Points, Why)) return false;
                // Overwritten by each non-empty list in file order: anchors ending in word 5, then
                // balance points ending in word 7, leave 7. An empty list leaves the earlier word
                // standing.
                if (!Points.empty()) R.LastPointFlags = Points.back().Flags;
                break;
            }
            default: break;   // a sub-chunk of another unit or a later version
        }
    }
    return true;
}

// LastPointFlags is not written itself; reading the bytes back derives it again from the points'
// own words.
std::vector<uint8_t> BodyChunkBytes(const TBodyChunkRecord& R) {
    std::vector<uint8_t> B;
    const TRigidBodyRecord& H = R.Body;
    PutU32(B, H.PCFlags);
    PutF32(B, H.IMass);
    for (const TA3f& V : H.IDPoint) PutV3(B, V);
    for (float F : H.PrtMass) PutF32(B, F);
    PutF32(B, H.Friction);
    for (int K = 0; K < 4; ++K) PutU32(B, 0);
    // Appends one sub-chunk: the id, a zero in place of the size, the data from Fill, then the
    // real size patched in at At. The size leaves out its own 4 bytes: two balance points give 4 +
    // 2 * 16 = 36.
    auto Sub = [&](uint32_t Id, auto&& Fill) {
        PutU32(B, Id);
        const size_t At = B.size();
        PutU32(B, 0);
        Fill();
        const uint32_t Size = uint32_t(B.size() - At - 4);
        for (int K = 0; K < 4; ++K) B[At + size_t(K)] = uint8_t(Size >> (8 * K));
    };
    // Empty lists get no sub-chunk; they read back as empty because ParseBodyChunk starts from a
    // cleared record.
    if (!H.ColSp.empty())
        Sub(CID_RBSpheres, [&] {
            PutU32(B, 0);
            PutU32(B, uint32_t(H.ColSp.size()));
            for (const auto& S : H.ColSp) B.insert(B.end(), S.begin(), S.end());
        });
    if (!H.Links.empty())
        Sub(CID_RBLinks, [&] {
            PutU32(B, uint32_t(H.Links.size()));
            for (const TRBLinkRecord& L : H.Links) {
                PutU32(B, L.Flags & ~uint32_t(LF_Slider));
                PutV3(B, L.LCs);
                PutV3(B, L.RCs);
                PutF32(B, L.Dst);
                PutF32(B, L.Str);
                PutF32(B, L.Fric);
            }
        });
    // Anchors are written last, so where both lists hold points the last anchor's word decides the
    // part's flags on reading.
    const std::pair<uint32_t, const std::vector<TBodyPointRecord>*> Lists[] = {{CID_BodyBalancePoints, &R.BlncPts},
                                                                                {CID_BodyGroundAnchors, &R.BlncAns}};
    for (const auto& L : Lists)
        if (!L.second->empty())
            Sub(L.first, [&] {
                PutU32(B, uint32_t(L.second->size()));
                for (const TBodyPointRecord& P : *L.second) {
                    PutU32(B, P.Flags);
                    PutV3(B, P.Pos);
                }
            });
    return B;
}

// Picks the target first, then checks the record, and only then fills the target. A refusal
// therefore leaves an existing part and the node unchanged, and a newly made part is simply
// dropped.
PMotilePart PartFromRecord(const TBodyChunkRecord& R, T3DNode& Node, bool Root, std::string& Why) {
    std::unique_ptr<TMotilePart> Made;
    PMotilePart Into = nullptr;
    if (Root) {
        Made = std::make_unique<TMotileDynamics>();
    } else if (Node.PhysObj) {
        // A part already on the node is filled in place, so pointers to it stay valid.
        Into = dynamic_cast<PMotilePart>(Node.PhysObj.get());
        if (!Into) {
            Why = "the node has a physics object of another kind";
            return nullptr;
        }
    } else {
        Made = std::make_unique<TMotilePart>();
    }
    const uint32_t Kind = Root ? MotileRootFlags : MotilePartFlags;
    std::vector<TSphere> Spheres;
    // The rigid-body record's checks (mass, points, spheres, links) on a scratch body: the part
    // itself is only touched once the whole record passed. The part takes its links from it.
    const std::unique_ptr<TTetraRBD> Checked = BodyFromRecord(R.Body, Spheres, Why);
    if (!Checked) return nullptr;
    // The raw pointer is taken now because Made is empty once it has been handed to Attach, while
    // P is still needed after that.
    PMotilePart P = Made ? Made.get() : Into;
    // The last point's word, if there is one, replaces the header's word entirely; the two are not
    // combined.
    const uint32_t Flags = R.LastPointFlags.value_or(R.Body.PCFlags);
    // The kind byte is the chunk's: a part read as a root is a root whatever the word says.
    P->PCFlags = (Flags & ~uint32_t(PCF_MotileKindMask)) | Kind;
    P->IMass = P->RMass = R.Body.IMass;
    P->Volume = 0;   // weighed by the body's set-up, not by its material
    P->IDPoint = R.Body.IDPoint;
    P->PrtMass = R.Body.PrtMass;
    P->Friction = R.Body.Friction;
    P->Link = std::move(Checked->Link);
    // An existing part may still hold points from before, and the loops below only append.
    P->BlncPt.clear();
    P->BlncAn.clear();
    for (const TBodyPointRecord& B : R.BlncPts) P->BlncPt.push_back(PointFrom(B));
    for (const TBodyPointRecord& B : R.BlncAns) P->BlncAn.push_back(PointFrom(B));
    if (Made) TTetraRBD::Attach(&Node, std::move(Made));
    else P->SetObject(&Node);
    P->SetColSpheres(Spheres);   // checked above: cannot be refused
    return P;
}

// Reads the part without changing it. LastPointFlags stays unset, since the points carry the flag
// word.
TBodyChunkRecord RecordFromPart(const TMotilePart& Part, const T3DNode& Node) {
    TBodyChunkRecord R;
    R.Body = RecordFromBody(Part, Node);
    // Only the authored links: the joint to the parent is made as the body joins a simulation.
    std::erase_if(R.Body.Links, [](const TRBLinkRecord& L) { return (L.Flags & LF_SetUp) != 0; });
    for (TRBLinkRecord& L : R.Body.Links) L.Flags &= ~uint32_t(LF_Slider);
    auto Points = [&](const std::vector<TRBBlncPt>& From, std::vector<TBodyPointRecord>& To) {
        // Every point gets the part's own flags, so whichever point is read last gives the same
        // word back.
        for (const TRBBlncPt& P : From) To.push_back({Part.PCFlags, P.lPos});
    };
    Points(Part.BlncPt, R.BlncPts);
    Points(Part.BlncAn, R.BlncAns);
    return R;
}

void ReadBodyPartChunk(std::unique_ptr<T3DNode>& Node, TLMCReader& Reader, uint32_t ChunkEnd) {
    ReadBodyChunk(Node, Reader, ChunkEnd, false);
}

void ReadBodyRootChunk(std::unique_ptr<T3DNode>& Node, TLMCReader& Reader, uint32_t ChunkEnd) {
    ReadBodyChunk(Node, Reader, ChunkEnd, true);
}

void WriteBodyChunk(TLMCExporter& Writer, T3DNode& Node) {
    // The cast gives null both for a node without a physics object and for one of another kind, so
    // both write nothing.
    const auto* P = dynamic_cast<const TMotilePart*>(Node.PhysObj.get());
    if (!P) return;
    const std::vector<uint8_t> Bytes = BodyChunkBytes(RecordFromPart(*P, Node));
    // A root is also a TMotilePart, so the derived type has to be asked for to choose the id.
    Writer.StartChunk(dynamic_cast<const TMotileDynamics*>(P) ? CID_CharBodyRoot : CID_CharBodyPart);
    Writer.Write(Bytes.data(), uint32_t(Bytes.size()));
    Writer.EndChunk();
}

namespace {

// The writer of body parts' chunks, asked before the physics module's writer of the other physics
// chunks: a body part is a rigid body too, and would be written as a plain one.
bool WriteBodyPartChunk(TLMCExporter& Writer, T3DNode& Node) {
    // False passes the node on to the other writers; true claims it, so its body is written once.
    if (!dynamic_cast<const TMotilePart*>(Node.PhysObj.get())) return false;
    WriteBodyChunk(Writer, Node);
    return true;
}

}  // namespace

void InitialiseMotileBodies() {
    RegisterPhysicsChunkWriter(WriteBodyPartChunk);
    // The lookup keeps a repeated start from registering the same reader twice.
    if (FindExtNodeChunk(CID_CharBodyPart) != ReadBodyPartChunk) RegisterExtNodeChunk(CID_CharBodyPart, ReadBodyPartChunk);
    if (FindExtNodeChunk(CID_CharBodyRoot) != ReadBodyRootChunk) RegisterExtNodeChunk(CID_CharBodyRoot, ReadBodyRootChunk);
}

void FinaliseMotileBodies() {
    UnregisterPhysicsChunkWriter(WriteBodyPartChunk);
    // The id is released only while it still leads to this reader, so a reader registered over it
    // by other code stays in place.
    if (FindExtNodeChunk(CID_CharBodyPart) == ReadBodyPartChunk) UnregisterExtNodeChunk(CID_CharBodyPart);
    if (FindExtNodeChunk(CID_CharBodyRoot) == ReadBodyRootChunk) UnregisterExtNodeChunk(CID_CharBodyRoot);
    ReleaseMotileSounds();
}

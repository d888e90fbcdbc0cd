#include "core/images/LMP_Mipmaps_Kaiser.h"

#include "core/images/LME_ImageUtils.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/maths/LM_Vectors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <span>
#include <vector>

// -- Filters --------------------------------------------------------------------------------------

double BesselI0(double X) {
    const double Half = X / 2;
    double Sum = 1, Term = 1;
    for (int K = 1; K < 500; ++K) {
        Term *= Half / K;
        const double Sq = Term * Term;
        Sum += Sq;
        if (Sq < 1e-16 * Sum) break;
    }
    return Sum;
}

double SincD(double X) {
    if (std::fabs(X) < 1e-4) {
        const double X2 = X * X;
        return 1 + X2 * (X2 / 120 - 1.0 / 6);
    }
    return std::sin(X) / X;
}

TFilter1D MakeKaiserFilter(int32_t Taps, double Cutoff, double Beta) {
    TFilter1D F;
    F.Samples = Taps - 1;
    F.Data.resize(size_t(std::max(Taps, 0)));
    const double H = Taps / 2.0;
    const double I0Beta = BesselI0(Beta);
    for (int32_t K = 0; K < Taps; ++K) {
        const double E = K - H + 0.5;
        const double Q = 1 - (E / H) * (E / H);
        F.Data[size_t(K)] =
            Q < 0 ? 0.0f : float(SincD(std::numbers::pi * Cutoff * E) * BesselI0(Beta * std::sqrt(Q)) / I0Beta);
    }
    NormaliseFilter1D(F);
    return F;
}

TFilter1D MakeBoxFilter(int32_t Taps) {
    TFilter1D F;
    F.Samples = Taps - 1;
    F.Data.assign(size_t(std::max(Taps, 0)), Taps > 0 ? 1.0f / float(Taps) : 0.0f);
    return F;
}

namespace {

// Both filter sets, built one filter at a time on first use. A filter never moves once built, so
// the references handed out stay valid while other threads add filters.
struct TMipFilters {
    std::mutex FiltersMtx;   // guards Kaiser and Box
    std::array<std::unique_ptr<TFilter1D>, MaxMipFilterIndex + 1> Kaiser, Box;
};

TMipFilters& MipFilters() {
    static TMipFilters Filters;
    return Filters;
}

}  // namespace

const TFilter1D& KaiserMipFilter(int32_t Index) {
    Index = std::clamp(Index, 0, MaxMipFilterIndex);
    TMipFilters& F = MipFilters();
    std::scoped_lock Lock(F.FiltersMtx);
    auto& Slot = F.Kaiser[size_t(Index)];
    if (!Slot)
        Slot = std::make_unique<TFilter1D>(MakeKaiserFilter(8 << Index, std::ldexp(1.0, -(Index + 1)), MipKaiserBeta));
    return *Slot;
}

const TFilter1D& BoxMipFilter(int32_t Index) {
    Index = std::clamp(Index, 0, MaxMipFilterIndex);
    TMipFilters& F = MipFilters();
    std::scoped_lock Lock(F.FiltersMtx);
    auto& Slot = F.Box[size_t(Index)];
    if (!Slot) Slot = std::make_unique<TFilter1D>(MakeBoxFilter(2 << Index));
    return *Slot;
}

// -- Working space --------------------------------------------------------------------------------

bool GetPixelTransfer(uint32_t Format, TPixelTransfer& Transfer) {
    TPixelTransfer T;
    switch (Format & PF_FamilyMask) {
        case 0x2008: T.Channels = 1; break;   // alpha only
        case 0x4200: T.Channels = 1; break;   // luminance
        case 0x6208: T.Channels = 2; break;   // luminance and alpha
        case 0x8400: T.Channels = 2; break;   // two 8-bit channels
        case 0xC600: T.Channels = 3; break;   // three-byte colour
        case 0xE608: T.Channels = 4; break;   // colour with alpha
        default: return false;
    }
    const ETransfer Base = (Format & PF_Normal) ? ETransfer::Vector
                           : (Format & 0x30000) ? ETransfer::Value
                                                : ETransfer::Colour;
    for (int32_t C = 0; C < T.Channels; ++C) T.Kind[C] = Base;
    // Alpha is coverage, not light: it is averaged linearly, including in alpha-only images.
    if (Base == ETransfer::Colour && (Format & PF_HasAlpha)) T.Kind[T.Channels - 1] = ETransfer::Value;
    Transfer = T;
    return true;
}

namespace {

struct TTransferTables {
    float Colour[256], Value[256], Vector[256];
    TTransferTables() {
        for (int V = 0; V < 256; ++V) {
            const float U = float(V) / 255.0f;
            Colour[V] = U * U;
            Value[V] = U;
            Vector[V] = (float(V) - 127.5f) / 127.5f;
        }
    }
};

const TTransferTables& TransferTables() {
    static const TTransferTables Tables;
    return Tables;
}

const float* TransferTable(ETransfer Kind) {
    const TTransferTables& T = TransferTables();
    return Kind == ETransfer::Colour ? T.Colour : Kind == ETransfer::Value ? T.Value : T.Vector;
}

}  // namespace

float TransferToFloat(ETransfer Kind, uint8_t V) { return TransferTable(Kind)[V]; }

uint8_t TransferToByte(ETransfer Kind, float F) {
    switch (Kind) {
        case ETransfer::Colour:
            if (!(F > 0)) return 0;
            if (F >= 1) return 255;
            return uint8_t(std::lrint(std::sqrt(F) * 255.0f));
        case ETransfer::Value: return UnitFloatToByte(F);
        case ETransfer::Vector: return SignedFloatToByte(F);
    }
    return 0;
}

void BytesToFloatImage(const uint8_t* Bytes, int32_t Width, int32_t Height,
                       const TPixelTransfer& Transfer, TFloatImage& Out) {
    const int32_t C = Transfer.Channels;
    Out.Width = Width;
    Out.Height = Height;
    Out.Channels = C;
    const size_t Count = size_t(Width) * size_t(Height);
    Out.Px.resize(Count * size_t(C));
    const float* Table[4] = {};
    for (int32_t I = 0; I < C; ++I) Table[I] = TransferTable(Transfer.Kind[I]);
    float* P = Out.Px.data();
    for (size_t I = 0; I < Count; ++I)
        for (int32_t Ch = 0; Ch < C; ++Ch, ++P, ++Bytes) *P = Table[Ch][*Bytes];
}

namespace {

// X rounded to a whole number, half to even as the default rounding mode does, for 0 <= X < 2^23:
// the sum with 2^23 keeps no bits below the units. Inline, where the library's rounding calls
// cost more than the rest of the conversion.
inline float RoundHalfEven(float X) {
    constexpr float Big = 8388608.0f;
    return (X + Big) - Big;
}

// TransferToByte, without the library calls.
inline uint8_t FastTransferToByte(ETransfer Kind, float F) {
    switch (Kind) {
        case ETransfer::Colour:
            if (!(F > 0)) return 0;
            if (F >= 1) return 255;
            return uint8_t(RoundHalfEven(std::sqrt(F) * 255.0f));
        case ETransfer::Value:
            if (!(F > 0)) return 0;
            if (F >= 1) return 255;
            return uint8_t(RoundHalfEven(F * 255.0f));
        case ETransfer::Vector: {
            if (!(F > -1)) return 0;
            if (F >= 1) return 255;
            const float Scaled = F * 127.5f;   // the product rounded before the sum, as SignedFloatToByte
            return uint8_t(RoundHalfEven(Scaled + 127.5f));
        }
    }
    return 0;
}

}  // namespace

void FloatImageToBytes(TFloatImage& Image, const TPixelTransfer& Transfer, bool Renormalise, uint8_t* Out) {
    const int32_t C = Image.Channels;
    const size_t Count = size_t(Image.Width) * size_t(Image.Height);
    float* P = Image.Px.data();
    if (Renormalise && C >= 3) {
        for (size_t I = 0; I < Count; ++I) {
            float* V = P + I * size_t(C);
            TA3f XYZ = {V[0], V[1], V[2]};
            NormaliseVec3(XYZ);
            V[0] = XYZ[0], V[1] = XYZ[1], V[2] = XYZ[2];
        }
    }
    for (size_t I = 0; I < Count; ++I)
        for (int32_t Ch = 0; Ch < C; ++Ch) *Out++ = FastTransferToByte(Transfer.Kind[Ch], *P++);
}

// -- Filter passes --------------------------------------------------------------------------------

namespace {

int32_t WrapIndex(int64_t P, int32_t N) {
    const int64_t M = P % N;
    return int32_t(M < 0 ? M + N : M);
}

// Appends Count zeroed weights and returns their offset.
int32_t GrowPool(TPassPlan& Plan, int32_t Count) {
    const int32_t Ofs = int32_t(Plan.Pool.size());
    Plan.Pool.resize(Plan.Pool.size() + size_t(Count), 0.0f);
    return Ofs;
}

}  // namespace

void AddPassOutput(TPassPlan& Plan, int32_t Start, int32_t WOfs, int32_t Taps, bool Wrap) {
    const int32_t N = Plan.InSize;
    const int64_t End = int64_t(Start) + Taps;   // exclusive
    if (Start >= 0 && End <= N) {
        Plan.Spans.push_back({Start, Taps, WOfs});
    } else if (Wrap && Taps <= N) {
        // At most two runs: from the wrapped start to the end of the input, then from its start.
        const int32_t P = WrapIndex(Start, N);
        const int32_t First = std::min(Taps, N - P);
        Plan.Spans.push_back({P, First, WOfs});
        if (First < Taps) Plan.Spans.push_back({0, Taps - First, WOfs + First});
    } else if (Wrap) {
        // The filter is longer than the input: fold its taps onto the N pixels.
        std::vector<double> Folded(size_t(N), 0.0);
        int32_t P = WrapIndex(Start, N);
        for (int32_t K = 0; K < Taps; ++K) {
            Folded[size_t(P)] += Plan.Pool[size_t(WOfs + K)];
            if (++P == N) P = 0;
        }
        const int32_t Ofs = GrowPool(Plan, N);
        for (size_t I = 0; I < Folded.size(); ++I) Plan.Pool[size_t(Ofs) + I] = float(Folded[I]);
        Plan.Spans.push_back({0, N, Ofs});
    } else {
        // Taps left of the input read pixel 0, taps right of it pixel N - 1: their weights are
        // added to those two pixels' own.
        // Summed in double: a long filter may fold tens of thousands of taps onto one pixel.
        const int32_t Lo = int32_t(std::clamp<int64_t>(Start, 0, N - 1));
        const int32_t Hi = int32_t(std::clamp<int64_t>(End, Lo + 1, N));   // exclusive
        std::vector<double> Folded(size_t(Hi - Lo), 0.0);
        for (int32_t K = 0; K < Taps; ++K) {
            const int64_t P = std::clamp<int64_t>(int64_t(Start) + K, Lo, Hi - 1);
            Folded[size_t(P - Lo)] += Plan.Pool[size_t(WOfs + K)];
        }
        const int32_t Ofs = GrowPool(Plan, Hi - Lo);
        for (size_t I = 0; I < Folded.size(); ++I) Plan.Pool[size_t(Ofs) + I] = float(Folded[I]);
        Plan.Spans.push_back({Lo, Hi - Lo, Ofs});
    }
    Plan.FirstSpan.push_back(int32_t(Plan.Spans.size()));
}

void BuildMipPlan(const TFilter1D& Filter, int32_t InSize, int32_t Level, bool Wrap, TPassPlan& Plan) {
    const int32_t Taps = Filter.Samples + 1;
    const int32_t Out = Level >= 31 ? 1 : std::max(1, InSize >> Level);
    const int32_t R = InSize / Out;
    const int32_t Lead = (Taps - R) / 2;   // truncates towards zero, as the tap positions require
    Plan = TPassPlan{};
    Plan.InSize = InSize;
    Plan.Pool.assign(Filter.Data.begin(), Filter.Data.end());
    for (int32_t X = 0; X < Out; ++X) AddPassOutput(Plan, X * R - Lead, 0, Taps, Wrap);
}

namespace {

// One output pixel of C channels from the plan's spans over one row of interleaved pixels. Two
// accumulator sets let successive taps add in parallel.
template <int C>
inline void AccumulateSpans(const float* Row, const TPassPlan& Plan, int32_t X, float* Out) {
    float A0[C] = {}, A1[C] = {};
    const float* Pool = Plan.Pool.data();
    for (int32_t S = Plan.FirstSpan[size_t(X)]; S < Plan.FirstSpan[size_t(X) + 1]; ++S) {
        const TTapSpan& Sp = Plan.Spans[size_t(S)];
        const float* P = Row + size_t(Sp.Pos) * C;
        const float* W = Pool + Sp.WOfs;
        int32_t K = 0;
        for (; K + 1 < Sp.Count; K += 2) {
            const float W0 = W[K], W1 = W[K + 1];
            const float* P0 = P + size_t(K) * C;
            for (int Ch = 0; Ch < C; ++Ch) {
                A0[Ch] += W0 * P0[Ch];
                A1[Ch] += W1 * P0[C + Ch];
            }
        }
        if (K < Sp.Count)
            for (int Ch = 0; Ch < C; ++Ch) A0[Ch] += W[K] * P[size_t(K) * C + Ch];
    }
    for (int Ch = 0; Ch < C; ++Ch) Out[Ch] = A0[Ch] + A1[Ch];
}

template <int C>
void FilterRowsC(const TFloatImage& In, const TPassPlan& Plan, TFloatImage& Out) {
    const int32_t OutW = Plan.OutSize();
    for (int32_t Y = 0; Y < In.Height; ++Y) {
        const float* Row = In.Px.data() + size_t(Y) * size_t(In.Width) * C;
        float* O = Out.Px.data() + size_t(Y) * size_t(OutW) * C;
        for (int32_t X = 0; X < OutW; ++X) AccumulateSpans<C>(Row, Plan, X, O + size_t(X) * C);
    }
}

}  // namespace

void FilterRows(const TFloatImage& In, const TPassPlan& Plan, TFloatImage& Out) {
    Out.Width = Plan.OutSize();
    Out.Height = In.Height;
    Out.Channels = In.Channels;
    Out.Px.assign(size_t(Out.Width) * size_t(Out.Height) * size_t(Out.Channels), 0.0f);
    switch (In.Channels) {
        case 1: FilterRowsC<1>(In, Plan, Out); break;
        case 2: FilterRowsC<2>(In, Plan, Out); break;
        case 3: FilterRowsC<3>(In, Plan, Out); break;
        case 4: FilterRowsC<4>(In, Plan, Out); break;
        default: break;
    }
}

void FilterColumns(const TFloatImage& In, const TPassPlan& Plan, TFloatImage& Out) {
    Out.Width = In.Width;
    Out.Height = Plan.OutSize();
    Out.Channels = In.Channels;
    const size_t RowLen = size_t(In.Width) * size_t(In.Channels);
    Out.Px.assign(RowLen * size_t(Out.Height), 0.0f);
    // Whole rows are weighted and added, so the inner loop runs over contiguous floats.
    for (int32_t Y = 0; Y < Out.Height; ++Y) {
        float* O = Out.Px.data() + size_t(Y) * RowLen;
        for (int32_t S = Plan.FirstSpan[size_t(Y)]; S < Plan.FirstSpan[size_t(Y) + 1]; ++S) {
            const TTapSpan& Sp = Plan.Spans[size_t(S)];
            for (int32_t K = 0; K < Sp.Count; ++K) {
                const float W = Plan.Pool[size_t(Sp.WOfs + K)];
                const float* R = In.Px.data() + size_t(Sp.Pos + K) * RowLen;
                for (size_t I = 0; I < RowLen; ++I) O[I] += W * R[I];
            }
        }
    }
}

// -- Mip levels -----------------------------------------------------------------------------------

namespace {

// The first level's bytes are there, uncoded, and as many as the size says.
bool HasFirstLevel(const TLMImage& Image, const TPixelTransfer& Transfer) {
    if (!Image.Data || (Image.StrFlgs & SF_RunLength)) return false;
    if (Image.Size[0] < 1 || Image.Size[1] < 1) return false;
    return int64_t(Image.ImgMemSz) >= int64_t(Image.Size[0]) * Image.Size[1] * Transfer.Channels;
}

// The hot loops below are built twice, the wider version picked by the loader through an indirect
// function resolver. Not in the thread-checking build: the loader runs resolvers before the
// checker's runtime is up, and an instrumented resolver crashes every program at start.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define LM_MIP_CLONES 1
#else
#define LM_MIP_CLONES 0
#endif

// Adds P[J] W[J], J < N, into Acc[J mod Lanes]. Lanes is a multiple of the channel count, so
// lane I always holds channel I mod C, and the loop runs in whole vectors.
template <int32_t Lanes>
inline __attribute__((always_inline)) void DotLanes(const float* P, const float* W, int32_t N, float* Acc) {
    int32_t J = 0;
    for (; J + Lanes <= N; J += Lanes)
        for (int32_t I = 0; I < Lanes; ++I) Acc[I] += P[J + I] * W[J + I];
    for (int32_t I = 0; J + I < N; ++I) Acc[I] += P[J + I] * W[J + I];
}

// Source rows are taken this many at a time: an open output row is read and written once per
// batch, not once per source row, while the batch's rows stay in the second-level cache.
constexpr int32_t SourceBatch = 8;

// One source row's weighted part in an open output row.
struct TRowTerm {
    const float* Src = nullptr;
    float Weight = 0;
};
// An open output row and its terms from one batch, in source row order. The first term of a row
// the batch opens is assigned, so no row needs clearing.
struct TRowJob {
    float* Dst = nullptr;
    int32_t FirstTerm = 0, Terms = 0;
    bool Opens = false;
};

// Eight floats in a vector register, moved to and from memory by memcpy (any alignment). Never
// passed to or returned from a function: its calling convention differs between the two builds.
typedef float TVec8 __attribute__((vector_size(32)));

// Every job over N contiguous floats. A block of 64 floats of an output row is held in registers
// while all its terms are added, so the row is read and written once per batch; blocks of the
// batch's source rows stay in the nearest cache while every job reads them. Each float sums its
// terms in order, as one add after another would.
#if LM_MIP_CLONES
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void WeighRows(const TRowJob* Jobs, int32_t JobCount, const TRowTerm* Terms, size_t N) {
    constexpr size_t Block = 512, Lanes = 8, Regs = 8, Step = Lanes * Regs;
    for (size_t B = 0; B < N; B += Block) {
        const size_t E = std::min(N, B + Block);
        for (int32_t J = 0; J < JobCount; ++J) {
            const TRowJob& Job = Jobs[J];
            float* O = Job.Dst;
            const TRowTerm* T = Terms + Job.FirstTerm;
            const int32_t K0 = Job.Opens ? 1 : 0;
            size_t I = B;
            for (; I + Step <= E; I += Step) {
                TVec8 A[Regs], V;
                if (Job.Opens) {
                    const float W0 = T[0].Weight;
                    for (size_t R = 0; R < Regs; ++R) {
                        std::memcpy(&V, T[0].Src + I + R * Lanes, sizeof V);
                        A[R] = W0 * V;
                    }
                } else {
                    for (size_t R = 0; R < Regs; ++R) std::memcpy(&A[R], O + I + R * Lanes, sizeof V);
                }
                for (int32_t K = K0; K < Job.Terms; ++K) {
                    const float Wk = T[K].Weight;
                    const float* S = T[K].Src + I;
                    for (size_t R = 0; R < Regs; ++R) {
                        std::memcpy(&V, S + R * Lanes, sizeof V);
                        A[R] += Wk * V;
                    }
                }
                for (size_t R = 0; R < Regs; ++R) std::memcpy(O + I + R * Lanes, &A[R], sizeof V);
            }
            for (; I < E; ++I) {
                float A = Job.Opens ? T[0].Weight * T[0].Src[I] : O[I];
                for (int32_t K = K0; K < Job.Terms; ++K) A += T[K].Weight * T[K].Src[I];
                O[I] = A;
            }
        }
    }
}

// A buffer that keeps its memory between uses and is never cleared: every element is written
// before it is read.
template <typename T>
struct TScratch {
    std::unique_ptr<T[]> Data;
    size_t Size = 0;
    T* Get(size_t N) {
        if (N > Size) {
            Data.reset();   // the old block goes before the new one is taken
            Data.reset(new T[N]);
            Size = N;
        }
        return Data.get();
    }
};

// One source row's part in one output row of a level's column pass.
struct TRowShare {
    int32_t OutY = 0;
    float Weight = 0;
};

// One level of the chain. The column pass runs first and is turned round: each source row, as it
// is read, is weighted into every output row whose taps reach it, so a level holds only the few
// output rows still open (a ring of the filter's support) instead of a row-filtered copy of the
// whole image. A row is closed by its last source row, then goes through the row pass, each tap's
// weight repeated once per channel so the pass reads weights and pixels in step, and into bytes.
struct TChainLevel {
    TPassPlan PlanH;
    std::vector<float> LaneWeights;
    int32_t OutW = 0, OutH = 0;
    std::vector<int32_t> ShareStart;    // source row y's shares: Shares[ShareStart[y] .. ShareStart[y+1]-1]
    std::vector<TRowShare> Shares;      // in ascending OutY for each source row
    std::vector<int32_t> FirstSource, LastSource;   // per output row, the source rows that open and close it
    std::vector<int32_t> Slot;          // per output row while open: its row of Open
    std::vector<int32_t> FreeSlots;
    std::vector<int32_t> JobOf;         // per output row: its job in the current batch, or -1
    int32_t Slots = 0;                  // the most output rows open at once
    float* Open = nullptr;              // Slots rows of source width
    size_t BytesOfs = 0;                // this level's bytes in the chain's byte buffer
};

// The column plan Plan (over H source rows) turned round into Level's shares, opening and closing
// rows and slot count.
void InvertColumnPlan(const TPassPlan& Plan, int32_t H, TChainLevel& Level) {
    const int32_t OutH = Plan.OutSize();
    Level.OutH = OutH;
    Level.ShareStart.assign(size_t(H) + 2, 0);
    Level.FirstSource.assign(size_t(OutH), H);
    Level.LastSource.assign(size_t(OutH), -1);
    for (int32_t Y = 0; Y < OutH; ++Y)
        for (int32_t S = Plan.FirstSpan[size_t(Y)]; S < Plan.FirstSpan[size_t(Y) + 1]; ++S) {
            const TTapSpan& Sp = Plan.Spans[size_t(S)];
            for (int32_t K = 0; K < Sp.Count; ++K) ++Level.ShareStart[size_t(Sp.Pos + K) + 2];
            if (Sp.Count > 0) {
                Level.FirstSource[size_t(Y)] = std::min(Level.FirstSource[size_t(Y)], Sp.Pos);
                Level.LastSource[size_t(Y)] = std::max(Level.LastSource[size_t(Y)], Sp.Pos + Sp.Count - 1);
            }
        }
    for (size_t I = 2; I < Level.ShareStart.size(); ++I) Level.ShareStart[I] += Level.ShareStart[I - 1];
    Level.Shares.resize(size_t(Level.ShareStart.back()));
    // Outputs in ascending order, so each source row's shares come out in ascending OutY.
    for (int32_t Y = 0; Y < OutH; ++Y)
        for (int32_t S = Plan.FirstSpan[size_t(Y)]; S < Plan.FirstSpan[size_t(Y) + 1]; ++S) {
            const TTapSpan& Sp = Plan.Spans[size_t(S)];
            for (int32_t K = 0; K < Sp.Count; ++K)
                Level.Shares[size_t(Level.ShareStart[size_t(Sp.Pos + K) + 1]++)] = {Y, Plan.Pool[size_t(Sp.WOfs + K)]};
        }
    Level.ShareStart.pop_back();
    // A source row reached twice by one output (spans never overlap today) is one share of both
    // weights: a second share would re-open the row and lose the first.
    size_t W = 0;
    for (int32_t Y = 0; Y < H; ++Y) {
        const size_t B = size_t(Level.ShareStart[size_t(Y)]), E = size_t(Level.ShareStart[size_t(Y) + 1]);
        Level.ShareStart[size_t(Y)] = int32_t(W);
        for (size_t I = B; I < E; ++I) {
            if (W > size_t(Level.ShareStart[size_t(Y)]) && Level.Shares[W - 1].OutY == Level.Shares[I].OutY)
                Level.Shares[W - 1].Weight += Level.Shares[I].Weight;
            else
                Level.Shares[W++] = Level.Shares[I];
        }
    }
    Level.ShareStart[size_t(H)] = int32_t(W);
    Level.Shares.resize(W);
    // The most rows open at once: each is open from the batch of its first source row to the
    // batch of its last.
    const int32_t Batches = (H + SourceBatch - 1) / SourceBatch;
    std::vector<int32_t> Delta(size_t(Batches) + 1, 0);
    for (int32_t Y = 0; Y < OutH; ++Y) {
        if (Level.LastSource[size_t(Y)] < 0) continue;
        ++Delta[size_t(Level.FirstSource[size_t(Y)] / SourceBatch)];
        --Delta[size_t(Level.LastSource[size_t(Y)] / SourceBatch) + 1];
    }
    int32_t Open = 0;
    Level.Slots = 0;
    for (int32_t B = 0; B < Batches; ++B) Level.Slots = std::max(Level.Slots, Open += Delta[size_t(B)]);
    Level.Slot.assign(size_t(OutH), -1);
    Level.JobOf.assign(size_t(OutH), -1);
    Level.FreeSlots.resize(size_t(Level.Slots));
    for (int32_t I = 0; I < Level.Slots; ++I) Level.FreeSlots[size_t(I)] = Level.Slots - 1 - I;
}

// The working memory of a chain, kept by each thread between chains: fresh pages cost more to
// fault in than the filtering itself, and images load many at a time on the same threads. Let go
// when a chain needed more than ChainScratchKept, so one huge image does not pin its memory.
struct TChainScratch {
    std::vector<TChainLevel> Levels;
    TScratch<float> Open;      // every level's open rows
    TScratch<float> Rows;      // one batch of source rows in working floats
    TFloatImage OutRow;        // one output row after the row pass
    TScratch<uint8_t> Bytes;   // every level's bytes, uploaded once the last source row is in
    std::vector<TRowJob> Jobs;
    std::vector<TRowTerm> Terms;
    bool Busy = false;   // an upload that makes another chain on this thread gets its own
    size_t Held() const {
        return (Open.Size + Rows.Size + OutRow.Px.capacity()) * sizeof(float) + Bytes.Size;
    }
};
constexpr size_t ChainScratchKept = size_t(32) << 20;

TChainScratch& ThreadChainScratch() {
    thread_local TChainScratch Scratch;
    return Scratch;
}

// One row of source width (in working floats) through Level's row pass into O.
template <int32_t C>
inline __attribute__((always_inline)) void FilterChainRowC(const float* Row, float* O, const TChainLevel& Level) {
    // A whole number of pixels per vector of eight, so lane I always holds channel I mod C; the
    // next output pixel's taps overlap this one's in the processor, not in more accumulators.
    constexpr int32_t Lanes = C == 3 ? 24 : 8;
    const TPassPlan& Plan = Level.PlanH;
    const int32_t OutW = Plan.OutSize();
    for (int32_t X = 0; X < OutW; ++X, O += C) {
        float Acc[Lanes] = {};
        for (int32_t S = Plan.FirstSpan[size_t(X)]; S < Plan.FirstSpan[size_t(X) + 1]; ++S) {
            const TTapSpan& Sp = Plan.Spans[size_t(S)];
            DotLanes<Lanes>(Row + size_t(Sp.Pos) * C, Level.LaneWeights.data() + size_t(Sp.WOfs) * C, Sp.Count * C, Acc);
        }
        for (int32_t Ch = 0; Ch < C; ++Ch) {
            float Sum = 0;
            for (int32_t I = Ch; I < Lanes; I += C) Sum += Acc[I];
            O[Ch] = Sum;
        }
    }
}

// Built for the wider vector units as well, picked by the processor at load time.
#if LM_MIP_CLONES
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void FilterChainRow(const float* Row, int32_t Channels, float* O, const TChainLevel& Level) {
    switch (Channels) {
        case 1: FilterChainRowC<1>(Row, O, Level); break;
        case 2: FilterChainRowC<2>(Row, O, Level); break;
        case 3: FilterChainRowC<3>(Row, O, Level); break;
        case 4: FilterChainRowC<4>(Row, O, Level); break;
        default: break;
    }
}

}  // namespace

bool GenerateMipLevels(const TLMImage& Image, int32_t First, int32_t Last, TMipLevelRec& Rec,
                       const TMipUploadProc& Upload) {
    const int32_t W = Image.Size[0], H = Image.Size[1];
    TPixelTransfer Transfer;
    if (W + H < 3 || First < 1 || Last < First || First > MaxMipFilterIndex + 1 || !Upload) return false;
    if (!GetPixelTransfer(Image.PixelFormat, Transfer) || !HasFirstLevel(Image, Transfer)) return false;
    // Everything read from Image is read before the first upload: an upload may re-size the image.
    const uint32_t Format = Image.PixelFormat, Flags = Image.ImgFlgs;
    const bool Box = (Format & PF_Value) && !(Format & PF_BlockCompressed);
    const bool Renormalise = (Flags & IF_Renormalise) != 0;
    const int32_t C = Transfer.Channels;
    const size_t RowLen = size_t(W) * size_t(C);

    TChainScratch& Kept = ThreadChainScratch();
    TChainScratch Own;
    TChainScratch& Scratch = Kept.Busy ? Own : Kept;
    struct TBusy {
        TChainScratch& S;
        explicit TBusy(TChainScratch& Sc) : S(Sc) { S.Busy = true; }
        ~TBusy() {
            S.Busy = false;
            if (S.Held() > ChainScratchKept) S = TChainScratch{};
        }
    } Busy(Scratch);

    // The levels to make: up to Last, and no further than the first 1 x 1.
    int32_t Count = 0;
    size_t OpenFloats = 0, TotalBytes = 0;
    int32_t MaxOutW = 0;
    TPassPlan PlanV;
    for (int32_t L = First; L <= Last && L <= MaxMipFilterIndex + 1; ++L) {
        const TFilter1D& Filter = Box ? BoxMipFilter(L - 1) : KaiserMipFilter(L - 1);
        if (Scratch.Levels.size() <= size_t(Count)) Scratch.Levels.emplace_back();
        TChainLevel& Level = Scratch.Levels[size_t(Count++)];
        BuildMipPlan(Filter, W, L, (Flags & IF_RepeatS) != 0, Level.PlanH);
        BuildMipPlan(Filter, H, L, (Flags & IF_RepeatT) != 0, PlanV);
        Level.OutW = Level.PlanH.OutSize();
        InvertColumnPlan(PlanV, H, Level);
        Level.LaneWeights.resize(Level.PlanH.Pool.size() * size_t(C));
        for (size_t I = 0; I < Level.LaneWeights.size(); ++I)
            Level.LaneWeights[I] = Level.PlanH.Pool[I / size_t(C)];
        OpenFloats += size_t(Level.Slots) * RowLen;
        Level.BytesOfs = TotalBytes;
        TotalBytes += size_t(Level.OutW) * size_t(Level.OutH) * size_t(C);
        MaxOutW = std::max(MaxOutW, Level.OutW);
        if (Level.OutW + Level.OutH <= 2) break;
    }
    const std::span<TChainLevel> Levels(Scratch.Levels.data(), size_t(Count));
    float* Open = Scratch.Open.Get(OpenFloats);
    for (TChainLevel& Level : Levels) {
        Level.Open = Open;
        Open += size_t(Level.Slots) * RowLen;
    }
    uint8_t* Bytes = Scratch.Bytes.Get(TotalBytes);
    float* Rows = Scratch.Rows.Get(RowLen * SourceBatch);
    TFloatImage& OutRow = Scratch.OutRow;
    OutRow.Channels = C;
    OutRow.Height = 1;
    if (OutRow.Px.size() < size_t(MaxOutW) * size_t(C)) OutRow.Px.resize(size_t(MaxOutW) * size_t(C));

    // Each source row is read once, converted once, and weighted into every level's open rows
    // while it is in cache; the first level is never held whole in floats.
    const float* Table[4] = {};
    for (int32_t I = 0; I < C; ++I) Table[I] = TransferTable(Transfer.Kind[I]);
    std::vector<TRowJob>& Jobs = Scratch.Jobs;
    std::vector<TRowTerm>& Terms = Scratch.Terms;
    for (int32_t Y0 = 0; Y0 < H; Y0 += SourceBatch) {
        const int32_t Y1 = std::min(H, Y0 + SourceBatch);
        for (int32_t Y = Y0; Y < Y1; ++Y) {
            const uint8_t* B = Image.Data + size_t(Y) * RowLen;
            float* Row = Rows + size_t(Y - Y0) * RowLen;
            for (size_t I = 0; I < RowLen; I += size_t(C))
                for (int32_t Ch = 0; Ch < C; ++Ch) Row[I + size_t(Ch)] = Table[Ch][B[I + size_t(Ch)]];
        }
        // One job per output row the batch reaches, its terms in source row order. A row the
        // batch opens takes a free slot; rows it closes give theirs back after the jobs have run.
        Jobs.clear();
        Terms.clear();
        for (TChainLevel& Level : Levels) {
            const size_t FirstJob = Jobs.size();
            for (int32_t Y = Y0; Y < Y1; ++Y)
                for (int32_t S = Level.ShareStart[size_t(Y)]; S < Level.ShareStart[size_t(Y) + 1]; ++S) {
                    const TRowShare& Sh = Level.Shares[size_t(S)];
                    int32_t& Job = Level.JobOf[size_t(Sh.OutY)];
                    if (Job < 0) {
                        Job = int32_t(Jobs.size());
                        const bool Opens = Level.FirstSource[size_t(Sh.OutY)] >= Y0;
                        int32_t& Slot = Level.Slot[size_t(Sh.OutY)];
                        if (Opens) {
                            Slot = Level.FreeSlots.back();
                            Level.FreeSlots.pop_back();
                        }
                        Jobs.push_back({Level.Open + size_t(Slot) * RowLen, 0, 0, Opens});
                    }
                    Jobs[size_t(Job)].Terms++;
                }
            // Terms laid out job by job.
            for (size_t J = FirstJob; J < Jobs.size(); ++J) {
                Jobs[J].FirstTerm = int32_t(Terms.size());
                Terms.resize(Terms.size() + size_t(Jobs[J].Terms));
                Jobs[J].Terms = 0;
            }
            for (int32_t Y = Y0; Y < Y1; ++Y)
                for (int32_t S = Level.ShareStart[size_t(Y)]; S < Level.ShareStart[size_t(Y) + 1]; ++S) {
                    const TRowShare& Sh = Level.Shares[size_t(S)];
                    TRowJob& Job = Jobs[size_t(Level.JobOf[size_t(Sh.OutY)])];
                    Terms[size_t(Job.FirstTerm + Job.Terms++)] = {Rows + size_t(Y - Y0) * RowLen, Sh.Weight};
                }
        }
        WeighRows(Jobs.data(), int32_t(Jobs.size()), Terms.data(), RowLen);
        // Rows this batch closes go through the row pass into bytes and free their slot.
        for (TChainLevel& Level : Levels)
            for (int32_t Y = Y0; Y < Y1; ++Y)
                for (int32_t S = Level.ShareStart[size_t(Y)]; S < Level.ShareStart[size_t(Y) + 1]; ++S) {
                    const int32_t OutY = Level.Shares[size_t(S)].OutY;
                    Level.JobOf[size_t(OutY)] = -1;
                    if (Level.LastSource[size_t(OutY)] != Y) continue;
                    const int32_t Slot = Level.Slot[size_t(OutY)];
                    FilterChainRow(Level.Open + size_t(Slot) * RowLen, C, OutRow.Px.data(), Level);
                    OutRow.Width = Level.OutW;
                    FloatImageToBytes(OutRow, Transfer, Renormalise,
                                      Bytes + Level.BytesOfs + size_t(OutY) * size_t(Level.OutW) * size_t(C));
                    Level.FreeSlots.push_back(Slot);
                }
    }

    for (const TChainLevel& Level : Levels) {
        Rec.Width = Level.OutW;
        Rec.Height = Level.OutH;
        Rec.MemSz = int32_t(size_t(Level.OutW) * size_t(Level.OutH) * size_t(C));
        Upload(Bytes + Level.BytesOfs, Rec);
        ++Rec.Level;
    }
    return true;
}

TMipMapHook MipMapHook = &GenerateMipLevels;

bool PrepareLevelTarget(PLMImage& Target, int32_t Width, int32_t Height, uint32_t Flags, uint32_t Format,
                        bool NewPixels) {
    if (Target && ImageStorage(*Target) == SF_Borrowed) Target = nullptr;   // left to its owner
    if (!Target) {
        Target = CreateImage(Width, Height, Flags & ~IF_MipChain, Format);
        return Target != nullptr;
    }
    if (NewPixels) FreeImagePixels(Target);
    Target->Size[0] = Width;
    Target->Size[1] = Height;
    Target->Size[2] = 1;
    Target->PixelFormat = Format;
    Target->ImgFlgs &= ~IF_MipChain;
    Target->StrFlgs &= uint16_t(~SF_RunLength);
    Target->CodedSz = 0;
    return NewPixels ? AllocImagePixels(*Target) : ResizeImagePixels(Target, int32_t(CalcImageBaseSize(*Target)));
}

bool MipLevelImage(const TLMImage& Source, PLMImage& Target, int32_t Level) {
    const uint32_t Flags = Source.ImgFlgs, Format = Source.PixelFormat;
    bool Stored = false;
    TMipLevelRec Rec;
    const bool Made = GenerateMipLevels(Source, Level, Level, Rec, [&](const uint8_t* Bytes, TMipLevelRec& R) {
        if (!PrepareLevelTarget(Target, R.Width, R.Height, Flags, Format, false)) return;
        std::memcpy(Target->Data, Bytes, size_t(R.MemSz));
        Stored = true;
    });
    return Made && Stored;
}

bool DownsampleImage(const TLMImage& Source, PLMImage& Target, int32_t Width, int32_t Height) {
    if (Width < 1 || Height < 1) return false;
    for (int32_t I = 1; I <= MaxMipFilterIndex + 1; ++I) {
        if ((int64_t(Width) << I) == Source.Size[0] && (int64_t(Height) << I) == Source.Size[1])
            return MipLevelImage(Source, Target, I);
        if ((int64_t(Width) << I) > Source.Size[0]) break;
    }
    return false;
}

// The texture unit against a recording GL: sharing by name and reference counts, the placeholder,
// level skipping and mip generation, cube faces, compressed uploads, the format table, the unit
// cache, the loaders' sources, the main-thread queues and the name tables under several threads.
// No GL context needed.
#include "core/gl/LM_Textures.h"

#include "core/images/LMP_PixelFormat_DXT1.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/gl/LM_GLContext.h"
#include "core/data/LM_Inifile.h"
#include "core/program/LM_Main.h"
#include "core/data/LM_ProjectEditor.h"

#include <gtest/gtest.h>

#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "support/TestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// -- A recording GL --------------------------------------------------------------------------

struct TCall {
    // The entry point's name without its gl prefix. Named and IsUpload select calls by this text,
    // so a new fake needs a distinct one, and an upload's must contain "TexImage".
    std::string Fn;
    GLenum Target = 0;
    // For the uploads these are level, internal format, width and height. For TexParameteri and
    // TexParameterf, A is the parameter and B the value. For GenTextures, DeleteTextures and
    // BindTexture, A is the texture name.
    int64_t A = 0, B = 0, C = 0, D = 0;   // the call's further arguments, in order
    std::vector<uint8_t> Data;            // uploaded bytes
    // Taken on the calling thread, so the thread tests can prove which thread issued a GL call.
    std::thread::id Thread;
};

// The name counter runs on from test to test, so a test compares against a stored glName and not
// against a fixed number. It starts at 1 because OpenGL keeps 0 for "no texture".
std::mutex CallsMtx;   // guards Calls and NextGLName
std::vector<TCall> Calls;
GLuint NextGLName = 1;
// What the fake driver answers for GL_MAX_TEXTURE_SIZE. The engine picks a change up when
// OnGLStarted runs, so set it before that.
GLint FakeMaxTextureSize = 4096;

// Builds the whole record before taking the lock, so the thread id and the copied bytes are
// settled outside it. CallsMtx is not recursive: a caller that already holds it would deadlock
// here.
void Rec(const char* Fn, GLenum Target, int64_t A = 0, int64_t B = 0, int64_t C = 0, int64_t D = 0,
         std::vector<uint8_t> Data = {}) {
    TCall Call{Fn, Target, A, B, C, D, std::move(Data), std::this_thread::get_id()};
    std::scoped_lock Lock(CallsMtx);
    Calls.push_back(std::move(Call));
}

// Turns a source format into bytes per pixel, so that the fakes know how much to copy. Formats not
// listed count as one byte; a wider format has to be added here, or its recorded data is cut
// short.
int64_t SourceBytesPerPixel(GLenum Format) {
    switch (Format) {
    case GL_RGB:
    case GL_BGR: return 3;
    case GL_RGBA:
    case GL_BGRA: return 4;
    case GL_LUMINANCE_ALPHA: return 2;
    default: return 1;
    }
}

// Copies the pixels at the time of the call, as the caller may release or reuse its buffer
// afterwards. A null pointer or an empty size gives an empty vector.
std::vector<uint8_t> Bytes(const void* P, int64_t N) {
    if (!P || N <= 0) return {};
    const auto* B = static_cast<const uint8_t*>(P);
    return std::vector<uint8_t>(B, B + N);
}

// Hands out rising names and logs only the first of them, so N must be at least 1.
void FakeGenTextures(GLsizei N, GLuint* Out) {
    {
        // The inner scope drops the lock before Rec takes the same mutex.
        std::scoped_lock Lock(CallsMtx);
        for (GLsizei I = 0; I < N; ++I) Out[I] = NextGLName++;
    }
    Rec("GenTextures", 0, Out[0]);
}
// Logs one call with the first name only. The tests count these calls as deleted textures, which
// holds as long as names are deleted one at a time.
void FakeDeleteTextures(GLsizei, const GLuint* Names) { Rec("DeleteTextures", 0, Names[0]); }
void FakeBindTexture(GLenum T, GLuint N) { Rec("BindTexture", T, N); }
void FakeTexParameteri(GLenum T, GLenum P, GLint V) { Rec("TexParameteri", T, P, V); }
// The log holds integers, so the value is kept in thousandths: an anisotropy of 8.0 is stored as
// 8000 and an LOD bias of -0.5 as -500.
void FakeTexParameterf(GLenum T, GLenum P, GLfloat V) { Rec("TexParameterf", T, P, int64_t(V * 1000)); }
void FakeTexEnvi(GLenum T, GLenum P, GLint V) { Rec("TexEnvi", T, P, V); }
void FakeEnable(GLenum C) { Rec("Enable", C); }
void FakeDisable(GLenum C) { Rec("Disable", C); }
void FakeActiveTexture(GLenum U) { Rec("ActiveTexture", U); }
// Logs a height of 1, so that a 1-D upload reads like a one-row image.
void FakeTexImage1D(GLenum T, GLint L, GLint I, GLsizei W, GLint, GLenum F, GLenum, const void* P) {
    Rec("TexImage1D", T, L, I, W, 1, Bytes(P, W * SourceBytesPerPixel(F)));
}
// The width is widened before multiplying, so the byte count is worked out in 64 bits.
void FakeTexImage2D(GLenum T, GLint L, GLint I, GLsizei W, GLsizei H, GLint, GLenum F, GLenum, const void* P) {
    Rec("TexImage2D", T, L, I, W, H, Bytes(P, int64_t(W) * H * SourceBytesPerPixel(F)));
}
// The depth has no field in the record, and only the first slice's bytes are copied.
void FakeTexImage3D(GLenum T, GLint L, GLint I, GLsizei W, GLsizei H, GLsizei, GLint, GLenum F, GLenum,
                    const void* P) {
    Rec("TexImage3D", T, L, I, W, H, Bytes(P, int64_t(W) * H * SourceBytesPerPixel(F)));
}
// Block formats have no bytes per pixel, so the size the caller states is what gets copied. That
// makes the stated size itself testable.
void FakeCompressedTexImage2D(GLenum T, GLint L, GLenum I, GLsizei W, GLsizei H, GLint, GLsizei Size,
                              const void* P) {
    Rec("CompressedTexImage2D", T, L, I, W, H, Bytes(P, Size));
}
// Answers two queries and leaves *Out as it was for the rest. A new limit read at context start
// needs its own line here.
void FakeGetIntegerv(GLenum Name, GLint* Out) {
    if (Name == GL_MAX_TEXTURE_SIZE) *Out = FakeMaxTextureSize;
    if (Name == GL_MAX_TEXTURE_IMAGE_UNITS_ARB) *Out = 16;
}
const GLubyte* FakeGetString(GLenum) { return reinterpret_cast<const GLubyte*>(""); }

// Clears the table first, so no entry point from elsewhere stays beside the fakes. A GL function
// that the texture unit newly calls must get a fake and a line here.
void InstallFakeGL() {
    ClearGLProcs();
    GL.GetString = FakeGetString;
    GL.GetIntegerv = FakeGetIntegerv;
    GL.GenTextures = FakeGenTextures;
    GL.DeleteTextures = FakeDeleteTextures;
    GL.BindTexture = FakeBindTexture;
    GL.TexParameteri = FakeTexParameteri;
    GL.TexParameterf = FakeTexParameterf;
    GL.TexEnvi = FakeTexEnvi;
    GL.Enable = FakeEnable;
    GL.Disable = FakeDisable;
    GL.ActiveTextureARB = FakeActiveTexture;
    GL.TexImage1D = FakeTexImage1D;
    GL.TexImage2D = FakeTexImage2D;
    GL.TexImage3D = FakeTexImage3D;
    GL.CompressedTexImage2D = FakeCompressedTexImage2D;
}

// Returns the log and empties it in one step under the lock, so each call opens a new window on
// the GL traffic. Keep the result in a variable if two checks need it: a second call returns only
// what came since.
std::vector<TCall> TakeCalls() {
    std::scoped_lock Lock(CallsMtx);
    return std::exchange(Calls, {});
}

// The substring matches the 1-D, 2-D and 3-D uploads and the compressed one, but not
// TexParameteri.
bool IsUpload(const TCall& C) { return C.Fn.find("TexImage") != std::string::npos; }

std::vector<TCall> Uploads(const std::vector<TCall>& All) {
    std::vector<TCall> Out;
    std::copy_if(All.begin(), All.end(), std::back_inserter(Out), IsUpload);
    return Out;
}

std::vector<TCall> Named(const std::vector<TCall>& All, const std::string& Fn) {
    std::vector<TCall> Out;
    std::copy_if(All.begin(), All.end(), std::back_inserter(Out), [&](const TCall& C) { return C.Fn == Fn; });
    return Out;
}

// The value the last TexParameteri of Name set, or -1.
int64_t LastParameter(const std::vector<TCall>& All, GLenum Name) {
    // -1 stands for "never set", which lets a test check that a parameter was left alone, as the
    // wrap test does for the R axis.
    int64_t V = -1;
    for (const TCall& C : All)
        if (C.Fn == "TexParameteri" && C.A == Name) V = C.B;
    return V;
}

// -- Messages --------------------------------------------------------------------------------

// CatchSink takes them: textures report from any thread.
bool HasMessage(uint32_t Kind, const std::string& Caption, const std::string& Text) {
    // Works on a snapshot and wants kind, caption and text to match exactly, so a reworded engine
    // message fails the tests that look for it.
    const std::vector<TCaught> Messages = CaughtSoFar();
    return std::any_of(Messages.begin(), Messages.end(), [&](const TCaught& M) {
        return M.Kind == Kind && M.Caption == Caption && M.Text == Text;
    });
}

// -- Images and files --------------------------------------------------------------------------

// An image whose every byte is Fill.
PLMImage FilledImage(int32_t W, int32_t H, uint32_t Format, uint32_t Flags, uint8_t Fill) {
    PLMImage Image = CreateImage(W, H, Flags, Format);
    // ImgMemSz is the size of one face with all its levels, so it is multiplied by the face count
    // to reach the end of a cube map.
    std::memset(Image->Data, Fill, size_t(Image->ImgMemSz) * size_t(ImageFaces(*Image)));
    return Image;
}

// The stored form of an uncoded image: the 32-byte header, then the pixels of every face.
std::vector<uint8_t> LmiBytes(const TLMImage& Image) {
    std::vector<uint8_t> Out(ImageFileHeaderSize);
    PutImageHeader(Image, Out.data());
    const size_t N = size_t(Image.ImgMemSz) * size_t(ImageFaces(Image));
    Out.insert(Out.end(), Image.Data, Image.Data + N);
    return Out;
}

void WriteFile(const fs::path& P, const std::vector<uint8_t>& B) {
    // The folders come first, since an ofstream does not create them.
    fs::create_directories(P.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the next line reads it.
    std::ofstream(P, std::ios::binary).write(reinterpret_cast<const char*>(B.data()), std::streamsize(B.size()));
}

// A one-pixel RGB image in file form. The tests give each file its own colour, so the uploaded
// bytes tell which file was read.
std::vector<uint8_t> RGBLmi(uint8_t R, uint8_t G, uint8_t B) {
    PLMImage Image = CreateImage(1, 1, 0, PF_RGB8);
    Image->Data[0] = R;
    Image->Data[1] = G;
    Image->Data[2] = B;
    std::vector<uint8_t> Out = LmiBytes(*Image);
    return Out;
}

// Appends the low byte first: 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<uint8_t>& B, uint32_t V) {
    for (int I = 0; I < 4; ++I) B.push_back(uint8_t(V >> (8 * I)));
}

struct TPackEntry {
    std::string Name;
    // Written as the third number of the directory row, after the offset and the size.
    uint32_t FFmt;
    std::vector<uint8_t> Data;
};
// A package file: magic, directory size, 32-byte rows sorted by name, then the data area.
std::vector<uint8_t> PackageBytes(std::vector<TPackEntry> Entries) {
    // The list is taken by value, so sorting leaves the caller's copy alone. The comparison uses
    // the names as given; the tests pass them in lower case.
    std::sort(Entries.begin(), Entries.end(), [](auto& A, auto& B) { return A.Name < B.Name; });
    std::vector<uint8_t> Out, Area;
    PutU32(Out, PackageMagic);
    // This field is in bytes, not entries: two rows of 32 bytes give 64.
    PutU32(Out, uint32_t(Entries.size() * DataLibEntrySize));
    for (const TPackEntry& E : Entries) {
        // The name fills 16 bytes and the four numbers after it 16 more, which makes the 32-byte
        // row.
        const CStr Name = StrToCStr(E.Name);
        Out.insert(Out.end(), Name.begin(), Name.end());
        // Offsets count from the start of the data area and are taken before the entry's own bytes
        // are appended. Entries of 5 and 7 bytes get the offsets 0 and 5.
        PutU32(Out, uint32_t(Area.size()));
        PutU32(Out, uint32_t(E.Data.size()));
        PutU32(Out, E.FFmt);
        PutU32(Out, 0);
        Area.insert(Area.end(), E.Data.begin(), E.Data.end());
    }
    Out.insert(Out.end(), Area.begin(), Area.end());
    return Out;
}

std::unique_ptr<TPackageLibrary> OpenPackageFile(const fs::path& P) {
    auto Lib = std::make_unique<TPackageLibrary>();
    Lib->SetSource(P.string());
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros only work in functions that return
    // void.
    EXPECT_TRUE(Lib->Update()) << P;
    return Lib;
}

// A path source.
struct TPathSource {
    TDataSource Src;
    TPathSource(const std::string& Path, uint32_t Location) : Src(MakePathSource(Path, Location)) {}
};

// -- The fixture -------------------------------------------------------------------------------

class TexturesTest : public ::testing::Test {
protected:
    // The order matters. The pixel formats are registered, the fakes installed and the
    // capabilities set before the texture unit starts, because the format table that OnGLStarted
    // builds depends on them. The globals are set afresh for each test, so a test may change them
    // and end early without upsetting the next.
    void SetUp() override {
        InitialiseImages();
        InitialisePixelFormats();
        InitialiseBlockPixelFormats();
        InitialiseBGRPixelFormats();
        InstallFakeGL();
        FakeMaxTextureSize = 4096;
        GLContextState().GLCaps = TGLCapabilities{};
        // LATC and anisotropy are not switched on. The format table test counts its rows without
        // LATC, and the filter test turns anisotropy on for itself.
        GLContextState().GLCaps.HasGL12 = GLContextState().GLCaps.HasMultitexture = GLContextState().GLCaps.HasS3TC = GLContextState().GLCaps.HasRGTC = true;
        GLContextState().SoftwareRenderer = false;
        // Lets through the filter bits the tests pass, such as 0x30, 0x70 and 0xF0. A start with
        // the software renderer narrows this mask to 3.
        GLContextState().TexFilterMask = 0xF0;
        GLContextState().TexAnisotropyLevel = 0;
        GLContextState().TexLODBias = 0;
        // At detail 3 the images of class 0 and class 2 in these tests keep all their levels, so a
        // test that wants levels skipped lowers it.
        IniState().TextureDetail = 3;
        IniState().LinearRGB = true;
        // Messages caught in an earlier test could otherwise satisfy HasMessage in this one.
        ClearCaught();
        InitialiseTextures();
        OnGLStarted.Execute();   // the context starts: the format table and the limits
        // Throws away whatever the start itself sent to GL, so a test's log begins empty.
        TakeCalls();
    }
    // The texture unit goes down while the fakes are still installed, so a GL call made on the way
    // has a function to land in. The libraries are a global list and must be emptied before the
    // next test adds its own; that also lets go of the packages before the fixture's temporary
    // folder goes.
    void TearDown() override {
        FinaliseTextures();
        TextureLibraries.clear();
        ClearGLProcs();
        ResetGLContextState();
    }

    // Uploads Image under Name through the engine's manager and returns what GL saw doing it.
    std::vector<TCall> Upload(const TLMImage& Image, const char* Name, uint32_t Params, TTextureRef& Tex) {
        // Drops earlier calls, so the result covers this upload alone. If Tex is the last holder
        // of another texture, assigning over it puts that texture's deletion in the result too.
        TakeCalls();
        Tex = AddTexImage(TextureManager.get(), Image, StrToCStr(Name), Params);
        return TakeCalls();
    }
    // As a member it is in place before SetUp and until after TearDown, so messages from both are
    // caught as well.
    TScopedOverride<TMessageSinkProc> Sink{MessageSink, CatchSink};
    TTempDir Temp{"lm_textures"};
    // Must stay below Temp: members are initialised in the order they are declared, and this one
    // reads the folder from Temp.
    const fs::path Dir = Temp.Folder();
};

// -- Sharing and reference counts ----------------------------------------------------------------

TEST_F(TexturesTest, OneNameIsOneTextureAndTheLastReleaseDeletesItsGLName) {
    // The two files differ in folder, letter case and colour, so the base name is all they share
    // and the uploaded bytes show which one was read.
    WriteFile(Dir / "a" / "Stone.lmi", RGBLmi(200, 10, 10));
    WriteFile(Dir / "b" / "stone.lmi", RGBLmi(10, 200, 10));
    TPathSource First((Dir / "a" / "Stone.lmi").string(), DS_File);
    TPathSource Second((Dir / "b" / "stone.lmi").string(), DS_File);

    TTextureRef A = LoadTexture(TextureManager.get(), First.Src, 0);
    TTextureRef B = LoadTexture(TextureManager.get(), Second.Src, 0);
    ASSERT_NE(A, nullptr);
    EXPECT_EQ(A, B) << "the base name, lower-cased, is the texture's name";
    EXPECT_EQ(CStrToPChar(A->Name), "stone");
    EXPECT_EQ(A->RefCount.load(), 2u);
    EXPECT_EQ(TextureManager->Count(), 1);
    std::vector<TCall> C = TakeCalls();
    ASSERT_EQ(Uploads(C).size(), 1u) << "the second source is never read or uploaded";
    EXPECT_EQ(Uploads(C)[0].Data, (std::vector<uint8_t>{200, 10, 10}));

    TTextureRef Again;
    // Finds the texture whatever the letter case, and the lookup takes a reference of its own: the
    // count is 3 until Again is reset.
    EXPECT_TRUE(TextureManager->GetTexture(StrToCStr("STONE"), Again));
    EXPECT_EQ(Again, A);
    // Without this, Again would still hold the texture and A.Reset below would not be the last
    // release.
    Again.Reset();
    EXPECT_EQ(Again, nullptr);
    B.Reset();
    EXPECT_TRUE(Named(TakeCalls(), "DeleteTextures").empty()) << "still referenced";
    // Copied now, because the texture object is gone once A is reset.
    const GLuint Name = A->glName;
    A.Reset();
    C = TakeCalls();
    ASSERT_EQ(Named(C, "DeleteTextures").size(), 1u);
    EXPECT_EQ(Named(C, "DeleteTextures")[0].A, Name);
    EXPECT_EQ(TextureManager->Count(), 0);
    // A failed lookup leaves the handle empty, and the name can be used again.
    EXPECT_FALSE(TextureManager->GetTexture(StrToCStr("stone"), Again));
}

// Every way a handle is made, copied, moved, reset or assigned over keeps the count equal to the
// handles that hold the texture, and only the last one to go deletes it. The self-assignment and the
// assignment between two holders of the same texture are where a handle that released before it
// took would free a texture still held.
TEST_F(TexturesTest, HandlesCountTheirHoldersAndOnlyTheLastOneToGoDeletesTheTexture) {
    PLMImage Image = FilledImage(2, 2, PF_RGB8, 0, 5);
    // The four handles that the steps pass the texture between. H[0] starts as the only holder.
    TTextureRef H[4];
    Upload(*Image, "held", 0, H[0]);
    TTextureRef Other;
    Upload(*Image, "other", 0, Other);
    // A plain pointer that holds no count. It stays valid through the steps because each of them
    // leaves at least one handle on the texture.
    TTexture* const Tex = H[0].Get();
    const GLuint Name = Tex->glName;
    TakeCalls();

    // The steps form one chain, each starting from the handles the last one left, so they cannot
    // be reordered or dropped singly. The count runs 1, then 2, 3, 3, 3, 3, 2, 3, 2, 2, 1, 1.
    struct TStep {
        const char* Name;
        std::function<void()> Run;
        uint32_t Holders;                // handles holding Tex afterwards
        std::array<bool, 4> Holds;       // which of H hold it
    } Steps[] = {
        {"copy-constructed", [&] { H[1] = TTextureRef(H[0]); }, 2, {true, true, false, false}},
        {"copy-assigned to an empty handle", [&] { H[2] = H[1]; }, 3, {true, true, true, false}},
        {"moved", [&] { H[3] = std::move(H[2]); }, 3, {true, true, false, true}},
        {"assigned to itself", [&] { H[3] = *&H[3]; }, 3, {true, true, false, true}},
        {"assigned from another holder", [&] { H[1] = H[3]; }, 3, {true, true, false, true}},
        {"move-assigned over another holder", [&] { H[1] = std::move(H[3]); }, 2, {true, true, false, false}},
        {"a moved-from handle assigned again", [&] { H[3] = H[0]; }, 3, {true, true, false, true}},
        {"reset", [&] { H[0].Reset(); }, 2, {false, true, false, true}},
        {"reset when empty", [&] { H[0].Reset(); }, 2, {false, true, false, true}},
        {"assigned nullptr", [&] { H[3] = nullptr; }, 1, {false, true, false, false}},
        {"copied into a scope that ends", [&] { TTextureRef Brief = H[1]; }, 1, {false, true, false, false}},
    };
    for (const TStep& S : Steps) {
        S.Run();
        EXPECT_EQ(Tex->RefCount.load(), S.Holders) << S.Name;
        // The count alone could be right with the wrong handles filled, so each handle is checked
        // as well.
        for (size_t I = 0; I < 4; ++I) EXPECT_EQ(H[I] == Tex, S.Holds[I]) << S.Name << ": handle " << I;
        EXPECT_TRUE(Named(TakeCalls(), "DeleteTextures").empty()) << S.Name << ": still held";
        // The second texture's count would move if a step released or took the wrong object.
        EXPECT_EQ(Other->RefCount.load(), 1u) << S.Name;
    }

    // The last holder assigned another texture: the first one goes, right then and once.
    H[1] = Other;
    // H[1] was the only holder left after the steps, so assigning Other over it dropped the count
    // to 0.
    const std::vector<TCall> Seen = TakeCalls();
    ASSERT_EQ(Named(Seen, "DeleteTextures").size(), 1u);
    EXPECT_EQ(Named(Seen, "DeleteTextures")[0].A, Name);
    EXPECT_FALSE(TextureManager->GetTexture(StrToCStr("held"), H[0])) << "gone from the table";
    EXPECT_EQ(Other->RefCount.load(), 2u);
    EXPECT_EQ(TextureManager->Count(), 1);
}

// Names hold 16 bytes. A longer text keeps its first 13 characters, followed by the byte 8 and two
// digits: 13 + 1 + 2 = 16. The two texts here agree in their first 15 characters, so only the
// digits tell them apart.
TEST_F(TexturesTest, LongNamesCountUpPerDistinctTextWithinOneManager) {
    TTextureManager Manager;
    const std::string P = "characters/hea";   // 14 characters; names keep the first 13
    CStr N1, N2, N1Again, Short;
    Manager.StrToTexName(P + "d_a", N1);
    Manager.StrToTexName(P + "d_b", N2);
    // Asking again for a known text returns the name it already has and uses up no new number,
    // which is why LongNames stays at 2 below.
    Manager.StrToTexName(P + "d_a", N1Again);
    // Exactly 16 characters still fit, so this one is kept whole and not counted.
    Manager.StrToTexName("sixteen_chars_ok", Short);
    const std::string Head = P.substr(0, 13);
    // The literal is split because a hex escape takes in every hex digit that follows; "\x0801"
    // would be read as one character.
    EXPECT_EQ(std::string(N1.data(), 16), Head + "\x08" "01");
    EXPECT_EQ(std::string(N2.data(), 16), Head + "\x08" "02");
    EXPECT_EQ(N1Again, N1);
    EXPECT_EQ(std::string(Short.data(), 16), "sixteen_chars_ok");
    EXPECT_EQ(Manager.LongNames(), 2);

    // The second digit wraps from 9 into the first.
    CStr N;
    // 01 and 02 are taken, so these eight texts get 03 to 10. The last one is the first to carry
    // into the tens digit, and the digits sit at offsets 14 and 15.
    for (int I = 3; I <= 10; ++I) Manager.StrToTexName(P + "d_" + std::to_string(I), N);
    EXPECT_EQ(std::string(N.data() + 14, 2), "10");
}

// A second texture under a taken name comes back as a new handle on the first, with a message, and
// its image is dropped. The fills 7 and 9 differ because the images are unrelated; the name alone
// decides.
TEST_F(TexturesTest, AddingADeferredTextureUnderAnExistingNameReportsAndKeepsTheFirst) {
    PLMImage Image = FilledImage(2, 2, PF_RGBA8, 0, 7);
    TTextureRef First;
    Upload(*Image, "dup", 0, First);
    // Upper case here and lower case above, so this also checks that the names meet after folding.
    TTextureRef Second = AddTextureDeferred(TextureManager.get(), FilledImage(2, 2, PF_RGBA8, 0, 9), StrToCStr("DUP"), 0);
    EXPECT_EQ(Second, First);
    EXPECT_EQ(First->RefCount.load(), 2u);
    EXPECT_TRUE(HasMessage(MK_GLError, "Texture management", "Added texture already exists."));
    EXPECT_EQ(PendingTexUploads(), 0) << "its image was released, not queued";
    Second.Reset();
    First.Reset();
}

TEST_F(TexturesTest, TheManagerGoingLeavesHeldTexturesValidForTheirHolders) {
    PLMImage Image = FilledImage(2, 2, PF_RGB8, 0, 1);
    TTextureRef Held;
    Upload(*Image, "held", 0, Held);
    // TearDown calls this a second time, so it has to cope with being run when the manager is
    // already gone.
    FinaliseTextures();
    EXPECT_EQ(TextureManager, nullptr);
    // The back pointer is cleared so that the later release does not reach into a table that no
    // longer exists.
    EXPECT_EQ(Held->Manager.load(), nullptr);
    EXPECT_EQ(Held->RefCount.load(), 1u);
    Held.Reset();   // frees it: the address checker sees any use after free or leak
    EXPECT_EQ(Held, nullptr);
}

// -- Missing images ---------------------------------------------------------------------------

TEST_F(TexturesTest, AMissingImageShowsMagentaAndOnlyTheTryFormsGiveNothing) {
    TPathSource Missing((Dir / "nowhere.lmi").string(), DS_File);
    TTextureRef Tex = LoadTexture(TextureManager.get(), Missing.Src, 0);
    // A missing file still gives a texture. Callers of the plain load forms get the one-pixel
    // magenta image, and only the Try forms return null.
    ASSERT_NE(Tex, nullptr);
    std::vector<TCall> U = Uploads(TakeCalls());
    ASSERT_EQ(U.size(), 1u);
    EXPECT_EQ(U[0].Fn, "TexImage2D");
    EXPECT_EQ(U[0].Target, GL_TEXTURE_2D);
    // The placeholder goes through the same format choice as other colour images, so with
    // LinearRGB on it gets the sRGB format.
    EXPECT_EQ(U[0].B, GL_SRGB8_EXT);
    EXPECT_EQ(U[0].C, 1);
    EXPECT_EQ(U[0].Data, (std::vector<uint8_t>{255, 0, 255}));
    Tex.Reset();

    // A package without the entry: the deferred form queues the placeholder, the Try form nothing.
    WriteFile(Dir / "p.lpk", PackageBytes({{"other", 0, RGBLmi(1, 2, 3)}}));
    // The loaders are given a plain pointer; this local owns the package and outlives the flush
    // below.
    auto Package = OpenPackageFile(Dir / "p.lpk");
    EXPECT_EQ(TryLoadPackageTexDeferred(StrToCStr("absent"), Package.get(), TextureManager.get(), 0), nullptr);
    EXPECT_EQ(TryLoadResourceTexture(StrToCStr("absent"), TextureManager.get(), 0), nullptr);
    EXPECT_EQ(TextureManager->Count(), 0) << "the Try forms make no texture";
    TTextureRef Queued = LoadPackageTexDeferred(StrToCStr("absent"), Package.get(), TextureManager.get(), 0);
    ASSERT_NE(Queued, nullptr);
    // The placeholder's width can be read while the upload is still waiting.
    EXPECT_EQ(Queued->Image.Size[0], 1);
    FlushTexUploads();
    U = Uploads(TakeCalls());
    ASSERT_EQ(U.size(), 1u);
    EXPECT_EQ(U[0].Data, (std::vector<uint8_t>{255, 0, 255}));
    EXPECT_EQ(PlaceholderImage.Data[1], 0) << "the placeholder is shared, never released or changed";
    Queued.Reset();
}

// -- Where images come from ------------------------------------------------------------------------

TEST_F(TexturesTest, LibrariesAreSearchedInOrderThenTheFileThenTheSearchFolders) {
    // The first package's "wall" has only 5 bytes, less than the 32-byte image header, so it
    // cannot be read. The second package holds a good "wall", which shows whether the search
    // wrongly goes on to it.
    WriteFile(Dir / "one.lpk", PackageBytes({{"brick", 0, RGBLmi(1, 1, 1)}, {"wall", 0, {1, 2, 3, 4, 5}}}));
    WriteFile(Dir / "two.lpk", PackageBytes({{"brick", 0, RGBLmi(2, 2, 2)}, {"wall", 0, RGBLmi(2, 2, 2)}}));
    // The order of the list is the order of the search.
    TextureLibraries.push_back(OpenPackageFile(Dir / "one.lpk"));
    TextureLibraries.push_back(OpenPackageFile(Dir / "two.lpk"));
    WriteFile(Dir / "wall.lmi", RGBLmi(3, 3, 3));
    WriteFile(Dir / "search" / "moss.lmi", RGBLmi(4, 4, 4));
    WriteFile(Dir / "odd.xyz", {1, 2, 3});
    // The search paths are global and TearDown does not touch them, so the returned value is kept
    // for the Remove below. The checks up to there are EXPECTs, which do not leave the test early.
    const uint32_t Search = TextureSearchPaths.Add((Dir / "search").string());

    struct TCase {
        const char* Name;
        std::string Path;
        // Which places may be searched. With the libraries alone the bad "wall" entry ends in
        // failure; with DS_File added the file is still tried and gives 3, not the second
        // library's 2.
        uint32_t Location;
        bool Loaded;
        // The byte each source is filled with, which tells where the image came from.
        uint8_t Value;
    } Cases[] = {
        {"first library wins", "Brick.lmi", DS_TextureLibs, true, 1},
        {"a bad entry in the first library ends the search", "wall", DS_TextureLibs, false, 0},
        {"then the file", (Dir / "wall.lmi").string(), DS_TextureLibs | DS_File, true, 3},
        {"then the search folders", "moss.lmi", DS_File, true, 4},
        {"nowhere", "gone.lmi", DS_TextureLibs | DS_File, false, 0},
    };
    for (const TCase& C : Cases) {
        TPathSource Src(C.Path, C.Location);
        PLMImage Image = nullptr;
        EXPECT_EQ(LoadTexImage(Image, Src.Src), C.Loaded) << C.Name;
        // A failed EXPECT does not stop the test, so the pointer is checked before it is read.
        if (C.Loaded && Image) {
            EXPECT_EQ(Image->Data[0], C.Value) << C.Name;
        }
    }
    TPathSource Odd((Dir / "odd.xyz").string(), DS_File);
    PLMImage Image = nullptr;
    EXPECT_FALSE(LoadTexImage(Image, Odd.Src));
    EXPECT_TRUE(HasMessage(MK_GLError, "File format error", "Unrecognised file extension: xyz"));
    // Takes the folder out again, so later tests do not find files through it.
    TextureSearchPaths.Remove(Search);

    // The library loader names a texture by its 16-byte name and uploads the first library's entry.
    TTextureRef Tex = LoadTextureFromLibs(TextureManager.get(), MakeNameSource(StrToCStr("BRICK"), DS_TextureLibs), 0);
    ASSERT_NE(Tex, nullptr);
    EXPECT_EQ(CStrToPChar(Tex->Name), "brick");
    EXPECT_EQ(Uploads(TakeCalls())[0].Data, (std::vector<uint8_t>{1, 1, 1}));
    Tex.Reset();
}

// -- Levels ------------------------------------------------------------------------------------

struct TLevel {
    // The level number GL was given, with its width and height. Skipped levels do not count: when
    // an 8 x 8 image loses its top level, the 4 x 4 one is uploaded as level 0.
    int64_t Level, W, H;
    bool operator==(const TLevel&) const = default;
};

// Reads level, width and height out of the upload records, which keep them in A, C and D.
std::vector<TLevel> Levels(const std::vector<TCall>& C) {
    std::vector<TLevel> Out;
    for (const TCall& U : Uploads(C)) Out.push_back({U.A, U.C, U.D});
    return Out;
}

// A LUM8 chain whose level i is filled with the byte i + 1, so each upload shows which level it is.
PLMImage LabelledChain(int32_t W, int32_t H, uint32_t Flags) {
    PLMImage Image = CreateImage(W, H, Flags | IF_MipChain, PF_LUM8);
    for (int32_t L = 0; L < CountImageLevels(*Image); ++L) {
        // The offset counts from the start of the face. These images have one face, so it can be
        // added to Data directly.
        const TImageLevel Lv = GetImageLevel(*Image, L);
        std::memset(Image->Data + Lv.Offset, L + 1, size_t(Lv.Bytes));
    }
    return Image;
}

// Each case combines the image's detail class, the user's detail setting and the size limit, and
// lists the levels GL should get. In the 4 x 4 case the settings would drop more than the chain
// can spare, so the last stored level, 1 x 1 with the label 3, is kept.
TEST_F(TexturesTest, TopLevelsAreSkippedForDetailAndSizeAndTheRestUploadedOrGenerated) {
    struct TCase {
        const char* Name;
        int32_t W, H;
        bool Chain;
        // Carried in the image's flags at TP_DetailShift, not in the texture's parameters.
        uint32_t DetailClass;
        int32_t Detail, MaxSize;
        // 0x40 is the bit that asks for mip levels: 0x70 has it and 0x30 does not.
        uint32_t Params;
        std::vector<TLevel> Want;
        uint8_t FirstValue;   // of the first upload: which stored level it came from (chains)
    } Cases[] = {
        {"class 2 at detail 3 keeps every level", 8, 8, true, 2, 3, 4096, 0x70,
         {{0, 8, 8}, {1, 4, 4}, {2, 2, 2}, {3, 1, 1}}, 1},
        {"class 2 at detail 2 drops the first level", 8, 8, true, 2, 2, 4096, 0x70,
         {{0, 4, 4}, {1, 2, 2}, {2, 1, 1}}, 2},
        {"4096 x 1024 under a 2048 limit drops one", 4096, 1024, true, 0, 3, 2048, 0x30, {{0, 2048, 512}}, 2},
        {"never every level of a small chain", 4, 4, true, 3, 1, 4096, 0x70, {{0, 1, 1}}, 3},
        {"without mips only the first kept level", 8, 8, true, 0, 3, 4096, 0x30, {{0, 8, 8}}, 1},
        {"no chain: level 0, then generated", 8, 4, false, 0, 3, 4096, 0x70,
         {{0, 8, 4}, {1, 4, 2}, {2, 2, 1}, {3, 1, 1}}, 9},
        {"no chain, skipped: generated from GL level 0", 8, 4, false, 2, 2, 4096, 0x70,
         {{0, 4, 2}, {1, 2, 1}, {2, 1, 1}}, 9},
        {"no chain, mips off by the filter mask", 8, 8, false, 0, 3, 4096, 0x30, {{0, 8, 8}}, 9},
    };
    for (const TCase& C : Cases) {
        IniState().TextureDetail = C.Detail;
        // Set directly, so no new context start is needed. At 2048 a 4096 x 1024 image is too wide
        // and is halved once, to 2048 x 512.
        TextureState().MaxTextureSize = C.MaxSize;
        const uint32_t Flags = C.DetailClass << TP_DetailShift;
        PLMImage Image = C.Chain ? LabelledChain(C.W, C.H, Flags) : FilledImage(C.W, C.H, PF_LUM8, Flags, 9);
        // With no manager the texture is private and not in the name table, so the cases cannot
        // share a texture. An image without a chain is filled with 9 throughout, and averaging
        // equal pixels gives 9 again.
        TTextureRef Tex = AddTexImage(nullptr, *Image, StrToCStr(C.Name), C.Params);
        const std::vector<TCall> Seen = TakeCalls();
        EXPECT_EQ(Levels(Seen), C.Want) << C.Name;
        // The next line reads the first upload, so an empty list has to end the test here.
        ASSERT_FALSE(Uploads(Seen).empty()) << C.Name;
        EXPECT_EQ(Uploads(Seen)[0].Data[0], C.FirstValue) << C.Name;
        // GL must be told the last level that exists; a texture missing a level up to that limit
        // is incomplete and samples wrongly.
        EXPECT_EQ(LastParameter(Seen, GL_TEXTURE_MAX_LEVEL), int64_t(C.Want.size()) - 1) << C.Name;
        const bool Mips = (C.Params & 0x40) != 0;
        EXPECT_EQ(LastParameter(Seen, GL_TEXTURE_MIN_FILTER), Mips ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR) << C.Name;
        Tex.Reset();
    }
}

// A cube map is bound once on the cube target, and then each face goes up on its own target, with
// all its levels before the next face. Stored and generated levels must arrive in the same order.
TEST_F(TexturesTest, CubeMapsGoUpFaceByFaceOnTheCubeTargets) {
    for (bool Chain : {true, false}) {
        SCOPED_TRACE(Chain ? "with a chain" : "generated levels");
        PLMImage Cube = CreateImage(4, 4, IF_CubeMap | (Chain ? IF_MipChain : 0), PF_RGBA8);
        for (int32_t F = 0; F < 6; ++F)
            for (int32_t L = 0; L < CountImageLevels(*Cube); ++L) {
                const TImageLevel Lv = GetImageLevel(*Cube, L);
                // Faces lie ImgMemSz bytes apart and each level has its offset within the face.
                // The fill 16 * F + L is different for every pair: face 5, level 2 is 82.
                std::memset(Cube->Data + int64_t(F) * Cube->ImgMemSz + Lv.Offset, 16 * F + L, size_t(Lv.Bytes));
            }
        TTextureRef Tex;
        const std::vector<TCall> Seen = Upload(*Cube, "sky", 0x70 | TP_LinearData, Tex);
        EXPECT_EQ(Tex->glMode, GL_TEXTURE_CUBE_MAP);
        const std::vector<TCall> Binds = Named(Seen, "BindTexture");
        ASSERT_EQ(Binds.size(), 1u);
        EXPECT_EQ(Binds[0].Target, GL_TEXTURE_CUBE_MAP);
        const std::vector<TCall> U = Uploads(Seen);
        // A 4 x 4 face has the levels 4, 2 and 1. ASSERT, because the loop below assumes three per
        // face.
        ASSERT_EQ(U.size(), 18u) << "six faces of three levels";
        for (size_t I = 0; I < U.size(); ++I) {
            // Upload 7 is face 2, level 1: the expected fill is 33 with a chain, and 32 when the
            // level is generated from level 0.
            const int64_t Face = int64_t(I) / 3, Level = int64_t(I) % 3;
            EXPECT_EQ(U[I].Fn, "TexImage2D");
            EXPECT_EQ(U[I].Target, GL_TEXTURE_CUBE_MAP_POSITIVE_X + Face) << I;
            EXPECT_EQ(U[I].A, Level) << I;
            EXPECT_EQ(U[I].B, GL_RGBA8) << "linear data";
            ASSERT_FALSE(U[I].Data.empty());
            // A uniform face filters to itself; with a chain every level is its own fill.
            const int Want = 16 * int(Face) + (Chain ? int(Level) : 0);
            // Generated levels may be off by one from rounding in the filter; stored ones must
            // match exactly.
            for (uint8_t B : U[I].Data) ASSERT_NEAR(B, Want, Chain ? 0 : 1) << "face " << Face << " level " << Level;
        }
        Tex.Reset();
    }
}

// Mip levels are not generated for block-compressed data. An image without a chain therefore loses
// its mip bits and goes up as one level, with a message, while a stored chain is sent level by
// level.
TEST_F(TexturesTest, CompressedImagesGoUpAsBlocksAndWithoutAChainLoseTheirMips) {
    PLMImage Flat = FilledImage(8, 8, PF_DXT1c, 0, 0x55);
    TTextureRef Tex;
    std::vector<TCall> Seen = Upload(*Flat, "Gravel", 0xF0, Tex);
    EXPECT_TRUE(HasMessage(MK_GLError, "BindTexImage", "gravel: missing mipmaps on compressed texture."));
    // The bits must go from the texture's own parameters, otherwise the filter would ask for
    // levels that do not exist.
    EXPECT_EQ(Tex->Params & (TP_MipMap | TP_MipLinear), 0u);
    std::vector<TCall> U = Uploads(Seen);
    ASSERT_EQ(U.size(), 1u);
    EXPECT_EQ(U[0].Fn, "CompressedTexImage2D");
    EXPECT_EQ(U[0].B, 0x8C4C) << "the sRGB DXT1 format";
    // DXT1 stores each 4 x 4 block in 8 bytes, so the four blocks of an 8 x 8 image make 32.
    EXPECT_EQ(U[0].Data.size(), 32u);
    EXPECT_EQ(LastParameter(Seen, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    Tex.Reset();

    // Skipped top levels of a compressed image without a chain: the whole image stays level 0.
    IniState().TextureDetail = 1;
    PLMImage Skipped = FilledImage(8, 8, PF_XYTC, 3u << TP_DetailShift, 0x11);
    U = Uploads(Upload(*Skipped, "normals", 0x30, Tex));
    ASSERT_EQ(U.size(), 1u);
    EXPECT_EQ(U[0].B, 0x8DBD);
    // The width is still 8: there is no smaller level to fall back on, so nothing is skipped.
    EXPECT_EQ(U[0].C, 8);
    Tex.Reset();
    IniState().TextureDetail = 3;

    PLMImage Chain = FilledImage(8, 8, PF_DXT5, IF_MipChain, 0x66);
    // The first part of this test caught a message; without this the check that none came would
    // fail.
    ClearCaught();
    U = Uploads(Upload(*Chain, "bark", 0xF0, Tex));
    EXPECT_TRUE(CaughtSoFar().empty());
    ASSERT_EQ(U.size(), 4u);
    // DXT5 takes 16 bytes a block. 8 x 8 is four blocks, and 4 x 4, 2 x 2 and 1 x 1 each take one
    // whole block.
    const size_t Sizes[] = {64, 16, 16, 16};
    for (size_t I = 0; I < 4; ++I) {
        EXPECT_EQ(U[I].A, int64_t(I));
        EXPECT_EQ(U[I].Data.size(), Sizes[I]) << I;
    }
    Tex.Reset();
}

// -- Formats ------------------------------------------------------------------------------------

TEST_F(TexturesTest, TheFormatTableHasItsOwnRowsThenBlockRowsThenBGRRows) {
    // Rows 0 to 4 are the unit's own, 5 to 9 S3TC, 10 to 12 RGTC and 13 to 16 BGR, which gives the
    // positions checked below. ASSERT, because those checks index the table.
    ASSERT_EQ(TextureState().TexFormats.size(), 5u + 5u + 3u + 4u) << "S3TC, RGTC without LATC, BGR with OpenGL 1.2";
    EXPECT_EQ(TextureState().TexFormats[0].PxlFmt, PF_RGB8);
    EXPECT_EQ(TextureState().TexFormats[4].PxlFmt, PF_LUMA8);
    EXPECT_EQ(TextureState().TexFormats[5].PxlFmt, PF_DXT1c);
    EXPECT_EQ(TextureState().TexFormats[13].PxlFmt, PF_BGR8);
    EXPECT_EQ(FindTexFormat(PF_XYZ8), 0) << "same bytes as RGB8: found by family";
    EXPECT_EQ(FindTexFormat(PF_ZYX8), 15) << "no same-bytes bit: exact only";
    EXPECT_EQ(FindTexFormat(PF_XYTC), 12);
    // -1 means that no row fits, so a caller must test for it before using the result as an index.
    EXPECT_EQ(FindTexFormat(PF_RGBf), -1);

    GLContextState().GLCaps.HasGL12 = false;
    GLContextState().GLCaps.HasS3TC = false;
    GLContextState().GLCaps.HasLATC = true;
    // The capabilities are read only when the table is built, so changing them needs this call. It
    // replaces the old rows: 5 + 3 + 2 make 10, not 27.
    BuildTexFormats();
    EXPECT_EQ(TextureState().TexFormats.size(), 5u + 3u + 2u) << "LATC, then RGTC's two-channel rows";
    EXPECT_EQ(FindTexFormat(PF_BGR8), -1);
}

// The internal format depends on three things: the LinearRGB switch, TP_LinearData, and whether
// the pixel format holds colour or plain values. The source format follows the image's byte order,
// and the internal one does not show it: BGRA is stored as ordinary sRGB with alpha.
TEST_F(TexturesTest, InternalFormatsFollowTheSRGBSwitchAndLinearDataAndUnknownFormatsAreConverted) {
    struct TCase {
        const char* Name;
        uint32_t Format;
        uint32_t Params;
        bool SRGB;
        GLenum Internal, Source;
    } Cases[] = {
        {"colour", PF_RGB8, 0, true, GL_SRGB8_EXT, GL_RGB},
        {"linear data asked for", PF_RGB8, TP_LinearData, true, GL_RGB8, GL_RGB},
        {"sRGB switched off", PF_RGBA8, 0, false, GL_RGBA8, GL_RGBA},
        {"a value format", PF_XYZ8, 0, true, GL_RGB8, GL_RGB},
        {"byte-reversed", PF_BGRA8, 0, true, GL_SRGB8_ALPHA8_EXT, GL_BGRA},
        {"float converted to its standard format", PF_RGBf, 0, true, GL_SRGB8_EXT, GL_RGB},
    };
    for (const TCase& C : Cases) {
        IniState().LinearRGB = C.SRGB;
        PLMImage Image = CreateImage(1, 1, 0, C.Format);
        if (C.Format == PF_RGBf) {
            const float Px[3] = {1.0f, 0.0f, 1.0f};
            // Data is a byte buffer, so the floats are copied in as bytes.
            std::memcpy(Image->Data, Px, sizeof Px);
        }
        TTextureRef Tex;
        const std::vector<TCall> U = Uploads(Upload(*Image, C.Name, C.Params, Tex));
        ASSERT_EQ(U.size(), 1u) << C.Name;
        EXPECT_EQ(U[0].B, C.Internal) << C.Name;
        // glFormat is an index into the format table, not a GL constant.
        EXPECT_EQ(TextureState().TexFormats[size_t(Tex->glFormat)].SrcFmt, C.Source) << C.Name;
        if (C.Format == PF_RGBf) {
            // The conversion maps 1.0 to 255 and 0.0 to 0.
            EXPECT_EQ(U[0].Data, (std::vector<uint8_t>{255, 0, 255}));
        }
        Tex.Reset();
    }
    // The loop leaves the switch as its last case set it, so it is put back for the rest of the
    // test.
    IniState().LinearRGB = true;

    PLMImage Odd = CreateImage(1, 1, 0, 0x01000008);   // 8 bits of alpha, but no registered format
    TTextureRef Tex;
    const std::vector<TCall> Seen = Upload(*Odd, "odd", 0, Tex);
    EXPECT_TRUE(HasMessage(MK_GLError, "", "Failed to find compatible texture format: odd"));
    EXPECT_TRUE(Seen.empty()) << "nothing is made or uploaded";
    // The caller still gets a texture object, with name 0 because none was generated.
    EXPECT_EQ(Tex->glName, 0u);
    Tex.Reset();
}

// -- The unit cache --------------------------------------------------------------------------------

TEST_F(TexturesTest, UnitsSendOnlyWhatChanges) {
    PLMImage Image = FilledImage(2, 2, PF_RGB8, 0, 5);
    TTextureRef A, B;
    Upload(*Image, "a", 0, A);
    Upload(*Image, "b", TP_NoLODBias, B);
    // Set after the uploads, so that the binds are where it has to show up.
    GLContextState().TexLODBias = -0.5f;

    struct TStep {
        const char* Name;
        // Each step starts from what the previous ones left bound, so the order is part of the
        // test. The repeated binds expect no call at all.
        std::function<void()> Run;
        std::vector<std::string> Want;   // the functions called, in order
    } Steps[] = {
        {"first bind", [&] { BindTexture(1, A.Get(), 0); }, {"ActiveTexture", "Enable", "BindTexture", "TexParameterf"}},
        {"the same again", [&] { BindTexture(1, A.Get(), 0); }, {}},
        {"only the environment", [&] { BindTexture(1, A.Get(), 1); }, {"Disable", "Disable", "TexEnvi"}},
        {"another texture without LOD bias", [&] { BindTexture(1, B.Get(), 1); }, {"BindTexture"}},
        {"a raw name", [&] { BindGLTex2D(1, 77, 1); }, {"BindTexture", "TexParameterf"}},
        {"a second raw name", [&] { BindGLTex2D(1, 78, 1); }, {"BindTexture", "TexParameterf"}},
        {"the texture after a raw name", [&] { BindTexture(1, B.Get(), 1); }, {"BindTexture"}},
        {"a 3-D raw name", [&] { BindGLTex3D(1, 79, 1); }, {"Disable", "Enable", "BindTexture", "TexParameterf"}},
        {"nothing", [&] { BindTexture(1, nullptr, 0); }, {"Disable"}},
        {"nothing again", [&] { BindTexture(1, nullptr, 0); }, {}},
        {"unit 0, whose target is on already", [&] { BindTexture(0, A.Get(), 0); }, {"ActiveTexture", "BindTexture", "TexParameterf"}},
    };
    for (const TStep& S : Steps) {
        S.Run();
        std::vector<std::string> Got;
        // The complete list of names is compared, so one superfluous call fails the step.
        for (const TCall& C : TakeCalls()) Got.push_back(C.Fn);
        EXPECT_EQ(Got, S.Want) << S.Name;
    }
    // Freeing a bound texture clears its unit, so a new texture at the same address still binds.
    A.Reset();
    std::vector<TCall> Seen = TakeCalls();
    // One Disable, because A is bound only on unit 0 by now; unit 1 was emptied two steps earlier.
    EXPECT_EQ(Named(Seen, "Disable").size(), 1u);
    EXPECT_EQ(Named(Seen, "DeleteTextures").size(), 1u);
    B.Reset();
}

// The expected filters follow from four bits: 0x10 smooths when minifying, 0x20 when magnifying,
// 0x40 uses mip levels and 0x80 blends between them. So 0x50 gives a linear minifier with the
// nearest level and a nearest magnifier.
TEST_F(TexturesTest, WrapFilterAndAnisotropyFollowTheParameterBits) {
    GLContextState().GLCaps.HasAnisotropic = true;
    GLContextState().TexAnisotropyLevel = 3;
    struct TCase {
        uint32_t Params;
        GLenum WrapS, WrapT, Min, Mag;
        // The level is 3, and the low two bits of Params are taken off it as steps of two: 0 gives
        // 2^3 = 8, 1 gives 4, 2 gives 2 and 3 gives 1.
        int64_t Aniso;   // x 1000
    } Cases[] = {
        {0x00, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST, 8000},
        {TP_RepeatS | 0x30 | 1, GL_REPEAT, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR, 4000},
        {TP_RepeatT | 0x50 | 3, GL_CLAMP_TO_EDGE, GL_REPEAT, GL_LINEAR_MIPMAP_NEAREST, GL_NEAREST, 1000},
        {0xC0 | 2, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST, 2000},
        {0xF0, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 8000},
    };
    PLMImage Image = FilledImage(1, 1, PF_LUM8, 0, 1);
    for (const TCase& C : Cases) {
        TTextureRef Tex;
        const std::vector<TCall> Seen = Upload(*Image, "w", C.Params, Tex);
        EXPECT_EQ(LastParameter(Seen, GL_TEXTURE_WRAP_S), C.WrapS) << std::hex << C.Params;
        EXPECT_EQ(LastParameter(Seen, GL_TEXTURE_WRAP_T), C.WrapT) << std::hex << C.Params;
        EXPECT_EQ(LastParameter(Seen, GL_TEXTURE_WRAP_R), -1) << "R only for 3-D textures";
        EXPECT_EQ(LastParameter(Seen, GL_TEXTURE_MIN_FILTER), C.Min) << std::hex << C.Params;
        EXPECT_EQ(LastParameter(Seen, GL_TEXTURE_MAG_FILTER), C.Mag) << std::hex << C.Params;
        int64_t Aniso = -1;
        // Picks out the anisotropy by its parameter name, since other float settings go through
        // the same function.
        for (const TCall& T : Named(Seen, "TexParameterf"))
            if (T.A == GL_TEXTURE_MAX_ANISOTROPY_EXT) Aniso = T.B;
        EXPECT_EQ(Aniso, C.Aniso) << std::hex << C.Params;
        Tex.Reset();
    }
    TextureState().MaxTextureSize = 2048;
    // Sizes go up to the next power of two and are then held to the limit: 300 becomes 512, 512
    // stays, and 5000 passes 2048 and is cut back to it.
    EXPECT_EQ(ClampPow2TexSize(300), 512);
    EXPECT_EQ(ClampPow2TexSize(512), 512);
    EXPECT_EQ(ClampPow2TexSize(5000), 2048);
}

// -- Context start and shutdown ----------------------------------------------------------------------

TEST_F(TexturesTest, ContextStartReadsTheLimitsAndShutdownDeletesEveryGLName) {
    GLContextState().SoftwareRenderer = true;
    FakeMaxTextureSize = 8192;
    // Runs the start a second time, now with the software renderer and another limit, since both
    // are looked at only here.
    OnGLStarted.Execute();
    GLContextState().SoftwareRenderer = false;
    EXPECT_EQ(TextureState().MaxTextureSize, 8192);
    EXPECT_EQ(TextureState().MaxTextureUnits, 16);
    // 3 has none of the filter bits, so smoothing and mips are off with the software renderer, and
    // the detail setting falls to 1.
    EXPECT_EQ(GLContextState().TexFilterMask, 3u);
    EXPECT_EQ(IniState().TextureDetail, 1);
    EXPECT_TRUE(HasMessage(MK_LogOnly, "System", "Max texture units: 16"));
    // The second start changed both settings; they go back to the fixture's values before the
    // shutdown part.
    IniState().TextureDetail = 3;
    GLContextState().TexFilterMask = 0xF0;

    PLMImage Image = FilledImage(2, 2, PF_RGB8, 0, 5);
    // Shared starts empty and is filled by Upload below. Private belongs to no manager, so
    // shutdown cannot find it through the name table.
    TTextureRef Shared, Private = AddTexImage(nullptr, *Image, StrToCStr("mine"), 0);
    Upload(*Image, "shared", 0, Shared);
    TTextureRef Pending = AddTextureDeferred(TextureManager.get(), FilledImage(2, 2, PF_RGB8, 0, 1), StrToCStr("q"), 0);
    // Pending is left out, as it has no GL name before its upload. Both lists are sorted because
    // the order of deletion does not matter.
    std::vector<int64_t> Names = {Shared->glName, Private->glName};
    std::sort(Names.begin(), Names.end());
    TakeCalls();
    OnContextShutdown.Execute();
    std::vector<int64_t> Deleted;
    for (const TCall& C : Named(TakeCalls(), "DeleteTextures")) Deleted.push_back(C.A);
    std::sort(Deleted.begin(), Deleted.end());
    EXPECT_EQ(Deleted, Names) << "the private texture's name too";
    // Set to 0 at shutdown, so the later release of the handle has no name left to delete.
    EXPECT_EQ(Shared->glName, 0u);
    EXPECT_EQ(PendingTexUploads(), 0);
    for (TTextureRef* T : {&Shared, &Private, &Pending}) T->Reset();
    EXPECT_TRUE(Named(TakeCalls(), "DeleteTextures").empty()) << "no name is deleted twice";
}

// -- Threads -------------------------------------------------------------------------------------

TEST_F(TexturesTest, LoadsOnAnotherThreadUploadOnlyAtTheFlushOnTheMainThread) {
    WriteFile(Dir / "late.lmi", RGBLmi(9, 8, 7));
    TTextureRef FromFile = nullptr, FromImage = nullptr;
    // The handles are written on the worker and read only after join, which makes that safe to do
    // without a lock. The source lives inside the lambda and is gone by the time of the flush.
    std::thread Loader([&] {
        TPathSource Src((Dir / "late.lmi").string(), DS_File);
        FromFile = LoadTextureDeferred(TextureManager.get(), Src.Src, 0x30);
        FromImage = AddTextureDeferred(TextureManager.get(), FilledImage(4, 2, PF_RGBA8, 0, 3), StrToCStr("made"), 0);
    });
    Loader.join();
    // This also empties the log, so what is taken after the flush comes from the flush alone.
    EXPECT_TRUE(TakeCalls().empty()) << "no GL call off the main thread";
    EXPECT_EQ(PendingTexUploads(), 2);
    EXPECT_EQ(FromImage->Image.Size[0], 4) << "the size is known before the upload";
    EXPECT_EQ(FromFile->glName, 0u);

    FlushTexUploads();
    const std::vector<TCall> Seen = TakeCalls();
    EXPECT_EQ(PendingTexUploads(), 0);
    ASSERT_EQ(Uploads(Seen).size(), 2u);
    // The file was queued before the made image, so its pixel comes first.
    EXPECT_EQ(Uploads(Seen)[0].Data, (std::vector<uint8_t>{9, 8, 7})) << "in the order queued";
    for (const TCall& C : Seen) EXPECT_EQ(C.Thread, std::this_thread::get_id()) << C.Fn;
    EXPECT_NE(FromFile->glName, 0u);
    FromFile.Reset();
    FromImage.Reset();
}

// A GL name can only be deleted where the context is current, so a last release on a worker puts
// the texture on a queue that the main thread's flush works off. The name table and the upload
// queue are dealt with at once, without waiting for it.
TEST_F(TexturesTest, ALastReleaseOnAnotherThreadDeletesAtTheNextFlush) {
    PLMImage Image = FilledImage(2, 2, PF_RGB8, 0, 5);
    TTextureRef Uploaded;
    Upload(*Image, "gone", 0, Uploaded);
    TTextureRef Queued = AddTextureDeferred(TextureManager.get(), FilledImage(2, 2, PF_RGB8, 0, 1), StrToCStr("never"), 0);
    // Read before the worker drops the last reference, since the handle is empty afterwards.
    const GLuint Name = Uploaded->glName;
    std::thread([&] {
        Uploaded.Reset();
        Queued.Reset();
    }).join();
    EXPECT_TRUE(TakeCalls().empty());
    // Both textures wait here, the one that never got a GL name too; only the uploaded one leads
    // to a DeleteTextures call below.
    EXPECT_EQ(PendingTexFrees(), 2);
    EXPECT_EQ(PendingTexUploads(), 0) << "the queued upload went with the last reference";
    EXPECT_EQ(TextureManager->Count(), 0) << "the names are free at once";

    FlushTexUploads();
    const std::vector<TCall> Seen = TakeCalls();
    ASSERT_EQ(Named(Seen, "DeleteTextures").size(), 1u);
    EXPECT_EQ(Named(Seen, "DeleteTextures")[0].A, Name);
    EXPECT_EQ(Named(Seen, "DeleteTextures")[0].Thread, std::this_thread::get_id());
    EXPECT_TRUE(Uploads(Seen).empty());
    EXPECT_EQ(PendingTexFrees(), 0);

    // The same on the main thread: freed before its upload, it leaves no entry behind.
    TTextureRef Early = AddTextureDeferred(TextureManager.get(), FilledImage(2, 2, PF_RGB8, 0, 1), StrToCStr("e"), 0);
    Early.Reset();
    EXPECT_EQ(PendingTexUploads(), 0);
    FlushTexUploads();
    EXPECT_TRUE(TakeCalls().empty());
}

// Copies of one handle taken and dropped on two threads at once (and the texture found by name
// meanwhile) keep the count; the last handle, dropped on the worker, leaves the GL name to the main
// thread's next flush.
TEST_F(TexturesTest, HandlesCopiedAndDroppedOnTwoThreadsLeaveTheLastDeletionToTheMainThread) {
    TWatchdog Watchdog("HandlesCopiedAndDroppedOnTwoThreadsLeaveTheLastDeletionToTheMainThread");
    PLMImage Image = FilledImage(2, 2, PF_RGB8, 0, 5);
    TTextureRef Main;
    Upload(*Image, "shared", 0, Main);
    // Holds no count. The worker may use it because its own handle, Mine, keeps the texture alive
    // until its last line.
    TTexture* const Tex = Main.Get();
    const GLuint Name = Tex->glName;
    constexpr int Rounds = 2000;
    std::atomic<bool> MainDone{false};
    std::atomic<int> Wrong{0};
    // Mine is copied while the thread is being set up, so the count is already 2 when the main
    // loop starts. The lambda is mutable so that it can reset its copy.
    std::thread Worker([&, Mine = Main]() mutable {
        std::vector<TTextureRef> Copies;
        // Runs at least Rounds times and then until the main thread has finished, so the two
        // really overlap and the worker is the last to hold the texture.
        for (int R = 0; R < Rounds || !MainDone.load(); ++R) {
            Copies.push_back(Mine);
            // Keeps eight copies at most. Erasing at the front shifts the others down, which also
            // puts move assignment under load.
            if (Copies.size() > 8) Copies.erase(Copies.begin());
            if (Copies.back() != Tex) ++Wrong;
        }
        Copies.clear();
        // The main thread resets its handle before setting MainDone, and the copies are cleared,
        // so Mine is the only holder left.
        if (Tex->RefCount.load() != 1) ++Wrong;   // the main thread holds none by now
        Mine.Reset();
    });
    for (int R = 0; R < Rounds; ++R) {
        TTextureRef Copy = Main, ByName;
        if (!TextureManager->GetTexture(StrToCStr("shared"), ByName) || ByName != Copy) ++Wrong;
        TTextureRef Moved = std::move(Copy);
        // A moved-from handle must be empty, or the texture would be released twice.
        if (Copy || Moved != Tex) ++Wrong;
    }
    Main.Reset();
    // Must come after Main.Reset: the worker takes this flag to mean that the main thread holds
    // nothing any more.
    MainDone = true;
    Worker.join();
    EXPECT_EQ(Wrong.load(), 0);
    EXPECT_TRUE(Named(TakeCalls(), "DeleteTextures").empty()) << "no GL call off the main thread";
    EXPECT_EQ(PendingTexFrees(), 1);
    EXPECT_EQ(TextureManager->Count(), 0) << "the name is free at once";
    FlushTexUploads();
    const std::vector<TCall> Seen = Named(TakeCalls(), "DeleteTextures");
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].A, Name);
    EXPECT_EQ(Seen[0].Thread, std::this_thread::get_id());
}

TEST_F(TexturesTest, NameTablesHoldUpUnderSeveralThreads) {
    TWatchdog Watchdog("NameTablesHoldUpUnderSeveralThreads");
    constexpr int Threads = 4, Rounds = 400;
    const std::string Long = "textures/stones/cobble_";   // longer than 16: StrToTexName counts
    // One map per thread, created before the threads start, so each can write to its own without a
    // lock.
    std::vector<std::map<std::string, std::string>> Seen(Threads);
    std::atomic<int> Mismatches{0};
    std::vector<std::thread> Pool;
    for (int T = 0; T < Threads; ++T)
        Pool.emplace_back([&, T] {
            for (int R = 0; R < Rounds; ++R) {
                // All threads share eight names but start one apart, so the same texture is
                // created, found and freed by several of them at once.
                const CStr Name = StrToCStr("tex" + std::to_string((R + T) % 8));
                TTextureRef Mine, Again;
                TextureManager->AddTexture(Name, Mine);
                // Mine still holds the texture, so the lookup must succeed and give the same
                // object, whatever the other threads release.
                if (!TextureManager->GetTexture(Name, Again) || Again != Mine) ++Mismatches;
                // Five texts in all. Thread 0 meets them in the order 0, 2, 4, 1, 3, and each
                // thread starts one further on.
                const std::string Text = Long + std::to_string((R * 7 + T) % 5);
                CStr Short;
                TextureManager->StrToTexName(Text, Short);
                Seen[size_t(T)][Text] = std::string(Short.data(), 16);
                // Both handles go in every round, so a last release keeps running into other
                // threads' AddTexture for the same name.
                Again.Reset();
                Mine.Reset();
            }
        });
    for (std::thread& T : Pool) T.join();
    EXPECT_EQ(Mismatches.load(), 0);
    EXPECT_EQ(TextureManager->Count(), 0);
    // 1600 requests, but only five different texts, so five numbers were used.
    EXPECT_EQ(TextureManager->LongNames(), 5);
    std::map<std::string, std::string> All;
    for (const auto& Map : Seen)
        for (const auto& [Text, Short] : Map) {
            // emplace does not overwrite, so It points to the first name seen for the text and a
            // differing one shows up in the next line.
            const auto [It, New] = All.emplace(Text, Short);
            EXPECT_EQ(It->second, Short) << "one text, one name, whichever thread asked";
        }
    std::vector<std::string> Names;
    for (const auto& [Text, Short] : All) Names.push_back(Short);
    // std::unique only compares neighbours, so equal names have to be sorted together first.
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(std::unique(Names.begin(), Names.end()), Names.end()) << "different texts, different names";
    FlushTexUploads();   // the textures freed on the workers
    EXPECT_EQ(PendingTexFrees(), 0);
}

}  // namespace

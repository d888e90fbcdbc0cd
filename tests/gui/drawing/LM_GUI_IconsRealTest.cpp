// Icon atlases on a real GL context (under Xvfb, Mesa's software renderer): the private texture is
// made on the first upload, keeps its GL name when the grown atlas is uploaded again, and holds the
// atlas's pixels; the GUI's glyph atlas is uploaded at start. Without a display the tests skip.
#include "gui/support/LM_GUIRealTest.h"
#include "support/LM_RealGL.h"
#include "gui/drawing/LM_GUI_Icons.h"
#include "gui/forms/LM_GUI_Main.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class IconRealTest : public TGUIRealTest {
protected:
    // The window and context; the GUI's context link builds and uploads its icons.
    static void OpenWindow() {
        ASSERT_TRUE(CreateMainWindow(0, 0, 320, 240, 0x1 | CMW_Centre));
        ASSERT_TRUE(MainState().GLRunning);
        GameStart();
    }
};

PLMImage Grey(int32_t Size, uint8_t V) {
    PLMImage I = CreateImage(Size, Size, 0x20000000, PF_ALPHA8);
    std::memset(I->Data, V, size_t(Size * Size));
    return I;
}

TEST_F(IconRealTest, TheAtlasTextureIsMadeOnceAndFollowsTheGrowingAtlas) {
    OpenWindow();
    TIconManager M;
    M.IconSize = 8;
    M.PixelFormat = PF_ALPHA8;
    ASSERT_EQ(M.AddIcon(*Grey(8, 40), 0), 1);
    M.ValidateTexture();
    const GLuint Name = M.TextureName();
    ASSERT_NE(Name, 0u);
    EXPECT_FALSE(M.TextureInvalid);
    for (int32_t I = 1; I < 3; ++I) ASSERT_EQ(M.AddIcon(*Grey(8, uint8_t(40 + I * 50)), I), I + 1);
    EXPECT_TRUE(M.TextureInvalid);
    M.ValidateTexture();
    EXPECT_EQ(M.TextureName(), Name) << "the same texture takes the new pixels";
    BindTexture(0, nullptr, 0);
    BindGLTex2D(0, Name, 0);
    GLint W = 0, H = 0;
    GL.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &W);
    GL.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &H);
    EXPECT_EQ(W, 16);
    EXPECT_EQ(H, 16);
    std::vector<uint8_t> Px(size_t(W * H), 0);
    GL.GetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, Px.data());
    EXPECT_EQ(Px, std::vector<uint8_t>(M.Atlas()->Data, M.Atlas()->Data + W * H));
    EXPECT_EQ(Px[0], 40);
    EXPECT_EQ(Px[8], 90);
    EXPECT_EQ(Px[8 * 16], 140);
    BindGLTex2D(0, 0, 0);
}

TEST_F(IconRealTest, TheGlyphAtlasIsUploadedAtStartAndAfterASizeChange) {
    OpenWindow();
    ASSERT_TRUE(SmallIcons);
    EXPECT_EQ(GlyphState().GlyphClose, 1);
    EXPECT_NE(SmallIcons->TextureName(), 0u);
    EXPECT_FALSE(SmallIcons->TextureInvalid);
    SetGUIScale(3);
    EXPECT_EQ(SmallIcons->IconSize, 24);
    EXPECT_EQ(GlyphState().GlyphCheck, 12);
    EXPECT_NE(SmallIcons->TextureName(), 0u);
    EXPECT_FALSE(SmallIcons->TextureInvalid);
}

}  // namespace

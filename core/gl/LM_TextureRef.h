// The counted texture handle, apart from the rest of the texture unit (LM_Textures.h) so that
// records which hold a texture (fonts, skins, materials) need not pull in GL and images.
#pragma once

#include <cstddef>
#include <utility>

class TTexture;

// A counted reference to a texture: the one way to hold one. The loaders hand out a handle holding
// the reference they took; copying a handle takes one more; destroying, resetting or assigning over
// a handle drops its reference through ReleaseTexture, so the last handle to go frees the texture
// (on the main thread at once; on another thread the GL name waits for FlushTexUploads). Moving
// hands the reference on. A handle is one pointer; a single handle is not to be shared between
// threads without a lock, but copies of it may live and die on any threads.
class TTextureRef {
public:
    TTextureRef() = default;
    TTextureRef(std::nullptr_t) {}
    TTextureRef(const TTextureRef& Other);
    TTextureRef(TTextureRef&& Other) noexcept : Tex(std::exchange(Other.Tex, nullptr)) {}
    TTextureRef& operator=(TTextureRef Other) noexcept {
        std::swap(Tex, Other.Tex);
        return *this;
    }
    ~TTextureRef() {
        if (Tex) Reset();
    }

    // Borrowed: valid while this handle holds the texture.
    TTexture* Get() const { return Tex; }
    TTexture* operator->() const { return Tex; }
    TTexture& operator*() const { return *Tex; }
    explicit operator bool() const { return Tex != nullptr; }
    friend bool operator==(const TTextureRef& A, const TTextureRef& B) { return A.Tex == B.Tex; }
    friend bool operator==(const TTextureRef& A, const TTexture* B) { return A.Tex == B; }
    friend bool operator==(const TTextureRef& A, std::nullptr_t) { return A.Tex == nullptr; }

    // Drops the reference now; the handle becomes empty.
    void Reset();

private:
    friend struct TTextureMaker;   // the texture unit, which alone makes textures
    // Takes over the one reference the texture unit took for this handle.
    explicit TTextureRef(TTexture* Adopted) : Tex(Adopted) {}

    TTexture* Tex = nullptr;
};

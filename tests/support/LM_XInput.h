// Real input and the presented screen, as a player's devices and eyes meet them: the pointer, its
// buttons and the keys are driven through the X server's XTest extension (the same events a mouse
// and a keyboard make), and pictures are read from the root window, where only what a program has
// presented shows. A connection of its own to $DISPLAY, so the program under test learns of the
// input only through its own event queue. Test code only; links X11 and Xtst.
#pragma once

#include <gtest/gtest.h>   // before Xlib, whose macros (None, Status, Bool) would break it

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

class TXInput {
public:
    TXInput() {
        // A display busy starting other windows may turn a connection away for a moment.
        for (int Try = 0; !Dpy && Try < 40; ++Try) {
            Dpy = XOpenDisplay(nullptr);
            if (!Dpy) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        int Ev, Err, Major, Minor;
        if (Dpy && !XTestQueryExtension(Dpy, &Ev, &Err, &Major, &Minor)) {
            XCloseDisplay(Dpy);
            Dpy = nullptr;
        }
    }
    ~TXInput() {
        if (Dpy) XCloseDisplay(Dpy);
    }
    TXInput(const TXInput&) = delete;
    TXInput& operator=(const TXInput&) = delete;

    bool Ready() const { return Dpy != nullptr; }

    // Screen coordinates. A mouse's motion (XTest), or the pointer set by another program, as
    // xdotool's mousemove and remote desktops do (XWarpPointer): the second moves the pointer
    // without a device event, so only the windows' own pointer events tell of it.
    enum class TMove { Device, Warp };
    void MoveTo(int32_t X, int32_t Y, TMove How = TMove::Device) {
        if (How == TMove::Device)
            XTestFakeMotionEvent(Dpy, -1, X, Y, CurrentTime);
        else
            XWarpPointer(Dpy, 0L, DefaultRootWindow(Dpy), 0, 0, 0, 0, X, Y);
        XSync(Dpy, False);
    }
    // 1 left, 2 middle, 3 right, 4 and 5 the wheel's notches away from and towards the user.
    void Button(unsigned Number, bool Down) {
        XTestFakeButtonEvent(Dpy, Number, Down ? True : False, CurrentTime);
        XSync(Dpy, False);
    }
    void Key(KeySym Sym, bool Down) {
        XTestFakeKeyEvent(Dpy, XKeysymToKeycode(Dpy, Sym), Down ? True : False, CurrentTime);
        XSync(Dpy, False);
    }
    bool PointerAt(int32_t& X, int32_t& Y) {
        Window Root, Child;
        int WX, WY;
        unsigned Mask;
        return XQueryPointer(Dpy, DefaultRootWindow(Dpy), &Root, &Child, &X, &Y, &WX, &WY, &Mask);
    }

    // A rectangle of the screen as RGB bytes, top row first.
    std::vector<uint8_t> Grab(int32_t L, int32_t T, int32_t W, int32_t H) {
        std::vector<uint8_t> Px(size_t(W) * size_t(H) * 3, 0);
        XImage* Img = XGetImage(Dpy, DefaultRootWindow(Dpy), L, T, unsigned(W), unsigned(H), AllPlanes, ZPixmap);
        if (!Img) return Px;
        // The usual 24-bit screen (32 bits a pixel, red in the third byte) is read straight from the
        // image's rows: a pixel at a time through XGetPixel took a second a picture in a
        // sanitizer build, too slow to catch a screen that changes by the frame.
        if (Img->bits_per_pixel == 32 && Img->byte_order == LSBFirst && Img->red_mask == 0xFF0000 &&
            Img->green_mask == 0xFF00 && Img->blue_mask == 0xFF) {
            for (int32_t Y = 0; Y < H; ++Y) {
                const uint8_t* S = reinterpret_cast<const uint8_t*>(Img->data) + size_t(Y) * size_t(Img->bytes_per_line);
                uint8_t* D = &Px[size_t(Y) * size_t(W) * 3];
                for (int32_t X = 0; X < W; ++X, S += 4, D += 3) {
                    D[0] = S[2];
                    D[1] = S[1];
                    D[2] = S[0];
                }
            }
            XDestroyImage(Img);
            return Px;
        }
        for (int32_t Y = 0; Y < H; ++Y)
            for (int32_t X = 0; X < W; ++X) {
                const unsigned long P = XGetPixel(Img, X, Y);
                uint8_t* D = &Px[(size_t(Y) * size_t(W) + size_t(X)) * 3];
                D[0] = uint8_t((P & Img->red_mask) >> Shift(Img->red_mask));
                D[1] = uint8_t((P & Img->green_mask) >> Shift(Img->green_mask));
                D[2] = uint8_t((P & Img->blue_mask) >> Shift(Img->blue_mask));
            }
        XDestroyImage(Img);
        return Px;
    }
    int32_t ScreenW() const { return DisplayWidth(Dpy, DefaultScreen(Dpy)); }
    int32_t ScreenH() const { return DisplayHeight(Dpy, DefaultScreen(Dpy)); }

    // The top-level window another client mapped, largest first: the program's window (message
    // boxes and probe windows are smaller). 0 while there is none.
    Window LargestMappedWindow(int32_t* L = nullptr, int32_t* T = nullptr, int32_t* W = nullptr, int32_t* H = nullptr) {
        // A window listed by the tree may be gone by the time it is asked about: Xlib's own
        // handler would end the test for that; here the request fails and the window is passed over.
        auto* Before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        Window Root, Parent, *Kids = nullptr;
        unsigned N = 0;
        Window Best = 0;
        int64_t BestArea = 0;
        const unsigned Listed = XQueryTree(Dpy, DefaultRootWindow(Dpy), &Root, &Parent, &Kids, &N) ? N : 0;
        for (unsigned I = 0; I < Listed; ++I) {
            XWindowAttributes A;
            if (!XGetWindowAttributes(Dpy, Kids[I], &A) || A.map_state != IsViewable || A.c_class != InputOutput) continue;
            const int64_t Area = int64_t(A.width) * A.height;
            if (Area <= BestArea) continue;
            BestArea = Area;
            Best = Kids[I];
            if (L) *L = A.x;
            if (T) *T = A.y;
            if (W) *W = A.width;
            if (H) *H = A.height;
        }
        if (Kids) XFree(Kids);
        XSync(Dpy, False);
        XSetErrorHandler(Before);
        return Best;
    }

    // Calls Check every few milliseconds (with Step run before each try) until it holds or the
    // time is up; true when it held.
    static bool WaitFor(const std::function<bool()>& Check, int32_t TimeoutMs, const std::function<void()>& Step = {}) {
        const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        for (;;) {
            if (Step) Step();
            if (Check()) return true;
            if (std::chrono::steady_clock::now() >= End) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // RGB rows turned over (the PNG writer takes the bottom row first).
    static std::vector<uint8_t> BottomUp(const std::vector<uint8_t>& Px, int32_t W, int32_t H) {
        std::vector<uint8_t> Out(Px.size());
        const size_t Row = size_t(W) * 3;
        for (int32_t Y = 0; Y < H; ++Y)
            std::copy_n(Px.begin() + std::ptrdiff_t(size_t(Y) * Row), Row, Out.begin() + std::ptrdiff_t(size_t(H - 1 - Y) * Row));
        return Out;
    }

    // The share of pixels of two pictures of the same size that differ by more than a little.
    static double Changed(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
        if (A.size() != B.size() || A.empty()) return 1.0;
        size_t N = 0;
        for (size_t I = 0; I + 2 < A.size(); I += 3)
            if (std::abs(A[I] - B[I]) + std::abs(A[I + 1] - B[I + 1]) + std::abs(A[I + 2] - B[I + 2]) > 24) ++N;
        return double(N) / double(A.size() / 3);
    }

private:
    static unsigned Shift(unsigned long Mask) {
        unsigned S = 0;
        while (Mask && !(Mask & 1)) {
            Mask >>= 1;
            ++S;
        }
        // 8 bits kept: a deeper channel keeps its top byte.
        unsigned Bits = 0;
        while (Mask & 1) {
            Mask >>= 1;
            ++Bits;
        }
        return Bits > 8 ? S + Bits - 8 : S;
    }

    Display* Dpy = nullptr;
};

// Xlib's macros end here: what is included after this header keeps its own names.
#undef None
#undef Status
#undef Bool
#undef Always
#undef Success

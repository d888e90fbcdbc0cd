/*
 * Shows a modal error or warning box with one OK button and reports how it ended. PlatMessageBox
 * first asks whether anyone can answer; if not, it counts the box and returns at once. With an X
 * display it opens a connection of its own, and TXBox lays out, draws and runs the box there,
 * apart from the game's window. Otherwise SDL shows it. The stop flag and time limit are shared
 * atomics set beforehand, and the X box alone obeys them.
 */
#include "platform/LP_MessageBox.h"

#include "platform/LP_Window.h"

#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<int> ForcedMode{-1};  // -1 decide from the environment, 0 interactive, 1 not
std::atomic<int> Suppressed{0};
// Points at the caller's own flag, which must outlive any box that is open. ShowXBox reads the
// pointer once, so a new flag takes effect with the next box.
std::atomic<const std::atomic<bool>*> StopFlag{nullptr};
std::atomic<uint32_t> TimeLimit{0};

bool EnvSet(const char* Name) {
    const char* V = std::getenv(Name);
    // An empty value or "0" counts as not set, so CI=0 leaves the boxes on and an empty DISPLAY
    // means no X server.
    return V && *V && std::string(V) != "0";
}

// The X server's built-in "fixed" font (there on every server, even one with no font packages)
// holds Latin-1: the UTF-8 text is drawn in it, with '?' for what it cannot show.
std::string ToLatin1(const std::string& Utf8) {
    std::string Out;
    for (size_t I = 0; I < Utf8.size();) {
        const int32_t C = PlatDecodeUtf8(Utf8, I);   // -1 for a bad byte
        if (C == '\t') Out += ' ';
        else if (C == '\n' || (C >= 0x20 && C < 0x7F) || (C >= 0xA0 && C <= 0xFF)) Out += char(C);
        else Out += '?';
    }
    return Out;
}

// The text in lines no wider than MaxWidth pixels: broken at the text's own line ends, then
// between words, and inside a word (a long path) only when the word alone is too wide.
std::vector<std::string> WrapText(XFontStruct* Font, const std::string& Text, int MaxWidth) {
    // One byte is one glyph here, so the text must already be Latin-1. That also makes it harmless
    // to cut a word at any byte.
    auto Width = [Font](const std::string& S) { return XTextWidth(Font, S.data(), int(S.size())); };
    std::vector<std::string> Lines;
    size_t Start = 0;
    for (;;) {
        const size_t End = Text.find('\n', Start);
        std::string Para = Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
        std::string Line;
        size_t P = 0;
        while (P < Para.size()) {
            const size_t Space = Para.find(' ', P);
            std::string Word = Para.substr(P, Space == std::string::npos ? std::string::npos : Space - P);
            P = Space == std::string::npos ? Para.size() : Space + 1;
            const std::string Joined = Line.empty() ? Word : Line + " " + Word;
            // Words are added for as long as the joined line still fits. With room for ten equal
            // glyphs, "open the file" gives "open the" (8), since adding "file" would make 13.
            if (Width(Joined) <= MaxWidth) {
                Line = Joined;
                continue;
            }
            if (!Line.empty()) Lines.push_back(Line);
            Line.clear();
            while (Width(Word) > MaxWidth) {
                // At least one glyph is taken each time, so the loop moves on even when a single
                // glyph is wider than the line.
                size_t Fit = 1;
                while (Fit < Word.size() && Width(Word.substr(0, Fit + 1)) <= MaxWidth) ++Fit;
                Lines.push_back(Word.substr(0, Fit));
                Word.erase(0, Fit);
            }
            Line = Word;
        }
        // Pushed even when empty, which keeps blank lines, such as the one between the caption and
        // the text.
        Lines.push_back(Line);
        if (End == std::string::npos) break;
        Start = End + 1;
    }
    return Lines;
}

// Xlib's default handler ends the process on an error; this one lets the program carry on.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

unsigned long Colour(Display* D, int R, int G, int B) {
    XColor C{};
    // X colours have 16 bits a channel, and 257 stretches the range exactly: 255 becomes 65535.
    C.red = uint16_t(R * 257);
    C.green = uint16_t(G * 257);
    C.blue = uint16_t(B * 257);
    C.flags = DoRed | DoGreen | DoBlue;
    // When no colour cell can be had, the brighter half of the range turns white and the rest
    // black. The face at 3 * 212 = 636 becomes white and the edge at 3 * 96 = 288 black, so the
    // outline still shows.
    if (!XAllocColor(D, DefaultColormap(D, DefaultScreen(D)), &C)) return R + G + B > 381 ? WhitePixel(D, 0) : BlackPixel(D, 0);
    return C.pixel;
}

// One box on a connection it borrows: the caller must keep the Display open until the destructor
// has run. Create comes first, and Run may follow only if it returned true. After a failed Create
// the destructor frees just what was made.
class TXBox {
public:
    explicit TXBox(Display* D) : Dpy(D) {}
    ~TXBox() {
        if (Win) XDestroyWindow(Dpy, Win);
        if (Gc) XFreeGC(Dpy, Gc);
        if (Font) XFreeFont(Dpy, Font);
    }

    bool Create(bool IsError, const std::string& Caption, const std::string& Text) {
        Font = XLoadQueryFont(Dpy, "fixed");
        if (!Font) return false;
        const int Screen = DefaultScreen(Dpy);
        const int ScreenW = DisplayWidth(Dpy, Screen), ScreenH = DisplayHeight(Dpy, Screen);
        LineH = Font->ascent + Font->descent + 2;
        // The caption heads the text too: without a window manager there is no title bar to show it.
        const std::string Heading = Caption.empty() ? std::string() : ToLatin1(Caption) + "\n\n";
        Lines = WrapText(Font, Heading + ToLatin1(Text), std::min(560, ScreenW - 4 * Margin));
        int TextW = 0;
        for (const std::string& L : Lines) TextW = std::max(TextW, XTextWidth(Font, L.data(), int(L.size())));
        ButtonW = std::max(80, XTextWidth(Font, "OK", 2) + 24);
        ButtonH = LineH + 10;
        W = std::max({TextW, ButtonW, 240}) + 2 * Margin;
        // With three lines of height 15 the button is 25 high, so H = 4 + 16 + 45 + 16 + 25 + 16 =
        // 122 and ButtonY = 122 - 16 - 25 = 81, one margin below the text's end at 65.
        H = Stripe + Margin + int(Lines.size()) * LineH + Margin + ButtonH + Margin;
        ButtonX = (W - ButtonW) / 2;
        ButtonY = H - Margin - ButtonH;

        Back = Colour(Dpy, 236, 236, 236);
        Ink = Colour(Dpy, 0, 0, 0);
        Face = Colour(Dpy, 212, 212, 212);
        Pressed = Colour(Dpy, 180, 180, 180);
        Edge = Colour(Dpy, 96, 96, 96);
        Mark = IsError ? Colour(Dpy, 200, 40, 40) : Colour(Dpy, 230, 170, 30);

        const int X = std::max(0, (ScreenW - W) / 2), Y = std::max(0, (ScreenH - H) / 2);
        Win = XCreateSimpleWindow(Dpy, RootWindow(Dpy, Screen), X, Y, unsigned(W), unsigned(H), 0, Ink, Back);
        if (!Win) return false;
        Gc = XCreateGC(Dpy, Win, 0, nullptr);
        XSetFont(Dpy, Gc, Font->fid);

        // The title is set twice: in Latin-1 for managers that read the old name property, and in
        // UTF-8 as _NET_WM_NAME, which can hold characters Latin-1 lacks.
        const std::string Latin1Caption = ToLatin1(Caption);
        XStoreName(Dpy, Win, Latin1Caption.c_str());
        const Atom Utf8 = XInternAtom(Dpy, "UTF8_STRING", False);
        const std::string CleanCaption = ValidUtf8(Caption);
        XChangeProperty(Dpy, Win, XInternAtom(Dpy, "_NET_WM_NAME", False), Utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(CleanCaption.data()), int(CleanCaption.size()));
        // Xlib takes 32-bit property data as an array of long, even where long has 64 bits, so the
        // value must not be a plain int.
        const long Pid = long(getpid());
        XChangeProperty(Dpy, Win, XInternAtom(Dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&Pid), 1);
        const Atom Dialog = XInternAtom(Dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        XChangeProperty(Dpy, Win, XInternAtom(Dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&Dialog), 1);
        char ClassName[] = "lumarch-box", ClassClass[] = "Lumarch";
        XClassHint Class{ClassName, ClassClass};
        XSetClassHint(Dpy, Win, &Class);
        XSizeHints Size{};
        Size.flags = PPosition | PMinSize | PMaxSize;
        Size.x = X;
        Size.y = Y;
        // Equal minimum and maximum sizes ask the manager to keep the window fixed, because the
        // layout is worked out once and never redone.
        Size.min_width = Size.max_width = W;
        Size.min_height = Size.max_height = H;
        XSetWMNormalHints(Dpy, Win, &Size);
        XWMHints Hints{};
        Hints.flags = InputHint;
        Hints.input = True;
        XSetWMHints(Dpy, Win, &Hints);
        DeleteWindow = XInternAtom(Dpy, "WM_DELETE_WINDOW", False);
        // With this protocol the manager's close button arrives as a ClientMessage for Handle to
        // answer, and the connection is not cut.
        XSetWMProtocols(Dpy, Win, &DeleteWindow, 1);
        // Events are chosen before the window is mapped; otherwise the first MapNotify and Expose
        // could be missed, and with them the focus request and the first drawing.
        XSelectInput(Dpy, Win, ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
        XMapRaised(Dpy, Win);
        XFlush(Dpy);
        return true;
    }

    // Until the player closes the box, Stop is set or Deadline passes.
    TPlatBoxEnd Run(const std::atomic<bool>* Stop, uint32_t LimitMs) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point Deadline = Clock::now() + std::chrono::milliseconds(LimitMs);
        for (;;) {
            // The queue is emptied before the poll, since Xlib may already have read events into
            // memory that the socket would no longer announce.
            while (XPending(Dpy)) {
                XEvent E;
                XNextEvent(Dpy, &E);
                if (Handle(E)) return TPlatBoxEnd::Closed;
            }
            if (Stop && Stop->load()) return TPlatBoxEnd::Stopped;
            // A limit of 0 means no limit. Waiting events are handled first, so a key press that
            // is already queued wins over the stop flag and the deadline.
            if (LimitMs && Clock::now() >= Deadline) return TPlatBoxEnd::TimedOut;
            // A short wait: a quit signal only sets the flag, and may land between the check and
            // the poll.
            pollfd P{ConnectionNumber(Dpy), POLLIN, 0};
            poll(&P, 1, 50);
        }
    }

private:
    static std::string ValidUtf8(const std::string& S) {
        // Only for the caption property: keep ASCII and well-formed sequences.
        std::string Out;
        for (size_t I = 0; I < S.size();) {
            const unsigned char C = static_cast<unsigned char>(S[I]);
            // The lead byte gives the length of the sequence, and 0 marks a stray continuation
            // byte.
            const int Len = C < 0x80 ? 1 : C >= 0xF0 && C < 0xF8 ? 4 : C >= 0xE0 ? 3 : C >= 0xC0 ? 2 : 0;
            bool Ok = Len > 0 && I + size_t(Len) <= S.size();
            for (int K = 1; Ok && K < Len; ++K) Ok = (static_cast<unsigned char>(S[I + size_t(K)]) & 0xC0) == 0x80;
            Out += Ok ? S.substr(I, size_t(Len)) : "?";
            // After a bad byte the scan moves on by one byte only, so a good character right
            // behind it is kept. C3 41 becomes "?A".
            I += Ok ? size_t(Len) : 1;
        }
        return Out;
    }

    bool InButton(int X, int Y) const {
        return X >= ButtonX && X < ButtonX + ButtonW && Y >= ButtonY && Y < ButtonY + ButtonH;
    }

    // True when the event closes the box.
    bool Handle(XEvent& E) {
        switch (E.type) {
            case MapNotify:
                // No window manager gives a new window the focus; ask for it so Return and Escape
                // reach the box. Refused (a manager's frame not mapped yet): the manager decides.
                XSetInputFocus(Dpy, Win, RevertToPointerRoot, CurrentTime);
                return false;
            case Expose:
                // A count above zero says that more exposures follow; Draw repaints the whole
                // window, so once at the last is enough.
                if (E.xexpose.count == 0) Draw();
                return false;
            case KeyPress: {
                // Index 0 is the key without modifiers, so Shift or Caps Lock makes no difference.
                const KeySym Key = XLookupKeysym(&E.xkey, 0);
                return Key == XK_Return || Key == XK_KP_Enter || Key == XK_Escape || Key == XK_space;
            }
            case ButtonPress:
                if (E.xbutton.button == Button1 && InButton(E.xbutton.x, E.xbutton.y)) {
                    Down = true;
                    Draw();
                }
                return false;
            case ButtonRelease:
                // A click counts only if it began on the button. X sends the release here even
                // when the pointer has left the window, so the button never stays drawn as
                // pressed, and letting go outside it cancels.
                if (E.xbutton.button != Button1 || !Down) return false;
                Down = false;
                Draw();
                return InButton(E.xbutton.x, E.xbutton.y);
            case ClientMessage:
                return E.xclient.format == 32 && Atom(E.xclient.data.l[0]) == DeleteWindow;
            default: return false;
        }
    }

    void Draw() {
        XSetForeground(Dpy, Gc, Back);
        XFillRectangle(Dpy, Win, Gc, 0, 0, unsigned(W), unsigned(H));
        XSetForeground(Dpy, Gc, Mark);
        XFillRectangle(Dpy, Win, Gc, 0, 0, unsigned(W), unsigned(Stripe));
        XSetForeground(Dpy, Gc, Ink);
        // XDrawString places text by its baseline, so the first line starts one ascent below the
        // margin.
        int Y = Stripe + Margin + Font->ascent;
        for (const std::string& L : Lines) {
            XDrawString(Dpy, Win, Gc, Margin, Y, L.data(), int(L.size()));
            Y += LineH;
        }
        XSetForeground(Dpy, Gc, Down ? Pressed : Face);
        XFillRectangle(Dpy, Win, Gc, ButtonX, ButtonY, unsigned(ButtonW), unsigned(ButtonH));
        XSetForeground(Dpy, Gc, Edge);
        // XDrawRectangle covers one pixel more than the width and height it is given, hence the -
        // 1 to keep the outline on the button's own edge.
        XDrawRectangle(Dpy, Win, Gc, ButtonX, ButtonY, unsigned(ButtonW - 1), unsigned(ButtonH - 1));
        XSetForeground(Dpy, Gc, Ink);
        const int LabelW = XTextWidth(Font, "OK", 2);
        // Centres the glyphs' height, not the baseline: with height 25, ascent 11 and descent 2
        // the baseline is at 17, leaving 6 pixels above and 6 below.
        XDrawString(Dpy, Win, Gc, ButtonX + (ButtonW - LabelW) / 2, ButtonY + (ButtonH + Font->ascent - Font->descent) / 2,
                    "OK", 2);
        XFlush(Dpy);
    }

    static constexpr int Margin = 16, Stripe = 4;
    Display* Dpy;
    Window Win = 0;
    GC Gc = nullptr;
    XFontStruct* Font = nullptr;
    Atom DeleteWindow = 0;
    std::vector<std::string> Lines;
    int W = 0, H = 0, LineH = 0, ButtonX = 0, ButtonY = 0, ButtonW = 0, ButtonH = 0;
    unsigned long Back = 0, Ink = 0, Face = 0, Pressed = 0, Edge = 0, Mark = 0;
    bool Down = false;
};

TPlatBoxEnd ShowXBox(bool IsError, const std::string& Caption, const std::string& Text) {
    const std::atomic<bool>* Stop = StopFlag.load();
    // A stop that was already asked for is honoured before a connection is opened, so no box
    // flashes up during a shutdown.
    if (Stop && Stop->load()) return TPlatBoxEnd::Stopped;
    Display* Dpy = XOpenDisplay(nullptr);
    if (!Dpy) return TPlatBoxEnd::NotShown;
    // Errors on this connection (a refused focus request) are not the game's: ignored while the
    // box is up, the game's handler back afterwards.
    XErrorHandler Previous = XSetErrorHandler(IgnoreXError);
    TPlatBoxEnd End = TPlatBoxEnd::NotShown;
    {
        // The inner block destroys the box while the connection is still open and its errors are
        // still ignored.
        TXBox Box(Dpy);
        if (Box.Create(IsError, Caption, Text)) End = Box.Run(Stop, TimeLimit.load());
    }
    // Waits until the server has dealt with every request, so late errors from the clean-up reach
    // the ignoring handler and not the game's. Xlib keeps one handler for the whole process.
    XSync(Dpy, False);
    XSetErrorHandler(Previous);
    XCloseDisplay(Dpy);
    return End;
}

}  // namespace

void PlatSetNonInteractive(bool On) { ForcedMode = On ? 1 : 0; }

bool PlatIsNonInteractive() {
    // Read once, so both tests below see the same value even if another thread changes the
    // setting.
    int Mode = ForcedMode;
    if (Mode >= 0) return Mode == 1;
    if (EnvSet("LUMARCH_NONINTERACTIVE") || EnvSet("CI")) return true;
    return !EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY");
}

int PlatSuppressedBoxCount() { return Suppressed; }

void PlatSetMessageBoxStop(const std::atomic<bool>* Stop) { StopFlag = Stop; }
void PlatSetMessageBoxTimeLimit(uint32_t TimeLimitMs) { TimeLimit = TimeLimitMs; }

TPlatBoxEnd PlatMessageBox(bool IsError, const std::string& Caption, const std::string& Text) {
    if (PlatIsNonInteractive()) {
        // Counts the boxes held back by this setting; one that could not be opened on the display
        // also returns NotShown but is not counted.
        ++Suppressed;
        return TPlatBoxEnd::NotShown;
    }
    if (EnvSet("DISPLAY")) return ShowXBox(IsError, Caption, Text);
    // Wayland without X: SDL's box, which only the player can close.
    Uint32 Flags = IsError ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_WARNING;
    return SDL_ShowSimpleMessageBox(Flags, Caption.c_str(), Text.c_str(), nullptr) == 0 ? TPlatBoxEnd::Closed
                                                                                         : TPlatBoxEnd::NotShown;
}

// Ini settings: the registry of the keys each module owns (name, value type, setter), the reader
// that applies the user's ini file at start-up, the writer that rewrites one line of it, the
// engine's own keys and the variables they set, and the key definitions ("KeyDef" lines) that bind
// a modifier and a letter to a list of script commands. Main thread only.
//
// Modules register their keys while they initialise; StartUp registers the engine's keys and then
// reads the file once, so every setter runs before the window and the GL context are made. Keys
// missing from the file keep the initial values of the variables their setters write.
#pragma once

#include "core/maths/LM_Vectors.h"   // TProcedure
#include "core/names/LM_Events.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// -- Registry ---------------------------------------------------------------------------------
// Value types. A setter receives: text - its characters (not terminated) and their count; integer -
// an int32_t and 4; boolean - one byte, 0 or 1, and 1; float - a float and 4.
enum : uint32_t { IT_Text = 1, IT_Int = 2, IT_Bool = 3, IT_Float = 4 };
using TReadSetting = void (*)(const void* Val, int32_t Size);

struct TIniSetting {
    std::string Name;
    uint32_t VType = 0;
    TReadSetting ReadProc = nullptr;
};

// Appends to the registry; names match ignoring ASCII case and the first registered wins.
void RegisterIniSetting(std::string_view Name, uint32_t VType, TReadSetting ReadProc);
void ClearIniSettings();   // also forgets the key definitions; module end and tests

// Setter arguments, read back by type.
inline int32_t IniIntArg(const void* Val) { return *static_cast<const int32_t*>(Val); }
inline bool IniBoolArg(const void* Val) { return *static_cast<const uint8_t*>(Val) != 0; }
inline float IniFloatArg(const void* Val) { return *static_cast<const float*>(Val); }
inline std::string_view IniTextArg(const void* Val, int32_t Size) {
    return {static_cast<const char*>(Val), size_t(Size)};
}

// Runs the setter registered for Name with Value, as a line of the file would; false when no key of
// that name is registered. The settings dialog applies values through this, so they get the same
// limits as when read.
bool ApplyIniSetting(std::string_view Name, std::string_view Value);

// True when the first character is "1" or the text is "true" or "yes" in any letter case.
bool ParseIniBool(std::string_view Text);

// -- The file ---------------------------------------------------------------------------------
std::string IniFilePath();   // UserDir + ProjectName + ".ini"

// Applies every line of the file; a missing file is created empty and changes nothing. A file that
// exists but cannot be read is reported and left alone. False when nothing was applied.
bool ReadIniFile(const std::string& Path);
// The reader's work on a whole file's text; Source names the file in log lines. Each line is
// name, "=" (or a single space), value. A line with neither is logged and skipped; a section
// header ("[Name]") ends the settings, since what follows belongs to another reader. The key
// definitions are replaced by the text's "KeyDef" lines.
void ApplyIniText(std::string_view Text, std::string_view Source);

// Rewrites the line that sets Name (the whole key at the start of a line, after optional blanks,
// ignoring case) to Name + " = " + Value. Only the lines the reader reads count: those before the
// first section header. Without such a line the new one goes just before that header, or at the
// end when there is none, ending in the line end the file's lines use (CR LF for a file without
// one). Every other byte is kept. The file is replaced through a temporary file. False (and nothing written) when the file cannot be read,
// the write fails, or the name or value could not be read back as one line.
bool WriteIniSetting(const std::string& Path, std::string_view Name, std::string_view Value);
// The text WriteIniSetting writes, from the file's old text.
std::string ReplaceIniLine(std::string_view Text, std::string_view Name, std::string_view Value);

// -- Engine keys ------------------------------------------------------------------------------
// Registers the engine's keys: "WindowWidth", "WindowHeight", "Touchscreen", "StereoMode",
// "GUISize", "HWMultisample", "ShadingQuality", "ShadowQuality", "ShadowDetail", "TextureQuality",
// "TextureDetail", "VerticalSync", "Fullscreen", "NoTopMost", "Supersample", "FPSLimit", "KeyDef",
// "PerfIndex", "ShowFPS", "CamFollow", "LinearRGB", "NoProcMips", "ShadowFmt", "HardwarePCF",
// "DynamicVBO", "ScreenWidth", "ScreenHeight", "SwapCopy". "VerticalSync", "FPSLimit" and
// "StereoMode" set the frame step's VSyncEnabled, FPSLimit and StereoMode. Audio registers its own
// "Volume", "Music" and "SoftwareAudio".
void RegisterEngineIniSettings();

// Values the keys set, in one record, kept here until the units that use them take them over.
// Initial values are the defaults. Main thread.
struct TIniState {
    int32_t WindowWidth = 1920, WindowHeight = 1200;     // windowed client size; 1920 x 1200
    int32_t DragThreshold = 1;                         // cursor pixels before a drag starts; "Touchscreen" makes it 7
    int32_t GUISize = 0;                               // base of the GUI size level; 0
    int32_t HWMultisample = 0;                         // samples per pixel requested; above 1 asks for multisampling
    int32_t ShadingQuality = 4;                        // 4; at least 3
    uint32_t DefaultTexParams = 0xF3;                  // texture parameter word: 0xF0 from quality 5, 0xF3 at 4, 0x73 below
    int32_t ShadowQuality = 4;                         // 4
    int32_t ShadowDetail = 4;                          // 4; at least 3
    int32_t TextureQuality = 4;                        // 4; at least 2; row of the texture-quality table at GL start
    int32_t TextureDetail = 3;                         // 3; at least 2
    bool FullscreenSetting = true;                     // "Fullscreen": start (and stay) full screen; true
    bool NoTopMost = true;                             // true; false makes the first full-screen window top-most
    int32_t Supersample = 0;                           // 0; at most 4
    float PerfIndex = 0.0f;                            // measured performance index; 0 = never measured
    bool ShowFPS = false;                              // frame-rate display
    bool CamFollow = false;                            // camera follows the player
    bool LinearRGB = true;                             // sRGB-correct textures and frame buffer; true
    bool NoProcMips = false;                           // no procedurally generated mip-maps
    int32_t ShadowFmt = 0;                             // shadow-map format; 0
    uint8_t HardwarePCF = 1;                           // allow hardware shadow filtering; 1
    uint32_t DynamicVBOUsage = 0x88E4;                 // buffer usage of dynamic geometry: 0x88E4, or 0 for client arrays
    int32_t ScreenModeWidth = 0, ScreenModeHeight = 0; // "ScreenWidth"/"ScreenHeight": full-screen mode; 0 = desktop
    bool SwapCopy = false;                             // request copy swaps instead of exchange swaps
};
TIniState& IniState();
void ResetIniState();   // the defaults (tests)

// -- Key definitions --------------------------------------------------------------------------
// A "KeyDef" value: modifier "+" key ":" command { ";" command }, spaces allowed around the parts,
// e.g. "ctrl+s: SaveCamera; ShowFPS 1". The modifier is "shift", "ctrl" or "alt" (any case).
inline constexpr uint32_t KeyModShift = 0x20, KeyModCtrl = 0x40, KeyModAlt = 0x80;
inline constexpr int32_t KeyDefShortcutRows = 6;   // later rows are kept but get no shortcut

struct TKeyDef {
    std::vector<std::string> Cmd;   // in running order
};

// A keyboard shortcut of the root task: Proc runs key definition Row. The GUI registers these with
// its root task after each read of the ini file.
struct TKeyShortcut {
    uint32_t Modifier = 0;
    char Key = 0;            // upper case for letters
    int32_t Row = 0;
    TProcedure Proc = nullptr;
};

// Appends a row for one "KeyDef" value (and a shortcut for the first six); a value in any other
// form is logged and ignored.
void ParseKeyDef(std::string_view Text);
void ClearKeyDefs();
const std::vector<TKeyDef>& KeyDefs();
const std::vector<TKeyShortcut>& KeyDefShortcuts();

// Runs the commands of row Row in order, drawing a frame after each so its effect shows before the
// next starts. Refused (false, logged) while another key definition is running: a command or the
// nested frame cannot start a second one.
bool RunKeyDef(int32_t Row);
// Set by the GUI: makes the active task (or the message-box task) current before the commands run.
extern TProcedure SelectCommandTaskProc;
// Run after each command once a redraw was asked for, while nested frames are on: the program's
// frame step joins it (core/program), which lies above the ini file.
extern THookList<void()> KeyDefCommandDone;

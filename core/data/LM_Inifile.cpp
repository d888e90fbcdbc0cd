#include "core/data/LM_Inifile.h"

#include "core/state/LM_ProgramState.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/base/LM_MessageSink.h"
#include "core/data/LM_Script.h"
#include "core/names/LM_NumberText.h"
#include "core/names/LM_TextSearch.h"
#include "core/names/LM_PathParts.h"
#include "platform/LP_Files.h"
#include "platform/LP_System.h"

#include <algorithm>
#include <climits>

namespace {
constinit TIniState IniStateRec;
}
TIniState& IniState() { return IniStateRec; }
void ResetIniState() { IniStateRec = TIniState{}; }

TProcedure SelectCommandTaskProc = nullptr;
THookList<void()> KeyDefCommandDone;

namespace {

const char* const IniCaption = "Settings";

std::vector<TIniSetting> IniSettings;        // registration order
std::vector<TKeyDef> KeyDefList;              // reading order
std::vector<TKeyShortcut> ShortcutList;       // one per row below KeyDefShortcutRows
bool KeyDefRunning = false;

// -- Text helpers --

std::string_view TrimSpaces(std::string_view S) {
    while (!S.empty() && S.front() == ' ') S.remove_prefix(1);
    while (!S.empty() && S.back() == ' ') S.remove_suffix(1);
    return S;
}

bool IsBlank(char C) { return uint8_t(C) <= 32; }

// Text as quoted in a log line: at most MaxQuotedChars characters, so a line of megabytes costs
// the log a few words and not a copy of itself; control characters show as "?".
constexpr size_t MaxQuotedChars = 80;
std::string Quoted(std::string_view Text) {
    std::string Q = "\"";
    for (char C : Text.substr(0, MaxQuotedChars)) Q += uint8_t(C) < 32 || C == 0x7F ? '?' : C;
    if (Text.size() <= MaxQuotedChars) return Q + "\"";
    return Q + "...\" (" + std::to_string(Text.size()) + " characters)";
}

// Lines without a separator logged one by one per read; the rest are counted in one line, so a
// file of junk cannot flood the log.
constexpr int MaxLoggedBadLines = 10;

int32_t SaturateToInt32(int64_t V) { return int32_t(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX)); }

// -- Reading one line --

const TIniSetting* FindIniSetting(std::string_view Name) {
    for (const TIniSetting& S : IniSettings)
        if (CompareAnsiNoCase(S.Name, Name) == 0) return &S;
    return nullptr;
}

// The last blank-free word before the separator.
std::string_view KeyBeforeSeparator(std::string_view Head) {
    while (!Head.empty() && Head.back() == ' ') Head.remove_suffix(1);
    size_t I = Head.size();
    while (I > 0 && !IsBlank(Head[I - 1])) --I;
    return Head.substr(I);
}

// The value after the separator: leading spaces skipped, the CR of a CR LF line end and trailing
// spaces dropped. A file saved with bare LF line ends keeps its last character.
std::string_view ValueAfterSeparator(std::string_view Tail) {
    if (!Tail.empty() && Tail.back() == '\r') Tail.remove_suffix(1);
    return TrimSpaces(Tail);
}

void CallSetter(const TIniSetting& S, std::string_view Value) {
    if (!S.ReadProc) return;
    switch (S.VType) {
        case IT_Text: S.ReadProc(Value.data(), int32_t(Value.size())); break;
        case IT_Int: {
            const int32_t V = SaturateToInt32(AnsiToInt64(Value));
            S.ReadProc(&V, 4);
            break;
        }
        case IT_Bool: {
            const uint8_t V = ParseIniBool(Value) ? 1 : 0;
            S.ReadProc(&V, 1);
            break;
        }
        case IT_Float: {
            const float V = AnsiToFloat(Value);
            S.ReadProc(&V, 4);
            break;
        }
        default: break;
    }
}

bool IsSectionHeader(std::string_view Line) {
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    Line = TrimSpaces(Line);
    return Line.size() >= 2 && Line.front() == '[' && Line.back() == ']';
}

// The line (from its first non-blank character, without its LF) at which the reader stops: a
// section header with neither "=" nor a space. The writer asks the same question, so what it writes
// lands where the reader reads it.
bool EndsSettings(std::string_view Line) {
    return Line.find('=') == std::string_view::npos && Line.find(' ') == std::string_view::npos && IsSectionHeader(Line);
}

std::string_view SkipLeadingBlanks(std::string_view Line) {
    while (!Line.empty() && IsBlank(Line.front())) Line.remove_prefix(1);
    return Line;
}

enum class TLineResult { Done, NoSeparator, EndOfSettings };

// LineNo (1-based) and Source name the line in log lines.
TLineResult ApplyIniLine(std::string_view Line, size_t LineNo, std::string_view Source, bool LogBadLine) {
    if (EndsSettings(Line)) {
        ReportMessage(MK_LogOnly, IniCaption, std::string(Source) + " line " + std::to_string(LineNo) +
                                                  ": a section starts here; the lines after it are not read "
                                                  "(settings belong above the first section).");
        return TLineResult::EndOfSettings;
    }
    size_t Sep = Line.find('=');
    if (Sep == std::string_view::npos) Sep = Line.find(' ');
    if (Sep == std::string_view::npos) {
        if (LogBadLine) {
            if (Line.back() == '\r') Line.remove_suffix(1);
            ReportMessage(MK_LogOnly, IniCaption, std::string(Source) + " line " + std::to_string(LineNo) +
                                                      " has no \"=\" and is ignored: " + Quoted(Line) + ".");
        }
        return TLineResult::NoSeparator;
    }
    const TIniSetting* S = FindIniSetting(KeyBeforeSeparator(Line.substr(0, Sep)));
    if (!S) return TLineResult::Done;
    const std::string_view Value = ValueAfterSeparator(Line.substr(Sep + 1));
    if (!Value.empty()) CallSetter(*S, Value);
    return TLineResult::Done;
}

// -- Writing --

// True when the line starts (after blanks) with the whole key Name, in any letter case.
bool LineSetsKey(std::string_view Line, std::string_view Name) {
    size_t I = 0;
    while (I < Line.size() && (Line[I] == ' ' || Line[I] == '\t')) ++I;
    if (Line.size() - I < Name.size() || CompareAnsiNoCase(Line.substr(I, Name.size()), Name) != 0) return false;
    const size_t After = I + Name.size();
    return After == Line.size() || Line[After] == '=' || Line[After] == ' ' || Line[After] == '\t';
}

// A name or value that the reader would not read back as the same single line.
bool IsWritableSetting(std::string_view Name, std::string_view Value) {
    if (Name.empty()) return false;
    for (char C : Name)
        if (IsBlank(C) || C == '=') return false;
    return Value.find_first_of("\r\n") == std::string_view::npos;
}

// The whole file as text.
TPlatReadResult ReadWholeFile(const std::string& Path, std::string& Text) {
    std::vector<uint8_t> Bytes;
    TPlatReadResult R = PlatReadWholeFile(Path, Bytes);
    Text.assign(Bytes.begin(), Bytes.end());
    return R;
}

// -- Engine key setters --

void SetFPSLimit(const void* Val, int32_t) {
    const int32_t V = IniIntArg(Val);
    // A cap is a whole number of milliseconds per frame: 60 gives 16 ms, so 62 frames. Above 1000
    // the period would be under 1 ms (and the division by it undefined), so 1000 is the highest cap.
    MainState().FPSLimit = V < 10 ? 0 : uint32_t(1000 / int32_t(1000.0 / std::min(V, 1000)));
}

void SetShadingQuality(const void* Val, int32_t) {
    IniState().ShadingQuality = std::max(IniIntArg(Val), 3);
    IniState().DefaultTexParams = IniState().ShadingQuality >= 5 ? 0xF0 : IniState().ShadingQuality == 4 ? 0xF3 : 0x73;
}

struct TEngineKey {
    const char* Name;
    uint32_t VType;
    TReadSetting Proc;
};

const TEngineKey EngineKeys[] = {
    {"WindowWidth", IT_Int, [](const void* V, int32_t) { IniState().WindowWidth = IniIntArg(V); }},
    {"WindowHeight", IT_Int, [](const void* V, int32_t) { IniState().WindowHeight = IniIntArg(V); }},
    {"Touchscreen", IT_Bool, [](const void* V, int32_t) { if (IniBoolArg(V)) IniState().DragThreshold = 7; }},
    {"StereoMode", IT_Int, [](const void* V, int32_t) { MainState().StereoMode = IniIntArg(V); }},
    {"GUISize", IT_Int, [](const void* V, int32_t) { IniState().GUISize = IniIntArg(V); }},
    {"HWMultisample", IT_Int, [](const void* V, int32_t) { IniState().HWMultisample = IniIntArg(V); }},
    {"ShadingQuality", IT_Int, SetShadingQuality},
    {"ShadowQuality", IT_Int, [](const void* V, int32_t) { IniState().ShadowQuality = IniIntArg(V); }},
    {"ShadowDetail", IT_Int, [](const void* V, int32_t) { IniState().ShadowDetail = std::max(IniIntArg(V), 3); }},
    {"TextureQuality", IT_Int, [](const void* V, int32_t) { IniState().TextureQuality = std::max(IniIntArg(V), 2); }},
    {"TextureDetail", IT_Int, [](const void* V, int32_t) { IniState().TextureDetail = std::max(IniIntArg(V), 2); }},
    {"VerticalSync", IT_Bool, [](const void* V, int32_t) { MainState().VSyncEnabled = IniBoolArg(V); }},
    {"Fullscreen", IT_Bool, [](const void* V, int32_t) { IniState().FullscreenSetting = IniBoolArg(V); }},
    {"NoTopMost", IT_Bool, [](const void* V, int32_t) { IniState().NoTopMost = IniBoolArg(V); }},
    {"Supersample", IT_Int, [](const void* V, int32_t) { IniState().Supersample = std::min(IniIntArg(V), 4); }},
    {"FPSLimit", IT_Int, SetFPSLimit},
    {"KeyDef", IT_Text, [](const void* V, int32_t Size) { ParseKeyDef(IniTextArg(V, Size)); }},
    {"PerfIndex", IT_Float, [](const void* V, int32_t) { IniState().PerfIndex = IniFloatArg(V); }},
    {"ShowFPS", IT_Bool, [](const void* V, int32_t) { IniState().ShowFPS = IniBoolArg(V); }},
    {"CamFollow", IT_Bool, [](const void* V, int32_t) { IniState().CamFollow = IniBoolArg(V); }},
    {"LinearRGB", IT_Bool, [](const void* V, int32_t) { IniState().LinearRGB = IniBoolArg(V); }},
    {"NoProcMips", IT_Bool, [](const void* V, int32_t) { IniState().NoProcMips = IniBoolArg(V); }},
    {"ShadowFmt", IT_Int, [](const void* V, int32_t) { IniState().ShadowFmt = IniIntArg(V); }},
    {"HardwarePCF", IT_Int, [](const void* V, int32_t) { IniState().HardwarePCF = uint8_t(IniIntArg(V)); }},
    {"DynamicVBO", IT_Bool, [](const void* V, int32_t) { IniState().DynamicVBOUsage = IniBoolArg(V) ? 0x88E4 : 0; }},
    {"ScreenWidth", IT_Int, [](const void* V, int32_t) { IniState().ScreenModeWidth = IniIntArg(V); }},
    {"ScreenHeight", IT_Int, [](const void* V, int32_t) { IniState().ScreenModeHeight = IniIntArg(V); }},
    {"SwapCopy", IT_Bool, [](const void* V, int32_t) { IniState().SwapCopy = IniBoolArg(V); }},
};

// -- Key definitions --

void IgnoreKeyDef(std::string_view Text, const char* Why) {
    ReportMessage(MK_LogOnly, IniCaption, "KeyDef " + Quoted(Text) + " ignored: " + Why);
}

uint32_t ModifierFromName(std::string_view Name) {
    if (CompareAnsiNoCase(Name, "shift") == 0) return KeyModShift;
    if (CompareAnsiNoCase(Name, "ctrl") == 0) return KeyModCtrl;
    if (CompareAnsiNoCase(Name, "alt") == 0) return KeyModAlt;
    return 0;
}

template <int32_t Row>
void RunKeyDefRow() {
    RunKeyDef(Row);
}
constexpr TProcedure KeyDefRowProcs[KeyDefShortcutRows] = {RunKeyDefRow<0>, RunKeyDefRow<1>, RunKeyDefRow<2>,
                                                           RunKeyDefRow<3>, RunKeyDefRow<4>, RunKeyDefRow<5>};

// A frame after each command, so its effect is drawn before the next one starts. Before the game
// has started there is no frame to draw.
void DrawCommandFrame() {
    if (!MainState().NestedFramesEnabled) return;
    RequestRedraw();
    KeyDefCommandDone.Execute();
}

}  // namespace

// -- Registry ---------------------------------------------------------------------------------

void RegisterIniSetting(std::string_view Name, uint32_t VType, TReadSetting ReadProc) {
    IniSettings.push_back({std::string(Name), VType, ReadProc});
}

void ClearIniSettings() {
    IniSettings.clear();
    ClearKeyDefs();
}

bool ApplyIniSetting(std::string_view Name, std::string_view Value) {
    const TIniSetting* S = FindIniSetting(Name);
    if (!S) return false;
    CallSetter(*S, Value);
    return true;
}

bool ParseIniBool(std::string_view Text) {
    return (!Text.empty() && Text[0] == '1') || CompareAnsiNoCase(Text, "true") == 0 ||
           CompareAnsiNoCase(Text, "yes") == 0;
}

// -- The file ---------------------------------------------------------------------------------

std::string IniFilePath() { return ProjectState().UserDir + ProjectState().ProjectName + ".ini"; }

bool ReadIniFile(const std::string& Path) {
    std::string Text;
    switch (ReadWholeFile(Path, Text)) {
        case TPlatReadResult::Missing:
            if (!PlatWriteFileAtomic(Path, "", 0))
                ReportMessage(MK_LogOnly, IniCaption, "Could not create " + Path + ": " + PlatLastErrorText());
            return false;
        case TPlatReadResult::Failed:
            ReportMessage(MK_LogOnly, IniCaption, "Could not read " + Path + ": " + PlatLastErrorText());
            return false;
        case TPlatReadResult::Ok: break;
    }
    ApplyIniText(Text, ExtractFileNamePart(Path));
    return true;
}

void ApplyIniText(std::string_view Text, std::string_view Source) {
    // Reading again (the settings dialog does) must not stack a second copy of every key definition.
    ClearKeyDefs();
    // One pass over the text: each byte is looked at a bounded number of times, and the line
    // number is counted on the way rather than from the start for each line that is logged.
    size_t P = 0, LineNo = 1;
    int BadLines = 0;
    while (P < Text.size()) {
        if (IsBlank(Text[P])) {
            if (Text[P] == '\n') ++LineNo;
            ++P;
            continue;
        }
        size_t End = Text.find('\n', P);
        if (End == std::string_view::npos) End = Text.size();
        const TLineResult R = ApplyIniLine(Text.substr(P, End - P), LineNo, Source, BadLines < MaxLoggedBadLines);
        if (R == TLineResult::EndOfSettings) break;
        if (R == TLineResult::NoSeparator) ++BadLines;
        P = End + 1;
        ++LineNo;
    }
    if (BadLines > MaxLoggedBadLines)
        ReportMessage(MK_LogOnly, IniCaption, std::string(Source) + ": " + std::to_string(BadLines - MaxLoggedBadLines) +
                                                  " more lines without \"=\" were ignored.");
}

namespace {

// The line end the file's lines use (that of its first line); CR LF for a file of one line or none.
std::string_view FileLineEnd(std::string_view Text) {
    const size_t Lf = Text.find('\n');
    if (Lf == std::string_view::npos) return "\r\n";
    return Lf > 0 && Text[Lf - 1] == '\r' ? "\r\n" : "\n";
}

}  // namespace

std::string ReplaceIniLine(std::string_view Text, std::string_view Name, std::string_view Value) {
    const std::string NewLine = std::string(Name) + " = " + std::string(Value);
    const std::string_view Eol = FileLineEnd(Text);
    std::string Out;
    Out.reserve(Text.size() + NewLine.size() + 2);
    bool Written = false;
    bool InSettings = true;   // before the first section: the only lines the reader reads
    size_t P = 0;
    while (P < Text.size()) {
        const size_t Lf = Text.find('\n', P);
        const size_t End = Lf == std::string_view::npos ? Text.size() : Lf;
        const std::string_view Line = Text.substr(P, End - P);
        const size_t ContentEnd = !Line.empty() && Line.back() == '\r' ? Line.size() - 1 : Line.size();
        if (InSettings && EndsSettings(SkipLeadingBlanks(Line))) {
            // A key the settings lack goes last among them, where the reader still finds it.
            InSettings = false;
            if (!Written) {
                Out += NewLine;
                Out += Eol;
                Written = true;
            }
        }
        if (InSettings && !Written && LineSetsKey(Line.substr(0, ContentEnd), Name)) {
            Out += NewLine;
            Out += Line.substr(ContentEnd);   // the line keeps its own line end
            Written = true;
        } else {
            Out += Line;
        }
        if (Lf != std::string_view::npos) Out += '\n';
        P = End + 1;
    }
    if (!Written) {
        if (!Out.empty() && Out.back() != '\n') Out += Eol;
        Out += NewLine;
    }
    return Out;
}

bool WriteIniSetting(const std::string& Path, std::string_view Name, std::string_view Value) {
    if (!IsWritableSetting(Name, Value)) {
        ReportMessage(MK_LogOnly, IniCaption, "Setting \"" + std::string(Name) + "\" not written: the name or value does not fit on one line.");
        return false;
    }
    std::string Text;
    if (ReadWholeFile(Path, Text) != TPlatReadResult::Ok) return false;
    const std::string NewText = ReplaceIniLine(Text, Name, Value);
    if (PlatWriteFileAtomic(Path, NewText.data(), NewText.size())) return true;
    ReportMessage(MK_LogOnly, IniCaption, "Could not write " + Path + ": " + PlatLastErrorText());
    return false;
}

// -- Engine keys ------------------------------------------------------------------------------

void RegisterEngineIniSettings() {
    for (const TEngineKey& K : EngineKeys) RegisterIniSetting(K.Name, K.VType, K.Proc);
}

// -- Key definitions --------------------------------------------------------------------------

void ParseKeyDef(std::string_view Text) {
    const size_t Plus = Text.find('+');
    if (Plus == std::string_view::npos) return IgnoreKeyDef(Text, "no \"+\" after the modifier.");
    const uint32_t Modifier = ModifierFromName(TrimSpaces(Text.substr(0, Plus)));
    if (Modifier == 0) return IgnoreKeyDef(Text, "the modifier is not shift, ctrl or alt.");
    size_t K = Plus + 1;
    while (K < Text.size() && Text[K] == ' ') ++K;
    if (K >= Text.size()) return IgnoreKeyDef(Text, "no key.");
    char Key = Text[K];
    if (Key >= 'a' && Key <= 'z') Key = char(Key - 'a' + 'A');
    const size_t Colon = Text.find(':', K + 1);
    if (Colon == std::string_view::npos) return IgnoreKeyDef(Text, "no \":\" before the commands.");
    size_t C = Colon + 1;
    while (C < Text.size() && Text[C] == ' ') ++C;
    std::string_view Cmds = Text.substr(C);
    if (Cmds.size() < 2) return IgnoreKeyDef(Text, "no commands.");

    TKeyDef Def;
    for (;;) {
        const size_t Semi = Cmds.find(';');
        Def.Cmd.emplace_back(TrimSpaces(Cmds.substr(0, Semi)));
        if (Semi == std::string_view::npos) break;
        Cmds.remove_prefix(Semi + 1);
    }
    const int32_t Row = int32_t(KeyDefList.size());
    KeyDefList.push_back(std::move(Def));
    if (Row < KeyDefShortcutRows) ShortcutList.push_back({Modifier, Key, Row, KeyDefRowProcs[Row]});
}

void ClearKeyDefs() {
    KeyDefList.clear();
    ShortcutList.clear();
}

const std::vector<TKeyDef>& KeyDefs() { return KeyDefList; }
const std::vector<TKeyShortcut>& KeyDefShortcuts() { return ShortcutList; }

bool RunKeyDef(int32_t Row) {
    if (Row < 0 || size_t(Row) >= KeyDefList.size()) return false;
    if (KeyDefRunning) {
        ReportMessage(MK_LogOnly, IniCaption, "Key definition " + std::to_string(Row + 1) + " not run: another one is running.");
        return false;
    }
    struct TRunningGuard {
        TRunningGuard() { KeyDefRunning = true; }
        ~TRunningGuard() { KeyDefRunning = false; }
    } Guard;
    if (SelectCommandTaskProc) SelectCommandTaskProc();
    // A copy: a command may read the ini file again, which replaces the rows.
    const std::vector<std::string> Cmds = KeyDefList[size_t(Row)].Cmd;
    for (const std::string& Cmd : Cmds) {
        RunScriptLine(Cmd);
        DrawCommandFrame();
    }
    return true;
}

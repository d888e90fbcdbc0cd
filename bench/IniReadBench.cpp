// Reading the ini file: time per line must not grow with the number of lines, whatever the lines
// hold. Each benchmark reports lines per second over files of 4k to 256k lines; linear reading
// shows as a flat rate across the range (a reader that counted line numbers from the start of the
// file for each bad line fell from millions to thousands of lines per second at 256k).
#include "core/data/LM_Inifile.h"
#include "core/base/LM_MessageSink.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void DropMessages(uint32_t, const std::string&, const std::string&) {}

std::string Lines(int64_t Count, const char* Line) {
    std::string Text;
    for (int64_t I = 0; I < Count; ++I) Text += Line;
    return Text;
}

void ReadText(benchmark::State& State, const std::string& Text) {
    MessageSink = DropMessages;
    RegisterEngineIniSettings();
    for (auto _ : State) ApplyIniText(Text, "Bench.ini");
    State.SetItemsProcessed(State.iterations() * State.range(0));
    ClearIniSettings();
    MessageSink = nullptr;
}

// Lines without "=" (each one logged or counted).
void BM_IniLinesWithoutEquals(benchmark::State& State) { ReadText(State, Lines(State.range(0), "junkjunk\r\n")); }
// Ordinary settings.
void BM_IniSettingLines(benchmark::State& State) { ReadText(State, Lines(State.range(0), "WindowWidth = 800\r\n")); }

BENCHMARK(BM_IniLinesWithoutEquals)->RangeMultiplier(4)->Range(4 << 10, 256 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniSettingLines)->RangeMultiplier(4)->Range(4 << 10, 256 << 10)->Unit(benchmark::kMillisecond);

}  // namespace

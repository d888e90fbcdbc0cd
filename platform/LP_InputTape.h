// The input tape: what the platform hands the game as input, kept frame by frame so a run can be
// played again exactly. Recording keeps every message the window's events became (keys, typed
// characters, the mouse, focus, size), numbered by the frame that took it from the queue, every
// answer to the pointer query, and the frame time each frame used. Replaying gives the game those
// instead of the live ones: the window's own events are dropped as they are translated, the
// recorded messages come out of the queue in the frame that took them, the pointer query answers
// as it did then, and each frame's time is the recorded one. Messages the program posts to itself
// (a worker's wake-up, the redraw, quit) stay live: a replayed run posts them again.
//
// The file ("<name>.lit"): "LMIT", version 1, the random seed of the run, the tick the run's clock
// started at; then records, each a kind byte and its little-endian fields: a frame (its time), a
// message (number, WParam, LParam, 8 bytes each for the last two), a pointer answer (known, x, y).
// Records after the Nth frame record belong to frame N. The recording is written at its end, to a
// temporary file renamed over the old one.
//
// Threads: the main thread, except that posts from other threads are never recorded (they are not
// input) and PlatTapeMode may be read anywhere.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class ETapeMode : uint8_t { Off, Recording, Replaying };

// One record, as it is kept in memory.
enum class ETapeRecord : uint8_t { Frame = 1, Message = 2, Pointer = 3 };
struct TTapeRecord {
    ETapeRecord Kind = ETapeRecord::Frame;
    uint32_t Msg = 0;          // Message: its number; Frame: its time
    uint64_t WParam = 0;       // Message
    int64_t LParam = 0;        // Message
    bool Known = false;        // Pointer: the query answered
    int32_t X = 0, Y = 0;      // Pointer
};
struct TInputTape {
    uint32_t Seed = 0, StartTick = 0;
    std::vector<TTapeRecord> Records;
};

// -- The file --------------------------------------------------------------------------------------
std::vector<uint8_t> EncodeInputTape(const TInputTape& Tape);
// False with the reason (naming Name and the byte offset) for a file that is not a whole tape.
bool DecodeInputTape(std::span<const uint8_t> Bytes, const std::string& Name, TInputTape& Out, std::string& Error);

// -- The run's tape (main thread) --------------------------------------------------------------------
// Starts recording (the seed and the live tick, the clock's start, kept in the header); the file is
// written by PlatFinishTape.
void PlatStartRecording(const std::string& Path, uint32_t Seed);
// Reads the tape and starts replaying it; false with the reason when the file cannot be read whole.
bool PlatStartReplay(const std::string& Path, std::string& Error);
ETapeMode PlatTapeMode();                 // any thread
const TInputTape& PlatTape();             // what is recorded so far, or what is replayed
// A frame begins: its number (1 for the first) becomes the current frame, and its time is
// returned: LiveTick (kept) while recording, the recorded time while replaying, LiveTick when off.
uint32_t PlatTapeFrameBegins(uint32_t LiveTick);
uint32_t PlatTapeFrame();                 // the current frame (0 before the first)
uint32_t PlatTapeFrames();                // replaying: the frames the tape holds; else those recorded
// The current frame's time: the start tick before the first frame (LiveTick when off).
uint32_t PlatTapeNow(uint32_t LiveTick);
// Recording: writes the tape to its file; false with the reason. Ends the mode either way.
bool PlatFinishTape(std::string& Error);
void PlatStopTape();                      // the mode ends; nothing is written

// -- The platform's own hooks (LP_Messages, LP_Window) ------------------------------------------------
// A message the window's events became, as it is posted: false when it must be dropped (replaying).
bool PlatTapeTakesLiveInput();
// Recording: a message the game took from the queue (Input: it came from the window's events).
void PlatTapeMessageTaken(uint32_t Msg, uintptr_t WParam, intptr_t LParam, bool Input);
// Replaying: the next recorded message of the current frame, false when the frame has no more.
bool PlatTapeNextMessage(uint32_t& Msg, uintptr_t& WParam, intptr_t& LParam);
// The pointer query: recording keeps the live answer; replaying replaces it with the recorded one.
bool PlatTapePointer(bool Known, int32_t& X, int32_t& Y);

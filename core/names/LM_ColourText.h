// Colours written as text (ini values, script arguments): hex digits into a packed colour.
// Threads: no state; any thread may call it.
#pragma once

#include <cstdint>
#include <string_view>

// Up to six hex digits red, green, blue into a packed colour (red in the low byte, alpha 255).
// Parsing stops at the first non-hex character; a byte is stored only once both its digits are
// read. An empty text gives opaque black (0xFF000000).
uint32_t HexToCol4b(std::string_view Text);

// Pieces of message texts that many units build the same way: the cause of a caught exception and
// numbers in hex. Plain text functions; any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// The text of a message about a caught exception: Text, then on a line of its own what the
// exception said, so the box and the log keep the cause. WithUnknownCause is for a catch-all that
// took an exception of no standard type, which says nothing about itself.
std::string WithCause(std::string_view Text, const std::exception& E);
std::string WithUnknownCause(std::string_view Text);

// Upper-case hex digits of V, left-padded with "0" to at least Digits: the one way a message, the
// log or an inspection tool shows a number in hex. The caller writes the prefix its text uses
// ("$" + HexText(Id), "0x" + HexText(Magic, 8)).
std::string HexText(uint64_t V, int Digits = 1);
// "$" and HexText: how messages and the inspection tools show ids, formats and flags.
std::string DollarHex(uint64_t V, int Digits = 1);

// Text between double quotes, as messages and the tools show names.
std::string QuotedText(std::string_view Text);

// How the tool shows bytes: a byte in a diagnostic, a byte set in class notation, a byte string
// as a literal of the grammar notation; and put(), its way to standard output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

bool in_set(const uint8_t set[32], int b);

// A single byte in a diagnostic: quoted when printable, 0xNN otherwise.
std::string show_byte(uint8_t b);

// A byte set in class notation, runs of three or more as ranges. A set of more than half the
// bytes is written as the complement of the rest, which is the shorter and more telling text
// (inside a JSON string it gives [^\x00-\x1f]).
std::string render_class(const uint8_t set[32]);

// A byte string as a double-quoted literal of the grammar notation.
std::string render_literal(std::string_view bytes);

// The text on standard output as it is; main checks the stream once, at the end.
void put(const std::string &text);

} // namespace cli

// The library's one strict JSON reader: RFC 8259 text in UTF-8 (no comments, no trailing commas,
// no leading zeros, no lone surrogates, no raw control characters in strings, nothing after the
// value but whitespace) handed to a sink value by value, in document order, building no tree.
// The vocabulary loader lets most of a 10 MB tokenizer.json pass without keeping it; the
// extended translator builds its schema tree from the same events.
#pragma once

#include "base/array_internal.h"

#include <cstddef>
#include <cstdint>

namespace gm_json {

enum Kind { OBJECT, ARRAY, STRING, NUMBER, TRUE, FALSE, NUL };

// What the reader hands over. where is the byte offset of the value (of a member name's opening
// quote for key). Strings come decoded (UTF-8, possibly holding NUL bytes), numbers and literals
// as their text; the bytes are the reader's and last until the next call. Returning false stops
// the reading (the sink has said why); a sink may also unwind by throwing, the reader holds
// nothing that needs it.
class Sink {
  public:
    virtual bool open(Kind kind, size_t where) = 0; // an object or an array begins
    virtual bool key(const char *s, size_t n, size_t where) = 0;
    virtual bool scalar(Kind kind, const char *s, size_t n, size_t where) = 0;
    virtual bool close(Kind kind, size_t where) = 0; // where: the container's opening byte

  protected:
    ~Sink() = default;
};

enum Result {
    READ,      // the whole text was one JSON value
    MALFORMED, // the text is not JSON: the fault says where and why
    NO_MEMORY, // decoding a string ran out of memory
    STOPPED    // the sink returned false
};

// Room for the longest message below, "control character 0x1f in a string" and the like.
constexpr size_t kMessageMax = 48;

struct Fault {
    size_t offset = 0;
    char message[kMessageMax] = "";
};

// Read len bytes of text. Objects and arrays may nest max_depth deep; one level deeper is
// MALFORMED ("nesting deeper than N levels"). The reader recurses once per level, so max_depth
// bounds its stack. Memory: one buffer for the string being decoded, reused, growing to the
// longest string.
Result read(const char *text, size_t len, uint32_t max_depth, Sink &sink, Fault *fault);

} // namespace gm_json

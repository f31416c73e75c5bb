// The strict JSON reader (base/json_internal.h) as the token layer reads it: each value, with
// the path of keys and indexes leading to it, handed to a sink. The tokenizer.json loader keeps
// what it needs (the vocabulary, the added tokens, a few settings) and lets the rest (the
// merges, often most of the file) pass without a single allocation.
#ifndef GRAMMASK_TOKENS_JSON_SCAN_H
#define GRAMMASK_TOKENS_JSON_SCAN_H

#include "tokens/tokens_internal.h"

namespace gm_tok {

// Containers one inside another. Each costs a frame of the reader's recursion; tokenizer.json
// files nest about eight deep.
constexpr int JSON_MAX_DEPTH = 64;

enum JsonKind {
    JSON_OBJECT,
    JSON_ARRAY,
    JSON_STRING,
    JSON_NUMBER,
    JSON_TRUE,
    JSON_FALSE,
    JSON_NULL
};

class JsonScanner;

// Where a value sits: level i is the member of the i-th enclosing container, a key for an
// object's member and an index for an array's item.
struct JsonPath {
    struct Level {
        bool in_object;
        uint32_t key_off, key_len; // the decoded key in the scanner's key buffer
        size_t index;              // of the value within its container
        size_t items;              // values of the container met so far
    };
    Level lv[JSON_MAX_DEPTH];
    int depth = 0;
    const JsonScanner *owner = nullptr;
    // The level's key is exactly lit (false for an array's item).
    bool key_is(int level, const char *lit) const;
    const char *key(int level, size_t *len) const;
};

class JsonSink {
  public:
    // A string (its decoded bytes), a number (its text), true, false or null at path. where is
    // the value's offset in the text. Returning false stops the scan; the sink has filled err.
    virtual bool scalar(const JsonPath &path, JsonKind kind, const char *s, size_t n,
                        size_t where) = 0;
    // An object or array begins or ends at path.
    virtual bool open(const JsonPath &, JsonKind, size_t) { return true; }
    virtual bool close(const JsonPath &, JsonKind, size_t) { return true; }

  protected:
    ~JsonSink() = default;
};

// Scan text; false with err filled (by the scanner or by the sink) on failure.
bool json_scan(const char *text, size_t len, JsonSink &sink, gm_error *err);

} // namespace gm_tok

#endif

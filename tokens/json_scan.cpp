// The token layer's view of the strict JSON reader (base/json_internal.h): each value with the
// path of keys and indexes leading to it, and the reader's faults as the vocabulary's errors.
#include "tokens/json_scan_internal.h"
#include "base/json_internal.h"

namespace gm_tok {

class JsonScanner final : public gm_json::Sink {
  public:
    JsonScanner(const char *t, JsonSink &s) : text(t), sink(s) { path.owner = this; }
    Array<char> keys; // the keys of the open levels, one after another
    const char *text;
    JsonSink &sink;
    JsonPath path;
    bool too_long = false, no_memory = false; // why the scanner itself stopped the reading
    size_t too_long_at = 0;

    // The value about to be handed over is the next item of the innermost container.
    void next_item() {
        if (path.depth > 0 && !path.lv[path.depth - 1].in_object)
            path.lv[path.depth - 1].index = path.lv[path.depth - 1].items++;
    }
    bool open(gm_json::Kind k, size_t where) override {
        next_item();
        const bool obj = k == gm_json::OBJECT;
        if (!sink.open(path, obj ? JSON_OBJECT : JSON_ARRAY, where)) return false;
        JsonPath::Level &lv = path.lv[path.depth++];
        lv.in_object = obj;
        lv.index = lv.items = 0;
        lv.key_off = static_cast<uint32_t>(keys.n);
        lv.key_len = 0;
        return true;
    }
    bool key(const char *s, size_t n, size_t where) override {
        JsonPath::Level &lv = path.lv[path.depth - 1];
        keys.n = lv.key_off;
        if (uint64_t{keys.n} + n > UINT32_MAX / 2) {
            too_long = true, too_long_at = where;
            return false;
        }
        if (!keys.reserve(uint64_t{keys.n} + n)) {
            no_memory = true;
            return false;
        }
        if (n > 0) memcpy(keys.data + keys.n, s, n); // an empty first key leaves keys unmade
        keys.n += n;
        lv.key_len = static_cast<uint32_t>(n);
        lv.index = lv.items++;
        return true;
    }
    bool scalar(gm_json::Kind k, const char *s, size_t n, size_t where) override {
        next_item();
        static constexpr JsonKind kinds[] = {JSON_OBJECT, JSON_ARRAY, JSON_STRING, JSON_NUMBER,
                                             JSON_TRUE,   JSON_FALSE, JSON_NULL};
        return sink.scalar(path, kinds[k], s, n, where);
    }
    bool close(gm_json::Kind k, size_t where) override {
        keys.n = path.lv[--path.depth].key_off;
        return sink.close(path, k == gm_json::OBJECT ? JSON_OBJECT : JSON_ARRAY, where);
    }
};

bool JsonPath::key_is(int level, const char *lit) const {
    if (level >= depth || !lv[level].in_object) return false;
    size_t n = strlen(lit);
    return lv[level].key_len == n && memcmp(owner->keys.data + lv[level].key_off, lit, n) == 0;
}

const char *JsonPath::key(int level, size_t *n) const {
    *n = lv[level].key_len;
    return owner->keys.data + lv[level].key_off;
}

bool json_scan(const char *text, size_t len, JsonSink &sink, gm_error *err) {
    JsonScanner s(text, sink);
    gm_json::Fault f;
    switch (gm_json::read(text, len, JSON_MAX_DEPTH, s, &f)) {
    case gm_json::READ: return true;
    case gm_json::MALFORMED:
        gm__error_set(err, GM_E_SYNTAX, text, f.offset, "%s", f.message);
        break;
    case gm_json::STOPPED: // by the sink, which has filled err, unless by the scanner itself
        if (s.too_long) gm__error_set(err, GM_E_SYNTAX, text, s.too_long_at, "key too long");
        if (!s.no_memory) break;
        [[fallthrough]];
    case gm_json::NO_MEMORY:
        gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory reading JSON");
        break;
    }
    return false;
}

} // namespace gm_tok

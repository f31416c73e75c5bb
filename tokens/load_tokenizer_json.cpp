// The tokenizer.json loader: the model's vocabulary, the added tokens and the few settings that
// say how a token's text maps to bytes, gathered in one pass of the JSON reader, then turned into
// bytes once the whole file has been seen (its keys may come in any order).
#include "tokens/json_scan_internal.h"

using namespace gm_tok;

namespace {

// The byte-level alphabet: byte b is written as the character byte_char(b). Printable Latin-1
// bytes stand for themselves; the other 68 take the code points from U+0100 up, in byte order.
constexpr uint32_t byte_char(uint32_t b) {
    auto self = [](uint32_t c) {
        return (c >= 0x21 && c <= 0x7e) || (c >= 0xa1 && c <= 0xac) || (c >= 0xae && c <= 0xff);
    };
    if (self(b)) return b;
    // Counts the bytes below b that do not stand for themselves. For a space (0x20) all 32 bytes
    // before it count, giving 0x100 + 32 = U+0120.
    uint32_t n = 0;
    for (uint32_t c = 0; c < b; c++)
        if (!self(c)) n++;
    return 0x100 + n;
}

// The inverse of byte_char, filled at compile time. The highest character is U+0143, for byte
// 0xad, so 0x144 entries suffice: 256 hold a byte and the other 68, the code points below U+0100
// that do not stand for themselves, stay -1.
struct ByteLevelTable {
    int16_t byte_of[0x144]; // code point to byte, -1 outside the alphabet
    constexpr ByteLevelTable() : byte_of() {
        for (int16_t &x : byte_of) x = -1;
        for (uint32_t b = 0; b < 256; b++) byte_of[byte_char(b)] = static_cast<int16_t>(b);
    }
};
constexpr ByteLevelTable BYTE_LEVEL;
static_assert(byte_char(' ') == 0x120 && byte_char('\n') == 0x10a && byte_char(0xad) == 0x143,
              "the GPT-2 mapping: space is U+0120, newline U+010A, soft hyphen U+0143");

// The end-of-text spellings recognised among special tokens when the caller names none.
const char *const EOS_NAMES[] = {"</s>",       "<eos>",      "<|endoftext|>", "<|end_of_text|>",
                                 "<|eot_id|>", "<|eom_id|>", "<|im_end|>",    "<|end|>"};

const char METASPACE[] = "\xe2\x96\x81"; // U+2581, SentencePiece's space

// A small bounded copy of a string value, for settings.
struct Word {
    // Not NUL-terminated: n says how much of s is valid.
    char s[32];
    size_t n = 0;
    void set(const char *p, size_t len) {
        n = len < sizeof s ? len : sizeof s;
        memcpy(s, p, n);
        if (len > sizeof s) n = sizeof s + 1; // too long to be any word we look for
    }
    // A value longer than 32 bytes has n = 33, so it equals no literal of up to 32 characters,
    // even one that matches its beginning.
    bool is(const char *lit) const { return n == strlen(lit) && memcmp(s, lit, n) == 0; }
};

// One object of the normaliser, pre-tokenizer or decoder sections, seen whole.
struct Component {
    // pattern comes from a nested {"String": ...} object under "pattern", and scheme from
    // "prepend_scheme"; the others sit under keys of their own names.
    Word type, prepend, content, pattern, scheme;
    bool add_prefix_space = false;
};

enum Section { SEC_OTHER, SEC_NORMALIZER, SEC_PRE_TOKENIZER, SEC_DECODER };

// Receives the scanner's events and sorts them by path. Token spellings go into the Builder as
// written, while settings become flags, because a setting that changes how spellings are read may
// come after the vocabulary. The caller converts the spellings once the scan has succeeded.
class Sink final : public JsonSink {
  public:
    explicit Sink(const char *t, gm_error *e) : text(t), err(e) {}
    Builder b;
    Word model_type;
    bool byte_fallback = false;
    bool unigram_vocab = false; // the vocabulary was an array of [piece, score]
    bool byte_level = false;    // ByteLevel in the pre-tokenizer or decoder
    bool metaspace = false;     // pieces write space as U+2581
    bool prepends = false;      // the text gets a U+2581 in front
    bool saw_model = false, saw_vocab = false;
    size_t model_where = 0;
    size_t vocab_where = 0;  // of the model's "vocab" value
    // Counted apart from b.toks, which also holds the added tokens and so could not show that the
    // vocabulary itself was empty.
    size_t vocab_tokens = 0; // entries read from it

    bool scalar(const JsonPath &p, JsonKind k, const char *s, size_t n, size_t where) override;
    bool open(const JsonPath &p, JsonKind k, size_t where) override;
    bool close(const JsonPath &p, JsonKind k, size_t where) override;

  private:
    const char *text;
    gm_error *err;
    // The added token being read.
    bool in_added = false, have_id = false, have_content = false;
    uint32_t added_id = 0;
    // Kept until the object closes, since "id" and "content" may come in either order; the buffer
    // is used again for the next added token.
    Array<char> added_content;
    size_t added_where = 0;
    // The unigram piece being read.
    Array<char> piece;
    // Cleared when a unigram entry opens and set by its first item, so close can tell an entry
    // that had no piece.
    bool have_piece = false;
    size_t piece_where = 0;
    // Components, by the depth of their object.
    Component comp[JSON_MAX_DEPTH];

    bool bad(size_t where, const char *msg) {
        gm__error_set(err, GM_E_SYNTAX, text, where, "%s", msg);
        return false;
    }
    bool nomem() {
        gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory reading the tokenizer");
        return false;
    }
    bool id_of(JsonKind k, const char *s, size_t n, size_t where, uint32_t *id);
    // Looks at the top-level key alone, so a component nested in a sequence belongs to the same
    // section as its parent. At the root there is no key yet and the answer is SEC_OTHER.
    static Section section(const JsonPath &p) {
        if (p.key_is(0, "normalizer")) return SEC_NORMALIZER;
        if (p.key_is(0, "pre_tokenizer")) return SEC_PRE_TOKENIZER;
        if (p.key_is(0, "decoder")) return SEC_DECODER;
        return SEC_OTHER;
    }
};

// Accepts plain decimal digits only, so "-1", "5.0" and "1e3" are refused. The limit is tested
// after each digit and ends the loop, which keeps v from overflowing on a long number.
bool Sink::id_of(JsonKind k, const char *s, size_t n, size_t where, uint32_t *id) {
    uint64_t v = 0;
    bool ok = k == JSON_NUMBER && n > 0;
    for (size_t i = 0; ok && i < n; i++) {
        if (s[i] < '0' || s[i] > '9')
            ok = false;
        else
            v = v * 10 + static_cast<uint64_t>(s[i] - '0');
        if (v >= GM_VOCAB_MAX_TOKENS) ok = false;
    }
    if (!ok) {
        gm__error_set(err, GM_E_SYNTAX, text, where, "a token id must be an integer from 0 to %u",
                      GM_VOCAB_MAX_TOKENS - 1);
        return false;
    }
    *id = static_cast<uint32_t>(v);
    return true;
}

// The path given here leads to the container and does not count it: the scanner adds its level
// after this call and removes it before close. Both therefore see the same p.depth for one
// container, while a scalar directly inside it sees one more.
bool Sink::open(const JsonPath &p, JsonKind k, size_t where) {
    if (p.depth == 1 && p.key_is(0, "model")) {
        if (k != JSON_OBJECT) return bad(where, "\"model\" must be an object");
        saw_model = true;
        model_where = where;
    }
    if (p.depth == 2 && p.key_is(0, "model") && p.key_is(1, "vocab")) {
        saw_vocab = true;
        // Set before any entry arrives, as scalar reads depth 3 and 4 differently for the two
        // forms: {"a": 0} has the id as a value at depth 3, [["a", -1.5]] has the piece at depth
        // 4.
        unigram_vocab = k == JSON_ARRAY;
        vocab_where = where;
    }
    if (p.depth == 2 && p.key_is(0, "added_tokens") && k == JSON_OBJECT) {
        in_added = true;
        have_id = have_content = false;
        added_where = where;
    }
    if (p.depth == 3 && p.key_is(0, "model") && p.key_is(1, "vocab") && unigram_vocab) {
        if (k != JSON_ARRAY) return bad(where, "a unigram vocabulary entry must be [piece, score]");
        have_piece = false;
        piece_where = where;
    }
    // Starts the component afresh, so nothing remains from an earlier sibling at this depth. For
    // {"decoder": {"type": "ByteLevel"}} the object opens at depth 1 and uses comp[1]; its "type"
    // arrives at depth 2 and is stored in comp[2 - 1].
    if (k == JSON_OBJECT && section(p) != SEC_OTHER) comp[p.depth] = Component{};
    return true;
}

bool Sink::close(const JsonPath &p, JsonKind k, size_t where) {
    (void)where;
    // The token is added only now, when both fields have had their chance to appear.
    if (p.depth == 2 && in_added && k == JSON_OBJECT && p.key_is(0, "added_tokens")) {
        in_added = false;
        if (!have_id || !have_content)
            return bad(added_where, "an added token needs an \"id\" and a \"content\"");
        if (!b.add(added_id, added_content.data, added_content.n, KIND_SPECIAL, added_where))
            return nomem();
    }
    if (p.depth == 3 && unigram_vocab && p.key_is(0, "model") && p.key_is(1, "vocab") &&
        !have_piece)
        return bad(piece_where, "a unigram vocabulary entry must be [piece, score]");
    Section sec = section(p);
    // A component is judged at its end because its "type" may come after the settings that depend
    // on it.
    if (k == JSON_OBJECT && sec != SEC_OTHER) {
        const Component &c = comp[p.depth];
        // ByteLevel as a normalizer does not set the flag; only the pre-tokenizer and the decoder
        // do.
        if (c.type.is("ByteLevel") && sec != SEC_NORMALIZER) byte_level = true;
        if (c.type.is("Metaspace")) {
            metaspace = true;
            if (sec == SEC_PRE_TOKENIZER &&
                (c.add_prefix_space || c.scheme.is("always") || c.scheme.is("first")))
                prepends = true;
        }
        // Either direction tells that pieces write space as U+2581: a replacement that produces it
        // has it as content, one that removes it has it as pattern.
        if (c.type.is("Replace") && (c.content.is(METASPACE) || c.pattern.is(METASPACE)))
            metaspace = true;
        if (c.type.is("Prepend") && sec == SEC_NORMALIZER && c.prepend.is(METASPACE))
            prepends = true;
    }
    return true;
}

// The path decides what a value means. Anything below "model" is settled in the first branch, and
// values matching no case there or further down are ignored by returning true.
bool Sink::scalar(const JsonPath &p, JsonKind k, const char *s, size_t n, size_t where) {
    if (p.depth == 0) return bad(where, "a tokenizer.json file holds an object");
    if (p.key_is(0, "model")) {
        if (p.depth == 2 && p.key_is(1, "type")) {
            if (k != JSON_STRING) return bad(where, "\"type\" of the model must be a string");
            model_type.set(s, n);
        } else if (p.depth == 2 && p.key_is(1, "byte_fallback")) {
            byte_fallback = k == JSON_TRUE;
        } else if (p.depth == 2 && p.key_is(1, "vocab")) {
            return bad(where, "\"vocab\" of the model must be an object or an array");
        } else if (p.depth == 3 && p.key_is(1, "vocab") && !unigram_vocab) {
            uint32_t id;
            if (!id_of(k, s, n, where, &id)) return false;
            size_t kn;
            // In the object form the spelling is the key and the value is the id.
            const char *key = p.key(2, &kn);
            if (!b.add(id, key, kn, KIND_TEXT, where)) return nomem();
            vocab_tokens++;
        } else if (p.depth == 3 && p.key_is(1, "vocab")) {
            return bad(where, "a unigram vocabulary entry must be [piece, score]");
        } else if (p.depth == 4 && p.key_is(1, "vocab") && unigram_vocab) {
            // Level 3 is the position within the entry, level 2 the entry's position in the
            // vocabulary. The latter is the token's id: the piece of the third entry gets id 2.
            size_t i = p.lv[3].index;
            if (i == 0) {
                if (k != JSON_STRING) return bad(where, "a unigram piece must be a string");
                uint32_t id = static_cast<uint32_t>(p.lv[2].index);
                // Tested on the full index; the narrowed id above is not used unless this passes.
                if (p.lv[2].index >= GM_VOCAB_MAX_TOKENS) {
                    gm__error_set(err, GM_E_TOO_LARGE, nullptr, 0, "more than %u token ids",
                                  GM_VOCAB_MAX_TOKENS);
                    return false;
                }
                if (!b.add(id, s, n, KIND_TEXT, where)) return nomem();
                have_piece = true;
                vocab_tokens++;
            } else if (i == 1) {
                // The score is checked for its type and then dropped.
                if (k != JSON_NUMBER) return bad(where, "a unigram score must be a number");
            } else
                return bad(where, "a unigram vocabulary entry must be [piece, score]");
        }
        return true;
    }
    // Direct members of the added token. Keys other than "id" and "content" are ignored.
    if (in_added && p.depth == 3) {
        if (p.key_is(2, "id")) {
            if (!id_of(k, s, n, where, &added_id)) return false;
            have_id = true;
        } else if (p.key_is(2, "content")) {
            if (k != JSON_STRING)
                return bad(where, "\"content\" of an added token must be a string");
            added_content.n = 0;
            // At least one byte is reserved so that memcpy has a buffer even for an empty content.
            if (!added_content.reserve(n ? n : 1)) return nomem();
            memcpy(added_content.data, s, n);
            added_content.n = n;
            have_content = true;
        }
        return true;
    }
    // Catches items such as a bare string in the array. A value directly under the key, like
    // "added_tokens": null, is at depth 1 and passes.
    if (p.depth >= 2 && p.key_is(0, "added_tokens") && !in_added)
        return bad(where, "an added token must be an object");
    Section sec = section(p);
    // Depth 2 or more means that an object of the section encloses the value; "decoder": null is
    // at depth 1 and has no component to fill.
    if (sec != SEC_OTHER && p.depth >= 2 && p.lv[p.depth - 1].in_object) {
        Component &c = comp[p.depth - 1];
        int l = p.depth - 1;
        if (k == JSON_STRING) {
            if (p.key_is(l, "type"))
                c.type.set(s, n);
            else if (p.key_is(l, "prepend"))
                c.prepend.set(s, n);
            else if (p.key_is(l, "content"))
                c.content.set(s, n);
            else if (p.key_is(l, "prepend_scheme"))
                c.scheme.set(s, n);
            else if (p.key_is(l, "String") && l >= 1 && p.key_is(l - 1, "pattern"))
                comp[p.depth - 2].pattern.set(s, n);
        } else if (k == JSON_TRUE && p.key_is(l, "add_prefix_space")) {
            c.add_prefix_space = true;
        }
    }
    return true;
}

// A SentencePiece byte token "<0xNN>" (upper-case hex, as the tokenizers write it).
int fallback_byte(const char *s, size_t n) {
    // The length is tested first, so the fixed offsets below stay inside the spelling. "<0x0A>"
    // gives 0 * 16 + 10 = 10; "<0x0a>" gives -1 and is kept as ordinary text.
    if (n != 6 || memcmp(s, "<0x", 3) != 0 || s[5] != '>') return -1;
    int v = 0;
    for (int i = 3; i < 5; i++) {
        char c = s[i];
        if (c >= '0' && c <= '9')
            v = v * 16 + (c - '0');
        else if (c >= 'A' && c <= 'F')
            v = v * 16 + (c - 'A' + 10);
        else
            return -1;
    }
    return v;
}

} // namespace

// Scans the whole text, checks that the model is of a kind handled here, rewrites the text tokens
// as bytes, picks the end-of-text ids and passes the result to build. The order matters: the
// rewriting needs the final flags.
extern "C" gm_vocab *gm_vocab_from_tokenizer_json(const char *text, size_t len,
                                                  const gm_vocab_options *o, gm_error *err) {
    if (!text && len) {
        gm__error_set(err, GM_E_ARG, nullptr, 0, "null text");
        return nullptr;
    }
    Sink sink(text, err);
    if (!json_scan(text ? text : "", len, sink, err)) return nullptr;
    if (!sink.saw_model) {
        gm__error_set(err, GM_E_UNSUPPORTED, nullptr, 0, "no \"model\" in the tokenizer");
        return nullptr;
    }
    const Word &t = sink.model_type;
    // A model without a "type" is accepted as long as it has a "vocab".
    if (!t.is("BPE") && !t.is("Unigram") && !(t.n == 0 && sink.saw_vocab)) {
        char name[40];
        // n can be 33 while s holds 32 bytes without a terminator, hence the cap on the precision.
        snprintf(name, sizeof name, "%.*s", static_cast<int>(t.n > 32 ? 32 : t.n), t.s);
        gm__error_set(err, GM_E_UNSUPPORTED, text, sink.model_where,
                      "unsupported tokenizer model '%s'", name);
        return nullptr;
    }
    if (!sink.saw_vocab) {
        gm__error_set(err, GM_E_UNSUPPORTED, text, sink.model_where, "the model has no \"vocab\"");
        return nullptr;
    }
    if (sink.vocab_tokens == 0) {
        gm__error_set(err, GM_E_SYNTAX, text, sink.vocab_where,
                      "the model's \"vocab\" holds no token");
        return nullptr;
    }
    // Text tokens to bytes, in place: every mapping shortens or keeps a spelling.
    Builder &b = sink.b;
    for (size_t i = 0; i < b.toks.n; i++) {
        RawToken &tk = b.toks.data[i];
        // Special tokens keep their spelling as written, which the end-of-text search below
        // compares.
        if (tk.kind != KIND_TEXT) continue;
        char *s = b.bytes.data + tk.off;
        size_t n = tk.len, w = 0;
        // Byte-level decoding takes precedence: byte_fallback and metaspace are not consulted with
        // it. "\xc4\xa0" followed by "a" decodes as U+0120 and 0x61, so three bytes become " a".
        if (sink.byte_level) {
            for (size_t r = 0; r < n;) {
                unsigned char c = static_cast<unsigned char>(s[r]);
                uint32_t cp;
                size_t k;
                if (c < 0x80)
                    cp = c, k = 1;
                else if ((c & 0xe0) == 0xc0 && r + 1 < n)
                    cp = (c & 0x1fu) << 6 | (static_cast<unsigned char>(s[r + 1]) & 0x3fu), k = 2;
                else
                    cp = 0x144, k = 1; // beyond the alphabet either way
                // A two-byte sequence can reach U+07FF, so cp is checked against the table's size
                // before the lookup.
                int byte = cp < 0x144 ? BYTE_LEVEL.byte_of[cp] : -1;
                if (byte < 0) {
                    gm__error_set(err, GM_E_SYNTAX, text, tk.where,
                                  "token %u has a character outside the byte-level alphabet",
                                  tk.id);
                    return nullptr;
                }
                s[w++] = static_cast<char>(byte);
                r += k;
            }
        } else {
            // The whole spelling must be a byte token; "<0x0A>" inside a longer piece stays text.
            int fb = sink.byte_fallback ? fallback_byte(s, n) : -1;
            if (fb >= 0) {
                s[w++] = static_cast<char>(fb);
            } else {
                for (size_t r = 0; r < n;) {
                    // The length test keeps the comparison inside this token. U+2581 followed by
                    // "the" shrinks from six bytes to four.
                    if (sink.metaspace && r + 3 <= n && memcmp(s + r, METASPACE, 3) == 0) {
                        s[w++] = ' ';
                        r += 3;
                    } else
                        s[w++] = s[r++];
                }
            }
        }
        // The offset stays, so only the length tells where the shortened token ends.
        tk.len = static_cast<uint32_t>(w);
    }
    // The end-of-text ids the file names, unless the caller names them.
    if (!o || !o->n_eos) {
        // The names differ from one another, so a token adds at most one id and testing the limit
        // once per token keeps eos within bounds.
        for (size_t i = 0; i < b.toks.n && b.n_eos < GM_VOCAB_MAX_EOS; i++) {
            const RawToken &tk = b.toks.data[i];
            if (tk.kind != KIND_SPECIAL) continue;
            for (const char *name : EOS_NAMES) {
                size_t nl = strlen(name);
                if (tk.len == nl && memcmp(b.bytes.data + tk.off, name, nl) == 0) {
                    bool dup = false;
                    // An id may occur more than once among the added tokens, but is listed once.
                    for (size_t j = 0; j < b.n_eos; j++) dup |= b.eos[j] == tk.id;
                    if (!dup) b.eos[b.n_eos++] = tk.id;
                }
            }
        }
    }
    // Without effect for byte-level vocabularies, even when a Metaspace or Prepend component was
    // seen.
    b.prepends_space = sink.prepends && !sink.byte_level;
    return build(b, o, text, err);
}

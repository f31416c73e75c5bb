// The tiktoken rank-file loader: one "BASE64 RANK" per line, the rank being the token's id.
#include "tokens/tokens_internal.h"

using namespace gm_tok;

// Turns the text line by line into tokens and ids in a Builder, from which build makes the
// vocabulary at the end. b64val gives a base64 digit's value, or -1 for any other byte; the loader
// shifts these six-bit values into an accumulator, takes out bytes as they fill, and checks the
// padding once the token's text ends. The first error fills err and returns null, so no partial
// vocabulary comes out.
static int b64val(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// file -> ( line? '\r'? '\n' )* line?     line -> base64 ' ' digits
// Empty lines are skipped. The base64 text is strict: whole groups of four, '=' only as padding.
extern "C" gm_vocab *gm_vocab_from_tiktoken(const char *text, size_t len, const gm_vocab_options *o,
                                            gm_error *err) {
    if (!text && len) {
        gm__error_set(err, GM_E_ARG, nullptr, 0, "null text");
        return nullptr;
    }
    Builder b;
    char tok[GM_VOCAB_MAX_TOKEN_BYTES];
    size_t pos = 0;
    while (pos < len) {
        if (text[pos] == '\n') {
            pos++;
            continue;
        }
        // A '\r' without a '\n' after it is not skipped here: it stops the token loop below at
        // width 0 and is refused.
        if (text[pos] == '\r' && pos + 1 < len && text[pos + 1] == '\n') {
            pos += 2;
            continue;
        }
        size_t start = pos, n = 0;
        uint32_t acc = 0;
        int bits = 0, pad = 0;
        while (pos < len && text[pos] != ' ' && text[pos] != '\n' && text[pos] != '\r') {
            unsigned char c = static_cast<unsigned char>(text[pos]);
            // Padding may stand at offset 2 or 3 of a group. An '=' at offset 0 or 1 goes on to
            // b64val, gets -1 and is an error, as is a digit after padding.
            if (c == '=' && (pos - start) % 4 >= 2) {
                pad++;
                pos++;
                continue;
            }
            int d = b64val(c);
            if (d < 0 || pad) {
                gm__error_set(err, GM_E_SYNTAX, text, pos, "invalid base64 character");
                return nullptr;
            }
            // Never cleared: old high bits shift out, and the cast to char keeps the low eight.
            // For "IQ==", 8 then 16 give 528 in 12 bits; 528 >> 4 is 33, '!', and the 4 bits left
            // over are zero.
            acc = acc << 6 | static_cast<uint32_t>(d);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                if (n == sizeof tok) {
                    gm__error_set(err, GM_E_TOO_LARGE, text, start, "token longer than %d bytes",
                                  GM_VOCAB_MAX_TOKEN_BYTES);
                    return nullptr;
                }
                tok[n++] = static_cast<char>(acc >> bits);
            }
            pos++;
        }
        size_t width = pos - start;
        if (width == 0) {
            gm__error_set(err, GM_E_SYNTAX, text, pos, "expected a base64 token");
            return nullptr;
        }
        // Leftover bits must be zero and the group complete: "QQ==" and "QUI=", never "QR==".
        if (width % 4 != 0 || (acc & ((1u << bits) - 1)) != 0 || pad > 2 ||
            (pad && bits != 2 * pad)) {
            gm__error_set(err, GM_E_SYNTAX, text, start, "invalid base64 token");
            return nullptr;
        }
        if (pos >= len || text[pos] != ' ') {
            gm__error_set(err, GM_E_SYNTAX, text, pos,
                          "expected a space and a rank after the token");
            return nullptr;
        }
        pos++;
        size_t rstart = pos;
        uint64_t rank = 0;
        while (pos < len && text[pos] >= '0' && text[pos] <= '9') {
            rank = rank * 10 + static_cast<uint64_t>(text[pos] - '0');
            // Tested after each digit, so rank is below the limit before the next multiplication
            // and cannot wrap, however many digits follow.
            if (rank >= GM_VOCAB_MAX_TOKENS) {
                gm__error_set(err, GM_E_TOO_LARGE, text, rstart, "rank above %u",
                              GM_VOCAB_MAX_TOKENS - 1);
                return nullptr;
            }
            pos++;
        }
        if (pos == rstart) {
            gm__error_set(err, GM_E_SYNTAX, text, pos, "expected a rank");
            return nullptr;
        }
        // Steps onto the '\n' of a CRLF, which the top of the outer loop then consumes.
        if (pos + 1 < len && text[pos] == '\r' && text[pos + 1] == '\n') pos++;
        if (pos < len && text[pos] != '\n') {
            gm__error_set(err, GM_E_SYNTAX, text, pos,
                          "expected the end of the line after the rank");
            return nullptr;
        }
        if (!b.add(static_cast<uint32_t>(rank), tok, n, KIND_TEXT, start)) {
            gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory reading the ranks");
            return nullptr;
        }
    }
    // Nothing but blank lines (or no text): a vocabulary of no token would mask every token.
    if (b.toks.n == 0) {
        // A null text with len 0 gets this far, hence the empty string.
        gm__error_set(err, GM_E_SYNTAX, text ? text : "", len, "no token in the text");
        return nullptr;
    }
    return build(b, o, text, err);
}

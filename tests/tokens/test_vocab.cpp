// Vocabulary loaders: what each format's tokens spell, the ids kept out of the text, the
// end-of-text ids, the messages and places of malformed files, the trie against a plain sort,
// allocation failure, and the real vocabularies.
#include "tokens/tokens_internal.h"
#include "tokens/vocab.h"
#include "testing/test_alloc.h"
#include "testing/vocab_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Vocabularies are owned by unique_ptr through this deleter, so a test that stops early at a
// failed ASSERT still frees its vocabulary. A refused load gives a null pointer, for which
// unique_ptr doesn't run the deleter.
struct VocabDeleter {
    void operator()(gm_vocab *v) const { gm_vocab_free(v); }
};
using Vocab = std::unique_ptr<gm_vocab, VocabDeleter>;

// The length is passed beside the pointer, so the loader needs no terminator. With o left null the
// call runs without options, and the end-of-text ids and the size then come from the text alone.
Vocab from_json(const std::string &t, gm_error *e, const gm_vocab_options *o = nullptr) {
    return Vocab(gm_vocab_from_tokenizer_json(t.data(), t.size(), o, e));
}
Vocab from_tiktoken(const std::string &t, gm_error *e, const gm_vocab_options *o = nullptr) {
    return Vocab(gm_vocab_from_tiktoken(t.data(), t.size(), o, e));
}

// The spelling of id, or "<none>" when it spells no text.
std::string tok(const gm_vocab *v, uint32_t id) {
    size_t n;
    const char *b = gm_vocab_token_bytes(v, id, &n);
    return b ? std::string(b, n) : "<none>";
}

// Copies the ids in the order the vocabulary holds them, so comparisons against this vector also
// check that order.
std::vector<uint32_t> eos(const gm_vocab *v) {
    size_t n;
    const uint32_t *e = gm_vocab_eos(v, &n);
    return std::vector<uint32_t>(e, e + n);
}

// The trie must be exactly the text tokens, each reachable once, in depth-first byte order, with
// every `next` just past its subtree: checked against the tokens sorted by a plain sort.
void check_trie(const gm_vocab *v) {
    // Ids are visited upwards, so each list in want is already ascending. Tokens with the same
    // bytes gather under one key, as ids 0, 3 and 6 do for "ab" in the list test below.
    std::map<std::string, std::vector<uint32_t>> want;
    for (uint32_t i = 0; i < gm_vocab_size(v); i++)
        if (v->kind[i] == gm_tok::KIND_TEXT) want[tok(v, i)].push_back(i);
    std::map<std::string, std::vector<uint32_t>> got;
    std::string path;
    // A node stores only its last byte and its depth, so the full spelling is rebuilt in path
    // while walking the array. For the nodes a, ab, b, b\0, b\0c the depths are 1, 2, 1, 2, 3: at
    // the third node path is cut to length 0 before b is added.
    for (uint32_t i = 0; i < v->n_nodes; i++) {
        const gm_tok::TrieNode &nd = v->trie[i];
        // There is no node for the empty spelling, so depths start at 1. This also keeps depth - 1
        // a valid length for the resize below.
        ASSERT_GE(nd.depth, 1);
        // A node may go at most one level below the one before it, since its parent must already
        // be in path. The ASSERTs here leave only this function, and the calling test goes on
        // after a failure.
        ASSERT_LE(nd.depth, path.size() + 1) << "node " << i;
        path.resize(nd.depth - 1);
        path.push_back(static_cast<char>(nd.byte));
        // These two bounds come first because the loop below indexes the trie up to next, and the
        // check after it reads the node at next.
        ASSERT_GT(nd.next, i);
        ASSERT_LE(nd.next, v->n_nodes);
        // Together with the check that follows, this fixes next from both sides: all nodes before
        // it are deeper than this one, and the node at it is not. In the five-node example above,
        // node 0 has next 2 and node 2 has next 5, the end of the array. Each node is looked at
        // once per ancestor, so the cost is bounded by the sum of the depths.
        for (uint32_t j = i + 1; j < nd.next; j++) ASSERT_GT(v->trie[j].depth, nd.depth);
        if (nd.next < v->n_nodes) {
            ASSERT_LE(v->trie[nd.next].depth, nd.depth);
        }
        // Ids that share one spelling hang off the node as a chain through same_next, ended by
        // NO_TOKEN. got[path] is touched only inside this loop, so a node that is merely a prefix,
        // such as b\0 on the way to b\0c, adds no entry that want would lack.
        for (uint32_t t = nd.tok; t != gm_tok::NO_TOKEN; t = v->same_next[t])
            got[path].push_back(t);
        // more must be set exactly when the chain holds a second id, so code reading it need not
        // look into same_next.
        EXPECT_EQ(nd.more, nd.tok != gm_tok::NO_TOKEN && v->same_next[nd.tok] != gm_tok::NO_TOKEN);
    }
    // The order of ids within a chain is not part of what is checked, so they are sorted before
    // being compared with the ascending lists in want.
    for (auto &[k, ids] : got) std::sort(ids.begin(), ids.end());
    EXPECT_EQ(got, want);
    // Depth-first order is byte order of the paths.
    std::vector<std::string> order;
    path.clear();
    for (uint32_t i = 0; i < v->n_nodes; i++) {
        path.resize(v->trie[i].depth - 1);
        path.push_back(static_cast<char>(v->trie[i].byte));
        order.push_back(path);
    }
    // Bytes are compared as unsigned because plain char may be signed: "\xff" would then count as
    // -1 and sort before "a", although the trie must place it last.
    auto by_bytes = [](const std::string &a, const std::string &b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
    };
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), by_bytes));
}

const char *const kByteLevel = R"({
  "added_tokens": [
    {"id": 6, "content": "<|endoftext|>", "special": true},
    {"id": 7, "content": "<tool>", "special": false}
  ],
  "normalizer": null,
  "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": false},
  "decoder": {"type": "ByteLevel"},
  "model": {"type": "BPE", "vocab": {"a": 0, "\u0120a": 1, "\u010a": 2, "\u00c3\u00a9": 3,
            "ab": 4, "\u0100": 5}, "merges": ["a b", ["\u0120", "a"]]}
})";

const char *const kSentencePiece = R"({
  "added_tokens": [{"id": 0, "content": "<unk>", "special": true},
                   {"id": 1, "content": "<s>", "special": true},
                   {"id": 2, "content": "</s>", "special": true}],
  "normalizer": {"type": "Sequence", "normalizers": [
     {"type": "Prepend", "prepend": "\u2581"},
     {"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"}]},
  "pre_tokenizer": null,
  "decoder": {"type": "Sequence", "decoders": [
     {"type": "Replace", "pattern": {"String": "\u2581"}, "content": " "},
     {"type": "ByteFallback"}, {"type": "Fuse"}]},
  "model": {"type": "BPE", "byte_fallback": true, "unk_token": "<unk>",
            "vocab": {"<unk>": 0, "<s>": 1, "</s>": 2, "<0x0A>": 3, "<0xFF>": 4, "\u2581": 5,
                      "\u2581the": 6, "é": 7, "<0xZZ>": 8, "\u2581\u2581": 9, "<0x20>": 10},
            "merges": []}
})";

TEST(VocabTokenizerJson, ByteLevelMapsCharactersToBytesAndKeepsAddedTokensOut) {
    gm_error e{};
    Vocab v = from_json(kByteLevel, &e);
    ASSERT_TRUE(v) << e.message;
    EXPECT_EQ(gm_vocab_size(v.get()), 8u);
    EXPECT_EQ(tok(v.get(), 0), "a");
    EXPECT_EQ(tok(v.get(), 1), " a");
    EXPECT_EQ(tok(v.get(), 2), "\n");
    EXPECT_EQ(tok(v.get(), 3), "\xc3\xa9"); // the two bytes of é, each written as a character
    EXPECT_EQ(tok(v.get(), 5), std::string(1, '\0'));
    EXPECT_EQ(tok(v.get(), 6), "<none>");
    EXPECT_EQ(tok(v.get(), 7), "<none>"); // an added token, even one not marked special
    // No options were given, so this id was found from the file itself. <tool> is an added token
    // as well but does not end the text.
    EXPECT_EQ(eos(v.get()), std::vector<uint32_t>{6});
    // The lookup covers added tokens whether or not they are marked special, and answers -1 for
    // "a", which is an ordinary model token.
    EXPECT_EQ(gm_vocab_special_id(v.get(), "<tool>", 6), 7);
    EXPECT_EQ(gm_vocab_special_id(v.get(), "a", 1), -1);
    EXPECT_EQ(gm_vocab_prepends_space(v.get()), 0);
    check_trie(v.get());
}

TEST(VocabTokenizerJson, SentencePieceSpacesByteFallbackAndPrependedSpace) {
    gm_error e{};
    Vocab v = from_json(kSentencePiece, &e);
    ASSERT_TRUE(v) << e.message;
    EXPECT_EQ(gm_vocab_size(v.get()), 11u);
    // These three stand in the model's vocabulary as well as among the added tokens. Being added
    // wins, so they spell no text.
    for (uint32_t id : {0u, 1u, 2u}) EXPECT_EQ(tok(v.get(), id), "<none>");
    EXPECT_EQ(tok(v.get(), 3), "\n");
    EXPECT_EQ(tok(v.get(), 4), "\xff");
    EXPECT_EQ(tok(v.get(), 5), " ");
    EXPECT_EQ(tok(v.get(), 6), " the");
    EXPECT_EQ(tok(v.get(), 7), "\xc3\xa9");
    EXPECT_EQ(tok(v.get(), 8), "<0xZZ>"); // not a byte token: spelled as it stands
    EXPECT_EQ(tok(v.get(), 9), "  ");
    EXPECT_EQ(tok(v.get(), 10), " "); // the same bytes as id 5: both in the trie's one node
    EXPECT_EQ(eos(v.get()), std::vector<uint32_t>{2});
    EXPECT_EQ(gm_vocab_prepends_space(v.get()), 1);
    check_trie(v.get());
}

TEST(VocabTokenizerJson, UnigramMetaspaceAndCallerEndOfText) {
    const char *t = R"({"added_tokens": [], "pre_tokenizer": {"type": "Metaspace",
        "replacement": "\u2581", "prepend_scheme": "always"},
        "model": {"type": "Unigram", "vocab": [["<pad>", 0.0], ["\u2581x", -1.5], ["y", -2e3]]}})";
    uint32_t ids[] = {0};
    gm_vocab_options o;
    gm_vocab_options_init(&o);
    o.eos_ids = ids;
    o.n_eos = 1;
    // The file holds ids 0 to 2, and a size of 5 adds 3 and 4, which exist but spell nothing.
    o.size = 5;
    gm_error e{};
    Vocab v = from_json(t, &e, &o);
    ASSERT_TRUE(v) << e.message;
    EXPECT_EQ(gm_vocab_size(v.get()), 5u);
    EXPECT_EQ(tok(v.get(), 0), "<none>"); // an end-of-text id is never text
    EXPECT_EQ(tok(v.get(), 1), " x");
    EXPECT_EQ(tok(v.get(), 2), "y");
    EXPECT_EQ(tok(v.get(), 4), "<none>");
    EXPECT_EQ(eos(v.get()), std::vector<uint32_t>{0});
    EXPECT_EQ(gm_vocab_prepends_space(v.get()), 1);
}

struct Bad {
    const char *text;
    gm_code code;
    // Both count from 1. A row with 0 and 0 expects an error that names no place, as when the file
    // has no model at all.
    unsigned line, column;
    const char *message;
};

// EXPECT is used throughout so that one bad row shows all its differences and the rows after it
// still run. The row's text is printed to tell which one failed.
void expect_refused(const Bad &c, const gm_vocab *v, const gm_error &e) {
    EXPECT_FALSE(v) << c.text;
    EXPECT_EQ(e.code, c.code) << c.text;
    EXPECT_STREQ(e.message, c.message) << c.text;
    EXPECT_EQ(e.line, c.line) << c.text;
    EXPECT_EQ(e.column, c.column) << c.text;
}

TEST(VocabTokenizerJson, MalformedFilesAreRefusedWithPlaceAndMessage) {
    const Bad cases[] = {
        {"", GM_E_SYNTAX, 1, 1, "unexpected end of text"},
        {"{\"model\": {\"vocab\": {\"a\": 0,}}}", GM_E_SYNTAX, 1, 29, "unexpected character '}'"},
        {"{\"model\":\n  {\"vocab\": {\"a\": 01}}}", GM_E_SYNTAX, 2, 19,
         "invalid number: leading zero"},
        {"{\"a\": \"x\\q\"}", GM_E_SYNTAX, 1, 9, "invalid escape '\\q'"},
        {"{\"a\": \"\\ud800x\"}", GM_E_SYNTAX, 1, 8, "lone surrogate in a \\u escape"},
        {"{\"a\": \"\\udc00\"}", GM_E_SYNTAX, 1, 8, "lone surrogate in a \\u escape"},
        {"{\"a\": \"\\u12g4\"}", GM_E_SYNTAX, 1, 8, "invalid \\u escape"},
        {"{\"a\": \"x\ny\"}", GM_E_SYNTAX, 1, 9, "control character 0x0a in a string"},
        {"{\"a\": \"\xc0\xaf\"}", GM_E_SYNTAX, 1, 8, "invalid UTF-8 in a string"},
        {"{\"a\": \"\xed\xa0\x80\"}", GM_E_SYNTAX, 1, 8, "invalid UTF-8 in a string"},
        {"{\"a\": \"abc", GM_E_SYNTAX, 1, 7, "unterminated string"},
        {"{\"a\" 1}", GM_E_SYNTAX, 1, 6, "expected ':' after an object key"},
        {"{\"a\": 1 \"b\": 2}", GM_E_SYNTAX, 1, 9, "expected ',' or '}' in an object"},
        {"[1 2]", GM_E_SYNTAX, 1, 4, "expected ',' or ']' in an array"},
        {"{} x", GM_E_SYNTAX, 1, 4, "text after the JSON value"},
        {"{\"a\": tru}", GM_E_SYNTAX, 1, 7, "unexpected character 't'"},
        {"{\"a\": -}", GM_E_SYNTAX, 1, 7, "invalid number"},
        {"{\"a\": 1.}", GM_E_SYNTAX, 1, 7, "invalid number: no digit after '.'"},
        {"{\"a\": 1e+}", GM_E_SYNTAX, 1, 7, "invalid number: no digit in the exponent"},
        {"\x01", GM_E_SYNTAX, 1, 1, "unexpected byte 0x01"},
        {"{\"model\": {\"type\": \"BPE\", \"vocab\": {\"a\": -1}}}", GM_E_SYNTAX, 1, 42,
         "a token id must be an integer from 0 to 16777215"},
        {"{\"model\": {\"type\": \"BPE\", \"vocab\": {\"a\": 1.5}}}", GM_E_SYNTAX, 1, 42,
         "a token id must be an integer from 0 to 16777215"},
        {"{\"model\": {\"type\": \"BPE\", \"vocab\": {\"a\": 0, \"b\": 0}}}", GM_E_SYNTAX, 1, 50,
         "token id 0 given twice"},
        {"{\"model\": {\"type\": \"WordPiece\", \"vocab\": {}}}", GM_E_UNSUPPORTED, 1, 11,
         "unsupported tokenizer model 'WordPiece'"},
        {"{\"model\": {\"type\": \"BPE\"}}", GM_E_UNSUPPORTED, 1, 11, "the model has no \"vocab\""},
        {"{\"added_tokens\": []}", GM_E_UNSUPPORTED, 0, 0, "no \"model\" in the tokenizer"},
        {"{\"added_tokens\": [{\"id\": 3}], \"model\": {\"vocab\": {}}}", GM_E_SYNTAX, 1, 19,
         "an added token needs an \"id\" and a \"content\""},
        {"{\"pre_tokenizer\": {\"type\": \"ByteLevel\"}, \"model\": {\"vocab\": {\"\u4e00\": 0}}}",
         GM_E_SYNTAX, 1, 69, "token 0 has a character outside the byte-level alphabet"},
        {"{\"model\": {\"type\": \"BPE\", \"vocab\": {\"a\": 16777216}}}", GM_E_SYNTAX, 1, 42,
         "a token id must be an integer from 0 to 16777215"},
        {"{\"model\": {\"type\": \"Unigram\", \"vocab\": [[0.5, \"a\"]]}}", GM_E_SYNTAX, 1, 42,
         "a unigram piece must be a string"},
        {"{\"model\": 3}", GM_E_UNSUPPORTED, 0, 0, "no \"model\" in the tokenizer"},
        // empty keys, the first of them before any key has taken room (found by fuzz_vocab)
        {"{\"\": {\"\": 1}}", GM_E_UNSUPPORTED, 0, 0, "no \"model\" in the tokenizer"},
        {"7", GM_E_SYNTAX, 1, 1, "a tokenizer.json file holds an object"},
        // a vocabulary of no token would refuse every token of every mask
        {"{\"model\": {\"type\": \"BPE\", \"vocab\": {}}}", GM_E_SYNTAX, 1, 36,
         "the model's \"vocab\" holds no token"},
        {"{\"model\": {\"type\": \"Unigram\", \"vocab\": []}}", GM_E_SYNTAX, 1, 40,
         "the model's \"vocab\" holds no token"},
        {"{\"model\": {\"type\": \"Unigram\", \"vocab\": [1, 2, 3]}}", GM_E_SYNTAX, 1, 41,
         "a unigram vocabulary entry must be [piece, score]"},
    };
    for (const Bad &c : cases) {
        // A fresh error for each row, so a message left by the row before cannot satisfy this one.
        gm_error e{};
        Vocab v = from_json(c.text, &e);
        expect_refused(c, v.get(), e);
    }
    // With a limit of 64 levels the 65th bracket is the one refused, hence column 65. The text
    // also never closes its brackets, but the depth error comes first.
    std::string deep(100, '[');
    gm_error e{};
    EXPECT_FALSE(from_json(deep, &e));
    EXPECT_STREQ(e.message, "nesting deeper than 64 levels");
    EXPECT_EQ(e.column, 65u);
}

TEST(VocabTiktoken, RanksAreIdsAndSizeAndEndOfTextComeFromTheCaller) {
    // "IQ==" is "!", "aGk=" is "hi", "AP8=" the bytes 0 and 255, rank 3 is left out.
    const std::string t = "IQ== 0\naGk= 1\r\n\nAP8= 2\nIGhp 4";
    // The highest rank in the text is 4, which alone would make a vocabulary of 5 ids. End-of-text
    // ids must lie below the size, so 5 and 6 are accepted only because the size is raised to 8
    // below.
    uint32_t ids[] = {5, 6};
    gm_vocab_options o;
    gm_vocab_options_init(&o);
    o.eos_ids = ids;
    o.n_eos = 2;
    o.size = 8;
    gm_error e{};
    Vocab v = from_tiktoken(t, &e, &o);
    ASSERT_TRUE(v) << e.message;
    EXPECT_EQ(gm_vocab_size(v.get()), 8u);
    EXPECT_EQ(tok(v.get(), 0), "!");
    EXPECT_EQ(tok(v.get(), 1), "hi");
    // The length is given because the first byte is zero, and a string built from the bare literal
    // would be empty.
    EXPECT_EQ(tok(v.get(), 2), std::string("\0\xff", 2));
    EXPECT_EQ(tok(v.get(), 3), "<none>");
    EXPECT_EQ(tok(v.get(), 4), " hi");
    EXPECT_EQ(eos(v.get()), (std::vector<uint32_t>{5, 6}));
    check_trie(v.get());
}

// '+' and '/' are the two digits a swap of the alphabet's end would exchange; each row's bytes
// are as Python's base64.b64decode gives them.
TEST(VocabTiktoken, PlusAndSlashDecodeAsTheBase64AlphabetSays) {
    // In the first row + is 62 and / is 63, so +/8= starts with the bits 111110 111111 and gives
    // fb ff. With the two digits exchanged it would give ff ef, and the row would fail.
    const struct {
        const char *base64;
        std::string bytes;
    } rows[] = {
        {"+/8=", "\xfb\xff"}, {"+A==", "\xf8"}, {"/A==", "\xfc"}, {"//79", "\xff\xfe\xfd"},
        {"Pj+/", ">?\xbf"},   {"fn5+", "~~~"},  {"Pj8=", ">?"},   {"az8=", "k?"},
    };
    // Each row's index is written as its rank, so the id looked up below leads straight back to
    // the row.
    std::string text;
    for (size_t i = 0; i < std::size(rows); i++)
        text += std::string(rows[i].base64) + " " + std::to_string(i) + "\n";
    gm_error e{};
    Vocab v = from_tiktoken(text, &e);
    ASSERT_TRUE(v) << e.message;
    for (size_t i = 0; i < std::size(rows); i++)
        EXPECT_EQ(tok(v.get(), static_cast<uint32_t>(i)), rows[i].bytes) << rows[i].base64;
}

TEST(VocabTiktoken, MalformedFilesAreRefusedWithPlaceAndMessage) {
    const Bad cases[] = {
        {"IQ== 0\nI*== 1\n", GM_E_SYNTAX, 2, 2, "invalid base64 character"},
        {"IQ== 0\nIQ=\n", GM_E_SYNTAX, 2, 1, "invalid base64 token"},
        {"IR== 0\n", GM_E_SYNTAX, 1, 1, "invalid base64 token"},
        {"IQ==A 0\n", GM_E_SYNTAX, 1, 5, "invalid base64 character"},
        {"IQ==\n", GM_E_SYNTAX, 1, 5, "expected a space and a rank after the token"},
        {"IQ== x\n", GM_E_SYNTAX, 1, 6, "expected a rank"},
        {"IQ== 1 2\n", GM_E_SYNTAX, 1, 7, "expected the end of the line after the rank"},
        {" 1\n", GM_E_SYNTAX, 1, 1, "expected a base64 token"},
        {"IQ== 0\nIg== 0\n", GM_E_SYNTAX, 2, 1, "token id 0 given twice"},
        {"IQ== 99999999\n", GM_E_TOO_LARGE, 1, 6, "rank above 16777215"},
        {"", GM_E_SYNTAX, 1, 1, "no token in the text"},
        {"\n\r\n\n", GM_E_SYNTAX, 4, 1, "no token in the text"},
    };
    for (const Bad &c : cases) {
        gm_error e{};
        Vocab v = from_tiktoken(c.text, &e);
        expect_refused(c, v.get(), e);
    }
}

TEST(VocabList, NullAndEmptyEntriesSpellNothingAndDuplicatesShareANode) {
    // "ab" comes three times, so its chain is longer than a pair, and its ids are not neighbours.
    // The null entry and the empty string are both valid input and keep their ids, so the size
    // stays 7. The explicit lengths let "b\0c" carry its zero byte.
    const gm_vocab_token list[] = {{"ab", 2}, {nullptr, 0}, {"", 0},  {"ab", 2},
                                   {"a", 1},  {"b\0c", 3},  {"ab", 2}};
    uint32_t eos_id = 1;
    gm_vocab_options o;
    gm_vocab_options_init(&o);
    o.eos_ids = &eos_id;
    o.n_eos = 1;
    gm_error e{};
    Vocab v(gm_vocab_from_list(list, 7, &o, &e));
    ASSERT_TRUE(v) << e.message;
    EXPECT_EQ(gm_vocab_size(v.get()), 7u);
    EXPECT_EQ(tok(v.get(), 1), "<none>");
    EXPECT_EQ(tok(v.get(), 2), "<none>");
    EXPECT_EQ(tok(v.get(), 5), std::string("b\0c", 3));
    EXPECT_EQ(v->n_nodes, 5u); // a, ab, b, b\0, b\0c
    check_trie(v.get());
}

TEST(VocabOptions, EndOfTextIdsThatSpellTextAreRefusedWhenAsked) {
    const std::string long_text(30, 'x');
    const gm_vocab_token list[] = {
        {"{", 1}, {"a\"b\\\n", 5}, {long_text.data(), long_text.size()}, {nullptr, 0}};
    // The messages quote the text so that it stays on one line: the quote, backslash and newline
    // of id 1 appear as \x22, \x5c and \x0a, and the 30 letters of id 2 are cut short with dots.
    struct Case {
        uint32_t id;
        const char *message; // nullptr: loaded, the id then spelling nothing
    } const cases[] = {
        {0, "end-of-text id 0 spells the text \"{\""},
        {1, "end-of-text id 1 spells the text \"a\\x22b\\x5c\\x0a\""},
        {2, "end-of-text id 2 spells the text \"xxxxxxxxxxxxxxxxxxxxxxxx...\""},
        {3, nullptr},
    };
    for (const Case &c : cases)
        for (int refuse : {0, 1}) {
            gm_vocab_options o;
            gm_vocab_options_init(&o);
            o.eos_ids = &c.id;
            o.n_eos = 1;
            o.refuse_text_eos = refuse;
            gm_error e{};
            Vocab v(gm_vocab_from_list(list, 4, &o, &e));
            // Only the flag together with an id that has text leads to a refusal. Without the flag
            // the same id loads and loses its text, and id 3, which has none, loads either way.
            if (refuse && c.message) {
                EXPECT_FALSE(v);
                EXPECT_EQ(e.code, GM_E_ARG);
                EXPECT_STREQ(e.message, c.message);
            } else {
                ASSERT_TRUE(v) << e.message;
                EXPECT_EQ(tok(v.get(), c.id), "<none>");
                EXPECT_EQ(eos(v.get()), std::vector<uint32_t>{c.id});
            }
        }
}

TEST(VocabOptions, LimitsAndInconsistentArgumentsAreRefused) {
    const gm_vocab_token list[] = {{"a", 1}, {"b", 1}};
    gm_vocab_options o;
    gm_error e{};
    // The options are set afresh before each case, so that one case's limit cannot cause the
    // refusal expected of the next.
    gm_vocab_options_init(&o);
    o.size = 1;
    EXPECT_FALSE(Vocab(gm_vocab_from_list(list, 2, &o, &e)));
    EXPECT_STREQ(e.message, "vocabulary size 1 is below the file's highest id + 1 (2)");
    gm_vocab_options_init(&o);
    uint32_t far = 9;
    o.eos_ids = &far;
    o.n_eos = 1;
    EXPECT_FALSE(Vocab(gm_vocab_from_list(list, 2, &o, &e)));
    EXPECT_STREQ(e.message, "end-of-text id 9 is not below the vocabulary size 2");
    gm_vocab_options_init(&o);
    o.max_bytes = 64;
    EXPECT_FALSE(Vocab(gm_vocab_from_list(list, 2, &o, &e)));
    EXPECT_EQ(e.code, GM_E_TOO_LARGE);
    EXPECT_FALSE(Vocab(gm_vocab_load("/nonexistent/tokenizer.json", nullptr, &e)));
    EXPECT_EQ(e.code, GM_E_IO);
    EXPECT_FALSE(Vocab(gm_vocab_from_list(list, 0, nullptr, &e)));
    EXPECT_EQ(e.code, GM_E_ARG);
    EXPECT_STREQ(e.message, "no token in the list");
    // An empty or blank file is no vocabulary, whatever its name says.
    for (const char *text : {"", " \n\t\n"}) {
        // The process id keeps test runs going on at the same time from writing over each other's
        // file.
        const std::string path =
            testing::TempDir() + "grammask_vocab_empty." + std::to_string(getpid()) + ".json";
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
        // The vocabulary is only expected to be null, not asserted, so the file is removed even
        // when this check fails.
        EXPECT_FALSE(Vocab(gm_vocab_load(path.c_str(), nullptr, &e))) << '"' << text << '"';
        EXPECT_EQ(e.code, GM_E_SYNTAX);
        EXPECT_STREQ(e.message, "the file holds no token");
        std::remove(path.c_str());
    }
}

TEST(VocabAllocation, EveryFailedAllocationIsReportedAndLeaksNothing) {
    for (const char *t : {kByteLevel, kSentencePiece}) {
        long before = test_alloc::live();
        // Fails the first allocation, then the second, and so on, until a load finishes without
        // reaching the one marked to fail. A load that makes N allocations is thus run N + 1
        // times: the first N must report GM_E_NOMEM and the last must succeed.
        for (long k = 1;; k++) {
            test_alloc::fail_nth(k);
            gm_error e{};
            Vocab v = from_json(t, &e);
            // The flag is read and the hook reset straight after the load, before any check runs,
            // so the checks do not run with a failure still armed.
            bool failed = test_alloc::failed();
            test_alloc::reset();
            if (!failed) {
                ASSERT_TRUE(v) << e.message;
                break;
            }
            EXPECT_FALSE(v) << "allocation " << k;
            EXPECT_EQ(e.code, GM_E_NOMEM) << "allocation " << k;
        }
        // By now each v has been destroyed, the successful one too as the loop was left, so any
        // difference is memory that a load kept.
        EXPECT_EQ(test_alloc::live(), before);
    }
}

struct Real {
    const char *file;
    // size counts every id and text only those that spell something. For llama2.json 32000 - 31997
    // leaves three ids without text, for llama3.json 256.
    uint32_t size, text;
    std::vector<uint32_t> eos;
    int prepends;
    std::vector<std::pair<uint32_t, std::string>> spot;
};

TEST(VocabReal, TheFetchedVocabulariesLoadWithTheirSpecialTokensKeptOut) {
    const Real cases[] = {
        {"o200k_base.tiktoken", 199998, 199998, {}, 0, {{0, "!"}, {1000, ".l"}}},
        {"cl100k_base.tiktoken", 100256, 100256, {}, 0, {{1000, "indow"}, {220, " "}}},
        {"llama3.json",
         128256,
         128000,
         {128001, 128009},
         0,
         {{220, " "}, {198, "\n"}, {279, " the"}}},
        {"qwen3.json", 151669, 151643, {151643, 151645}, 0, {{220, " "}, {151667, "<none>"}}},
        {"llama2.json",
         32000,
         31997,
         {2},
         1,
         {{3, std::string(1, '\0')}, {13, "\n"}, {28705, " "}}},
    };
    for (const Real &c : cases) {
        NEED_VOCAB(path, c.file);
        gm_error e{};
        Vocab v(gm_vocab_load(path.c_str(), nullptr, &e));
        ASSERT_TRUE(v) << c.file << ": " << e.message;
        EXPECT_EQ(gm_vocab_size(v.get()), c.size) << c.file;
        uint32_t text = 0;
        // The length is not needed here, so null is passed for it, and a non-null result counts as
        // text. A spelling that is a single zero byte, like id 3 of llama2.json, is therefore
        // counted as well.
        for (uint32_t i = 0; i < c.size; i++)
            text += gm_vocab_token_bytes(v.get(), i, nullptr) != 0;
        EXPECT_EQ(text, c.text) << c.file;
        EXPECT_EQ(eos(v.get()), c.eos) << c.file;
        EXPECT_EQ(gm_vocab_prepends_space(v.get()), c.prepends) << c.file;
        for (auto &[id, s] : c.spot) EXPECT_EQ(tok(v.get(), id), s) << c.file << " id " << id;
        check_trie(v.get());
    }
}

} // namespace

// Fuzz target: the engine against the fixed and the chart recognisers.
//
// The input is a grammar text, a NUL byte, and bytes that choose the walk (testing/
// engine_check.h: most choose among the admissible bytes). The whole input, NULs included, is
// also compiled by the engine alone, which must give a program or an error with a place, its
// line and column those of its offset. Limits are low so that hostile grammars finish fast;
// every other input runs with a cache so small that walks flush it. The same walk then runs
// with the least cache (flushed every few bytes) beside a twin with a huge one
// (testing/engine_shadow.h), rollbacks and forks across the flushes.
#include "testing/engine_check.h"
#include "testing/engine_shadow.h"
#include "testing/error_place.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    gm_error err;
    gm_program *whole = gm_compile(reinterpret_cast<const char *>(data), size, nullptr, &err);
    if (whole == nullptr &&
        (err.code == GM_OK ||
         !error_place_fault(std::string_view(reinterpret_cast<const char *>(data), size), err)
              .empty()))
        std::abort();
    gm_program_free(whole);

    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t text_len = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    const std::string text(reinterpret_cast<const char *>(data), text_len);
    const uint8_t *rest = nul != nullptr ? nul + 1 : data + size;
    const size_t rest_len = static_cast<size_t>(data + size - rest);

    gm_matcher_options o;
    gm_matcher_options_init(&o);
    o.max_stacks = 128;
    o.work_bound = 4096;
    o.max_depth = 256;
    if (size % 2) o.cache_bytes = 64 << 10;
    engine_check_options c;
    c.matcher = &o;
    c.earley_max = 120;
    std::string fault = engine_check(text, rest, rest_len < 200 ? rest_len : 200, c);
    if (fault.empty()) {
        gm_program *p = gm_compile(text.data(), text.size(), nullptr, nullptr);
        if (p != nullptr) {
            gm_matcher_options tiny = o, twin = o;
            tiny.cache_bytes = 4 << 10;
            twin.cache_bytes = 16 << 20;
            engine_shadow_options so;
            so.small = &tiny;
            so.twin = &twin;
            fault = engine_shadow(p, rest, rest_len < 2000 ? rest_len : 2000, so);
            gm_program_free(p);
        }
    }
    if (!fault.empty()) {
        std::fprintf(stderr, "fuzz_engine: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}

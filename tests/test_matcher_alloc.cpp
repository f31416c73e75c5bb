// The recogniser takes no heap memory. Linked with malloc, calloc and realloc wrapped, and with
// operator new replaced, so that every way to the heap is counted while the matcher runs.
#include "grammar/grammar_internal.h"
#include "testing/heap_count.h"
#include "testing/small_json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

TEST(MatcherAlloc, CountingSeesEveryDoor) {
    void *kept = nullptr;
    EXPECT_EQ(heap_blocks([&] { kept = std::malloc(8); }), 1);
    std::free(kept);
    EXPECT_EQ(heap_blocks([] {
                  int *volatile p = new int(1);
                  delete p;
              }),
              1);
    EXPECT_GE(heap_blocks([] {
                  auto g = std::make_unique<gr_grammar>();
                  gr_parse(g.get(), "root ::= \"a\"");
                  gr_free(g.get());
              }),
              3);
}

std::unique_ptr<gr_grammar> compile(const std::string &text) {
    auto g = std::make_unique<gr_grammar>();
    EXPECT_EQ(gr_parse(g.get(), text.c_str()), 0) << g->err;
    return g;
}

TEST(MatcherAlloc, MatcherTakesNoHeapMemory) {
    // Objects, arrays, strings and numbers, walked with queries and a rejected byte before
    // every byte; then an expansion long enough to use the skip memory, and a failing byte.
    const auto json = compile(kSmallJsonGrammar);
    std::string items;
    for (int i = 0; i < 40; ++i) items += " e";
    const auto runaway = compile("root ::=" + items + " \"z\"\ne ::= \"\" | \"\"");
    const auto repeat = compile("root ::= \"a\"*");
    auto s = std::make_unique<gr_state>();
    const std::string doc = R"({"ab": [1, {"c": true}, "x"], "d": 42})";
    int accepted = 0, forced = 0, admitted = 0, failed = 0;
    EXPECT_EQ(heap_blocks([&] {
                  gr_state_init(s.get(), json.get());
                  for (char b : doc) {
                      uint8_t mask[32];
                      int can_end;
                      admitted += gr_admissible(s.get(), mask, &can_end);
                      char out[256];
                      forced += gr_forced(s.get(), out, 256);
                      gr_accept(s.get(), '~');
                      accepted += gr_accept(s.get(), static_cast<uint8_t>(b));
                  }
                  gr_state_init(s.get(), runaway.get());
                  accepted += gr_accept(s.get(), 'z');
                  gr_state_init(s.get(), repeat.get());
                  for (int i = 0; i < 62; ++i) failed += gr_accept(s.get(), 'a') == -1;
              }),
              0);
    EXPECT_EQ(accepted, int(doc.size()) + 1);
    EXPECT_GT(forced, 0);
    EXPECT_GT(admitted, 0);
    EXPECT_EQ(failed, 1);
    gr_free(json.get());
    gr_free(runaway.get());
    gr_free(repeat.get());
}

} // namespace

// Random GBNF for differential tests: rules named root, r1, r2, ... over the bytes a, b and c,
// made of literals, classes, references, groups, postfix operators and empty alternatives.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

class random_grammar {
  public:
    random_grammar(unsigned seed, int rules) : rng_(seed), rules_(rules) {}

    // One grammar text, a definition per rule.
    std::string grammar();
    // n random bytes, for choosing a walk.
    std::vector<uint8_t> bytes(size_t n);

  private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::string name(int i) const { return i == 0 ? "root" : "r" + std::to_string(i); }
    std::string body(int depth);
    std::string alt(int depth);
    std::string item(int depth);

    std::mt19937 rng_;
    int rules_;
};

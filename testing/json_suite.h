// The JSON Parsing Test Suite cases under tests/data/json-test-suite.
#pragma once

#include <string>
#include <vector>

struct suite_case {
    std::string name;  // file name; its first letter is the verdict: y, n or i
    std::string bytes; // the whole file
};

// Every case, sorted by name; empty when the folder cannot be read.
std::vector<suite_case> load_json_suite();

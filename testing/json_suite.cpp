// Loads the JSON Parsing Test Suite cases; see json_suite.h.
#include "testing/json_suite.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

// Collects the .json entries of the suite folder as raw bytes, with the error code keeping an
// unreadable folder from throwing.
std::vector<suite_case> load_json_suite() {
    std::vector<suite_case> cases;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(JSON_SUITE_DIR, ec)) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        cases.push_back({entry.path().filename().string(),
                         std::string(std::istreambuf_iterator<char>(in), {})});
    }
    // Directory iteration has no specified order, so sorting makes the result repeatable.
    std::sort(cases.begin(), cases.end(),
              [](const suite_case &a, const suite_case &b) { return a.name < b.name; });
    return cases;
}

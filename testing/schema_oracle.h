// The JSON Schema validator the extended translator's tests hold drawn documents to:
// python3-jsonschema, run by tests/schema_oracle.py over a file of cases, one JSON object per
// line. For GoogleTest bodies.
#ifndef GRAMMASK_TESTING_SCHEMA_ORACLE_H
#define GRAMMASK_TESTING_SCHEMA_ORACLE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace schema_oracle {

constexpr const char *SKIP_HINT =
    "needs /usr/bin/python3 with the packages python3-jsonschema and python3-regex";

inline bool present() {
    return std::system("/usr/bin/python3 -c 'import jsonschema, regex' >/dev/null 2>&1") == 0;
}

// A cases file of this process's own: trees built side by side run these tests at once.
inline std::string cases_file(const char *name) {
    return testing::TempDir() + "grammask_" + name + "." + std::to_string(getpid()) + ".jsonl";
}

// Run the validator (the script at oracle) over the cases file, then remove it: what it reports,
// "" when every document is valid under its schema; a run that fails says so.
inline std::string run(const char *oracle, const std::string &cases) {
    const std::string cmd = std::string("/usr/bin/python3 ") + oracle + " < " + cases;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "cannot run " + cmd;
    std::string report;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) report.append(buf, n);
    const int status = pclose(p);
    std::remove(cases.c_str());
    if (status != 0) report += "\n" + cmd + " ended with status " + std::to_string(status);
    return report;
}

} // namespace schema_oracle

#endif

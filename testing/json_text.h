// JSON text of a string with the least escaping: what a const literal matches, and a fair
// sample of what a generator writes for a plain string.
#ifndef GRAMMASK_TESTING_JSON_TEXT_H
#define GRAMMASK_TESTING_JSON_TEXT_H

#include <string>

std::string json_quoted(const std::string &s);

#endif

// Canonical text of a JSON reader tree, for golden comparisons in tests.
//
// Compact JSON-like text: null, true, false; numbers as "%.17g" (so -0, inf
// and nan stay visible); strings in double quotes with \" and \\ for the quote
// and backslash, other printable ASCII as itself and every other byte as
// \xNN; arrays [a,b]; objects {"k":v,"k":v} with duplicates kept in order.
#pragma once

#include "schema/json_reader_internal.h"

#include <string>

std::string dump_json_string(const std::string &bytes);
std::string dump_json_number(double d);
std::string dump_jval(const jval *v);

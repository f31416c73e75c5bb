// The place an error record names, checked against the text that was refused: line and column
// counted here from the offset, apart from the library's own count, for tests and fuzzers.
#ifndef GRAMMASK_TESTING_ERROR_PLACE_H
#define GRAMMASK_TESTING_ERROR_PLACE_H

#include "base/error.h"

#include <algorithm>
#include <string>
#include <string_view>

// "" when e names no place (offset, line and column all 0) or a place in text whose line and
// column are those of its offset; otherwise what is wrong.
inline std::string error_place_fault(std::string_view text, const gm_error &e) {
    const std::string got =
        std::to_string(e.offset) + " at " + std::to_string(e.line) + ":" + std::to_string(e.column);
    if (e.line == 0)
        return e.offset == 0 && e.column == 0 ? "" : "no line, yet offset and column " + got;
    if (e.offset > text.size())
        return "offset " + got + " past the text's " + std::to_string(text.size()) + " bytes";
    const std::string_view before = text.substr(0, e.offset);
    const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    const size_t nl = before.rfind('\n');
    const size_t column = e.offset - (nl == std::string_view::npos ? 0 : nl + 1) + 1;
    if (e.line == line && e.column == column) return "";
    return "offset " + got + ", which stands at " + std::to_string(line) + ":" +
           std::to_string(column);
}

#endif

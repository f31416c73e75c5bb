// Filling the error record: the message, and the line and column of the offset in its text.
#include "base/error_internal.h"

#include <stdio.h>

extern "C" {

void gm__error_vset(gm_error *err, gm_code code, const char *text, size_t offset, const char *fmt,
                    va_list ap) {
    if (err == nullptr) return;
    err->code = code;
    err->offset = 0;
    err->line = 0;
    err->column = 0;
    if (text != nullptr) {
        // One pass to the offset, made only when a call refuses.
        size_t line = 1, bol = 0;
        for (size_t i = 0; i < offset; i++)
            if (text[i] == '\n') line++, bol = i + 1;
        err->offset = offset;
        err->line = line;
        err->column = offset - bol + 1;
    }
    vsnprintf(err->message, sizeof err->message, fmt, ap);
}

void gm__error_set(gm_error *err, gm_code code, const char *text, size_t offset, const char *fmt,
                   ...) {
    va_list ap;
    va_start(ap, fmt);
    gm__error_vset(err, code, text, offset, fmt, ap);
    va_end(ap);
}

void gm__error_clear(gm_error *err) {
    if (err == nullptr) return;
    err->code = GM_OK;
    err->offset = err->line = err->column = 0;
    err->message[0] = '\0';
}
}

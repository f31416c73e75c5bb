/* Filling the error record: the one way every layer reports a refusal, so offset, line and
 * column are counted the same everywhere. */
#ifndef GRAMMASK_BASE_ERROR_INTERNAL_H
#define GRAMMASK_BASE_ERROR_INTERNAL_H

#include "base/error.h"

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fill err (may be NULL) with code and the message fmt makes (cut to GM_ERR_MAX - 1 bytes). With
 * a text, offset is the error's place in it (at most its length), and line and column are counted
 * from the text's start, once, here; a NULL text means the error has no place, and offset, line
 * and column are 0. */
void gm__error_set(gm_error *err, gm_code code, const char *text, size_t offset, const char *fmt,
                   ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;
void gm__error_vset(gm_error *err, gm_code code, const char *text, size_t offset, const char *fmt,
                    va_list ap);

/* An empty record: GM_OK, no place, no message. err may be NULL. */
void gm__error_clear(gm_error *err);

#ifdef __cplusplus
}
#endif

#endif

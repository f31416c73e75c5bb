/* Built against the installed package through pkg-config: translates a schema, compiles it and
 * walks a document, checking each byte against the mask before feeding it; then walks it again
 * on the engine, which must take it whole. */
#include <engine/engine.h>
#include <grammar/grammar.h>
#include <schema/schema.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char schema[] =
    "{\"type\":\"object\",\"properties\":{\"score\":{\"type\":\"integer\"},"
    "\"verdict\":{\"type\":\"string\"}},\"required\":[\"score\",\"verdict\"]}";
static const char doc[] = "{\"score\": 7, \"verdict\": \"fits\"}";

static int walk(gr_grammar *g, gr_state *s) {
    uint8_t mask[32];
    int can_end = 0;
    size_t i;
    gr_state_init(s, g);
    if (!s->live) return -1;
    for (i = 0; doc[i]; ++i) {
        uint8_t b = (uint8_t)doc[i];
        gr_admissible(s, mask, &can_end);
        if (!((mask[b / 8] >> (b % 8)) & 1) || gr_accept(s, b) != 1) return -1;
    }
    gr_admissible(s, mask, &can_end);
    printf("accepted %zu bytes, %s\n", i, can_end ? "can end" : "cannot end");
    return can_end ? 0 : -1;
}

static int engine_walk(const char *gbnf) {
    gm_error err;
    gm_program *p = gm_compile(gbnf, strlen(gbnf), NULL, &err);
    gm_matcher *m = p ? gm_matcher_new(p, NULL, &err) : NULL;
    int ok = m && gm_accept_bytes(m, doc, strlen(doc)) == strlen(doc) && gm_can_end(m);
    if (!p || !m) fprintf(stderr, "%s\n", err.message);
    gm_matcher_free(m);
    gm_program_free(p);
    return ok ? 0 : -1;
}

int main(void) {
    char err[GR_ERR_MAX];
    char *gbnf = schema_to_gbnf(schema, err, sizeof err);
    gr_grammar *g = malloc(sizeof *g);
    gr_state *s = malloc(sizeof *s);
    int status = 1;
    if (!gbnf) fprintf(stderr, "%s\n", err);
    if (gbnf && g && s) {
        if (gr_parse(g, gbnf) != 0)
            fprintf(stderr, "%s\n", g->err);
        else if (walk(g, s) == 0 && engine_walk(gbnf) == 0)
            status = 0;
        gr_free(g);
    }
    free(gbnf);
    free(g);
    free(s);
    return status;
}

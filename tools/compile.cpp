// Translating and compiling the tool's grammars and schemas (see compile.h).
#include "tools/compile.h"
#include "schema/schema.h"
#include "tools/documents.h"
#include "tools/source.h"
#include "tools/stop.h"

#include <cstdio>
#include <cstring>

namespace cli {

namespace {

struct ResultRelease {
    void operator()(sx_result *r) const { sx_result_free(r); }
};

// A copy of text the caller releases with free().
char *strdup_or_stop(const char *s) {
    const size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(std::malloc(n));
    if (p == nullptr) throw Stop{exit_unusable, "grammask: out of memory\n"};
    std::memcpy(p, s, n);
    return p;
}

} // namespace

// Strict mode reads through read_source_text because schema_to_gbnf takes a C string; the extended
// translator gets a length instead. Each failure leaves as a Stop, so a returned pointer is never
// null, and its owner releases it with free().
Translated translate(const std::string &path, int refusal_status, const SchemaMode &mode) {
    if (mode.strict) {
        const std::string schema = read_source_text(path, "schema");
        char err[GR_ERR_MAX] = "";
        Translated gbnf(schema_to_gbnf(schema.c_str(), err, sizeof err));
        if (!gbnf) throw Stop{refusal_status, shown_name(path) + ": " + err + "\n"};
        return gbnf;
    }
    Source src(path);
    const std::string schema = src.read_all();
    Documents documents(path, mode.schema_dir, mode.catalog);
    // A copy, because mode is const and attach writes the base URI, the resolver and its user
    // pointer into the options. Those pointers lead into documents, which is declared before r and
    // so is destroyed after it.
    sx_options options = mode.ext;
    documents.attach(options);
    std::unique_ptr<sx_result, ResultRelease> r(
        sx_translate(schema.data(), schema.size(), &options));
    if (!r) throw Stop{exit_unusable, src.shown() + ": out of memory\n"};
    // each widening on a line of its own, before the grammar is used
    for (size_t i = 0; i < sx_result_approximation_count(r.get()); ++i) {
        const sx_approximation *a = sx_result_approximation(r.get(), i);
        std::fprintf(stderr, "%s: warning: approximated: %s at %s admits %s\n", src.shown().c_str(),
                     a->keyword, a->pointer, a->what);
    }
    if (sx_result_gbnf(r.get()) == nullptr) {
        // The resolver can only hand the library a failure code, so its own reason, such as a path
        // outside the folder, is added here in brackets.
        const std::string why = documents.refused().empty() ? "" : " (" + documents.refused() + ")";
        const gm_error &err = *sx_result_error(r.get());
        // a refusal in another document names it in its pointer; its place is in that text
        const char *pointer = sx_result_pointer(r.get());
        // Only a pointer that is empty or starts with '#' keeps the line and column. The message
        // is headed with this schema's name, so a place in another document would point at the
        // wrong text.
        if (err.line == 0 || (pointer[0] != '\0' && pointer[0] != '#'))
            throw Stop{refusal_status, src.shown() + ": " + err.message + why + "\n"};
        throw Stop{refusal_status,
                   located(src.shown(), Position{err.line, err.column}, err.message + why)};
    }
    // r owns the GBNF and releases it on return, so the caller gets a malloc'd copy that
    // TextRelease can free.
    return Translated(strdup_or_stop(sx_result_gbnf(r.get())));
}

Grammar compile(const std::string &path, bool from_schema, const SchemaMode &mode) {
    const std::string shown = shown_name(path);
    Grammar g(new gr_grammar);
    if (from_schema) {
        const Translated gbnf = translate(path, exit_unusable, mode);
        if (gr_parse(g.get(), gbnf.get()) != 0)
            throw Stop{exit_unusable,
                       shown + ": translated grammar does not compile: " + g->err + "\n"};
    } else if (gr_parse(g.get(), read_source_text(path, "grammar").c_str()) != 0) {
        throw Stop{exit_unusable, shown + ": " + g->err + "\n"};
    }
    return g;
}
Program compile_engine(const std::string &path, bool from_schema, const SchemaMode &mode) {
    const std::string shown = shown_name(path);
    gm_error err;
    if (from_schema) {
        // A failure here gives no line: it would count lines of the generated GBNF, not of the
        // file the message names.
        const Translated gbnf = translate(path, exit_unusable, mode);
        Program p(gm_compile(gbnf.get(), std::strlen(gbnf.get()), nullptr, &err));
        if (!p)
            throw Stop{exit_unusable,
                       shown + ": translated grammar does not compile: " + err.message + "\n"};
        return p;
    }
    Source src(path);
    const std::string text = src.read_all();
    Program p(gm_compile(text.data(), text.size(), nullptr, &err));
    if (!p) throw Stop{exit_unusable, located(shown, err)};
    return p;
}

} // namespace cli

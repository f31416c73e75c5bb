// The documents a schema's $ref names beyond itself, as the tool reads them: files under one
// folder (the root schema's own, or --schema-dir), and the files a catalog names for absolute
// URIs (--schema-catalog). Nothing else: no path outside the folder, no network.
#pragma once

#include "jsonschema/jsonschema.h"

#include <deque>
#include <map>
#include <string>

namespace cli {

class Documents {
  public:
    // For the schema at path ("-" for standard input), the folder dir ("" for the schema's
    // own) and the catalog file ("" for none), read now: lines of URI, a tab, a path.
    Documents(const std::string &path, const std::string &dir, const std::string &catalog);
    Documents(const Documents &) = delete;
    Documents &operator=(const Documents &) = delete;

    // Point the options' base URI and resolver at this; it must outlive the translation.
    void attach(sx_options &o);
    // Why the last document refused was not read ("" when none was refused).
    const std::string &refused() const { return refused_; }

  private:
    static int resolve(void *user, const char *uri, const char **text, size_t *len);
    bool read(const std::string &uri, const std::string &file);

    std::string base_;                           // file:// URI of the root schema, or "" from stdin
    std::string root_;                           // the folder, canonical, ending in '/'
    std::map<std::string, std::string> catalog_; // URI -> path
    std::deque<std::string> texts_; // each document read, alive until the translation ends
    const std::string *last_ = nullptr;
    std::string refused_;
};

} // namespace cli

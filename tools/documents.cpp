// Reading the documents a schema's $ref names, confined to one folder (see documents.h).
#include "tools/documents.h"
#include "tools/stop.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace cli {

namespace {

// A path as a file URI: the bytes a URI cannot hold as they are percent-encoded.
std::string file_uri(const std::string &path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string u = "file://";
    for (const unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("/-._~!$&'()*+,;=:@").find(char(c)) != std::string_view::npos) {
            u += char(c);
        } else {
            u += '%';
            u += hex[c >> 4];
            u += hex[c & 15];
        }
    }
    return u;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a file URI ("file:///a/b" or "file://localhost/a/b"), percent-decoded; "" for
// any other URI, or one whose path holds a NUL or a dot segment.
std::string file_path(const std::string &uri) {
    std::string rest;
    if (uri.rfind("file:///", 0) == 0)
        rest = uri.substr(7);
    else if (uri.rfind("file://localhost/", 0) == 0)
        rest = uri.substr(16);
    else
        return "";
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '?' || rest[i] == '#') return "";
        if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 &&
            hex_value(rest[i + 2]) >= 0) {
            path += char(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // the library removes dot segments; an encoded one (%2E%2E) comes back here
    if (path.find('\0') != std::string::npos) return "";
    for (const auto &part : fs::path(path))
        if (part == "." || part == "..") return "";
    return path;
}

} // namespace

Documents::Documents(const std::string &path, const std::string &dir, const std::string &catalog) {
    std::error_code ec;
    if (path != "-") {
        const fs::path abs = fs::weakly_canonical(fs::absolute(path, ec), ec);
        if (!ec) base_ = file_uri(abs.string());
    }
    fs::path folder;
    if (!dir.empty())
        folder = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    else if (path != "-")
        folder = fs::weakly_canonical(fs::absolute(path, ec), ec).parent_path();
    if (!dir.empty() && (ec || !fs::is_directory(folder)))
        throw Stop{exit_unusable, "grammask: no folder '" + dir + "' for --schema-dir\n"};
    if (!folder.empty()) {
        root_ = folder.string();
        if (root_.back() != '/') root_ += '/';
        // read from standard input, a schema's relative references start at the folder
        if (base_.empty()) base_ = file_uri(root_);
    }
    if (catalog.empty()) return;
    std::ifstream in(catalog);
    if (!in) throw Stop{exit_unusable, "grammask: cannot open '" + catalog + "'\n"};
    const fs::path beside = fs::absolute(catalog, ec).parent_path();
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (line.empty()) continue;
        if (tab == std::string::npos || tab == 0 || tab + 1 == line.size())
            throw Stop{exit_unusable,
                       "grammask: '" + catalog + "': each line is a URI, a tab and a path\n"};
        // a relative path stands beside the catalog
        catalog_[line.substr(0, tab)] = (beside / line.substr(tab + 1)).string();
    }
}

void Documents::attach(sx_options &o) {
    o.base_uri = base_.empty() ? nullptr : base_.c_str();
    o.resolver = resolve;
    o.resolver_user = this;
}

bool Documents::read(const std::string &uri, const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        refused_ = "cannot open '" + file + "' for " + uri;
        return false;
    }
    texts_.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    last_ = &texts_.back();
    return true;
}

// Called by the library: never lets an exception out.
int Documents::resolve(void *user, const char *uri, const char **text, size_t *len) {
    Documents &d = *static_cast<Documents *>(user);
    try {
        const std::string u = uri;
        bool ok = false;
        if (auto it = d.catalog_.find(u); it != d.catalog_.end()) {
            ok = d.read(u, it->second);
        } else if (const std::string path = file_path(u); path.empty()) {
            d.refused_ = "not read: the tool reads file URIs and the catalog's, not " + u;
        } else {
            std::error_code ec;
            const std::string real = fs::weakly_canonical(path, ec).string();
            if (ec || d.root_.empty() || real.rfind(d.root_, 0) != 0)
                d.refused_ = "not read: " + path + " is outside " +
                             (d.root_.empty() ? "any folder (give --schema-dir)" : d.root_);
            else
                ok = d.read(u, real);
        }
        if (!ok) return 1;
        *text = d.last_->data();
        *len = d.last_->size();
        return 0;
    } catch (...) {
        d.refused_ = "out of memory";
        return 1;
    }
}

} // namespace cli

// Making and setting the comma-decimal locale; see comma_locale.h.
#include "testing/comma_locale.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

const char kName[] = "de_DE.UTF-8";

bool set_comma() {
    return std::setlocale(LC_NUMERIC, kName) != nullptr &&
           std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}

} // namespace

bool use_comma_locale(std::string *why_not) {
    if (set_comma()) return true;
    namespace fs = std::filesystem;
    const fs::path dir = GRAMMASK_TEST_LOCALE_DIR;
    std::error_code ec;
    if (!fs::exists(dir / kName, ec)) {
        // Compiled apart and renamed into place, so test programs running at once never see a
        // half-written locale.
        const fs::path work = dir / ("work-" + std::to_string(getpid()));
        fs::create_directories(work, ec);
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (work / kName).string() + "' >/dev/null 2>&1";
        // localedef exits non-zero on mere warnings; whether the locale loads below decides.
        (void)std::system(command.c_str());
        fs::rename(work / kName, dir / kName, ec);
        fs::remove_all(work, ec);
    }
    setenv("LOCPATH", dir.c_str(), 1);
    if (set_comma()) return true;
    unsetenv("LOCPATH");
    *why_not =
        "needs a comma-decimal locale: install the package locales (for localedef and de_DE)";
    return false;
}

void use_c_locale() {
    std::setlocale(LC_ALL, "C");
}

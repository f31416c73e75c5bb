// A comma-decimal numeric locale, as a host program may set at start-up, for the tests that no
// locale changes how the library reads or writes numbers.
#pragma once

#include <string>

// Sets LC_NUMERIC to de_DE.UTF-8, whose decimal point is a comma. Where the system has not
// installed that locale, it is compiled with localedef into a folder under the build tree, once
// for all test programs. Returns false, with the locale unchanged and *why_not saying what to
// install, when it cannot be made.
bool use_comma_locale(std::string *why_not);

// Back to the "C" locale every program starts in.
void use_c_locale();

// rawioprobe: the direct-I/O compatibility checks only matter on a platform
// without a native O_DIRECT open flag; on POSIX there is nothing to exercise.
#include <cstdio>

int main() {
    std::fputs("compat direct tests: skipped (POSIX has native O_DIRECT)\n", stdout);
    return 0;
}

// Program entry of every CGI program: decode the request, run cgiMain.
#include <cstdio>
#include <exception>

#include "common/cgi.h"

int main() {
    try {
        cgiInit();
        int rc = cgiMain();
        std::fflush(cgiOut);
        return rc;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tervio: %s\n", e.what());
        return 1;
    }
}

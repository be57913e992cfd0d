/* The least a CGI program can do: print a redirect. The floor for the cost
   of starting a CGI display. */
#include <stdio.h>

int main(void) {
    fputs("Status: 302 Found\nLocation: http://example.com/\n\n", stdout);
    return 0;
}

/* The floor of a display through a web server and FastCGI: a libfcgi
   responder that does a display's file work only. Per request: the lock
   (flock on floor.lck), a counter record read and written back raised, one
   line appended to floor.hit, and a small fragment answered. Run in the
   directory holding those files (created when missing). */
#include <fcgiapp.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

int main(void) {
    int lock = open("floor.lck", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    int record = open("floor.dat", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    int hits = open("floor.hit", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || record < 0 || hits < 0 || FCGX_Init() != 0) return 1;
    FCGX_Request rq;
    if (FCGX_InitRequest(&rq, 0, 0) != 0) return 1;
    while (FCGX_Accept_r(&rq) >= 0) {
        uint32_t counts[5] = {0};
        char line[160];
        flock(lock, LOCK_EX);
        if (pread(record, counts, sizeof counts, 136) != (ssize_t)sizeof counts) memset(counts, 0, sizeof counts);
        counts[0]++;
        counts[4]++;
        int n = snprintf(line, sizeof line, "%ld\tR\t127.0.0.1\thttp://127.0.0.1/img/a.gif\t%u\tload\t0.00 s\t-\n",
                         (long)time(NULL), counts[0]);
        int ok = pwrite(record, counts, sizeof counts, 136) == (ssize_t)sizeof counts &&
                 write(hits, line, (size_t)n) == n;
        flock(lock, LOCK_UN);
        FCGX_FPrintF(rq.out,
                     "Content-type: text/html\r\n\r\n"
                     "<!-- Beginning Advertising -->\n<a href=\"/cgi-bin/tvklik?qc=camp&amp;qspage=load\" target=\"_top\">\n"
                     "<img src=\"http://127.0.0.1/img/a.gif\" border=1 alt=\"ad\" width=468  height=60  ></a>\n"
                     "<!-- End Advertising -->\n");
        FCGX_SetExitStatus(ok ? 0 : 1, rq.out);
        FCGX_Finish_r(&rq);
    }
    return 0;
}

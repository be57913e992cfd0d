// Program entry of every program: decode the request, run cgiMain.
//
// Built with TERVIO_FASTCGI (tvklik, tvbanner) the same binary is also a
// FastCGI responder: started by a FastCGI server (standard input is then the
// listening socket) or with `--listen unix:/path` or `--listen host:port`,
// it answers request after request. Started as a CGI program it is one.
//
// Its command line (common/command_line.h): --help, --version, the
// program's own options (PROGRAM) and, for a FastCGI responder, --listen
// with --user, --group and --mode. A CGI request's arguments (the words of a
// query without "=") are no options and are not read.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <span>
#include <string>

#include "common/cgi.h"
#include "common/command_line.h"
#include "common/hold_signals.h"
#include "common/listen_socket.h"
#include "common/request_ended.h"

#ifdef TERVIO_FASTCGI
#include <fcgiapp.h>
#endif

extern char** environ;

namespace {

// One request: cgiMain's status; 1 when it ended early (RequestEnded: the
// error is logged, what was written is the answer) or failed unexpectedly.
int serve(const CgiBodyReader& body) {
    int rc = 1;
    try {
        cgiInit(body);
        rc = cgiMain();
    } catch (const RequestEnded&) {
        rc = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tervio: %s\n", e.what());
        rc = 1;
    }
    cgiReleaseAnswer();
    return rc;
}

int runCgi() {
    int rc = serve({});
    std::fflush(cgiOut);
    return rc;
}

#ifdef TERVIO_FASTCGI

FCGX_Request request;
FILE* answer = nullptr;           // the FILE over the request's output stream
char** processEnvironment = nullptr;
volatile sig_atomic_t busy = 0;   // between accepting a request and finishing it
volatile sig_atomic_t stopping = 0;

// SIGTERM (and SIGINT, SIGHUP, SIGQUIT): a worker waiting for a request ends
// at once; one serving a request ends after answering it (the count and its
// line are written together).
void onTerm(int) {
    if (!busy) ::_exit(0);
    stopping = 1;
}

ssize_t writeAnswer(void* stream, const char* data, size_t size) {
    int n = FCGX_PutStr(data, static_cast<int>(size), static_cast<FCGX_Stream*>(stream));
    return n < 0 ? -1 : n;
}

// A fatal error ends the request by an exception (see serve), and the worker
// goes on. This is the net for a real exit() inside a request (nothing
// unwound): the request is still finished with what was written and that
// status, as a CGI program's answer would be; the server starts a new worker.
// The listening socket is closed first, so no further request waits in its
// queue for a process that is ending.
void finishOnExit(int status, void*) {
    if (!busy) return;
    busy = 0;
    ::close(request.listen_sock);
    cgiReleaseAnswer();
    if (answer) std::fclose(answer);
    answer = nullptr;
    FCGX_SetExitStatus(status, request.out);
    FCGX_Finish_r(&request);
}

int serveRequest() {
    // The request's parameters are the environment while it is served, so
    // getenv sees this request and nothing of another.
    environ = request.envp;
    cgiRequestReset();
    cookie_io_functions_t io{};
    io.write = writeAnswer;
    answer = fopencookie(request.out, "w", io);
    int rc = 1;
    if (answer) {
        std::setvbuf(answer, nullptr, _IOFBF, 1 << 16);
        cgiOut = answer;
        rc = serve([](char* data, std::size_t length) -> std::size_t {
            int n = FCGX_GetStr(data, static_cast<int>(length), request.in);
            return n < 0 ? 0 : static_cast<std::size_t>(n);
        });
        std::fclose(answer);
        answer = nullptr;
    }
    cgiEnd();
    environ = processEnvironment;
    return rc;
}

int runFastCgi(int listenFd) {
    processEnvironment = environ;
    if (FCGX_InitRequest(&request, listenFd, 0) != 0) return 1;
    struct sigaction term{};
    term.sa_handler = onTerm;
    term.sa_flags = SA_RESTART;
    sigemptyset(&term.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &term, nullptr);
    ::signal(SIGPIPE, SIG_IGN);  // a visitor gone is an error of the write, not the end of the worker
    HoldSignals::handledByProcess();
    ::on_exit(finishOnExit, nullptr);
    while (!stopping) {
        if (FCGX_Accept_r(&request) < 0) break;
        busy = 1;
        int rc = serveRequest();
        FCGX_SetExitStatus(rc, request.out);
        FCGX_Finish_r(&request);
        busy = 0;
    }
    return 0;
}

const ProgramOption ENTRY_OPTIONS[] = {
    {"--listen", "ADDRESS",
     "Serve as a FastCGI worker on ADDRESS: unix:/path/to.sock, 127.0.0.1:9000 or :9000."},
    {"--user", "USER",
     "With --listen: give the socket to USER and serve as USER (required when started as root)."},
    {"--group", "GROUP", "With --listen: give the socket to GROUP and serve as GROUP (default: USER's group)."},
    {"--mode", "MODE", "With --listen unix:PATH: the socket's permissions, in octal (e.g. 0660)."},
};

// --listen: opens the socket (a socket left by an earlier worker at its path
// is replaced), gives it to --user/--group with --mode, becomes that user
// and serves.
int listenAndServe(const CommandLine& line, const char* program) {
    const std::string given = line.value("--listen");
    const std::optional<ListenAddress> address = parseListenAddress(given);
    if (!address) return line.refuse("--listen: not unix:PATH, HOST:PORT or :PORT: " + given);
    if (!address->local && line.has("--mode")) return line.refuse("--mode: only for a socket unix:PATH");
    SocketOwner owner;
    Status s = socketOwner(line.value("--user"), line.value("--group"), line.value("--mode"), owner);
    if (!s.ok()) return line.refuse(s.message() + " " + s.detail());
    if (::geteuid() == 0 && !owner.user) {
        std::fprintf(stderr,
                     "%s: refusing to serve as root: give the web server's user with --user (e.g. --user www-data "
                     "--group www-data --mode 0660)\n",
                     program);
        return 1;
    }
    if (FCGX_Init() != 0) return 1;
    if (address->local) {
        struct stat st{};
        if (::lstat(address->where.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(address->where.c_str());
    }
    const int fd = FCGX_OpenSocket(address->where.c_str(), 128);
    if (fd < 0) {
        std::fprintf(stderr, "%s: cannot listen on %s: %s\n", program, given.c_str(), std::strerror(errno));
        return 1;
    }
    if (address->local) s = ownSocket(address->where, owner);
    if (s.ok()) s = becomeOwner(owner);
    if (!s.ok()) {
        std::fprintf(stderr, "%s: %s %s\n", program, s.message().c_str(), s.detail().c_str());
        if (address->local) ::unlink(address->where.c_str());
        return 1;
    }
    return runFastCgi(fd);
}

#else

bool isListeningSocket(int fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening;
}

const std::span<const ProgramOption> ENTRY_OPTIONS;

#endif

}  // namespace

int main(int argc, char** argv) {
    const char* program = PROGRAM.usage.program.data();
    if (!std::getenv("GATEWAY_INTERFACE")) {
        ProgramUsage usage = PROGRAM.usage;
        usage.moreOptions = ENTRY_OPTIONS;
        const CommandLine line(argc, argv, usage);
        if (line.done()) return line.exitCode();
        for (const ProgramOption& own : PROGRAM.usage.options)
            if (line.has(own.name)) return PROGRAM.command(line);
#ifdef TERVIO_FASTCGI
        if (line.has("--listen")) return listenAndServe(line, program);
        for (const char* needsListen : {"--user", "--group", "--mode"})
            if (line.has(needsListen)) return line.refuse(std::string(needsListen) + " goes with --listen");
#endif
    }
#ifdef TERVIO_FASTCGI
    if (FCGX_Init() != 0) return 1;
    if (!FCGX_IsCGI()) return runFastCgi(0);
#else
    if (isListeningSocket(0)) {
        std::fprintf(stderr, "%s runs as a CGI program only (behind a FastCGI server: through fcgiwrap)\n",
                     program);
        return 1;
    }
#endif
    return runCgi();
}

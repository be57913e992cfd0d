/*
 * Runs the programs under test inside a private temporary directory and prepares what they read:
 * form bodies, tervio.conf and raw kampane.dat records. run forks each CGI request with stdin,
 * stdout and stderr redirected to scratch files. With TERVIO_TEST_VIA=fastcgi, requests to tvklik
 * and tvbanner instead go to one long-lived worker per program on a Unix socket, encoded and
 * decoded as FastCGI records by fastcgi. The workers map is shared and guarded by workersLock_;
 * worker() expects that lock held. Login tokens are cached per user and password under
 * tokensLock_, and the destructor stops every live worker before removing the directory.
 */
#include "tests/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iconv.h>
#include <sstream>
#include <stdexcept>

#include "admin/front/password_hash.h"
#include "common/services.h"

extern char** environ;

namespace tvtest {

// The binary paths come from the TERVIO_BIN, TVKLIK_BIN and TVBANNER_BIN macros fixed at build
// time.
std::string tervioBin() { return TERVIO_BIN; }
std::string tvklikBin() { return TVKLIK_BIN; }
std::string tvbannerBin() { return TVBANNER_BIN; }

// The body starts after the first "\n\n". Headers ended only by "\r\n\r\n" contain no "\n\n", so
// they give an empty body, as does output with no blank line.
std::string CgiResult::body() const {
    std::size_t end = out.find("\n\n");
    return end == std::string::npos ? std::string() : out.substr(end + 2);
}

// Letters, digits and "-_.~" pass through, a space becomes '+', and every other byte becomes %XX
// with upper-case hex. For example "a b/" gives "a+b%2F", and the UTF-8 "é" (C3 A9) gives
// "%C3%A9". The cast to unsigned char keeps isalnum defined for bytes above 127.
std::string urlEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // The high nibble comes first, then the low one, so 0x2F gives "2" then "F".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Pairs are joined in the given order and duplicates are kept. For example {{"a","1"},{"b","x y"}}
// gives "a=1&b=x+y".
std::string formBody(const Fields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += urlEncode(name) + '=' + urlEncode(value);
    }
    return body;
}

// Throws only if the converter cannot be opened. The iconv result is not checked, so a character
// CP1250 lacks, or an invalid UTF-8 sequence, ends the conversion there and the text converted so
// far is returned.
std::string cp1250(const std::string& utf8) {
    iconv_t cd = iconv_open("CP1250", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv");
    // iconv needs a non-const char**, so the input is copied.
    std::string in = utf8;
    std::string out(in.size() * 2 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    std::size_t il = in.size(), ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // ol is the unused room left, so this keeps exactly the bytes written.
    out.resize(out.size() - ol);
    return out;
}

// The directory is made under TMPDIR, or /tmp when it is unset or empty. The data() subdirectory
// is created before any config is written.
Instance::Instance(bool conf) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tervio-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    fs::create_directories(data());
    if (conf) writeConf();
}

// Each live worker gets SIGTERM and is waited for so no process outlives the instance. Its stderr
// file is removed whether or not the worker was still running.
Instance::~Instance() {
    std::lock_guard<std::mutex> hold(workersLock_);
    for (auto& [program, w] : workers_) {
        if (w.pid > 0) {
            ::kill(w.pid, SIGTERM);
            ::waitpid(w.pid, nullptr, 0);
        }
        ::unlink(w.errPath.c_str());
    }
    std::error_code ec;
    // Owner permissions are put back on the data directory first, so remove_all can descend even
    // where a test has made it unreadable or read-only. Errors are ignored through ec.
    fs::permissions(data(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
}

void Instance::writeConf(const std::map<int, std::string>& lines) {
    std::map<int, std::string> v = {
        {2, "1"},  {3, "./data/"}, {4, ""},  {5, ""},  {6, "http://"}, {7, "http://"}, {8, "0"},
        {9, "/cgi-bin/tvklik"}, {10, ""}, {11, ""}, {12, "/help.html"}, {13, ""}, {14, "http://"},
    };
    for (const auto& [n, text] : lines) v[n] = text;
    std::string content = "# Configuration file for Tervio [NOT EDIT!!!!]\n";
    // The optional lines after 14, up to the last one given.
    const int last = std::max(14, v.rbegin()->first);
    for (int n = 2; n <= last; ++n) content += v[n] + "\n";
    writeFile(dir_ / "tervio.conf", content);
}

void Instance::writeFile(const fs::path& path, const std::string& content) const {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

std::string Instance::readFile(const fs::path& path) const {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Only whole KAMPAN_SIZE pieces become records, so 2.5 records' worth of bytes gives 2. A missing
// file reads as empty and gives no records.
std::vector<Kampan> Instance::records() const {
    std::string bytes = readFile(dataFile("kampane.dat"));
    std::vector<Kampan> out(bytes.size() / KAMPAN_SIZE);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * KAMPAN_SIZE);
    return out;
}

// The whole file is replaced, so an empty vector leaves an empty kampane.dat.
void Instance::writeRecords(const std::vector<Kampan>& records) const {
    std::string bytes(records.size() * KAMPAN_SIZE, '\0');
    if (!records.empty()) std::memcpy(bytes.data(), records.data(), bytes.size());
    writeFile(dataFile("kampane.dat"), bytes);
}

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// mkstemp creates the file, and it is closed at once. Its existing matters: the child opens the
// out and err paths with O_WRONLY|O_TRUNC and no O_CREAT.
std::string tempName(const fs::path& dir, const char* stem) {
    std::string p = (dir / stem).string() + ".XXXXXX";
    int fd = ::mkstemp(p.data());
    if (fd >= 0) ::close(fd);
    return p;
}

}  // namespace

bool viaFastCgi() {
    const char* via = std::getenv("TERVIO_TEST_VIA");
    return via && std::string(via) == "fastcgi";
}

// try_emplace means a caller's value always beats a default. The sanitizer options are passed on
// so child reports follow the test's settings. A non-empty body implies a urlencoded POST with a
// matching CONTENT_LENGTH.
Env Instance::cgiEnvironment(const Env& given, const std::string& body) const {
    Env env = given;
    auto dflt = [&](const char* k, const std::string& v) { env.try_emplace(k, v); };
    dflt("SCRIPT_NAME", "/cgi-bin/tervio");
    dflt("REMOTE_ADDR", "127.0.0.1");
    dflt("TZ", "UTC");
    dflt("PATH", "/usr/bin:/bin");
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(keep)) dflt(keep, v);
    if (!body.empty()) {
        dflt("REQUEST_METHOD", "POST");
        dflt("CONTENT_TYPE", "application/x-www-form-urlencoded");
        dflt("CONTENT_LENGTH", std::to_string(body.size()));
    } else {
        dflt("REQUEST_METHOD", "GET");
    }
    // Values of "\x01unset" are erased only after the defaults are filled in, since try_emplace
    // would otherwise refill the key. For example {"CONTENT_LENGTH","\x01unset"} sends a POST
    // without a length.
    for (auto it = env.begin(); it != env.end();) {
        if (it->second == "\x01unset") it = env.erase(it);  // a way to drop a default
        else ++it;
    }
    return env;
}

// Status is the exit code, or 128 plus the signal number, so a SIGSEGV (11) reports 139.
CgiResult Instance::run(const std::string& program, const Env& given, const std::string& body) const {
    if (viaFastCgi() && (program == tvklikBin() || program == tvbannerBin()))
        return fastcgi(program, given, body);
    Env env = cgiEnvironment(given, body);

    fs::path scratch = fs::temp_directory_path();
    std::string inPath = tempName(scratch, "tvin"), outPath = tempName(scratch, "tvout"),
                errPath = tempName(scratch, "tverr");
    { std::ofstream(inPath, std::ios::binary) << body; }

    // envStrings must outlive envp, which points into its strings. Both are built before fork, so
    // the child only calls open, dup2, chdir and execve.
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string prog = program;
    char* argv[] = {prog.data(), nullptr};

    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open(inPath.c_str(), O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_TRUNC);
        int err = ::open(errPath.c_str(), O_WRONLY | O_TRUNC);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The child works in the instance directory, so relative paths such as the default
        // "./data/" resolve inside it. A failed chdir reports 126, a failed execve 127.
        if (::chdir(dir_.c_str()) != 0) ::_exit(126);
        ::execve(prog.c_str(), argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    CgiResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    ::unlink(inPath.c_str());
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return r;
}

namespace {

// The FastCGI records a responder client needs (request id 1).
enum : uint8_t { BEGIN_REQUEST = 1, END_REQUEST = 3, PARAMS = 4, STDIN = 5, STDOUT = 6, STDERR = 7 };

// Each header is version 1, the type, request id 1 and a big-endian content length, with no
// padding. Content is cut into pieces of at most 65535 bytes, so 70000 bytes give 65535 and 4465.
// The do-while makes empty content still produce one empty record, which is how a stream is
// closed.
void putRecords(std::string& wire, uint8_t type, const std::string& content) {
    std::size_t at = 0;
    do {  // an empty record ends a stream
        std::size_t n = std::min<std::size_t>(content.size() - at, 65535);
        const char header[8] = {1, static_cast<char>(type), 0, 1, static_cast<char>(n >> 8),
                                static_cast<char>(n & 255), 0, 0};
        wire.append(header, 8);
        wire.append(content, at, n);
        at += n;
    } while (at < content.size());
}

// This is the FastCGI name-value length. Below 128 it is one byte; otherwise it is four big-endian
// bytes with the top bit set. For example 300 gives 80 00 01 2C.
void putLength(std::string& out, std::size_t n) {
    if (n < 128) {
        out += static_cast<char>(n);
        return;
    }
    for (int shift : {24, 16, 8, 0})
        out += static_cast<char>(((n >> shift) & 255) | (shift == 24 ? 0x80 : 0));
}

// Returns false when end of file or an error comes before size bytes are read.
bool readAll(int fd, char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::read(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const std::string& data) {
    for (std::size_t at = 0; at < data.size();) {
        ssize_t n = ::write(fd, data.data() + at, data.size() - at);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Too long a path or no socket throws, while a refused connect returns -1 so callers can poll or
// retry. The >= test leaves room for the terminating NUL copied below.
int connectUnix(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Returns true while the worker runs, and false when none was started or it has ended; in that
// case its status is stored and pid cleared. Without wait, WNOHANG makes a running worker return
// 0, which counts as alive, as does a waitpid error.
bool Instance::reap(Worker& w, int* status, bool wait) const {
    if (w.pid <= 0) return false;
    int st = 0;
    if (::waitpid(w.pid, &st, wait ? 0 : WNOHANG) != w.pid) return true;
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    w.pid = -1;
    return false;
}

// The caller must hold workersLock_. A running worker is reused; otherwise one is started, for
// example "<dir>/.tvklik.1234.fcgi" for program tvklik and pid 1234. errPath is kept across
// restarts and opened for appending, so fastcgi can take just a request's part of it.
Instance::Worker& Instance::worker(const std::string& program) const {
    Worker& w = workers_[program];
    if (reap(w)) return w;
    // Named after the starting process: a test's forked children start
    // workers of their own in the same instance.
    w.socket = (dir_ / ("." + fs::path(program).filename().string() + "." + std::to_string(::getpid()) + ".fcgi"))
                   .string();
    if (w.errPath.empty()) w.errPath = tempName(fs::temp_directory_path(), "tvworker");
    ::unlink(w.socket.c_str());
    // The worker gets a fixed minimal environment; request variables reach it only through PARAMS
    // records.
    std::vector<std::string> envStrings = {"PATH=/usr/bin:/bin", "TZ=UTC"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(keep)) envStrings.push_back(std::string(keep) + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    // As root the worker must be told whose it is: root's own, as the test's files are.
    std::string prog = program, flag = "--listen", address = "unix:" + w.socket, userFlag = "--user", user = "0";
    // When not root, the null in argv[3] ends the list, so "0" is never passed.
    char* argv[] = {prog.data(), flag.data(), address.data(), ::geteuid() == 0 ? userFlag.data() : nullptr,
                    user.data(), nullptr};
    const pid_t parent = ::getpid();
    // gettid equals getpid only on the main thread.
    const bool mainThread = ::gettid() == parent;
    pid_t pid = ::fork();
    if (pid == 0) {
        // A test's forked child that ends without destructors (_exit) takes
        // its worker along. (The signal follows the starting thread, so
        // only a process's main thread asks for it.)
        if (mainThread) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent died before prctl took effect, the death signal would never come, so
            // the child leaves at once.
            if (::getppid() != parent) ::_exit(0);
        }
        int null = ::open("/dev/null", O_RDWR);
        int err = ::open(w.errPath.c_str(), O_WRONLY | O_APPEND);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        if (::chdir(dir_.c_str()) != 0) ::_exit(126);
        ::execve(prog.c_str(), argv, envp.data());
        ::_exit(127);
    }
    // The poll loop runs 3000 tries of 10 ms, about 30 seconds. reap runs on each try, so a worker
    // that exits early throws with its stderr instead of waiting out the loop.
    w.pid = pid;
    // Ready when it accepts a connection (a first start under the sanitizers
    // takes a while; a worker that ends at once is reported).
    for (int i = 0; i < 3000; ++i) {
        if (!reap(w)) throw std::runtime_error(program + " --listen ended: " + slurp(w.errPath));
        int fd = connectUnix(w.socket);
        if (fd >= 0) {
            ::close(fd);
            return w;
        }
        ::usleep(10000);
    }
    throw std::runtime_error(program + " --listen does not listen");
}

// Returns -1 when the worker was never started or has already ended.
pid_t Instance::workerPid(const std::string& program) const {
    std::lock_guard<std::mutex> hold(workersLock_);
    auto it = workers_.find(program);
    if (it == workers_.end() || !reap(it->second)) return -1;
    return it->second.pid;
}

// Blocks until the worker ends and returns its status, or -1 when none was started or it was
// already reaped.
int Instance::waitWorker(const std::string& program) const {
    std::lock_guard<std::mutex> hold(workersLock_);
    int status = -1;
    auto it = workers_.find(program);
    if (it != workers_.end()) reap(it->second, &status, true);
    return status;
}

// The worker's socket and errPath are copied and the lock released before any I/O, so requests to
// the workers can overlap.
CgiResult Instance::fastcgi(const std::string& program, const Env& given, const std::string& body,
                            const std::function<void()>& beforeLastByte) const {
    Env env = cgiEnvironment(given, body);
    std::string socket, errPath;
    {
        std::lock_guard<std::mutex> hold(workersLock_);
        const Worker& w = worker(program);
        socket = w.socket;
        errPath = w.errPath;
    }
    std::error_code ec;
    const std::size_t errBefore = fs::file_size(errPath, ec);

    std::string wire, params;
    // Role 1 is responder, and flags 0 ask the worker to close the connection after the request.
    putRecords(wire, BEGIN_REQUEST, std::string("\0\1\0\0\0\0\0\0", 8));  // responder, close after
    for (const auto& [k, v] : env) {
        putLength(params, k.size());
        putLength(params, v.size());
        params += k + v;
    }
    // Each stream ends with an empty record, so PARAMS and STDIN get one even when they carry
    // nothing.
    if (!params.empty()) putRecords(wire, PARAMS, params);
    putRecords(wire, PARAMS, "");
    if (!body.empty()) putRecords(wire, STDIN, body);
    putRecords(wire, STDIN, "");

    CgiResult r;
    int fd = connectUnix(socket);
    // One retry: the dead worker is waited for and a new one started before connecting again.
    if (fd < 0) {
        // A worker ending after a fatal error closes its socket first.
        std::lock_guard<std::mutex> hold(workersLock_);
        reap(workers_[program], nullptr, true);
        socket = worker(program).socket;
        fd = connectUnix(socket);
        if (fd < 0) throw std::runtime_error("cannot connect to " + socket);
    }
    bool ended = false;
    // The end of the body record and the empty record after it come last.
    std::size_t cut = beforeLastByte && !body.empty() ? wire.size() - 8 - 1 : wire.size();
    bool sent = writeAll(fd, wire.substr(0, cut));
    if (sent && cut < wire.size()) {
        beforeLastByte();
        sent = writeAll(fd, wire.substr(cut));
    }
    if (sent) {
        unsigned char header[8];
        while (!ended && readAll(fd, reinterpret_cast<char*>(header), 8)) {
            // The length is the content length plus the padding in header[6]; the padding is read
            // so the next header lines up, then dropped.
            std::string content(static_cast<std::size_t>(header[4] << 8 | header[5]) + header[6], '\0');
            if (!readAll(fd, content.data(), content.size())) break;
            content.resize(content.size() - header[6]);
            if (header[1] == STDOUT) r.out += content;
            else if (header[1] == STDERR) r.err += content;
            else if (header[1] == END_REQUEST && content.size() >= 4) {
                const auto* b = reinterpret_cast<const unsigned char*>(content.data());
                // appStatus is the first four content bytes of END_REQUEST, big-endian.
                r.status = static_cast<int>(static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]);
                ended = true;
            }
        }
    }
    ::close(fd);
    // No end of the request: the worker died in it, and how is the status.
    if (!ended) {
        // With no END_REQUEST, this waits for the worker to exit, and its exit status or 128 plus
        // signal becomes r.status.
        std::lock_guard<std::mutex> hold(workersLock_);
        reap(workers_[program], &r.status, true);
    }
    std::string err = slurp(errPath);
    // Only stderr the worker appended since this request began is added.
    if (err.size() > errBefore) r.err += err.substr(errBefore);
    return r;
}

CgiResult Instance::admin(const Fields& fields, const Env& env) const {
    return run(tervioBin(), env, formBody(fields));
}

// The hidden fields are appended after the caller's, and tvHidePass carries a login token obtained
// through token().
CgiResult Instance::asAdmin(const std::string& form, Fields fields, const std::string& special,
                            const std::string& password) const {
    fields.push_back({"tvHideForm", form});
    fields.push_back({"tvHideUser", "administrator"});
    fields.push_back({"tvHidePass", token("administrator", password)});
    fields.push_back({"tvHideSpecial", special});
    return admin(fields);
}

// Each "$y$" hash runs to the next tab, newline or end. It is replaced by zakodHeslo2 of a
// password that matches it, a later match overriding an earlier one; unmatched hashes and all
// other text stay as they are.
std::string asDigests(const std::string& text, const std::vector<std::string>& passwords) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t hash = text.find("$y$", at);
        if (hash == std::string::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, hash - at);
        std::size_t end = text.find_first_of("\t\n", hash);
        if (end == std::string::npos) end = text.size();
        const std::string stored = text.substr(hash, end - hash);
        std::string shown = stored;
        for (const std::string& p : passwords)
            if (passwordMatches(p.c_str(), stored)) shown = zakodHeslo2(p.c_str());
        out += shown;
        at = end;
    }
    return out;
}

std::string hiddenPass(const std::string& page) {
    const std::string mark = "name=\"tvHidePass\" value=\"";
    const std::size_t at = page.find(mark);
    if (at == std::string::npos) return "";
    const std::size_t from = at + mark.size();
    // With no closing quote, find gives npos and substr runs to the end of the page.
    return page.substr(from, page.find('"', from) - from);
}

// A failed login returns "" before caching, so failures are retried on every call. The lock is not
// held during run, so two threads may both log in and the last one's token is kept.
std::string Instance::token(const std::string& user, const std::string& password) const {
    {
        std::lock_guard<std::mutex> hold(tokensLock_);
        auto kept = tokens_.find({user, password});
        if (kept != tokens_.end()) return kept->second;
    }
    const bool admin = user == "administrator";
    Fields fields = {{"heslo", password}};
    if (!admin) fields.push_back({"login_zona", user});
    // The administrator logs in through QUERY_STRING "administrator", and a zone through the
    // login_zona field.
    CgiResult r = run(tervioBin(), {{"QUERY_STRING", admin ? "administrator" : ""}}, formBody(fields));
    if (r.out.find("<TITLE>List of Campaigns</TITLE>") == std::string::npos) return "";
    std::string t = hiddenPass(r.out);
    std::lock_guard<std::mutex> hold(tokensLock_);
    tokens_[{user, password}] = t;
    return t;
}

std::string Instance::setupCode() const {
    // When setup.code is absent, tervio is run once with no request; trailing newlines are
    // removed, and a file still missing reads as "".
    if (!fs::exists(dir_ / "setup.code")) run(tervioBin(), {});
    std::string code = readFile(dir_ / "setup.code");
    while (!code.empty() && code.back() == '\n') code.pop_back();
    return code;
}

// Cleared tokens make the next token() call log in again.
void Instance::forgetTokens() const {
    std::lock_guard<std::mutex> hold(tokensLock_);
    tokens_.clear();
}

// A missing logins.dat is not an error for fs::remove; other failures throw.
void Instance::forgetFailedLogins() const { fs::remove(dataFile("logins.dat")); }

void Instance::init() const {
    run(tervioBin(), {});
}

namespace {

// The members by name, written down here apart from the program's own field
// table, so the tests do not take the program's word for it.
struct Member {
    // offset and width come from offsetof and sizeof; text separates strings from integers, and
    // isSigned picks how a number is parsed.
    const char* name;
    std::size_t offset, width;
    bool text, isSigned;
};

#define TEXT(m) {#m, offsetof(Kampan, m), sizeof(Kampan::m), true, false}
#define UNSIGNED(m) {#m, offsetof(Kampan, m), sizeof(Kampan::m), false, false}
#define SIGNED(m) {#m, offsetof(Kampan, m), sizeof(Kampan::m), false, true}
const Member MEMBERS[] = {
    SIGNED(Zmena), UNSIGNED(stav_vypnout), TEXT(nazev), SIGNED(start), SIGNED(Vytvoreno),
    UNSIGNED(ukoncit), UNSIGNED(druh), TEXT(zona), TEXT(skupina), TEXT(oblast), UNSIGNED(vaha),
    UNSIGNED(CelkemZobr), UNSIGNED(CelkemKlik), SIGNED(PosledniZobr), UNSIGNED(MaxDen),
    UNSIGNED(DnesZobr), TEXT(UrlSite), TEXT(UrlBanners), SIGNED(SSISirka), SIGNED(SSIVyska),
    UNSIGNED(SSIBorder), TEXT(SSIAlt), TEXT(SSIText), TEXT(SSIPredT), TEXT(SSIZaT),
    TEXT(SSIRawMode), UNSIGNED(SSIRawModeAno), TEXT(poznamka), TEXT(email),
};
#undef TEXT
#undef UNSIGNED
#undef SIGNED

}  // namespace

// Text members are zeroed, then given at most width-1 bytes, so they are always terminated: width
// 8 and "abcdefghij" give "abcdefg". One-byte members keep the low byte, so "300" gives 44. Other
// integers are written as four bytes.
void setMember(Kampan& k, const std::string& member, const std::string& value) {
    for (const Member& m : MEMBERS) {
        if (member != m.name) continue;
        char* at = reinterpret_cast<char*>(&k) + m.offset;
        if (m.text) {
            std::memset(at, 0, m.width);
            std::memcpy(at, value.data(), std::min(value.size(), m.width - 1));
        } else if (m.width == 1) {
            *reinterpret_cast<uint8_t*>(at) = static_cast<uint8_t>(std::stoll(value));
        } else {
            const uint32_t v = m.isSigned ? static_cast<uint32_t>(static_cast<int32_t>(std::stoll(value)))
                                          : static_cast<uint32_t>(std::stoull(value));
            std::memcpy(at, &v, sizeof v);
        }
        return;
    }
    // An unknown member name throws invalid_argument; a non-numeric value for a number throws from
    // stoll or stoull.
    throw std::invalid_argument("no record member " + member);
}

Kampan makeKampan(const std::string& name, const std::string& zone, const Fields& overrides) {
    Kampan k{};
    int32_t now = static_cast<int32_t>(std::time(nullptr));
    k.Zmena = now;
    k.Vytvoreno = now - 10;
    k.start = now - 10;
    k.druh = 1;
    k.ukoncit = 1000000;
    k.vaha = 5;
    k.SSIBorder = 1;
    setField(k.nazev, name.c_str());
    setField(k.zona, zone.c_str());
    setField(k.UrlSite, ("http://example.com/" + name).c_str());
    setField(k.UrlBanners, ("http://img.example.com/" + name + ".gif").c_str());
    for (const auto& [member, value] : overrides) setMember(k, member, value);
    return k;
}

}  // namespace tvtest

// Test support: a temporary Tervio instance (working directory with
// tervio.conf and a data directory) and runs of the built CGI programs in it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/kampan.h"

namespace tvtest {

namespace fs = std::filesystem;

using Fields = std::vector<std::pair<std::string, std::string>>;
using Env = std::map<std::string, std::string>;

struct CgiResult {
    int status = -1;      // exit status (128 + signal when killed); through
                          // FastCGI the application status of the request
    std::string out;      // standard output: the answer
    std::string err;      // standard error
    // The answer body after the CGI header block ("\n\n").
    std::string body() const;
    bool has(const std::string& text) const { return out.find(text) != std::string::npos; }
};

// application/x-www-form-urlencoded
std::string urlEncode(const std::string& text);
std::string formBody(const Fields& fields);

// Windows-1250 bytes written as UTF-8 text in the source, for readable asserts.
std::string cp1250(const std::string& utf8);

class Instance {
public:
    // A fresh directory with data/ and, unless conf is false, a tervio.conf
    // whose data directory is "./data/".
    explicit Instance(bool conf = true);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const fs::path& dir() const { return dir_; }
    fs::path data() const { return dir_ / "data"; }
    fs::path dataFile(const std::string& name) const { return data() / name; }

    // tervio.conf with the given lines 2..14 (missing ones get defaults),
    // and the optional lines after them up to the last one given.
    void writeConf(const std::map<int, std::string>& lines = {});
    void writeFile(const fs::path& path, const std::string& content) const;
    std::string readFile(const fs::path& path) const;
    bool exists(const fs::path& path) const { return fs::exists(path); }

    // Campaign file helpers.
    std::vector<Kampan> records() const;
    void writeRecords(const std::vector<Kampan>& records) const;

    // Runs a program with a CGI environment (SCRIPT_NAME, REMOTE_ADDR,
    // TZ=UTC and the sanitizer options are filled in unless given) in the
    // instance directory; the body goes to stdin as a POST when not empty.
    // With TERVIO_TEST_VIA=fastcgi in the environment, tvklik and tvbanner
    // answer through fastcgi() instead.
    CgiResult run(const std::string& program, const Env& env, const std::string& body = "") const;
    // The same request sent over a FastCGI connection to the program's
    // worker: one per program and instance, started on first use (and again
    // after it ended) listening on a Unix socket in the instance directory,
    // which is its working directory. err is what it wrote to stderr meanwhile.
    // beforeLastByte, when given, runs while the worker waits for the last
    // byte of the body (which must not be empty).
    CgiResult fastcgi(const std::string& program, const Env& env, const std::string& body = "",
                      const std::function<void()>& beforeLastByte = {}) const;
    // The process id of the program's worker, -1 when none runs.
    pid_t workerPid(const std::string& program) const;
    // Waits for the program's worker to end; its exit status (128 + signal).
    int waitWorker(const std::string& program) const;
    // POST of form fields to tervio.
    CgiResult admin(const Fields& fields, const Env& env = {}) const;
    // Logs in through the login page (the administrator's for
    // "administrator", else the zone's) and returns the session token that
    // its answer carries in tvHidePass; empty when the login is refused.
    // Kept per user and password: a later call returns the same token.
    std::string token(const std::string& user = "administrator", const std::string& password = "mirtel") const;
    // Forgets the kept tokens (after a logout, a new secret or data).
    void forgetTokens() const;
    // The first run's setup code (setup.code beside tervio.conf), made by a
    // first visit when there is none yet.
    std::string setupCode() const;
    // The same with the administrator's session (logged in with the
    // password "mirtel" unless given, see token()) and a form name.
    CgiResult asAdmin(const std::string& form, Fields fields = {}, const std::string& special = "",
                      const std::string& password = "mirtel") const;
    // Creates the data files and pass.adm as a first request does.
    void init() const;
    // Drops the record of failed logins, for tests that fail on purpose more
    // often than one address may.
    void forgetFailedLogins() const;

private:
    struct Worker {
        pid_t pid = -1;
        std::string socket;  // path of its listening socket
        std::string errPath;  // its standard error
    };
    Env cgiEnvironment(const Env& given, const std::string& body) const;
    Worker& worker(const std::string& program) const;
    // Whether the worker still runs; when it ended, status gets how.
    bool reap(Worker& w, int* status = nullptr, bool wait = false) const;

    fs::path dir_;
    mutable std::mutex workersLock_;  // tests send requests from several threads
    mutable std::map<std::string, Worker> workers_;
    mutable std::mutex tokensLock_;
    mutable std::map<std::pair<std::string, std::string>, std::string> tokens_;
};

// Whether tvklik and tvbanner are run through FastCGI (TERVIO_TEST_VIA=fastcgi).
bool viaFastCgi();

// Sets a record member by its name: a text member gets the text, a number
// member the decimal value. Form field names of the editor are member names,
// so a list of form values is a list of overrides.
void setMember(Kampan& k, const std::string& member, const std::string& value);

// A live, showable campaign with the editor's defaults; `overrides` are
// applied in order after them.
Kampan makeKampan(const std::string& name, const std::string& zone = "", const Fields& overrides = {});

std::string tervioBin();
std::string tvklikBin();
std::string tvbannerBin();

// `text` (a zone list, pass.adm) with every stored password hash ("$y$...")
// replaced by the old digest of the one of `passwords` it was made from, so
// a list can be compared with one written in digests.
std::string asDigests(const std::string& text, const std::vector<std::string>& passwords);

// The value of the hidden field tvHidePass in a page; empty when it has none.
std::string hiddenPass(const std::string& page);

}  // namespace tvtest

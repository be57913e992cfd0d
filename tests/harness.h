// Test support: a temporary Tervio instance (working directory with
// tervio.conf and a data directory) and runs of the built CGI programs in it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/kampan.h"

namespace tvtest {

namespace fs = std::filesystem;

using Fields = std::vector<std::pair<std::string, std::string>>;
using Env = std::map<std::string, std::string>;

struct CgiResult {
    int status = -1;      // exit status (128 + signal when killed)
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

    // tervio.conf with the given lines 2..14 (missing ones get defaults).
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
    CgiResult run(const std::string& program, const Env& env, const std::string& body = "") const;
    // POST of form fields to tervio.
    CgiResult admin(const Fields& fields, const Env& env = {}) const;
    // The same with the administrator's credentials (password "mirtel"
    // unless given) and a form name.
    CgiResult asAdmin(const std::string& form, Fields fields = {}, const std::string& special = "",
                      const std::string& password = "mirtel") const;
    // Creates the data files and pass.adm as a first request does.
    void init() const;
    // Drops the record of failed logins, for tests that fail on purpose more
    // often than one address may.
    void forgetFailedLogins() const;

private:
    fs::path dir_;
};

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

}  // namespace tvtest

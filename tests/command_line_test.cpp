// The five programs' command lines, end to end through the built binaries:
// --help, --version, the usage for anything else, and the refusals of the
// tools (root on another user's data directory, an empty import) and of
// --listen (an address it cannot parse, root without --user).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <hiredis/hiredis.h>

#include "common/kampan.h"
#include "common/redis_store.h"
#include "tests/harness.h"
#include "tests/redis_server.h"

using namespace tvtest;

namespace {

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

std::string binary(const std::string& program) { return fs::path(tervioBin()).parent_path() / program; }

std::string slurp(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Starts the program with `args` in `dir` with a small environment (no
// GATEWAY_INTERFACE: a shell's, not a web server's); stdout and stderr go
// to the given files.
pid_t start(const fs::path& dir, const std::string& program, const std::vector<std::string>& args, const Env& env,
            const fs::path& out, const fs::path& err) {
    std::vector<std::string> words = {binary(program)};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = {"PATH=/usr/bin:/bin", "TZ=UTC"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(keep)) envStrings.push_back(std::string(keep) + "=" + v);
    for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv, envp;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        for (std::string& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        int in = ::open("/dev/null", O_RDONLY);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || o < 0 || e < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

ProgramRun run(const fs::path& dir, const std::string& program, const std::vector<std::string>& args, const Env& env = {}) {
    const fs::path scratch = fs::temp_directory_path() / ("tvcmd-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    const fs::path out = scratch / "out", err = scratch / "err";
    ProgramRun r;
    int status = 0;
    ::waitpid(start(dir, program, args, env, out, err), &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove_all(scratch);
    return r;
}

// Every file below the directory with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        files[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? slurp(e.path()) : "(not a file)";
    return files;
}

const std::vector<std::string> PROGRAMS = {"tervio", "tvklik", "tvbanner", "tvdrain", "tvstore"};

class CommandLines : public WithRedis {
protected:
    // An instance on the shared store with one campaign in it and `lines`
    // visit lines waiting to be drained.
    void SetUpInstance(Instance& in, long lines = 3) const {
        in.writeConf();
        std::ofstream(in.dir() / "tervio.conf", std::ios::app) << "\n" << address() << "\n";
        RedisCampaignStore store;
        store.use(address());
        const Kampan k = makeKampan("a", "", {{"UrlSite", "http://a.example/"}, {"DnesZobr", "5"}});
        ASSERT_TRUE(store.replaceAll(std::string(reinterpret_cast<const char*>(&k), sizeof k)).ok());
        for (long i = 0; i < lines; ++i) {
            Reply r;
            ASSERT_TRUE(connection()
                            .command({"XADD", redis_keys::HITS, "*", "f", "a.hit", "l",
                                      "1700000000\tR\t10.0.0.1\t/img/a.gif\t0\tp\t0.000100 s\t\n"},
                                     r)
                            .ok());
        }
    }
};

// --help and --version answer on stdout and do nothing else; anything the
// program does not know gets the usage on stderr and exit code 2, also
// doing nothing: no file is made, no line is drained, no socket made.
TEST_F(CommandLines, HelpVersionAndUsageDoNothingElse) {
    Instance in;
    SetUpInstance(in);
    const auto before = snapshot(in.dir());
    struct Case {
        std::string program;
        std::vector<std::string> args;
        int status;
        std::string out;  // stdout begins with it ("" : stdout empty)
        std::string err;  // stderr holds it ("" : stderr empty)
    };
    std::vector<Case> cases;
    for (const std::string& p : PROGRAMS) {
        cases.push_back({p, {"--help"}, 0, "Usage: " + p + " [OPTION]...", ""});
        cases.push_back({p, {"--version"}, 0, p + " " TERVIO_VERSION "\n", ""});
        cases.push_back({p, {"--bogus"}, 2, "", "unknown option --bogus"});
        cases.push_back({p, {"-h"}, 2, "", "unknown option -h"});
        cases.push_back({p, {"--help=yes"}, 2, "", "--help takes no value"});
    }
    const std::string sock = "unix:" + (in.dir() / "s.sock").string();
    const std::vector<Case> more = {
        {"tvklik", {"--listen", "bogus"}, 2, "", "--listen: not unix:PATH"},
        {"tvbanner", {"--listen", "unix:"}, 2, "", "--listen: not unix:PATH"},
        {"tvklik", {"--listen", "127.0.0.1:70000"}, 2, "", "--listen: not unix:PATH"},
        {"tvklik", {"--listen", "127.0.0.1:"}, 2, "", "--listen: not unix:PATH"},
        {"tvbanner", {"--listen"}, 2, "", "--listen needs a value (ADDRESS)"},
        {"tvklik", {"--mode", "0660"}, 2, "", "--mode goes with --listen"},
        {"tvbanner", {"--user", "nobody"}, 2, "", "--user goes with --listen"},
        {"tvbanner", {"--listen", "127.0.0.1:9", "--mode", "0660"}, 2, "", "--mode: only for a socket"},
        {"tvklik", {"--listen", sock, "--mode", "999"}, 2, "", "--mode: not an octal mode"},
        {"tvklik", {"--listen", sock, "--mode", "01777"}, 2, "", "--mode: not an octal mode"},
        {"tvklik", {"--listen", sock, "--user", "no-such-user-tv"}, 2, "", "--user: no such user: no-such-user-tv"},
        {"tvklik", {"--listen", sock, "--user", "nobody", "--group", "no-such-group-tv"}, 2, "",
         "--group: no such group: no-such-group-tv"},
        {"tvbanner", {"words"}, 2, "", "unexpected words"},
        {"tervio", {"--listen", sock}, 2, "", "unknown option --listen"},
        {"tervio", {"--as-root"}, 2, "", "--as-root goes with --reset-daily"},
        {"tvdrain", {"now"}, 2, "", "unexpected now"},
        {"tvstore", {}, 2, "", "missing import|export"},
        {"tvstore", {"sideways"}, 2, "", "not import, export or admin: sideways"},
        {"tvstore", {"import", "extra"}, 2, "", "unexpected extra"},
        {"tvstore", {"import", "export"}, 2, "", "unexpected export"},
        {"tvstore", {"export", "--force"}, 2, "", "--force goes with import"},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    for (const Case& c : cases) {
        std::string line = c.program;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        const ProgramRun r = run(in.dir(), c.program, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.out.empty())
            EXPECT_EQ(r.out, "");
        else
            EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.program + ": " + c.err), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Usage: " + c.program + " [OPTION]..."), r.err.find('\n') + 1) << r.err;
        }
        if (c.args == std::vector<std::string>{"--help"}) {
            for (const char* says : {"--help", "--version", "TERVIO_CONF"})
                EXPECT_NE(r.out.find(says), std::string::npos);
            // Lines for a terminal and a manual page as they stand.
            std::size_t from = 0;
            for (std::size_t end; (end = r.out.find('\n', from)) != std::string::npos; from = end + 1)
                EXPECT_LE(end - from, 79u) << r.out.substr(from, end - from);
        }
        EXPECT_EQ(snapshot(in.dir()), before);
        EXPECT_EQ(streamLength(), 3);
    }
    // The same instance drains when asked to (made the store's administration
    // first): the waiting lines were there to be drained.
    ASSERT_EQ(run(in.dir(), "tvstore", {"admin"}).status, 0);
    const ProgramRun drained = run(in.dir(), "tvdrain", {});
    EXPECT_EQ(drained.status, 0) << drained.err;
    EXPECT_EQ(drained.out, "3\n");
    EXPECT_EQ(streamLength(), 0);
}

// A web server's CGI request may hand the words of its query as arguments:
// they are not options, the request is answered.
TEST_F(CommandLines, ACgiRequestsArgumentsAreNoOptions) {
    Instance in;
    SetUpInstance(in, 0);
    const ProgramRun r = run(in.dir(), "tvklik", {"--help"},
                      {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "--help"},
                       {"REMOTE_ADDR", "10.0.0.9"}, {"SCRIPT_NAME", "/cgi-bin/tvklik"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Usage"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Location: "), std::string::npos) << r.out;
}

// tervio --reset-daily: what the "Null Daily Display" button does, silent
// when it succeeds; a failure says what and where on stderr.
TEST_F(CommandLines, ResetDailyFromTheCommandLine) {
    Instance in;
    in.writeConf();
    in.writeRecords({makeKampan("a", "", {{"DnesZobr", "7"}, {"CelkemZobr", "9"}}),
                     makeKampan("b", "", {{"DnesZobr", "3"}})});
    const ProgramRun r = run(in.dir(), "tervio", {"--reset-daily"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::vector<Kampan> after = in.records();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].DnesZobr, 0u);
    EXPECT_EQ(after[1].DnesZobr, 0u);
    EXPECT_EQ(after[0].CelkemZobr, 9u);

    // Found through TERVIO_CONF from another working directory.
    Instance elsewhere(false);
    in.writeRecords({makeKampan("a", "", {{"DnesZobr", "4"}})});
    in.writeConf({{3, in.data().string() + "/"}});
    const ProgramRun named = run(elsewhere.dir(), "tervio", {"--reset-daily"}, {{"TERVIO_CONF", (in.dir() / "tervio.conf").string()}});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(in.records().at(0).DnesZobr, 0u);

    // A campaign file that cannot be opened: named on stderr and in the event log, nothing made.
    fs::remove(in.dataFile("kampane.dat"));
    const ProgramRun failed = run(in.dir(), "tervio", {"--reset-daily"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("tervio: " + in.data().string() + "/kampane.dat: No such file or directory"),
              std::string::npos)
        << failed.err;
    EXPECT_NE(in.readFile(in.dataFile("tervio.log")).find("ERROR"), std::string::npos);
    EXPECT_FALSE(in.exists(in.dataFile("kampane.dat")));

    // No configuration there: the path it looked for.
    const ProgramRun none = run(elsewhere.dir(), "tervio", {"--reset-daily"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("tervio: cannot read the configuration tervio.conf: No such file or directory"),
              std::string::npos)
        << none.err;
}

// tvstore import of an empty kampane.dat (every new host has one) would
// empty the store: refused without --force, the store's records stay.
TEST_F(CommandLines, AnEmptyImportIsRefusedWithoutForce) {
    Instance in;
    SetUpInstance(in, 0);
    const std::string records = storedRecords();
    ASSERT_EQ(records.size(), sizeof(Kampan));
    in.writeFile(in.dataFile("kampane.dat"), "");
    const ProgramRun refused = run(in.dir(), "tvstore", {"import"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("holds no records"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(in.dataFile("kampane.dat").filename().string()), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(storedRecords(), records);
    const ProgramRun forced = run(in.dir(), "tvstore", {"import", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.out, "0\n");
    EXPECT_EQ(storedRecords(), "");
}

// As root on a data directory that another user owns, the tools refuse (the
// files they would make, such as drain.lck, would be root's and stop that
// user's later runs) unless given --as-root. CI runs as root.
TEST_F(CommandLines, TheToolsRefuseRootOnAnotherUsersData) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    Instance in;
    SetUpInstance(in);
    in.writeRecords({makeKampan("a")});
    for (const auto& e : fs::recursive_directory_iterator(in.data())) ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(in.data().c_str(), 65534, 65534), 0);
    const auto before = snapshot(in.dir());
    const std::string owner = ::getpwuid(65534) ? ::getpwuid(65534)->pw_name : "65534";
    for (const auto& [program, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"tvdrain", {}}, {"tvstore", {"import"}}, {"tvstore", {"export"}}, {"tervio", {"--reset-daily"}}}) {
        SCOPED_TRACE(program);
        const ProgramRun r = run(in.dir(), program, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(program + ": Refusing to run as root on a data directory owned by " + owner),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("--as-root"), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(in.dir()), before);
        EXPECT_EQ(streamLength(), 3);
    }
    // Told, it drains into this host's hit logs (made the store's administration first).
    ASSERT_EQ(run(in.dir(), "tvstore", {"admin", "--as-root"}).status, 0);
    const ProgramRun told = run(in.dir(), "tvdrain", {"--as-root"});
    EXPECT_EQ(told.status, 0) << told.err;
    EXPECT_EQ(streamLength(), 0);
}

// --listen unix:PATH as root: refused without --user; with --user, --group
// and --mode the socket is the user's with that mode and the worker serves
// as that user.
TEST(ListenSocket, RootGivesTheSocketAwayAndServesAsTheUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    Instance in;
    const fs::path socket = in.dir() / "run" / "tvklik.sock";
    fs::create_directories(socket.parent_path());
    const ProgramRun refused = run(in.dir(), "tvklik", {"--listen", "unix:" + socket.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("tvklik: refusing to serve as root: give the web server's user with --user"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(socket));

    const group* nogroup = ::getgrgid(65534);
    const std::string groupName = nogroup ? nogroup->gr_name : "65534";
    const pid_t pid = start(in.dir(), "tvklik",
                            {"--listen", "unix:" + socket.string(), "--user", "65534", "--group", groupName, "--mode",
                             "0660"},
                            {}, in.dir() / "out", in.dir() / "err");
    struct stat st{};
    std::string uid;
    for (int i = 0; i < 500; ++i) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Uid:", 0) == 0) uid = line;
        if (::lstat(socket.c_str(), &st) == 0 && uid.find("\t65534\t65534\t65534\t65534") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0) << slurp(in.dir() / "err");
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_NE(uid.find("\t65534\t65534\t65534\t65534"), std::string::npos) << uid;
}

}  // namespace

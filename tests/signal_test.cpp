// A web server ends a CGI program with SIGTERM when the visitor leaves. At
// whatever moment that comes, a click is counted together with its line or
// not at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness.h"

using namespace tvtest;

namespace {

// Forks and runs the click program in the instance's directory with only the given environment,
// plus any sanitizer options the test itself runs under. It returns the child's pid without
// waiting, so the caller can signal the child while it is still running.
pid_t startClick(const Instance& in, std::vector<std::string> env) {
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    // envp points into env's strings, so env must outlive the execve; both live in this frame.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The strings are built before the fork, so the child only calls open, dup2, chdir, execve and
    // _exit.
    std::string prog = tvklikBin(), dir = in.dir().string();
    char* argv[] = {prog.data(), nullptr};
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child's input, output and error streams go to /dev/null, so its answer never mixes
        // with the test's output.
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        // Exit codes 126 and 127 tell a failed chdir from a failed execve. _exit keeps the child
        // from running the parent's exit handlers.
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execve(prog.c_str(), argv, envp.data());
        ::_exit(127);
    }
    return pid;
}

// Gives 0 for a log that does not exist yet, so the first line to appear counts as growth.
long sizeOf(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

}  // namespace

TEST(Signals, SigtermNeverPartsACountFromItsLine) {
    Instance in;
    in.writeRecords({makeKampan("shop")});
    const fs::path hit = in.dataFile("shop.hit");
    const std::vector<std::string> env = {"QUERY_STRING=qc=shop&qspage=p", "REQUEST_METHOD=GET",
                                          "REMOTE_ADDR=10.0.0.1", "TZ=UTC"};
    // A fixed seed makes the random delays the same on every run.
    std::mt19937 rng(12345);
    int killed = 0;
    constexpr int CLICKS = 300;
    for (int i = 0; i < CLICKS; ++i) {
        long before = sizeOf(hit);
        pid_t pid = startClick(in, env);
        // Even clicks are killed after 0 to 19999 microseconds, odd ones as soon as the hit log
        // grows.
        if (i % 2 == 0) {
            // At a random moment of the program's life.
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        } else {
            // The moment its line appears: between the line and the count.
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // Busy-waits on the log's size. If no line appears within 5 seconds, the signal is
            // sent anyway.
            while (sizeOf(hit) == before && std::chrono::steady_clock::now() < give_up) {}
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Only children that died of the signal count as killed. Children that had already exited
        // are reaped as well.
        if (WIFSIGNALED(status)) ++killed;
    }
    std::string log = in.readFile(hit);
    std::size_t lineCount = 0;
    for (std::size_t from = 0, at; (at = log.find('\n', from)) != std::string::npos; from = at + 1) {
        ++lineCount;
        // Each complete line must hold exactly 7 tabs, that is 8 fields.
        EXPECT_EQ(std::count(log.begin() + static_cast<long>(from), log.begin() + static_cast<long>(at), '\t'), 7);
    }
    // A line cut off at the end would have no newline and would escape the count above.
    EXPECT_TRUE(log.empty() || log.back() == '\n');
    // The campaign's click total must equal the number of lines: every line has its count and
    // every count its line.
    EXPECT_EQ(in.records()[0].CelkemKlik, lineCount) << killed << " of " << CLICKS << " ended by the signal";
    // At least one signal must have landed while a program was running, or the run proves nothing.
    EXPECT_GT(killed, 0);
}

// tvklik and tvbanner as FastCGI workers: one worker answers request after
// request with nothing of one reaching the next, sees the files as they are
// at each request, and ends cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/kampan.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

std::string locationOf(const CgiResult& r) {
    std::size_t at = r.out.find("Location: ");
    if (at == std::string::npos) return "";
    return r.out.substr(at + 10, r.out.find('\n', at) - at - 10);
}

// An instance with the campaigns and the (empty) non-SSI log a click reads.
void withCampaigns(Instance& in, const std::vector<Kampan>& campaigns) {
    in.writeRecords(campaigns);
    in.writeFile(in.dataFile("nonssi.log"), "");
}

CgiResult click(const Instance& in, const std::string& query, Env env = {}) {
    env["QUERY_STRING"] = query;
    env["SCRIPT_NAME"] = "/cgi-bin/tvklik";
    return in.fastcgi(tvklikBin(), env);
}

CgiResult show(const Instance& in, const std::string& query, Env env = {}) {
    env["QUERY_STRING"] = query;
    env["SCRIPT_NAME"] = "/cgi-bin/tvbanner";
    return in.fastcgi(tvbannerBin(), env);
}

// Whether the process sits in a read(2) (the worker waiting for the rest of
// a request), from /proc/PID/syscall.
bool inRead(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return f >> number && number == SYS_read;
}

}  // namespace

TEST(FastCgi, NoFieldCookieOrCampaignReachesTheNextRequest) {
    Instance in;
    in.writeConf({{7, "http://general.example/"}});
    withCampaigns(in, {makeKampan("a", "z1"), makeKampan("b", "z2")});

    // A click that names a campaign, then one that names none.
    EXPECT_EQ(locationOf(click(in, "qc=a&qspage=p1")), "http://example.com/a");
    const pid_t worker = in.workerPid(tvklikBin());
    ASSERT_GT(worker, 0);
    EXPECT_EQ(locationOf(click(in, "qspage=p2", {{"REMOTE_ADDR", "10.9.9.9"}})), "http://general.example/");
    EXPECT_EQ(in.workerPid(tvklikBin()), worker);
    EXPECT_EQ(in.records()[0].CelkemKlik, 1u);

    // A zone and a cookie, then neither: the next display may be any
    // campaign and is the visitor's first.
    CgiResult first = show(in, "page=p&zona=z1", {{"HTTP_COOKIE", "a=5"}});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(first.has("Set-Cookie: a=6;")) << first.out;
    const pid_t shower = in.workerPid(tvbannerBin());
    for (int i = 0; i < 40; ++i) {
        CgiResult r = show(in, "page=p");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.has("Set-Cookie: a=1;") || r.has("Set-Cookie: b=1;")) << r.out;
    }
    EXPECT_GT(in.records()[1].CelkemZobr, 0u) << "the zone of the first display stayed";
    EXPECT_EQ(in.workerPid(tvbannerBin()), shower);
}

TEST(FastCgi, BrokenBodyThenFieldsOnTheSameWorker) {
    Instance in;
    in.writeConf({{7, "http://general.example/"}});
    withCampaigns(in, {makeKampan("a")});
    Env post = {{"SCRIPT_NAME", "/cgi-bin/tvklik"}, {"REMOTE_ADDR", "10.8.8.8"}};
    struct { const char* what; std::string body; std::string length; const char* location; } cases[] = {
        {"a body shorter than its length", "qc=a", "400", "http://general.example/"},
        {"fields", "qc=a&qspage=x", "", "http://example.com/a"},
        {"a body over 4 MiB", "qc=a&qspage=" + std::string((4u << 20) + 1, 'x'), "", "http://general.example/"},
        {"fields again", "qc=a", "", "http://example.com/a"},
        {"no body", "", "", "http://general.example/"},
    };
    pid_t worker = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Env env = post;
        if (!c.length.empty()) env["CONTENT_LENGTH"] = c.length;
        CgiResult r = in.fastcgi(tvklikBin(), env, c.body);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(locationOf(r), c.location) << r.out;
        if (worker < 0) worker = in.workerPid(tvklikBin());
        EXPECT_EQ(in.workerPid(tvklikBin()), worker);
    }
}

TEST(FastCgi, EachRequestReadsTheConfigurationAndCampaignFileAsTheyAreThen) {
    Instance in;
    withCampaigns(in, {makeKampan("a")});
    for (const char* url : {"http://first.example/", "http://second.example/"}) {
        in.writeConf({{7, url}});
        EXPECT_EQ(locationOf(click(in, "qc=nobody")), url);
    }
    // The campaign file replaced by a rename (as packing does): the next
    // display chooses and counts in the new file.
    show(in, "page=p");
    Instance other;
    other.writeRecords({makeKampan("b")});
    std::filesystem::copy_file(other.dataFile("kampane.dat"), in.dataFile("kampane.new"));
    std::filesystem::rename(in.dataFile("kampane.new"), in.dataFile("kampane.dat"));
    CgiResult r = show(in, "page=p");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has("Set-Cookie: b=1;")) << r.out;
    ASSERT_EQ(in.records().size(), 1u);
    EXPECT_EQ(in.records()[0].CelkemZobr, 1u);
}

TEST(FastCgi, AFailedRequestIsAnsweredAndTheNextOneServed) {
    Instance in;
    withCampaigns(in, {makeKampan("a")});
    std::filesystem::remove(in.dataFile("kampane.dat"));
    CgiResult failed = click(in, "qc=a");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    in.writeRecords({makeKampan("a")});
    CgiResult next = click(in, "qc=a");
    EXPECT_EQ(next.status, 0) << next.err << next.out;
    EXPECT_EQ(locationOf(next), "http://example.com/a");
    EXPECT_EQ(in.records()[0].CelkemKlik, 1u);
}

TEST(FastCgi, SigtermEndsAnIdleWorkerAtOnce) {
    Instance in;
    withCampaigns(in, {makeKampan("a")});
    ASSERT_EQ(click(in, "qc=a").status, 0);
    pid_t worker = in.workerPid(tvklikBin());
    ASSERT_GT(worker, 0);
    ::kill(worker, SIGTERM);
    EXPECT_EQ(in.waitWorker(tvklikBin()), 0);
}

TEST(FastCgi, SigtermInARequestFinishesItThenEndsTheWorker) {
    Instance in;
    withCampaigns(in, {makeKampan("a")});
    ASSERT_EQ(click(in, "qc=a").status, 0);  // the worker is up and idle
    const pid_t worker = in.workerPid(tvklikBin());
    CgiResult r = in.fastcgi(tvklikBin(), {{"SCRIPT_NAME", "/cgi-bin/tvklik"}}, "qc=a&qspage=p", [&] {
        for (int i = 0; i < 1000 && !inRead(worker); ++i) ::usleep(10000);
        ::kill(worker, SIGTERM);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(locationOf(r), "http://example.com/a");
    EXPECT_EQ(in.records()[0].CelkemKlik, 2u);
    EXPECT_EQ(in.waitWorker(tvklikBin()), 0);
}

// Only a visit counts: HEAD requests and a browser's speculative fetches get
// the answer a visitor gets (HEAD: its header block alone) and change no
// counter and write no line, in both programs, as CGI and through a worker.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "common/visit.h"
#include "tests/campaign_fixtures.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

// The data files; the campaign lock file (which also carries the stamp of the
// records' state) is no data.
std::map<std::string, std::string> dataFiles(const Instance& in) {
    auto files = dataSnapshot(in);
    files.erase("kampane.lck");
    return files;
}

std::string headers(const CgiResult& r) {
    // The cookies' dates may fall on another second.
    const std::string block = r.out.substr(0, r.out.find("\n\n") + 2);
    return std::regex_replace(block, std::regex("expires=[^;\n]*"), "expires=-");
}

}  // namespace

TEST(Visit, PrefetchHeaderValues) {
    struct { const char* value; bool prefetch; } cases[] = {
        {"prefetch", true},        {"prefetch;prerender", true}, {" Prefetch ; anonymous-client-ip", true},
        {"prerender, prefetch", true}, {"", false},              {"prerender", false},
        {"prefetching", false},    {"no-prefetch", false},
    };
    for (auto c : cases) EXPECT_EQ(namesPrefetch(c.value), c.prefetch) << c.value;
}

// Each program x {HEAD, Sec-Purpose, Purpose} x {CGI, FastCGI}: the header
// block of a visit (checked against a visit afterwards), no body for HEAD,
// and every data file as it was.
TEST(Visit, HeadAndPrefetchCountNothingInEitherProgram) {
    struct Program { const char* name; std::string bin; const char* query; } programs[] = {
        {"fragment", tvbannerBin(), "page=p"},
        {"image", tvbannerBin(), "mode=img&page=p"},
        {"click", tvklikBin(), "qc=a&qspage=p"},
        {"click by slot", tvklikBin(), "qspage=p"},
    };
    struct Kind { const char* name; Env env; } kinds[] = {
        {"HEAD", {{"REQUEST_METHOD", "HEAD"}}},
        {"Sec-Purpose", {{"HTTP_SEC_PURPOSE", "prefetch;prerender"}}},
        {"Purpose", {{"HTTP_PURPOSE", "prefetch"}}},
    };
    for (bool worker : {false, true})
        for (const Program& p : programs)
            for (const Kind& kind : kinds) {
                SCOPED_TRACE(std::string(p.name) + " " + kind.name + (worker ? " FastCGI" : " CGI"));
                Instance in;
                in.writeRecords({makeKampan("a")});
                in.writeFile(in.dataFile("nonssi.log"), "");
                Env env = kind.env;
                env["QUERY_STRING"] = p.query;
                env["HTTP_COOKIE"] = "a=4; tvpage_p=a";
                const auto send = [&](const Env& e) { return worker ? in.fastcgi(p.bin, e) : in.run(p.bin, e); };
                const auto before = dataFiles(in);
                CgiResult r = send(env);
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(sameFiles(before, dataFiles(in)));
                EXPECT_EQ(in.records()[0].CelkemZobr + in.records()[0].CelkemKlik, 0u);

                Env visit = {{"QUERY_STRING", p.query}, {"HTTP_COOKIE", env["HTTP_COOKIE"]}};
                CgiResult v = send(visit);
                ASSERT_EQ(v.status, 0) << v.err;
                EXPECT_EQ(headers(r), headers(v));
                EXPECT_EQ(r.body(), std::string(kind.name) == "HEAD" ? "" : v.body());
                EXPECT_EQ(in.records()[0].CelkemZobr + in.records()[0].CelkemKlik, 1u);  // the visit counts
            }
}

// Which tervio.conf a program reads: the one TERVIO_CONF names (also as a
// FastCGI request's parameter), else the build's default when it has one,
// else the working directory's; never one found elsewhere, such as in the
// data directory or in a system directory that a plain build knows nothing of.
#include <gtest/gtest.h>

#include <string>

#include "common/settings.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

TEST(ConfLookup, NamedThenBuiltInThenWorkingDirectory) {
    struct Case {
        std::string named, builtIn, expected;
    };
    const Case cases[] = {
        {"", "", "tervio.conf"},
        {"/srv/a/tervio.conf", "", "/srv/a/tervio.conf"},
        {"", "/etc/tervio/tervio.conf", "/etc/tervio/tervio.conf"},
        {"/srv/a/tervio.conf", "/etc/tervio/tervio.conf", "/srv/a/tervio.conf"},
        {"rel/tervio.conf", "/etc/tervio/tervio.conf", "rel/tervio.conf"},
    };
    for (const Case& c : cases) EXPECT_EQ(confLookup(c.named, c.builtIn), c.expected) << c.named << " " << c.builtIn;
    // A build made from the sources (as this one, ./run's and the tests')
    // has no default: it never reads a system's /etc/tervio.
    EXPECT_STREQ(DEFAULT_CONF, "");
}

// A campaign of its own in an instance directory, the data directory named
// by its absolute path so that the file can be read from anywhere.
void instanceWith(Instance& in, const std::string& campaign) {
    in.writeConf({{3, in.data().string() + "/"}});
    in.writeRecords({makeKampan(campaign, "", {{"UrlBanners", "/img/" + campaign + ".gif"}})});
}

CgiResult display(const Instance& in, const Env& env, bool worker = false) {
    Env e = env;
    e["QUERY_STRING"] = "page=p";
    e["SCRIPT_NAME"] = "/cgi-bin/tvbanner";
    return worker ? in.fastcgi(tvbannerBin(), e) : in.run(tvbannerBin(), e);
}

TEST(ConfLookup, TervioConfWinsOverTheWorkingDirectorysFile) {
    Instance here, there;
    instanceWith(here, "here");
    instanceWith(there, "there");
    const std::string named = (there.dir() / "tervio.conf").string();
    EXPECT_TRUE(display(here, {}).has("/img/here.gif"));
    const CgiResult r = display(here, {{"TERVIO_CONF", named}});
    EXPECT_TRUE(r.has("/img/there.gif")) << r.out << r.err;
    // A worker: the request's parameter, and its own start-up environment
    // otherwise; the next request without it reads the working directory's again.
    EXPECT_TRUE(display(here, {{"TERVIO_CONF", named}}, true).has("/img/there.gif"));
    EXPECT_TRUE(display(here, {}, true).has("/img/here.gif"));
}

// A tervio.conf anywhere but where the lookup goes is not read: the
// administration of a directory without one shows the first run, and the
// setup code goes beside the file that TERVIO_CONF names.
TEST(ConfLookup, AFileInTheDataDirectoryIsIgnored) {
    Instance in(false);
    Instance other;
    instanceWith(other, "other");
    fs::copy_file(other.dir() / "tervio.conf", in.dataFile("tervio.conf"));
    const CgiResult first = in.admin({});
    EXPECT_TRUE(first.has("Setup code: ")) << first.out;
    EXPECT_TRUE(first.has((in.dir() / "setup.code").string())) << first.out;
    EXPECT_TRUE(fs::exists(in.dir() / "setup.code"));

    Instance empty(false);
    const std::string named = (empty.dir() / "tervio.conf").string();
    const CgiResult elsewhere = in.admin({}, {{"TERVIO_CONF", named}});
    EXPECT_TRUE(elsewhere.has((empty.dir() / "setup.code").string())) << elsewhere.out;
    EXPECT_TRUE(fs::exists(empty.dir() / "setup.code"));
    EXPECT_FALSE(in.exists(in.dataFile("setup.code")));

    const CgiResult login = in.admin({}, {{"TERVIO_CONF", (other.dir() / "tervio.conf").string()}});
    EXPECT_FALSE(login.has("Setup code: ")) << login.out;
    EXPECT_EQ(login.status, 0) << login.out;
}

}  // namespace

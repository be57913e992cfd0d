// A failure says what and where: the missing data directory or the
// configuration that cannot be read is named, with the system's reason, on
// standard error (the web server's error log) and on the administrator's
// page; nothing is made in its place.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/harness.h"

using namespace tvtest;

namespace {

std::map<std::string, std::string> snapshot(const Instance& in) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(in.dir()))
        files[fs::relative(e.path(), in.dir()).string()] = e.is_regular_file() ? in.readFile(e.path()) : "";
    return files;
}

TEST(FailureNames, AMissingDataDirectoryIsNamedByEveryProgram) {
    const std::string named = "Data directory not found (No such file or directory): ./data/";
    for (const std::string& program : {tvklikBin(), tvbannerBin(), tervioBin()}) {
        SCOPED_TRACE(program);
        Instance in;
        fs::remove_all(in.data());
        const auto before = snapshot(in);
        const CgiResult r = in.run(program, {{"QUERY_STRING", "qc=shop&page=p"}});
        EXPECT_EQ(r.status, 1);
        const std::string name = fs::path(program).filename().string();
        EXPECT_NE(r.err.find(name + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
        if (name == "tervio") EXPECT_TRUE(r.has("Error: " + named)) << r.out;
        else EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(in), before);
    }
}

// A tervio.conf that is there but cannot be read is no first run: the page
// names it and the first-run form (and its setup code) is not offered.
TEST(FailureNames, AnUnreadableConfigurationIsNamedNotReplaced) {
    Instance in(false);
    in.writeFile(in.dir() / "file", "");
    const std::string conf = (in.dir() / "file" / "tervio.conf").string();  // ENOTDIR, not ENOENT
    const auto before = snapshot(in);
    const CgiResult r = in.admin({}, {{"TERVIO_CONF", conf}});
    EXPECT_EQ(r.status, 1);
    const std::string named = "Unsuccessful attempt to read the configuration file (Not a directory): " + conf;
    EXPECT_TRUE(r.has("Error: " + named)) << r.out;
    EXPECT_FALSE(r.has("Setup code")) << r.out;
    EXPECT_NE(r.err.find("tervio: " + named), std::string::npos) << r.err;
    auto after = snapshot(in);  // and the event log of the default data directory
    EXPECT_NE(after["data/tervio.log"].find("(Not a directory): "), std::string::npos);
    EXPECT_NE(after["data/tervio.log"].find(conf), std::string::npos);
    after.erase("data/tervio.log");
    EXPECT_EQ(after, before);
}

}  // namespace

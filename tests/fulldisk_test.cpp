// A full disk and a count that cannot be written: a click or a display is
// counted together with its lines or not at all, and no piece of a line or
// of a list entry stays behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/harness.h"

using namespace tvtest;

namespace {

// A tmpfs of a few pages mounted over the instance's data directory, in a
// mount namespace of this test process (the programs it starts share it).
class TinyDisk {
public:
    explicit TinyDisk(const fs::path& dir) : dir_(dir) {
        if (::unshare(CLONE_NEWNS) != 0) return;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~TinyDisk() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

    // Takes every free byte.
    void fill() const {
        int fd = ::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {}
        while (::write(fd, "f", 1) > 0) {}
        ::close(fd);
    }
    void free() const { fs::remove(dir_ / "filler"); }

private:
    fs::path dir_;
    bool mounted_ = false;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        out.push_back(text.substr(from, at - from));
    if (from < text.size()) out.push_back(text.substr(from));
    return out;
}

std::size_t fieldCount(const std::string& line) {
    return static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1;
}

// Whole earlier lines that end `short` bytes before the end of a page, so a
// new line has to cross into a page the full disk cannot give.
std::string nearPageEnd(std::size_t room) {
    std::string line = "1700000000\tR\t10.0.0.1\tx.gif\t1\tp\t0.000100 s\t\n";
    std::string text;
    while (text.size() + line.size() <= 4096 - room) text += line;
    text += std::string(4096 - room - text.size() - 1, 'x') + "\n";
    return text;
}

// Every file of the data directory but the filler and the lock files.
std::map<std::string, std::string> dataFiles(const Instance& in) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(in.data())) {
        std::string name = e.path().filename().string();
        if (name == "filler" || name.ends_with(".lck")) continue;
        files[name] = in.readFile(e.path());
    }
    return files;
}

// The ERROR line a failure left, "" when there is none.
std::string errorLine(const Instance& in) {
    for (const std::string& l : lines(in.readFile(in.dataFile("tervio.log"))))
        if (l.find("ERROR") != std::string::npos) return l;
    return "";
}

#define TINY_DISK(disk, in)  \
    TinyDisk disk((in).data()); \
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)"

}  // namespace

TEST(FullDisk, ClickIsNotCountedAndLeavesNoPieceOfItsLine) {
    Instance in;
    TINY_DISK(disk, in);
    in.writeRecords({makeKampan("shop")});
    const std::string earlier = nearPageEnd(10);
    in.writeFile(in.dataFile("shop.hit"), earlier);
    in.writeFile(in.dataFile("tervio.log"), "earlier event\n");  // room left in its page
    disk.fill();
    auto before = dataFiles(in);

    CgiResult r = in.run(tvklikBin(), {{"QUERY_STRING", "qc=shop&qspage=home"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(errorLine(in).find("ERROR\tNot open file ./data/shop.hit"), std::string::npos) << errorLine(in);
    auto after = dataFiles(in);
    after["tervio.log"] = before["tervio.log"];
    EXPECT_EQ(after, before);  // no count, no piece of a line

    disk.free();
    r = in.run(tvklikBin(), {{"QUERY_STRING", "qc=shop&qspage=home"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(in.records()[0].CelkemKlik, 1u);
    std::string hit = in.readFile(in.dataFile("shop.hit"));
    ASSERT_TRUE(hit.starts_with(earlier));
    std::vector<std::string> added = lines(hit.substr(earlier.size()));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(fieldCount(added[0]), 8u) << added[0];  // the next line is not glued to a piece
}

TEST(FullDisk, DisplayIsNotCountedAndLeavesNoPieceOfItsLines) {
    struct Case {
        const char* what;
        std::string query;
        std::size_t hitRoom, nonSsiRoom;  // bytes left in the last page of each log
    } cases[] = {
        {"fragment: the display line does not fit", "page=p", 10, 4000},
        {"image: the display line does not fit", "mode=img&page=p", 10, 4000},
        {"image: the display line fits, the non-SSI line does not", "mode=img&page=p", 4000, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance in;
        TINY_DISK(disk, in);
        in.writeRecords({makeKampan("a")});
        in.writeFile(in.dataFile("a.hit"), nearPageEnd(c.hitRoom));
        in.writeFile(in.dataFile("nonssi.log"), nearPageEnd(c.nonSsiRoom));
        in.writeFile(in.dataFile("tervio.log"), "earlier event\n");
        disk.fill();
        auto before = dataFiles(in);
        CgiResult r = in.run(tvbannerBin(), {{"QUERY_STRING", c.query}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(errorLine(in).find("ERROR\tNot open file ./data/"), std::string::npos) << errorLine(in);
        auto after = dataFiles(in);
        after["tervio.log"] = before["tervio.log"];
        EXPECT_EQ(after, before);

        disk.free();
        r = in.run(tvbannerBin(), {{"QUERY_STRING", c.query}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(in.records()[0].CelkemZobr, 1u);
        std::vector<std::string> hit = lines(in.readFile(in.dataFile("a.hit")));
        EXPECT_EQ(fieldCount(hit.back()), 8u) << hit.back();
        EXPECT_EQ(hit.size(), lines(before["a.hit"]).size() + 1);
    }
}

// A new group, area or zone on a full disk: an error page and the list as it
// was, byte for byte (no "zoneQ\t28" that logs in with a cut digest).
TEST(FullDisk, FailedListAppendLeavesTheListAsItWas) {
    struct Case {
        const char* file;
        const char* form;
        Fields fields;
        const char* special;
    } cases[] = {
        {"group.dat", "tvFrSkupiny", {{"name_group", "NewGroup"}}, "savenew"},
        {"region.dat", "tvFrOblasti", {{"name_group", "NewArea"}}, "savenew"},
        {"zony.dat", "tvFrZony", {{"edit_zonu", "*New Zone*"}, {"name_new", "zoneQ"}, {"heslo", "secret"}},
         "editace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Instance in;
        TINY_DISK(disk, in);
        in.init();
        in.writeRecords({makeKampan("a")});
        // The list's last page has room for the name but not for all the line.
        const std::string list = std::string(4096 - 8, 'L') + "\n";
        in.writeFile(in.dataFile(c.file), list);
        disk.fill();
        CgiResult r = in.asAdmin(c.form, c.fields, c.special);
        EXPECT_EQ(in.readFile(in.dataFile(c.file)), list);
        EXPECT_TRUE(r.has("Unsuccessful attempt")) << r.out;
    }
}

// A count that cannot be written (a file-size limit below the record's
// counters) takes back the lines already written for it.
TEST(CountFails, LinesAreTakenBack) {
    struct Case {
        const char* what;
        std::string program, query;
        const char* message;
    } cases[] = {
        {"click", tvklikBin(), "qc=b&qspage=p", "ERROR\tNot save record clik b\t"},
        {"display", tvbannerBin(), "mode=img&page=p", "ERROR\tNot save record display b\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance in;
        Kampan a = makeKampan("a"), b = makeKampan("b");
        a.vaha = 0;  // only b is shown
        in.writeRecords({a, b});
        in.writeFile(in.dataFile("b.hit"), "earlier line\n");
        in.writeFile(in.dataFile("nonssi.log"), "1\t1.1.1.1\tb\tp\n");
        in.writeFile(in.dataFile("tervio.log"), "");
        // 18 blocks of 512 bytes: record 1 starts at 9132, its counters at 9268.
        std::string wrapper = (in.dir() / "limited").string();
        in.writeFile(wrapper, "#!/bin/sh\nulimit -f 18\ntrap '' XFSZ\nexec " + c.program + "\n");
        fs::permissions(wrapper, fs::perms::owner_all);
        auto before = dataFiles(in);
        CgiResult r = in.run(wrapper, {{"QUERY_STRING", c.query}});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(errorLine(in).find(c.message), std::string::npos) << errorLine(in);
        auto after = dataFiles(in);
        after["tervio.log"] = before["tervio.log"];
        EXPECT_EQ(after, before);
    }
}

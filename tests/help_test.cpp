// Every page's Help link must land on a section of the shipped help.html.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(Help, EveryFooterAnchorHasASection) {
    const fs::path root = TERVIO_SOURCE_DIR;
    const std::string help = slurp(root / "www" / "help.html");
    ASSERT_FALSE(help.empty());
    // The group and domain pages pass their anchor from their configuration.
    std::set<std::string> anchors = {"tvFrSkupiny", "tvFrOblasti"};
    const std::regex footer(R"re(tvPaticka\("([^"]*)"\))re");
    for (const auto& entry : fs::recursive_directory_iterator(root / "admin")) {
        if (entry.path().extension() != ".cpp") continue;
        const std::string code = slurp(entry.path());
        for (std::sregex_iterator m(code.begin(), code.end(), footer), end; m != end; ++m)
            anchors.insert((*m)[1]);
    }
    // The list, the editor, the statistics, the lists and the error page at least.
    EXPECT_GE(anchors.size(), 14u);
    for (const std::string& a : anchors)
        EXPECT_NE(help.find("id=\"" + a + "\""), std::string::npos) << "help.html has no section " << a;
}

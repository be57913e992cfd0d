// Every page's Help link must land on a section of the shipped help.html;
// the anchors come from the route table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "admin/front/tervio.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Pages of the frame that answer no row: the error page and the
// undefined-form page.
const char* const FRAME_ANCHORS[] = {"tvChyba", "top"};

std::set<std::string> tableAnchors() {
    std::set<std::string> anchors;
    for (const Route& r : tvRoutes())
        if (r.help) anchors.insert(r.help);
    return anchors;
}

}  // namespace

TEST(Help, EveryAnchorOfTheRouteTableHasASection) {
    const std::string help = slurp(fs::path(TERVIO_SOURCE_DIR) / "www" / "help.html");
    ASSERT_FALSE(help.empty());
    std::set<std::string> anchors = tableAnchors();
    anchors.insert(std::begin(FRAME_ANCHORS), std::end(FRAME_ANCHORS));
    for (const std::string& a : anchors)
        EXPECT_NE(help.find("id=\"" + a + "\""), std::string::npos) << "help.html has no section " << a;
}

TEST(Help, EveryFooterOfThePagesIsInTheRouteTable) {
    std::set<std::string> known = tableAnchors();
    known.insert(std::begin(FRAME_ANCHORS), std::end(FRAME_ANCHORS));
    const std::regex footer(R"re(tvPaticka\("([^"]*)"\))re");
    int footers = 0;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(TERVIO_SOURCE_DIR) / "admin")) {
        if (entry.path().extension() != ".cpp") continue;
        const std::string code = slurp(entry.path());
        for (std::sregex_iterator m(code.begin(), code.end(), footer), end; m != end; ++m, ++footers)
            EXPECT_TRUE(known.count((*m)[1])) << entry.path() << ": footer " << (*m)[1] << " has no row";
    }
    EXPECT_GT(footers, 0);
}

TEST(Help, EveryPageRowHasAnAnchorAndEveryRowAKey) {
    for (const Route& r : tvRoutes()) {
        EXPECT_TRUE((r.form != nullptr) != (r.query != nullptr));
        EXPECT_NE(r.handler, nullptr);
        // Only the graph image is no page.
        if (r.handler != tvCreateGraph) {
            EXPECT_NE(r.help, nullptr) << (r.form ? r.form : "?");
        }
    }
}

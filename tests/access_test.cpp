// Access that holds against the web, through the built tervio: the first
// run's setup code, session tokens and their replays, the graph's token,
// stored password hashes, cross-site posts, the login throttle under
// parallel guesses, and the addresses a zone owner sees.
#include <gtest/gtest.h>
#include <nettle/hmac.h>

#include <ctime>
#include <future>
#include <string>
#include <vector>

#include "admin/front/password_hash.h"
#include "admin/front/session.h"
#include "admin/front/tervio.h"
#include "admin/stats/stats.h"
#include "common/event_log.h"
#include "common/services.h"
#include "common/settings.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

// Fragments matched in the program's output: the campaign list's title marks a page reached with a
// valid session, and the other three are the refusal page, a compared and wrong password, and the
// login throttle's refusal.
const std::string LIST_PAGE = "<TITLE>List of Campaigns</TITLE>";
const std::string REFUSED_PAGE = "Error: Unauthorized Access Into the System\n";
const std::string WRONG_PASSWORD = "Inserted password is incorrect";
const std::string TOO_MANY = "Too many failed logins";

// Searching again from p + 1 counts overlapping matches too: "aa" occurs 3 times in "aaaa".
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Two lowercase digits per byte, high nibble first: "z1" becomes "7a31".
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char ch : bytes) {
        out += digits[static_cast<unsigned char>(ch) >> 4];
        out += digits[static_cast<unsigned char>(ch) & 15];
    }
    return out;
}

// A session token made as the program makes one, with the instance's secret.
std::string craftToken(const Instance& in, const std::string& user, const std::string& id, long time) {
    // The token is "s1.", the user's name in hex, the session id and the time, joined by dots,
    // then a dot and the 64 hex digits of an HMAC-SHA256 of that body keyed with the secret file's
    // content minus its last character.
    std::string key = in.readFile(in.dataFile(SESSION_SECRET));
    key.pop_back();  // "\n"
    const std::string body = "s1." + hex(user) + "." + id + "." + std::to_string(time);
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    hmac_sha256_update(&ctx, body.size(), reinterpret_cast<const uint8_t*>(body.data()));
    uint8_t mac[SHA256_DIGEST_SIZE];
    hmac_sha256_digest(&ctx, sizeof mac, mac);
    return body + "." + hex(std::string_view(reinterpret_cast<const char*>(mac), sizeof mac));
}

// Searching from index 3 skips the dot of "s1." and finds the dot ending the user's hex name; the
// id runs from there to the next dot: "s1.7a31.abc.100.<mac>" gives "abc".
std::string sessionId(const std::string& token) {
    const std::size_t a = token.find('.', 3);
    return token.substr(a + 1, token.find('.', a + 1) - a - 1);
}

// Sends the token as tvHidePass, the way every page's hidden fields carry it; the campaign list is
// the default form.
CgiResult page(const Instance& in, const std::string& user, const std::string& pass,
               const std::string& form = "tvFrSeznam") {
    return in.admin({{"tvHideForm", form}, {"tvHideUser", user}, {"tvHidePass", pass}, {"tvHideSpecial", ""}});
}

// QUERY_STRING "administrator" marks the administrator's logout; the tests below expect it to
// answer with the administrator's login page and a zone's logout with the zone login page.
CgiResult logout(const Instance& in, const std::string& user, const std::string& token) {
    return in.admin({{"tvHideForm", "tvFrLoginAdm"}, {"tvHideUser", user}, {"tvHidePass", token},
                     {"tvHideSpecial", "logout"}},
                    {{"QUERY_STRING", user == "administrator" ? "administrator" : ""}});
}

// An instance with the zones z1 and z2 (passwords "zp" and "zq", old digests).
struct Zones {
    Instance in;
    Zones() {
        // init comes first so that the administrator logs in with "mirtel", as every test here
        // does; the zone lines added are "name<TAB>digest".
        in.init();
        in.writeFile(in.dataFile("zony.dat"), "z1\t" + zakodHeslo2("zp") + "\nz2\t" + zakodHeslo2("zq") + "\n");
    }
};

}  // namespace

// --- First run ---------------------------------------------------------------

TEST(FirstRun, SavesOnlyWithTheSetupCodeWhichTheSaveSpends) {
    // Passing false gives an installation without tervio.conf, so the first request answers with
    // the configuration form and writes setup.code, mode 0600 only.
    Instance in(false);
    CgiResult form = in.admin({});
    ASSERT_TRUE(in.exists(in.dir() / "setup.code"));
    EXPECT_EQ(std::filesystem::status(in.dir() / "setup.code").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The form says where the code is, never the code itself.
    const std::string code = in.setupCode();
    EXPECT_EQ(code.size(), 16u);
    EXPECT_TRUE(form.has((in.dir() / "setup.code").string())) << form.out;
    EXPECT_FALSE(form.has(code));

    // The posted password and banner are hostile values, so a refused save that still wrote
    // anything would show up as tervio.conf or files in the data directory.
    const Fields save = {{"tvIniPathData", "data"}, {"tvHideForm", "tvFrConf"}, {"tvHideSpecial", "save"},
                         {"heslo_zmenit", "on"}, {"heslo1", "attacker"}, {"heslo2", "attacker"},
                         {"tvIniGeneralBanner", "<script src=//evil.example/x.js></script>"}};
    // Only the full 16-character code is accepted: 15 of its characters, the code with a line end
    // after it and an overlong value are all wrong, while a value starting with a NUL counts as no
    // code at all.
    struct Case { std::string what, code, message; } refused[] = {
        {"no code", "", "Setup code was not inserted; nothing was saved"},
        {"wrong code", "0123456789abcdef", "Wrong setup code; nothing was saved"},
        {"the code as a prefix", code.substr(0, 15), "Wrong setup code; nothing was saved"},
        // Hostile values: none is the code, none comes back into the page.
        {"a NUL before the code", std::string(1, '\0') + code, "Setup code was not inserted; nothing was saved"},
        {"the code and a line end", code + "\r\n", "Wrong setup code; nothing was saved"},
        {"markup and quotes", "<b>\"x'</b>", "Wrong setup code; nothing was saved"},
        {"a huge value", std::string(5000, 'a'), "Wrong setup code; nothing was saved"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        Fields f = save;
        // An empty code leaves the field out of the post altogether, so the "no code" case checks
        // a missing field.
        if (!c.code.empty()) f.push_back({"setup_code", c.code});
        CgiResult r = in.admin(f);
        // A refusal is not an error exit: it answers status 0 and shows the configuration form
        // again with the message.
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.has(c.message)) << r.out;
        EXPECT_TRUE(r.has("<TITLE>Tervio Configuration</TITLE>"));
        EXPECT_FALSE(r.has("<b>\"x'")) << "typed text echoed into the page";
        EXPECT_FALSE(in.exists(in.dir() / "tervio.conf"));
        EXPECT_TRUE(std::filesystem::is_empty(in.data())) << "nothing in the data directory";
    }
    Fields f = save;
    f.push_back({"setup_code", code});
    // With the right code the save succeeds, answers with the zone login page, deletes setup.code
    // so it cannot be used again, and the password it posted logs the administrator in.
    CgiResult r = in.admin(f);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("<TITLE>Tervio Access Into Zone</TITLE>")) << r.out;
    EXPECT_TRUE(in.exists(in.dir() / "tervio.conf"));
    EXPECT_FALSE(in.exists(in.dir() / "setup.code")) << "the code dies with the first save";
    EXPECT_FALSE(in.token("administrator", "attacker").empty());
}

TEST(FirstRun, RefusesADataDirectoryInsideTheServedDirectory) {
    Instance in(false);
    std::filesystem::create_directories(in.dir() / "www" / "data");
    const std::string code = in.setupCode();
    // Three spellings of a directory under DOCUMENT_ROOT, one with "..", so the refusal cannot
    // depend on how the path is written.
    for (const std::string dir : {"www/data", "./www/", "www/../www/data"}) {
        SCOPED_TRACE(dir);
        CgiResult r = in.admin({{"tvIniPathData", dir}, {"tvHideForm", "tvFrConf"}, {"tvHideSpecial", "save"},
                                {"setup_code", code}},
                               {{"DOCUMENT_ROOT", (in.dir() / "www").string()}});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.has("Error: The data directory is inside a directory the web server serves:")) << r.out;
        EXPECT_FALSE(in.exists(in.dir() / "tervio.conf"));
        // A refused save keeps setup.code, so the form can be posted again with another directory.
        EXPECT_TRUE(in.exists(in.dir() / "setup.code"));
        EXPECT_FALSE(in.exists(in.dir() / "www" / "data" / "pass.adm"));
    }
    // "data" lies beside www, not inside it, so the same post is accepted.
    CgiResult r = in.admin({{"tvIniPathData", "data"}, {"tvHideForm", "tvFrConf"}, {"tvHideSpecial", "save"},
                            {"setup_code", code}},
                           {{"DOCUMENT_ROOT", (in.dir() / "www").string()}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(in.exists(in.dir() / "tervio.conf"));
}

// --- Sessions ------------------------------------------------------------------

TEST(Session, LoginCarriesASignedTokenThatEveryPageRenews) {
    Zones z;
    const std::string token = z.in.token();
    EXPECT_TRUE(token.starts_with("s1." + hex("administrator") + ".")) << token;
    // This checks only that the token does not begin with the password's old digest.
    EXPECT_NE(token.find(zakodHeslo2("mirtel")), 0u);
    EXPECT_EQ(std::filesystem::status(z.in.dataFile(SESSION_SECRET)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    CgiResult r = page(z.in, "administrator", token);
    ASSERT_TRUE(r.has(LIST_PAGE)) << r.out;
    // Each page hands out a renewed token; the session id inside stays the same and the renewed
    // token is accepted in its turn.
    const std::string renewed = hiddenPass(r.out);
    EXPECT_EQ(sessionId(renewed), sessionId(token));
    EXPECT_TRUE(page(z.in, "administrator", renewed).has(LIST_PAGE));
    // The Log out button sends the session to be ended.
    EXPECT_TRUE(r.has("<input type=\"Hidden\" name=\"tvHideSpecial\" value=\"logout\">"));
}

// Every replay of a page's hidden fields that must not work.
TEST(Session, ReplaysAreRefused) {
    Zones z;
    // The idle time is a minute, so a token of a minute and a half ago has expired.
    z.in.writeConf({{17, "60"}});
    const std::string admin = z.in.token();
    const std::string zone1 = z.in.token("z1", "zp");
    const std::string zone2 = z.in.token("z2", "zq");
    const long now = static_cast<long>(std::time(nullptr));
    std::string tampered = admin;
    // Flipping the last hex digit between '0' and '1' changes the signature and nothing else.
    tampered.back() = tampered.back() == '0' ? '1' : '0';

    // The crafted tokens are made right: one inside the idle time is accepted.
    ASSERT_TRUE(page(z.in, "administrator", craftToken(z.in, "administrator", sessionId(admin), now - 30)).has(LIST_PAGE));

    // A logged-out session, from a login of its own.
    const std::string gone = z.in.token("administrator", "mirtel");
    z.in.forgetTokens();
    const std::string loggedOut = z.in.token();
    ASSERT_NE(loggedOut, gone);
    // Logging out answers with the login page and an empty tvHidePass, handing no token back.
    CgiResult out = logout(z.in, "administrator", loggedOut);
    EXPECT_TRUE(out.has("<TITLE>Tervio Access for Administrator</TITLE>")) << out.out;
    EXPECT_TRUE(out.has("name=\"tvHidePass\" value=\"\""));
    EXPECT_TRUE(logout(z.in, "z2", zone2).has("<TITLE>Tervio Access Into Zone</TITLE>"));

    // Every case must get the refusal page: an ended session, a time past the 60 seconds or ten
    // minutes ahead, a token under another user's name or another form, the stored digests, the
    // plain password, a changed signature, and no token.
    struct Case { std::string what, user, pass, form; } cases[] = {
        {"after Log out", "administrator", loggedOut, "tvFrSeznam"},
        {"after Log out, another page", "administrator", loggedOut, "tvFrConf"},
        {"a zone after Log out", "z2", zone2, "tvFrSeznam"},
        {"after the idle time", "administrator", craftToken(z.in, "administrator", sessionId(admin), now - 90), "tvFrSeznam"},
        {"from the future", "administrator", craftToken(z.in, "administrator", sessionId(admin), now + 600), "tvFrSeznam"},
        {"with another user's name", "z1", admin, "tvFrSeznam"},
        {"a zone's token as the administrator", "administrator", zone1, "tvFrZony"},
        {"zone A's token for zone B", "z2", zone1, "tvFrSeznam"},
        {"the administrator's digest", "administrator", zakodHeslo2("mirtel"), "tvFrSeznam"},
        {"a zone's digest", "z1", zakodHeslo2("zp"), "tvFrSeznam"},
        {"the password itself", "administrator", "mirtel", "tvFrSeznam"},
        {"a changed signature", "administrator", tampered, "tvFrSeznam"},
        {"no token", "administrator", "", "tvFrSeznam"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the failed-login record so that the failures of earlier cases cannot change what
        // this case gets.
        z.in.forgetFailedLogins();
        CgiResult r = page(z.in, c.user, c.pass, c.form);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.has(REFUSED_PAGE)) << r.out;
        EXPECT_FALSE(r.has(LIST_PAGE));
        EXPECT_FALSE(r.has("name=\"tvHidePass\" value=\"s1.")) << "an error page carries no token";
    }
    // The sessions not ended go on.
    EXPECT_TRUE(page(z.in, "administrator", admin).has(LIST_PAGE));
    EXPECT_TRUE(page(z.in, "z1", zone1).has(LIST_PAGE));
}

TEST(Session, ADeletedZoneEndsItsSessions) {
    Zones z;
    const std::string zone1 = z.in.token("z1", "zp");
    ASSERT_TRUE(page(z.in, "z1", zone1).has(LIST_PAGE));
    // Deleting z1 through the zones form makes its token, which was accepted just before, refused.
    z.in.asAdmin("tvFrZony", {{"vymaz_zonu", "z1"}}, "delete");
    EXPECT_TRUE(page(z.in, "z1", zone1).has(REFUSED_PAGE));
}

// --- The graph -------------------------------------------------------------------

TEST(Graph, NeedsTheTokenOfItsPage) {
    Zones z;
    z.in.writeRecords({makeKampan("spring"), makeKampan("autumn")});
    z.in.writeFile(z.in.dataFile("spring.hit"), "");
    z.in.writeFile(z.in.dataFile("autumn.hit"), "");
    // The daily page of a campaign whose hit log exists holds an image tag whose query carries the
    // graph's token.
    CgiResult daily = z.in.asAdmin("tvLogNaDen", {{"kampanLog", "spring"}, {"KolikDnuZpet", "30"}});
    const std::size_t at = daily.out.find("<img src=\"/cgi-bin/tervio?");
    ASSERT_NE(at, std::string::npos) << daily.out;
    // 26 is the length of `<img src="/cgi-bin/tervio?` (10 plus 16), and the search from at + 10
    // starts past the opening quote, so it finds the one closing the attribute.
    std::string query = daily.out.substr(at + 26, daily.out.find('"', at + 10) - at - 26);
    const std::size_t t = query.find("&tvgr_t=");
    ASSERT_NE(t, std::string::npos) << query;
    // 8 is the length of "&tvgr_t="; the token runs to the end of the query.
    const std::string token = query.substr(t + 8);

    // The graph is fetched with a query string only, as a browser loading the image does.
    auto graph = [&](const std::string& q) { return z.in.run(tervioBin(), {{"QUERY_STRING", q}}); };
    CgiResult ok = graph(query);
    EXPECT_EQ(ok.status, 0);
    EXPECT_TRUE(ok.has("Content-type: image/gif")) << ok.out.substr(0, 200);

    // Refused: no token, spring's token for autumn, the token with its part before the first dot
    // replaced by a time an hour ahead, a name with "../", and a campaign with no record even with
    // a valid token.
    const std::string refused[] = {
        "tvgr_k=spring&tvgr_d=30",
        "tvgr_k=autumn&tvgr_d=30&tvgr_t=" + token,
        "tvgr_k=spring&tvgr_d=30&tvgr_t=" + std::to_string(std::time(nullptr) + 3600) + token.substr(token.find('.')),
        "tvgr_k=../nothing&tvgr_d=3",
        "tvgr_k=nothing&tvgr_d=3&tvgr_t=" + token,
    };
    for (const std::string& q : refused) {
        SCOPED_TRACE(q);
        CgiResult r = graph(q);
        EXPECT_TRUE(r.out.starts_with("Status: 403 Forbidden\n")) << r.out;
        // A refused graph answers 403 alone: no image bytes, no file or directory names.
        EXPECT_FALSE(r.has("GIF") || r.has("data") || r.has(".hit")) << r.out;
    }
}

// --- Stored passwords ---------------------------------------------------------------

TEST(Passwords, NewOnesAreYescryptOldDigestsStillLogIn) {
    Zones z;
    // An old digest logs in.
    ASSERT_FALSE(z.in.token("z1", "zp").empty());
    // The zone owner's change stores a hash, which logs in; the old password does not.
    CgiResult r = z.in.admin({{"heslo_old", "zp"}, {"heslo1", "new pass"}, {"heslo2", "new pass"},
                              {"tvHideForm", ZONE_PASSWORD_FORM}, {"tvHideUser", "z1"},
                              {"tvHidePass", z.in.token("z1", "zp")}, {"tvHideSpecial", "save"}});
    // The zone owner's change goes through ZONE_PASSWORD_FORM with the old password and the
    // session token.
    ASSERT_TRUE(r.has("Password of the zone z1 changed")) << r.out;
    // A zone created by the administrator, and the administrator's own change.
    z.in.asAdmin("tvFrZony", {{"edit_zonu", "*New Zone*"}, {"name_new", "z3"}, {"heslo", "p3"}}, "editace");
    const std::string zones = z.in.readFile(z.in.dataFile("zony.dat"));
    // New hashes start with "$y$"; z2's line, never changed, keeps its old digest byte for byte,
    // and no old-style digest of the new password appears anywhere.
    EXPECT_NE(zones.find("z1\t$y$"), std::string::npos) << zones;
    EXPECT_NE(zones.find("z2\t" + zakodHeslo2("zq") + "\n"), std::string::npos) << "unchanged: as it was";
    EXPECT_NE(zones.find("z3\t$y$"), std::string::npos) << zones;
    EXPECT_EQ(zones.find(zakodHeslo2("new pass")), std::string::npos);
    z.in.forgetTokens();
    EXPECT_FALSE(z.in.token("z1", "new pass").empty());
    EXPECT_TRUE(z.in.token("z1", "zp").empty());
    EXPECT_FALSE(z.in.token("z3", "p3").empty());

    // The first run already stored a "$y$" hash; it is put back to an old digest so that the
    // administrator's change below is checked from an old digest too.
    ASSERT_TRUE(z.in.readFile(z.in.dataFile("pass.adm")).starts_with("$y$"));  // the first run's
    z.in.writeFile(z.in.dataFile("pass.adm"), zakodHeslo2("mirtel"));
    z.in.forgetTokens();
    r = z.in.asAdmin("tvFrConf", {{"tvIniPathData", "./data/"}, {"heslo_zmenit", "on"}, {"heslo1", "secret"},
                                  {"heslo2", "secret"}}, "save");
    EXPECT_TRUE(r.has(LIST_PAGE)) << r.out;
    const std::string stored = z.in.readFile(z.in.dataFile("pass.adm"));
    EXPECT_TRUE(stored.starts_with("$y$")) << stored;
    // The comparison is case-sensitive: "secreT" does not match.
    EXPECT_TRUE(passwordMatches("secret", stored));
    EXPECT_FALSE(passwordMatches("secreT", stored));
}

// --- Cross-site posts ---------------------------------------------------------------

TEST(CrossSite, PostsFromAnotherHostAreRefusedBeforeAnyWork) {
    // Origin or Referer is compared with HTTP_HOST: host letters may differ in case, but the port
    // must match, "null" and a longer host are refused, Origin decides when both are sent, and a
    // post carrying neither header is let through.
    struct Case { std::string what; Env env; bool refused; } cases[] = {
        {"neither header", {}, false},
        {"same origin", {{"HTTP_ORIGIN", "http://admin.example:8080"}}, false},
        {"same origin, host in capitals", {{"HTTP_ORIGIN", "http://ADMIN.example:8080"}}, false},
        {"same referer", {{"HTTP_REFERER", "http://admin.example:8080/cgi-bin/tervio?administrator"}}, false},
        {"another host", {{"HTTP_ORIGIN", "http://evil.example"}}, true},
        {"another port", {{"HTTP_ORIGIN", "http://admin.example:9090"}}, true},
        {"null", {{"HTTP_ORIGIN", "null"}}, true},
        {"another host's referer", {{"HTTP_REFERER", "http://evil.example/page.html"}}, true},
        {"the host as a prefix", {{"HTTP_ORIGIN", "http://admin.example:8080.evil.example"}}, true},
        {"origin wins over referer", {{"HTTP_ORIGIN", "http://evil.example"},
                                      {"HTTP_REFERER", "http://admin.example:8080/"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh installation: the post would save its configuration.
        Instance first(false);
        Env env = c.env;
        env["HTTP_HOST"] = "admin.example:8080";
        Fields f = {{"tvIniPathData", "data"}, {"tvHideForm", "tvFrConf"}, {"tvHideSpecial", "save"},
                    {"setup_code", first.setupCode()}};
        CgiResult r = first.admin(f, env);
        EXPECT_EQ(first.exists(first.dir() / "tervio.conf"), !c.refused) << r.out;
        // Wrong logins: a refused one counts nothing against the user.
        Instance in;
        in.init();
        // A wrong administrator login: LOGIN_RECORD appears only when the failure was counted, so
        // a refused post must leave it absent and answer 403 before any password is compared.
        r = in.admin({{"heslo", "guess"}}, [&] { Env e = env; e["QUERY_STRING"] = "administrator"; return e; }());
        EXPECT_EQ(in.exists(in.dataFile(LOGIN_RECORD)), !c.refused);
        if (c.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.out.starts_with("Status: 403 Forbidden\n")) << r.out;
            EXPECT_TRUE(r.has("Error: Cross-site request refused")) << r.out;
            EXPECT_FALSE(r.has(WRONG_PASSWORD));
        } else {
            EXPECT_TRUE(r.has(WRONG_PASSWORD)) << r.out;
        }
    }
    // SERVER_NAME and SERVER_PORT without a Host header.
    Instance in;
    in.init();
    // Without HTTP_HOST the host comes from SERVER_NAME and SERVER_PORT; port 80 matches an Origin
    // that names no port.
    CgiResult r = in.admin({{"heslo", "mirtel"}}, {{"QUERY_STRING", "administrator"}, {"SERVER_NAME", "admin.example"},
                                                    {"SERVER_PORT", "80"}, {"HTTP_ORIGIN", "http://admin.example"}});
    EXPECT_TRUE(r.has(LIST_PAGE)) << r.out;
}

// --- The login throttle ----------------------------------------------------------------

// Parallel guesses cannot pass the limit: a failure is counted under the
// record's lock before the password is compared, so exactly the limit of
// requests get to compare (and answer "incorrect"); the rest are refused.
TEST(Throttle, ParallelGuessesCompareExactlyTheLimit) {
    Instance in;
    in.init();
    // Far more guesses than LOGIN_FAILURE_LIMIT, run at once, so that many requests race for the
    // record's lock.
    constexpr int GUESSES = 150;
    std::vector<std::future<CgiResult>> runs;
    for (int i = 0; i < GUESSES; ++i)
        runs.push_back(std::async(std::launch::async, [&in, i] {
            return in.admin({{"heslo", "guess" + std::to_string(i)}}, {{"QUERY_STRING", "administrator"}});
        }));
    int compared = 0, refused = 0;
    for (auto& f : runs) {
        CgiResult r = f.get();
        compared += r.has(WRONG_PASSWORD);
        refused += r.has(TOO_MANY);
    }
    EXPECT_EQ(compared, LOGIN_FAILURE_LIMIT);
    EXPECT_EQ(refused, GUESSES - LOGIN_FAILURE_LIMIT);
    // The login log holds one "Failed login" line for each compared guess, none for the refused
    // ones.
    EXPECT_EQ(countOf(in.readFile(in.dataFile(LOGIN_LOG)), "Failed login"), LOGIN_FAILURE_LIMIT);
}

TEST(Throttle, CountsPerAddressAndUserAndNeverEndsAValidSession) {
    Zones z;
    const std::string session = z.in.token();
    const std::string zoneSession = z.in.token("z1", "zp");
    // An empty zone logs the administrator in through QUERY_STRING; REMOTE_ADDR sets the address
    // the throttle counts.
    auto login = [&](const std::string& zone, const std::string& password, const std::string& address) {
        return z.in.admin({{"heslo", password}, {"login_zona", zone}},
                          {{"QUERY_STRING", zone.empty() ? "administrator" : ""}, {"REMOTE_ADDR", address}});
    };
    // LOGIN_FAILURE_LIMIT wrong guesses fill the limit for the administrator from this address.
    for (int i = 0; i < LOGIN_FAILURE_LIMIT; ++i)
        ASSERT_TRUE(login("", "guess", "2001:db8:1:2::5").has(WRONG_PASSWORD));
    // Even the right password is refused from the same /64; another /64 and another user from the
    // same address still log in, so failures are counted per /64 and user.
    struct Case { std::string what, zone, password, address; bool refused; } cases[] = {
        {"the same address", "", "mirtel", "2001:db8:1:2::5", true},
        {"another host of the same /64", "", "mirtel", "2001:db8:1:2:ffff::1", true},
        {"another /64", "", "mirtel", "2001:db8:1:3::5", false},
        {"another user from the same address", "z1", "zp", "2001:db8:1:2::5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CgiResult r = login(c.zone, c.password, c.address);
        EXPECT_EQ(r.has(TOO_MANY), c.refused) << r.out;
        EXPECT_EQ(r.has(LIST_PAGE), !c.refused);
    }
    // Sessions opened before go on from the locked-out address.
    CgiResult r = z.in.admin({{"tvHideForm", "tvFrSeznam"}, {"tvHideUser", "administrator"}, {"tvHidePass", session}},
                             {{"REMOTE_ADDR", "2001:db8:1:2::5"}});
    EXPECT_TRUE(r.has(LIST_PAGE)) << r.out;
    r = z.in.admin({{"tvHideForm", "tvFrSeznam"}, {"tvHideUser", "z1"}, {"tvHidePass", zoneSession}},
                   {{"REMOTE_ADDR", "2001:db8:1:2::5"}});
    EXPECT_TRUE(r.has(LIST_PAGE)) << r.out;
    // Log out still ends a session from there.
    CgiResult out = z.in.admin({{"tvHideForm", "tvFrLoginAdm"}, {"tvHideUser", "administrator"},
                                {"tvHidePass", session}, {"tvHideSpecial", "logout"}},
                               {{"QUERY_STRING", "administrator"}, {"REMOTE_ADDR", "2001:db8:1:2::5"}});
    EXPECT_FALSE(out.has(TOO_MANY)) << out.out;
    // After the logout the token is refused, by the throttle or as an ended session.
    r = z.in.admin({{"tvHideForm", "tvFrSeznam"}, {"tvHideUser", "administrator"}, {"tvHidePass", session}},
                   {{"REMOTE_ADDR", "2001:db8:1:2::5"}});
    EXPECT_TRUE(r.has(TOO_MANY) || r.has(REFUSED_PAGE)) << r.out;
    EXPECT_FALSE(r.has(LIST_PAGE));
    // IPv6 addresses are counted by their /64 prefix, IPv4 addresses whole.
    EXPECT_EQ(loginAddress("2001:db8:1:2:aaaa::1"), "2001:db8:1:2::/64");
    EXPECT_EQ(loginAddress("192.0.2.7"), "192.0.2.7");
}

// A link or an image on another site sends a GET, which carries no Origin:
// it compares no password and counts no failure.
TEST(Throttle, GetRequestsCountNothing) {
    Instance in;
    in.init();
    for (int i = 0; i < 2 * LOGIN_FAILURE_LIMIT; ++i) {
        // A GET whose query holds the login field only, with no form posted; none of these answers
        // compares the password.
        CgiResult login = in.run(tervioBin(), {{"QUERY_STRING", "heslo=guess&x=Start"}});
        EXPECT_FALSE(login.has(WRONG_PASSWORD)) << login.out;
        CgiResult page = in.run(tervioBin(), {{"QUERY_STRING",
            "tvHideForm=tvFrSeznam&tvHideUser=administrator&tvHidePass=" + zakodHeslo2("mirtel")}});
        EXPECT_TRUE(page.has(REFUSED_PAGE)) << page.out;
    }
    EXPECT_TRUE(!in.exists(in.dataFile(LOGIN_RECORD)) || in.readFile(in.dataFile(LOGIN_RECORD)).empty());
    // After twice the limit of such requests the administrator still logs in, so none was counted.
    EXPECT_FALSE(in.token().empty());
}

// --- Visitors' addresses --------------------------------------------------------------------

TEST(VisitorAddresses, ZoneOwnersSeeThemShortened) {
    Zones z;
    z.in.writeRecords({makeKampan("spring", "z1")});
    const std::string now = std::to_string(std::time(nullptr));
    // Two hit lines of now, one with an IPv4 and one with an IPv6 address in the third
    // tab-separated field.
    z.in.writeFile(z.in.dataFile("spring.hit"),
                   now + "\tR\t192.0.2.77\t-\t0\tp1\t0.01 s\t\n" +
                   now + "\tC\t2001:db8:aaaa:bbbb:cccc::1\t-\t0\tp1\t0.01 s\t\n");
    // A zone owner sees the IPv4 address with its last byte zeroed and the IPv6 address cut to its
    // first three groups, on the page and in the CSV alike; the administrator sees them whole.
    struct Case { std::string what, user, pass; bool csv; std::vector<std::string> shown, hidden; } cases[] = {
        {"zone owner, page", "z1", z.in.token("z1", "zp"), false, {"192.0.2.0", "2001:db8:aaaa::"},
         {"192.0.2.77", "bbbb"}},
        {"zone owner, CSV", "z1", z.in.token("z1", "zp"), true, {",192.0.2.0,", ",2001:db8:aaaa::,"},
         {"192.0.2.77", "bbbb"}},
        {"administrator, page", "administrator", z.in.token(), false, {"192.0.2.77", "2001:db8:aaaa:bbbb:"}, {}},
        {"administrator, CSV", "administrator", z.in.token(), true, {",192.0.2.77,", ",2001:db8:aaaa:bbbb:,"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fields f = {{"tvHideForm", "tvHolyLog"}, {"tvHideUser", c.user}, {"tvHidePass", c.pass}, {"kampanLog", "spring"}};
        if (c.csv) f.push_back({"format", "csv"});
        CgiResult r = z.in.admin(f);
        ASSERT_EQ(r.status, 0) << r.out;
        for (const std::string& s : c.shown) EXPECT_TRUE(r.has(s)) << s << "\n" << r.out;
        for (const std::string& s : c.hidden) EXPECT_FALSE(r.has(s)) << s;
    }
    // A mapped address's first three groups are zero, so it shortens to "::"; a value that is no
    // address becomes "-", and an IPv6 address already cut short still keeps three groups.
    EXPECT_EQ(shortenedAddress("10.1.2.3"), "10.1.2.0");
    EXPECT_EQ(shortenedAddress("::ffff:10.1.2.3"), "::");
    EXPECT_EQ(shortenedAddress("-empty-"), "-");
    EXPECT_EQ(shortenedAddress("2001:db8:aaaa:bbbb:"), "2001:db8:aaaa::");  // cut by the log's width
    EXPECT_EQ(shortenedAddress("2001:db8::1:2:3:4:"), "2001:db8::");
}

// Credentials that differ from the right ones only late or only in length:
// a comparison that stops early or at the shorter string lets them in.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "admin/front/password_hash.h"
#include "common/services.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

const std::string REFUSED_PAGE = "Error: Unauthorized Access Into the System\n";
const std::string REFUSED_LOGIN = "Inserted password is incorrect";
const std::string LIST_PAGE = "<TITLE>List of Campaigns</TITLE>";

struct Probe {
    std::string what;
    std::string value;
};

// Digests close to `right`; none of them is `right`.
std::vector<Probe> nearDigests(const std::string& right) {
    std::string lastChanged = right;
    lastChanged.back() = lastChanged.back() == '9' ? '0' : static_cast<char>(lastChanged.back() + 1);
    return {
        {"last digit changed", lastChanged},
        {"a digit added", right + "7"},
        {"the last digit dropped", right.substr(0, right.size() - 1)},
        {"the first digit dropped", right.substr(1)},
        {"the right one as a prefix", right + "0123"},
        {"the right one as a suffix", "1" + right},
        {"only the first three digits right", right.substr(0, 3) + std::string(right.size() - 3, '9')},
    };
}

// Passwords close to `right`.
std::vector<Probe> nearPasswords(const std::string& right) {
    std::string lastChanged = right;
    ++lastChanged.back();
    return {
        {"last character changed", lastChanged},
        {"a character added", right + "x"},
        {"the last character dropped", right.substr(0, right.size() - 1)},
        {"the right one as a prefix", right + "123"},
        {"the right one as a suffix", "x" + right},
    };
}

// An instance whose administrator has the digest `admin` and whose zones
// z1 and z2 have the digests of the passwords "zp" and "other".
struct Accounts {
    Instance in;
    explicit Accounts(const std::string& admin = zakodHeslo2("mirtel")) {
        in.init();
        in.writeFile(in.dataFile("pass.adm"), admin);
        in.writeFile(in.dataFile("zony.dat"), "z1\t" + zakodHeslo2("zp") + "\nz2\t" + zakodHeslo2("other") + "\n");
    }
    // Each probe is a failure of its own: the record of failed logins is
    // dropped first, so the address is never refused for their number.
    CgiResult page(const std::string& user, const std::string& digest) const {
        in.forgetFailedLogins();
        return in.admin({{"tvHideForm", "tvFrSeznam"}, {"tvHideUser", user}, {"tvHidePass", digest}});
    }
    CgiResult login(const std::string& zone, const std::string& password) const {
        in.forgetFailedLogins();
        return in.admin({{"heslo", password}, {"login_zona", zone}},
                        {{"QUERY_STRING", zone.empty() ? "administrator" : ""}});
    }
};

void expectPageRefused(const CgiResult& r) {
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.has(REFUSED_PAGE)) << r.out;
    EXPECT_FALSE(r.has(LIST_PAGE));
}

void expectLoginRefused(const CgiResult& r) {
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.has(REFUSED_LOGIN)) << r.out;
    EXPECT_FALSE(r.has(LIST_PAGE));
}

}  // namespace

// Texts close to `right` (a session token); none of them is `right`.
std::vector<Probe> nearTokens(const std::string& right) {
    std::string lastChanged = right;
    lastChanged.back() = lastChanged.back() == '0' ? '1' : '0';
    std::string firstMacChanged = right;
    const std::size_t mac = right.rfind('.') + 1;
    firstMacChanged[mac] = firstMacChanged[mac] == '0' ? '1' : '0';
    return {
        {"last character changed", lastChanged},
        {"first character of the signature changed", firstMacChanged},
        {"a character added", right + "0"},
        {"the last character dropped", right.substr(0, right.size() - 1)},
        {"the first character dropped", right.substr(1)},
        {"the right one as a prefix", right + "0123"},
        {"the right one as a suffix", "1" + right},
        {"without its signature", right.substr(0, mac - 1)},
    };
}

// The stored digests are the right ones. The hidden field carries a session
// token: the right one opens the page; a near miss of it, the right digest
// (no credential any more) or a near miss of that does not.
TEST(Credentials, NearMissTokensAndDigestsAreRefusedOnAProtectedPage) {
    const std::string admin = "1212835384";
    Accounts a(admin);
    const std::string zone = zakodHeslo2("zp");
    struct Account { std::string user, password, right, otherUsersDigest; } accounts[] = {
        {"administrator", "mirtel", admin, zone},
        {"z1", "zp", zone, admin},
    };
    for (const Account& acc : accounts) {
        SCOPED_TRACE(acc.user);
        const std::string token = a.in.token(acc.user, acc.password);
        ASSERT_FALSE(token.empty());
        EXPECT_TRUE(a.page(acc.user, token).has(LIST_PAGE));
        std::vector<Probe> probes = nearTokens(token);
        for (const Probe& p : nearDigests(acc.right)) probes.push_back(p);
        probes.push_back({"the right digest", acc.right});
        probes.push_back({"another user's digest", acc.otherUsersDigest});
        probes.push_back({"another zone's digest", zakodHeslo2("other")});
        for (const Probe& p : probes) {
            SCOPED_TRACE(p.what + ": " + p.value);
            ASSERT_NE(p.value, token);
            expectPageRefused(a.page(acc.user, p.value));
        }
    }
    EXPECT_TRUE(a.page("administrator", "1219999999").has(REFUSED_PAGE));
}

// The login hashes the password it is given, so the near misses are put on
// the stored side: the password is right, the stored digest differs late.
TEST(Credentials, LoginRefusesWhenTheStoredDigestIsANearMiss) {
    const std::string right = zakodHeslo2("secret");
    for (const Probe& p : nearDigests(right)) {
        SCOPED_TRACE(p.what + ": " + p.value);
        Accounts admin(p.value);
        expectLoginRefused(admin.login("", "secret"));

        Accounts zone;
        zone.in.writeFile(zone.in.dataFile("zony.dat"), "z1\t" + p.value + "\n");
        expectLoginRefused(zone.login("z1", "secret"));
    }
}

TEST(Credentials, LoginRefusesNearMissPasswordsAndOtherUsersPasswords) {
  // Stored as old digests and as yescrypt hashes.
  for (bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "hashes" : "digests");
    Accounts a(hashed ? hashPassword("mirtel") : zakodHeslo2("mirtel"));
    if (hashed)
        a.in.writeFile(a.in.dataFile("zony.dat"), "z1\t" + hashPassword("zp") + "\nz2\t" + hashPassword("other") + "\n");
    struct Account { std::string zone, right, otherUsersPassword; } accounts[] = {
        {"", "mirtel", "zp"},
        {"z1", "zp", "mirtel"},
    };
    for (const Account& acc : accounts) {
        SCOPED_TRACE("zone '" + acc.zone + "'");
        EXPECT_TRUE(a.login(acc.zone, acc.right).has(LIST_PAGE));
        std::vector<Probe> probes = nearPasswords(acc.right);
        probes.push_back({"another user's password", acc.otherUsersPassword});
        probes.push_back({"another zone's password", "other"});
        for (const Probe& p : probes) {
            SCOPED_TRACE(p.what + ": " + p.value);
            ASSERT_NE(zakodHeslo2(p.value.c_str()), zakodHeslo2(acc.right.c_str()));
            expectLoginRefused(a.login(acc.zone, p.value));
        }
    }
  }
}

// A stored hash that differs from the right one late is refused.
TEST(Credentials, LoginRefusesWhenTheStoredHashIsANearMiss) {
    const std::string right = hashPassword("secret");
    std::string lastChanged = right;
    lastChanged.back() = lastChanged.back() == 'a' ? 'b' : 'a';
    for (const Probe& p : std::vector<Probe>{{"last character changed", lastChanged},
                                             {"the last character dropped", right.substr(0, right.size() - 1)},
                                             {"a character added", right + "a"}}) {
        SCOPED_TRACE(p.what);
        Accounts admin(p.value);
        expectLoginRefused(admin.login("", "secret"));
    }
    Accounts ok(right);
    EXPECT_TRUE(ok.login("", "secret").has(LIST_PAGE));
}

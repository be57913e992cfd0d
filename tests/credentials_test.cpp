// Credentials that differ from the right ones only late or only in length:
// a comparison that stops early or at the shorter string lets them in.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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

// The stored digests are the right ones; the hidden field carries a near miss.
TEST(Credentials, NearMissDigestsAreRefusedOnAProtectedPage) {
    const std::string admin = "1212835384";
    Accounts a(admin);
    const std::string zone = zakodHeslo2("zp");
    struct Account { std::string user, right, otherUsersDigest; } accounts[] = {
        {"administrator", admin, zone},
        {"z1", zone, admin},
    };
    for (const Account& acc : accounts) {
        SCOPED_TRACE(acc.user);
        EXPECT_TRUE(a.page(acc.user, acc.right).has(LIST_PAGE));
        std::vector<Probe> probes = nearDigests(acc.right);
        probes.push_back({"another user's digest", acc.otherUsersDigest});
        probes.push_back({"another zone's digest", zakodHeslo2("other")});
        for (const Probe& p : probes) {
            SCOPED_TRACE(p.what + ": " + p.value);
            ASSERT_NE(p.value, acc.right);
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
    Accounts a;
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

// The administration program runs on the administration host only: on a
// host that delivers banners from a shared store it answers with the
// address of the administration and touches nothing, so no second
// administration logs in over the shared campaigns or drains the visit
// lines into its own hit logs (common/host_role.h).
#include <string>

#include "admin/front/tervio.h"
#include "common/host_role.h"
#include "common/redis_store.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/shared_lists.h"

namespace {

bool hostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == ':' || c == '[' || c == ']';
}

// This page's address with the administrator's login query, as the browser
// asked for it; empty when the Host header holds anything but a host name.
std::string pageAddress() {
    const std::string host = tvReadEnv("HTTP_HOST");
    if (host.empty()) return "";
    for (char c : host)
        if (!hostChar(c)) return "";
    const std::string https = tvReadEnv("HTTPS");
    const bool secure = !https.empty() && https != "off" && https != "OFF";
    return std::string(secure ? "https://" : "http://") + host + tvProgramUrl + "?administrator";
}

}  // namespace

void tvRefuseUnlessAdministration(bool firstRun) {
    Administration admin;
    Status s = configuredRole(tvIniPathData, admin);
    if (firstRun && (!s.ok() || admin.role != HostRole::delivery)) return;
    stopOnError(s);
    stopOnError(administrationOnly(admin));
}

void tvClaimAdministration() {
    RedisConnection* store = sharedStoreConnection();
    if (!store) return;
    Administration admin;
    Status s = claimAdministration(*store, tvIniPathData, false, pageAddress(), admin);
    if (!s.ok()) tvSaveLog("ERROR", s.message().c_str(), s.detail().c_str());
}

void tvNoteAdministration() {
    RedisConnection* store = sharedStoreConnection();
    if (!store) return;
    Status s = publishRobots(*store, tvIniPathData);
    const std::string address = pageAddress();
    if (s.ok() && !address.empty()) s = noteAdministrationAddress(*store, tvIniPathData, address);
    if (!s.ok()) tvSaveLog("ERROR", s.message().c_str(), s.detail().c_str());
}

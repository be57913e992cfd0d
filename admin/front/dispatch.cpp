// The route table: the whole map of the administration program. Each row
// names the form, the page that answers it (and its file), who may use it
// and the section of help.html its footer links to. Access is checked here,
// before the page writes a byte.
#include <cstring>
#include <string>

#include "admin/front/tervio.h"
#include "common/cgi.h"
#include "common/services.h"

namespace {

void tvFrConfNormal() { tvFrConf(0); }

// The graph image is requested by an image tag, without the hidden fields.
bool graphQuery() {
    const char* query = tvReadEnv("QUERY_STRING");
    return std::strstr(query, "tvgr_k") && std::strstr(query, "tvgr_d");
}

using enum Access;

// Searched in order: a row with a query test first, then by exact,
// case-sensitive comparison of tvHideForm.
const Route ROUTES[] = {
    // form             query       page               access          help            file
    {nullptr,           graphQuery, tvCreateGraph,     anyone,         nullptr},       // stats/graph.cpp
    {"",                nullptr,    tvFrLoginAdm,      anyone,         "tvFrLoginAdm"},// front/access.cpp
    {"tvFrLoginAdm",    nullptr,    tvFrLoginAdm,      anyone,         "tvFrLoginAdm"},// front/access.cpp
    {"tvFrSeznam",      nullptr,    tvFrSeznam,        loggedIn,       "tvFrSeznam"},  // campaigns/list.cpp
    {"tvFrConf",        nullptr,    tvFrConfNormal,    administrator,  "tvConf"},      // front/conf_form.cpp
    {"tvFrEditKam",     nullptr,    tvFrEditKam,       administrator,  "tvFrEditKam"}, // campaigns/editor.cpp
    {"tvFrInfoKam",     nullptr,    tvFrInfoKam,       loggedIn,       "tvFrInfoKam"}, // campaigns/info.cpp
    {EMBED_FORM,        nullptr,    tvFrEmbed,         loggedIn,       "tvFrEmbed"},   // campaigns/embed.cpp
    {ZONE_PASSWORD_FORM, nullptr,   tvFrZonePassword,  loggedIn,       "tvFrZonePassword"}, // front/zone_password.cpp
    {"tvFrSkupiny",     nullptr,    tvFrSkupiny,       administrator,  "tvFrSkupiny"}, // lists/groups.cpp
    {"tvFrZony",        nullptr,    tvFrZony,          administrator,  "tvFrZony"},    // lists/zones.cpp
    {"tvFrOblasti",     nullptr,    tvFrOblasti,       administrator,  "tvFrOblasti"}, // lists/areas.cpp
    {"tvVynulovatDenni", nullptr,   tvVynulovatDenni,  administrator,  "tvFrSeznam"},  // campaigns/reset.cpp
    {"tvPackKampan",    nullptr,    tvPackKampan,      administrator,  "tvFrSeznam"},  // campaigns/pack.cpp
    {"tvSeznamBaneru",  nullptr,    tvSeznamBaneru,    loggedIn,       "tvSeznamBaneru"}, // campaigns/list.cpp
    {"tvHolyLog",       nullptr,    tvHolyLog,         loggedIn,       "tvHolyLog"},   // stats/log_listing.cpp
    {"tvLogNaDen",      nullptr,    tvLogNaDen,        loggedIn,       "tvLogNaDen"},  // stats/daily.cpp
    {"tvLogReferer",    nullptr,    tvLogReferer,      loggedIn,       "tvLogReferer"},// stats/referer.cpp
};

// The user a login form tries: its zone, else the administrator.
std::string loginUser() {
    char zone[21];
    cgiFormString("login_zona", zone, sizeof zone);
    return zone[0] ? zone : ADMIN_USER;
}

void run(const Route& r) {
    // The login is closed to a user that has failed too often from this
    // address. A protected page is refused so only when its session is not
    // valid (kontrolaPristupu): a lockout never ends a valid session. The
    // graph image carries a token of its own. Log out compares no password
    // and always ends its session.
    const bool logout = std::strcmp(tvHideSpecial, "logout") == 0;
    if (r.form && r.access == anyone && !logout) refuseBlockedAddress(loginUser().c_str());
    switch (r.access) {
        case anyone: break;
        case loggedIn: kontrolaPristupu(); break;
        case administrator: kontrolaAdministratora(); break;
    }
    if (r.access != anyone) {
        tvLoginChecked = true;
        tvNoteAdministration();
        tvDrainForPage();  // only a logged-in user's page waits for the drain
    }
    r.handler();
}

const Route* byForm(const char* form) {
    for (const Route& r : ROUTES)
        if (r.form && std::strcmp(form, r.form) == 0) return &r;
    return nullptr;
}

}  // namespace

std::span<const Route> tvRoutes() { return ROUTES; }

bool tvDispatch() {
    for (const Route& r : ROUTES) {
        if (r.query && r.query()) {
            run(r);
            return true;
        }
    }
    const Route* r = byForm(tvHideForm);
    if (!r) return false;
    run(*r);
    return true;
}

void tvOpenForm(const char* form) {
    const Route* r = byForm(form);
    if (!r) {
        tvUndefinedForm();
        return;
    }
    run(*r);
}

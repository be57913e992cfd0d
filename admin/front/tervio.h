// The administration program: request state, page frame, access control,
// configuration and every page handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/request_ended.h"  // what tvChyba throws
#include "common/status.h"

// Request state, filled by cgiMain before any handler runs.
extern char tvHideForm[21];      // form name: which page answers the request
extern char tvHideUser[21];      // logged-in user: "administrator" or a zone
extern char tvHidePass[256];     // that user's session token (front/session.h)
extern char tvHideSpecial[1026]; // action word for the page
extern char tvProgramUrl[255];   // this program's address (SCRIPT_NAME)
// Set once the route's access check has passed: the page is written for a
// logged-in user (zone name in the head, Log out in the foot).
extern bool tvLoginChecked;

constexpr const char* ADMIN_USER = "administrator";
constexpr const char* DEFAULT_PASSWORD = "mirtel";
// The style sheet that the first-run configuration proposes (www/tervio.css);
// an empty style setting is the classic look.
constexpr const char* DEFAULT_STYLE = "/tervio.css";
// Form names of the embed-code page and of a zone owner's password change.
constexpr const char* EMBED_FORM = "tvFrEmbed";
constexpr const char* ZONE_PASSWORD_FORM = "tvFrZonePassword";

// --- Page frame -----------------------------------------------------------
void tvKontrolaEnv(const char* name);                     // require an environment variable
void tvHlavicka(const char* title, const char* focus);    // page head (HTTP header included)
void tvPaticka(const char* anchor);                       // page foot with the Help link
void tvZprava(const char* message);                       // red message box
[[noreturn]] void tvChyba(const char* message, const char* detail);  // error page, ends the request
void stopOnError(const Status& s);  // tvChyba with the texts of a failed Status
void tvHidePolozky(const char* form, const char* special);  // the four hidden fields
void PrintHidePol(const char* name, const char* value);     // one more hidden field
// A table cell holding a one-button form to the program; `field`, when
// given, adds a hidden field carrying the current tvHideSpecial.
void cellButton(const char* label, const char* form, const char* special, const char* field = nullptr);
void tlacitkoSeznamKampani();                              // button back to the campaign list
void tvUndefinedForm();
// What an action just did, for the page that answers the request (the
// action's own page or the one it hands on to): tvHlavicka shows it in the
// message box under the title. HTML: the caller escapes the dynamic parts.
// An error page does not show it.
void tvOznamit(const std::string& notice);
// A question asked in the browser before a form is sent: the JavaScript
// expression window.confirm(...) of `text`, followed by the value of the
// form's field `field` and by `after` when a field is given.
std::string tvPotvrzeni(std::string_view text, const char* field = nullptr, std::string_view after = "");
// ` onsubmit="..."` running `script` (a JavaScript expression whose false
// stops the form), escaped for the attribute. Without script the form is
// sent as before.
std::string tvOnSubmit(std::string_view script);

// --- Drain of the shared store ---------------------------------------------
// How much of the waiting visit lines a page moves into the hit logs at
// most (admin/front/page_drain.cpp); tvdrain moves the rest.
constexpr long DRAIN_PAGE_LINES = 5000;
constexpr std::chrono::milliseconds DRAIN_PAGE_TIME{1000};
// Runs the slice once per request: for a logged-in user, before the page.
void tvDrainForPage();
// The head's notice of the lines still waiting, when there are any.
void tvDrainNotice();
// --- Roles of the hosts of a shared store (common/host_role.h) -------------
// Ends the request with an error page naming the administration unless this
// host is it (nothing when the files are in use). In the first run only a
// host that another one is recorded as the administration of is refused.
void tvRefuseUnlessAdministration(bool firstRun);
// After a save of the configuration: a store that names no administration
// yet gets this host.
void tvClaimAdministration();
// A logged-in user's page of the administration keeps the address that
// delivery hosts show up to date, and puts its robot list into the store.
void tvNoteAdministration();
// What a page holds in memory before any of it is sent: up to this size a
// page that fails late is replaced by the error page alone (common/cgi.h).
constexpr std::size_t PAGE_HOLD_BYTES = 4u << 20;

// --- Configuration --------------------------------------------------------
// Reads tervio.conf and guarantees the data files; without the file it shows
// the configuration form in first-run mode and ends the request.
void readConf();
// Writes tervio.conf from the current settings (atomic); false on failure.
bool tvWriteConf();

// --- Access control -------------------------------------------------------
// Password check against the stored hash or old digest: 0 ok, -1 wrong, 1 no list.
int kontrolaHesla(const char* password, const char* user);
// Whether the logged-in user still has an account (the administrator, or a
// zone of the list).
bool tvSessionUserExists();
// Access check: a live session of tvHideUser in tvHidePass (renewed there)
// or the error page.
void kontrolaPristupu();
// Like kontrolaPristupu, and the user must be the administrator.
void kontrolaAdministratora();
bool tvJeAdministrator();                                 // is the user the administrator
struct Kampan;
// A zone owner may see only its own zone's campaigns: the error page for
// any other (campaigns/info.cpp).
void tvVlastniKampan(const Kampan& k);
int tvHesloZony(const char* zone, char* digest, int size);  // a zone's stored password hash
int dobryNazevZony(const char* name);                     // zone name check: 0 when free

// --- Cross-site posts (front/origin_check.cpp) -------------------------------
// Ends the request with a refusal page when it is a POST whose Origin (else
// Referer) names another host than the request's own, or "null".
void refuseCrossSitePost();
// The host[:port] that an Origin (else Referer) value names, lower case and
// without a default port; "" for neither, "null" for null, "?" unreadable.
std::string postSource(std::string_view origin, std::string_view referer);
// The request's own host[:port]: HTTP_HOST, else SERVER_NAME and SERVER_PORT.
std::string requestHost();

// --- Failed logins ----------------------------------------------------------
// After LOGIN_FAILURE_LIMIT failed logins or credential checks of one user
// from one address (an IPv6 address by its /64) within LOGIN_WINDOW_SECONDS,
// that user is refused from that address until the window has passed. The
// failures are kept in LOGIN_RECORD (data directory).
constexpr const char* LOGIN_RECORD = "logins.dat";
constexpr int LOGIN_FAILURE_LIMIT = 10;
constexpr long LOGIN_WINDOW_SECONDS = 10 * 60;
// Ends the request with the refusal page when the user is refused from the
// request's address.
void refuseBlockedAddress(const char* user);
// Counts one failure of the user against the request's address.
void recordFailedLogin(const char* user);
// Before a password is compared: counts the failure it may be, under the
// record's lock, or refuses the request when the limit is already reached.
void beginLoginAttempt(const char* user);
// The password was right: the failure counted by beginLoginAttempt goes.
void loginSucceeded(const char* user);
// An address as the record counts it: an IPv6 address as its /64.
std::string loginAddress(const std::string& address);

// --- Handlers (rows of the route table in dispatch.cpp) ---------------------
void tvFrLoginAdm();         // login page
void tvFrConf(int firstRun); // configuration form
void tvFrSeznam();           // campaign list
void tvFrSeznamTlacitka();   // the list's button bar
void tvSeznamBaneru();       // banner preview of every campaign
void tvFrEditKam();          // campaign editor
void tvFrInfoKam();          // campaign information page
void tvFrEmbed();            // embed code of a campaign (for a web page)
void tvFrZonePassword();     // a zone owner changes its own password
void tvPackKampan();         // packing: drop the records marked for deletion
void tvVynulovatDenni();     // daily reset of displays-today
Status resetDailyCounters();  // the reset itself (the page and tervio --reset-daily)
void tvFrSkupiny();          // group list page
void tvFrOblasti();          // area list page
void tvFrZony();             // zone list page
void tvLogNaDen();           // daily statistics
void tvHolyLog();            // hit-log listing
void tvLogReferer();         // referer statistics
void tvCreateGraph();        // click-ratio graph image

// --- Statistics buttons ---------------------------------------------------
void tlacitkaLogVolby(const char* name);       // statistics buttons of the information page
void formDenniStatistika(const char* name);    // daily statistics button
void tlacitkoLogSoubor(const char* name);      // hit-log listing button
void formRefererStatistika(const char* name);  // referer statistics button
void tlacitkaForLogFile(const char* name);     // button bar of the statistics pages

// --- Route table ------------------------------------------------------------
enum class Access { anyone, loggedIn, administrator };

struct Route {
    const char* form;     // tvHideForm value; nullptr for a row matched by `query`
    bool (*query)();      // matches the request whatever its form; nullptr for a form row
    void (*handler)();
    Access access;        // checked before the handler runs
    const char* help;     // section of help.html the page's footer links to; nullptr: no page
};

std::span<const Route> tvRoutes();
// Runs the row matching the request; false when none matches.
bool tvDispatch();
// Runs the row of a form name, its access check first, as a page that hands
// the request on to another page does (undefined-form page when none).
void tvOpenForm(const char* form);

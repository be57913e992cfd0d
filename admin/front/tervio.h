// The administration program: request state, page frame, access control,
// configuration and every page handler.
#pragma once

#include <cstdint>

// Request state, filled by cgiMain before any handler runs.
extern char tvHideForm[21];
extern char tvHideUser[21];
extern char tvHidePass[256];
extern char tvHideSpecial[1026];
extern char tvProgramUrl[255];

constexpr const char* ADMIN_USER = "administrator";
constexpr const char* DEFAULT_PASSWORD = "mirtel";

// --- Page frame -----------------------------------------------------------
void tvKontrolaEnv(const char* name);
void tvHlavicka(const char* title, const char* focus);
void tvPaticka(const char* anchor);
void tvZprava(const char* message);
[[noreturn]] void tvChyba(const char* message, const char* detail);
void tvHidePolozky(const char* form, const char* special);
void PrintHidePol(const char* name, const char* value);
void tlacitkoSeznamKampani();
void tvUndefinedForm();

// --- Configuration --------------------------------------------------------
// Reads tervio.conf and guarantees the data files; without the file it shows
// the configuration form in first-run mode and ends the request.
void readConf();
// Writes tervio.conf from the current settings (atomic); false on failure.
bool tvWriteConf();

// --- Access control -------------------------------------------------------
int kontrolaHesla(const char* digest, const char* user);
void kontrolaPristupu();
// Like kontrolaPristupu, and the user must be the administrator.
void kontrolaAdministratora();
bool tvJeAdministrator();
int tvHesloZony(const char* zone, char* digest, int size);
int dobryNazevZony(const char* name);

// --- Failed logins ----------------------------------------------------------
// After LOGIN_FAILURE_LIMIT failed logins or credential checks from one
// address within LOGIN_WINDOW_SECONDS, that address is refused until the
// window has passed. The failures are kept in LOGIN_RECORD (data directory).
constexpr const char* LOGIN_RECORD = "logins.dat";
constexpr int LOGIN_FAILURE_LIMIT = 10;
constexpr long LOGIN_WINDOW_SECONDS = 10 * 60;
// Ends the request with the refusal page when the address is refused.
void refuseBlockedAddress();
// Counts one failure against the request's address.
void recordFailedLogin();

// --- Handlers (table in dispatch.cpp) ---------------------------------------
void tvFrLoginAdm();
void tvFrConf(int firstRun);
void tvFrSeznam();
void tvFrSeznamTlacitka();
void tvSeznamBaneru();
void tvFrEditKam();
void tvFrInfoKam();
void tvPackKampan();
void tvVynulovatDenni();
void tvFrSkupiny();
void tvFrOblasti();
void tvFrZony();
void tvLogNaDen();
void tvHolyLog();
void tvLogReferer();
void tvCreateGraph();

// --- Statistics buttons ---------------------------------------------------
void tlacitkaLogVolby(const char* name);
void formDenniStatistika(const char* name);
void tlacitkoLogSoubor(const char* name);
void formRefererStatistika(const char* name);
void tlacitkaForLogFile(const char* name);

// Dispatch: runs the handler for tvHideForm; false when no row matches.
bool tvDispatch();

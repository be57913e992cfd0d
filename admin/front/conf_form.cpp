// The configuration form: the only writer of tervio.conf and pass.adm.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>
#include <unistd.h>

#include "admin/front/password_hash.h"
#include "admin/front/setup_code.h"
#include "admin/front/tervio.h"
#include "common/atomic_file.h"
#include "common/campaign_store.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/robots.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/stdio_file.h"
#include "common/store_move.h"

namespace {

// The submitted values, one per row of the settings table; they replace the
// settings on save.
struct Submitted {
    std::vector<std::string> text;
    std::vector<uint8_t> flag;
    std::string move;  // the store switch's choice (STORE_MOVES)
};

// The choice that goes with a new store address: the campaign records move
// with it (common/store_move.h) or the address is refused.
struct StoreMove {
    const char* value;
    const char* label;
};
constexpr const char* MOVE_FIELD = "tvStoreMove";
constexpr StoreMove STORE_MOVES[] = {
    {"", "no move"},
    {"in", "move into the shared store"},
    {"out", "move back to files"},
};

// Every setting is one line of tervio.conf: a line end typed into a field
// would shift every later setting, so it becomes a space.
void oneLine(std::string& text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
}

void readSubmitted(Submitted& s) {
    const std::span<const Setting> table = settingsTable();
    s.text.assign(table.size(), std::string());
    s.flag.assign(table.size(), 0);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Setting& row = table[i];
        if (row.kind == SettingKind::flag) {
            s.flag[i] = cgiFormCheckboxSingle(row.form) == cgiFormSuccess ? 1 : 0;
            continue;
        }
        if (row.kind == SettingKind::password) continue;
        char value[255];
        cgiFormString(row.form, value, sizeof value);
        std::string& text = s.text[i];
        text = value;
        if (row.kind == SettingKind::directory && !text.empty() && text.back() != '/') {
            // Keep room for the "/" within the setting's width.
            if (text.size() >= 254) text.resize(253);
            text += '/';
        }
        oneLine(text);
    }
    char move[8];
    cgiFormString(MOVE_FIELD, move, sizeof move);
    for (const StoreMove& m : STORE_MOVES)
        if (s.move.empty() && std::strcmp(move, m.value) == 0) s.move = m.value;
}

void applySubmitted(const Submitted& s) {
    const std::span<const Setting> table = settingsTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Setting& row = table[i];
        if (row.kind == SettingKind::flag)
            *row.flag = s.flag[i];
        else if (row.kind == SettingKind::seconds)
            tvConfLine(row.line, s.text[i].c_str());  // read as tervio.conf's line is read
        else if (row.text)
            copyText(row.text, row.width, s.text[i].c_str());
    }
}

const std::string& submittedText(const Submitted& s, const char* setting) {
    for (std::size_t i = 0; i < settingsTable().size(); ++i)
        if (settingsTable()[i].text == setting) return s.text[i];
    static const std::string none;
    return none;
}

// The click program's address as the form offers it: when none is set, the
// proposal is tvklik beside this program.
std::string shownTvklikPath() {
    if (tvIniTvklikPath[0]) return tvIniTvklikPath;
    std::string self = tvProgramUrl;
    std::size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "tvklik.exe";
}

void settingRow(const Setting& row, int firstRun) {
    switch (row.kind) {
        case SettingKind::flag:
            std::fprintf(cgiOut, "<tr><td>%s: </td><td>%s <input type=\"Checkbox\" name=\"%s\" %s>%s</td></tr>\n",
                         row.label, row.before, row.form, *row.flag ? "checked" : "", row.after);
            break;
        case SettingKind::password:
            std::fprintf(cgiOut,
                         "<tr><td>%s: </td><td align=\"right\">%s<input type=\"Checkbox\" name=\"%s\"> <input type=\"Password\" name=\"heslo1\" size=\"%d\" maxlength=\"%d\">",
                         row.label, row.before, row.form, row.size, row.limit);
            std::fprintf(cgiOut, "<input type=\"Password\" name=\"heslo2\" size=\"%d\" maxlength=\"%d\"></td></tr>\n",
                         row.size, row.limit);
            break;
        case SettingKind::seconds:
            std::fprintf(cgiOut,
                         "<tr><td>%s: </td><td align=\"right\"><input type=\"Text\" name=\"%s\" size=\"%d\" maxlength=\"%d\" value=\"%ld\"></td></tr>\n",
                         row.label, row.form, row.size, row.limit, *row.number);
            break;
        case SettingKind::text:
        case SettingKind::directory: {
            // Proposals: tvklik beside this program; new installations get the stylesheet.
            std::string value = row.text == tvIniTvklikPath ? shownTvklikPath() : std::string(row.text);
            if (firstRun && row.text == tvIniFileStyl) value = DEFAULT_STYLE;
            std::fprintf(cgiOut,
                         "<tr><td>%s: </td><td align=\"right\"><input type=\"Text\" name=\"%s\" size=\"%d\" maxlength=\"%d\" value=\"%s\"></td></tr>\n",
                         row.label, row.form, row.size, row.limit, htmlEsc(value).c_str());
            break;
        }
    }
}

void storeMoveRow(const std::string& chosen) {
    std::fprintf(cgiOut, "<tr><td>With a new store address: </td><td align=\"right\"><select name=\"%s\">", MOVE_FIELD);
    for (const StoreMove& m : STORE_MOVES)
        std::fprintf(cgiOut, "<option value=\"%s\"%s>%s</option>", m.value, chosen == m.value ? " selected" : "",
                     m.label);
    std::fprintf(cgiOut, "</select></td></tr>\n");
}

// The records of the store in use, or -1 when it cannot be read.
long recordsInUse() {
    long n = 0;
    Status s = campaignStore().scan([&](const Kampan&) { ++n; });
    return s.ok() ? n : -1;
}

// Why a save that changes the store address is refused ("" when it may go
// on); `move` tells whether the records move with it. The address in use is
// tvIniStore, still as read from tervio.conf.
std::string storeRefusal(const Submitted& s, int firstRun, bool& move) {
    move = false;
    const std::string& to = submittedText(s, tvIniStore);
    const std::string from = tvIniStore;
    if (to == from) return s.move.empty() ? "" : "The store address did not change";
    if (storeAddress() != from) return "The store is set by TERVIO_STORE on this server";
    if (!to.empty()) {
        RedisCampaignStore target;
        target.use(to);
        std::string bytes;
        Status reached = target.readAll(bytes);
        if (!reached.ok()) return htmlEsc(reached.message() + " " + reached.detail());
    }
    // A new installation, or one whose store holds no campaign, splits
    // nothing by pointing elsewhere (a web server joining a shared store).
    if (firstRun || (s.move.empty() && recordsInUse() == 0)) return "";
    if (submittedText(s, tvIniPathData) != tvIniPathData)
        return "Change the data directory and the store in separate steps";
    if (s.move.empty()) return "The campaigns are in the store in use: choose a move with the new address";
    if (s.move != (to.empty() ? "out" : "in"))
        return to.empty() ? "Without a store address choose: move back to files"
                          : "With a store address choose: move into the shared store";
    Status ok = checkStoreSwitch(from, to);
    if (!ok.ok()) return htmlEsc(ok.message() + " " + ok.detail());
    move = true;
    return "";
}

// What a switch moved, for the page that follows.
std::string switchNotice(const StoreSwitch& moved, bool toFiles) {
    std::string text = (toFiles ? "Moved back to files: " : "Moved into the shared store: ") +
                       std::to_string(moved.records) + " campaign records with their counters";
    // The hit logs are files either way: leaving the shared store, its
    // waiting lines reached them first (this page drains before it answers).
    text += toFiles ? "; every visit line is in the hit logs (drained first)" : "; the hit logs stay files";
    return text;
}

void maintenanceButton(const char* label, const char* form, bool backup, const char* question) {
    std::fprintf(cgiOut, "<p><form action=\"%s\" method=\"POST\"%s>\n", htmlEsc(tvProgramUrl).c_str(),
                 tvOnSubmit(tvPotvrzeni(question)).c_str());
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"%s\">\n", label);
    tvHidePolozky(form, "");
    if (backup) std::fprintf(cgiOut, "Backup data<input type=\"Checkbox\" name=\"backup_data\" checked>\n");
    std::fprintf(cgiOut, "</form>\n");
}

// Shows the stored settings, or with `typed` what was typed (a refused
// store switch keeps it).
[[noreturn]] void showForm(int firstRun, const std::string& errors, const Submitted* typed = nullptr) {
    if (typed) applySubmitted(*typed);
    tvHlavicka("Tervio Configuration", "");
    if (!errors.empty()) tvZprava(errors.c_str());
    if (firstRun) tvZprava("Configuration file was not found");
    const std::string action = htmlEsc(tvProgramUrl);
    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\">\n", action.c_str());
    std::fprintf(cgiOut, "<table border=\"0\" align=\"CENTER\">\n");
    for (const Setting& row : settingsTable()) {
        settingRow(row, firstRun);
        if (row.text == tvIniStore) storeMoveRow(typed ? typed->move : "");
    }
    if (firstRun) setupCodeRow();
    std::fprintf(cgiOut, "</table>\n");
    std::fprintf(cgiOut, "<p><input type=\"Submit\" value=\"Save\">\n");
    std::fprintf(cgiOut, "<input type=\"Reset\" value=\"Reset\">\n");
    tvHidePolozky("tvFrConf", "save");
    std::fprintf(cgiOut, "</form>\n");
    if (!firstRun) tlacitkoSeznamKampani();
    std::fprintf(cgiOut, "<hr>\n");
    maintenanceButton("Null Daily Display", "tvVynulovatDenni", false, "Set today's displays of every campaign to 0?");
    maintenanceButton("Remove Deleted Records", "tvPackKampan", true,
                      "Remove every campaign marked \"Delete\" for good?");
    tvPaticka("tvConf");
    std::fflush(cgiOut);
    std::exit(0);
}

}  // namespace

void tvFrConf(int firstRun) {
    // Only the administrator may see or change the configuration of an
    // installation; the first run is the installer and needs the setup code
    // (setup_code.h) instead of a login. The
    // check comes before any output, so a refusal is the only page.
    if (!firstRun) kontrolaAdministratora();
    Submitted s;
    readSubmitted(s);
    const std::string& pathData = submittedText(s, tvIniPathData);
    std::string errors;
    // The first run saves nothing, not even a probe, without the setup code.
    if (std::strcmp(tvHideSpecial, "save") == 0 && firstRun && !setupCodeAccepted(errors)) showForm(firstRun, errors);
    if (std::strcmp(tvHideSpecial, "save") == 0) {
        // An empty directory would put every data file into the root directory.
        if (pathData.empty()) tvChyba("Directory doesn't exist or nothing can be recorded in it:", "");
        std::string probe = pathData + "tmp.tmp";
        {
            FilePtr f = openFile(probe, "w");
            if (!f) tvChyba("Directory doesn't exist or nothing can be recorded in it:", pathData.c_str());
        }
        std::remove(probe.c_str());
        // Data files under the web server's document root could be fetched.
        const std::string served = servedDirectoryHolding(pathData);
        if (!served.empty()) tvChyba("The data directory is inside a directory the web server serves:", served.c_str());

        const bool changePassword = cgiFormCheckboxSingle("heslo_zmenit") == cgiFormSuccess;
        std::string hash;
        if (changePassword) {
            char heslo1[1024], heslo2[1024];
            cgiFormString("heslo1", heslo1, sizeof heslo1);
            cgiFormString("heslo2", heslo2, sizeof heslo2);
            if (std::strcmp(heslo1, heslo2) != 0) errors += "Passwords don't match";
            if (!heslo1[0]) errors += "Password was not inserted";
            if (errors.empty()) {
                hash = hashPassword(heslo1);
                if (hash.empty()) errors += "Password was not changed: no random bytes for its hash";
            }
        }
        bool move = false;
        const Submitted* typed = nullptr;
        if (errors.empty()) {
            errors = storeRefusal(s, firstRun, move);
            if (!errors.empty()) typed = &s;
        }
        if (errors.empty()) {
            // A new installation (no campaign file yet) starts with the list of
            // robots; without it every visitor is counted, as before the list.
            const std::string& data = submittedText(s, tvIniPathData);
            if (firstRun && !tvFileExist(data + "kampane.dat") && !writeDefaultRobots(data))
                tvSaveLog("ERROR", "Unsuccessful attempt to create a file", (data + ROBOTS_FILE).c_str());
            std::string notice;
            if (move) {
                // The records move first; tervio.conf names the new store
                // only once they are there, and the old store is emptied after.
                const bool toFiles = submittedText(s, tvIniStore).empty();
                bool saved = false;
                StoreSwitch moved;
                Status st = switchStore(tvIniStore, submittedText(s, tvIniStore), [&] {
                    applySubmitted(s);
                    return saved = tvWriteConf();
                }, moved);
                if (!saved && st.message() == SWITCH_FAILED)
                    tvChyba("Unsuccessful attempt to save the configuration file:", CONF_FILE);
                if (!saved) showForm(firstRun, htmlEsc(st.message() + " " + st.detail()), &s);
                notice = switchNotice(moved, toFiles);
                if (!st.ok()) {
                    tvSaveLog("ERROR", st.message().c_str(), st.detail().c_str());
                    notice += "; the old store still holds them: " + htmlEsc(st.message() + " " + st.detail());
                }
            } else {
                applySubmitted(s);
                if (!tvWriteConf()) tvChyba("Unsuccessful attempt to save the configuration file:", CONF_FILE);
            }
            if (changePassword) {
                std::string path = pathData + "pass.adm";
                AtomicFile pass(path);
                if (!pass.ok()) tvChyba("Unsuccessful attempt to save the file of administrator's password:", path.c_str());
                std::fputs(hash.c_str(), pass.get());
                if (!pass.commit()) tvChyba("Unsuccessful attempt to save the file of administrator's password:", path.c_str());
            }
            tvClaimAdministration();  // a store that names no administration yet
            readConf();
            tvOznamit(std::string(changePassword ? "Configuration saved; administrator password changed"
                                                 : "Configuration saved") +
                      (notice.empty() ? "" : "; " + notice));
            if (firstRun) {
                setupCodeSpent();
                // Nobody is logged in yet: the installer logs in next.
                tvFrLoginAdm();
                std::fflush(cgiOut);
                std::exit(0);
            }
            tvOpenForm("tvFrSeznam");  // with its login check: the first run has none
            return;
        }
        showForm(firstRun, errors, typed);
    }
    showForm(firstRun, errors);
}

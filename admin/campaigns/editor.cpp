// The campaign editor: the form of one campaign record, its checks, and the
// save that appends a new record or replaces an edited one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "admin/campaigns/fields.h"
#include "admin/front/password_hash.h"
#include "admin/front/tervio.h"
#include "admin/lists/lists.h"
#include "common/campaign_store.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/kampan.h"
#include "common/list_file.h"
#include "common/services.h"
#include "common/settings.h"

namespace {

// The largest time the 32-bit record field holds.
constexpr int64_t TIME_MAX = 2147483647;

// The form as shown and sent. Start and a kind-3 end travel as days; the
// record gets absolute times only when it is saved.
struct Formular {
    Kampan k{};             // the record with the form laid over it
    int64_t startDays = 0;  // days after creation
    int64_t konec = 0;      // a count (kinds 1, 2) or days after the start (kind 3)
    bool edit = false;
    std::string oldName;    // edit: the name the record is stored under
    bool newZone = false;
    char newZoneName[20] = "";
    char newZonePass[1024] = "";
};

// base + days, computed in 64 bits and kept within what the field holds.
int32_t casZDnu(int64_t base, int64_t days) {
    days = std::clamp<int64_t>(days, -(int64_t{1} << 40), int64_t{1} << 40);
    return static_cast<int32_t>(std::clamp<int64_t>(base + days * SECONDS_PER_DAY, 0, TIME_MAX));
}

// The form shows times as days, both counted from the reference the save uses.
void naDny(Formular& f) {
    const Kampan& k = f.k;
    f.startDays = k.start > 0 ? (int64_t{k.start} - k.Vytvoreno) / SECONDS_PER_DAY : 0;
    if (k.druh == 3) {
        int64_t start = casZDnu(k.Vytvoreno, f.startDays);
        f.konec = (int64_t{static_cast<int32_t>(k.ukoncit)} - start) / SECONDS_PER_DAY;
    } else {
        f.konec = k.ukoncit;
    }
}

void nastavCasy(Kampan& k, const Formular& f) {
    k.start = casZDnu(k.Vytvoreno, f.startDays);
    if (k.druh == 3)
        k.ukoncit = static_cast<uint32_t>(casZDnu(k.start, f.konec));
    else
        k.ukoncit = static_cast<uint32_t>(f.konec);
}

// A number field as atoi reads it: leading decimal digits, 0 for other text.
int64_t cislo(const char* name) {
    char buf[1024];
    cgiFormString(name, buf, sizeof buf);
    return std::strtoll(buf, nullptr, 10);
}

bool zaskrtnuto(const char* name) { return cgiFormCheckboxSingle(name) == cgiFormSuccess; }

// The record's fields from the form, as the field table says; the days of
// start and end go to the form state.
void zFormulare(Formular& f) {
    Kampan& k = f.k;
    for (const CampaignField& c : campaignFields()) {
        if (!c.form || c.days) continue;
        switch (c.kind) {
            case FieldKind::text: {
                // Read afresh: nothing of the old value stays behind its end.
                char* text = fieldText(k, c);
                std::memset(text, 0, c.width);
                cgiFormString(c.form, text, c.limit);
                if (c.secure) convertSecure(text);
                break;
            }
            case FieldKind::flag:
                // A new record is never born closed, whatever the request says.
                setFieldNumber(k, c, (!c.editOnly || f.edit) && zaskrtnuto(c.form) ? 1 : 0);
                break;
            default: setFieldNumber(k, c, cislo(c.form)); break;
        }
    }
    f.startDays = cislo("start");
    f.konec = cislo("ukoncit");
    f.newZone = zaskrtnuto("zona_new_check");
    cgiFormString("zona_new_nazev", f.newZoneName, 20);
    convertSecure(f.newZoneName);
    cgiFormString("zona_new_pass", f.newZonePass, 1024);
}

std::string stejneNazvy(int count) {
    return " Number of equally named campaigns: " + std::to_string(count) + "<br>";
}

std::string kontrola(Formular& f) {
    Kampan& k = f.k;
    std::string chyby;
    if (!f.edit || f.oldName != k.nazev) {
        int n = 0;
        stopOnError(SpocitejNazvy(k.nazev, "n", n));
        if (n > 0) chyby += stejneNazvy(n);
    }
    if (f.newZone) {
        setField(k.zona, f.newZoneName);
        if (dobryNazevZony(f.newZoneName) > 0) chyby += " Duplicate or not not inserted name of zone<br>";
        if (!f.newZonePass[0]) chyby += " Password was not inserted<br>";
    }
    if (!k.nazev[0]) chyby += " Name must be inserted <br>";
    if (!k.UrlSite[0]) chyby += " URL must be inserted<br>";
    if (!k.UrlBanners[0]) chyby += " URL of the banner must be inserted <br>";
    if (f.konec == 0) chyby += " Time of the end must be inserted<br>";
    return chyby;
}

const char* SEPARATOR = "<tr><td colspan=\"2\" align=\"center\"  bgcolor=\"Navy\"><hr></td></tr>\n";

const char* selected(bool yes) { return yes ? "selected" : ""; }
const char* checked(bool yes) { return yes ? "checked" : ""; }

// The names of a list, in its order; false when it cannot be opened or read.
bool listNames(const ListFormat& format, std::vector<std::string>& names) {
    return readList(format, [&](const std::string&, const ListEntry& entry) {
               names.emplace_back(entry.name);
               return true;
           }) == ListRead::done;
}

// One option per name, the current value selected; `end` follows each.
void options(const std::vector<std::string>& names, const char* current, const char* end) {
    for (const std::string& name : names)
        std::fprintf(cgiOut, "<option %s>%s</option>%s", selected(name == current), htmlEsc(name).c_str(), end);
}

// The options of a group or area list; an unreadable list ends the request.
void classOptions(const ListFormat& format, const char* current, const char* message) {
    std::vector<std::string> names;
    if (!listNames(format, names)) tvChyba(message, listFilePath(format).c_str());
    options(names, current, "\n");
}

const char* label(const char* form) { return campaignField(form).label; }

// A text box of the record, or of a number: the page shows a number as a
// signed 32-bit value, as it reads it back.
void inputRow(const CampaignField& c, const std::string& value) {
    std::fprintf(cgiOut,
                 "<tr><td>%s: </td><td align=\"right\"><input type=\"Text\" name=\"%s\" size=\"%d\" maxlength=\"%d\" value=\"%s\"></td></tr>\n",
                 c.label, c.form, c.size, c.limit, htmlEsc(value).c_str());
}

void textRow(const Kampan& k, const char* form) {
    const CampaignField& c = campaignField(form);
    inputRow(c, fieldText(k, c));
}

void numberRow(const Kampan& k, const char* form) {
    const CampaignField& c = campaignField(form);
    inputRow(c, std::to_string(static_cast<int32_t>(fieldNumber(k, c))));
}

void textareaRow(const Kampan& k, const char* form) {
    const CampaignField& c = campaignField(form);
    std::fprintf(cgiOut,
                 "<tr><td>%s: </td><td align=\"right\"><textarea name=\"%s\" cols=\"48\" rows=\"5\" wrap=\"OFF\">\n",
                 c.label, c.form);
    std::fprintf(cgiOut, "%s</textarea></td></tr>\n", htmlEsc(fieldText(k, c)).c_str());
}

void section(const char* title) {
    std::fprintf(cgiOut, "<tr><td colspan=\"2\" align=\"center\"  bgcolor=\"Navy\"><b>%s:</b></td></tr>\n", title);
}

}  // namespace

void tvFrEditKamZony(const char* zona) {
    std::vector<std::string> names;
    if (!listNames(ZONE_FORMAT, names)) {
        std::fprintf(cgiOut, "%s %s!", "Unsuccessful attempt to open the file:",
                     htmlEsc(listFilePath(ZONE_FORMAT)).c_str());
        return;
    }
    std::fprintf(cgiOut, "%s : <select name=\"zona\">\n", "Registered Zone");
    options(names, zona, "");
    std::fprintf(cgiOut, "</select>\n");
}

void tvFrEditKamSkupiny(const char* skupina) {
    classOptions(GROUP_FORMAT, skupina, "Unsuccessful attempt to open the file containing groups: ");
}

void tvFrEditKamOblasti(const char* oblast) {
    classOptions(AREA_FORMAT, oblast, "Unsuccessful attempt to open the file:");
}

namespace {

void formular(const Formular& f) {
    const Kampan& k = f.k;
    // Ticking Delete asks first; a record already marked is saved without a question.
    const std::string ask =
        f.edit ? tvOnSubmit("!this.stav_vypnout.checked || this.stav_vypnout.defaultChecked || " +
                            tvPotvrzeni("Mark the campaign ", "nazev", " for deletion?"))
               : std::string();
    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\"%s name=\"form1\">\n", htmlEsc(tvProgramUrl).c_str(),
                 ask.c_str());
    std::fprintf(cgiOut, "<table border=\"0\" align=\"center\">\n");
    section("GENERAL");
    textRow(k, "nazev");
    textRow(k, "email");
    std::fprintf(cgiOut,
                 "<tr><td>%s: </td><td align=\"right\">%s: %s  <input type=\"Text\" name=\"start\" size=\"12\" maxlength=\"12\" value=\"%lld\"></td></tr>\n",
                 label("start"), "The day of creating", tvDatum(k.Vytvoreno, false).c_str(),
                 static_cast<long long>(f.startDays));
    std::fprintf(cgiOut, "<tr><td>%s: </td><td align=\"right\"><select name=\"druh\">\n", label("druh"));
    const char* kinds[] = {"Number of displays (CPT)", "Number of clicks", "By the date"};
    for (int i = 1; i <= 3; ++i)
        std::fprintf(cgiOut, "<option value=\"%d\" %s>%s</option>\n", i, selected(k.druh == i), kinds[i - 1]);
    std::fprintf(cgiOut, "</select></td></tr>\n");
    // A count is shown as the field stores it; days may be negative.
    long long konec = k.druh == 3 ? f.konec : static_cast<long long>(static_cast<uint32_t>(f.konec));
    std::fprintf(cgiOut,
                 "<tr><td>%s:</td><td align=\"right\"><input type=\"Text\" name=\"ukoncit\" size=\"12\" maxlength=\"12\" value=\"%lld\"></td></tr>\n",
                 label("ukoncit"), konec);
    numberRow(k, "MaxDen");
    std::fprintf(cgiOut, "<tr><td>%s: </td><td align=\"right\"><select name=\"vaha\">\n", label("vaha"));
    const char* weights[] = {"Switched Off", "The lowest", nullptr, nullptr, nullptr,
                             "Normal",       nullptr,      nullptr, nullptr, "The highest"};
    for (int i = 0; i <= 9; ++i) {
        if (weights[i])
            std::fprintf(cgiOut, "<option value=\"%d\" %s> %d.%s</option>\n", i, selected(k.vaha == i), i, weights[i]);
        else
            std::fprintf(cgiOut, "<option value=\"%d\" %s> %d.</option>\n", i, selected(k.vaha == i), i);
    }
    std::fprintf(cgiOut, "</select></td></tr>\n");
    textRow(k, "UrlSite");
    textareaRow(k, "UrlBanners");

    section("SSI");
    for (const char* form : {"SSISirka", "SSIVyska", "SSIBorder"}) numberRow(k, form);
    for (const char* form : {"SSIAlt", "SSIText", "SSIPredT", "SSIZaT"}) textRow(k, form);

    section("RAW MODE");
    std::fprintf(cgiOut, "<tr><td>%s <input type=\"Checkbox\" name=\"SSIRawModeAno\" %s></td>\n",
                 label("SSIRawModeAno"), checked(k.SSIRawModeAno != 0));
    std::fprintf(cgiOut, "<td align=\"right\"><textarea name=\"SSIRawMode\" cols=\"48\" rows=\"5\" wrap=\"OFF\">\n");
    std::fprintf(cgiOut, "%s</textarea></td></tr>\n", htmlEsc(k.SSIRawMode).c_str());

    std::fputs(SEPARATOR, cgiOut);
    std::fprintf(cgiOut, "<tr><td>%s: </td><td align=\"right\">", label("zona"));
    tvFrEditKamZony(k.zona);
    std::fprintf(cgiOut, "\n</td></tr>\n<tr><td>%s<input type=\"Checkbox\" name=\"zona_new_check\" %s></td>\n",
                 "*New Zone*", checked(f.newZone));
    std::fprintf(cgiOut,
                 "<td align=\"right\"> %s: <input type=\"Text\" name=\"zona_new_nazev\" size=\"%d\" maxlength=\"%d\" value=\"%s\">",
                 "Name", 20, 20, htmlEsc(f.newZoneName).c_str());
    std::fprintf(cgiOut, " %s: <input type=\"Text\" name=\"zona_new_pass\" size=\"15\" maxlength=\"%d\" value=\"%s\">",
                 "Password:", 1024, htmlEsc(f.newZonePass).c_str());

    std::fputs(SEPARATOR, cgiOut);
    std::fprintf(cgiOut, "<tr><td>%s: </td><td align=\"right\"><p><select name=\"skupina\">\n", label("skupina"));
    std::fprintf(cgiOut, "<option value=\" \">%s</option>\n", "--- Without Group ---");
    tvFrEditKamSkupiny(k.skupina);
    std::fprintf(cgiOut, "\n</select>\n");

    std::fputs(SEPARATOR, cgiOut);
    std::fprintf(cgiOut, "<tr><td>%s: </td><td align=\"right\"><p><select name=\"oblast\">\n", label("oblast"));
    std::fprintf(cgiOut, "<option value=\" \">%s</option>\n", "--- without  domain---");
    tvFrEditKamOblasti(k.oblast);
    std::fprintf(cgiOut, "\n</select>\n");

    if (f.edit) {
        std::fputs(SEPARATOR, cgiOut);
        std::fprintf(cgiOut, "<tr><td>%s</td><td align=\"right\">", label("stav_vypnout"));
        std::fprintf(cgiOut, "<font color=\"Red\">%s</font><input type=\"Checkbox\" name=\"stav_vypnout\" %s></td></tr>\n",
                     label("stav_vypnout"), checked(k.stav_vypnout != 0));
    }

    std::fputs(SEPARATOR, cgiOut);
    textareaRow(k, "poznamka");

    std::fputs(SEPARATOR, cgiOut);
    std::fprintf(cgiOut,
                 "<tr><td><input type=\"Submit\" value=\"%s\"></td><td align=\"right\"><input type=\"Reset\" value=\"Reset\"></td></tr>\n",
                 "Save");
    std::fprintf(cgiOut, "</table>\n");
    if (f.edit) {
        tvHidePolozky("tvFrEditKam", "saveedit");
        PrintHidePol("OldNazevKampan", f.oldName.c_str());
    } else {
        tvHidePolozky("tvFrEditKam", "savenew");
    }
    std::fprintf(cgiOut, "</form>\n");
    tlacitkoSeznamKampani();
    tvPaticka("tvFrEditKam");
}

Kampan nacist(const char* field) {
    char name[50];
    cgiFormString(field, name, sizeof name);
    Kampan k;
    stopOnError(tvKampaneAkce(Kampan{}, "f", name, k));
    return k;
}

// Under the zone list's lock, so a rewrite by the zone page cannot drop it.
void pridatZonu(const Formular& f) {
    const std::string hash = hashPassword(f.newZonePass);
    if (hash.empty()) tvChyba("Unsuccessful attempt to create files containing zones", "");
    ListLock lock(ZONES_LIST);
    TvFrZonyNew(f.newZoneName, hash.c_str());
}

// Replaces the stored record under the campaign lock, so counters raised
// since the form was opened (clicks, displays) are the ones the store holds
// now. A new name that other records carry is counted into sameName and
// nothing is written.
Status ulozitEditaci(Formular& f, int& sameName) {
    return campaignStore().edit(f.oldName, [&](Kampan& stored) {
        Kampan k = f.k;  // the form keeps its values if the name is refused
        k.Vytvoreno = stored.Vytvoreno;
        k.CelkemZobr = stored.CelkemZobr;
        k.CelkemKlik = stored.CelkemKlik;
        k.PosledniZobr = stored.PosledniZobr;
        k.DnesZobr = stored.DnesZobr;
        nastavCasy(k, f);
        stored = k;
    }, &sameName);
}

// What the save did, for the information page that follows.
void oznamitUlozeni(const Formular& f, bool wasMarked) {
    const std::string name = htmlEsc(f.k.nazev);
    std::string notice;
    if (!f.edit)
        notice = "Campaign " + name + " created";
    else if (f.oldName != f.k.nazev)
        notice = "Campaign " + htmlEsc(f.oldName) + " renamed to " + name + " and saved";
    else
        notice = "Campaign " + name + " saved";
    if (f.edit && f.k.stav_vypnout && !wasMarked)
        notice += "; marked for deletion (Remove Deleted Records removes it)";
    else if (f.edit && !f.k.stav_vypnout && wasMarked)
        notice += "; no longer marked for deletion";
    if (f.newZone) notice += "; zone " + htmlEsc(f.newZoneName) + " added";
    tvOznamit(notice);
}

void ulozit(bool edit) {
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    Formular f;
    f.edit = edit;
    bool wasMarked = false;
    if (edit) {
        char old[50];
        cgiFormString("OldNazevKampan", old, sizeof old);
        f.oldName = old;
        stopOnError(tvKampaneAkce(Kampan{}, "f", old, f.k));
        wasMarked = f.k.stav_vypnout != 0;
    } else {
        f.k.Vytvoreno = now;
    }
    f.k.Zmena = now;
    zFormulare(f);

    std::string chyby = kontrola(f);
    if (!chyby.empty()) {
        tvHlavicka("Errors correction", "nazev");
        tvZprava(chyby.c_str());
        formular(f);
        return;
    }
    if (f.newZone) pridatZonu(f);
    // The name is counted again under the lock: two saves of one new name at
    // the same moment must not both get through.
    int sameName = 0;
    if (edit) {
        stopOnError(ulozitEditaci(f, sameName));
    } else {
        Kampan k = f.k;
        nastavCasy(k, f);
        stopOnError(campaignStore().append(k, &sameName));
    }
    if (sameName > 0) {
        tvHlavicka("Errors correction", "nazev");
        tvZprava(stejneNazvy(sameName).c_str());
        formular(f);
        return;
    }
    oznamitUlozeni(f, wasMarked);
    copyText(tvHideSpecial, sizeof tvHideSpecial, f.k.nazev);
    tvFrInfoKam();
}

}  // namespace

void tvFrEditKam() {
    const std::string special = tvHideSpecial;
    if (special == "savenew" || special == "saveedit") {
        ulozit(special == "saveedit");
        return;
    }
    Formular f;
    if (special == "+") {
        f.k.vaha = 5;
        setField(f.k.UrlSite, "http://");
        setField(f.k.UrlBanners, tvIniBanHtml);
        f.k.SSIBorder = 1;
        f.k.druh = 1;
        f.k.Vytvoreno = static_cast<int32_t>(std::time(nullptr));
        tvHlavicka("New Campaign", "nazev");
    } else if (special == "copy") {
        f.k = nacist("kampanC");
        naDny(f);
        f.k.nazev[0] = '\0';
        tvHlavicka("New Campaign", "nazev");
    } else if (special == "editace") {
        f.k = nacist("kampan");
        naDny(f);
        f.edit = true;
        f.oldName = f.k.nazev;
        copyText(tvHideSpecial, sizeof tvHideSpecial, f.k.nazev);
        tvHlavicka("Editing Campaigns", "nazev");
        std::fprintf(cgiOut, "<h2>\"%s\"</h2>", htmlEsc(f.k.nazev).c_str());
    } else {
        tvChyba("Ve formulari tvFrEditKam byla zavol\xE1na nezn\xE1m\xE1 volba:", "");
    }
    formular(f);
}

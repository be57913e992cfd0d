// The dispatch table: one row per form name.
#include <cstring>

#include "admin/front/tervio.h"

namespace {

void tvFrConfNormal() { tvFrConf(0); }

struct Route {
    const char* form;
    void (*handler)();
    bool checksAccess;  // the handler checks the credentials itself
};

// Searched in order, by exact, case-sensitive comparison.
const Route ROUTES[] = {
    {"", tvFrLoginAdm, false},
    {"tvFrLoginAdm", tvFrLoginAdm, false},
    {"tvFrSeznam", tvFrSeznam, true},
    {"tvFrConf", tvFrConfNormal, true},
    {"tvFrEditKam", tvFrEditKam, true},
    {"tvFrInfoKam", tvFrInfoKam, true},
    {"tvFrSkupiny", tvFrSkupiny, true},
    {"tvFrZony", tvFrZony, true},
    {"tvFrOblasti", tvFrOblasti, true},
    {"tvVynulovatDenni", tvVynulovatDenni, true},
    {"tvPackKampan", tvPackKampan, true},
    {"tvSeznamBaneru", tvSeznamBaneru, true},
    {"tvHolyLog", tvHolyLog, true},
    {"tvLogNaDen", tvLogNaDen, true},
    {"tvLogReferer", tvLogReferer, true},
};

}  // namespace

bool tvDispatch() {
    for (const Route& r : ROUTES) {
        if (std::strcmp(tvHideForm, r.form) == 0) {
            // Every row is the login or a protected page.
            refuseBlockedAddress();
            r.handler();
            return true;
        }
    }
    return false;
}

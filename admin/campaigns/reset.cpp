// The daily reset: displays-today of every record back to 0.
#include "admin/front/tervio.h"
#include "common/campaign_store.h"

Status resetDailyCounters() {
    // Under the campaign lock: a click counted meanwhile must not be
    // overwritten by a stale copy. Nothing but DnesZobr changes.
    return campaignStore().editAll([](Kampan& k) {
        if (k.DnesZobr == 0) return false;
        k.DnesZobr = 0;
        return true;
    });
}

void tvVynulovatDenni() {
    stopOnError(resetDailyCounters());
    tvOznamit("Daily counters reset");
    tvFrSeznam();
}

// The daily reset: displays-today of every record back to 0.
#include <cstdio>

#include "admin/front/tervio.h"
#include "common/kampan.h"

void tvVynulovatDenni() {
    {
        // A click counted meanwhile must not be overwritten by a stale copy.
        KampanLock lock;
        FilePtr f = openKampan("rb+");
        Kampan k;
        // Records are read raw: the reset changes nothing but DnesZobr.
        while (std::fread(&k, 1, KAMPAN_SIZE, f.get()) == KAMPAN_SIZE) {
            if (k.DnesZobr == 0) continue;
            k.DnesZobr = 0;
            if (!rewriteKampan(f.get(), k)) tvChyba("Nepodarilo se prepsat polozku: ", "stk.DnesZobr");
        }
    }
    tvFrSeznam();
}

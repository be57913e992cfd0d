// Placeholder until the information page exists.
#include "admin/front/tervio.h"

void tvFrInfoKam() { tvUndefinedForm(); }

// Placeholder until the graph image is drawn.
#include "admin/front/tervio.h"

void tvCreateGraph() { tvUndefinedForm(); }

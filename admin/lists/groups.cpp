// The group list page (form tvFrSkupiny), served by the class-list page.
#include "admin/front/tervio.h"
#include "admin/lists/lists.h"

void tvFrSkupiny() { classListPage(ClassList::groups); }

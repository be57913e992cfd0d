// The area list page (form tvFrOblasti), served by the class-list page.
#include "admin/front/tervio.h"
#include "admin/lists/lists.h"

void tvFrOblasti() { classListPage(ClassList::areas); }

// Entry of the administration program: request state, settings, dispatch.
#include "admin/front/tervio.h"
#include "common/cgi.h"
#include "common/redis_drain.h"
#include "common/services.h"

// A fatal error (tvChyba) writes its page and ends the request by throwing
// RequestEnded, which the program entry turns into exit status 1.
int cgiMain() {
    cgiFormString("tvHideForm", tvHideForm, 20);
    cgiFormString("tvHideUser", tvHideUser, 20);
    cgiFormString("tvHidePass", tvHidePass, 255);
    cgiFormString("tvHideSpecial", tvHideSpecial, 20);

    tvKontrolaEnv("SCRIPT_NAME");
    tvKontrolaEnv("REMOTE_ADDR");
    copyText(tvProgramUrl, sizeof tvProgramUrl, tvReadEnv("SCRIPT_NAME"));
    copyText(tvRemoteAddr, sizeof tvRemoteAddr, tvReadEnv("REMOTE_ADDR"));
    refuseCrossSitePost();  // before anything is read or written

    readConf();
    // The visit lines waiting in the shared store go into the hit logs
    // before any page reads them; a failure is logged, the page still served.
    Status drained = drainVisitLines();
    if (!drained.ok()) tvSaveLog("ERROR", drained.message().c_str(), drained.detail().c_str());

    if (!tvDispatch()) tvUndefinedForm();
    return 0;
}

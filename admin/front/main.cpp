// Entry of the administration program: request state, settings, dispatch.
#include "admin/front/tervio.h"
#include "common/cgi.h"
#include "common/services.h"

// A fatal error (tvChyba) writes its page and ends the request by throwing
// RequestEnded, which the program entry turns into exit status 1. The answer
// is held until it ends, so that page replaces whatever the failed page had
// begun.
int cgiMain() {
    cgiHoldAnswer(PAGE_HOLD_BYTES);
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
    if (!tvDispatch()) tvUndefinedForm();
    return 0;
}

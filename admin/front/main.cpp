// Entry of the administration program: request state, settings, dispatch.
#include "admin/front/tervio.h"
#include "common/cgi.h"
#include "common/services.h"

int cgiMain() {
    try {
        cgiFormString("tvHideForm", tvHideForm, 20);
        cgiFormString("tvHideUser", tvHideUser, 20);
        cgiFormString("tvHidePass", tvHidePass, 255);
        cgiFormString("tvHideSpecial", tvHideSpecial, 20);

        tvKontrolaEnv("SCRIPT_NAME");
        tvKontrolaEnv("REMOTE_ADDR");
        copyText(tvProgramUrl, sizeof tvProgramUrl, tvReadEnv("SCRIPT_NAME"));
        copyText(tvRemoteAddr, sizeof tvRemoteAddr, tvReadEnv("REMOTE_ADDR"));

        readConf();

        if (!tvDispatch()) tvUndefinedForm();
    } catch (const RequestEnded&) {
        return 1;  // the error page has been written
    }
    return 0;
}

// Entry of the administration program: request state, settings, dispatch.
#include <cstring>

#include "admin/front/tervio.h"
#include "common/cgi.h"
#include "common/services.h"

int cgiMain() {
    tvFatal = tvChyba;
    cgiFormString("tvHideForm", tvHideForm, 20);
    cgiFormString("tvHideUser", tvHideUser, 20);
    cgiFormString("tvHidePass", tvHidePass, 255);
    cgiFormString("tvHideSpecial", tvHideSpecial, 20);

    tvKontrolaEnv("SCRIPT_NAME");
    tvKontrolaEnv("REMOTE_ADDR");
    copyText(tvProgramUrl, sizeof tvProgramUrl, tvReadEnv("SCRIPT_NAME"));
    copyText(tvRemoteAddr, sizeof tvRemoteAddr, tvReadEnv("REMOTE_ADDR"));

    readConf();

    // The graph image is requested by an image tag, without the hidden fields.
    const char* query = tvReadEnv("QUERY_STRING");
    if (std::strstr(query, "tvgr_k") && std::strstr(query, "tvgr_d")) {
        tvCreateGraph();
        return 0;
    }

    if (!tvDispatch()) tvUndefinedForm();
    return 0;
}

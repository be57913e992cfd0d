/*
 * Keeps the first-run setup code in a file beside tervio.conf and checks it against the
 * configuration form. setupCodeRow and setupCodeAccepted both call setupCode, which makes the file
 * when it is missing, so showing the form is enough to create the code. After the first save,
 * setupCodeSpent deletes the file. servedDirectoryHolding works on its own: it reports when the
 * data directory lies inside DOCUMENT_ROOT.
 */
#include "admin/front/setup_code.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "admin/front/password_hash.h"
#include "common/secret_file.h"
#include "admin/front/tervio.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/services.h"
#include "common/settings.h"

namespace {

constexpr std::size_t SETUP_CODE_BYTES = 8;  // 16 hex digits

// A directory's canonical path with a "/" at its end; "" when it does not exist.
std::string canonicalDirectory(const std::string& path) {
    // realpath resolves symlinks and "..", so the prefix test in servedDirectoryHolding compares
    // real locations, not spellings.
    char resolved[PATH_MAX];
    if (path.empty() || !::realpath(path.c_str(), resolved)) return "";
    std::string out = resolved;
    // The trailing "/" keeps "/srv/www" from counting as holding "/srv/wwwdata/": "/srv/wwwdata/"
    // does not start with "/srv/www/".
    if (out.back() != '/') out += '/';
    return out;
}

// Drops the spaces and tabs a copy and paste can bring around the code; inner characters stay.
std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::string setupCodePath() { return confDirectory() + SETUP_CODE_FILE; }

std::string setupCode() { return secretFile(setupCodePath(), SETUP_CODE_BYTES, true); }

bool setupCodeAccepted(std::string& message) {
    char typed[64];
    cgiFormString(SETUP_CODE_FIELD, typed, sizeof typed);
    const std::string code = setupCode();
    // An empty code is never accepted, even against an empty field, because the code is tested for
    // emptiness first.
    if (!code.empty() && sameBytes(trimmed(typed), code)) return true;
    // An empty field and a wrong one get different messages; both leave the save undone.
    message = typed[0] ? "Wrong setup code; nothing was saved" : "Setup code was not inserted; nothing was saved";
    return false;
}

void setupCodeRow() {
    const std::string path = setupCodePath();
    // This call creates the file when it is missing, so showing the row is what makes the code on
    // a first visit.
    const bool made = !setupCode().empty();
    std::fprintf(cgiOut,
                 "<tr><td>Setup code: </td><td align=\"right\"><input type=\"Password\" name=\"%s\" size=\"20\" "
                 "maxlength=\"40\"></td></tr>\n",
                 SETUP_CODE_FIELD);
    std::fprintf(cgiOut, "<tr><td colspan=\"2\">%s <b>%s</b>%s</td></tr>\n",
                 made ? "Only the owner of the server can finish the installation: the setup code is in the file"
                      : "The setup code could not be written to",
                 htmlEsc(path).c_str(),
                 made ? " on the server (./run prints it at its start; the Debian package's installation tells "
                        "where it is). It is spent by the first save."
                      : "; make that directory writable for the web server's user and load this page again.");
}

// A failed removal is only logged; the save still stands, and the old code stays valid.
void setupCodeSpent() {
    if (std::remove(setupCodePath().c_str()) != 0)
        tvSaveLog("ERROR", "Unsuccessful attempt to remove the setup code:", setupCodePath().c_str());
}

// Returns the served root only when the canonical data directory starts with it; either path
// failing to resolve gives "".
std::string servedDirectoryHolding(const std::string& dataDir) {
    const std::string root = canonicalDirectory(tvReadEnv("DOCUMENT_ROOT"));
    const std::string data = canonicalDirectory(dataDir);
    if (root.empty() || data.empty()) return "";
    return data.starts_with(root) ? root : "";
}

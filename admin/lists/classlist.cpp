// The group and area pages: one page, two configurations. Create, delete
// and rename entries; a renamed entry follows into every campaign record.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/front/tervio.h"
#include "admin/lists/lists.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/kampan.h"
#include "common/services.h"

namespace {

// Everything in which the group page and the area page differ.
struct Ciselnik {
    // Its format selects the list file; its three messages are the fatal errors of opening,
    // appending and rewriting that listfile.cpp reports.
    ListFile list;
    const char* form;      // hidden form name and help anchor
    const char* title;
    const char* noun;      // an entry in the notices and questions: "Group X added"
    // Passed to SpocitejNazvy and ZmenHodnotu, so usage counts and renames touch only this field
    // of each campaign record.
    const char* kind;      // field of the campaign record: "s" skupina, "o" oblast
    const char* emptyMsg;
    const char* duplicateMsg;
    const char* inUseMsg;
    const char* notFoundMsg;
    const char* createButton;
    const char* deleteButton;
    const char* renameButton;
};

const Ciselnik GROUPS = {
    {GROUP_FORMAT, "Unsuccessful attempt to open the file containing groups: ",
     "Unsuccessful attempt to open the file containing groups: ",
     "Unsuccessful attempt to create files containing groups"},
    "tvFrSkupiny",
    "List Of Groups of Campaigns",
    "Group",
    "s",
    "Name of group must be inserted",
    "Name of group must be unique. Number of matches found:",
    "Group cannot be deleted, it's being used (x):",
    "Group was not found:",
    "Create New Group",
    "Delete Group",
    "Rename Group",
};

const Ciselnik AREAS = {
    {AREA_FORMAT, "Unsuccessful attempt to open the file:", "Unsuccessful attempt to open the file:",
     "Unsuccessful attempt to create a file"},
    "tvFrOblasti",
    "List of Domains of Campaigns",
    "Domain",
    "o",
    "Name must be inserted",
    "Name must be unique, number of matches found:",
    "Domain cannot be deleted, it's been used (x):",
    "Domain was not found:",
    "Create New Domain",
    "Delete Domain",
    "Rename Domain",
};

// Joins a message and a count with one space: a count of 2 gives "Name must be unique, number of
// matches found: 2".
std::string withCount(const char* text, int count) { return std::string(text) + " " + std::to_string(count); }

// "Group X added" and the like: what an action did.
std::string done(const Ciselnik& c, const char* name, const std::string& what) {
    // Only the name is escaped here; callers escape anything they put in `what`, as renameEntry
    // does with the new name.
    return std::string(c.noun) + " " + htmlEsc(name) + " " + what;
}

std::string lower(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

std::string createEntry(const Ciselnik& c) {
    char name[20];
    cgiFormString("name_group", name, sizeof name);
    convertSecure(name);
    std::string message;
    // An empty name does not return at once, so one refusal can show both the empty-name and the
    // duplicate message, joined by <br>.
    if (!name[0]) message = c.emptyMsg;
    // The lock is held from the count through the append, so two requests cannot both find a name
    // unused and both add it.
    ListLock lock(c.list);
    int used = listCount(c.list, name);
    if (used > 0) message += "<br>" + withCount(c.duplicateMsg, used);
    if (!message.empty()) return message;
    listAppend(c.list, name);
    return done(c, name, "added");
}

std::string deleteEntry(const Ciselnik& c) {
    char name[20];
    cgiFormString("vymaz_skup", name, sizeof name);
    int used = 0;
    // Usage in campaign records is checked before the list is locked; an entry in use is refused
    // with its count and the list stays untouched.
    stopOnError(SpocitejNazvy(name, c.kind, used));
    if (used > 0) return withCount(c.inUseMsg, used);
    ListLock lock(c.list);
    int removed = 0;
    // Returning false drops the line; every line of that name goes, so duplicates are removed
    // together and all counted in removed.
    listRewrite(c.list, [&](std::string&, const ListEntry& entry) {
        if (entry.name != name) return true;
        ++removed;
        return false;
    });
    // Nothing chosen (an empty list), or deleted meanwhile: nothing to say done.
    if (removed == 0) return std::string(c.notFoundMsg) + " " + htmlEsc(name);
    return done(c, name, "deleted");
}

std::string renameEntry(const Ciselnik& c) {
    char from[20], to[20];
    cgiFormString("rename_skup", from, sizeof from);
    cgiFormString("name_new", to, sizeof to);
    // The new name is taken as typed, but a line end would split the entry.
    if (std::strpbrk(to, "\r\n")) return "Name cannot contain a line end";
    {
        // The block limits the lock to the checks and the list rewrite.
        ListLock lock(c.list);
        // Nothing chosen (an empty list) must not rename the records without an entry.
        if (listCount(c.list, from) == 0) return std::string(c.notFoundMsg) + " " + htmlEsc(from);
        // Two entries of one name could never be told apart again.
        if (std::strcmp(from, to) != 0) {
            // Skipped when the names are equal, since the entry would count itself as a match and
            // refuse a rename to its own name.
            int used = listCount(c.list, to);
            if (used > 0) return withCount(c.duplicateMsg, used);
        }
        // The whole line becomes the new name, not only its name field; lines of other names are
        // kept as read.
        listRewrite(c.list, [&](std::string& line, const ListEntry& entry) {
            if (entry.name == from) line = to;
            return true;
        });
    }
    // Campaign records holding the old name in the kind field get the new one.
    stopOnError(ZmenHodnotu(from, to, c.kind));
    return done(c, from, "renamed to " + htmlEsc(to));
}

void page(const Ciselnik& c) {
    tvHlavicka(c.title, "name_group");
    std::string message;
    // The action runs before any form is printed, so the selects below already show the created,
    // deleted or renamed entry.
    if (std::strcmp(tvHideSpecial, "savenew") == 0)
        message = createEntry(c);
    else if (std::strcmp(tvHideSpecial, "delete") == 0)
        message = deleteEntry(c);
    else if (std::strcmp(tvHideSpecial, "rename") == 0)
        message = renameEntry(c);
    if (!message.empty()) tvZprava(message.c_str());

    const std::string action = htmlEsc(tvProgramUrl);
    const char* url = action.c_str();
    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\" name=\"form1\">\n", url);
    // The size and maxlength of 20 match the name[20] buffers the actions read into.
    std::fprintf(cgiOut, "%s <input name=\"name_group\" type=\"text\" size=\"%d\" maxlength=\"%d\">\n", "Name", 20, 20);
    // The second argument comes back as tvHideSpecial on submit, which picks the action above.
    tvHidePolozky(c.form, "savenew");
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"%s\">\n", c.createButton);
    std::fprintf(cgiOut, "</form>\n");

    // The question names the entry selected in vymaz_skup, for example "Delete the group Sales?".
    const std::string ask =
        tvOnSubmit(tvPotvrzeni("Delete the " + lower(c.noun) + " ", "vymaz_skup", "?"));
    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\"%s>\n", url, ask.c_str());
    std::fprintf(cgiOut, "<p><select name=\"vymaz_skup\">\n");
    // The options have no value attribute, so the browser submits the option text, the entry name
    // itself.
    listOptions(c.list);
    std::fprintf(cgiOut, "</select>\n");
    tvHidePolozky(c.form, "delete");
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"%s\">\n", c.deleteButton);
    std::fprintf(cgiOut, "</form>\n");

    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\">\n", url);
    tvHidePolozky(c.form, "rename");
    std::fprintf(cgiOut, "<p><select name=\"rename_skup\">\n");
    listOptions(c.list);
    std::fprintf(cgiOut, "</select> &#187; \n");
    std::fprintf(cgiOut, "<input name=\"name_new\" type=\"text\" size=\"%d\" maxlength=\"%d\">\n", 20, 20);
    std::fprintf(cgiOut, " <input type=\"Submit\" value=\"%s\">\n", c.renameButton);
    std::fprintf(cgiOut, "</form>\n");

    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\">\n", url);
    // An empty action leads back to the campaign list form.
    tvHidePolozky("tvFrSeznam", "");
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"%s\">\n", "Back to the List of Campaigns");
    std::fprintf(cgiOut, "</form>\n");
    tvPaticka(c.form);
}

}  // namespace

void classListPage(ClassList which) { page(which == ClassList::groups ? GROUPS : AREAS); }

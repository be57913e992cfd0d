// Reading and writing tervio.conf; guaranteeing the data files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/front/password_hash.h"
#include "admin/front/session.h"
#include "admin/front/tervio.h"
#include "common/atomic_file.h"
#include "common/data_directory.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/stdio_file.h"

namespace {

struct DataFile {
    const char* name;
    bool binary;
};

const DataFile DATA_FILES[] = {
    {"kampane.dat", true}, {"group.dat", false}, {"zony.dat", false},
    {"region.dat", false}, {"pass.adm", false},
};

void guaranteeDataFiles() {
    // A missing or unwritable directory is named as such, before any file in it.
    if (Status dir = dataDirectoryWritable(tvIniPathData); !dir.ok())
        tvChyba((dir.message() + " ").c_str(), dir.detail().c_str());
    // The session secret is made with the data files, before any page needs it.
    if (!sessionSecretReady()) tvSaveLog("ERROR", "Unsuccessful attempt to create a file", SESSION_SECRET);
    for (const DataFile& d : DATA_FILES) {
        std::string path = std::string(tvIniPathData) + d.name;
        if (tvFileExist(path)) continue;
        FilePtr f = openFile(path, d.binary ? "ab" : "a");
        if (!f) {
            if (d.binary)
                tvChyba("Unsuccessful attempt to create files containing campaign specifications: ",
                        path.c_str());
            tvChyba("Unsuccessful attempt to create a file", path.c_str());
        }
        if (std::string(d.name) == "pass.adm") {
            const std::string hash = hashPassword(DEFAULT_PASSWORD);
            if (hash.empty()) tvChyba("Unsuccessful attempt to create a file", path.c_str());
            std::fputs(hash.c_str(), f.get());
        }
    }
}

}  // namespace

void readConf() {
    const std::string path = confPath();
    FilePtr f = openFile(path, "r");
    if (!f) {
        // Only a file that is not there is a first run; one that cannot be
        // read is not replaced by the first-run form.
        const int error = errno;
        if (error != ENOENT) {
            const std::string why = "Unsuccessful attempt to read the configuration file (" +
                                    std::string(std::strerror(error)) + "): ";
            tvChyba(why.c_str(), path.c_str());
        }
        tvRefuseUnlessAdministration(true);
        tvFrConf(1);
        return;
    }
    resetSettings();  // a line the file lacks is its default, also when read again after saving
    std::string line;
    for (int number = 1; readLine(f.get(), line); ++number) tvConfLine(number, line.c_str());
    f.reset();
    // A delivery host makes no data file (no password, no session secret).
    tvRefuseUnlessAdministration(false);
    guaranteeDataFiles();
}

bool tvWriteConf() {
    AtomicFile out(confPath());
    if (!out.ok()) return false;
    FILE* f = out.get();
    std::fprintf(f, "%s\n", CONF_HEADER);
    // Optional lines are written up to the last one that is set.
    int last = CONF_LAST_LINE;
    for (const Setting& s : settingsTable())
        if (s.line > last && settingIsSet(s)) last = s.line;
    for (int line = 2; line <= last; ++line) {
        const Setting* row = nullptr;
        for (const Setting& s : settingsTable())
            if (s.line == line) row = &s;
        if (!row)
            std::fprintf(f, "\n");
        else if (row->kind == SettingKind::flag)
            std::fprintf(f, "%d\n", *row->flag ? 1 : 0);
        else if (row->kind == SettingKind::seconds && *row->number == 0)
            std::fprintf(f, "\n");  // an optional line left empty reads as 0
        else if (row->kind == SettingKind::seconds)
            std::fprintf(f, "%ld\n", *row->number);
        else
            std::fprintf(f, "%s\n", row->text);
    }
    return out.commit();
}

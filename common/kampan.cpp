#include "common/kampan.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/services.h"
#include "common/settings.h"

std::string kampanPath() { return std::string(tvIniPathData) + "kampane.dat"; }
std::string kampanLockPath() { return std::string(tvIniPathData) + "kampane.lck"; }

FilePtr openKampan(const char* mode) {
    std::string path = kampanPath();
    FilePtr f = openFile(path, mode);
    if (!f) {
        std::perror("");
        tvFatalStop("Nepodarilo se otevrit soubor obsahujici jednotlive kampane:", path.c_str());
    }
    return f;
}

bool readKampan(FILE* f, Kampan& k) {
    if (std::fread(&k, 1, KAMPAN_SIZE, f) != KAMPAN_SIZE) return false;
    // A damaged record must not make a text field run into the next one.
    k.nazev[KAMPAN_NAZEV - 1] = k.zona[KAMPAN_ZONA - 1] = k.skupina[KAMPAN_ZONA - 1] = '\0';
    k.oblast[KAMPAN_ZONA - 1] = k.UrlSite[KAMPAN_URL - 1] = k.UrlBanners[KAMPAN_BIG - 1] = '\0';
    k.SSIAlt[KAMPAN_URL - 1] = k.SSIText[KAMPAN_URL - 1] = k.SSIPredT[KAMPAN_TEXT - 1] = '\0';
    k.SSIZaT[KAMPAN_TEXT - 1] = k.SSIRawMode[KAMPAN_BIG - 1] = k.poznamka[KAMPAN_BIG - 1] = '\0';
    k.email[KAMPAN_URL - 1] = '\0';
    return true;
}

bool rewriteKampan(FILE* f, const Kampan& k) {
    if (std::fseek(f, -static_cast<long>(KAMPAN_SIZE), SEEK_CUR) != 0) return false;
    bool ok = std::fwrite(&k, 1, KAMPAN_SIZE, f) == KAMPAN_SIZE && std::fflush(f) == 0;
    std::fseek(f, 0, SEEK_CUR);
    return ok;
}

namespace {

const char* NOT_FOUND = "Nepodarilo se nalezt kampan:";

// Scans from the start to the first record named exactly `name`.
bool findByName(FILE* f, const char* name, Kampan& k) {
    std::rewind(f);
    while (readKampan(f, k)) {
        if (std::strncmp(k.nazev, name, KAMPAN_NAZEV) == 0 &&
            std::strlen(name) < KAMPAN_NAZEV)
            return true;
    }
    return false;
}

char* fieldOf(Kampan& k, const char* kind) {
    switch (kind[0]) {
        case 'n': return k.nazev;
        case 's': return k.skupina;
        case 'z': return k.zona;
        case 'o': return k.oblast;
    }
    return nullptr;
}

std::size_t fieldWidth(const char* kind) {
    return kind[0] == 'n' ? KAMPAN_NAZEV : KAMPAN_ZONA;
}

bool fieldEquals(const char* field, std::size_t width, const char* name) {
    return std::strlen(name) < width && std::strncmp(field, name, width) == 0;
}

}  // namespace

// Appends on a record boundary: a trailing piece left by a failed write is
// overwritten, so one failure can never misalign the records after it.
void appendKampanLocked(const Kampan& rec) {
    std::string path = kampanPath();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror("");
        tvFatalStop("Nepodarilo se otevrit soubor obsahujici jednotlive kampane:", path.c_str());
    }
    struct stat st{};
    ::fstat(fd, &st);
    off_t boundary = st.st_size - st.st_size % static_cast<off_t>(KAMPAN_SIZE);
    const char* p = reinterpret_cast<const char*>(&rec);
    std::size_t done = 0;
    while (done < KAMPAN_SIZE) {
        ssize_t n = ::pwrite(fd, p + done, KAMPAN_SIZE - done, boundary + static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done != KAMPAN_SIZE) {
        if (::ftruncate(fd, boundary) != 0) { /* the next append overwrites it */ }
        ::close(fd);
        tvFatalStop("Nepodarilo se zapsat zaznam o kampani:", rec.nazev);
    }
    ::close(fd);
}

Kampan tvKampaneAkce(const Kampan& rec, const char* action, const char* name) {
    Kampan found{};
    if (std::strcmp(action, "a") == 0) {
        KampanLock lock;
        appendKampanLocked(rec);
        return rec;
    }
    if (std::strcmp(action, "f") == 0) {
        FilePtr f = openKampan("rb");
        if (!findByName(f.get(), name, found)) tvFatalStop(NOT_FOUND, name);
        return found;
    }
    if (std::strcmp(action, "e") == 0) {
        KampanLock lock;
        FilePtr f = openKampan("rb+");
        if (!findByName(f.get(), name, found)) tvFatalStop(NOT_FOUND, name);
        if (!rewriteKampan(f.get(), rec)) tvFatalStop("Nepodarilo se prepsat kampan: ", name);
        return found;
    }
    tvFatalStop("tvKampaneAkce zavol\xE1na nezn\xE1m\xE1 volba:", "");
}

int SpocitejNazvy(const char* name, const char* kind) {
    Kampan k;
    if (!fieldOf(k, kind)) return 0;
    FilePtr f = openKampan("rb");
    int count = 0;
    while (readKampan(f.get(), k)) {
        if (fieldEquals(fieldOf(k, kind), fieldWidth(kind), name)) ++count;
    }
    return count;
}

void ZmenHodnotu(const char* oldName, const char* newName, const char* kind) {
    KampanLock lock;
    FilePtr f = openKampan("rb+");
    Kampan k;
    while (readKampan(f.get(), k)) {
        char* field = kind[0] == 'n' ? nullptr : fieldOf(k, kind);
        if (field && fieldEquals(field, KAMPAN_ZONA, oldName)) {
            std::size_t i = 0;
            for (; newName[i] && i + 1 < KAMPAN_ZONA; ++i) field[i] = newName[i];
            field[i] = '\0';
        }
        if (!rewriteKampan(f.get(), k)) tvFatalStop("Nepodarilo se prepsat polozku: ", k.nazev);
    }
}

namespace {
bool lockExclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}
}  // namespace

KampanLock::KampanLock() : fd_(-1) {
    std::string path = kampanLockPath();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0 || !lockExclusive(fd_)) {
        tvFatalStop("Unsuccessful attempt to lock the campaign file:", path.c_str());
    }
}

KampanLock::~KampanLock() {
    if (fd_ >= 0) ::close(fd_);
}

#include "common/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/atomic_file.h"
#include "common/hold_signals.h"
#include "common/io.h"
#include "common/log_append.h"
#include "common/read_only_map.h"
#include "common/recent_clicks.h"
#include "common/services.h"
#include "common/stdio_file.h"

namespace {

const char* const OPEN_FAILED = "Nepodarilo se otevrit soubor obsahujici jednotlive kampane:";
const char* const NOT_FOUND = "Nepodarilo se nalezt kampan:";

// An open descriptor of kampane.dat, closed with the object.
class CampaignFile {
public:
    CampaignFile() = default;
    ~CampaignFile() { close(); }
    CampaignFile(const CampaignFile&) = delete;
    CampaignFile& operator=(const CampaignFile&) = delete;

    // O_RDWR for every writer (a file that cannot be written stops before
    // anything changes), O_RDWR | O_CREAT for an append.
    Status open(int flags) {
        close();
        const std::string path = kampanPath();
        fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        struct stat st{};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
            path_ = path;
            dev_ = st.st_dev;
            ino_ = st.st_ino;
            return Status::OK();
        }
        if (fd_ < 0) std::perror("");
        close();
        return Status::Error(OPEN_FAILED, path);
    }
    // The descriptor kept from an earlier request while the path still
    // names its file, else the file opened again (O_RDWR): packing replaces
    // it by a rename. Under the campaign lock nobody replaces it, so a count
    // is never written to a replaced file.
    Status reopenIfReplaced(bool& reopened) {
        struct stat named{};
        reopened = !(fd_ >= 0 && path_ == kampanPath() && ::stat(path_.c_str(), &named) == 0 &&
                     named.st_dev == dev_ && named.st_ino == ino_);
        return reopened ? open(O_RDWR) : Status::OK();
    }
    int fd() const { return fd_; }
    // Number of whole records; a trailing piece is never one.
    long records() const {
        struct stat st{};
        if (::fstat(fd_, &st) != 0) return -1;
        return static_cast<long>(st.st_size / static_cast<off_t>(KAMPAN_SIZE));
    }
    bool read(long index, Kampan& k) const {
        return readFullAt(fd_, &k, KAMPAN_SIZE, offsetOf(index)) == KAMPAN_SIZE;
    }
    bool write(long index, const Kampan& k) const {
        return writeFullAt(fd_, &k, KAMPAN_SIZE, offsetOf(index)) == KAMPAN_SIZE;
    }
    // Writes only the counters (CelkemZobr to DnesZobr) of `counted`; when
    // that fails the bytes of `old` go back, so the record holds the old
    // counts or the new ones.
    bool writeCounts(long index, const Kampan& counted, const Kampan& old) const {
        if (putCounts(index, counted)) return true;
        putCounts(index, old);
        return false;
    }

private:
    static constexpr std::size_t COUNTS_FROM = offsetof(Kampan, CelkemZobr);
    static constexpr std::size_t COUNTS_SIZE = offsetof(Kampan, DnesZobr) + sizeof(uint32_t) - COUNTS_FROM;

    static off_t offsetOf(long index) { return static_cast<off_t>(index) * static_cast<off_t>(KAMPAN_SIZE); }
    bool putCounts(long index, const Kampan& k) const {
        const char* p = reinterpret_cast<const char*>(&k) + COUNTS_FROM;
        return writeFullAt(fd_, p, COUNTS_SIZE, offsetOf(index) + static_cast<off_t>(COUNTS_FROM)) == COUNTS_SIZE;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        path_.clear();
    }
    int fd_ = -1;
    std::string path_;  // what it was opened as, and the file that was then
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// kampane.dat as the display and the click see it, kept from one request to
// the next in a long-lived worker: the descriptor and the mapping of its
// whole records, taken again when the file was replaced or its length
// changed. Used under the campaign lock only.
class KeptCampaignFile {
public:
    Status attach() {
        bool reopened = false;
        Status s = file_.reopenIfReplaced(reopened);
        if (reopened) map_.reset();
        if (!s.ok()) return s;
        const long count = file_.records();
        if (count < 0) return Status::Error("Not read record display", kampanPath());
        const std::size_t length = static_cast<std::size_t>(count) * KAMPAN_SIZE;
        if (!map_ || map_->view().size() != length || !map_->mapped()) {
            map_.reset();
            map_ = std::make_unique<ReadOnlyMap>(file_.fd(), length, false);
        }
        return Status::OK();
    }
    const CampaignFile& file() const { return file_; }
    // The whole records, as they are now.
    std::string_view records() const { return map_->view(); }

private:
    CampaignFile file_;
    std::unique_ptr<ReadOnlyMap> map_;
};

KeptCampaignFile& keptCampaignFile() {
    static KeptCampaignFile kept;
    return kept;
}

// The exclusive lock on kampane.lck.
Status takeLock(std::unique_ptr<FileLock>& lock) {
    lock = std::make_unique<FileLock>(kampanLockPath());
    if (lock->locked()) return Status::OK();
    return Status::Error("Unsuccessful attempt to lock the campaign file:", kampanLockPath());
}

// Number of the first whole record whose nazev equals name exactly, or -1.
// Only the name fields are looked at, so finding the last of many records
// costs about as much as finding the first.
long findIndex(std::string_view bytes, std::string_view name) {
    // The stored name keeps at most KAMPAN_NAZEV - 1 characters.
    if (name.empty() || name.size() >= KAMPAN_NAZEV) return -1;
    constexpr std::size_t at = offsetof(Kampan, nazev);
    for (std::size_t i = 0; i < bytes.size() / KAMPAN_SIZE; ++i) {
        const char* field = bytes.data() + i * KAMPAN_SIZE + at;
        // A field without a terminator ends at its last byte.
        if (field[0] == name[0] && std::memcmp(field, name.data(), name.size()) == 0 &&
            (name.size() == KAMPAN_NAZEV - 1 || field[name.size()] == '\0'))
            return static_cast<long>(i);
    }
    return -1;
}

long findIndex(const CampaignFile& file, std::string_view name) {
    const long count = file.records();
    if (count <= 0) return -1;
    ReadOnlyMap map(file.fd(), static_cast<std::size_t>(count) * KAMPAN_SIZE, true);
    return findIndex(map.view(), name);
}

// The record at index of the mapped records.
Kampan recordAt(std::string_view records, long index) {
    Kampan k;
    std::memcpy(&k, records.data() + static_cast<std::size_t>(index) * KAMPAN_SIZE, KAMPAN_SIZE);
    return k;
}

// Records named `name` (the editor's rule for a duplicate).
Status countNamed(CampaignStore& store, std::string_view name, int& count) {
    count = 0;
    return store.scan([&](const Kampan& k) {
        if (name.size() < KAMPAN_NAZEV && name == std::string_view(k.nazev)) ++count;
    });
}

// The fields that decide a display's choice: everything up to the banners.
constexpr std::size_t CHOICE_HEAD = offsetof(Kampan, UrlBanners) + KAMPAN_BIG;
// Mapped records start on a page, so each is aligned as a Kampan.
static_assert(KAMPAN_SIZE % alignof(Kampan) == 0);

}  // namespace


Status FileCampaignStore::scan(const std::function<void(const Kampan&)>& visit, bool* empty) {
    FilePtr f;
    Status s = openKampan("rb", f);
    if (!s.ok()) return s;
    Kampan k;
    bool any = false;
    while (std::fread(&k, 1, KAMPAN_SIZE, f.get()) == KAMPAN_SIZE) {
        any = true;
        terminateFields(k);
        visit(k);
    }
    if (empty) *empty = !any && std::ftell(f.get()) == 0;
    return Status::OK();
}

Status FileCampaignStore::find(std::string_view name, Kampan& out) {
    CampaignFile file;
    Status s = file.open(O_RDONLY);
    if (!s.ok()) return s;
    long index = findIndex(file, name);
    if (index < 0 || !file.read(index, out)) return Status::NotFound(NOT_FOUND, std::string(name));
    terminateFields(out);
    return Status::OK();
}

// Appends on a record boundary: a trailing piece left by a failed write is
// overwritten, so one failure can never misalign the records after it.
Status FileCampaignStore::append(const Kampan& record, int* sameName) {
    std::unique_ptr<FileLock> lock;
    Status s = takeLock(lock);
    if (s.ok() && sameName) {
        s = countNamed(*this, std::string_view(record.nazev, ::strnlen(record.nazev, KAMPAN_NAZEV)), *sameName);
        if (s.ok() && *sameName > 0) return s;
    }
    CampaignFile file;
    if (s.ok()) s = file.open(O_RDWR | O_CREAT);
    if (!s.ok()) return s;
    const long boundary = file.records();
    if (boundary < 0 || !file.write(boundary, record)) {
        if (boundary >= 0 && ::ftruncate(file.fd(), static_cast<off_t>(boundary) * KAMPAN_SIZE) != 0) {
            // the next append overwrites the piece anyway
        }
        return Status::Error("Nepodarilo se zapsat zaznam o kampani:", kampanName(record));
    }
    return Status::OK();
}

Status FileCampaignStore::edit(std::string_view name, const std::function<void(Kampan&)>& change,
                               int* sameName) {
    std::unique_ptr<FileLock> lock;
    CampaignFile file;
    Status s = takeLock(lock);
    if (s.ok()) s = file.open(O_RDWR);
    if (!s.ok()) return s;
    const long index = findIndex(file, name);
    Kampan k;
    if (index < 0 || !file.read(index, k)) return Status::NotFound(NOT_FOUND, std::string(name));
    terminateFields(k);
    change(k);
    const std::string newName = kampanName(k);
    if (sameName) {
        *sameName = 0;
        if (newName != name) {
            s = countNamed(*this, newName, *sameName);
            if (!s.ok() || *sameName > 0) return s;
        }
    }
    if (!file.write(index, k)) return Status::Error("Nepodarilo se prepsat kampan: ", std::string(name));
    return Status::OK();
}

Status FileCampaignStore::editAll(const std::function<bool(Kampan&)>& change) {
    std::unique_ptr<FileLock> lock;
    CampaignFile file;
    Status s = takeLock(lock);
    if (s.ok()) s = file.open(O_RDWR);
    if (!s.ok()) return s;
    Kampan k;
    for (long i = 0; file.read(i, k); ++i) {
        if (change(k) && !file.write(i, k))
            return Status::Error("Nepodarilo se prepsat polozku: ", kampanName(k));
    }
    return Status::OK();
}

Status FileCampaignStore::pack(const std::function<bool(const Kampan&)>& keep, std::vector<Kampan>& dropped) {
    // Clicks wait for the lock, so none is counted into the old file after
    // it has been copied; the new file replaces it in one rename.
    std::unique_ptr<FileLock> lock;
    FilePtr old;
    Status s = takeLock(lock);
    if (s.ok()) s = openKampan("rb", old);
    if (!s.ok()) return s;
    AtomicFile out(kampanPath());
    if (!out.ok()) return Status::Error(OPEN_FAILED, kampanPath());
    Kampan k;
    while (std::fread(&k, 1, KAMPAN_SIZE, old.get()) == KAMPAN_SIZE) {
        if (!keep(k)) {
            dropped.push_back(k);
            continue;
        }
        if (std::fwrite(&k, 1, KAMPAN_SIZE, out.get()) != KAMPAN_SIZE || std::fflush(out.get()) != 0)
            return Status::Error("Nepodarilo se zapsat zaznam o kampani:", kampanName(k));
    }
    if (!out.commit()) return Status::Error("Unsuccessful attempt to rename file", kampanPath());
    return Status::OK();
}

// A click is counted only together with its lines: the lines first, the
// count after them, under the lock and with the ending signals held.
//
// With a window, its lock (recent_clicks.lck) is taken first and held until
// the click is remembered, so of two clicks of one visitor at the same moment
// the second sees the first; the campaign lock is only ever taken inside it,
// never the other way round. A repeated click reads its record without the
// campaign lock. A window that cannot be used leaves an ERROR line and the
// click is counted.
Status FileCampaignStore::countClick(std::string_view name, ClickWindow& window,
                                     const std::function<Status(const Kampan&)>& writeLines, Kampan& counted) {
    window.repeated = false;
    KeptCampaignFile& kept = keptCampaignFile();
    Status s = kept.attach();  // a missing file stops here, before any change
    if (!s.ok()) return s;
    HoldSignals hold;
    RecentClicks recent;
    bool remember = false;
    if (window.seconds > 0) {
        bool repeated = false;
        Status w = recent.open();
        if (w.ok()) w = recent.lookup(window.address, name, window.now, window.seconds, repeated);
        if (!w.ok()) tvSaveLog("ERROR", w.message().c_str(), w.detail().c_str());
        if (w.ok() && repeated) {
            s = find(name, counted);
            window.repeated = s.ok();
            return s;
        }
        remember = w.ok();
    }
    std::unique_ptr<FileLock> lock;
    s = takeLock(lock);
    // Looked at again under the lock: the file may have been replaced meanwhile.
    if (s.ok()) s = kept.attach();
    if (!s.ok()) return s;
    const CampaignFile& file = kept.file();
    const long index = findIndex(kept.records(), name);
    if (index < 0) return Status::NotFound(NOT_FOUND, std::string(name));
    const Kampan k = recordAt(kept.records(), index);
    LineJournal lines;
    s = writeLines(k);
    if (!s.ok()) return s;
    counted = k;
    ++counted.CelkemKlik;  // wraps from 4294967295 to 0
    if (!file.writeCounts(index, counted, k)) return Status::Error("Not save record clik", std::string(name));
    lines.keep();
    lock.reset();
    if (remember) {
        Status w = recent.remember();
        if (!w.ok()) tvSaveLog("ERROR", w.message().c_str(), w.detail().c_str());
    }
    return Status::OK();
}

Status FileCampaignStore::countDisplay(DisplayChoice& choice, Kampan& counted, bool& shown) {
    shown = false;
    HoldSignals hold;
    std::unique_ptr<FileLock> lock;
    KeptCampaignFile& kept = keptCampaignFile();
    Status s = takeLock(lock);
    if (s.ok()) s = kept.attach();
    if (!s.ok()) return s;
    const CampaignFile& file = kept.file();
    const std::string_view records = kept.records();
    long index;
    {
        Kampan head{};
        for (std::size_t i = 0; i < records.size() / KAMPAN_SIZE; ++i) {
            const char* record = records.data() + i * KAMPAN_SIZE;
            // A record whose texts end within their fields (every one the
            // programs write) is offered where it lies; another as a copy
            // with its texts cut to their fields.
            const auto* mapped = reinterpret_cast<const Kampan*>(record);
            if (!mapped->zona[KAMPAN_ZONA - 1] && !mapped->skupina[KAMPAN_ZONA - 1] &&
                !mapped->oblast[KAMPAN_ZONA - 1] && !mapped->UrlBanners[KAMPAN_BIG - 1]) {
                choice.offer(static_cast<long>(i), *mapped);
                continue;
            }
            std::memcpy(&head, record, CHOICE_HEAD);
            head.zona[KAMPAN_ZONA - 1] = head.skupina[KAMPAN_ZONA - 1] = head.oblast[KAMPAN_ZONA - 1] = '\0';
            head.UrlBanners[KAMPAN_BIG - 1] = '\0';
            choice.offer(static_cast<long>(i), head);
        }
        index = choice.chosen();
    }
    if (index < 0) return Status::OK();
    if (static_cast<std::size_t>(index) >= records.size() / KAMPAN_SIZE)
        return Status::Error("Not read record display", kampanPath());
    const Kampan k = recordAt(records, index);
    LineJournal lines;
    s = choice.writeLines(k);
    if (!s.ok()) return s;
    counted = k;
    counted.CelkemZobr += 1;
    counted.DnesZobr += 1;
    counted.PosledniZobr = static_cast<int32_t>(std::time(nullptr));
    if (!file.writeCounts(index, counted, k)) return Status::Error("Not save record display", kampanName(k));
    lines.keep();
    shown = true;
    return Status::OK();
}

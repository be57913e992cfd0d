#include "common/file_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/atomic_file.h"
#include "common/display_index.h"
#include "common/file_identity.h"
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
        if (fd_ >= 0 && FileIdentity::ofDescriptor(fd_, id_)) {
            path_ = path;
            return Status::OK();
        }
        if (fd_ < 0) reportSystemError(path);
        close();
        return Status::Error(OPEN_FAILED, path);
    }
    // The descriptor kept from an earlier request while the path still
    // names its file, else the file opened again (O_RDWR): packing replaces
    // it by a rename. Under the campaign lock nobody replaces it, so a count
    // is never written to a replaced file.
    Status reopenIfReplaced(bool& reopened) {
        FileIdentity named;
        reopened = !(fd_ >= 0 && path_ == kampanPath() && FileIdentity::ofPath(path_, named) && named.sameFile(id_));
        if (reopened) return open(O_RDWR);
        id_ = named;
        return Status::OK();
    }
    int fd() const { return fd_; }
    // The file as last looked at (opened, or found still named by its path).
    const FileIdentity& identity() const { return id_; }
    // Number of whole records; a trailing piece is never one.
    long records() const {
        FileIdentity now;
        if (!FileIdentity::ofDescriptor(fd_, now)) return -1;
        return static_cast<long>(now.size / static_cast<int64_t>(KAMPAN_SIZE));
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
    std::string path_;  // what it was opened as
    FileIdentity id_;   // and the file, as last looked at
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
        const std::size_t length = static_cast<std::size_t>(file_.identity().size) / KAMPAN_SIZE * KAMPAN_SIZE;
        if (!map_ || map_->view().size() != length || !map_->mapped()) {
            map_.reset();
            map_ = std::make_unique<ReadOnlyMap>(file_.fd(), length, false);
        }
        return Status::OK();
    }
    const CampaignFile& file() const { return file_; }
    bool opened() const { return file_.fd() >= 0; }
    // The whole records, as they are now.
    std::string_view records() const { return map_->view(); }
    DisplayIndex& index() { return index_; }

private:
    CampaignFile file_;
    std::unique_ptr<ReadOnlyMap> map_;
    DisplayIndex index_;  // what the display's choice keeps of the records
};

KeptCampaignFile& keptCampaignFile() {
    static KeptCampaignFile kept;
    return kept;
}

// kampane.lck, opened once per process and kept: a worker locks and
// unlocks the same descriptor request after request. Opened again when the
// data directory changed or the file lost its name (removed with the data
// directory), so the lock is always the one every other process takes.
class KeptLockFile {
public:
    ~KeptLockFile() { close(); }
    // The descriptor, locked exclusively, or -1. Held twice in one process
    // (one holder inside another's hold), it stays locked until both let go.
    int lock() {
        if (holders_ > 0) {
            ++holders_;
            return fd_;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string path = kampanLockPath();
            if (fd_ < 0 || path != path_) {
                close();
                fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
                if (fd_ < 0) return -1;
                path_ = path;
            }
            int locked;
            while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {}
            if (locked != 0) return -1;
            if (FileIdentity::links(fd_) > 0) {
                holders_ = 1;
                return fd_;
            }
            close();  // removed while kept: the one named now is the lock
        }
        return -1;
    }
    void unlock() {
        if (holders_ > 0 && --holders_ == 0 && fd_ >= 0) ::flock(fd_, LOCK_UN);
    }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);  // closing also releases the lock
        fd_ = -1;
        path_.clear();
    }
    int fd_ = -1;
    std::string path_;
    int holders_ = 0;
};

KeptLockFile& keptLockFile() {
    static KeptLockFile kept;
    return kept;
}

// The exclusive lock on kampane.lck. The lock file also carries the stamp
// of the records as this store last changed them: a generation raised by
// every change in place other than a count (the editor, the daily reset),
// and kampane.dat's identity and length. A process may keep what it derived
// from the records (the display's DisplayIndex) while the stamp holds; a
// file replaced or grown otherwise (or found without a stamp) gets a new
// generation from the first count or display that sees it. A count changes
// no stamp: the kept lists never depend on the counters.
class CampaignLock {
public:
    CampaignLock() = default;
    ~CampaignLock() { release(); }
    CampaignLock(const CampaignLock&) = delete;
    CampaignLock& operator=(const CampaignLock&) = delete;

    // Before a change in place other than a count (the file keeps its
    // identity and length): the generation is raised when the lock goes,
    // whatever was written by then. A file replaced or grown is told by
    // its identity and length.
    void changing() { changing_ = true; }
    Status take() {
        fd_ = keptLockFile().lock();
        if (fd_ >= 0) return Status::OK();
        return Status::Error("Unsuccessful attempt to lock the campaign file:", kampanLockPath());
    }
    // Lets the lock go before the object does (a changing() write noted).
    void release() {
        if (fd_ < 0) return;
        if (changing_) noteChange();
        changing_ = false;
        keptLockFile().unlock();
        fd_ = -1;
    }
    // Before a count or a choice: the stamp read, and renewed when it does
    // not describe the file as it is (file).
    void check(const FileIdentity& file) {
        Stamp found;
        const bool whole = ::pread(fd_, &found, sizeof found, 0) == static_cast<ssize_t>(sizeof found);
        stamp_ = found;
        if (whole && stamp_.describes(file)) return;
        stamp_.generation = whole ? stamp_.generation + 1 : randomGeneration();
        stamp_.take(file);
        put();
    }
    // The records' state as checked: generation, file and length.
    std::string_view stampText() const { return {reinterpret_cast<const char*>(&stamp_), sizeof stamp_}; }

private:
    struct Stamp {
        uint64_t generation = 0;
        uint64_t device = 0, inode = 0;
        int64_t size = -1;
        bool describes(const FileIdentity& f) const {
            return device == f.device && inode == f.inode && size == f.size;
        }
        void take(const FileIdentity& f) {
            device = f.device;
            inode = f.inode;
            size = f.size;
        }
    };
    static_assert(sizeof(Stamp) == 32, "the stamp at the start of kampane.lck");
    static uint64_t randomGeneration() {
        uint64_t r = 0;
        if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
            r = static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(std::time(nullptr));
        return r;
    }
    // After a change other than a count: a new generation, and the file as
    // it is now.
    void noteChange() {
        FileIdentity file;
        if (!FileIdentity::ofPath(kampanPath(), file)) file = {};
        Stamp found;
        const bool whole = ::pread(fd_, &found, sizeof found, 0) == static_cast<ssize_t>(sizeof found);
        stamp_.generation = whole ? found.generation + 1 : randomGeneration();
        stamp_.take(file);
        put();
    }
    void put() {
        if (::pwrite(fd_, &stamp_, sizeof stamp_, 0) != static_cast<ssize_t>(sizeof stamp_)) {
            // a stamp not written is found wrong by the next reader: it renews it
        }
    }
    int fd_ = -1;
    Stamp stamp_;
    bool changing_ = false;
};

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

// Takes the lock and draws the display's record (index -1: none) from the
// showable records kept while the records are as stamped.
Status drawRecord(CampaignLock& lock, DisplayChoice& choice, long& index) {
    index = -1;
    KeptCampaignFile& kept = keptCampaignFile();
    Status s = lock.take();
    if (s.ok()) s = kept.attach();
    if (!s.ok()) return s;
    lock.check(kept.file().identity());
    kept.index().follow(lock.stampText());
    index = kept.index().choose(kept.records(), choice, std::time(nullptr));
    return Status::OK();
}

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
    CampaignLock lock;
    Status s = lock.take();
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
    CampaignLock lock;
    CampaignFile file;
    Status s = lock.take();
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
    lock.changing();
    if (!file.write(index, k)) return Status::Error("Nepodarilo se prepsat kampan: ", std::string(name));
    return Status::OK();
}

Status FileCampaignStore::editAll(const std::function<bool(Kampan&)>& change) {
    CampaignLock lock;
    CampaignFile file;
    Status s = lock.take();
    if (s.ok()) s = file.open(O_RDWR);
    if (!s.ok()) return s;
    Kampan k;
    for (long i = 0; file.read(i, k); ++i) {
        if (!change(k)) continue;
        lock.changing();
        if (!file.write(i, k)) return Status::Error("Nepodarilo se prepsat polozku: ", kampanName(k));
    }
    return Status::OK();
}

Status FileCampaignStore::pack(const std::function<bool(const Kampan&)>& keep, std::vector<Kampan>& dropped) {
    // Clicks wait for the lock, so none is counted into the old file after
    // it has been copied; the new file replaces it in one rename.
    CampaignLock lock;
    FilePtr old;
    Status s = lock.take();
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
    // A missing file stops here, before any change (the window, the lock
    // file); a worker that has it open finds it out under the lock.
    Status s = kept.opened() && window.seconds <= 0 ? Status::OK() : kept.attach();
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
    CampaignLock lock;
    s = lock.take();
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
    lock.check(file.identity());  // a replaced or grown file is seen before this count
    counted = k;
    ++counted.CelkemKlik;  // wraps from 4294967295 to 0
    const bool written = file.writeCounts(index, counted, k);
    if (!written) return Status::Error("Not save record clik", std::string(name));
    lines.keep();
    lock.release();
    if (remember) {
        Status w = recent.remember();
        if (!w.ok()) tvSaveLog("ERROR", w.message().c_str(), w.detail().c_str());
    }
    return Status::OK();
}

Status FileCampaignStore::chooseDisplay(DisplayChoice& choice, Kampan& chosen, bool& shown) {
    shown = false;
    CampaignLock lock;
    long index;
    Status s = drawRecord(lock, choice, index);
    if (!s.ok() || index < 0) return s;
    chosen = recordAt(keptCampaignFile().records(), index);
    terminateFields(chosen);
    shown = true;
    return Status::OK();
}

// The choice looks at the live counters of the drawn record only; the lines
// first, the count after them, under the lock and with the ending signals held.
Status FileCampaignStore::countDisplay(DisplayChoice& choice, Kampan& counted, bool& shown) {
    shown = false;
    HoldSignals hold;
    CampaignLock lock;
    long index;
    Status s = drawRecord(lock, choice, index);
    if (!s.ok() || index < 0) return s;
    const KeptCampaignFile& kept = keptCampaignFile();
    const Kampan k = recordAt(kept.records(), index);
    LineJournal lines;
    s = choice.writeLines(k);
    if (!s.ok()) return s;
    counted = k;
    counted.CelkemZobr += 1;
    counted.DnesZobr += 1;
    counted.PosledniZobr = static_cast<int32_t>(std::time(nullptr));
    const bool written = kept.file().writeCounts(index, counted, k);
    if (!written) return Status::Error("Not save record display", kampanName(k));
    lines.keep();
    shown = true;
    return Status::OK();
}

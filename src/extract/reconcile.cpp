// The rows, references and findings of the archive in hand, and the matching between them.
#include "extract/reconcile.h"
#include "walk/walk.h"

#include <algorithm>
#include <cstring>

namespace {

Row rows[ROWS_MAX];
size_t row_count;
CentralRef refs[ROWS_MAX];
size_t ref_count;

// REF_LOOK_AGAIN: its row failed, or holds another name, so the directory's header may get
// out what the local one did not.
// REF_BY_GUESS: matched, or to be looked for, by the guessed shift rather than the end
// record's; REF_NAME_AGREED: the guess found a row of its name, which the end record's shift
// does not overrule (bytes inserted inside an archive move only the offsets after them).
enum RefBit : uint8_t {
    REF_MATCHED = 1,
    REF_HAS_FINDING = 2,
    REF_LOOK_AGAIN = 4,
    REF_BY_GUESS = 8,
    REF_NAME_AGREED = 16,
};

// No row takes the entry in hand's outcome (none was kept for it).
constexpr size_t NO_ROW = SIZE_MAX;

// A row's verdict byte: the verdict, and whether a second look has read its entry since.
constexpr uint8_t LOOKED_AGAIN = 0x80;

constexpr bool verdict_fails(uint8_t verdict) {
    return verdict_fails(static_cast<Verdict>(verdict & ~LOOKED_AGAIN));
}

Finding findings[FINDINGS_MAX];
size_t finding_count;
uint64_t findings_not_listed;
uint64_t contradictions_not_listed;
uint8_t names[FINDING_NAMES_MAX];
size_t names_used;

// Paths kept by row: the numbered ones for the run (a later directory may name the row), the
// links' and exchanges' for the archive in hand.
struct PathStore {
    char bytes[KEPT_PATHS_MAX];
    size_t used;
};
PathStore numbered_paths, archive_paths;
constexpr size_t KEPT_MAX = 16384;
struct KeptPath {
    uint64_t row_offset;
    uint32_t at, n;
};
KeptPath numbered[KEPT_MAX];
size_t numbered_count;
KeptPath links[KEPT_MAX];
size_t link_count;
struct Exchange {
    uint64_t row_offset, hash, other_offset;
    uint32_t at, n, plain_at, plain_n;
    bool found;
};
Exchange exchanges[KEPT_MAX];
size_t exchange_count;

struct Archive {
    bool row_open; // the latest row may still take its descriptor
    size_t current;
    bool overflowed;
    bool has_central;
    uint64_t first_central;
    int64_t guess; // the shift the first central header's name suggests
    bool zip64_seen;
    uint64_t zip64_offset;
    Zip64EndOfCentralDir zip64;
    bool any_since_end;
    bool end_seen_before;
    int64_t shift;
    uint16_t disk;
    uint64_t named_not_found; // references unmatched when the archive concluded
    uint64_t first_row;       // the offset of the first row read since the last end record
    uint64_t end_offset;      // its end record's
    bool no_archive;          // the end record closed none: a second one
};
Archive archive;

uint64_t key0, key1;

uint64_t rotl(uint64_t x, int b) {
    return x << b | x >> (64 - b);
}

// SipHash-2-4, keyed per run, so that no archive can be made whose two names collide.
uint64_t siphash(const uint8_t *p, size_t n) {
    uint64_t v0 = key0 ^ 0x736f6d6570736575, v1 = key1 ^ 0x646f72616e646f6d;
    uint64_t v2 = key0 ^ 0x6c7967656e657261, v3 = key1 ^ 0x7465646279746573;
    const auto round = [&] {
        v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
        v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
    };
    const auto absorb = [&](uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t m;
        std::memcpy(&m, p + i, 8); // the hosts are little-endian
        absorb(m);
    }
    uint64_t last = uint64_t{n} << 56;
    for (size_t j = 0; i + j < n; j++)
        last |= uint64_t{p[i + j]} << (8 * j);
    absorb(last);
    v2 ^= 0xFF;
    for (int r = 0; r < 4; r++)
        round();
    return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The first row at offset or after it, or row_count.
size_t first_row_from(uint64_t offset) {
    return static_cast<size_t>(
        std::lower_bound(rows, rows + row_count, offset,
                         [](const Row &r, uint64_t o) { return r.offset < o; }) -
        rows);
}

// The row at offset, or row_count.
size_t find_row(uint64_t offset) {
    const size_t at = first_row_from(offset);
    return at != row_count && rows[at].offset == offset ? at : row_count;
}

// Keeps rows in offset order: a go-back may read a header before one read already.
size_t insert_row(const Row *row) {
    size_t i = row_count;
    if (row_count && rows[row_count - 1].offset > row->offset) {
        i = static_cast<size_t>(
            std::upper_bound(rows, rows + row_count, row->offset,
                             [](uint64_t o, const Row &r) { return o < r.offset; }) -
            rows);
        std::memmove(rows + i + 1, rows + i, (row_count - i) * sizeof(Row));
    }
    rows[i] = *row;
    row_count++;
    return i;
}

Row row_of(const LocalFileHeader *rec, uint64_t offset) {
    Row r = {};
    r.offset = offset;
    r.name_hash = siphash(rec->name, rec->l_name);
    r.method = rec->method;
    if (rec->flags & 1) r.bits |= ROW_ENCRYPTED;
    const EntryData data = entry_data(rec);
    if (rec->flags & FLAG_SIZES_AFTER_DATA) {
        r.bits |= ROW_DESCRIPTOR;
        if (data.length) r.csize = data.length, r.bits |= ROW_CSIZE_KNOWN;
        return r;
    }
    const StoredBytes stored = stored_before_data(rec);
    r.crc32 = stored.crc32;
    r.usize = stored.size;
    r.csize = data.length;
    r.bits |= ROW_CRC32_KNOWN | ROW_USIZE_KNOWN | ROW_CSIZE_KNOWN;
    return r;
}

uint32_t keep_name(const uint8_t *text, size_t n, uint32_t *length) {
    if (!text || n > FINDING_NAMES_MAX - names_used) return *length = UINT32_MAX, 0;
    std::memcpy(names + names_used, text, n);
    const size_t at = names_used;
    names_used += n;
    *length = static_cast<uint32_t>(n);
    return static_cast<uint32_t>(at);
}

Finding *add_finding(FindingKind kind, uint64_t offset) {
    if (finding_count == FINDINGS_MAX) {
        findings_not_listed++;
        if (finding_contradicts(kind)) contradictions_not_listed++;
        return nullptr;
    }
    Finding *f = &findings[finding_count++];
    *f = {};
    f->kind = kind;
    f->offset = offset;
    f->name_length = UINT32_MAX;
    return f;
}

bool keep_path(PathStore *store, const char *path, size_t n, uint32_t *at) {
    if (n > KEPT_PATHS_MAX - store->used) return false;
    std::memcpy(store->bytes + store->used, path, n);
    *at = static_cast<uint32_t>(store->used);
    store->used += n;
    return true;
}

uint8_t differences(const Row *row, const CentralDirHeader *rec, const CentralValues *v) {
    uint8_t d = 0;
    if (row->name_hash != siphash(rec->name, rec->l_name)) d |= DIFFERS_NAME;
    if (row->method != rec->method) d |= DIFFERS_METHOD;
    if (((row->bits & ROW_ENCRYPTED) != 0) != ((rec->flags & 1) != 0)) d |= DIFFERS_ENCRYPTION;
    if (((row->bits & ROW_DESCRIPTOR) != 0) != ((rec->flags & FLAG_SIZES_AFTER_DATA) != 0))
        d |= DIFFERS_DESCRIPTOR;
    if ((row->bits & ROW_CRC32_KNOWN) && row->crc32 != rec->crc32) d |= DIFFERS_CRC32;
    if ((row->bits & ROW_CSIZE_KNOWN) && row->csize != v->csize) d |= DIFFERS_CSIZE;
    if ((row->bits & ROW_USIZE_KNOWN) && row->usize != v->usize) d |= DIFFERS_USIZE;
    return d;
}

int64_t shift_of(int64_t shift, uint64_t local_offset) {
    return static_cast<int64_t>(local_offset) + shift;
}

// The row a reference names under the shift, or row_count.
size_t matched_row(const CentralRef *ref, int64_t shift) {
    const int64_t at = shift_of(shift, ref->local_offset);
    return at < 0 ? row_count : find_row(static_cast<uint64_t>(at));
}

uint64_t central_offset_of(const CentralRef *ref) {
    return archive.first_central + ref->central_at;
}

// Rows stay for the run, since a later directory may name them too: each archive's marks
// are taken off by the references that made them.
int64_t shift_for(const CentralRef *ref) {
    return (ref->state & REF_BY_GUESS) ? archive.guess : archive.shift;
}

// Where the local header a reference names stands in the stream.
uint64_t local_at(const CentralRef *ref) {
    return static_cast<uint64_t>(shift_of(shift_for(ref), ref->local_offset));
}

void unmark_named() {
    for (size_t i = 0; i < ref_count; i++) {
        const size_t r = matched_row(&refs[i], shift_for(&refs[i]));
        if (r != row_count) rows[r].bits &= static_cast<uint8_t>(~ROW_NAMED);
    }
}

// Matches every reference again under the shift the end record settled, but those the guess
// found under their own name.
void rematch(int64_t shift) {
    unmark_named();
    for (size_t i = 0; i < ref_count; i++) {
        CentralRef *ref = &refs[i];
        const bool kept = (ref->state & REF_NAME_AGREED) && matched_row(ref, shift) == row_count;
        ref->state &= static_cast<uint8_t>(~(REF_MATCHED | REF_BY_GUESS));
        if (kept) ref->state |= REF_BY_GUESS;
        const size_t r = matched_row(ref, shift_for(ref));
        if (r == row_count) continue;
        rows[r].bits |= ROW_NAMED;
        ref->state |= REF_MATCHED;
    }
    for (size_t i = 0; i < finding_count; i++) {
        Finding *f = &findings[i];
        const bool of_ref =
            f->kind == FindingKind::NamedNotFound || f->kind == FindingKind::Differs;
        if (!of_ref) continue;
        const CentralRef *ref = &refs[f->ref];
        f->offset = local_at(ref);
        const bool matched = ref->state & REF_MATCHED;
        // A difference found by the guess was found against another row, unless the guess
        // stands for it.
        if (matched ? f->kind == FindingKind::NamedNotFound || !(ref->state & REF_BY_GUESS)
                    : f->kind == FindingKind::Differs)
            f->dropped = true;
    }
    for (size_t i = 0; i < ref_count; i++) {
        if ((refs[i].state & (REF_MATCHED | REF_HAS_FINDING)) != 0) continue;
        Finding *f = add_finding(FindingKind::NamedNotFound, local_at(&refs[i]));
        if (!f) continue;
        f->central = central_offset_of(&refs[i]);
        f->ref = static_cast<uint32_t>(i);
        refs[i].state |= REF_HAS_FINDING;
    }
}

bool readable(size_t i) {
    const int64_t at = shift_of(shift_for(&refs[i]), refs[i].local_offset);
    return refs[i].disk == archive.disk && refs[i].central_at != UINT32_MAX && at >= 0 &&
           static_cast<uint64_t>(at) < (archive.has_central ? archive.first_central : UINT64_MAX);
}

} // namespace

uint64_t name_hash(const uint8_t *name, size_t n) {
    return siphash(name, n);
}

void reconcile_reset(uint64_t k0, uint64_t k1) {
    key0 = k0;
    key1 = k1;
    archive = {};
    ref_count = row_count = 0;
    numbered_count = numbered_paths.used = 0;
    reconcile_next_archive();
    archive.end_seen_before = false;
}

void reconcile_local(const LocalFileHeader *rec, uint64_t offset) {
    archive.row_open = false;
    archive.any_since_end = true;
    archive.current = NO_ROW;
    if (archive.overflowed) return;
    if (row_count == ROWS_MAX) {
        archive.overflowed = true;
        return;
    }
    const Row row = row_of(rec, offset);
    archive.current = insert_row(&row);
    archive.row_open = true;
    archive.first_row = std::min(archive.first_row, offset);
}

void reconcile_descriptor(const DataDescriptor *rec) {
    if (!archive.row_open || !rec->whole) return;
    archive.row_open = false;
    Row *row = &rows[archive.current];
    if (!(row->bits & ROW_DESCRIPTOR)) return;
    row->crc32 = rec->crc32;
    row->csize = rec->cSize;
    row->usize = rec->uSize;
    row->bits |= ROW_CRC32_KNOWN | ROW_CSIZE_KNOWN | ROW_USIZE_KNOWN;
}

void reconcile_judged(uint8_t verdict, bool crc_known, uint32_t crc32, bool size_known,
                      uint64_t size, bool has_file) {
    if (archive.overflowed || archive.current == NO_ROW) return;
    Row *row = &rows[archive.current];
    row->verdict = static_cast<uint8_t>(verdict | (row->verdict & LOOKED_AGAIN));
    if (crc_known && !(row->bits & ROW_CRC32_KNOWN))
        row->crc32 = crc32, row->bits |= ROW_CRC32_KNOWN;
    if (size_known && !(row->bits & ROW_USIZE_KNOWN))
        row->usize = size, row->bits |= ROW_USIZE_KNOWN;
    if (has_file) row->bits |= ROW_HAS_FILE;
}

void reconcile_numbered(const char *path, size_t n) {
    if (archive.overflowed || archive.current == NO_ROW || numbered_count == KEPT_MAX) return;
    KeptPath *k = &numbered[numbered_count];
    if (!keep_path(&numbered_paths, path, n, &k->at)) return;
    k->n = static_cast<uint32_t>(n);
    k->row_offset = rows[archive.current].offset;
    rows[archive.current].bits |= ROW_NUMBERED;
    numbered_count++;
}

const char *numbered_path(uint64_t row_offset, size_t *n) {
    // Few files take a number, and a second look's may come after later rows'.
    for (size_t i = numbered_count; i-- > 0;) {
        if (numbered[i].row_offset != row_offset) continue;
        *n = numbered[i].n;
        return numbered_paths.bytes + numbered[i].at;
    }
    return nullptr;
}

CentralMatch reconcile_central(const CentralDirHeader *rec, uint64_t offset) {
    archive.row_open = false;
    archive.any_since_end = true;
    CentralMatch match = {};
    if (archive.overflowed) return match;
    if (ref_count == ROWS_MAX) {
        archive.overflowed = true;
        return match;
    }
    const CentralValues v = central_values(rec);
    if (!archive.has_central) {
        archive.has_central = true;
        archive.first_central = offset;
        // Junk or another archive before this one moves every offset alike: a row of the first
        // named entry's name shows by how much. One read since the end record before, where
        // one was (a directory written anew after an archive names that archive's rows); of
        // those, one with the central header's CRC-32 and size (a name may repeat), the latest
        // (a copy may stand before the archive).
        const uint64_t hash = siphash(rec->name, rec->l_name);
        const size_t since = first_row_from(archive.first_row);
        const auto latest = [&](size_t from, size_t to, bool by_content) {
            for (size_t i = to; i-- > from;) {
                const Row *r = &rows[i];
                if (r->name_hash != hash) continue;
                if (!by_content || (r->crc32 == rec->crc32 && r->csize == v.csize)) return i;
            }
            return row_count;
        };
        size_t found = latest(since, row_count, true);
        if (found == row_count) found = latest(since, row_count, false);
        if (found == row_count) found = latest(0, since, true);
        if (found == row_count) found = latest(0, since, false);
        if (found != row_count)
            archive.guess = static_cast<int64_t>(rows[found].offset - v.local_offset);
    }
    const size_t i = ref_count++;
    const uint64_t from_first = offset - archive.first_central;
    refs[i] = {v.local_offset,
               saturating_add(saturating_add(v.local_offset, 4 + LOCAL_HEADER_FIXED + rec->l_name),
                              v.csize),
               static_cast<uint32_t>(std::min<uint64_t>(from_first, UINT32_MAX)),
               static_cast<uint16_t>(std::min<uint64_t>(v.disk, 0xFFFF)), REF_BY_GUESS};
    const int64_t at = shift_of(archive.guess, v.local_offset);
    match.local_offset = static_cast<uint64_t>(at);
    const size_t r = matched_row(&refs[i], archive.guess);
    Finding *f = nullptr;
    if (r == row_count) {
        f = add_finding(FindingKind::NamedNotFound, match.local_offset);
    } else {
        Row *row = &rows[r];
        row->bits |= ROW_NAMED;
        refs[i].state |= REF_MATCHED;
        match = {true, row->offset, differences(row, rec, &v), row->bits, row->offset, false};
        if (!(match.differs & DIFFERS_NAME)) refs[i].state |= REF_NAME_AGREED;
        // The same header read again fails again: only one that differs may do better.
        if ((verdict_fails(row->verdict) && match.differs) || (match.differs & DIFFERS_NAME))
            refs[i].state |= REF_LOOK_AGAIN;
        if (match.differs) {
            f = add_finding(FindingKind::Differs, match.local_offset);
            if (f) f->differs = match.differs;
        }
    }
    if (f) {
        f->central = offset;
        f->ref = static_cast<uint32_t>(i);
        refs[i].state |= REF_HAS_FINDING;
        match.finding = true;
    }
    return match;
}

void name_last_finding(const uint8_t *text, size_t n) {
    Finding *f = &findings[finding_count - 1];
    f->name_at = keep_name(text, n, &f->name_length);
}

void reconcile_zip64_end(const Zip64EndOfCentralDir *rec, uint64_t offset) {
    archive.row_open = false;
    archive.any_since_end = true;
    archive.zip64_seen = true;
    archive.zip64_offset = offset;
    archive.zip64 = *rec;
}

ArchiveClose reconcile_end(const EndOfCentralDir *rec, uint64_t offset) {
    archive.row_open = false;
    ArchiveClose close = {};
    archive.end_offset = offset;
    if (!archive.any_since_end && archive.end_seen_before) {
        close.second_end_record = archive.no_archive = true;
        add_finding(FindingKind::SecondEndRecord, offset);
        return close;
    }
    close.overflowed = archive.overflowed;
    // A field at all ones stands for the ZIP64 end record's.
    const Zip64EndOfCentralDir *z = archive.zip64_seen ? &archive.zip64 : nullptr;
    const auto pick = [&](uint64_t value, uint64_t ones, uint64_t wide) {
        return z && value == ones ? wide : value;
    };
    const uint64_t entries = pick(rec->EntriesInDirectory, 0xFFFF, z ? z->EntriesInDirectory : 0);
    const uint64_t size = pick(rec->DirSize, 0xFFFFFFFF, z ? z->DirSize : 0);
    const uint64_t dir_offset = pick(rec->DirOffset, 0xFFFFFFFF, z ? z->DirOffset : 0);
    const uint64_t disk = pick(rec->DiskNumber, 0xFFFF, z ? z->DiskNumber : 0);
    const uint64_t start_disk = pick(rec->StartDiskNumber, 0xFFFF, z ? z->StartDiskNumber : 0);
    const uint64_t dir_end = z ? archive.zip64_offset : offset;
    // Where none came, the directory began where its stated size puts it.
    const uint64_t dir_start = archive.has_central ? archive.first_central
                               : dir_end >= size   ? dir_end - size
                                                   : dir_end;
    archive.shift = static_cast<int64_t>(dir_start - dir_offset);
    archive.disk = static_cast<uint16_t>(std::min<uint64_t>(disk, 0xFFFF));
    close.shift = archive.shift;
    if (disk != 0 || start_disk != 0) {
        if (Finding *f = add_finding(FindingKind::OtherDisk, offset)) f->a = disk;
    }
    const uint64_t size_seen = archive.has_central ? dir_end - dir_start : 0;
    close.counts_agree = !archive.overflowed && entries == ref_count && size == size_seen;
    if (!close.counts_agree && !archive.overflowed) {
        if (Finding *f = add_finding(FindingKind::DirectoryCount, offset)) {
            f->a = entries;
            f->b = ref_count;
            f->c = size;
            f->d = size_seen;
        }
    }
    if (!archive.overflowed && archive.has_central && archive.shift != archive.guess)
        rematch(archive.shift);
    return close;
}

bool next_to_look_at(size_t *i, SecondLook *look) {
    for (; *i < ref_count; ++*i) {
        const bool wanted = !(refs[*i].state & REF_MATCHED) || (refs[*i].state & REF_LOOK_AGAIN);
        if (!wanted || !readable(*i)) continue;
        look->local_offset = local_at(&refs[*i]);
        look->central_offset = central_offset_of(&refs[*i]);
        return true;
    }
    return false;
}

bool reconcile_found_by_directory(size_t i, const LocalFileHeader *rec, uint64_t offset) {
    archive.row_open = false;
    refs[i].state = static_cast<uint8_t>((refs[i].state | REF_MATCHED) & ~REF_LOOK_AGAIN);
    for (size_t f = 0; f < finding_count; f++)
        if (findings[f].kind == FindingKind::NamedNotFound && findings[f].ref == i)
            findings[f].found_by_directory = true;
    // Looked at again: the row the stream (or a look before) gave takes what the directory's
    // header got out.
    const size_t held = find_row(offset);
    if (held != row_count) {
        // Only the stream's own failure is made good, once: a failed look by another central
        // header of the same offset is an entry of its own.
        const bool failed =
            verdict_fails(rows[held].verdict) && !(rows[held].verdict & LOOKED_AGAIN);
        archive.current = held;
        rows[held].verdict = LOOKED_AGAIN;
        rows[held].bits |= ROW_NAMED;
        return failed;
    }
    archive.current = NO_ROW;
    if (row_count == ROWS_MAX) return false;
    Row row = row_of(rec, offset);
    row.bits |= ROW_NAMED;
    row.verdict = LOOKED_AGAIN;
    archive.current = insert_row(&row);
    return false;
}

bool keep_link(uint64_t row_offset, const char *path, size_t n) {
    if (link_count == KEPT_MAX) return false;
    KeptPath *k = &links[link_count];
    if (!keep_path(&archive_paths, path, n, &k->at)) return false;
    k->row_offset = row_offset;
    k->n = static_cast<uint32_t>(n);
    link_count++;
    return true;
}

bool next_link(size_t *at, uint64_t *row_offset, const char **path, size_t *n) {
    if (*at >= link_count) return false;
    const KeptPath *k = &links[(*at)++];
    *row_offset = k->row_offset;
    *path = archive_paths.bytes + k->at;
    *n = k->n;
    return true;
}

void keep_exchange(uint64_t row_offset, uint64_t hash, const char *path, size_t n,
                   const char *plain, size_t plain_n) {
    if (exchange_count == KEPT_MAX) return;
    Exchange *e = &exchanges[exchange_count];
    *e = {row_offset, hash, 0, 0, static_cast<uint32_t>(n), 0, static_cast<uint32_t>(plain_n),
          false};
    if (!keep_path(&archive_paths, path, n, &e->at) ||
        !keep_path(&archive_paths, plain, plain_n, &e->plain_at))
        return;
    exchange_count++;
}

bool next_exchange(size_t *at, uint64_t *row_offset, uint64_t *other_offset, const char **path,
                   size_t *n, const char **other_path, size_t *other_n) {
    for (; *at < exchange_count; ++*at) {
        const Exchange *e = &exchanges[*at];
        if (!e->found) continue;
        ++*at;
        *row_offset = e->row_offset;
        *other_offset = e->other_offset;
        *path = archive_paths.bytes + e->at;
        *n = e->n;
        *other_path = archive_paths.bytes + e->plain_at;
        *other_n = e->plain_n;
        return true;
    }
    return false;
}

void reconcile_conclude() {
    archive.named_not_found = 0;
    for (size_t i = 0; i < ref_count; i++)
        if (!(refs[i].state & REF_MATCHED)) archive.named_not_found++;
    if (archive.overflowed || archive.no_archive) return;
    // The archive's rows: from where it begins (its shift), the first the directory names, or
    // the first read since the end record before, to its end record.
    uint64_t low =
        std::min(archive.first_row, static_cast<uint64_t>(std::max<int64_t>(archive.shift, 0)));
    for (size_t i = 0; i < ref_count; i++) {
        const size_t r = matched_row(&refs[i], shift_for(&refs[i]));
        if (r != row_count) low = std::min(low, rows[r].offset);
    }
    const size_t first = first_row_from(low);
    size_t last = first;
    while (last < row_count && rows[last].offset < archive.end_offset)
        last++;
    for (size_t i = first; i < last; i++)
        if (!(rows[i].bits & ROW_NAMED)) add_finding(FindingKind::NotNamed, rows[i].offset);
    // The plain path's holder: the first row of that name with a file of its own that no
    // central header names.
    std::sort(exchanges, exchanges + exchange_count,
              [](const Exchange &a, const Exchange &b) { return a.hash < b.hash; });
    for (size_t i = first; i < last && exchange_count; i++) {
        const Row *row = &rows[i];
        if ((row->bits & (ROW_NAMED | ROW_NUMBERED | ROW_HAS_FILE)) != ROW_HAS_FILE) continue;
        Exchange *e = std::lower_bound(exchanges, exchanges + exchange_count, row->name_hash,
                                       [](const Exchange &x, uint64_t h) { return x.hash < h; });
        for (; e != exchanges + exchange_count && e->hash == row->name_hash; e++) {
            if (e->found) continue;
            e->found = true;
            e->other_offset = row->offset;
            break;
        }
    }
    // Data ranges as the directory gives them, in offset order: any that begins before one
    // already open ends overlaps it.
    std::sort(refs, refs + ref_count, [](const CentralRef &a, const CentralRef &b) {
        return a.local_offset < b.local_offset;
    });
    uint64_t open_end = 0;
    const CentralRef *open = nullptr;
    for (size_t i = 0; i < ref_count; i++) {
        const CentralRef *ref = &refs[i];
        if (open && ref->local_offset < open_end) {
            Finding *f = add_finding(FindingKind::Overlaps, local_at(ref));
            if (f) f->a = local_at(open);
        }
        if (ref->claimed_end > open_end) open_end = ref->claimed_end, open = ref;
    }
}

void add_link_refused(uint64_t offset, const char *why) {
    if (Finding *f = add_finding(FindingKind::LinkRefused, offset)) f->why = why;
}

bool next_finding(size_t *i, const Finding **finding, const uint8_t **name) {
    for (; *i < finding_count; ++*i) {
        const Finding *f = &findings[*i];
        if (f->dropped) continue;
        ++*i;
        *finding = f;
        *name = f->name_length == UINT32_MAX ? nullptr : names + f->name_at;
        return true;
    }
    return false;
}

uint64_t archive_contradictions() {
    uint64_t n = contradictions_not_listed;
    for (size_t i = 0; i < finding_count; i++)
        if (!findings[i].dropped && finding_contradicts(findings[i].kind)) n++;
    return n;
}

uint64_t archive_findings_not_listed() {
    return findings_not_listed;
}

uint64_t archive_named_not_found() {
    return archive.named_not_found;
}

void reconcile_next_archive() {
    unmark_named();
    ref_count = finding_count = 0;
    findings_not_listed = contradictions_not_listed = 0;
    names_used = archive_paths.used = 0;
    link_count = exchange_count = 0;
    const bool overflowed = archive.overflowed;
    archive = {};
    archive.current = NO_ROW;
    archive.overflowed = overflowed;
    archive.end_seen_before = true;
    archive.first_row = UINT64_MAX;
}

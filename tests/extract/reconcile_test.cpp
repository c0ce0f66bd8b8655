// The rows of local headers held against central headers, as a table of streams: each a run of
// records at their offsets, and the findings and shift each end record gives.
#include "extract/reconcile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One record of a stream. Local: name, crc. Central: name, crc, the offset it names, csize.
// End: the directory's stated offset, count and size.
struct Event {
    enum Kind { Local, Central, End } kind;
    // Where the record starts in the stream. The tables keep these in step with the sizes that the
    // end records state, since the expected shifts follow from both.
    uint64_t offset;
    std::string name;
    uint32_t crc = 0;
    uint64_t names = 0; // Central: LocalHeaderOffset; End: DirOffset
    uint64_t csize = 0; // Central: cSize; End: DirSize
    uint16_t count = 0; // End: entries
};

// The default CRC-32 of 1 is also central()'s, so a pair agrees unless a case passes another value
// to one side.
Event local(uint64_t at, const std::string &name, uint32_t crc = 1) {
    return {Event::Local, at, name, crc};
}
// The default csize of 10 equals the size run() gives each local header. Another value makes the
// fields differ, and a large one stretches the entry over its neighbour.
Event central(uint64_t at, const std::string &name, uint64_t names, uint32_t crc = 1,
              uint64_t csize = 10) {
    return {Event::Central, at, name, crc, names, csize};
}
// Mind the order: count comes before size here, but Event holds csize before count, so the
// initializer swaps them.
Event end(uint64_t at, uint64_t dir_offset, uint16_t count, uint64_t size) {
    return {Event::End, at, "", 0, dir_offset, size, count};
}

// What one end record yields, used both for the expected values and for those run() collects.
// Offsets are signed because a cut head can put a named entry below 0.
struct Closed {
    int64_t shift;
    std::vector<std::pair<FindingKind, int64_t>> findings;
};

LocalFileHeader local_rec;
CentralDirHeader central_rec;
EndOfCentralDir end_rec;

// Feeds the events in order and returns one Closed per End event; records after the last End would
// leave no result.
std::vector<Closed> run(const std::vector<Event> &events) {
    // The reconcile calls take no context argument, so rows left by the case before must be
    // cleared here.
    reconcile_reset(1, 2);
    std::vector<Closed> closed;
    for (const Event &e : events) {
        switch (e.kind) {
        case Event::Local:
            // The record is reused, so clearing it keeps bytes of a longer earlier name from
            // remaining behind this one.
            local_rec = {};
            local_rec.crc32 = e.crc;
            local_rec.cSize = local_rec.uSize = 10;
            local_rec.l_name = static_cast<uint16_t>(e.name.size());
            std::memcpy(local_rec.name, e.name.data(), e.name.size());
            reconcile_local(&local_rec, e.offset);
            // Gives the CRC-32 and size that the header itself states, so a Differs finding in the
            // table comes from the central header instead.
            reconcile_judged(0, true, e.crc, true, 10, false);
            break;
        case Event::Central:
            central_rec = {};
            central_rec.crc32 = e.crc;
            central_rec.cSize = static_cast<uint32_t>(e.csize);
            central_rec.uSize = 10;
            central_rec.LocalHeaderOffset = static_cast<uint32_t>(e.names);
            central_rec.l_name = static_cast<uint16_t>(e.name.size());
            std::memcpy(central_rec.name, e.name.data(), e.name.size());
            reconcile_central(&central_rec, e.offset);
            break;
        case Event::End: {
            end_rec = {};
            end_rec.EntriesOnDisk = end_rec.EntriesInDirectory = e.count;
            end_rec.DirSize = static_cast<uint32_t>(e.csize);
            end_rec.DirOffset = static_cast<uint32_t>(e.names);
            // Order matters: the end record gives the shift, concluding comes before the findings
            // are read, and they are copied out before moving to the next archive.
            const ArchiveClose close = reconcile_end(&end_rec, e.offset);
            reconcile_conclude();
            Closed c = {close.shift, {}};
            const Finding *f;
            const uint8_t *name;
            // next_finding advances i itself, hence no step in the loop.
            for (size_t i = 0; next_finding(&i, &f, &name);)
                c.findings.push_back({f->kind, static_cast<int64_t>(f->offset)});
            closed.push_back(c);
            // Unlike a reset, this leaves earlier rows nameable: in the case of a directory
            // written anew, the second directory still names "b" at 41.
            reconcile_next_archive();
            break;
        }
        }
    }
    return closed;
}

using K = FindingKind;

// Where a directory is stated, the expected shift is the end record's offset less DirSize and
// DirOffset: 276 - 94 - 82 = 100 with junk in front, 136 - 94 - 82 = -40 with the head cut. There
// "b", named at 41, is found at 1, while "a", named at 0, falls at -40. The empty second end
// record is expected to give 0, not 110.
TEST(Reconcile, EachEndRecordGivesItsShiftAndFindings) {
    struct Case {
        const char *what;
        // A local entry takes 41 bytes: 30 of header, 1 of name, 10 of data. An end record takes
        // 22, so a joined archive after one at 88 starts at 110.
        std::vector<Event> events;
        // One element per End event, with findings in the order they are handed out, since the
        // vectors are compared whole.
        std::vector<Closed> closed;
    };
    // Central headers of 46 bytes and one-byte names: 47 bytes each.
    const Case cases[] = {
        {"a whole archive",
         {local(0, "a"), local(41, "b"), central(82, "a", 0), central(129, "b", 41),
          end(176, 82, 2, 94)},
         {{0, {}}}},
        {"junk before it: every offset moves alike",
         {local(100, "a"), local(141, "b"), central(182, "a", 0), central(229, "b", 41),
          end(276, 82, 2, 94)},
         {{100, {}}}},
        {"a head cut: the first entry lost, below 0",
         {local(1, "b"), central(42, "a", 0), central(89, "b", 41), end(136, 82, 2, 94)},
         {{-40, {{K::NamedNotFound, -40}}}}},
        {"an older copy before the archive, of the same bytes",
         {local(0, "a"), local(41, "a"), local(82, "b"), central(123, "a", 0),
          central(170, "b", 41), end(217, 82, 2, 94)},
         {{41, {{K::NotNamed, 0}}}}},
        {"two entries of one name, both named",
         {local(0, "a", 1), local(41, "a", 2), central(82, "a", 0, 1), central(129, "a", 41, 2),
          end(176, 82, 2, 94)},
         {{0, {}}}},
        {"a field that differs",
         {local(0, "a", 1), central(41, "a", 0, 7), end(88, 41, 1, 47)},
         {{0, {{K::Differs, 0}}}}},
        {"a directory zeroed: none came",
         {local(0, "a"), local(41, "b"), end(176, 82, 2, 94)},
         {{0, {{K::DirectoryCount, 176}, {K::NotNamed, 0}, {K::NotNamed, 41}}}}},
        {"two archives joined: each names its own",
         {local(0, "a"), central(41, "a", 0), end(88, 41, 1, 47), local(110, "a"),
          central(151, "a", 0), end(198, 41, 1, 47)},
         {{0, {}}, {110, {}}}},
        {"a directory written anew after an archive, naming its rows and a new one",
         {local(0, "a", 1), local(41, "b"), central(82, "a", 0, 1), central(129, "b", 41),
          end(176, 82, 2, 94), local(198, "a", 2), central(239, "a", 198, 2), central(286, "b", 41),
          end(333, 239, 2, 94)},
         {{0, {}}, {0, {{K::NotNamed, 0}}}}},
        {"data that overlaps the next entry's",
         {local(0, "a"), central(41, "a", 0, 1, 100), central(88, "b", 20, 1, 5),
          end(135, 41, 2, 94)},
         {{0, {{K::Differs, 0}, {K::NamedNotFound, 20}, {K::Overlaps, 20}}}}},
        {"a second end record",
         {local(0, "a"), central(41, "a", 0), end(88, 41, 1, 47), end(110, 0, 0, 0)},
         {{0, {}}, {0, {{K::SecondEndRecord, 110}}}}},
        {"a guess by a repeated name that the end record mends",
         {local(0, "a", 1), local(41, "a", 1), local(82, "b"), central(123, "a", 0, 1),
          central(170, "b", 82), end(217, 123, 2, 94)},
         {{0, {{K::NotNamed, 41}}}}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        const std::vector<Closed> got = run(tc.events);
        // Must stop the test on a mismatch, as the loop below indexes both vectors by the same i.
        ASSERT_EQ(got.size(), tc.closed.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].shift, tc.closed[i].shift) << "archive " << i;
            EXPECT_EQ(got[i].findings, tc.closed[i].findings) << "archive " << i;
        }
    }
}

// Rows arrive at 0, 200 and 100, the last standing for one read back late. The lookup must find it
// although a higher offset came before it.
TEST(Reconcile, ARowReadBackInStandsInOffsetOrder) {
    reconcile_reset(1, 2);
    for (uint64_t at : {0, 200, 100}) {
        local_rec = {};
        local_rec.l_name = 1;
        // Names follow the offsets: 0 gives "a", 100 gives "b", 200 gives "c", so only the row at
        // 100 fits the central header below.
        local_rec.name[0] = static_cast<uint8_t>('a' + at / 100);
        reconcile_local(&local_rec, at);
    }
    central_rec = {};
    central_rec.l_name = 1;
    central_rec.name[0] = 'b';
    central_rec.LocalHeaderOffset = 100;
    // No end record has come yet, so the match rests on the rows and this central header alone.
    const CentralMatch match = reconcile_central(&central_rec, 300);
    EXPECT_TRUE(match.found);
    EXPECT_EQ(match.local_offset, 100u);
}

} // namespace

// The two walk bodies and the signature scan they share. Only bytes taken by the scan itself
// pass through the signature window; a record's bytes, skipped data and bytes a decoder consumed
// never do. Runs inside the coroutine.
#include "decode/decode.h"
#include "decode/decrypt.h"
#include "walk/walk.h"
#include "zip/pair_search.h"
#include "zip/zip.h"

#include <algorithm>
#include <cstring>

// Extract mode lists nothing: its observer is told instead.
enum class Mode : int32_t { Decode = 0, Dump = 1, Extract = 2 };

static uint8_t listed_in_mode(Mode mode) {
    if (mode == Mode::Extract) return 0;
    return mode == Mode::Decode ? LISTED_IN_DECODE_MODE : LISTED_IN_DUMP_MODE;
}

constexpr uint16_t FLAG_END_MARKER = 0x0002; // LZMA: an end marker closes the data

// The decoder of a local header's entry in this mode, or null. Only extract mode decrypts, by
// the method the encryption names.
static const DecoderRow *row_for(Mode mode, const LocalFileHeader *header,
                                 const EntryEncryption *encryption) {
    if (mode == Mode::Dump) return nullptr;
    if (mode != Mode::Extract) return decoder_row(header->method, false);
    if (encryption->cipher == Cipher::Unsupported) return nullptr;
    return decoder_row(encryption->method, true);
}

// A streamed entry's bytes: where its method's decoder can tell their end, up to it.
static EntryBudget streamed_budget(const DecoderRow *row, const LocalFileHeader *header) {
    switch (row->streamed_end) {
    case StreamedEnd::NextRecord:
        return budget_to_next_record();
    case StreamedEnd::DecoderEnd:
        return budget_to_decoder_end();
    case StreamedEnd::DecoderEndIfMarked:
        return (header->flags & FLAG_END_MARKER) ? budget_to_decoder_end()
                                                 : budget_to_next_record();
    case StreamedEnd::ClosingDescriptor:
        return budget_to_closing_descriptor();
    }
    return budget_to_next_record();
}

// Where an entry's bytes lie: its header's signature, and the end of the data its header claims.
struct EntrySpan {
    uint64_t header_offset;
    uint64_t claimed_end;
};

// A decoded entry whose CRC-32 and size follow its data waits for the next record: if that is
// the data descriptor closing it, the descriptor holds what its bytes must match. consumed_end:
// where its decoder stopped.
struct AwaitedCheck {
    bool waiting;
    DecodeResult result;
    EntrySpan span;
    uint64_t consumed_end;
};

// What the walk has seen of the archive's end: whether the latest record is an end of central
// directory record read whole, and where the data of the entries given a length must reach.
struct ArchiveEnd {
    bool closed;
    uint64_t data_due;
};

// The entry's outcome is final: it decides the status, and the observer is told.
static void judged(StreamContext *ctx, const EntryOutcome *outcome, const WalkObserver *observer) {
    if (outcome_fails(outcome)) ctx->entry_not_decoded = true;
    if (observer) observer->entry_judged(ctx, outcome);
}

// --- Rescue (extract mode): the bytes of an entry that did not check out ---------------------
//
// A length is believed until the entry it measures fails to check out: then what the entry's
// header and data consumed is searched again from just after its signature for the first
// plausible local header, where the walk goes on; and up to the end of what it claimed or
// consumed, the scan takes only what taken_where_unproven allows. Entries that check out, and
// those left out by choice, are never searched again. Only what that entry consumed is read
// again, so the walk moves forward from one failed header to the next.

// An entry that did not check out, and how far no length is believed because of it.
struct Claim {
    uint64_t header_offset;
    uint64_t end;
};
constexpr size_t CLAIMS_MAX = 16;
// The claims in the order of their headers, innermost last, and the kind of the record read
// last (while any_record).
struct Rescue {
    Claim claims[CLAIMS_MAX];
    size_t count;
    bool any_record;
    RecordKind latest;
};
static Rescue rescue;

constexpr bool searched_again(const EntryOutcome *outcome) {
    return outcome->verdict != Verdict::Ok && outcome->verdict != Verdict::Skipped;
}

// The innermost claim over the stream position at, or null. Every position the walk reaches
// after a claim is made lies past its header, so only the end decides.
static const Claim *claim_over(uint64_t at) {
    for (size_t i = rescue.count; i-- > 0;)
        if (rescue.claims[i].end > at) return &rescue.claims[i];
    return nullptr;
}

static void add_claim(uint64_t header_offset, uint64_t end) {
    while (rescue.count > 0 && rescue.claims[rescue.count - 1].end <= header_offset)
        rescue.count--;
    if (rescue.count == CLAIMS_MAX) { // the innermost takes the new one in
        Claim *innermost = &rescue.claims[CLAIMS_MAX - 1];
        *innermost = {header_offset, std::max(innermost->end, end)};
        return;
    }
    rescue.claims[rescue.count++] = {header_offset, end};
}

// Searches again what the entry whose header began at span->header_offset consumed, up to
// consumed_end. Found: the window stands at that header, for the scan to take. Else at
// consumed_end, where the scan goes on. True where the window moved from where it stood.
// Bytes further back than the input can be had again are counted and fail the run.
static bool search_again(StreamContext *ctx, const EntrySpan *span, uint64_t consumed_end) {
    const uint64_t stood_at = stream_position(ctx);
    add_claim(span->header_offset, std::max(span->claimed_end, consumed_end));
    uint64_t from = span->header_offset + 4;
    if (ctx->walk_stopped || from >= consumed_end) return false;
    if (!go_back_to(ctx, from)) {
        const uint64_t held_from = std::min(ctx->oldest_held, consumed_end);
        ctx->bytes_not_searched += held_from - from;
        ctx->entry_not_decoded = true;
        if (held_from == consumed_end || !go_back_to(ctx, held_from)) return false;
        from = held_from;
    }
    // A cut sets in_cut only at the end of input, which the walk now stands before again.
    if (find_plausible_local_header(ctx, consumed_end)) ctx->in_cut = false;
    return stream_position(ctx) != stood_at;
}

// The awaited entry, held against the record just read (or none, at the end of input). True
// where its bytes were searched again and the window moved: the record is read again later,
// if the walk reaches it.
static bool settle_awaited(StreamContext *ctx, AwaitedCheck *awaited, const RecordType *type,
                           const WalkObserver *observer) {
    if (!awaited->waiting) return false;
    awaited->waiting = false;
    StoredBytes stored = {false, 0, false, 0, 0};
    if (type && type->kind == RecordKind::DataDescriptor)
        stored = stored_in_descriptor(&ctx->record.descriptor);
    // Its data was all there: an input cut after it leaves the entry unchecked, not cut.
    const EntryOutcome outcome = outcome_of_decoding(&awaited->result, &stored, false);
    judged(ctx, &outcome, observer);
    return observer && searched_again(&outcome) &&
           search_again(ctx, &awaited->span, awaited->consumed_end);
}

// A streamed entry left out: where its decoder finds the end of its data, it is decoded into
// nothing, so that the walk goes on where it would have, with the same records after it.
static void pass_over_streamed(StreamContext *ctx, const DecoderRow *row, const EntryData *data,
                               const WalkObserver *observer) {
    const LocalFileHeader *header = &ctx->record.local;
    if (!row || !is_streamed(header, data)) return;
    const DecodeResult result =
        decode_entry(ctx, row->decoder, streamed_budget(row, header), NO_OUTPUT_LIMIT);
    // No file is open for it: this only lets the driver empty the output window.
    observer->entry_decoded(ctx, &result);
}

// The bytes of the entry's data after those the walk took from stream position data_start.
static uint64_t data_left(const StreamContext *ctx, const EntryData *data, uint64_t data_start) {
    const uint64_t taken = stream_position(ctx) - data_start;
    return data->length > taken ? data->length - taken : 0;
}

// ZipCrypto's header ends in a byte a right password yields: the CRC-32's high byte, or where
// the CRC-32 follows the data, the MS-DOS time's.
static uint8_t zipcrypto_check_byte(const LocalFileHeader *header) {
    if (header->flags & FLAG_SIZES_AFTER_DATA) return static_cast<uint8_t>(header->FileTime >> 8);
    return static_cast<uint8_t>(header->crc32 >> 24);
}

// Whether an encrypted entry's data may be decrypted, and with what password: checked before
// its file is asked for, so that nothing is made for a wrong one. A streamed AES entry is
// decrypted only where its decoder finds the end of its data, since its code follows the data.
static KeyCheck check_entry_key(StreamContext *ctx, const DecoderRow *row,
                                const EntryEncryption *encryption, const EntryData *data) {
    const LocalFileHeader *header = &ctx->record.local;
    if (is_streamed(header, data)) {
        const EntryBudget budget = streamed_budget(row, header);
        const bool ends_itself = budget.kind == EntryBudget::Kind::Length;
        if (!ends_itself && encryption->cipher == Cipher::Aes) return KeyCheck::EndUnknown;
    } else if (data->length < encryption_lead(encryption) + encryption_trail(encryption)) {
        return KeyCheck::TooShort;
    }
    return check_password(ctx, encryption, zipcrypto_check_byte(header));
}

// The length of a sized encrypted entry's own data, between the cipher's bytes. A writer that
// streamed a stored ZipCrypto entry may store its plain size as cSize, without the header it
// still wrote: a stored entry's data is as long as its plaintext.
static uint64_t decrypted_length(const LocalFileHeader *header, const EntryEncryption *encryption,
                                 const EntryData *data) {
    if (encryption->cipher == Cipher::ZipCrypto && header->method == 0 &&
        (header->flags & FLAG_SIZES_AFTER_DATA) && data->length == header->uSize)
        return data->length;
    return data->length - encryption_lead(encryption) - encryption_trail(encryption);
}

// What follows a local header: its data, decoded or skipped. A length of 0 (none, or unknown)
// leaves the data to the scan, unless a decoder takes a streamed entry's. An encrypted entry's
// password is checked first, and its data decrypted in front of its decoder. span: the
// entry's header and claim, searched again where it fails; null: never searched again.
static void payload_step(StreamContext *ctx, Mode mode, const EntryData *data,
                         const EntrySpan *span, AwaitedCheck *awaited,
                         const WalkObserver *observer) {
    const LocalFileHeader *header = &ctx->record.local;
    const uint64_t data_start = stream_position(ctx);
    const EntryEncryption encryption = entry_encryption(header);
    const bool decrypts = mode == Mode::Extract && encryption.cipher != Cipher::None;
    const DecoderRow *row = row_for(mode, header, &encryption);
    // The name is read first: a password is asked for only for an entry chosen.
    const bool chosen = observer ? observer->entry_named(ctx) : true;
    KeyCheck key = KeyCheck::Passed;
    if (decrypts && chosen && !ctx->in_cut) {
        if (encryption.cipher == Cipher::Unsupported)
            key = KeyCheck::Unsupported;
        else if (row)
            key = check_entry_key(ctx, row, &encryption, data);
    }
    if (key != KeyCheck::Passed) row = nullptr;
    if (observer) {
        if (const char *refusal = observer->entry_begins(ctx, row)) {
            EntryOutcome outcome = key != KeyCheck::Passed
                                       ? outcome_of_key_check(key, ctx->in_cut)
                                       : outcome_of_refusal(refusal, ctx->in_cut);
            // An encrypted one is left to the scan: nothing decrypts it without its password.
            if (outcome.verdict == Verdict::Skipped && !decrypts)
                pass_over_streamed(ctx, row, data, observer);
            judged(ctx, &outcome, observer);
            // What it claimed is searched, not skipped: a length of a refused entry is no more
            // believed than one of a failed entry.
            if (span && searched_again(&outcome))
                return (void)search_again(ctx, span, stream_position(ctx));
            return skip_bytes(ctx, data_left(ctx, data, data_start));
        }
    }
    if (!row) return skip_bytes(ctx, data->length);

    const StoredBytes stored = stored_before_data(header);
    const uint64_t length = decrypts ? decrypted_length(header, &encryption, data) : data->length;
    EntryBudget budget =
        is_streamed(header, data) ? streamed_budget(row, header) : budget_of_length(length);
    if (decrypts && budget.kind == EntryBudget::Kind::ToClosingDescriptor)
        budget = budget_to_closing_descriptor(encryption_lead(&encryption));
    const uint64_t out_limit = stored.has_size ? stored.size : NO_OUTPUT_LIMIT;
    const DecoderLibrary *decoder = row->decoder;
    if (decrypts) {
        decrypt_in_front_of(decoder);
        decoder = &DECRYPTING_DECODER;
    }
    DecodeResult result = decode_entry(ctx, decoder, budget, out_limit);
    if (decrypts) {
        if (result.outcome == DecodeOutcome::Decoded)
            result.authentication = authenticate_entry(ctx, &encryption);
        result.crc32_withheld = encryption.cipher == Cipher::Aes && encryption.aes_version == 2;
        decryption_end();
    }
    const char *not_written = observer ? observer->entry_decoded(ctx, &result) : nullptr;
    EntryOutcome outcome = outcome_of_decoding(&result, &stored, ctx->in_cut);
    if (not_written) {
        outcome.verdict = Verdict::NotExtracted;
        outcome.why = not_written;
    } else if (result.outcome == DecodeOutcome::Decoded && !stored.known) {
        // Nothing can follow data that the input cut. Extract mode holds such an entry as not
        // extracted whole; decode mode's status leaves it to the cut input, 8.
        if (!ctx->in_cut) {
            *awaited = {true, result, span ? *span : EntrySpan{}, stream_position(ctx)};
        } else if (observer) {
            outcome = outcome_of_cut_data(&result);
        }
    }
    if (awaited->waiting) return;
    judged(ctx, &outcome, observer);
    if (mode == Mode::Extract && span && searched_again(&outcome))
        return (void)search_again(ctx, span, stream_position(ctx));
    if (result.outcome == DecodeOutcome::Refused) skip_bytes(ctx, data_left(ctx, data, data_start));
}

// The signature window holds the last four bytes the scan took, in stream order from its low
// byte up, so a signature there reads as its little-endian value.
//
// Takes the next byte into the window, or passes over bytes that cannot end a signature and
// takes the next 0x50 0x4B pair and the two bytes after it at once; false at the end of input.
// Invariant: with no 0x50 among the window's three latest bytes, no signature ends before the
// stream's next pair.
static bool take_into_window(StreamContext *ctx, uint32_t *window) {
    uint32_t w = *window;
    bool may_have_begun = (w >> 24) == 0x50 || (w >> 16 & 0xFF) == 0x50 || (w >> 8 & 0xFF) == 0x50;
    if (!may_have_begun && ctx->in_cur < ctx->in_end) {
        const uint8_t *cur = ctx->in_cur;
        const uint8_t *end = ctx->in_end;
        const uint8_t *pair = find_pk(cur, end);
        if (end - pair >= 4) {
            *window = uint32_t{pair[0]} | uint32_t{pair[1]} << 8 | uint32_t{pair[2]} << 16 |
                      uint32_t{pair[3]} << 24;
            ctx->in_cur = const_cast<uint8_t *>(pair + 4);
            return true;
        }
        for (const uint8_t *p = pair - std::min<ptrdiff_t>(pair - cur, 4); p < pair; p++)
            w = w >> 8 | uint32_t{*p} << 24;
        ctx->in_cur = const_cast<uint8_t *>(pair);
    }
    int32_t byte = get_byte(ctx);
    if (byte == -1) return false;
    *window = w >> 8 | static_cast<uint32_t>(byte) << 24;
    return true;
}

// Reads the record whose signature the scan just took, lists it where the mode lists its kind,
// and passes over the entry data after a local header. Where no length is believed, a record
// that taken_where_unproven refuses is not read: the scan goes on after its signature.
static void handle_record(StreamContext *ctx, Mode mode, const RecordType *type, OpenEntry *entry,
                          AwaitedCheck *awaited, ArchiveEnd *end, const WalkObserver *observer) {
    const uint64_t offset = stream_position(ctx) - 4;
    if (claim_over(offset)) {
        const bool header =
            type->kind == RecordKind::LocalHeader || type->kind == RecordKind::CentralHeader;
        const bool plausible = header && plausible_after_signature(ctx, type->signature);
        if (!taken_where_unproven(type->kind, plausible,
                                  rescue.any_record ? &rescue.latest : nullptr))
            return;
    }
    bool was_a_record = type->read(ctx, entry);
    if (!was_a_record) return;
    if (settle_awaited(ctx, awaited, type, observer)) return;
    rescue.any_record = true;
    rescue.latest = type->kind;
    const Claim *claim = claim_over(offset);
    const bool rescued = claim && type->kind == RecordKind::LocalHeader;
    ctx->rescued_from = rescued ? claim->header_offset : NOT_RESCUED;
    if (observer) observer->record_read(ctx, type->kind, offset);
    end->closed = type->kind == RecordKind::EndOfCentralDir && !ctx->in_cut;
    if (type->listed_in & listed_in_mode(mode)) print_record(type->kind, &ctx->record);
    if (type->kind != RecordKind::LocalHeader) {
        entry->open = false;
        return;
    }
    EntryData data = entry_data(&ctx->record.local);
    *entry = {true, data.zip64, stream_position(ctx)};
    // Where a decoder stops early the scan goes on inside the data, but the data still had to
    // arrive whole.
    const uint64_t data_end =
        entry->data_start + std::min(data.length, UINT64_MAX - entry->data_start);
    end->data_due = std::max(end->data_due, data_end);
    const EntrySpan span = {offset, data_end};
    payload_step(ctx, mode, &data, &span, awaited, observer);
}

static void walk(StreamContext *ctx, Mode mode, const WalkObserver *observer) {
    if (mode != Mode::Extract) print_mode_line(static_cast<int32_t>(mode));
    // After a record, the window holds its signature, whose three later bytes are no 0x50: no
    // signature spans it and bytes taken after it, from wherever the walk then goes on.
    uint32_t window = 0;
    OpenEntry entry = {false, false, 0};
    AwaitedCheck awaited = {false, {}, {0, 0}, 0};
    ArchiveEnd end = {false, 0};
    rescue.count = 0;
    rescue.any_record = false;
    // The driver stops the walk where it can take no more output (extract mode only).
    for (;;) {
        while (!ctx->walk_stopped && take_into_window(ctx, &window)) {
            if (const RecordType *type = record_type(window))
                handle_record(ctx, mode, type, &entry, &awaited, &end, observer);
        }
        if (!settle_awaited(ctx, &awaited, nullptr, observer)) break;
        window = 0; // it held the input's last bytes, which no longer come next
    }
    // A whole archive ends with its end record; bytes after it that hold no record (a comment,
    // padding) leave it whole. A stopped walk read only part of it.
    if (!end.closed || stream_position(ctx) < end.data_due || ctx->walk_stopped) ctx->in_cut = true;
    coro_yield(ctx, YIELD_DONE);
}

void dump_body(StreamContext *ctx) {
    walk(ctx, Mode::Dump, nullptr);
}
void decode_body(StreamContext *ctx) {
    walk(ctx, Mode::Decode, nullptr);
}
void observed_walk(StreamContext *ctx, const WalkObserver *observer) {
    walk(ctx, Mode::Extract, observer);
}

void walk_entry_here(StreamContext *ctx, const WalkObserver *observer, const StoredBytes *stored) {
    const EntryData data = entry_data(&ctx->record.local);
    AwaitedCheck awaited = {false, {}, {0, 0}, 0};
    // Its bytes are read where the directory says: not searched again where they fail.
    payload_step(ctx, Mode::Extract, &data, nullptr, &awaited, observer);
    if (!awaited.waiting) return;
    const EntryOutcome outcome = outcome_of_decoding(&awaited.result, stored, ctx->in_cut);
    judged(ctx, &outcome, observer);
}

// A reading of the whole input of its own, for the walk fuzz target: where the records and each
// entry's data lie, what is stored of each entry's uncompressed bytes, and so the exit status the
// walk must give. Written plainly from the format and the status rules, over the input held in
// memory; of the walk's code it shares only the signature constants, so that a fault in the
// walk's reading cannot hide in the reading that checks it.
//
// The decoders drive it: a decoder's Init asks for the entry it is to decode, and its end tells
// how far it consumed and what it wrote, the facts of the decoder's own that say where the walk
// goes on.
#pragma once

#include "check.h"
#include "zip/records.h"

#include <algorithm>
#include <cstdint>

// How a decoding ended, as the decoder itself knows it.
enum class DecodingEnd : uint8_t { Refused, Decoded, Failed, Overran };

// An entry of method 94 or 96, as the model reads its local header.
struct ModelEntry {
    bool found;
    uint16_t method;
    uint64_t data_start;
    bool streamed;      // its data runs to the first record signature, or the end of input
    uint64_t length;    // the bytes of its data (a streamed entry's up to that signature)
    bool stored_before; // flag bit 3 clear: crc32 and size below are stored ahead of the data,
    uint32_t crc32;     // and size bounds what its decoder may write
    uint64_t size;
};

struct WalkModel {
    // The stream, `length` bytes: `padding` zero bytes, then the data.
    const uint8_t *data;
    uint64_t padding, length;
    bool decode_mode;

    uint64_t at;         // where the scan goes on
    bool cut;            // the input ended inside a record or a sized entry's data
    bool last_whole_end; // the latest record was an end of central directory record, whole
    bool not_decoded;    // an entry of method 94 or 96 failed, or differs from what is stored
    // The local header a data descriptor may close: the latest record, if it was one.
    bool entry_open, entry_zip64;
    uint64_t entry_data_start;
    // A decoded entry whose CRC-32 and size a data descriptor, the next record, may hold.
    bool awaiting;
    uint32_t awaited_crc32;
    uint64_t awaited_count;
    ModelEntry decoding; // the entry a decoder works on, between Init and its end

    void start(const uint8_t *stream_data, uint64_t stream_padding, uint64_t data_size,
               bool decode) {
        data = stream_data;
        padding = stream_padding;
        length = stream_padding + data_size;
        decode_mode = decode;
        at = 0;
        cut = last_whole_end = not_decoded = false;
        entry_open = awaiting = false;
        decoding.found = false;
    }

    // The byte at stream position p, or -1 past the end.
    int byte_at(uint64_t p) const {
        if (p >= length) return -1;
        return p < padding ? 0 : data[p - padding];
    }
    // A little-endian field at p; each byte past the end reads 0xFF.
    uint64_t field(uint64_t p, int width) const {
        uint64_t value = 0;
        for (int k = 0; k < width; k++)
            value |= uint64_t(uint8_t(byte_at(p + k))) << 8 * k;
        return value;
    }
    static bool is_signature(uint64_t value) {
        return value == LOCAL_HEADER_SIGNATURE || value == CENTRAL_HEADER_SIGNATURE ||
               value == END_OF_CENTRAL_DIR_SIGNATURE ||
               value == ZIP64_END_OF_CENTRAL_DIR_SIGNATURE || value == DATA_DESCRIPTOR_SIGNATURE;
    }
    bool signature_at(uint64_t p) const { return p + 4 <= length && is_signature(field(p, 4)); }
    // The first whole signature at or after p, or the end of input.
    uint64_t next_signature(uint64_t p) const {
        while (p + 4 <= length && (byte_at(p) != 0x50 || !signature_at(p)))
            p++;
        return p + 4 <= length ? p : length;
    }
    // A record or data running from p for n bytes: where the scan goes on after it.
    uint64_t pass(uint64_t p, uint64_t n) {
        if (n > length - std::min(p, length)) {
            cut = true;
            return length;
        }
        return p + n;
    }

    // Scans on to the next entry a decoder must take, reading every record before it; none
    // found: the end of input was reached.
    ModelEntry next_decoded_entry() {
        CHECK(!decoding.found);
        for (;;) {
            const uint64_t p = next_signature(at);
            if (p == length) {
                at = length;
                return {};
            }
            at = p + 4;
            const uint32_t signature = uint32_t(field(p, 4));
            // At the very start, a descriptor's signature before a local header's opens a split
            // archive: no record.
            if (signature == DATA_DESCRIPTOR_SIGNATURE && p == 0 && length >= 8 &&
                field(4, 4) == LOCAL_HEADER_SIGNATURE)
                continue;
            last_whole_end = false;
            if (signature == LOCAL_HEADER_SIGNATURE) {
                awaiting = false;
                if (local_header(p)) return decoding;
                continue;
            }
            if (signature == DATA_DESCRIPTOR_SIGNATURE)
                data_descriptor(p);
            else
                other_record(p, signature);
            awaiting = false;
            entry_open = false;
        }
    }

    // Reads a local header; true when a decoder takes its data, else the data is passed over.
    bool local_header(uint64_t p) {
        const uint16_t flags = uint16_t(field(p + 6, 2)), method = uint16_t(field(p + 8, 2));
        const uint32_t crc32 = uint32_t(field(p + 14, 4));
        const uint32_t csize = uint32_t(field(p + 18, 4)), usize = uint32_t(field(p + 22, 4));
        const uint16_t l_name = uint16_t(field(p + 26, 2)), l_extra = uint16_t(field(p + 28, 2));
        const uint64_t extra = p + 30 + l_name;
        const uint64_t data_start = pass(p, 30 + uint64_t(l_name) + l_extra);

        // The ZIP64 block: of the blocks tagged 1 that hold a value (8 bytes or more), the first
        // that holds one for each header size of 0xFFFFFFFF, else the first; a block running
        // past the field ends the search.
        const uint64_t needed = 8 * ((usize == 0xFFFFFFFF) + (csize == 0xFFFFFFFF));
        bool zip64 = false;
        uint64_t block = 0, block_size = 0;
        for (uint64_t b = 0; b + 4 <= l_extra;) {
            const uint64_t tag = field(extra + b, 2), size = field(extra + b + 2, 2);
            if (b + 4 + size > l_extra) break;
            if (tag == 1 && size >= 8) {
                if (!zip64 || size >= needed) {
                    zip64 = true;
                    block = extra + b + 4;
                    block_size = size;
                }
                if (size >= needed) break;
            }
            b += 4 + size;
        }
        // The data's length: cSize, or for 0xFFFFFFFF the block's compressed size (its second
        // value, or its first where it holds only that one), else unknown with flag bit 3, else
        // 0xFFFFFFFF itself.
        uint64_t data_length = csize;
        if (csize == 0xFFFFFFFF) {
            const uint64_t csize_at = block_size >= 16 || usize == 0xFFFFFFFF ? 8 : 0;
            if (zip64 && csize_at + 8 <= block_size)
                data_length = field(block + csize_at, 8);
            else if (flags & 8)
                data_length = 0;
        }
        const bool streamed = (flags & 8) && data_length == 0;
        entry_open = true;
        entry_zip64 = zip64;
        entry_data_start = data_start;

        if (!decode_mode || (method != 94 && method != 96)) {
            at = pass(data_start, data_length);
            return false;
        }
        decoding = {true, method, data_start, streamed, data_length, !(flags & 8), crc32, usize};
        if (usize == 0xFFFFFFFF && zip64) decoding.size = field(block, 8);
        if (streamed) decoding.length = next_signature(data_start) - data_start;
        return true;
    }

    // The decoder of the entry asked for ended: it consumed `consumed` bytes of the data and
    // wrote `count` bytes of this CRC-32.
    void decoding_ended(DecodingEnd end, uint64_t consumed, uint32_t crc32, uint64_t count) {
        CHECK(decoding.found);
        const ModelEntry entry = decoding;
        decoding.found = false;
        // Data that a length gives is cut wherever the decoder stopped.
        if (!entry.streamed) pass(entry.data_start, entry.length);
        switch (end) {
        case DecodingEnd::Refused:
            not_decoded = true;
            at = entry.streamed ? entry.data_start : pass(entry.data_start, entry.length);
            return;
        case DecodingEnd::Overran:
            not_decoded = true;
            at = pass(entry.data_start, entry.length);
            return;
        case DecodingEnd::Failed:
            not_decoded = true;
            at = entry.data_start + consumed;
            return;
        case DecodingEnd::Decoded:
            at = entry.data_start + consumed;
            if (!entry.stored_before) {
                awaiting = true;
                awaited_crc32 = crc32;
                awaited_count = count;
            } else if (crc32 != entry.crc32 || count != entry.size) {
                not_decoded = true;
            }
            return;
        }
    }

    void data_descriptor(uint64_t p) {
        const uint32_t crc32 = uint32_t(field(p + 4, 4));
        const uint64_t a = field(p + 8, 4), b = field(p + 12, 4);
        const uint64_t n = p - entry_data_start;
        // Its form: 24 bytes (64-bit sizes) or 16; the bytes after it decide only in one case.
        bool sizes64;
        bool end_decided = false;
        if (!entry_open) {
            sizes64 = false;
        } else if (b != 0 && a + (b << 32) == n) {
            sizes64 = true;
        } else if (a != (n & 0xFFFFFFFF) || b != 0) {
            sizes64 = false;
        } else if (entry_zip64) {
            sizes64 = true;
        } else {
            const uint64_t after = p + 16;
            const uint64_t held = length > after ? std::min<uint64_t>(length - after, 12) : 0;
            if (held < 4) {
                sizes64 = false;
                end_decided = true;
            } else if (!signature_at(after)) {
                sizes64 = true;
            } else if (held < 12) {
                sizes64 = false;
                end_decided = true;
            } else {
                sizes64 = signature_at(after + 8);
            }
        }
        const uint64_t end = p + (sizes64 ? 24 : 16);
        const bool whole = end <= length;
        at = pass(p, end - p);
        if (!awaiting || !whole || end_decided) return;
        const uint64_t usize = sizes64 ? field(p + 16, 8) : b;
        const uint64_t count = sizes64 ? awaited_count : awaited_count & 0xFFFFFFFF;
        if (crc32 != awaited_crc32 || count != usize) not_decoded = true;
    }

    void other_record(uint64_t p, uint32_t signature) {
        switch (signature) {
        case CENTRAL_HEADER_SIGNATURE:
            at = pass(p, 46 + field(p + 28, 2) + field(p + 30, 2) + field(p + 32, 2));
            return;
        case END_OF_CENTRAL_DIR_SIGNATURE: {
            const uint64_t end = p + 22 + field(p + 20, 2);
            at = pass(p, end - p);
            last_whole_end = end <= length;
            return;
        }
        case ZIP64_END_OF_CENTRAL_DIR_SIGNATURE:
            at = pass(p, 56);
            return;
        }
        CHECK(false);
    }

    // Reads the rest of the input: no decoder may be left out.
    void finish() { CHECK(!next_decoded_entry().found); }

    // The status once the walk is done, from what the model saw: 7, 8 or 0.
    bool not_whole() const { return cut || !last_whole_end; }
    int status() const { return not_decoded ? 7 : not_whole() ? 8 : 0; }
};

inline WalkModel walk_model;

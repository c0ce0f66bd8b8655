// Builders for ZIP records as they stand in a stream, every field chosen by the test:
//   local_header().name("a.txt").method(96).csize(5).bytes()
// Lengths follow the variable parts unless a test sets them to something else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of v, low byte first, and drops whatever lies above them: 0x12345 goes
// out as 45 23. Callers lean on that cut when they pass a size or the upper half of a wider value.
inline void put16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Goes through put16 low half first, so the four bytes come out little-endian: 0x11223344 becomes
// 44 33 22 11.
inline void put32(Bytes &b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

inline void put64(Bytes &b, uint64_t v) {
    put32(b, static_cast<uint32_t>(v));
    put32(b, static_cast<uint32_t>(v >> 32));
}

// Copies the characters as raw bytes, zero bytes among them, and adds no terminator.
inline Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A value the test has set wins even when it is 0, which is why the fields are optionals and not
// plain numbers with a marker value. Otherwise the part's size is cut to 16 bits, so a part of
// 65536 bytes would be declared as 0.
inline uint16_t length_of(const std::optional<uint16_t> &set, const Bytes &part) {
    return set ? *set : static_cast<uint16_t>(part.size());
}

// The setters change the builder and return it by reference, so a chain may start on a temporary
// as long as bytes() is reached in the same expression. bytes() is const and can be called again
// after further changes.
struct LocalHeaderBuilder {
    uint16_t vers_ = 20, flags_ = 0, method_ = 0, time_ = 0, date_ = 0;
    uint32_t crc_ = 0, csize_ = 0, usize_ = 0;
    Bytes name_, extra_;
    std::optional<uint16_t> l_name_, l_extra_;

    // Assignment binds tighter than the comma, so the field is stored first and the expression's
    // value is the builder itself. The other setters work the same way.
    LocalHeaderBuilder &vers(uint16_t v) { return vers_ = v, *this; }
    LocalHeaderBuilder &flags(uint16_t v) { return flags_ = v, *this; }
    LocalHeaderBuilder &method(uint16_t v) { return method_ = v, *this; }
    LocalHeaderBuilder &time(uint16_t v) { return time_ = v, *this; }
    LocalHeaderBuilder &date(uint16_t v) { return date_ = v, *this; }
    LocalHeaderBuilder &crc(uint32_t v) { return crc_ = v, *this; }
    LocalHeaderBuilder &csize(uint32_t v) { return csize_ = v, *this; }
    LocalHeaderBuilder &usize(uint32_t v) { return usize_ = v, *this; }
    LocalHeaderBuilder &name(const std::string &v) { return name_ = text(v), *this; }
    LocalHeaderBuilder &name(const Bytes &v) { return name_ = v, *this; }
    LocalHeaderBuilder &extra(const Bytes &v) { return extra_ = v, *this; }
    // Overrides the declared length only and leaves the part alone: name("abc").l_name(5) declares
    // 5 bytes while 3 are written. The order of the two calls does not matter, since the length is
    // settled in bytes().
    LocalHeaderBuilder &l_name(uint16_t v) { return l_name_ = v, *this; }
    LocalHeaderBuilder &l_extra(uint16_t v) { return l_extra_ = v, *this; }

    Bytes bytes() const {
        // The signature stands as bytes in stream order. The fixed part is 30 bytes: 4 here, five
        // 16-bit fields, three 32-bit fields and two lengths.
        Bytes b = {0x50, 0x4B, 0x03, 0x04};
        put16(b, vers_), put16(b, flags_), put16(b, method_), put16(b, time_), put16(b, date_);
        put32(b, crc_), put32(b, csize_), put32(b, usize_);
        // Both lengths come before either variable part, and the parts then follow in the same
        // order, name before extra.
        put16(b, length_of(l_name_, name_)), put16(b, length_of(l_extra_, extra_));
        return cat({b, name_, extra_});
    }
};

// Works like the local builder, but its three lengths come straight from the parts, with no
// override. Time and date have no setter and stay 0 unless a test assigns the public members.
struct CentralHeaderBuilder {
    uint16_t made_by_ = 20, vers_ = 20, flags_ = 0, method_ = 0, time_ = 0, date_ = 0;
    uint32_t crc_ = 0, csize_ = 0, usize_ = 0;
    uint16_t disk_ = 0, internal_ = 0;
    uint32_t external_ = 0, offset_ = 0;
    Bytes name_, extra_, comment_;

    CentralHeaderBuilder &made_by(uint16_t v) { return made_by_ = v, *this; }
    CentralHeaderBuilder &vers(uint16_t v) { return vers_ = v, *this; }
    CentralHeaderBuilder &flags(uint16_t v) { return flags_ = v, *this; }
    CentralHeaderBuilder &method(uint16_t v) { return method_ = v, *this; }
    CentralHeaderBuilder &crc(uint32_t v) { return crc_ = v, *this; }
    CentralHeaderBuilder &csize(uint32_t v) { return csize_ = v, *this; }
    CentralHeaderBuilder &usize(uint32_t v) { return usize_ = v, *this; }
    CentralHeaderBuilder &disk(uint16_t v) { return disk_ = v, *this; }
    CentralHeaderBuilder &internal(uint16_t v) { return internal_ = v, *this; }
    CentralHeaderBuilder &external(uint32_t v) { return external_ = v, *this; }
    CentralHeaderBuilder &offset(uint32_t v) { return offset_ = v, *this; }
    CentralHeaderBuilder &name(const std::string &v) { return name_ = text(v), *this; }
    CentralHeaderBuilder &extra(const Bytes &v) { return extra_ = v, *this; }
    CentralHeaderBuilder &comment(const std::string &v) { return comment_ = text(v), *this; }

    Bytes bytes() const {
        Bytes b = {0x50, 0x4B, 0x01, 0x02};
        put16(b, made_by_), put16(b, vers_), put16(b, flags_), put16(b, method_);
        put16(b, time_), put16(b, date_);
        put32(b, crc_), put32(b, csize_), put32(b, usize_);
        // put16 keeps the low 16 bits, so the lengths are true for parts of up to 65535 bytes.
        put16(b, static_cast<uint32_t>(name_.size()));
        put16(b, static_cast<uint32_t>(extra_.size()));
        put16(b, static_cast<uint32_t>(comment_.size()));
        put16(b, disk_), put16(b, internal_), put32(b, external_), put32(b, offset_);
        return cat({b, name_, extra_, comment_});
    }
};

// Counts, size and offset are written just as set and default to 0. Nothing is worked out from
// other records, so a test that wants a consistent archive has to supply matching values.
struct EndOfCentralDirBuilder {
    uint16_t disk_ = 0, start_disk_ = 0, on_disk_ = 0, in_directory_ = 0;
    uint32_t size_ = 0, offset_ = 0;
    Bytes comment_;

    EndOfCentralDirBuilder &disk(uint16_t v) { return disk_ = v, *this; }
    EndOfCentralDirBuilder &start_disk(uint16_t v) { return start_disk_ = v, *this; }
    EndOfCentralDirBuilder &entries_on_disk(uint16_t v) { return on_disk_ = v, *this; }
    EndOfCentralDirBuilder &entries(uint16_t v) { return in_directory_ = v, *this; }
    EndOfCentralDirBuilder &dir_size(uint32_t v) { return size_ = v, *this; }
    EndOfCentralDirBuilder &dir_offset(uint32_t v) { return offset_ = v, *this; }
    EndOfCentralDirBuilder &comment(const std::string &v) { return comment_ = text(v), *this; }

    Bytes bytes() const {
        Bytes b = {0x50, 0x4B, 0x05, 0x06};
        put16(b, disk_), put16(b, start_disk_), put16(b, on_disk_), put16(b, in_directory_);
        put32(b, size_), put32(b, offset_), put16(b, static_cast<uint32_t>(comment_.size()));
        return cat({b, comment_});
    }
};

// 16 bytes with 32-bit sizes, or 24 with 64-bit ones after sizes64().
struct DataDescriptorBuilder {
    uint32_t crc_ = 0;
    // Held in 64 bits for both forms, because the form is picked in bytes(). sizes64() may
    // therefore stand anywhere in the chain.
    uint64_t csize_ = 0, usize_ = 0;
    bool sizes64_ = false;

    DataDescriptorBuilder &crc(uint32_t v) { return crc_ = v, *this; }
    DataDescriptorBuilder &csize(uint64_t v) { return csize_ = v, *this; }
    DataDescriptorBuilder &usize(uint64_t v) { return usize_ = v, *this; }
    DataDescriptorBuilder &sizes64() { return sizes64_ = true, *this; }

    Bytes bytes() const {
        Bytes b = {0x50, 0x4B, 0x07, 0x08};
        put32(b, crc_);
        if (sizes64_) {
            put64(b, csize_), put64(b, usize_);
        } else {
            // The short form keeps the low half of each size: 0x100000005 is written as 05 00 00
            // 00.
            put32(b, static_cast<uint32_t>(csize_)), put32(b, static_cast<uint32_t>(usize_));
        }
        return b;
    }
};

struct Zip64EndBuilder {
    uint16_t made_by_ = 45, vers_ = 45;
    uint32_t disk_ = 0, start_disk_ = 0;
    uint64_t on_disk_ = 0, in_directory_ = 0, size_ = 0, offset_ = 0;
    Bytes extensible_;

    Zip64EndBuilder &disk(uint32_t v) { return disk_ = v, *this; }
    Zip64EndBuilder &start_disk(uint32_t v) { return start_disk_ = v, *this; }
    Zip64EndBuilder &entries_on_disk(uint64_t v) { return on_disk_ = v, *this; }
    Zip64EndBuilder &entries(uint64_t v) { return in_directory_ = v, *this; }
    Zip64EndBuilder &dir_size(uint64_t v) { return size_ = v, *this; }
    Zip64EndBuilder &dir_offset(uint64_t v) { return offset_ = v, *this; }
    Zip64EndBuilder &extensible(const Bytes &v) { return extensible_ = v, *this; }

    Bytes bytes() const {
        Bytes b = {0x50, 0x4B, 0x06, 0x06};
        // The record's size field leaves out the signature and itself: 56 fixed bytes less 4 and 8
        // make 44, and the extensible data is added. With 4 such bytes it says 48.
        put64(b, 44 + extensible_.size());
        put16(b, made_by_), put16(b, vers_), put32(b, disk_), put32(b, start_disk_);
        put64(b, on_disk_), put64(b, in_directory_), put64(b, size_), put64(b, offset_);
        return cat({b, extensible_});
    }
};

// An extra-field block: tag, data size, data.
inline Bytes extra_block(uint16_t tag, const Bytes &data) {
    // The size counts the data without the 4 bytes of tag and size, so 3 bytes of data declare 3
    // and give a block of 7.
    Bytes b;
    put16(b, tag), put16(b, static_cast<uint32_t>(data.size()));
    return cat({b, data});
}

// The ZIP64 block holding the given 8-byte values, in order.
inline Bytes zip64_block(std::initializer_list<uint64_t> values) {
    // The block does not say which field a value belongs to, so the caller must list the values in
    // the order the format expects. Two values give 16 bytes of data and a block of 20.
    Bytes data;
    for (uint64_t v : values)
        put64(data, v);
    return extra_block(0x0001, data);
}

// Returns a fresh builder with the defaults, by value. To keep one over several statements, store
// it in a variable of the builder type, not the reference a setter returns.
inline LocalHeaderBuilder local_header() {
    return {};
}
inline CentralHeaderBuilder central_header() {
    return {};
}
inline EndOfCentralDirBuilder end_of_central_dir() {
    return {};
}
inline DataDescriptorBuilder data_descriptor() {
    return {};
}
inline Zip64EndBuilder zip64_end_of_central_dir() {
    return {};
}

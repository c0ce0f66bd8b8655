// The ZIP record kinds as the readers leave them, and the one storage area they share.
// Data only: reading lives in zip.h, printing in the walker.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t FIELD_BUF_SIZE = 65536;

// Every kind puts its first variable-length buffer at the same offset, so buffer slot k sits at
// one address whatever kind was read last; that lets a slot remember how much of it is dirty.
constexpr std::size_t FIELD_ALIGN = 64;
constexpr int FIELD_SLOTS = 3;

struct LocalFileHeader {
    uint32_t signature;
    uint16_t vers;
    uint16_t flags;
    uint16_t method;
    uint16_t FileTime;
    uint16_t FileDate;
    uint32_t crc32;
    uint32_t cSize;
    uint32_t uSize;
    uint16_t l_name;
    uint16_t l_extra;
    alignas(FIELD_ALIGN) uint8_t name[FIELD_BUF_SIZE];
    uint8_t extra[FIELD_BUF_SIZE];
};

struct CentralDirHeader {
    uint32_t signature;
    uint16_t versMadeBy;
    uint16_t vers;
    uint16_t flags;
    uint16_t method;
    uint16_t FileTime;
    uint16_t FileDate;
    uint32_t crc32;
    uint32_t cSize;
    uint32_t uSize;
    uint16_t l_name;
    uint16_t l_extra;
    uint16_t l_comment;
    uint16_t DiskNumberStart;
    uint16_t InternalAttr;
    uint32_t ExternalAttr;
    uint32_t LocalHeaderOffset;
    alignas(FIELD_ALIGN) uint8_t name[FIELD_BUF_SIZE];
    uint8_t extra[FIELD_BUF_SIZE];
    uint8_t comment[FIELD_BUF_SIZE];
};

struct EndOfCentralDir {
    uint32_t signature;
    uint16_t DiskNumber;
    uint16_t StartDiskNumber;
    uint16_t EntriesOnDisk;
    uint16_t EntriesInDirectory;
    uint32_t DirSize;
    uint32_t DirOffset;
    uint16_t l_comment;
    alignas(FIELD_ALIGN) uint8_t comment[FIELD_BUF_SIZE];
};

// The ZIP64 end record's fixed fields; its extensible data is left to the scan.
struct Zip64EndOfCentralDir {
    uint32_t signature;
    uint64_t RecordSize;
    uint16_t versMadeBy;
    uint16_t vers;
    uint32_t DiskNumber;
    uint32_t StartDiskNumber;
    uint64_t EntriesOnDisk;
    uint64_t EntriesInDirectory;
    uint64_t DirSize;
    uint64_t DirOffset;
};

// Sizes32: the 16-byte form (sizes fit 32 bits); Sizes64: the 24-byte form of ZIP64 entries.
enum class DescriptorForm : uint8_t { Sizes32, Sizes64 };

struct DataDescriptor {
    uint32_t signature;
    uint32_t crc32;
    uint64_t cSize;
    uint64_t uSize;
    DescriptorForm form;
    bool whole; // neither cut by the end of input nor given its form by it: only then do its
                // fields hold what the writer stored
};

// Signatures as little-endian 32-bit values: the bytes 50 4B 03 04 read 0x04034B50.
constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034B50;
constexpr uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014B50;
constexpr uint32_t END_OF_CENTRAL_DIR_SIGNATURE = 0x06054B50;
constexpr uint32_t ZIP64_END_OF_CENTRAL_DIR_SIGNATURE = 0x06064B50;
constexpr uint32_t DATA_DESCRIPTOR_SIGNATURE = 0x08074B50;

enum class RecordKind : uint8_t {
    LocalHeader,
    CentralHeader,
    EndOfCentralDir,
    Zip64EndOfCentralDir,
    DataDescriptor,
};

// The fixed part of each kind after its signature; a data descriptor's grows by 8 in its 24-byte
// form.
constexpr std::size_t LOCAL_HEADER_FIXED = 26;
constexpr std::size_t CENTRAL_HEADER_FIXED = 42;
constexpr std::size_t END_OF_CENTRAL_DIR_FIXED = 18;
constexpr std::size_t ZIP64_END_OF_CENTRAL_DIR_FIXED = 52;
constexpr std::size_t DATA_DESCRIPTOR_FIXED = 12;
constexpr std::size_t LONGEST_FIXED = ZIP64_END_OF_CENTRAL_DIR_FIXED;

// The extra field's block that carries an entry's 64-bit sizes, and the local header's flag
// that says its sizes follow the data.
constexpr uint16_t ZIP64_EXTRA_TAG = 0x0001;
constexpr uint16_t FLAG_SIZES_AFTER_DATA = 0x0008;
constexpr uint32_t SIZE_IN_ZIP64_BLOCK = 0xFFFFFFFF;

// One record at a time; a reader overwrites whatever kind stood here before.
// field_dirty[k]: no byte of slot k at or past this index is nonzero.
// fixed: the wire bytes of the fixed fields being read, 0xFF for any past the end of input.
struct RecordArea {
    union {
        LocalFileHeader local;
        CentralDirHeader central;
        EndOfCentralDir end;
        Zip64EndOfCentralDir zip64_end;
        DataDescriptor descriptor;
    };
    uint32_t field_dirty[FIELD_SLOTS];
    uint8_t fixed[LONGEST_FIXED];
};

static_assert(offsetof(LocalFileHeader, name) == FIELD_ALIGN);
static_assert(offsetof(CentralDirHeader, name) == FIELD_ALIGN);
static_assert(offsetof(EndOfCentralDir, comment) == FIELD_ALIGN);
static_assert(offsetof(LocalFileHeader, extra) == FIELD_ALIGN + FIELD_BUF_SIZE);
static_assert(offsetof(CentralDirHeader, extra) == FIELD_ALIGN + FIELD_BUF_SIZE);
static_assert(offsetof(CentralDirHeader, comment) == FIELD_ALIGN + 2 * FIELD_BUF_SIZE);
// Kinds without a variable part must still end before the first slot, or a slot's dirty mark
// would miss what their fixed fields wrote there.
static_assert(sizeof(Zip64EndOfCentralDir) <= FIELD_ALIGN);
static_assert(sizeof(DataDescriptor) <= FIELD_ALIGN);

#pragma once
// The loaded file and its element tree. Every position is a byte position in the file's data (the
// file itself, or for a deflated data set the bytes before it followed by the inflated stream):
// values are located, never copied.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/byte_buffer.h"

struct FragmentSpan {
  uint64_t offset = 0;  // first content byte of the item
  uint32_t length = 0;  // content length, cut to the end of the range being parsed
};

struct SequenceItem;

struct DicomElement {
  uint16_t group = 0;
  uint16_t element = 0;
  char vr[3] = {0, 0, 0};
  uint64_t offset = 0;       // position of the tag
  uint64_t valueOffset = 0;  // position of the first value byte
  uint32_t length = 0;
  bool undefinedLength = false;
  bool encapsulated = false;
  // Elements nested in a sequence read from a UN element are encoded little endian whatever the
  // file's byte order; so is the meta group.
  bool bigEndianValue = false;
  // Parsed as implicit VR (an implicit VR file, or the items of a UN sequence): the VR is the
  // dictionary's, and where the dictionary offers a choice the context decides (PS3.5 A.1).
  bool vrFromDictionary = false;
  std::vector<SequenceItem> items;
  std::vector<FragmentSpan> fragments;

  bool HasVr(const char* code) const { return vr[0] == code[0] && vr[1] == code[1]; }
  uint32_t Tag() const { return uint32_t(group) << 16 | element; }
};

struct SequenceItem {
  uint64_t offset = 0;  // first content byte, just after the item tag and length
  uint32_t length = 0;
  bool undefinedLength = false;
  std::vector<DicomElement> elements;
};

// A stretch of the data held in DicomFile::bytes: data positions [position, position + length)
// are bytes [at, at + length).
struct ResidentRun {
  uint64_t position = 0;
  uint64_t length = 0;
  size_t at = 0;
};

// Where the bytes that the open did not keep are read from: the file as the open saw it.
struct DataSource {
  std::u16string path;
  uint64_t size = 0;
  uint64_t lastWriteStamp = 0;
};

class DataLoader;

// A Specific Character Set (0008,0005) inside a sequence item: it governs the text of that item
// and of the items nested in it (PS3.5 6.1.2.5.4), in place of the one outside.
struct ItemCharset {
  uint64_t begin = 0;  // the data positions of the item's elements: [begin, end)
  uint64_t end = 0;
  uint32_t codePage = 1252;
  std::string codeExtensions;  // as DicomFile::codeExtensions
  int32_t enclosing = -1;      // the index of the item charset around this one, or -1
};

struct DicomFile {
  // The data the open kept in memory. Without runs, these are the whole data from position 0 (a
  // deflated data set, or bytes given in memory). With runs, the open kept only what the parse
  // and the listings need (element headers, short values, the heads of long ones); bulk values
  // (pixel data, fragments, long OB/OW/UN/UT values, documents) are read from `source` when an
  // entry needs them.
  ByteBuffer bytes;
  std::vector<ResidentRun> runs;
  uint64_t dataSize = 0;  // the data's size when `runs` is used
  DataSource source;
  DataLoader* loader = nullptr;  // set only while the open parses, to fetch what the parse reads
  // Set by a DataReader that could not read the file as the open saw it: whoever runs a producer
  // clears it before and looks after, to report a read error rather than bad data.
  mutable bool dataReadFailed = false;
  std::vector<DicomElement> metaElements;
  std::vector<DicomElement> elements;
  std::string transferSyntax;
  bool explicitVr = true;
  bool bigEndian = false;
  bool hasPreamble = false;
  bool deflated = false;
  uint32_t codePage = 1252;
  // The Specific Character Set value when it calls for ISO 2022 code extensions, else empty.
  std::string codeExtensions;
  // The items with a character set of their own, in the order of their positions (an item before
  // those nested in it); empty in most files.
  std::vector<ItemCharset> itemCharsets;
  std::u16string warning;
  uint64_t fileSize = 0;
  // Where the data set's parse ended, and whether that is the end of the data (a parse that ends
  // earlier always leaves a warning).
  uint64_t parsedTo = 0;
  bool parseComplete = false;
  // The parser's bookkeeping behind `warning`: whether the problem it names was contained by a
  // defined-length item (the parse went on after it), whether that message replaces earlier ones,
  // and the contained problem that a later one took the warning from.
  struct ParseWarning {
    bool contained = false;
    bool replaces = false;
    std::u16string displaced;
  } parseWarning;

  // The byte order an element's numbers are read in: the file's, except for the meta group and
  // the insides of UN sequences, which are always little endian.
  static bool ValueBigEndian(const DicomElement& e) { return e.bigEndianValue; }

  // The size of the data: the end every position and length is checked against.
  uint64_t DataSize() const { return runs.empty() ? uint64_t(bytes.size()) : dataSize; }
  // The `count` bytes at `position` when they are all held in memory, else null.
  const uint8_t* Resident(uint64_t position, uint64_t count) const;
  // How many bytes from `position` on are held in memory without a break (at most `count`).
  uint64_t ResidentLength(uint64_t position, uint64_t count) const;
};

// Appends the data bytes [position, position + count) to `out`: from memory where held, else
// read from the file. False when the range passes the end of the data, or when the file cannot
// be read as the open saw it (changed size or last-write time, a short read); the file's
// `dataReadFailed` and the reader's `readFailed` then tell the two apart. One reader opens the file once for all its
// reads.
// Takes a value's bytes piece by piece, in order; false asks to stop.
using PieceSink = std::function<bool(const uint8_t* data, size_t size)>;

class DataReader {
 public:
  explicit DataReader(const DicomFile& file);
  ~DataReader();
  DataReader(const DataReader&) = delete;
  DataReader& operator=(const DataReader&) = delete;
  bool Append(uint64_t position, uint64_t count, ByteBuffer& out);
  // Hands the same bytes to `sink` in pieces of `piece` bytes (the last one shorter): a piece held
  // in memory where it lies, the others through one buffer of that size, so a value of any length
  // costs one piece. False as Append is, or when the sink asks to stop.
  bool Copy(uint64_t position, uint64_t count, size_t piece, const PieceSink& sink);
  bool readFailed = false;

 private:
  const DicomFile& file_;
  struct Open;
  Open* open_ = nullptr;
};

// How the open reads the file: the first read at a new place takes `firstRead` bytes (a header is
// often followed by a value passed over), reading on from there doubles up to `longestRead`. The
// listing never depends on them; tests make them small to put values across the ends of reads.
struct LoadOptions {
  uint64_t firstRead = uint64_t(4) << 10;
  uint64_t longestRead = uint64_t(1) << 20;
};

// Loads a PS3.10 file or a bare data set: parses the meta group and data set, reading what the
// parse needs and leaving bulk values in the file. False when the file is not recognised or
// yields no element.
bool LoadDicomFile(const std::u16string& path, DicomFile& file, const LoadOptions& options = {});

// Loads from bytes already in memory (the loader's steps after the read); fileSize is set by the caller.
bool LoadDicomBytes(DicomFile& file);

#include "archive/dicomdir_tree.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/format_text.h"
#include "base/progress.h"
#include "dicom/code_extensions.h"
#include "dicom/values.h"
#include "dictionary/character_sets.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view kMediaStorageDirectoryClass = "1.2.840.10008.1.3.10";

// PS3.3 F.3-3 and F.3-4.
constexpr uint16_t kDirectoryGroup = 0x0004;
constexpr uint16_t kFirstRootRecord = 0x1200;   // Offset of the First Directory Record of the Root Directory Entity
constexpr uint16_t kRecordSequence = 0x1220;    // Directory Record Sequence
constexpr uint16_t kNextRecord = 0x1400;        // Offset of the Next Directory Record
constexpr uint16_t kRecordInUse = 0x1410;       // Record In-use Flag (retired; 0000H marks an inactive record)
constexpr uint16_t kLowerLevelEntity = 0x1420;  // Offset of Referenced Lower-Level Directory Entity
constexpr uint16_t kRecordType = 0x1430;        // Directory Record Type
constexpr uint16_t kReferencedFileId = 0x1500;  // Referenced File ID

// An item's tag and length come before its first content byte (PS3.5 7.5); the record offsets
// name the item tag.
constexpr uint64_t kItemHeader = 8;

// Folder and file names are kept to this many UTF-16 units: a full entry name stays far below
// the 260 units of a Windows path.
constexpr size_t kMaxNameUnits = 64;

// At most this many referenced files are listed (each costs an entry and a stat at open).
constexpr size_t kMaxListedFiles = 1000000;

// Pieces in which a referenced file is read on extraction, each followed by a progress report.
constexpr size_t kReadPiece = size_t(4) << 20;

enum class Level { patient, study, series, other };

struct Record {
  const SequenceItem* item = nullptr;
  uint32_t position = 0;  // 1-based, in the sequence
  uint64_t next = 0;
  uint64_t lower = 0;
  std::string type;
  Level level = Level::other;
  bool inactive = false;
};

// Record keys are short, but the open may have kept only the head of one that crossed the end of
// a read: such a value is read whole from the file (up to a bound a key never reaches).
constexpr uint32_t kLongestKey = 64 << 10;

std::string WholeValue(const DicomFile& file, const DicomElement& e) {
  const std::string_view view = ElementView(file, e);
  if (view.size() >= e.length || e.length > kLongestKey) return std::string(view);
  ByteBuffer bytes;
  if (!ReadElementValue(file, e, bytes)) return std::string(view);
  return std::string(bytes.begin(), bytes.end());
}

// The first value of a UL (or US) element, in the element's byte order; 0 when there is none.
uint64_t FirstUnsigned(const DicomFile& file, const std::vector<DicomElement>& elements, uint16_t element) {
  const DicomElement* e = FindElement(elements, kDirectoryGroup, element);
  if (!e) return 0;
  const std::string bytes = WholeValue(file, *e);
  const bool big = DicomFile::ValueBigEndian(*e);
  const size_t width = e->HasVr("US") ? 2 : 4;
  if (bytes.size() < width) return 0;
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    const uint8_t byte = uint8_t(bytes[big ? i : width - 1 - i]);
    value = value << 8 | byte;
  }
  return value;
}

std::string TrimmedBytes(const DicomFile& file, const DicomElement* e) {
  return e ? TrimValue(WholeValue(file, *e)) : std::string();
}

Level LevelOf(std::string_view type) {
  if (type == "PATIENT") return Level::patient;
  if (type == "STUDY") return Level::study;
  if (type == "SERIES") return Level::series;
  return Level::other;
}

char16_t FoldUnit(char16_t c) {
  // ASCII and Latin-1 letters: what a Windows folder would take for the same name.
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return char16_t(c + 32);
  return c;
}

std::u16string Folded(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = FoldUnit(c);
  return out;
}

// The key under which a name on an ISO 9660 medium is found whatever its case: letters folded,
// a ";1" version and a trailing dot left out.
std::u16string MediaKey(std::u16string_view name) {
  size_t end = name.size();
  const size_t semicolon = name.rfind(u';');
  if (semicolon != std::u16string_view::npos) {
    bool digits = semicolon + 1 < end;
    for (size_t i = semicolon + 1; i < end; ++i) digits = digits && name[i] >= u'0' && name[i] <= u'9';
    if (digits) end = semicolon;
  }
  while (end > 0 && name[end - 1] == u'.') --end;
  return Folded(name.substr(0, end));
}

bool IsDeviceName(std::u16string_view name) {
  // Windows opens these as devices in every folder, with or without an extension.
  std::u16string stem = Folded(name.substr(0, std::min(name.find(u'.'), name.size())));
  while (!stem.empty() && stem.back() == u' ') stem.pop_back();
  for (std::u16string_view device : {u"con", u"prn", u"aux", u"nul", u"conin$", u"conout$"})
    if (stem == device) return true;
  if (stem.size() == 4 && (stem.compare(0, 3, u"com") == 0 || stem.compare(0, 3, u"lpt") == 0) && stem[3] >= u'0' &&
      stem[3] <= u'9')
    return true;
  return false;
}

// Text of a record's key in the record's own Specific Character Set (PS3.3 F.5: a record may
// carry (0008,0005)), else the DICOMDIR's.
class RecordTexts {
 public:
  RecordTexts(const DicomFile& file, const std::vector<DicomElement>& elements) : file_(file), elements_(elements) {
    if (const DicomElement* charset = FindElement(elements, 0x0008, 0x0005))
      charset_ = TrimValue(WholeValue(file, *charset));
  }

  std::u16string Text(uint16_t group, uint16_t element) const {
    const DicomElement* e = FindElement(elements_, group, element);
    if (!e) return {};
    const std::string whole = WholeValue(file_, *e);
    const std::string_view bytes = TrimView(whole);
    std::u16string text;
    // Only these VRs follow the Specific Character Set (PS3.5 6.1.2.3); CS, DA, IS and UI are
    // the default repertoire.
    const bool follows = e->HasVr("PN") || e->HasVr("LO") || e->HasVr("SH") || e->HasVr("LT") || e->HasVr("ST") ||
                         e->HasVr("UC") || e->HasVr("UT");
    if (charset_.empty() || !follows) {
      text = ElementText(file_, *e, bytes);
    } else {
      const std::string_view value = charset_;
      const std::string_view first = TrimView(value.substr(0, value.find('\\')));
      // The term that selects the code page: value 1, or the next one when value 1 is empty.
      std::string_view term = first;
      if (term.empty() && value.find('\\') != std::string_view::npos) {
        term = value.substr(value.find('\\') + 1);
        term = TrimView(term.substr(0, term.find('\\')));
      }
      const uint32_t codePage = CharsetCodePage(term);
      if (UsesCodeExtensions(value)) {
        TextDelimiters delimiters;
        delimiters.backslash = true;
        delimiters.personName = e->HasVr("PN");
        text = DecodeCodeExtensions(first, codePage, bytes, delimiters);
      } else {
        text = CodePageToWide(codePage, bytes);
      }
    }
    // Leading and trailing spaces, and runs of them, say nothing in a name.
    std::u16string out;
    for (char16_t c : text) {
      if (c == u' ' && (out.empty() || out.back() == u' ')) continue;
      out += c;
    }
    while (!out.empty() && out.back() == u' ') out.pop_back();
    return out;
  }

 private:
  const DicomFile& file_;
  const std::vector<DicomElement>& elements_;
  std::string charset_;
};

// A person name as one reads it: the first component group that holds something (the
// alphabetic one, ahead of ideographic and phonetic groups), its components separated by spaces.
std::u16string PersonName(std::u16string_view value) {
  std::u16string group;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(u'=', start);
    if (end == std::u16string_view::npos) end = value.size();
    group.clear();
    for (size_t i = start; i < end; ++i) {
      const char16_t c = value[i] == u'^' ? u' ' : value[i];
      if (c == u' ' && (group.empty() || group.back() == u' ')) continue;
      group += c;
    }
    while (!group.empty() && group.back() == u' ') group.pop_back();
    if (!group.empty()) return group;
    start = end + 1;
  }
  return {};
}

// YYYYMMDD as YYYY-MM-DD; anything else as it is.
std::u16string DateText(std::u16string date) {
  if (date.size() != 8) return date;
  for (char16_t c : date)
    if (c < u'0' || c > u'9') return date;
  return date.substr(0, 4) + u'-' + date.substr(4, 2) + u'-' + date.substr(6, 2);
}

std::u16string Joined(std::initializer_list<std::u16string> parts) {
  std::u16string out;
  for (const std::u16string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += u' ';
    out += part;
  }
  return out;
}

std::u16string FolderLabel(const DicomFile& file, const Record& record) {
  const RecordTexts texts(file, record.item->elements);
  std::u16string label;
  switch (record.level) {
    case Level::patient: {
      const std::u16string name = PersonName(texts.Text(0x0010, 0x0010));
      const std::u16string id = texts.Text(0x0010, 0x0020);
      label = !name.empty() && !id.empty() ? name + u" (" + id + u")" : name.empty() ? id : name;
      break;
    }
    case Level::study: {
      std::u16string what = texts.Text(0x0008, 0x1030);
      if (what.empty()) what = texts.Text(0x0020, 0x0010);
      if (what.empty()) {
        const std::u16string uid = texts.Text(0x0020, 0x000D);
        what = uid.substr(std::min(uid.rfind(u'.') + 1, uid.size()));
      }
      label = Joined({DateText(texts.Text(0x0008, 0x0020)), what});
      break;
    }
    case Level::series:
      label = Joined({texts.Text(0x0020, 0x0011), texts.Text(0x0008, 0x0060), texts.Text(0x0008, 0x103E)});
      break;
    case Level::other: break;
  }
  label = FileNameComponent(label);
  if (!label.empty()) return label;
  // A record without keys is named after its type and its place in the sequence.
  std::u16string type = FileNameComponent(Widen(record.type));
  if (type.empty()) type = u"RECORD";
  return FormatText(u"%s %u", type.c_str(), unsigned(record.position));
}

// Finds referenced files below the DICOMDIR's folder: by their exact names, and where names
// differ in case only (a CD mounted with lower-case names), by a listing of the folder read once.
class FileFinder {
 public:
  explicit FileFinder(std::u16string base) : base_(std::move(base)) {}

  platform::PathFacts Find(const std::vector<std::u16string>& components, std::u16string& path) {
    // Files are looked at through their folder, opened once for all the files of a series that
    // follow one another (one folder at a time, so a medium of many folders holds one open).
    const size_t folders = components.size() - 1;
    if (!look_ || folderParts_.size() != folders ||
        !std::equal(folderParts_.begin(), folderParts_.end(), components.begin())) {
      folderParts_.assign(components.begin(), components.begin() + ptrdiff_t(folders));
      folder_ = base_;
      for (const std::u16string& c : folderParts_) folder_ = platform::ChildPath(folder_, c);
    }
    path = platform::ChildPath(folder_, components.back());
    if (!look_ || look_->Folder() != folder_) {
      look_.reset();
      look_ = std::make_unique<platform::FolderLook>(folder_);
    }
    platform::PathFacts facts = look_->LookAt(components.back());
    if (facts.kind != platform::PathKind::missing || !platform::NamesAreCaseSensitive()) return facts;
    std::u16string folder = base_;
    for (const std::u16string& c : components) {
      const std::unordered_map<std::u16string, std::u16string>& names = Listing(folder);
      auto found = names.find(MediaKey(c));
      if (found == names.end()) return facts;
      folder = platform::ChildPath(folder, found->second);
    }
    path = folder;
    return platform::LookAtPath(path);
  }

  // Whether a file found by Find lies below the DICOMDIR's folder once symbolic links are
  // resolved: its folder is resolved once, the file itself only when it is a link.
  bool StaysBelow(const std::u16string& path, const platform::PathFacts& facts) {
    const std::u16string folder = platform::FolderOfPath(path);
    auto found = foldersBelow_.find(folder);
    if (found == foldersBelow_.end())
      found = foldersBelow_.emplace(folder, folder == base_ || platform::PathStaysBelow(base_, folder)).first;
    return found->second && (!facts.symbolicLink || platform::PathStaysBelow(base_, path));
  }

 private:
  const std::unordered_map<std::u16string, std::u16string>& Listing(const std::u16string& folder) {
    auto found = listings_.find(folder);
    if (found != listings_.end()) return found->second;
    std::unordered_map<std::u16string, std::u16string>& names = listings_[folder];
    std::vector<std::u16string> all;
    if (platform::FolderNames(folder, all))
      for (std::u16string& name : all) names.emplace(MediaKey(name), std::move(name));
    return names;
  }

  std::u16string base_;
  std::vector<std::u16string> folderParts_;  // of the folder last looked in
  std::u16string folder_;
  std::unique_ptr<platform::FolderLook> look_;
  std::unordered_map<std::u16string, std::unordered_map<std::u16string, std::u16string>> listings_;
  std::unordered_map<std::u16string, bool> foldersBelow_;
};

// Entry names made distinct within their folder, letters compared as Windows compares them.
class NameSpace {
 public:
  // Room for `count` names without growing the table again.
  void Expect(size_t count) { used_.reserve(count); }

  // Reserves a name that later ones must avoid.
  void Reserve(const std::u16string& path) { used_.insert(Folded(path)); }

  std::u16string Place(const std::u16string& folder, const std::u16string& name, bool isFile) {
    std::u16string path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    path += u'\\';
    path += name;
    const auto [placed, isNew] = used_.insert(Folded(path));
    if (isNew) return path;
    const std::u16string& key = *placed;
    size_t dot = isFile ? name.rfind(u'.') : std::u16string::npos;
    if (dot == 0) dot = std::u16string::npos;
    const std::u16string stem = name.substr(0, dot), extension = dot == std::u16string::npos ? u"" : name.substr(dot);
    uint32_t& next = nextNumber_[key];
    if (next < 2) next = 2;
    for (;; ++next) {
      std::u16string candidate = folder + u'\\' + stem + FormatText(u" (%u)", unsigned(next)) + extension;
      if (used_.insert(Folded(candidate)).second) {
        ++next;
        return candidate;
      }
    }
  }

 private:
  std::unordered_set<std::u16string> used_;
  std::unordered_map<std::u16string, uint32_t> nextNumber_;
};

class TreeBuilder {
 public:
  TreeBuilder(const DicomFile& file, const std::u16string& dicomdirPath, DicomdirTree& tree)
      : file_(file), tree_(tree), finder_(platform::FolderOfPath(dicomdirPath)) {}

  void Build() {
    const DicomElement* sequence = FindElement(file_.elements, kDirectoryGroup, kRecordSequence);
    if (!sequence) return;
    ReadRecords(*sequence);
    if (records_.empty()) return;
    if (!FollowOffsets()) PlaceBySequenceOrder();
    ListTree();
  }

 private:
  void Problem(std::u16string text) {
    if (tree_.problems++ == 0) tree_.firstProblem = std::move(text);
  }

  void ReadRecords(const DicomElement& sequence) {
    records_.reserve(sequence.items.size());
    tree_.files.reserve(std::min(sequence.items.size(), kMaxListedFiles));
    uint32_t position = 0;
    for (const SequenceItem& item : sequence.items) {
      ++position;
      if (item.offset < kItemHeader) continue;
      Record r;
      r.item = &item;
      r.position = position;
      r.next = FirstUnsigned(file_, item.elements, kNextRecord);
      r.lower = FirstUnsigned(file_, item.elements, kLowerLevelEntity);
      r.type = TrimmedBytes(file_, FindElement(item.elements, kDirectoryGroup, kRecordType));
      r.level = LevelOf(r.type);
      const DicomElement* inUse = FindElement(item.elements, kDirectoryGroup, kRecordInUse);
      r.inactive = inUse && FirstUnsigned(file_, item.elements, kRecordInUse) == 0 && inUse->length >= 2;
      records_.push_back(std::move(r));
      starts_.push_back(item.offset - kItemHeader);
    }
  }

  // The record whose item tag lies at `offset`, or -1: an offset into the middle of an item, out
  // of the sequence or into a nested one names no record.
  int64_t RecordAt(uint64_t offset) const {
    auto found = std::lower_bound(starts_.begin(), starts_.end(), offset);
    if (found == starts_.end() || *found != offset) return -1;
    return found - starts_.begin();
  }

  // PS3.3 F.3.2.1: the root entity's records are chained from (0004,1200) by their next-record
  // offsets; each record's lower-level offset starts the chain of its children. Every record is
  // taken at most once, so offsets that loop end the chain they are in. False (and nothing
  // placed) when the offsets do not reach every record in use.
  bool FollowOffsets() {
    const size_t n = records_.size();
    parent_.assign(n, kUnplaced);
    children_.assign(n + 1, {});
    const uint64_t root = FirstUnsigned(file_, file_.elements, kFirstRootRecord);
    if (root == 0 || RecordAt(root) < 0) {
      Problem(u"the offset of the first directory record is absent or names no record: records placed by their order");
      return false;
    }
    bool troubled = false;
    std::vector<std::pair<uint64_t, int64_t>> pending{{root, kRoot}};
    while (!pending.empty()) {
      const auto [offset, parent] = pending.back();
      pending.pop_back();
      int64_t r = RecordAt(offset);
      if (r < 0) troubled = true;
      while (r >= 0) {
        if (parent_[size_t(r)] != kUnplaced) {
          troubled = true;
          break;
        }
        parent_[size_t(r)] = parent;
        children_[ChildList(parent)].push_back(uint32_t(r));
        const Record& record = records_[size_t(r)];
        if (record.lower != 0) pending.emplace_back(record.lower, r);
        if (record.next == 0) break;
        r = RecordAt(record.next);
        if (r < 0) troubled = true;
      }
    }
    uint32_t unreached = 0;
    for (size_t i = 0; i < n; ++i)
      if (parent_[i] == kUnplaced && !records_[i].inactive) ++unreached;
    if (unreached == 0) {
      if (troubled) Problem(u"a directory record offset loops or names no record");
      return true;
    }
    Problem(FormatText(u"%u directory records are not reached by their offsets: records placed by their order",
                       unsigned(unreached)));
    return false;
  }

  // Without usable offsets: each record belongs to the nearest record above its level before it
  // in the sequence (PATIENT, then STUDY, then SERIES, then the records of files).
  void PlaceBySequenceOrder() {
    const size_t n = records_.size();
    parent_.assign(n, kUnplaced);
    children_.assign(n + 1, {});
    int64_t patient = kRoot, study = kRoot, series = kRoot;
    for (size_t i = 0; i < n; ++i) {
      const Record& r = records_[i];
      if (r.inactive) continue;
      int64_t parent = kRoot;
      switch (r.level) {
        case Level::patient:
          patient = int64_t(i);
          study = series = kRoot;
          break;
        case Level::study:
          parent = patient;
          study = int64_t(i);
          series = kRoot;
          break;
        case Level::series:
          parent = study;
          series = int64_t(i);
          break;
        case Level::other: parent = series; break;
      }
      parent_[i] = parent;
      children_[ChildList(parent)].push_back(uint32_t(i));
    }
  }

  size_t ChildList(int64_t parent) const { return parent == kRoot ? records_.size() : size_t(parent); }

  // Depth first from the root, so that each series' files follow its folder in the listing.
  void ListTree() {
    names_.Expect(records_.size() + 1);
    names_.Reserve(u"Patients\\Other");
    struct Visit {
      uint32_t record;
      int depth;  // of the folder the record sits in: 0 Patients, 1 patient, 2 study, 3 series; -1 outside
      size_t folder;
    };
    folders_.push_back(u"Patients");
    std::vector<Visit> stack;
    auto pushChildren = [&](size_t list, int depth, size_t folder) {
      const std::vector<uint32_t>& kids = children_[list];
      for (size_t k = kids.size(); k-- > 0;) stack.push_back({kids[k], depth, folder});
    };
    pushChildren(records_.size(), 0, 0);
    while (!stack.empty()) {
      const Visit v = stack.back();
      stack.pop_back();
      const Record& r = records_[v.record];
      // An inactive record, and what lies below it, is no longer part of the directory.
      if (r.inactive) continue;
      if (r.level == Level::other) {
        ListFile(r, v.depth == 3 ? folders_[v.folder] : std::u16string(u"Patients\\Other"));
        pushChildren(v.record, -1, 0);
        continue;
      }
      const int expected = r.level == Level::patient ? 0 : r.level == Level::study ? 1 : 2;
      if (v.depth != expected) {
        // A level out of place: the files below it go to Other.
        pushChildren(v.record, -1, 0);
        continue;
      }
      folders_.push_back(names_.Place(folders_[v.folder], FolderLabel(file_, r), false));
      (r.level == Level::patient ? tree_.patients : r.level == Level::study ? tree_.studies : tree_.series)++;
      pushChildren(v.record, expected + 1, folders_.size() - 1);
    }
  }

  void ListFile(const Record& r, const std::u16string& folder) {
    const DicomElement* id = FindElement(r.item->elements, kDirectoryGroup, kReferencedFileId);
    if (!id) return;
    const std::string value = WholeValue(file_, *id);
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      const size_t slash = value.find('\\', start);
      parts.push_back(
          TrimValue(std::string_view(value).substr(start, slash == std::string::npos ? value.npos : slash - start)));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (parts.size() == 1 && parts[0].empty()) return;  // a record that references no file
    std::u16string shown;
    std::vector<std::u16string> components;
    bool safe = true;
    components.reserve(parts.size());
    for (const std::string& part : parts) {
      if (!shown.empty()) shown += u'\\';
      components.push_back(Widen(part));
      shown += components.back();
      safe = safe && IsSafeFileIdComponent(part);
    }
    if (!safe) {
      Problem(FormatText(u"Referenced File ID \"%s\" of record %u refused: not a path below the DICOMDIR's folder",
                         shown.c_str(), unsigned(r.position)));
      return;
    }
    if (tree_.files.size() >= kMaxListedFiles) return;
    ReferencedFile listed;
    const platform::PathFacts facts = finder_.Find(components, listed.path);
    if (facts.kind == platform::PathKind::missing) {
      if (tree_.missing++ == 0) tree_.firstMissing = shown;
      return;
    }
    if (!finder_.StaysBelow(listed.path, facts)) {
      Problem(FormatText(u"Referenced File ID \"%s\" of record %u refused: a link that leaves the DICOMDIR's folder",
                         shown.c_str(), unsigned(r.position)));
      return;
    }
    if (facts.kind != platform::PathKind::regularFile) {
      Problem(FormatText(u"Referenced File ID \"%s\" of record %u refused: not a regular file", shown.c_str(),
                         unsigned(r.position)));
      return;
    }
    std::u16string name = FileNameComponent(components.back());
    if (name.empty()) name = FormatText(u"FILE %u", unsigned(r.position));
    // A file without an extension gets ".dcm", so that the file manager opens it with us again.
    if (name.find(u'.') == std::u16string::npos) name += u".dcm";
    listed.name = names_.Place(folder, name, true);
    listed.size = facts.size;
    listed.lastWriteStamp = facts.lastWriteStamp;
    listed.headerTime = facts.headerTime;
    tree_.files.push_back(std::move(listed));
  }

  static constexpr int64_t kRoot = -1;
  static constexpr int64_t kUnplaced = -2;

  const DicomFile& file_;
  DicomdirTree& tree_;
  FileFinder finder_;
  NameSpace names_;
  std::vector<Record> records_;
  std::vector<uint64_t> starts_;
  std::vector<int64_t> parent_;
  std::vector<std::vector<uint32_t>> children_;  // per record, and last the root's
  std::vector<std::u16string> folders_;
};

}  // namespace

bool IsMediaStorageDirectory(const DicomFile& file) {
  if (const DicomElement* sopClass = FindElement(file.metaElements, 0x0002, 0x0002))
    if (TrimValue(WholeValue(file, *sopClass)) == kMediaStorageDirectoryClass) return true;
  const DicomElement* records = FindElement(file.elements, kDirectoryGroup, kRecordSequence);
  return records && records->HasVr("SQ");
}

bool IsSafeFileIdComponent(std::string_view component) {
  // Only dots: "." and "..", and longer runs that Windows reads as "." (trailing dots go).
  if (component.find_first_not_of('.') == std::string_view::npos) return false;
  for (unsigned char c : component)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
        c == '>' || c == '|')
      return false;
  return !IsDeviceName(Widen(component));
}

std::u16string FileNameComponent(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    const bool bad = c < 0x20 || c == 0x7F || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'/' ||
                     c == u'\\' || c == u'|' || c == u'?' || c == u'*';
    out += bad ? u'_' : c;
  }
  auto trimEnd = [&out]() {
    while (!out.empty() && (out.back() == u' ' || out.back() == u'.')) out.pop_back();
  };
  size_t lead = 0;
  while (lead < out.size() && out[lead] == u' ') ++lead;
  out.erase(0, lead);
  trimEnd();
  if (out.size() > kMaxNameUnits) {
    size_t cut = kMaxNameUnits;
    // Never half a surrogate pair.
    if (out[cut - 1] >= 0xD800 && out[cut - 1] <= 0xDBFF) --cut;
    out.resize(cut);
    trimEnd();
  }
  if (!out.empty() && IsDeviceName(out)) out.insert(out.begin(), u'_');
  return out;
}

DicomdirTree ReadDicomdirTree(const DicomFile& file, const std::u16string& dicomdirPath) {
  DicomdirTree tree;
  TreeBuilder(file, dicomdirPath, tree).Build();
  return tree;
}

std::u16string DicomdirHeaderLines(const DicomdirTree& tree) {
  std::u16string text = FormatText(
      u"DICOMDIR   : %u patients, %u studies, %u series; %llu referenced files under Patients\\\r\n",
      unsigned(tree.patients), unsigned(tree.studies), unsigned(tree.series), (unsigned long long)tree.files.size());
  if (tree.missing != 0)
    text += FormatText(u"Missing    : %u referenced files not found, the first %s\r\n", unsigned(tree.missing),
                       tree.firstMissing.c_str());
  if (tree.problems != 0) {
    text += u"Directory  : ";
    text += tree.firstProblem;
    if (tree.problems > 1) text += FormatText(u" (and %u more)", unsigned(tree.problems - 1));
    text += u"\r\n";
  }
  return text;
}

void AddDicomdirEntries(ArchiveHandle& handle, DicomdirTree&& tree) {
  handle.entries.Reserve(tree.files.size(), tree.files.size());
  for (ReferencedFile& f : tree.files) {
    EntryFamily family;
    family.prefix = std::move(f.name);
    family.hasOwnTime = true;
    family.headerTime = f.headerTime;
    family.produce = [producer = ReferencedFileProducer{&handle, std::move(f.path), f.size, f.lastWriteStamp}](
                         uint32_t, ByteBuffer& out) { return producer(out); };
    handle.entries.Add(handle.entries.AddFamily(std::move(family)), 0, f.size, false);
  }
  tree.files = {};
}

bool ReferencedFileProducer::operator()(ByteBuffer& out) const {
  out.clear();
  platform::FileReader reader;
  // Gone, replaced or rewritten since the open: the listed size and time no longer hold.
  if (!reader.Open(path) || reader.Size() != size || reader.LastWriteStamp() != lastWriteStamp) {
    std::atomic_ref<bool>(handle->file.dataReadFailed).store(true, std::memory_order_relaxed);
    return false;
  }
  if (size > uint64_t(SIZE_MAX / 2)) return false;
  out.resize(size_t(size));
  for (uint64_t done = 0; done < size;) {
    const size_t want = size_t(std::min<uint64_t>(size - done, kReadPiece));
    if (reader.ReadAt(done, out.data() + done, want) != want) {
      std::atomic_ref<bool>(handle->file.dataReadFailed).store(true, std::memory_order_relaxed);
      return false;
    }
    done += want;
    if (!ReportProgress(int(done * 100 / size))) return false;
  }
  return true;
}

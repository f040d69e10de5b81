// Object-database attribute rows: their values and release, row copies,
// lookup, removal and iteration, the row accessors, the typed getters per
// row kind with their required-attribute warnings and Parsed conversions,
// the setters, appends and item setters per kind, and the getters through a
// child's path.
#include <cstring>

#include "shared/gen_encode.h"
#include "shared/gen_number.h"
#include "shared/gen_string.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/ut_configdatabase.h"

namespace {

// Keeps a node's attributes as one contiguous array of rows, each with a name, a kind and a value
// that is read according to the kind. Access by name scans for the first row of that name and then
// checks its kind: the get forms go through requireAttribute, which flags the node and warns,
// while the lookup forms quietly give the default. Setters build the new value, release the old
// one and only then write kind and value. The array can move when it grows and closes up on
// removal, so a row pointer holds only until the next add or removal.
bool sameName(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

// The zeroed allocation leaves next null, so the item is a complete chain of one. copyChain relies
// on this, as it does not write the last element's next.
ConfigStringItem *newStringItem(const char *text) {
  auto *item = static_cast<ConfigStringItem *>(gen_calloc_hook(1, sizeof(ConfigStringItem)));
  item->text = gen_strdup(text);
  return item;
}

ConfigIntItem *newIntItem(int32_t value) {
  auto *item = static_cast<ConfigIntItem *>(gen_calloc_hook(1, sizeof(ConfigIntItem)));
  item->value = value;
  return item;
}

// Overloads on the element type let copyChain serve both lists; a string item gets its own copy of
// the text.
ConfigStringItem *copyItem(const ConfigStringItem *e) { return newStringItem(e->text); }
ConfigIntItem *copyItem(const ConfigIntItem *e) { return newIntItem(e->value); }

// The two list kinds by their element type: the row kind and the member of
// the value that holds the first element.
constexpr ConfigAttributeKind listKind(const ConfigStringItem *) { return ConfigAttributeKind::StrList; }
// Only the static type of the argument matters, so a null pointer still selects the right kind.
constexpr ConfigAttributeKind listKind(const ConfigIntItem *) { return ConfigAttributeKind::Int32List; }
// Returning a reference lets one function serve for reading the head and for replacing it.
ConfigStringItem *&listHead(ConfigAttribute *row, const ConfigStringItem *) { return row->value.strings; }
ConfigIntItem *&listHead(ConfigAttribute *row, const ConfigIntItem *) { return row->value.ints; }

// Copies of a chain, texts included; *last the copy's last element (null for
// an empty chain).
template <typename Item>
Item *copyChain(const Item *first, Item **last) {
  Item *head = nullptr;
  Item *tail = nullptr;
  for (const Item *e = first; e; e = e->next) {
    Item *item = copyItem(e);
    // Linking at the tail keeps the order: for 3, 5 the head stays at 3 and the tail moves on to
    // 5.
    if (tail)
      tail->next = item;
    else
      head = item;
    tail = item;
  }
  *last = tail;
  return head;
}

// Makes the row, whose value is released or empty, the list first..last.
template <typename Item>
void placeList(ConfigAttribute *row, Item *first, Item *last) {
  row->kind = listKind(first);
  listHead(row, first) = first;
  // Keeping the last element lets appendToList add an item without walking the chain. It has to be
  // updated whenever the chain is replaced.
  row->last = last;
}

// Replaces the row's value with the list first..last; an empty list leaves
// the row without a value.
template <typename Item>
void replaceWithList(ConfigAttribute *row, Item *first, Item *last) {
  // releaseValue leaves the kind alone. A Str row that is given an empty list therefore stays a
  // Str row, with its name kept and its value zeroed.
  row->releaseValue();
  if (first) placeList(row, first, last);
}

// Appends item to the row's list; a row of another kind becomes a list of
// item alone.
template <typename Item>
void appendToList(ConfigAttribute *row, Item *item) {
  if (row->kind != listKind(item)) {
    // The release also zeroes the value, so the head read below is null and item becomes the first
    // element.
    row->releaseValue();
    row->kind = listKind(item);
  }
  // A row of the right kind can still hold an empty list. The head decides, because last is null
  // in that case and must not be followed.
  Item *&head = listHead(row, item);
  if (head)
    static_cast<Item *>(row->last)->next = item;
  else
    head = item;
  row->last = item;
}

// Turns a row that shares its name and value with another row into one that
// owns copies of both.
void deepenRow(ConfigAttribute *row) {
  // The old pointers are overwritten without being freed, because the row this one was copied from
  // still owns them.
  row->name = gen_strdup(row->name);
  switch (row->kind) {
    case ConfigAttributeKind::Str:
      row->value.text = gen_strdup(row->value.text);
      break;
    case ConfigAttributeKind::StrList: {
      ConfigStringItem *last = nullptr;
      row->value.strings = copyChain(row->value.strings, &last);
      // last has to point into the new chain. With the old pointer, the next append would link its
      // item onto the source row's list.
      row->last = last;
      break;
    }
    case ConfigAttributeKind::Int32List: {
      ConfigIntItem *last = nullptr;
      row->value.ints = copyChain(row->value.ints, &last);
      row->last = last;
      break;
    }
    // Integer values lie in the row itself, so the byte copy of the row has already duplicated
    // them.
    default:
      break;
  }
}

// The whole text is a number that is not all ones. An empty text is 0.
bool parseUnsigned32(const char *text, uint32_t *out) {
  if (!text) return false;
  char *end = nullptr;
  uint32_t value = gen_strtoul(text, &end, 0);
  // "12x" is refused because parsing stops at the x, and "4294967295" because it is all ones.
  // "4294967294" is the largest value that gets through.
  if (!end || *end != '\0' || value == UINT32_MAX) return false;
  *out = value;
  return true;
}

// Works as parseUnsigned32 does, with the 64-bit all-ones value refused: "4294967295" is accepted
// here.
bool parseUnsigned64(const char *text, uint64_t *out) {
  if (!text) return false;
  char *end = nullptr;
  uint64_t value = gen_strtoull(text, &end, 0);
  if (!end || *end != '\0' || value == UINT64_MAX) return false;
  *out = value;
  return true;
}

bool isIntegerRow(const ConfigAttribute *row) {
  return row && (row->kind == ConfigAttributeKind::Int64 || row->kind == ConfigAttributeKind::Int32);
}

// Expects a row that is Int64 or Int32. An Int32 row holding -1 gives 4294967295 with zeroExtend
// and -1 without; an Int64 row ignores the flag.
int64_t integerRowValue(const ConfigAttribute *row, bool zeroExtend) {
  if (row->kind == ConfigAttributeKind::Int64) return row->value.int64;
  if (zeroExtend) return static_cast<int64_t>(static_cast<uint32_t>(row->int32()));
  return row->int32();
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// ---------------------------------------------------------------------------
// Rows

void ConfigAttribute::releaseValue() {
  switch (kind) {
    case ConfigAttributeKind::Str:
      gen_free_hook(value.text);
      break;
    case ConfigAttributeKind::StrList:
      for (ConfigStringItem *e = value.strings; e;) {
        // The link is read before the element that holds it is freed.
        ConfigStringItem *next = e->next;
        gen_free_hook(e->text);
        gen_free_hook(e);
        e = next;
      }
      break;
    case ConfigAttributeKind::Int32List:
      for (ConfigIntItem *e = value.ints; e;) {
        ConfigIntItem *next = e->next;
        gen_free_hook(e);
        e = next;
      }
      break;
    default:
      break;
  }
  // Clearing the value and last drops the pointers just freed, so a new list can start from an
  // empty head. Name and kind stay as they were; the caller sets a new kind if it stores another
  // sort of value.
  value.word = 0;
  last = nullptr;
}

// ---------------------------------------------------------------------------
// Row copies

void ConfigNode::copyRowsFrom(const ConfigNode *source) {
  // A source without rows changes nothing; rows this node already has stay.
  if (!source->count_) return;
  // The byte copy first shares names, texts and chains with the source, and deepenRow then
  // replaces each with a copy. This is finished before rows_ grows, so the source may also be this
  // node.
  auto *copied = static_cast<ConfigAttribute *>(
      gen_memdup(source->rows_, static_cast<uint64_t>(source->count_) * sizeof(ConfigAttribute)));
  for (uint32_t i = 0; i < source->count_; ++i) deepenRow(&copied[i]);
  // Without rows of its own the node takes over the copied array as it is.
  if (!count_) {
    rows_ = copied;
    count_ = source->count_;
    return;
  }
  rows_ = static_cast<ConfigAttribute *>(
      gen_realloc_array(rows_, static_cast<uint64_t>(count_) + source->count_, sizeof(ConfigAttribute)));
  // With 2 own rows and 3 copied ones, the copies land at index 2 to 4. Names are not compared:
  // where both have a row of the same name, the node's own row comes first and is the one
  // findAttribute returns.
  std::memcpy(rows_ + count_, copied, static_cast<size_t>(source->count_) * sizeof(ConfigAttribute));
  count_ += source->count_;
  // Only the array is freed. What its rows point to now belongs to the rows in rows_.
  gen_free_hook(copied);
}

// ---------------------------------------------------------------------------
// Row lookup, removal and iteration

ConfigAttribute *ConfigNode::findAttribute(const char *name) const {
  // A null or empty name matches nothing, even if a row with an empty name exists.
  if (!name || !*name) return nullptr;
  for (uint32_t i = 0; i < count_; ++i)
    if (sameName(rows_[i].name, name)) return &rows_[i];
  return nullptr;
}

ConfigAttribute *ConfigNode::requireAttribute(const char *name, ConfigAttributeKind kind) {
  ConfigAttribute *row = findAttribute(name);
  // An Int32 row also satisfies a request for Int64, so whoever asks for Int64 must read the value
  // through integerRowValue. The reverse does not hold: an Int64 row is reported when Int32 is
  // required.
  if (row && (row->kind == kind || (row->kind == ConfigAttributeKind::Int32 && kind == ConfigAttributeKind::Int64)))
    return row;
  // A row of the wrong kind ends up here just like an absent one, so the warning says "missing"
  // for both.
  setFlags(kMissing);
  char *path = getPath(true);
  gen_warning("\"%s\": is missing required %s attribute \"%s\"", path ? path : "", kindName(kind), name ? name : "");
  gen_free_hook(path);
  return nullptr;
}

bool ConfigNode::removeAttribute(const char *name) {
  ConfigAttribute *row = findAttribute(name);
  if (!row) return false;
  gen_free_hook(row->name);
  // Name and value must be released before the move below overwrites the row.
  row->releaseValue();
  size_t index = static_cast<size_t>(row - rows_);
  // Later rows shift down by one and keep their order: removing index 1 of 4 moves 2 rows. A
  // pointer to the removed row now refers to its successor.
  std::memmove(row, row + 1, (count_ - index - 1) * sizeof(ConfigAttribute));
  --count_;
  // The array goes with its last row. copyRowsFrom depends on this, as it assigns rows_ without
  // freeing it when the count is 0.
  if (!count_) {
    gen_free_hook(rows_);
    rows_ = nullptr;
  }
  return true;
}

ConfigAttribute *ConfigNode::appendAttribute(ConfigAttributeKind kind) {
  rows_ = static_cast<ConfigAttribute *>(
      gen_realloc_array(rows_, static_cast<uint64_t>(count_) + 1, sizeof(ConfigAttribute)));
  ConfigAttribute *row = &rows_[count_];
  // The new slot holds arbitrary bytes after the growth. Zeroing gives it a null name, which
  // findAttribute cannot match, and an empty value with no list.
  std::memset(static_cast<void *>(row), 0, sizeof(ConfigAttribute));
  row->kind = kind;
  ++count_;
  return row;
}

// Existing names are not checked. A second row of the same name is stored behind the first, and
// access by name reaches it only once the first has been removed.
ConfigAttribute *ConfigNode::addRow(ConfigAttributeKind kind, const char *name) {
  // The copy comes first: name may be another row's, in the array that grows.
  char *copy = gen_strdup(name);
  ConfigAttribute *row = appendAttribute(kind);
  row->name = copy;
  return row;
}

ConfigAttribute *ConfigNode::nextAttribute(const ConfigAttribute *row) const {
  // With 3 rows, row 1 leads to row 2, and row 2, the last, gives null. A pointer outside the
  // array gives null too, for example one kept from before the array moved. The count is tested
  // first because count_ - 1 would wrap at 0.
  if (!row || !count_ || row < rows_ || row >= rows_ + (count_ - 1)) return nullptr;
  return const_cast<ConfigAttribute *>(row + 1);
}

// ---------------------------------------------------------------------------
// Row accessors

ConfigAttributeKind ConfigNode::attributeKind(const ConfigAttribute *row) {
  return row ? row->kind : static_cast<ConfigAttributeKind>(0xFF);
}

const char *ConfigNode::attributeName(const ConfigAttribute *row) { return row ? row->name : nullptr; }

// The result is the row's own text, not a copy, and is valid only until the row's value is changed
// or released.
const char *ConfigNode::attributeString(const ConfigAttribute *row) {
  return row && row->kind == ConfigAttributeKind::Str ? row->value.text : nullptr;
}

// -1 stands for "no such value" but can also be the stored number; attributeKind tells the two
// apart. An Int64 row gives -1 here even when its value would fit.
int32_t ConfigNode::attributeInt(const ConfigAttribute *row) {
  return row && row->kind == ConfigAttributeKind::Int32 ? row->int32() : -1;
}

int64_t ConfigNode::attributeInt64(const ConfigAttribute *row) {
  return isIntegerRow(row) ? integerRowValue(row, false) : -1;
}

ConfigIntItem *ConfigNode::attributeIntList(const ConfigAttribute *row) {
  return row && row->kind == ConfigAttributeKind::Int32List ? row->value.ints : nullptr;
}

// Numbers and texts follow different rules: an Int32 row holding 2 is true, while the text "2" is
// false. Blanks are skipped only in front of the text. Int64 and list rows are false.
bool ConfigNode::attributeIsTrue(const ConfigAttribute *row) {
  if (!row) return false;
  if (row->kind == ConfigAttributeKind::Int32) return row->int32() != 0;
  if (row->kind != ConfigAttributeKind::Str || !row->value.text) return false;
  const char *text = row->value.text;
  while (gen_isspace(static_cast<unsigned char>(*text))) ++text;
  return gen_strequal(text, "yes") || gen_strequal(text, "on") || gen_strequal(text, "1") || gen_strequal(text, "true");
}

// The array is new in either case, but without copy its strings still belong to the row, so the
// caller may free the array and not the entries. With copy the caller owns both. A missing row, an
// empty list or an integer kind gives null and a count of 0.
char **ConfigNode::attributeStringArray(const ConfigAttribute *row, bool copy, int32_t *count) {
  int32_t n = 0;
  char **array = nullptr;
  if (row && row->kind == ConfigAttributeKind::Str) {
    // Two slots: the text and the NULL that ends the array.
    array = static_cast<char **>(gen_calloc_hook(2, sizeof(char *)));
    array[0] = copy ? gen_strdup(row->value.text) : row->value.text;
    n = 1;
  } else if (row && row->kind == ConfigAttributeKind::StrList && row->value.strings) {
    for (const ConfigStringItem *e = row->value.strings; e; e = e->next) ++n;
    // A first pass counts the elements so that the array gets its exact size, with one extra slot
    // for the closing NULL.
    array = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(n) + 1, sizeof(char *)));
    int32_t i = 0;
    for (const ConfigStringItem *e = row->value.strings; e; e = e->next)
      array[i++] = copy ? gen_strdup(e->text) : e->text;
  }
  if (count) *count = n;
  return array;
}

const char *ConfigNode::kindName(ConfigAttributeKind kind) {
  switch (kind) {
    case ConfigAttributeKind::Str:
      return "str";
    case ConfigAttributeKind::Int32:
      return "int32";
    case ConfigAttributeKind::StrList:
      return "str_list";
    case ConfigAttributeKind::Int32List:
      return "int32_list";
    case ConfigAttributeKind::Int64:
      return "int64";
  }
  return "";
}

const char *ConfigNode::checkFilename(const char *name, const char *text) {
  // "C:temp" draws the warning, "C:\temp" and "C:/temp" do not, and a bare "C:" does. The tests
  // run from left to right, so a shorter text is not read beyond its end.
  if (text && isAsciiLetter(text[0]) && text[1] == ':' && text[2] != '/' && text[2] != '\\')
    gen_warning("filename attribute \"%s\" appears to not have been backslashed \"%s\"", name ? name : "", text);
  // The text comes back unchanged; the check only warns.
  return text;
}

// ---------------------------------------------------------------------------
// Typed getters

const char *ConfigNode::getStringAttr(const char *name, const char *def) {
  // The default covers a missing row or a wrong kind only. A Str row whose text is null returns
  // null, not def.
  ConfigAttribute *row = requireAttribute(name, ConfigAttributeKind::Str);
  return row ? row->value.text : def;
}

const char *ConfigNode::lookupStringAttr(const char *name, const char *def) const {
  ConfigAttribute *row = findAttribute(name);
  return row && row->kind == ConfigAttributeKind::Str ? row->value.text : def;
}

char *ConfigNode::getQuotedStringAttr(const char *name, const char *def) {
  // The default passes through the quoting as well, so callers give it unquoted.
  return gen_double_quote(getStringAttr(name, def));
}

char *ConfigNode::getEscapedStringAttr(const char *name, const char *def) {
  return gen_escape_string(getStringAttr(name, def));
}

const char *ConfigNode::getFilenameAttr(const char *name, const char *def) {
  // The default is checked like a stored value, so a default such as "C:temp" warns too.
  return checkFilename(name, getStringAttr(name, def));
}

const char *ConfigNode::lookupFilenameAttr(const char *name, const char *def) const {
  return checkFilename(name, lookupStringAttr(name, def));
}

int32_t ConfigNode::getIntAttr(const char *name, int32_t def) {
  ConfigAttribute *row = requireAttribute(name, ConfigAttributeKind::Int32);
  return row ? row->int32() : def;
}

int32_t ConfigNode::lookupIntAttr(const char *name, int32_t def) const {
  ConfigAttribute *row = findAttribute(name);
  return row && row->kind == ConfigAttributeKind::Int32 ? row->int32() : def;
}

int32_t ConfigNode::getIntAttrParsed(const char *name, int32_t def) {
  ConfigAttribute *row = findAttribute(name);
  // This test must come before requireAttribute, which would report an Int32 row as missing when
  // asked for Str.
  if (row && row->kind == ConfigAttributeKind::Int32) return row->int32();
  row = requireAttribute(name, ConfigAttributeKind::Str);
  uint32_t value = 0;
  // A Str row that does not parse gives def without a warning or flag. The result is reinterpreted
  // as signed, so "4294967294" comes back as -2.
  return row && parseUnsigned32(row->value.text, &value) ? static_cast<int32_t>(value) : def;
}

int32_t ConfigNode::lookupIntAttrParsed(const char *name, int32_t def) const {
  ConfigAttribute *row = findAttribute(name);
  if (!row) return def;
  if (row->kind == ConfigAttributeKind::Int32) return row->int32();
  uint32_t value = 0;
  return row->kind == ConfigAttributeKind::Str && parseUnsigned32(row->value.text, &value) ? static_cast<int32_t>(value)
                                                                                           : def;
}

int64_t ConfigNode::getInt64Attr(const char *name, int64_t def, bool zeroExtend) {
  ConfigAttribute *row = requireAttribute(name, ConfigAttributeKind::Int64);
  // The row may be Int32 here, since requireAttribute accepts one for Int64; zeroExtend decides
  // how it is widened.
  return row ? integerRowValue(row, zeroExtend) : def;
}

int64_t ConfigNode::lookupInt64Attr(const char *name, int64_t def, bool zeroExtend) const {
  ConfigAttribute *row = findAttribute(name);
  return isIntegerRow(row) ? integerRowValue(row, zeroExtend) : def;
}

// zeroExtend matters only for a stored Int32. A text is parsed at the full 64 bits, so
// "4294967295" stays positive with either setting.
int64_t ConfigNode::getInt64AttrParsed(const char *name, int64_t def, bool zeroExtend) {
  ConfigAttribute *row = findAttribute(name);
  if (isIntegerRow(row)) return integerRowValue(row, zeroExtend);
  row = requireAttribute(name, ConfigAttributeKind::Str);
  uint64_t value = 0;
  return row && parseUnsigned64(row->value.text, &value) ? static_cast<int64_t>(value) : def;
}

int64_t ConfigNode::lookupInt64AttrParsed(const char *name, int64_t def, bool zeroExtend) const {
  ConfigAttribute *row = findAttribute(name);
  if (isIntegerRow(row)) return integerRowValue(row, zeroExtend);
  uint64_t value = 0;
  return row && row->kind == ConfigAttributeKind::Str && parseUnsigned64(row->value.text, &value)
             ? static_cast<int64_t>(value)
             : def;
}

bool ConfigNode::getBoolAttr(const char *name, bool def) {
  // Only an Int32 row is accepted. A Str row holding "yes" is reported as missing and gives def,
  // although attributeIsTrue would take it as true.
  ConfigAttribute *row = requireAttribute(name, ConfigAttributeKind::Int32);
  return row ? attributeIsTrue(row) : def;
}

bool ConfigNode::lookupBoolAttr(const char *name, bool def) const {
  ConfigAttribute *row = findAttribute(name);
  return row && row->kind == ConfigAttributeKind::Int32 ? row->int32() != 0 : def;
}

// The chain returned is the row's own: it must not be freed, and it goes away when the row's value
// is replaced. Null can mean no such row or an empty list.
ConfigStringItem *ConfigNode::getStringListAttr(const char *name) {
  ConfigAttribute *row = requireAttribute(name, ConfigAttributeKind::StrList);
  return row ? row->value.strings : nullptr;
}

ConfigStringItem *ConfigNode::lookupStringListAttr(const char *name) const {
  ConfigAttribute *row = findAttribute(name);
  return row && row->kind == ConfigAttributeKind::StrList ? row->value.strings : nullptr;
}

ConfigIntItem *ConfigNode::getIntListAttr(const char *name) {
  ConfigAttribute *row = requireAttribute(name, ConfigAttributeKind::Int32List);
  return row ? row->value.ints : nullptr;
}

ConfigIntItem *ConfigNode::lookupIntListAttr(const char *name) const {
  ConfigAttribute *row = findAttribute(name);
  return row && row->kind == ConfigAttributeKind::Int32List ? row->value.ints : nullptr;
}

// ---------------------------------------------------------------------------
// Setters. Every new value is built before the old one is released, since
// the text given may be part of the value it replaces.

ConfigAttribute *ConfigNode::addStringAttr(const char *name, const char *text) {
  char *copy = gen_strdup(text);
  ConfigAttribute *row = addRow(ConfigAttributeKind::Str, name);
  row->value.text = copy;
  return row;
}

// The result tells whether a row of that name was there before; false means one was added, not
// that the call failed. The other set and append functions report in the same way.
bool ConfigNode::setStringAttr(const char *name, const char *text) {
  ConfigAttribute *row = findAttribute(name);
  if (!row) {
    addStringAttr(name, text);
    return false;
  }
  char *copy = gen_strdup(text);
  row->releaseValue();
  row->kind = ConfigAttributeKind::Str;
  row->value.text = copy;
  return true;
}

bool ConfigNode::appendStringAttr(const char *name, const char *text) {
  ConfigAttribute *row = findAttribute(name);
  if (!row) {
    addStringAttr(name, text);
    return false;
  }
  if (row->kind == ConfigAttributeKind::Str) {
    // The row takes the pointer returned, since the text may have moved; pointers fetched earlier
    // with the string getters should be fetched again. "ab" with "cd" appended gives "abcd".
    row->value.text = gen_strappend(row->value.text, text);
    return true;
  }
  // A value of another kind is replaced, not converted: appending "a" to an Int32 row holding 5
  // leaves just "a".
  char *copy = gen_strdup(text);
  row->releaseValue();
  row->kind = ConfigAttributeKind::Str;
  row->value.text = copy;
  return true;
}

ConfigAttribute *ConfigNode::addIntAttr(const char *name, int32_t value) {
  ConfigAttribute *row = addRow(ConfigAttributeKind::Int32, name);
  row->setInt32(value);
  return row;
}

bool ConfigNode::setIntAttr(const char *name, int32_t value) {
  ConfigAttribute *row = findAttribute(name);
  if (!row) {
    addIntAttr(name, value);
    return false;
  }
  // The old value may own a text or a chain, which has to be freed while kind still says how.
  row->releaseValue();
  row->kind = ConfigAttributeKind::Int32;
  row->setInt32(value);
  return true;
}

ConfigAttribute *ConfigNode::addInt64Attr(const char *name, int64_t value) {
  ConfigAttribute *row = addRow(ConfigAttributeKind::Int64, name);
  row->value.int64 = value;
  return row;
}

bool ConfigNode::setInt64Attr(const char *name, int64_t value) {
  ConfigAttribute *row = findAttribute(name);
  if (!row) {
    addInt64Attr(name, value);
    return false;
  }
  row->releaseValue();
  row->kind = ConfigAttributeKind::Int64;
  row->value.int64 = value;
  return true;
}

ConfigAttribute *ConfigNode::addStringListAttr(const char *name, const char *text) {
  ConfigStringItem *item = newStringItem(text);
  ConfigAttribute *row = addRow(ConfigAttributeKind::StrList, name);
  // A list of one has the same element as first and last.
  placeList(row, item, item);
  return row;
}

bool ConfigNode::setStringListAttr(const char *name, const char *text) {
  ConfigAttribute *row = findAttribute(name);
  if (!row) {
    addStringListAttr(name, text);
    return false;
  }
  // The item copies text before replaceWithList frees the old list, because text may come from one
  // of its elements.
  ConfigStringItem *item = newStringItem(text);
  replaceWithList(row, item, item);
  return true;
}

bool ConfigNode::appendStringListAttr(const char *name, const char *text) {
  ConfigAttribute *row = findAttribute(name);
  if (!row) {
    addStringListAttr(name, text);
    return false;
  }
  // A Str row holding "a" does not become the list "a", "b": its text is dropped and the list
  // holds "b" alone.
  appendToList(row, newStringItem(text));
  return true;
}

bool ConfigNode::setStringListAttrItems(const char *name, const ConfigStringItem *items) {
  // Copying the chain first gives the same list as appending its elements one
  // by one, and holds when the chain is the row's own.
  ConfigStringItem *last = nullptr;
  ConfigStringItem *copy = copyChain(items, &last);
  ConfigAttribute *row = findAttribute(name);
  if (!row) {
    // An empty chain adds no row, so the name stays unknown and the get form will still warn about
    // it.
    if (copy) placeList(addRow(ConfigAttributeKind::StrList, name), copy, last);
    return false;
  }
  // For an existing row an empty chain does have an effect: the value goes, while the row and its
  // name remain.
  replaceWithList(row, copy, last);
  return true;
}

ConfigAttribute *ConfigNode::addIntListAttr(const char *name, int32_t value) {
  ConfigIntItem *item = newIntItem(value);
  ConfigAttribute *row = addRow(ConfigAttributeKind::Int32List, name);
  placeList(row, item, item);
  return row;
}

bool ConfigNode::setIntListAttr(const char *name, int32_t value) {
  ConfigAttribute *row = findAttribute(name);
  if (!row) {
    addIntListAttr(name, value);
    return false;
  }
  ConfigIntItem *item = newIntItem(value);
  replaceWithList(row, item, item);
  return true;
}

bool ConfigNode::appendIntListAttr(const char *name, int32_t value) {
  ConfigAttribute *row = findAttribute(name);
  if (!row) {
    addIntListAttr(name, value);
    return false;
  }
  // As with string lists, a plain Int32 row is not taken over as the first element; its number is
  // lost and the list starts with value.
  appendToList(row, newIntItem(value));
  return true;
}

bool ConfigNode::setIntListAttrItems(const char *name, const ConfigIntItem *items) {
  ConfigIntItem *last = nullptr;
  // The copy is made before the row's value is released, so items may be the very chain that
  // getIntListAttr returned for this row.
  ConfigIntItem *copy = copyChain(items, &last);
  ConfigAttribute *row = findAttribute(name);
  if (!row) {
    if (copy) placeList(addRow(ConfigAttributeKind::Int32List, name), copy, last);
    return false;
  }
  replaceWithList(row, copy, last);
  return true;
}

// ---------------------------------------------------------------------------
// Path getters

const char *ConfigNode::getChildStringAttr(const char *child, const char *name, const char *def) {
  // A missing child gives def without a warning, even in this get form. Only when the child exists
  // is a missing attribute reported, and the flag is then set on the child, not on this node.
  ConfigNode *node = findChild(child);
  return node ? node->getStringAttr(name, def) : def;
}

const char *ConfigNode::getChildStringAttr(const char *child1, const char *child2, const char *name, const char *def) {
  ConfigNode *node = findChild(child1, child2);
  return node ? node->getStringAttr(name, def) : def;
}

const char *ConfigNode::lookupChildStringAttr(const char *child, const char *name, const char *def) const {
  ConfigNode *node = findChild(child);
  return node ? node->lookupStringAttr(name, def) : def;
}

int32_t ConfigNode::getChildIntAttr(const char *child, const char *name, int32_t def) {
  ConfigNode *node = findChild(child);
  return node ? node->getIntAttr(name, def) : def;
}

int32_t ConfigNode::getChildIntAttr(const char *child1, const char *child2, const char *name, int32_t def) {
  ConfigNode *node = findChild(child1, child2);
  return node ? node->getIntAttr(name, def) : def;
}

int32_t ConfigNode::lookupChildIntAttr(const char *child, const char *name, int32_t def) const {
  ConfigNode *node = findChild(child);
  return node ? node->lookupIntAttr(name, def) : def;
}

int64_t ConfigNode::getChildInt64Attr(const char *child, const char *name, int64_t def) {
  ConfigNode *node = findChild(child);
  // The path getters for Int64 widen an Int32 row with its sign, so a stored -1 stays -1. For zero
  // extension, find the child first and call its getter directly.
  return node ? node->getInt64Attr(name, def, false) : def;
}

int64_t ConfigNode::getChildInt64Attr(const char *child1, const char *child2, const char *name, int64_t def) {
  ConfigNode *node = findChild(child1, child2);
  return node ? node->getInt64Attr(name, def, false) : def;
}

int64_t ConfigNode::lookupChildInt64Attr(const char *child, const char *name, int64_t def) const {
  ConfigNode *node = findChild(child);
  return node ? node->lookupInt64Attr(name, def, false) : def;
}

bool ConfigNode::lookupChildBoolAttr(const char *child, const char *name, bool def) const {
  ConfigNode *node = findChild(child);
  // Only an Int32 row counts; a Str row such as "true" gives def, without a warning.
  return node ? node->lookupBoolAttr(name, def) : def;
}

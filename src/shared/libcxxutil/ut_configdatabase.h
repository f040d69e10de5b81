// Object database: configuration data as a tree of named nodes.
//
// Every node carries an ordered set of typed attribute rows (a string, a
// 32-bit integer, a 64-bit integer, a list of strings or a list of 32-bit
// integers) and an ordered list of children. Children are found by name
// through an index (a splay map from name to child): when several children
// share a name the index names the one added last, and a child with an empty
// name is never indexed. Several rows may share a name too; every lookup by
// name finds the first.
//
// Required getters report a missing attribute, or one of the wrong kind, as a
// warning that names the node's path, mark the node and return the caller's
// default; optional (lookup) getters never report. The root of a tree is a
// ConfigDatabase, a node with the root flag that also holds the database's
// macros, the list of files read into it and its file hooks.
//
// All memory comes from the allocation hooks; exhaustion never returns.
// Strings handed out by the getters belong to the tree; those described as
// new are freed by the caller with gen_free.
#pragma once

#include <cstdint>
#include <cstdio>

#include "shared/libcxxutil/rcstring.h"
#include "shared/libcxxutil/splaymap.h"

class ConfigDatabase;
class ConfigReader;
class MacroTable;
class StringList;
struct ConfigIoHooks;

// Kind of an attribute row. Rows hold the value as a byte, so a value outside
// these five is possible in principle and has no name.
enum class ConfigAttributeKind : uint8_t {
  Str = 0,
  Int32 = 1,
  StrList = 2,
  Int32List = 3,
  Int64 = 4,
};

// One element of a string list; the text is owned (and may be null).
struct ConfigStringItem {
  ConfigStringItem *next;
  char *text;
};

// One element of an integer list.
struct ConfigIntItem {
  ConfigIntItem *next;
  int32_t value;
};

// One attribute row. The row array is grown with gen_realloc and copied with
// gen_memdup, so a row is plain data: the node releases what it owns.
struct ConfigAttribute {
  ConfigAttributeKind kind;
  char *name;  // owned
  // One 64-bit word: an int32 value lives in the low half.
  union Value {
    uint64_t word;
    char *text;                 // Str, owned, may be null
    int64_t int64;              // Int64
    ConfigStringItem *strings;  // StrList: first element, null when empty
    ConfigIntItem *ints;        // Int32List: first element, null when empty
  } value;
  // The list kinds' last element, so that appending takes constant time.
  void *last;

  int32_t int32() const { return static_cast<int32_t>(static_cast<uint32_t>(value.word)); }
  void setInt32(int32_t v) { value.word = static_cast<uint32_t>(v); }
  ConfigStringItem *lastString() const { return static_cast<ConfigStringItem *>(last); }
  ConfigIntItem *lastInt() const { return static_cast<ConfigIntItem *>(last); }

  // Frees what the value owns by kind (the text of a Str row; every element,
  // and its text, of a list) and clears the value and the last element. The
  // name and the kind stay.
  void releaseValue();
};

class ConfigNode {
 public:
  // Flag bits. Hidden: the iteration helpers skip the child when asked to.
  // Missing: a required attribute was absent or of the wrong kind (never
  // cleared). Open block: the text parser is inside the node's braces. Root:
  // the node is a database.
  static constexpr uint8_t kHidden = 0x04;
  static constexpr uint8_t kMissing = 0x20;
  static constexpr uint8_t kOpenBlock = 0x40;
  static constexpr uint8_t kRoot = 0x80;

  using ChildIndex = SplayMap<RcString, ConfigNode *>;

  // A node holding a copy of the name ("" for null), without links, flags,
  // rows or children.
  explicit ConfigNode(const char *name);
  // Frees the name, the rows and their values, then deletes the children
  // (the whole subtree, without recursion), then the index.
  virtual ~ConfigNode();
  ConfigNode(const ConfigNode &) = delete;
  ConfigNode &operator=(const ConfigNode &) = delete;

  // ---- Identity and structure ---------------------------------------------

  const char *getName() const { return name_; }
  ConfigNode *getParent() const { return parent_; }
  uint8_t flags() const { return flags_; }
  void setFlags(uint8_t bits) { flags_ = static_cast<uint8_t>(flags_ | bits); }
  void clearFlags(uint8_t bits) { flags_ = static_cast<uint8_t>(flags_ & ~bits); }
  // The database this node is the root of, or null.
  virtual ConfigDatabase *asDatabase() { return nullptr; }
  virtual const ConfigDatabase *asDatabase() const { return nullptr; }

  // A new dotted path of the names from the top of the tree down to this
  // node; the name of a root is not followed by a dot, so a child of a
  // database starts the path. With withFile, and a database at the top that
  // has read exactly one file, the path is prefixed with that file and ':'.
  [[nodiscard]] char *getPath(bool withFile) const;

  // The indexed child of that name; null when there is none and for a null or
  // empty name. The longer forms walk one level per name.
  ConfigNode *findChild(const char *name) const;
  ConfigNode *findChild(const char *name1, const char *name2) const;
  ConfigNode *findChild(const char *name1, const char *name2, const char *name3) const;
  // Always a new child at the end of the list; a non-empty name's index entry
  // now points to it.
  ConfigNode *addChild(const char *name);
  // findChild, else addChild; an empty name always adds.
  ConfigNode *findOrAddChild(const char *name);
  // Deletes the child of that name (when there is one) and adds a new empty
  // child of the name at the end.
  ConfigNode *replaceChild(const char *name);
  // Unlinks the child. The index entry of its name goes only when it points
  // to this child, so that a later child of the same name stays findable.
  // With del and a child that was in the list: deleted, null returned.
  // Otherwise the child comes back with its own parent and sibling links as
  // they were. Null gives null.
  ConfigNode *removeChild(ConfigNode *child, bool del);
  ConfigNode *removeChildNamed(const char *name, bool del);

  // Iteration over the children; with skipHidden, hidden ones are passed over.
  ConfigNode *firstChild(bool skipHidden) const;
  ConfigNode *nextSibling(bool skipHidden) const;
  int32_t childCount(bool skipHidden) const;

  // Every child after the first whose name equals name goes to the front;
  // several end up there in the reverse of their former order.
  void moveChildrenToFront(const char *name);
  // Orders the children, hidden ones included, by up to three keys. With key1
  // and key2: the children's string attributes key1 and key2, then the name;
  // with key1 only: attribute key1, then the name; otherwise the name. With
  // fallback, a child without key1 takes its second key as its first. Not
  // stable; the index is left alone.
  void sortChildren(const char *key1, const char *key2, bool ignoreCase, bool fallback);
  void sortChildrenByName();
  // Comparison of two sort keys: two nulls are equal, a null key orders after
  // any text, texts compare with strcmp or, ignoring case, gen_strcasecmp.
  static int compareSortKey(const char *a, const char *b, bool ignoreCase);

  // ---- Copies -------------------------------------------------------------

  // A deep copy without a parent: same name and flags, the rows as
  // mergeAttributes(this, true) sets them, every child copied recursively.
  ConfigNode *clone() const;
  // Adds a child named newName (or the source's name) holding copies of all
  // the source's rows, duplicates included; with recursive, the source's
  // children are copied onto it the same way. The source's flags are not
  // copied. Copying a node into itself or into its own subtree copies the
  // source as it was before the call.
  ConfigNode *copyChild(const ConfigNode *source, bool recursive, const char *newName);
  // Every row of the source, in order, is set here by kind when overwrite is
  // set or this node has no row of its name.
  void mergeAttributes(const ConfigNode *source, bool overwrite);

  // ---- Rows ---------------------------------------------------------------
  // The rows live in one array that grows by one row per added attribute: a
  // row pointer stays valid only until a row of the node is added or removed.

  // The first row of that name (byte-exact), or null; null for a null or
  // empty name.
  ConfigAttribute *findAttribute(const char *name) const;
  // The first row of that name when its kind is the wanted one (an int32 row
  // also serves for int64); otherwise marks the node missing, writes the
  // warning "\"<path>\": is missing required <kind> attribute \"<name>\"" and
  // gives null.
  ConfigAttribute *requireAttribute(const char *name, ConfigAttributeKind kind);
  bool hasAttribute(const char *name) const { return findAttribute(name) != nullptr; }
  // Removes the first row of that name; the later rows move down.
  bool removeAttribute(const char *name);
  // A new row of the kind at the end, name and value zero for the caller.
  ConfigAttribute *appendAttribute(ConfigAttributeKind kind);

  uint32_t attributeCount() const { return count_; }
  ConfigAttribute *firstAttribute() const { return count_ ? rows_ : nullptr; }
  // The row after row, or null after the last (and for a row not of this node).
  ConfigAttribute *nextAttribute(const ConfigAttribute *row) const;

  // Row accessors; a null row gives null, -1 or false. attributeKind of a
  // null row is 0xFF, which has no kind name.
  static ConfigAttributeKind attributeKind(const ConfigAttribute *row);
  static const char *attributeName(const ConfigAttribute *row);
  static const char *attributeString(const ConfigAttribute *row);      // Str rows
  static int32_t attributeInt(const ConfigAttribute *row);             // Int32 rows, else -1
  static int64_t attributeInt64(const ConfigAttribute *row);           // Int64, Int32 sign-extended
  static ConfigIntItem *attributeIntList(const ConfigAttribute *row);  // Int32List rows
  // Int32: non-zero. Str: after leading blanks "yes", "on", "1" or "true",
  // ignoring case. Anything else is false.
  static bool attributeIsTrue(const ConfigAttribute *row);
  // A new null-terminated array of the texts of a Str row (one) or a
  // non-empty StrList row, copies with copy set; *count the number of texts.
  // Any other row, an empty list or a null row: null and 0.
  [[nodiscard]] static char **attributeStringArray(const ConfigAttribute *row, bool copy, int32_t *count);
  // "str", "int32", "str_list", "int32_list", "int64"; "" for anything else.
  static const char *kindName(ConfigAttributeKind kind);
  // Warns when text begins with a drive letter and ':' that no '/' or '\'
  // follows ("C:dir"), the trace of backslashes lost to escape processing;
  // returns text unchanged.
  static const char *checkFilename(const char *name, const char *text);

  // ---- Typed getters --------------------------------------------------------
  // get forms go through requireAttribute, lookup forms never report. All give
  // the default when the attribute is missing or of another kind.

  const char *getStringAttr(const char *name, const char *def);
  const char *lookupStringAttr(const char *name, const char *def) const;
  // New strings (gen_free): the text, or the default, through
  // gen_double_quote or gen_escape_string; null stays null.
  [[nodiscard]] char *getQuotedStringAttr(const char *name, const char *def);
  char *getEscapedStringAttr(const char *name, const char *def);
  const char *getFilenameAttr(const char *name, const char *def);
  const char *lookupFilenameAttr(const char *name, const char *def) const;

  int32_t getIntAttr(const char *name, int32_t def);
  int32_t lookupIntAttr(const char *name, int32_t def) const;
  // An int32 row, else a str row whose whole text gen_strtoul converts in
  // base 0 to anything but 0xFFFFFFFF. The required form reports a missing
  // str row only.
  int32_t getIntAttrParsed(const char *name, int32_t def);
  int32_t lookupIntAttrParsed(const char *name, int32_t def) const;

  // An int64 row, or an int32 row zero- or sign-extended.
  int64_t getInt64Attr(const char *name, int64_t def, bool zeroExtend = false);
  int64_t lookupInt64Attr(const char *name, int64_t def, bool zeroExtend = false) const;
  // As above, else a str row whose whole text gen_strtoull converts in base 0
  // to anything but all ones.
  int64_t getInt64AttrParsed(const char *name, int64_t def, bool zeroExtend = false);
  int64_t lookupInt64AttrParsed(const char *name, int64_t def, bool zeroExtend = false) const;

  // Only int32 rows count; a str row is reported as a missing int32.
  bool getBoolAttr(const char *name, bool def);
  bool lookupBoolAttr(const char *name, bool def) const;

  // The first element of the list, null when missing (or empty).
  ConfigStringItem *getStringListAttr(const char *name);
  ConfigStringItem *lookupStringListAttr(const char *name) const;
  ConfigIntItem *getIntListAttr(const char *name);
  ConfigIntItem *lookupIntListAttr(const char *name) const;

  // ---- Setters ---------------------------------------------------------------
  // add: a new row at the end, whatever exists. set: replaces value and kind of
  // the first row of the name (true) or adds a row (false). append: extends
  // the first row of the name (true) or adds a row (false); a row of another
  // kind is released and becomes the appended kind. Texts are copied.

  ConfigAttribute *addStringAttr(const char *name, const char *text);
  bool setStringAttr(const char *name, const char *text);
  bool appendStringAttr(const char *name, const char *text);

  ConfigAttribute *addIntAttr(const char *name, int32_t value);
  bool setIntAttr(const char *name, int32_t value);
  ConfigAttribute *addInt64Attr(const char *name, int64_t value);
  bool setInt64Attr(const char *name, int64_t value);

  ConfigAttribute *addStringListAttr(const char *name, const char *text);
  bool setStringListAttr(const char *name, const char *text);
  bool appendStringListAttr(const char *name, const char *text);
  // The existing row's value is cleared (true), then every element of the
  // chain appended in order; an empty chain leaves the row's kind with a
  // cleared value. The chain may be the row's own list.
  bool setStringListAttrItems(const char *name, const ConfigStringItem *items);

  ConfigAttribute *addIntListAttr(const char *name, int32_t value);
  bool setIntListAttr(const char *name, int32_t value);
  bool appendIntListAttr(const char *name, int32_t value);
  bool setIntListAttrItems(const char *name, const ConfigIntItem *items);

  // ---- Path getters -----------------------------------------------------------
  // Walk down one or two children by name (silently giving the default when
  // one is missing), then the getter named.

  const char *getChildStringAttr(const char *child, const char *name, const char *def);
  const char *getChildStringAttr(const char *child1, const char *child2, const char *name, const char *def);
  const char *lookupChildStringAttr(const char *child, const char *name, const char *def) const;
  int32_t getChildIntAttr(const char *child, const char *name, int32_t def);
  int32_t getChildIntAttr(const char *child1, const char *child2, const char *name, int32_t def);
  int32_t lookupChildIntAttr(const char *child, const char *name, int32_t def) const;
  int64_t getChildInt64Attr(const char *child, const char *name, int64_t def);
  int64_t getChildInt64Attr(const char *child1, const char *child2, const char *name, int64_t def);
  int64_t lookupChildInt64Attr(const char *child, const char *name, int64_t def) const;
  bool lookupChildBoolAttr(const char *child, const char *name, bool def) const;

  // The child-name index, for tests and tools that look at it.
  ChildIndex *childIndex() const { return index_; }

 private:
  // Copies of the rows of source appended after this node's own rows.
  void copyRowsFrom(const ConfigNode *source);
  // Copies the source's subtree below target, in order, without recursion.
  static void copyChildren(const ConfigNode *source, ConfigNode *target);
  ConfigAttribute *addRow(ConfigAttributeKind kind, const char *name);

  char *name_;
  ConfigNode *parent_ = nullptr;
  ConfigNode *nextSibling_ = nullptr;
  ConfigNode *firstChild_ = nullptr;
  ConfigNode *lastChild_ = nullptr;
  uint8_t flags_ = 0;
  uint32_t count_ = 0;
  ConfigAttribute *rows_ = nullptr;
  ChildIndex *index_;
};

// The root of an object database: a node with an empty name and the root
// flag, together with the database's name, its macro table, the files read
// into it and its file hooks, and the reading and writing of configuration
// text (ut_configparse.cpp, ut_configprint.cpp).
class ConfigDatabase : public ConfigNode {
 public:
  // A copy of the name, a new macro table holding the predefined
  // install-directory macros (_QUILN_DIR, __QUILN_DIR__,
  // __QUILN_DEFAULTS_DIR__, __QUILN_TARGET_DIR__, __TOOLS_DIR__,
  // __TARGET_DIR__, __TOOLS_DEFAULTS_DIR__, __QUILN_HOST__, and
  // __QUILN_WIN32_DEV_HOST__ "1" when the program runs from a build tree),
  // an empty file list, the hooks (deleted with the database when ownsHooks
  // is set); options and error flags off.
  ConfigDatabase(const char *name, ConfigIoHooks *hooks, bool ownsHooks);
  // Deletes owned hooks, frees the name, deletes the macro table and the file
  // list; the node tree goes with the base.
  ~ConfigDatabase() override;

  ConfigDatabase *asDatabase() override { return this; }
  const ConfigDatabase *asDatabase() const override { return this; }
  ConfigNode *root() { return this; }
  const ConfigNode *root() const { return this; }

  const char *databaseName() const { return databaseName_; }
  MacroTable *macros() const { return macros_; }
  // The path of every file read, included files too, in the order opened.
  StringList *filesRead() const { return filesRead_; }
  ConfigIoHooks *hooks() const { return hooks_; }
  bool ownsHooks() const { return ownsHooks_; }
  // The reader of the file being parsed; null outside a parse.
  ConfigReader *reader() const { return reader_; }

  void setFlatFormat(bool on) { flatFormat_ = on; }
  void setSizeSuffixes(bool on) { sizeSuffixes_ = on; }
  void setIntegerLists(bool on) { integerLists_ = on; }
  void setExportMacros(bool on) { exportMacros_ = on; }
  bool flatFormat() const { return flatFormat_; }
  bool sizeSuffixes() const { return sizeSuffixes_; }
  bool integerLists() const { return integerLists_; }
  bool exportMacros() const { return exportMacros_; }
  // A file failed to open, a parse error was reported, or the reader of a
  // file wrote an error (an include that failed among them); never cleared.
  bool hadErrors() const { return openFailed_ || parseError_ || readError_; }

  // ---- Configuration text ------------------------------------------------

  // parseFileInto(path, root()).
  bool parseConfigFile(const char *path);
  // Reads one file, with everything it includes, into the node (the root
  // for null): statements accumulate, "=" replaces values, blocks of an
  // earlier file are found again. True when the hooks refused the file or
  // it was read to its end without an error that stopped it; false when it
  // failed to open (silently), when a parse error stopped the parse, or when
  // the reader's input ended early (an include that failed to open). Every
  // file opened goes to filesRead(), also after an error.
  [[nodiscard]] bool parseFileInto(const char *path, ConfigNode *node);
  // The whole tree, in flat form when flatFormat() is set; true when the
  // stream shows no error afterwards.
  bool print(FILE *stream) const;
  // Writes the tree to a file opened for writing through the hooks; false
  // when it does not open (silently) and after the error "failed when
  // writing <path>" when writing or closing fails.
  bool writeConfigFile(const char *path) const;
  // A new text (gen_free): the name unchanged when it is made only of
  // letters, digits and '_', else quoted so that the reader gives it back.
  [[nodiscard]] static char *quoteNameIfNeeded(const char *name);
  // "<location>: parse error: <message>" as an error, with the location of
  // the reader being parsed; sets the parse-error flag.
  void parseError(const char *format, ...) __attribute__((format(printf, 2, 3)));

  // The steps, for the database's own use and for tests. Statements from the
  // reader into start, reported through this database; false after a parse
  // error.
  bool parseStatements(ConfigReader *reader, ConfigNode *start);
  // The value of one "=" (append false) or "+=" statement, from the token
  // after the operator.
  bool parseAttributeValue(ConfigReader *reader, ConfigNode *node, const char *name, bool append);
  // Writes the node and its subtree: block form with prefix the node's own
  // indent (null for a root, which is written without braces), flat form
  // with prefix the path of the node's parent.
  static void printConfigNode(const ConfigNode *node, FILE *stream, const char *prefix, bool flat,
                              const ConfigIoHooks *hooks);

  // Macros of the database's table (flag false).
  void defineMacro(const char *name, const char *value);
  // "NAME=VALUE" defines NAME with VALUE; a text without '=' defines the
  // whole text with a null value. Null: nothing.
  void defineMacroAssignment(const char *text);
  void defineMacroInt(const char *name, int32_t value);
  // One macro per row of the node, in order, valued with the row's string
  // (null for rows of other kinds). Null: nothing.
  void defineMacrosFromNode(const ConfigNode *node);
  // The other database's macros whose names are not defined here.
  void mergeMacrosFrom(const ConfigDatabase *other);
  // The macro's text, or null; with report an undefined name is the error
  // "macro not defined(<name>) ...".
  const char *lookupMacro(const char *name, bool report);

 private:
  void definePredefinedMacros();

  char *databaseName_;
  MacroTable *macros_;
  ConfigReader *reader_ = nullptr;
  StringList *filesRead_;
  ConfigIoHooks *hooks_;
  bool openFailed_ = false;
  bool parseError_ = false;
  bool readError_ = false;
  bool flatFormat_ = false;
  bool sizeSuffixes_ = false;
  bool integerLists_ = false;
  bool ownsHooks_;
  bool exportMacros_ = false;
};

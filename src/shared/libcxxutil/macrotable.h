// Macro table: macro names mapped to their texts.
//
// Every configuration database owns one (the predefined install-directory
// macros and what the program defines), and every preprocessor one for the
// macros a file defines. Names and texts are reference-counted strings, kept
// in a splay map ordered by the string comparison, one entry per name; names
// compare byte for byte, so letter case matters.
//
// A macro defined with a null text holds the null string, whose text reads
// as "": its lookup gives a non-null pointer to "". Only an undefined name
// looks up as null.
#pragma once

#include "shared/libcxxutil/rcstring.h"
#include "shared/libcxxutil/splaymap.h"

// The value of one entry: the text and a flag stored with it (every
// definition the module makes passes false).
struct MacroValue {
  RcString text;
  bool flag = false;
};

class MacroTable {
 public:
  using Map = SplayMap<RcString, MacroValue>;

  MacroTable();
  ~MacroTable();
  MacroTable(const MacroTable &) = delete;
  MacroTable &operator=(const MacroTable &) = delete;

  // Defines the name, or replaces the text and flag of its entry in place.
  // The RcString form shares the text, the others copy it. A null text gives
  // the null string, an empty text (or a length of 0) the empty string.
  void defineRc(const RcString &name, const RcString &text, bool flag);
  void define(const char *name, const char *text, bool flag);
  void defineN(const char *name, int nameLength, const char *text, int textLength, bool flag);

  // Removes the entry of that name; nothing when it is undefined.
  void undefineRc(const RcString &name);
  void undefine(const char *name);
  void undefineN(const char *name, int length);

  // The text of the entry, owned by the table and valid until the macro is
  // redefined or removed; null when the name is undefined.
  const char *lookupRc(const RcString &name);
  const char *lookup(const char *name);
  const char *lookupN(const char *name, int length);

  // Adds every entry of other, in its key order, whose name is not defined
  // here (text shared, flag copied); entries defined here stay. NULL: nothing.
  void mergeFrom(MacroTable *other);

  Map *map() { return map_; }

  // The name or text of a counted form: NULL gives the null string, a length
  // of 0 or a first byte of 0 the empty string; otherwise at most length bytes
  // up to a NUL (a negative length: up to the NUL).
  static RcString counted(const char *s, int length);

 private:
  Map *map_;
};

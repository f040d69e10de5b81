// Object database: the root node with the database's name, macros, list of
// files read and file hooks.
#include "shared/libcxxutil/ut_configdatabase.h"

#include <cstring>

#include "shared/gen_format.h"
#include "shared/gen_string.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/macrotable.h"
#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/ut_confighooks.h"

ConfigDatabase::ConfigDatabase(const char *name, ConfigIoHooks *hooks, bool ownsHooks)
    : ConfigNode(""),
      databaseName_(gen_strdup(name)),
      macros_(new MacroTable),
      filesRead_(new StringList),
      hooks_(hooks),
      ownsHooks_(ownsHooks) {
  setFlags(kRoot);
}

ConfigDatabase::~ConfigDatabase() {
  if (ownsHooks_) delete hooks_;
  gen_free_hook(databaseName_);
  delete macros_;
  delete filesRead_;
}

void ConfigDatabase::defineMacro(const char *name, const char *value) { macros_->define(name, value, false); }

void ConfigDatabase::defineMacroAssignment(const char *text) {
  if (!text) return;
  const char *eq = std::strchr(text, '=');
  if (!eq) {
    macros_->define(text, nullptr, false);
    return;
  }
  // A text "=VALUE" names the empty macro, as the counted form makes it.
  macros_->defineN(text, static_cast<int>(eq - text), eq + 1, -1, false);
}

void ConfigDatabase::defineMacroInt(const char *name, int32_t value) {
  char text[16];
  gen_snprintf(text, sizeof text, "%d", value);
  macros_->define(name, text, false);
}

void ConfigDatabase::defineMacrosFromNode(const ConfigNode *node) {
  if (!node) return;
  for (ConfigAttribute *row = node->firstAttribute(); row; row = node->nextAttribute(row))
    defineMacro(attributeName(row), attributeString(row));
}

void ConfigDatabase::mergeMacrosFrom(const ConfigDatabase *other) {
  if (!other || other == this) return;
  macros_->mergeFrom(other->macros_);
}

const char *ConfigDatabase::lookupMacro(const char *name, bool report) {
  const char *text = macros_->lookup(name);
  if (!text && report) gen_error("macro not defined(%s) ...", name ? name : "");
  return text;
}

// Object database: the root node with the database's name, macros, list of
// files read and file hooks.
#include "shared/libcxxutil/ut_configdatabase.h"

#include <cstring>

#include "shared/gen_format.h"
#include "shared/gen_progdir.h"
#include "shared/gen_string.h"
#include "shared/genout.h"
#include "shared/indconfig.h"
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
  definePredefinedMacros();
}

// The install-directory macros every configuration text may use, in the
// order the table is filled. A directory that cannot be found gives the
// empty text.
void ConfigDatabase::definePredefinedMacros() {
  defineMacro("_QUILN_DIR", gen_getinstalldir(4));
  defineMacro("__QUILN_DIR__", gen_getinstalldir(4));
  defineMacro("__QUILN_DEFAULTS_DIR__", gen_getdefaultsdir(4));
  defineMacro("__QUILN_TARGET_DIR__", gen_gettargetdir());
  defineMacro("__TOOLS_DIR__", gen_getinstalldir(2));
  defineMacro("__TARGET_DIR__", gen_gettargetdir());
  defineMacro("__TOOLS_DEFAULTS_DIR__", gen_getdefaultsdir(2));
  defineMacro("__QUILN_HOST__", gen_gethostplatform());
  if (gen_in_build_tree()) defineMacro("__QUILN_WIN32_DEV_HOST__", "1");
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

// Install and configuration directories: where each installation lives, the
// configuration, site-default and target directories beneath it, the user's
// own configuration directories, and where a named configuration file is
// found along a fixed search order.
//
// Every answer starts from the program directory (gen_getprogdir), follows
// a ".redirect_host32" file that points an installation elsewhere, and
// takes the source-tree layout ("../src/configuration/qvr_internal",
// "../src/configuration/defaults", "../src/target") in place of "config",
// "defaults" and "target" when the directory in question is a build tree.
//
// Install types: 2 the tools installation, 3 resolved like 2 with caches of
// its own, 4 the IDE installation. Any other type is unsupported: the
// functions that take a type warn once each and answer NULL.
//
// The get functions answer cached texts owned by this file: filled on first
// use, kept for the process and changed only by gen_settoolsinstalldir,
// gen_setuserconfigdir and gen_reset_config_dirs (which free the texts they
// drop, so a caller keeps a pointer only until then). Results called new
// are freed by the caller with gen_free. Access modes are those of V_access:
// 0 existence, 4 read, 1 execute. Process-wide state, unguarded.
#pragma once

extern "C" {

// ---- Install directories ----------------------------------------------------

// The install directory of the type: the target of ".redirect_host32" in
// the program directory, else the program directory itself. On a Veloria
// install the tools types answer the program directory without caching it,
// so that gen_settoolsinstalldir can still choose their place. NULL for an
// unsupported type (one warning) and while the program directory is unknown
// (one warning naming the program path).
const char *gen_getinstalldir(int type);
// <install dir>/config, or <install dir>/../src/configuration/qvr_internal
// when the install directory is a build tree. NULL for an unsupported type.
const char *gen_getinstallconfigdir(int type);
// <install dir>/defaults, or <install dir>/../src/configuration/defaults in
// a build tree. NULL for an unsupported type.
const char *gen_getsitedefaultconfigdir(int type);
// gen_getsitedefaultconfigdir.
const char *gen_getdefaultsdir(int type);
// <type 2 install dir>/target, or <type 2 install dir>/../src/target in a
// build tree.
const char *gen_gettargetdir(void);
// The IDE's configuration directory: type 4 and "config", with the build-tree
// form chosen by the program's own build-tree test (gen_in_build_tree). It
// shares its cache with gen_getinstallconfigdir(4): whichever asks first
// decides.
const char *gen_getideconfigdir(void);

// "win64", the name the configuration files know the host by.
const char *gen_gethostplatform(void);
// 1: the host is taken as 64-bit.
int gen_host_is_64bit(void);
// 1 when the first line of ".rtos_is_veloria" in the type 4 install
// directory can be read (an empty file does not count, an empty first line
// does); asked once, while the install directory is known.
int gen_is_veloria_install(void);
// 1 when ".ide_sequence" lies in the defaults directory beside the program
// (the build-tree form when the program runs from a build tree); asked once,
// while the program directory can be found.
int gen_is_ide_install(void);
// Places the tools installation late, on a Veloria install only: 0 for a
// NULL path or another install. When the tools directory is already known,
// 1 exactly when path names the same directory. Otherwise path becomes the
// type 2 directory, the derived directories of the tools types are dropped,
// and the answer is 1.
int gen_settoolsinstalldir(const char *path);

// ---- Tools redirect and program files ------------------------------------------

// The first line of dir/".redirect_tools", replaced by a non-empty
// QVR_REDIRECT_TOOLS_PATH unless ignore_env is set, resolved against dir
// (new). NULL when the file gives no line and for an empty result.
[[nodiscard]] char *gen_getredirecttoolsdir(const char *dir, int ignore_env);
// "QVR_REDIRECT_TOOLS_PATH".
const char *gen_getredirecttoolsenvname(void);
// <dir>/host64/<name> when prefer_host64 is set and that is an executable,
// else <dir>/<name> (new); dir NULL means the type 2 install directory.
[[nodiscard]] char *gen_gettoolpath(const char *name, const char *dir, int prefer_host64);
// <program dir>/<name> (new); name alone while the program directory is
// unknown.
[[nodiscard]] char *gen_getprogdirfile(const char *name);
// gen_getprogdir.
const char *gen_getprogramdir(void);
// <program dir>/<program name>, cached; NULL while either is unknown.
const char *gen_getprogpath(void);

// ---- User configuration directories ---------------------------------------------

// The user configuration directory: QVR_VAL_CFG_DIR when it is set and not
// empty (taken once, later values are ignored), else <application-data
// dir>/QVR; NULL when neither is known. With create, the directory is made
// (one level, mode 0755) until that succeeds; when it cannot be made,
// *error (when given) gets the new text "Couldn't create user config
// directory: <dir>". *error is NULL otherwise.
const char *gen_getuserconfigdir(int create, char **error);
// <user configuration dir>/v<major version>; with create it is made on every
// call, with the same error text on failure. NULL without a user directory.
const char *gen_getuserversionconfigdir(int create, char **error);
// Replaces the user configuration directory by a copy of path and forgets
// the version directory and the created and environment-taken marks; a NULL
// or empty path does nothing.
void gen_setuserconfigdir(const char *path);

// ---- Finding files ------------------------------------------------------------------

// types: a list of install types ended by 0. A path is usable when V_access
// in the mode succeeds or, for mode 1, when gen_isexecutable says so.

// An absolute name: a copy when it is usable and not a directory. Otherwise
// the first usable <install dir>/<name> over the types, in order. New, or
// NULL.
[[nodiscard]] char *gen_findinstallfile(const int *types, const char *name, int mode);
// An absolute name as above. Otherwise the first usable candidate of: unless
// skip_user, <user version dir>/<name> and <user dir>/<name>; unless
// skip_user, <install config dir>/<name> for each type; <site-default
// dir>/<name> for each type. No directory is created. New, or NULL (also for
// a NULL list).
[[nodiscard]] char *gen_findconfigfile(const int *types, int skip_user, const char *name, int mode);
// As gen_findconfigfile, with <extra>/<name> tried after the user
// directories and before the installations when extra is given.
[[nodiscard]] char *gen_findconfigfile_dir(const int *types, const char *extra, int skip_user, const char *name, int mode);
// The first candidate that is accessible in the mode and not a directory:
// an absolute name itself; else, unless skip_user, <user version dir>/<name>
// and <user dir>/<name>; each directory of first; unless skip_user, <IDE
// config dir>/<name>; <IDE defaults dir>/<name>; each directory of second.
// Both lists end with NULL and may be NULL. Mode 1 takes no executable test.
// *error (when given) is set to NULL: no directory is created. New, or NULL.
[[nodiscard]] char *gen_findconfigfile_dirs(const char *name, int mode, int skip_user, const char *const *first,
                              const char *const *second, char **error);
// The configuration file for name in dir (new): with use_override,
// <dir>/override/<name as .cfg> when it is readable; else <dir>/qvr.cfg
// when it is readable or fallback is not set; else <dir>/<name as .cfg>.
[[nodiscard]] char *gen_getcfgfilename(const char *dir, const char *name, int fallback, int use_override);

// Frees and forgets the user and user version directories, the IDE
// configuration directory, the type 4 site-default directory and the target
// directory, and clears the created and environment-taken marks. Install
// directories and the other caches stay.
void gen_reset_config_dirs(void);

// Does nothing.
void gen_config_nop(void);

}  // extern "C"

namespace indconfig_internal {
// Forgets every cache and warned-once flag of this file (for tests).
void reset();
}  // namespace indconfig_internal

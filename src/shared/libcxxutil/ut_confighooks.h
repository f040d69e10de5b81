// Object-database file hooks: the record through which an embedding program
// takes part in reading and writing configuration text. Its callbacks may
// supply macros, run commands for the preprocessor, refuse or redirect the
// files the reader would open, and see every node before the printer writes
// it. Every callback is optional; a null record or a null callback gives a
// fixed default, so a database made without hooks reads its files straight
// from the file system and knows only its own macros.
//
// The dispatchers are static and null-safe: each takes a possibly null record
// and the callback's remaining arguments, and calls the callback with the
// record's user pointer when both are there.
#pragma once

#include <cstdint>
#include <cstdio>

struct ConfigIoHooks {
  using DestroyFn = void (*)(void *user);
  using HasMacroFn = bool (*)(void *user, const char *name);
  // The macro's text, not freed by the caller.
  using GetMacroFn = const char *(*)(void *user, const char *name);
  // A new text that the caller frees with gen_free.
  using RunCommandFn = char *(*)(void *user, const char *command);
  // Whether the file may be read; includingFile is null for a top-level file.
  using AllowIncludeFn = bool (*)(void *user, const char *includingFile, const char *path, int32_t depth);
  using OpenFileFn = FILE *(*)(void *user, const char *path, const char *mode);
  using BeforeWriteFn = void (*)(void *user, FILE *stream, const char *prefix, bool flat);

  // Fields in record order; each callback receives the user pointer first.
  void *user = nullptr;
  DestroyFn onDestroy = nullptr;
  HasMacroFn hasMacroFn = nullptr;
  GetMacroFn getMacroFn = nullptr;
  RunCommandFn runCommandFn = nullptr;
  AllowIncludeFn allowIncludeFn = nullptr;
  OpenFileFn openFileFn = nullptr;
  BeforeWriteFn beforeWriteFn = nullptr;

  // Every field null: behaves like a null record.
  ConfigIoHooks() = default;
  ConfigIoHooks(void *user, DestroyFn onDestroy, HasMacroFn hasMacro, GetMacroFn getMacro, RunCommandFn runCommand,
                AllowIncludeFn allowInclude, OpenFileFn openFile, BeforeWriteFn beforeWrite);
  // Calls onDestroy(user) when it is set.
  ~ConfigIoHooks();
  ConfigIoHooks(const ConfigIoHooks &) = delete;
  ConfigIoHooks &operator=(const ConfigIoHooks &) = delete;

  // Defaults: false, null, null, true, the file opened by name, nothing.
  static bool hasMacro(const ConfigIoHooks *hooks, const char *name);
  static const char *getMacro(const ConfigIoHooks *hooks, const char *name);
  static char *runCommand(const ConfigIoHooks *hooks, const char *command);
  static bool allowInclude(const ConfigIoHooks *hooks, const char *includingFile, const char *path, int32_t depth);
  static FILE *openFile(const ConfigIoHooks *hooks, const char *path, const char *mode);
  static void beforeWrite(const ConfigIoHooks *hooks, FILE *stream, const char *prefix, bool flat);

  // The default open: the named file through the path boundary ('\' taken as
  // '/', drive-letter names refused), retried after EINTR, its descriptor not
  // inherited by child processes. NULL with errno on failure.
  static FILE *defaultOpen(const char *path, const char *mode);
};

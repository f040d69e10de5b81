// Deferred deletion at exit.
#include "shared/libcxxutil/ut_deleteable.h"

#include <cstdlib>

#include "shared/libcxxutil/ptrlist.h"
#include "shared/qvr_log.h"

namespace {

struct Entry {
  float key;
  DeleteAble *object;
};

constexpr const char *kCategory = "deleteable";

// Created by the first registration, destroyed by zap_them.
PtrList<Entry> *g_registry = nullptr;
bool g_installed = false;
bool g_zapped = false;

}  // namespace

DeleteAble::~DeleteAble() = default;

extern "C" {

void registerForDeletion(DeleteAble *object, float key) {
  if (g_zapped) return;
  if (!g_installed) {
    atexit(zap_them);
    g_installed = true;
  }
  if (!g_registry) g_registry = new PtrList<Entry>;
  // Deleting an object twice must not happen: the first registration stands.
  if (object) {
    for (PtrList<Entry>::Node *n = g_registry->head; n; n = n->next)
      if (n->value.object == object) return;
  }
  // After every entry of an equal key: before the first greater one.
  PtrList<Entry>::Node *before = g_registry->head;
  while (before && !(before->value.key > key)) before = before->next;
  g_registry->insertBefore(before, new PtrList<Entry>::Node{nullptr, nullptr, Entry{key, object}});
}

void zap_them(void) {
  qvr_log_string(kCategory, "zap_them: called");
  if (!g_registry) {
    qvr_log_string(kCategory, "zap_them: returning early");
    return;
  }
  g_zapped = true;
  // The list is taken down first, so that a destructor that registers
  // another object finds the registry gone rather than half walked.
  PtrList<Entry> *registry = g_registry;
  g_registry = nullptr;
  for (PtrList<Entry>::Node *n = registry->head; n; n = n->next) delete n->value.object;
  registry->clear();
  delete registry;
  qvr_log_string(kCategory, "zap_them: returning");
}

}  // extern "C"
